// Reading option values: numbers and on/off words.
#include "cli/handlers.h"

#include "runtime/rt.h"

bool read_number(const char* text, int base, int32_t* number) {
    if (!text) return false;
    const char* end;
    int32_t n = rt_strtol(text, &end, base);
    // end == text: no digit at all (an empty word included). Anything after the digits
    // (a blank, a unit such as h or %) makes the word something else than a number.
    if (end == text || *end != 0) return false;
    *number = n;
    return true;
}

namespace {

// The words for on and off, in either case.
const struct {
    const char* word;
    uint8_t on;
} on_off_words[] = {{"1", 1}, {"true", 1}, {"on", 1}, {"0", 0}, {"false", 0}, {"off", 0}};

}  // namespace

bool read_on_off(const char* text, uint8_t* on) {
    if (!text) return false;
    for (const auto& entry : on_off_words) {
        if (rt_strcasecmp(text, entry.word) == 0) {
            *on = entry.on;
            return true;
        }
    }
    return false;
}
