// Byte primitives for the loops that run over every character of the output and of long
// values. On the 8086 build they are string instructions in place (REP MOVSB, REPNE and REPE
// SCASB), where a loop of the generated code costs hundreds of cycles a byte; elsewhere they
// are plain loops, the fewest bytes of code (the 386 build's budget) and quick there.
#pragma once
#include <stdint.h>

#if defined(KORVSET_DOS) && defined(__wasm__)

#include "platform/dos/i86.h"  // the imports scan8, skip8 and copy

KORVSET_I86_BYTE_IMPORTS(KORVSET_I86_DECLARE)
KORVSET_I86_MEMORY_IMPORTS(KORVSET_I86_DECLARE)

inline void bytes_copy(void* dst, const void* src, uint16_t count) { i86_copy(dst, src, count); }
inline uint16_t bytes_find(const char* bytes, char value, uint16_t count) {
    return i86_scan8(bytes, uint8_t(value), count);
}
inline uint16_t bytes_skip(const char* bytes, char value, uint16_t count) {
    return i86_skip8(bytes, uint8_t(value), count);
}
inline uint16_t bytes_copy_line(char* dst, const char* src, uint16_t count, bool by_line) {
    if (by_line) {
        uint16_t line_end = i86_scan8(src, '\n', count);
        if (line_end < count) count = uint16_t(line_end + 1);
    }
    i86_copy(dst, src, count);
    return count;
}

#else

inline void bytes_copy(void* dst, const void* src, uint16_t count) {
    char* d = static_cast<char*>(dst);
    const char* s = static_cast<const char*>(src);
    for (uint16_t i = 0; i < count; ++i) d[i] = s[i];
}
// The index of the first of count bytes that equals value; count when none does.
inline uint16_t bytes_find(const char* bytes, char value, uint16_t count) {
    uint16_t i = 0;
    while (i < count && bytes[i] != value) ++i;
    return i;
}
// The index of the first of count bytes that differs from value; count when none does.
inline uint16_t bytes_skip(const char* bytes, char value, uint16_t count) {
    uint16_t i = 0;
    while (i < count && bytes[i] == value) ++i;
    return i;
}
// count bytes of src to dst, or with by_line fewer: up to and including the first "\n";
// returns how many.
inline uint16_t bytes_copy_line(char* dst, const char* src, uint16_t count, bool by_line) {
    uint16_t i = 0;
    while (i < count) {
        char c = src[i];
        dst[i++] = c;
        if (by_line && c == '\n') break;
    }
    return i;
}

#endif
