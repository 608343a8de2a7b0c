// Reading and writing the emulated card's state file.
#include "emucard/state_file.h"

#include "emucard/atomic_file.h"  // folder_of

#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <initializer_list>

namespace {

using nlohmann::json;

constexpr size_t EXCERPT_MAX = 60;  // characters of the file an error message quotes

bool printable(char c) { return c >= 0x20 && c < 0x7F; }

// Text from the file as a message may quote it: every byte outside printable ASCII as \xNN,
// at most longest characters of that, and "..." where it was cut, so that the message stays
// one short line and cannot drive the terminal.
std::string excerpt(const std::string& text, size_t longest = EXCERPT_MAX) {
    std::string out;
    for (char c : text) {
        char shown[8] = {c, 0};
        if (!printable(c)) snprintf(shown, sizeof shown, "\\x%02X", (unsigned char)c);
        if (out.size() + strlen(shown) > longest) return out + "...";
        out += shown;
    }
    return out;
}

// The excerpt of the text just before end: as much as EXCERPT_MAX characters show.
std::string excerpt_before(const std::string& text, size_t end) {
    size_t begin = end, width = 0;
    while (begin > 0 && width + (printable(text[begin - 1]) ? 1 : 4) <= EXCERPT_MAX) {
        width += printable(text[begin - 1]) ? 1 : 4;
        --begin;
    }
    return (begin > 0 ? "..." : "") + excerpt(text.substr(begin, end - begin));
}

// Finds where and why a text is not JSON: a parse that builds nothing and keeps the first
// error.
class JsonErrorFinder : public json::json_sax_t {
public:
    size_t position = 0;  // characters read when the error showed
    std::string reason;

    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return true; }
    bool key(string_t&) override { return true; }
    bool end_object() override { return true; }
    bool start_array(std::size_t) override { return true; }
    bool end_array() override { return true; }
    bool parse_error(std::size_t at, const std::string&, const json::exception& e) override {
        position = at;
        reason = excerpt(brief_reason(e.what()), 2 * EXCERPT_MAX);
        return false;
    }

private:
    // "[json.exception.parse_error.101] parse error at line 1, column 9: syntax error while
    // parsing value - invalid literal; last read: 'tru'" gives "syntax error while parsing
    // value - invalid literal": the position and the text read are told separately.
    static std::string brief_reason(std::string what) {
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
bool parse_json(const std::string& text, json* doc, std::string* error) {
    size_t nul = text.find('\0');
    if (nul != std::string::npos) {
        *error = bad_json(text, nul, "a NUL byte");
        return false;
    }
    *doc = json::parse(text, nullptr, false);
    if (!doc->is_discarded()) return true;
    JsonErrorFinder finder;
    json::sax_parse(text, &finder);
    *error = bad_json(text, finder.position > 0 ? finder.position - 1 : 0, finder.reason);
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

// --- Texts: every byte kept ---
//
// The card's texts are bytes: a name typed in a DOS code page is not UTF-8. A text that is
// valid UTF-8 is written as a JSON string, as before; any other is written as a list of pieces,
// each run of valid UTF-8 a string and each byte outside one its number:
// "P\x94ssw\x94rd" is ["P", 148, "ssw", 148, "rd"]. Files written before hold strings only,
// and read as they always did.

constexpr int64_t TEXT_BYTE_MIN = 1;  // a card text ends at its 0 byte
constexpr int64_t TEXT_BYTE_MAX = 0xFF;

bool continuation(const std::string& text, size_t at) {
    return at < text.size() && ((unsigned char)text[at] & 0xC0) == 0x80;
}

// The length of the well-formed UTF-8 sequence at text[at] (no overlong form, no surrogate,
// nothing past U+10FFFF), or 0 when the byte there does not start one.
size_t utf8_length(const std::string& text, size_t at) {
    unsigned lead = (unsigned char)text[at];
    if (lead < 0x80) return 1;
    size_t length = lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3
                  : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
    if (length == 0 || at + length > text.size()) return 0;
    unsigned second = (unsigned char)text[at + 1];
    // The second byte's range narrows where a shorter form or a surrogate would result.
    unsigned low = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
    unsigned high = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
    if (second < low || second > high) return 0;
    for (size_t i = 2; i < length; ++i) {
        if (!continuation(text, at + i)) return 0;
    }
    return length;
}

nlohmann::ordered_json text_to_json(const std::string& text) {
    nlohmann::ordered_json pieces = nlohmann::ordered_json::array();
    std::string run;
    for (size_t at = 0; at < text.size();) {
        size_t length = utf8_length(text, at);
        if (length > 0) {
            run.append(text, at, length);
            at += length;
            continue;
        }
        if (!run.empty()) pieces.push_back(run);
        run.clear();
        pieces.push_back((unsigned char)text[at++]);
    }
    if (pieces.empty()) return text;  // all of it valid UTF-8
    if (!run.empty()) pieces.push_back(run);
    return pieces;
}

// Walks a parsed document into a CardState; the first problem found ends the walk.
class StateReader {
public:
    explicit StateReader(std::string* error) : error_(error) {}

    bool read_state(const json& doc, CardState* state);

private:
    bool fail(const std::string& where, const std::string& problem) {
        *error_ = where.empty() ? problem : "\"" + where + "\": " + problem;
        return false;
    }
    bool unknown_key(const std::string& where) { return fail("", "unknown key \"" + excerpt(where) + "\""); }

    bool read_object(const json& value, const std::string& where) {
        return value.is_object() || fail(where, "expected an object");
    }
    bool read_bool(const json& value, const std::string& where, bool* out);
    bool read_text(const json& value, const std::string& where, std::string* out);
    bool read_number(const json& value, const std::string& where, int64_t max, int64_t* out);
    template <typename T>
    bool read_unsigned(const json& value, const std::string& where, T* out) {
        int64_t number;
        if (!read_number(value, where, (int64_t)(T)~T(0), &number)) return false;
        *out = (T)number;
        return true;
    }

    bool read_settings(const json& value, const std::string& where, SettingValues* out);
    bool read_cd(const json& value, CdState* cd);
    bool read_wifi(const json& value, WifiState* wifi);
    bool read_gus(const json& value, GusState* gus);
    bool read_faults(const json& value, CardFaults* faults);

    std::string* error_;
};

bool StateReader::read_bool(const json& value, const std::string& where, bool* out) {
    if (!value.is_boolean()) return fail(where, "expected true or false");
    *out = value.get<bool>();
    return true;
}

// A string, or the list of pieces a text that is not UTF-8 is written as.
bool StateReader::read_text(const json& value, const std::string& where, std::string* out) {
    if (value.is_string()) {
        *out = value.get<std::string>();
        return true;
    }
    if (!value.is_array()) return fail(where, "expected a text");
    std::string text;
    for (size_t i = 0; i < value.size(); ++i) {
        const json& piece = value[i];
        std::string at = where + "[" + std::to_string(i) + "]";
        if (piece.is_string()) {
            text += piece.get<std::string>();
        } else if (piece.is_number_integer()) {
            int64_t byte = piece.is_number_unsigned() && piece.get<uint64_t>() > (uint64_t)INT64_MAX
                               ? INT64_MAX : piece.get<int64_t>();
            if (byte < TEXT_BYTE_MIN || byte > TEXT_BYTE_MAX) return fail(at, "a byte must be 1 to 255");
            text += char(byte);
        } else {
            return fail(at, "expected a text or a byte");
        }
    }
    *out = std::move(text);
    return true;
}

bool StateReader::read_number(const json& value, const std::string& where, int64_t max, int64_t* out) {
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

bool StateReader::read_settings(const json& value, const std::string& where, SettingValues* out) {
    if (!read_object(value, where)) return false;
    for (const auto& item : value.items()) {
        std::string key = where + "." + item.key();
        int row = setting_index_by_name(item.key());
        if (row < 0) return unknown_key(key);
        int64_t number;
        if (!read_number(item.value(), key, SETTINGS[row].bits == 8 ? 0xFF : 0xFFFF, &number)) return false;
        (*out)[row] = (uint16_t)number;
    }
    return true;
}

bool StateReader::read_cd(const json& value, CdState* cd) {
    if (!read_object(value, "cd")) return false;
    for (const auto& item : value.items()) {
        const std::string& name = item.key();
        std::string key = "cd." + name;
        const json& field = item.value();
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

bool StateReader::read_wifi(const json& value, WifiState* wifi) {
    if (!read_object(value, "wifi")) return false;
    for (const auto& item : value.items()) {
        const std::string& name = item.key();
        std::string key = "wifi." + name;
        bool ok;
        if (name == "ssid") ok = read_text(item.value(), key, &wifi->ssid);
        else if (name == "password") ok = read_text(item.value(), key, &wifi->password);
        else if (name == "status") ok = read_text(item.value(), key, &wifi->status.emplace());
        else return unknown_key(key);
        if (!ok) return false;
    }
    return true;
}

bool StateReader::read_gus(const json& value, GusState* gus) {
    if (!read_object(value, "gus")) return false;
    for (const auto& item : value.items()) {
        if (item.key() != "answers") return unknown_key("gus." + item.key());
        if (!read_bool(item.value(), "gus.answers", &gus->answers)) return false;
    }
    return true;
}

bool StateReader::read_faults(const json& value, CardFaults* faults) {
    static const struct {
        const char* name;
        FlashFault fault;
    } flash_faults[] = {
        {"no_programming_mode", FlashFault::NO_PROGRAMMING_MODE},
        {"stop_acking", FlashFault::STOP_ACKING},
        {"not_done", FlashFault::NOT_DONE},
    };
    if (!read_object(value, "faults")) return false;
    for (const auto& item : value.items()) {
        const std::string& name = item.key();
        std::string key = "faults." + name;
        const json& field = item.value();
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
            for (const auto& known : flash_faults) {
                if (field == known.name) faults->flash = known.fault;
            }
            if (faults->flash == FlashFault::NONE) {
                return fail(key, "expected \"no_programming_mode\", \"stop_acking\" or \"not_done\"");
            }
        } else {
            return unknown_key(key);
        }
    }
    return true;
}

bool StateReader::read_state(const json& doc, CardState* state) {
    if (!doc.is_object()) return fail("", "the state must be a JSON object");
    for (const auto& item : doc.items()) {
        const std::string& name = item.key();
        const json& field = item.value();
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

nlohmann::ordered_json settings_to_json(const SettingValues& values) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    for (size_t i = 0; i < SETTING_COUNT; ++i) out[SETTINGS[i].name] = values[i];
    return out;
}

nlohmann::ordered_json faults_to_json(const CardFaults& faults) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    if (faults.reboot_dead) out["reboot"] = "dead";
    if (faults.boot_reads != DEFAULT_BOOT_READS) out["boot_reads"] = faults.boot_reads;
    if (faults.cd_timeout) out["cd"] = "timeout";
    if (faults.wifi_not_ready) out["wifi_not_ready"] = *faults.wifi_not_ready;
    if (faults.chaos) out["chaos"] = *faults.chaos;
    switch (faults.flash) {
    case FlashFault::NONE: break;
    case FlashFault::NO_PROGRAMMING_MODE: out["flash"] = "no_programming_mode"; break;
    case FlashFault::STOP_ACKING: out["flash"] = "stop_acking"; break;
    case FlashFault::NOT_DONE: out["flash"] = "not_done"; break;
    }
    return out;
}

// Read to the end, or up to one byte past limit; false with errno on a read error.
bool read_whole_file(int fd, size_t limit, std::string* text) {
    char block[65536];
    while (text->size() <= limit) {
        ssize_t n = read(fd, block, sizeof block);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        text->append(block, (size_t)n);
    }
    return true;
}

// The state file's text, or false with *error. Only a regular file is read: a FIFO would
// block, a device could give bytes for ever. O_NONBLOCK lets the open of a FIFO return.
bool read_state_text(const std::string& path, bool* missing, std::string* text, std::string* error) {
    *missing = false;
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        *missing = errno == ENOENT || errno == ENOTDIR;
        *error = std::string("cannot read: ") + strerror(errno);
        return false;
    }
    struct stat info;
    bool ok = false;
    if (fstat(fd, &info) != 0) {
        *error = std::string("cannot read: ") + strerror(errno);
    } else if (!S_ISREG(info.st_mode)) {
        *error = "not a regular file";
    } else if (!read_whole_file(fd, STATE_FILE_MAX, text)) {
        *error = std::string("cannot read: ") + strerror(errno);
    } else if (text->size() > STATE_FILE_MAX) {
        *error = "larger than " + std::to_string(STATE_FILE_MAX >> 20) + " MiB: not a state file";
    } else {
        ok = true;
    }
    close(fd);
    return ok;
}

// The state as its file holds it.
std::string state_text(const CardState& state) {
    // text_to_json leaves valid UTF-8 only; the replacing handler is a last guard, not a form.
    return card_state_to_json(state).dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + '\n';
}

// Why a state whose file would take size bytes cannot be written: a later run would refuse
// the file (read_state_text).
std::string too_large(size_t size) {
    return "the state takes " + std::to_string(size) + " bytes as written, more than the " +
           std::to_string(STATE_FILE_MAX >> 20) + " MiB a state file may hold";
}

}  // namespace

bool card_state_from_json(const json& doc, CardState* state, std::string* error) {
    CardState read;
    if (!StateReader(error).read_state(doc, &read)) return false;
    *state = std::move(read);
    return true;
}

bool card_state_from_text(const std::string& text, CardState* state, std::string* error) {
    json doc;
    return parse_json(text, &doc, error) && card_state_from_json(doc, state, error);
}

nlohmann::ordered_json card_state_to_json(const CardState& state) {
    nlohmann::ordered_json doc;
    doc["present"] = state.present;
    doc["protocol"] = state.protocol;
    doc["firmware"] = text_to_json(state.firmware);
    doc["hardware"] = state.hardware;
    doc["mode"] = state.mode;
    doc["registers"] = settings_to_json(state.registers);
    doc["flash"] = settings_to_json(state.flash);

    nlohmann::ordered_json& cd = doc["cd"];
    cd["images"] = nlohmann::ordered_json::array();
    for (const std::string& image : state.cd.images) cd["images"].push_back(text_to_json(image));
    cd["drive"] = state.cd.drive ? text_to_json(*state.cd.drive) : nullptr;
    cd["loaded"] = state.cd.loaded;
    if (state.cd.error) cd["error"] = text_to_json(*state.cd.error);

    nlohmann::ordered_json& wifi = doc["wifi"];
    wifi["ssid"] = text_to_json(state.wifi.ssid);
    wifi["password"] = text_to_json(state.wifi.password);
    if (state.wifi.status) wifi["status"] = text_to_json(*state.wifi.status);

    doc["gus"]["answers"] = state.gus.answers;
    doc["faults"] = faults_to_json(state.faults);
    return doc;
}

bool load_state_file(const std::string& path, CardState* state, std::string* error) {
    std::string text;
    bool missing;
    CardState read;  // no such file: a card fresh from the factory
    if (!read_state_text(path, &missing, &text, error)) {
        if (!missing) return false;
    } else if (!card_state_from_text(text, &read, error)) {
        return false;
    }
    // A state its write-back would make a file that every later run refuses is refused now.
    size_t written = state_text(read).size();
    if (written > STATE_FILE_MAX) {
        *error = too_large(written);
        return false;
    }
    read.cd.drive_base = folder_of(path);  // a relative "drive" is found from there
    *state = std::move(read);
    return true;
}

bool save_state_file(const std::string& path, const CardState& state, const FileLock& lock,
                     std::string* error) {
    std::string text = state_text(state);
    if (text.size() > STATE_FILE_MAX) {
        *error = too_large(text.size()) + ": not written";
        return false;
    }
    return replace_file_atomically(path, text, lock, error);
}
