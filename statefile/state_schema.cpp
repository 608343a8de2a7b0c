// The state file's schema: one table of its fields, which the reader and the writer both walk.
#include "statefile/state_schema.h"

#include <stdint.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <variant>
#include <vector>

#include "statefile/state_json.h"

namespace {

// How a field's value is written in the file.
enum class Form : uint8_t {
    FLAG,      // true or false
    NUMBER,    // an integer from 0 to the field's max; a string holding a C number is read too
    TEXT,      // a card text: a string, or its pieces (statefile/state_text.h)
    TEXTS,     // a list of card texts
    WORD,      // one of the field's words
    SETTINGS,  // an object of the settings registers by their names, each 0 to its width's max
    OBJECT,    // an object of fields of its own
};

// When a field is written. A value that may be unset (an optional) and is always written is
// written as null when unset, and null reads back as unset; one written only when set is never
// null.
enum class Written : uint8_t {
    ALWAYS,
    UNLESS_FACTORY,  // only when it differs from a card fresh from the factory
};

// Where a field lives in the card state.
using Place = std::variant<bool*, uint8_t*, uint32_t*, std::optional<uint32_t>*, std::string*,
                           std::optional<std::string>*, std::vector<std::string>*, SettingValues*, FlashFault*>;
using PlaceOf = Place (*)(CardState&);
#define AT(member) [](CardState& state) -> Place { return &state.member; }

// A word of a WORD field and the value it stands for.
struct Word {
    const char* word;
    uint8_t value;
};

struct StateField;

// A run of fields or words, as a table lists them.
template <typename T>
struct Span {
    const T* first = nullptr;
    size_t count = 0;
    const T* begin() const { return first; }
    const T* end() const { return first + count; }
};
template <typename T, size_t N>
constexpr Span<T> span(const T (&items)[N]) {
    return {items, N};
}

// One field of the file: its key, its form, its bounds or words, where it lives, and when it
// is written. An OBJECT's fields are its members; it lives nowhere itself and is always written.
struct StateField {
    const char* key;
    Form form;
    PlaceOf at;
    Written written = Written::ALWAYS;
    uint32_t max = 0;               // NUMBER: the largest value, within the width of its place
    Span<Word> words = {};          // WORD: its words, each with the value it stands for
    Span<StateField> members = {};  // OBJECT: its fields
};

const Word REBOOT_WORDS[] = {{"dead", true}};
const Word CD_FAULT_WORDS[] = {{"timeout", true}};
const Word FLASH_FAULT_WORDS[] = {
    {"no_programming_mode", (uint8_t)FlashFault::NO_PROGRAMMING_MODE},
    {"stop_acking", (uint8_t)FlashFault::STOP_ACKING},
    {"not_done", (uint8_t)FlashFault::NOT_DONE},
};

// The fields in the order the file holds them. A new field of the state is one row here.
const StateField CD_FIELDS[] = {
    {"images", Form::TEXTS, AT(cd.images)},
    {"drive", Form::TEXT, AT(cd.drive)},
    {"loaded", Form::NUMBER, AT(cd.loaded), Written::ALWAYS, UINT32_MAX},
    {"error", Form::TEXT, AT(cd.error), Written::UNLESS_FACTORY},
};
const StateField WIFI_FIELDS[] = {
    {"ssid", Form::TEXT, AT(wifi.ssid)},
    {"password", Form::TEXT, AT(wifi.password)},
    {"status", Form::TEXT, AT(wifi.status), Written::UNLESS_FACTORY},
};
const StateField GUS_FIELDS[] = {
    {"answers", Form::FLAG, AT(gus.answers)},
};
const StateField FAULT_FIELDS[] = {
    {"reboot", Form::WORD, AT(faults.reboot_dead), Written::UNLESS_FACTORY, 0, span(REBOOT_WORDS)},
    {"boot_reads", Form::NUMBER, AT(faults.boot_reads), Written::UNLESS_FACTORY, UINT32_MAX},
    {"cd", Form::WORD, AT(faults.cd_timeout), Written::UNLESS_FACTORY, 0, span(CD_FAULT_WORDS)},
    {"wifi_not_ready", Form::NUMBER, AT(faults.wifi_not_ready), Written::UNLESS_FACTORY, UINT32_MAX},
    {"chaos", Form::NUMBER, AT(faults.chaos), Written::UNLESS_FACTORY, UINT32_MAX},
    {"flash", Form::WORD, AT(faults.flash), Written::UNLESS_FACTORY, 0, span(FLASH_FAULT_WORDS)},
};
const StateField STATE_FIELDS[] = {
    {"present", Form::FLAG, AT(present)},
    {"protocol", Form::NUMBER, AT(protocol), Written::ALWAYS, UINT8_MAX},
    {"firmware", Form::TEXT, AT(firmware)},
    {"hardware", Form::NUMBER, AT(hardware), Written::ALWAYS, UINT8_MAX},
    {"mode", Form::NUMBER, AT(mode), Written::ALWAYS, UINT8_MAX},
    {"registers", Form::SETTINGS, AT(registers)},
    {"flash", Form::SETTINGS, AT(flash)},
    {"cd", Form::OBJECT, nullptr, Written::ALWAYS, 0, {}, span(CD_FIELDS)},
    {"wifi", Form::OBJECT, nullptr, Written::ALWAYS, 0, {}, span(WIFI_FIELDS)},
    {"gus", Form::OBJECT, nullptr, Written::ALWAYS, 0, {}, span(GUS_FIELDS)},
    {"faults", Form::OBJECT, nullptr, Written::ALWAYS, 0, {}, span(FAULT_FIELDS)},
};
#undef AT

// Whether the place may hold no value (an optional), and whether it holds none.
bool may_be_unset(const Place& place) {
    return std::holds_alternative<std::optional<uint32_t>*>(place) ||
           std::holds_alternative<std::optional<std::string>*>(place);
}
template <typename T>
bool unset(T*) {
    return false;
}
template <typename T>
bool unset(std::optional<T>* place) {
    return !place->has_value();
}

// The value at place; an unset optional is set, empty, for the reader to fill.
template <typename T>
T& value_at(T* place) {
    return *place;
}
template <typename T>
T& value_at(std::optional<T>* place) {
    return place->has_value() ? **place : place->emplace();
}

// The places of a NUMBER field (numbers of a width), a TEXT field (a text, or a text that may
// be unset) and a WORD field (a flag, or a flash fault), each kept and read as its own type.
template <typename Number>
constexpr bool is_number = std::is_integral_v<Number> && !std::is_same_v<Number, bool>;

void set_number(const Place& place, int64_t number) {
    std::visit([&](auto* at) {
        using Value = std::remove_reference_t<decltype(value_at(at))>;
        if constexpr (is_number<Value>) value_at(at) = (Value)number;
    }, place);
}
uint64_t number_at(const Place& place) {
    return std::visit([](auto* at) -> uint64_t {
        using Value = std::remove_reference_t<decltype(value_at(at))>;
        if constexpr (is_number<Value>) return value_at(at);
        return 0;
    }, place);
}
std::string& text_at(const Place& place) {
    if (auto* text = std::get_if<std::string*>(&place)) return **text;
    return value_at(std::get<std::optional<std::string>*>(place));
}
void set_word_value(const Place& place, uint8_t value) {
    if (auto* flag = std::get_if<bool*>(&place)) **flag = value != 0;
    else *std::get<FlashFault*>(place) = (FlashFault)value;
}
uint8_t word_value_at(const Place& place) {
    if (auto* flag = std::get_if<bool*>(&place)) return **flag;
    return (uint8_t)*std::get<FlashFault*>(place);
}

// A C-style number as strtol reads it with base 0 (decimal, 0x hexadecimal, 0-led octal, an
// optional sign), but the whole text must be the number. Huge values saturate so that the
// range check refuses them.
bool parse_c_number(const std::string& text, int64_t* out) {
    size_t pos = 0;
    bool negative = false;
    if (pos < text.size() && (text[pos] == '-' || text[pos] == '+')) negative = text[pos++] == '-';
    int base = 10;
    if (text.compare(pos, 2, "0x") == 0 || text.compare(pos, 2, "0X") == 0) {
        base = 16;
        pos += 2;
    } else if (text.compare(pos, 1, "0") == 0 && pos + 1 < text.size()) {
        base = 8;
        pos += 1;
    }
    if (pos == text.size()) return false;
    int64_t value = 0;
    for (; pos < text.size(); ++pos) {
        char c = text[pos];
        int digit = c >= '0' && c <= '9' ? c - '0'
                  : c >= 'a' && c <= 'f' ? c - 'a' + 10
                  : c >= 'A' && c <= 'F' ? c - 'A' + 10
                  : 99;
        if (digit >= base) return false;
        if (value < (INT64_C(1) << 40)) value = value * base + digit;
    }
    *out = negative ? -value : value;
    return true;
}

// An object's member, as the reader walks them: in the order of their keys, the order in which
// their problems are found.
struct Member {
    const std::string* key;
    const StateJson* value;
};

// The members of object sorted by key; *repeated is the first key written more than once, or
// null. Either value of such a key would drop the other, and the write-back would lose it.
std::vector<Member> members_by_key(const StateJson& object, const std::string** repeated) {
    std::vector<Member> members;
    for (auto it = object.begin(); it != object.end(); ++it) members.push_back({&it.key(), &it.value()});
    std::sort(members.begin(), members.end(), [](const Member& a, const Member& b) { return *a.key < *b.key; });
    *repeated = nullptr;
    for (size_t i = 1; i < members.size() && *repeated == nullptr; ++i) {
        if (*members[i].key == *members[i - 1].key) *repeated = members[i].key;
    }
    return members;
}

// "\"a\"", "\"a\" or \"b\"", "\"a\", \"b\" or \"c\"".
std::string word_choices(Span<Word> words) {
    std::string choices;
    for (size_t i = 0; i < words.count; ++i) {
        if (i > 0) choices += i + 1 == words.count ? " or " : ", ";
        choices += std::string("\"") + words.first[i].word + "\"";
    }
    return choices;
}

// Walks a parsed document into a CardState along the table; the first problem found ends the
// walk. Each object's members are walked once, in the order of their keys.
class StateReader {
public:
    StateReader(CardState* state, std::string* error) : state_(state), error_(error) {}

