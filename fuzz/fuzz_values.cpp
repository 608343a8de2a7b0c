// Fuzz target: the number reading and the on/off words of option values, against the host C
// library where they must agree. The input is one value word (up to its first NUL).
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>

#include "cli/handlers.h"
#include "runtime/rt.h"

namespace {

void check(bool ok) {
    if (!ok) abort();
}

// strtol clamped to 32 bits, as rt_strtol promises; ends where strtol ends.
int32_t host_strtol(const char* text, const char** end, int base) {
    char* host_end;
    long long value = strtoll(text, &host_end, base);
    *end = host_end;
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return (int32_t)value;
}

bool host_on_off(const char* text, uint8_t* on) {
    for (const char* word : {"1", "true", "on"})
        if ((word[0] == '1' ? strcmp(text, word) : strcasecmp(text, word)) == 0) return *on = 1, true;
    for (const char* word : {"0", "false", "off"})
        if ((word[0] == '0' ? strcmp(text, word) : strcasecmp(text, word)) == 0) return *on = 0, true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string word(reinterpret_cast<const char*>(data), size);
    word.resize(strlen(word.c_str()));
    const char* text = word.c_str();

    for (int base : {10, 16}) {
        const char *end, *host_end;
        int32_t value = rt_strtol(text, &end, base);
        int32_t host = host_strtol(text, &host_end, base);
        check(value == host && end == host_end);

        int32_t number = 12345;
        bool whole = read_number(text, base, &number);
        check(whole == (end != text && *end == 0));
        check(whole ? number == value : number == 12345);
    }

    uint8_t on = 7, host_on = 7;
    bool known = read_on_off(text, &on);
    check(known == host_on_off(text, &host_on) && on == host_on);
    return 0;
}
