// The state file's schema: the state read from its JSON with full validation, and written.
#include "statefile/state_schema.h"

#include <stdint.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <vector>

namespace {

// "[json.exception.parse_error.101] parse error at line 1, column 9: syntax error while
// parsing value - invalid literal; last read: 'tru'" gives "syntax error while parsing
// value - invalid literal": the position and the text read are told separately.
std::string brief_reason(std::string what) {
    size_t tag_end = what.find("] ");
    if (tag_end != std::string::npos) what.erase(0, tag_end + 2);
    size_t column = what.find(", column ");
    size_t after = column == std::string::npos ? column : what.find(": ", column);
    if (after != std::string::npos) what.erase(0, after + 2);
    for (const char* tail : {"; last read", " parsing '"}) {
        size_t at = what.find(tail);
        if (at != std::string::npos) what.erase(at);
    }
    return what;
}

// Builds the document of a text, or keeps where and why the text is not JSON. An object's
// members are kept as they come, in one pass: a key written twice is not looked up (a lookup
// in each insertion would make a large object's parse quadratic); the reader finds it among
// the sorted keys and refuses the file.
class DocumentParser : public StateJson::json_sax_t {
public:
    explicit DocumentParser(StateJson* root) : root_(root) {}

    size_t position = 0;  // characters read when the error showed
    std::string reason;

    bool null() override { return add(nullptr); }
    bool boolean(bool value) override { return add(value); }
    bool number_integer(number_integer_t value) override { return add(value); }
    bool number_unsigned(number_unsigned_t value) override { return add(value); }
    bool number_float(number_float_t value, const string_t&) override { return add(value); }
    bool string(string_t& value) override { return add(std::move(value)); }
    bool binary(binary_t& value) override { return add(StateJson::binary(std::move(value))); }
    bool start_object(std::size_t) override { return open(StateJson::object()); }
    bool key(string_t& name) override {
        key_ = std::move(name);
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(StateJson::array()); }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t at, const std::string&, const nlohmann::detail::exception& e) override {
        position = at;
        reason = excerpt(brief_reason(e.what()), 2 * EXCERPT_MAX);
        return false;
    }

private:
    // Put value where the parse is: the root, the end of the open array, or the open object
    // under the last key. The containers open are each the last of their parent's elements, so
    // the pointers to them stay good while their children are added.
    StateJson* place(StateJson&& value) {
        if (open_.empty()) {
            *root_ = std::move(value);
            return root_;
        }
        StateJson& parent = *open_.back();
        if (parent.is_array()) {
            parent.push_back(std::move(value));
            return &parent.back();
        }
        StateJson::object_t& members = parent.get_ref<StateJson::object_t&>();
        members.emplace_back(std::move(key_), std::move(value));
        return &members.back().second;
    }
    bool add(StateJson&& value) {
        place(std::move(value));
        return true;
    }
    bool open(StateJson&& container) {
        open_.push_back(place(std::move(container)));
        return true;
    }
    bool close() {
        open_.pop_back();
        return true;
    }

    StateJson* root_;
    std::vector<StateJson*> open_;
    std::string key_;
};

// "not valid JSON at line L, column C (reason): near "...", the excerpt ending just past the
// character at index position.
std::string bad_json(const std::string& text, size_t position, const std::string& reason) {
    if (position > text.size()) position = text.size();
    size_t line = 1, column = 1;
    for (size_t i = 0; i < position; ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 1;
        } else {
            ++column;
        }
    }
    size_t end = position < text.size() ? position + 1 : position;
    return "not valid JSON at line " + std::to_string(line) + ", column " + std::to_string(column) + " (" +
           reason + "): near \"" + excerpt_before(text, end) + "\"";
}