    bool read_state(const StateJson& doc) { return read_fields(doc, "", span(STATE_FIELDS)); }

private:
    bool fail(const std::string& where, const std::string& problem) {
        *error_ = where.empty() ? problem : "\"" + where + "\": " + problem;
        return false;
    }
    bool unknown_key(const std::string& where) { return fail("", "unknown key \"" + excerpt(where) + "\""); }

    // The members of the object at where ("" for the document), sorted by key; false when value
    // is no object or a key is given more than once.
    bool read_object(const StateJson& value, const std::string& where, std::vector<Member>* members) {
        if (!value.is_object() && where.empty()) return fail("", "the state must be a JSON object");
        if (!value.is_object()) return fail(where, "expected an object");
        const std::string* repeated;
        *members = members_by_key(value, &repeated);
        if (repeated == nullptr) return true;
        return fail("", "key \"" + excerpt(member_path(where, *repeated)) + "\" given more than once");
    }
    static std::string member_path(const std::string& where, const std::string& key) {
        return where.empty() ? key : where + "." + key;
    }

    bool read_fields(const StateJson& value, const std::string& where, Span<StateField> fields);
    bool read_field(const StateField& field, const StateJson& value, const std::string& where);
    bool read_settings(const StateJson& value, const std::string& where, SettingValues* out);
    bool read_number(const StateJson& value, const std::string& where, int64_t max, int64_t* out);
    bool read_text(const StateJson& value, const std::string& where, std::string* out) {
        TextProblem problem;
        return text_from_json(value, out, &problem) || fail(where + problem.at, problem.problem);
    }

