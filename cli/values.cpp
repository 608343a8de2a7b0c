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

bool read_on_off(const char* text, uint8_t* on) {
    if (!text) return false;
    if (rt_strcmp(text, "1") == 0 || rt_strcasecmp(text, "true") == 0 || rt_strcasecmp(text, "on") == 0) {
        *on = 1;
        return true;
    }
    if (rt_strcmp(text, "0") == 0 || rt_strcasecmp(text, "false") == 0 || rt_strcasecmp(text, "off") == 0) {
        *on = 0;
        return true;
    }
    return false;
}