// The document in text, or false with *error saying where and why it is not JSON. A NUL byte
// is refused like any other stray byte (the parser would take it for the end of the text).
bool parse_json(const std::string& text, StateJson* doc, std::string* error) {
    size_t nul = text.find('\0');
    if (nul != std::string::npos) {
        *error = bad_json(text, nul, "a NUL byte");
        return false;
    }
    DocumentParser parser(doc);
    if (StateJson::sax_parse(text, &parser)) return true;
    *error = bad_json(text, parser.position > 0 ? parser.position - 1 : 0, parser.reason);
    return false;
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

// An object's members in the order of their keys, the order in which their problems are
// found.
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

// The state file's names of the flash faults.
const struct {
    const char* name;
    FlashFault fault;
} FLASH_FAULT_NAMES[] = {
    {"no_programming_mode", FlashFault::NO_PROGRAMMING_MODE},
    {"stop_acking", FlashFault::STOP_ACKING},
    {"not_done", FlashFault::NOT_DONE},
};

// "\"no_programming_mode\", \"stop_acking\" or \"not_done\"".
std::string flash_fault_choices() {
    std::string choices;
    size_t count = sizeof FLASH_FAULT_NAMES / sizeof FLASH_FAULT_NAMES[0];
    for (size_t i = 0; i < count; ++i) {
        if (i > 0) choices += i + 1 == count ? " or " : ", ";
        choices += std::string("\"") + FLASH_FAULT_NAMES[i].name + "\"";
    }
    return choices;
}

// Walks a parsed document into a CardState; the first problem found ends the walk.
class StateReader {
public:
    explicit StateReader(std::string* error) : error_(error) {}

    bool read_state(const StateJson& doc, CardState* state);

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
        std::string key = where.empty() ? *repeated : where + "." + *repeated;
        return fail("", "key \"" + excerpt(key) + "\" given more than once");
    }
    bool read_bool(const StateJson& value, const std::string& where, bool* out);
    bool read_text(const StateJson& value, const std::string& where, std::string* out);
    bool read_number(const StateJson& value, const std::string& where, int64_t max, int64_t* out);
    template <typename T>
    bool read_unsigned(const StateJson& value, const std::string& where, T* out) {
        int64_t number;
        if (!read_number(value, where, (int64_t)(T)~T(0), &number)) return false;
        *out = (T)number;
        return true;
    }

    bool read_settings(const StateJson& value, const std::string& where, SettingValues* out);
    bool read_cd(const StateJson& value, CdState* cd);
    bool read_wifi(const StateJson& value, WifiState* wifi);
    bool read_gus(const StateJson& value, GusState* gus);
    bool read_faults(const StateJson& value, CardFaults* faults);

    std::string* error_;
};

bool StateReader::read_bool(const StateJson& value, const std::string& where, bool* out) {
    if (!value.is_boolean()) return fail(where, "expected true or false");
    *out = value.get<bool>();
    return true;
}