    CardState* state_;
    std::string* error_;
};

bool StateReader::read_fields(const StateJson& value, const std::string& where, Span<StateField> fields) {
    std::vector<Member> members;
    if (!read_object(value, where, &members)) return false;
    for (const Member& item : members) {
        std::string key = member_path(where, *item.key);
        const StateField* field = std::find_if(fields.begin(), fields.end(),
                                               [&](const StateField& f) { return *item.key == f.key; });
        if (field == fields.end()) return unknown_key(key);
        if (!read_field(*field, *item.value, key)) return false;
    }
    return true;
}

bool StateReader::read_field(const StateField& field, const StateJson& value, const std::string& where) {
    if (field.form == Form::OBJECT) return read_fields(value, where, field.members);
    Place place = field.at(*state_);
    if (value.is_null() && field.written == Written::ALWAYS && may_be_unset(place)) {
        std::visit([](auto* at) { *at = {}; }, place);
        return true;
    }
    switch (field.form) {
    case Form::FLAG:
        if (!value.is_boolean()) return fail(where, "expected true or false");
        *std::get<bool*>(place) = value.get<bool>();
        return true;
    case Form::NUMBER: {
        int64_t number;
        if (!read_number(value, where, field.max, &number)) return false;
        set_number(place, number);
        return true;
    }
    case Form::TEXT: return read_text(value, where, &text_at(place));
    case Form::TEXTS: {
        if (!value.is_array()) return fail(where, "expected a list of texts");
        std::vector<std::string>& texts = *std::get<std::vector<std::string>*>(place);
        texts.assign(value.size(), std::string());
        for (size_t i = 0; i < value.size(); ++i) {
            if (!read_text(value[i], where + "[" + std::to_string(i) + "]", &texts[i])) return false;
        }
        return true;
    }
    case Form::WORD:
        for (const Word& word : field.words) {
            if (!value.is_string() || value.get_ref<const std::string&>() != word.word) continue;
            set_word_value(place, word.value);
            return true;
        }
        return fail(where, "expected " + word_choices(field.words));
    case Form::SETTINGS: return read_settings(value, where, std::get<SettingValues*>(place));
    case Form::OBJECT: break;
    }
    return true;
}

bool StateReader::read_settings(const StateJson& value, const std::string& where, SettingValues* out) {
    std::vector<Member> members;
    if (!read_object(value, where, &members)) return false;
    for (const Member& item : members) {
        std::string key = where + "." + *item.key;
        int row = setting_index_by_name(*item.key);
        if (row < 0) return unknown_key(key);
        int64_t number;
        if (!read_number(*item.value, key, SETTINGS[row].bits == 8 ? 0xFF : 0xFFFF, &number)) return false;
        (*out)[row] = (uint16_t)number;
    }
    return true;
}

bool StateReader::read_number(const StateJson& value, const std::string& where, int64_t max, int64_t* out) {
    int64_t number;
    if (value.is_number_unsigned()) {
        uint64_t raw = value.get<uint64_t>();
        number = raw > (uint64_t)INT64_MAX ? INT64_MAX : (int64_t)raw;
    } else if (value.is_number_integer()) {
        number = value.get<int64_t>();
    } else if (value.is_string()) {
        if (!parse_c_number(value.get<std::string>(), &number)) {
            return fail(where, "\"" + excerpt(value.get<std::string>()) + "\" is not a number");
        }
    } else {
        return fail(where, "expected a number");
    }
    if (number < 0 || number > max) {
        return fail(where, excerpt(value.dump()) + " is out of range (0 to " + std::to_string(max) + ")");
    }
    *out = number;
    return true;
}

// The word a WORD field is written as for value; null when it has none.
StateJson word_of(const StateField& field, uint8_t value) {
    for (const Word& word : field.words) {
        if (word.value == value) return word.word;
    }
    return nullptr;
}

// The writer reads the state through the places the reader fills: it changes nothing there.
Place place_in(const StateField& field, const CardState& state) { return field.at(const_cast<CardState&>(state)); }

bool holds_factory_value(const StateField& field, const CardState& state) {
    static const CardState factory;
    Place now = place_in(field, state), then = place_in(field, factory);
    return std::visit([&](auto* at) { return *at == *std::get<decltype(at)>(then); }, now);
}

// The value at place as the file holds it, in the field's form; null for an unset optional.
StateJson field_value(const StateField& field, const Place& place) {
    if (std::visit([](auto* at) { return unset(at); }, place)) return nullptr;
    switch (field.form) {
    case Form::FLAG: return *std::get<bool*>(place);
    case Form::NUMBER: return number_at(place);
    case Form::TEXT: return text_to_json(text_at(place));
    case Form::TEXTS: {
        StateJson texts = StateJson::array();
        for (const std::string& text : *std::get<std::vector<std::string>*>(place)) texts.push_back(text_to_json(text));
        return texts;
    }
    case Form::WORD: return word_of(field, word_value_at(place));
    case Form::SETTINGS: {
        const SettingValues& values = *std::get<SettingValues*>(place);
        StateJson settings = StateJson::object();
        for (size_t i = 0; i < SETTING_COUNT; ++i) settings[SETTINGS[i].name] = values[i];
        return settings;
    }
    case Form::OBJECT: break;
    }
    return nullptr;
}

// The fields in the table's order, each object's members within it.
void write_fields(Span<StateField> fields, const CardState& state, StateJson* out) {
    for (const StateField& field : fields) {
        if (field.form == Form::OBJECT) {
            StateJson& object = ((*out)[field.key] = StateJson::object());
            write_fields(field.members, state, &object);
        } else if (field.written == Written::ALWAYS || !holds_factory_value(field, state)) {
            (*out)[field.key] = field_value(field, place_in(field, state));
        }
    }
}

}  // namespace

bool card_state_from_text(const std::string& text, CardState* state, std::string* error) {
    StateJson doc;
    if (!parse_state_json(text, &doc, error)) return false;
    CardState read;
    if (!StateReader(&read, error).read_state(doc)) return false;
    *state = std::move(read);
    return true;
}

StateJson card_state_to_json(const CardState& state) {
    StateJson doc = StateJson::object();
    write_fields(span(STATE_FIELDS), state, &doc);
    return doc;
}

std::string card_state_file_text(const CardState& state) {
    // text_to_json leaves valid UTF-8 only; the replacing handler is a last guard, not a form.
    return card_state_to_json(state).dump(2, ' ', false, StateJson::error_handler_t::replace) + '\n';
}
