// The state file's texts.
#include "statefile/state_text.h"

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <nlohmann/json.hpp>

namespace {

// Carries card texts between raw bytes and JSON without losing a byte, and renders file text for
// error messages. text_to_json walks the bytes with utf8_length: a nonzero length extends the
// current run, and 0 turns that one byte into a number. text_from_json joins strings and numbers
// back into the same bytes. The excerpt functions share printable, so that both count a shown byte
// as one character or as a four-character escape.
bool printable(char c) { return c >= 0x20 && c < 0x7F; }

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
    // Leads 0x80 to 0xC1 and 0xF5 to 0xFF get length 0: stray continuation bytes, overlong
    // two-byte forms and values past U+10FFFF.
    size_t length = lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3
                  : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
    if (length == 0 || at + length > text.size()) return 0;
    unsigned second = (unsigned char)text[at + 1];
    // The second byte's range narrows where a shorter form or a surrogate would result.
    unsigned low = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
    unsigned high = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
    // This also checks the second byte of a two-byte sequence, so the loop below starts at the
    // third.
    if (second < low || second > high) return 0;
    for (size_t i = 2; i < length; ++i) {
        if (!continuation(text, at + i)) return 0;
    }
    return length;
}

}  // namespace

std::string excerpt(const std::string& text, size_t longest) {
    std::string out;
    for (char c : text) {
        char shown[8] = {c, 0};
        if (!printable(c)) snprintf(shown, sizeof shown, "\\x%02X", (unsigned char)c);
        // An escape is added whole or not at all. The "..." comes on top of longest.
        if (out.size() + strlen(shown) > longest) return out + "...";
        out += shown;
    }
    return out;
}

std::string excerpt_before(const std::string& text, size_t end) {
    size_t begin = end, width = 0;
    // The widths match what excerpt writes, 1 or 4, so the call below never cuts the piece again.
    // end must not lie past the text.
    while (begin > 0 && width + (printable(text[begin - 1]) ? 1 : 4) <= EXCERPT_MAX) {
        width += printable(text[begin - 1]) ? 1 : 4;
        --begin;
    }
    return (begin > 0 ? "..." : "") + excerpt(text.substr(begin, end - begin));
}

StateJson text_to_json(const std::string& text) {
    StateJson pieces = StateJson::array();
    std::string run;
    for (size_t at = 0; at < text.size();) {
        size_t length = utf8_length(text, at);
        if (length > 0) {
            run.append(text, at, length);
            at += length;
            continue;
        }
        // Between two adjacent invalid bytes the run is empty, and no empty string is written.
        // "P\x94s" gives "P", 148, and "s" after the loop.
        if (!run.empty()) pieces.push_back(run);
        run.clear();
        pieces.push_back((unsigned char)text[at++]);
    }
    if (pieces.empty()) return text;  // all of it valid UTF-8
    if (!run.empty()) pieces.push_back(run);
    return pieces;
}

bool text_from_json(const StateJson& value, std::string* out, TextProblem* problem) {
    if (value.is_string()) {
        *out = value.get<std::string>();
        return true;
    }
    if (!value.is_array()) {
        *problem = {"", "expected a text"};
        return false;
    }
    // Pieces gather here first, so a refused piece leaves *out unchanged. An empty list gives an
    // empty text.
    std::string text;
    for (size_t i = 0; i < value.size(); ++i) {
        const StateJson& piece = value[i];
        std::string at = "[" + std::to_string(i) + "]";
        if (piece.is_string()) {
            text += piece.get<std::string>();
        } else if (piece.is_number_integer()) {
            // An unsigned number above INT64_MAX is held at that limit instead of wrapping, and
            // the range check then refuses it.
            int64_t byte = piece.is_number_unsigned() && piece.get<uint64_t>() > (uint64_t)INT64_MAX
                               ? INT64_MAX : piece.get<int64_t>();
            if (byte < TEXT_BYTE_MIN || byte > TEXT_BYTE_MAX) {
                *problem = {at, "a byte must be 1 to 255"};
                return false;
            }
            text += char(byte);
        } else {
            *problem = {at, "expected a text or a byte"};
            return false;
        }
    }
    *out = std::move(text);
    return true;
}
