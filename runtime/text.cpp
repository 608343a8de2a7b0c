// Numbers and text without the C library.
#include "platform/bytes.h"
#include "runtime/rt.h"

bool rt_isspace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

char rt_tolower(char c) { return (c >= 'A' && c <= 'Z') ? (char)(c - 'A' + 'a') : c; }

__attribute__((noinline)) size_t rt_strlen(const char* text) { return bytes_length(text); }

int rt_strcmp(const char* a, const char* b) {
    while (*a && *a == *b) ++a, ++b;
    return (uint8_t)*a - (uint8_t)*b;
}

// Each pair folded once: the difference at the first pair that differs, or at the end of a.
int rt_strcasecmp(const char* a, const char* b) {
    for (;; ++a, ++b) {
        int difference = (uint8_t)rt_tolower(*a) - (uint8_t)rt_tolower(*b);
        if (difference != 0 || *a == 0) return difference;
    }
}

size_t rt_strlcpy(char* dst, const char* src, size_t size) {
    size_t n = rt_strlen(src);
    if (size) {
        size_t copy = n < size - 1 ? n : size - 1;
        for (size_t i = 0; i < copy; ++i) dst[i] = src[i];
        dst[copy] = 0;
    }
    return n;
}

void rt_memset(void* dst, uint8_t value, size_t count) {
    uint8_t* p = static_cast<uint8_t*>(dst);
    while (count--) *p++ = value;
}

int rt_digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = rt_tolower(c);
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    return RT_NOT_A_DIGIT;
}

int32_t rt_strtol(const char* text, const char** end, int base) {
    const char* p = text;
    while (rt_isspace(*p)) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = (*p++ == '-');
    // "0x" counts as a prefix only when a hex digit follows; otherwise the 0 is the number.
    if (base == 16 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && rt_digit_value(p[2]) < 16) p += 2;
    const uint32_t limit = negative ? 0x80000000u : 0x7FFFFFFFu;
    uint32_t value = 0;
    bool any = false, overflow = false;
    for (; rt_digit_value(*p) < base; ++p) {
        any = true;
        uint32_t d = (uint32_t)rt_digit_value(*p);
        if (value > (limit - d) / (uint32_t)base) overflow = true;
        else value = value * (uint32_t)base + d;
    }
    if (end) *end = any ? p : text;
    if (overflow) value = limit;
    return negative ? (int32_t)(0u - value) : (int32_t)value;
}