// A string, or the list of pieces a text that is not UTF-8 is written as.
bool StateReader::read_text(const StateJson& value, const std::string& where, std::string* out) {
    TextProblem problem;
    return text_from_json(value, out, &problem) || fail(where + problem.at, problem.problem);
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

bool StateReader::read_cd(const StateJson& value, CdState* cd) {
    std::vector<Member> members;
    if (!read_object(value, "cd", &members)) return false;
    for (const Member& item : members) {
        const std::string& name = *item.key;
        std::string key = "cd." + name;
        const StateJson& field = *item.value;
        bool ok = true;
        if (name == "images") {
            if (!field.is_array()) return fail(key, "expected a list of texts");
            cd->images.clear();
            for (size_t i = 0; ok && i < field.size(); ++i) {
                cd->images.emplace_back();
                ok = read_text(field[i], key + "[" + std::to_string(i) + "]", &cd->images.back());
            }
        } else if (name == "drive") {
            cd->drive.reset();
            if (!field.is_null()) ok = read_text(field, key, &cd->drive.emplace());
        } else if (name == "loaded") {
            ok = read_unsigned(field, key, &cd->loaded);
        } else if (name == "error") {
            ok = read_text(field, key, &cd->error.emplace());
        } else {
            return unknown_key(key);
        }
        if (!ok) return false;
    }
    return true;
}

bool StateReader::read_wifi(const StateJson& value, WifiState* wifi) {
    std::vector<Member> members;
    if (!read_object(value, "wifi", &members)) return false;
    for (const Member& item : members) {
        const std::string& name = *item.key;
        std::string key = "wifi." + name;
        bool ok;
        if (name == "ssid") ok = read_text(*item.value, key, &wifi->ssid);
        else if (name == "password") ok = read_text(*item.value, key, &wifi->password);
        else if (name == "status") ok = read_text(*item.value, key, &wifi->status.emplace());
        else return unknown_key(key);
        if (!ok) return false;
    }
    return true;
}

bool StateReader::read_gus(const StateJson& value, GusState* gus) {
    std::vector<Member> members;
    if (!read_object(value, "gus", &members)) return false;
    for (const Member& item : members) {
        if (*item.key != "answers") return unknown_key("gus." + *item.key);
        if (!read_bool(*item.value, "gus.answers", &gus->answers)) return false;
    }
    return true;
}

bool StateReader::read_faults(const StateJson& value, CardFaults* faults) {
    std::vector<Member> members;
    if (!read_object(value, "faults", &members)) return false;
    for (const Member& item : members) {
        const std::string& name = *item.key;
        std::string key = "faults." + name;
        const StateJson& field = *item.value;
        if (name == "reboot") {
            if (field != "dead") return fail(key, "expected \"dead\"");
            faults->reboot_dead = true;
        } else if (name == "boot_reads") {
            if (!read_unsigned(field, key, &faults->boot_reads)) return false;
        } else if (name == "cd") {
            if (field != "timeout") return fail(key, "expected \"timeout\"");
            faults->cd_timeout = true;
        } else if (name == "wifi_not_ready") {
            if (!read_unsigned(field, key, &faults->wifi_not_ready.emplace())) return false;
        } else if (name == "chaos") {
            if (!read_unsigned(field, key, &faults->chaos.emplace())) return false;
        } else if (name == "flash") {
            faults->flash = FlashFault::NONE;
            for (const auto& known : FLASH_FAULT_NAMES) {
                if (field == known.name) faults->flash = known.fault;
            }
            if (faults->flash == FlashFault::NONE) return fail(key, "expected " + flash_fault_choices());
        } else {
            return unknown_key(key);
        }
    }
    return true;
}

bool StateReader::read_state(const StateJson& doc, CardState* state) {
    std::vector<Member> members;
    if (!read_object(doc, "", &members)) return false;
    for (const Member& item : members) {
        const std::string& name = *item.key;
        const StateJson& field = *item.value;
        bool ok;
        if (name == "present") ok = read_bool(field, name, &state->present);
        else if (name == "protocol") ok = read_unsigned(field, name, &state->protocol);
        else if (name == "firmware") ok = read_text(field, name, &state->firmware);
        else if (name == "hardware") ok = read_unsigned(field, name, &state->hardware);
        else if (name == "mode") ok = read_unsigned(field, name, &state->mode);
        else if (name == "registers") ok = read_settings(field, name, &state->registers);
        else if (name == "flash") ok = read_settings(field, name, &state->flash);
        else if (name == "cd") ok = read_cd(field, &state->cd);
        else if (name == "wifi") ok = read_wifi(field, &state->wifi);
        else if (name == "gus") ok = read_gus(field, &state->gus);
        else if (name == "faults") ok = read_faults(field, &state->faults);
        else return unknown_key(name);
        if (!ok) return false;
    }
    return true;
}

StateJson settings_to_json(const SettingValues& values) {
    StateJson out = StateJson::object();
    for (size_t i = 0; i < SETTING_COUNT; ++i) out[SETTINGS[i].name] = values[i];
    return out;
}

StateJson faults_to_json(const CardFaults& faults) {
    StateJson out = StateJson::object();
    if (faults.reboot_dead) out["reboot"] = "dead";
    if (faults.boot_reads != DEFAULT_BOOT_READS) out["boot_reads"] = faults.boot_reads;
    if (faults.cd_timeout) out["cd"] = "timeout";
    if (faults.wifi_not_ready) out["wifi_not_ready"] = *faults.wifi_not_ready;
    if (faults.chaos) out["chaos"] = *faults.chaos;
    for (const auto& known : FLASH_FAULT_NAMES) {
        if (faults.flash == known.fault) out["flash"] = known.name;
    }
    return out;
}

}  // namespace

bool card_state_from_text(const std::string& text, CardState* state, std::string* error) {
    StateJson doc;
    if (!parse_json(text, &doc, error)) return false;
    CardState read;
    if (!StateReader(error).read_state(doc, &read)) return false;
    *state = std::move(read);
    return true;
}

StateJson card_state_to_json(const CardState& state) {
    StateJson doc;
    doc["present"] = state.present;
    doc["protocol"] = state.protocol;
    doc["firmware"] = text_to_json(state.firmware);
    doc["hardware"] = state.hardware;
    doc["mode"] = state.mode;
    doc["registers"] = settings_to_json(state.registers);
    doc["flash"] = settings_to_json(state.flash);

    StateJson& cd = doc["cd"];
    cd["images"] = StateJson::array();
    for (const std::string& image : state.cd.images) cd["images"].push_back(text_to_json(image));
    cd["drive"] = state.cd.drive ? text_to_json(*state.cd.drive) : nullptr;
    cd["loaded"] = state.cd.loaded;
    if (state.cd.error) cd["error"] = text_to_json(*state.cd.error);

    StateJson& wifi = doc["wifi"];
    wifi["ssid"] = text_to_json(state.wifi.ssid);
    wifi["password"] = text_to_json(state.wifi.password);
    if (state.wifi.status) wifi["status"] = text_to_json(*state.wifi.status);

    doc["gus"]["answers"] = state.gus.answers;
    doc["faults"] = faults_to_json(state.faults);
    return doc;
}

std::string card_state_file_text(const CardState& state) {
    // text_to_json leaves valid UTF-8 only; the replacing handler is a last guard, not a form.
    return card_state_to_json(state).dump(2, ' ', false, StateJson::error_handler_t::replace) + '\n';
}
