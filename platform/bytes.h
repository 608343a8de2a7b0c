// Byte primitives for the loops that run over every character of the output and of long
// values. On both DOS builds they are string instructions in place (REP MOVSB, REPNE and REPE
// SCASB): on the 8086 build a loop of the generated code costs hundreds of cycles a byte, and
// on the 386 build the instruction is fewer bytes than the compiler's loop and one instruction
// a byte. Elsewhere they are plain loops.
#pragma once
#include <stddef.h>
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
// The length of a 0-ended text.
inline size_t bytes_length(const char* text) {
    size_t n = 0;
    while (text[n]) ++n;
    return n;
}
inline uint16_t bytes_copy_line(char* dst, const char* src, uint16_t count, bool by_line) {
    if (by_line) {
        uint16_t line_end = i86_scan8(src, '\n', count);
        if (line_end < count) count = uint16_t(line_end + 1);
    }
    i86_copy(dst, src, count);
    return count;
}

#elif defined(KORVSET_DOS)

// ES equals DS in this program and the direction flag is clear (platform/dos/mem.cpp).
inline void bytes_copy(void* dst, const void* src, uint16_t count) {
    asm volatile("rep movsb" : "+D"(dst), "+S"(src), "+c"(count) : : "memory");
}
// The index of the first of count bytes that equals value; count when none does. The scan
// leaves in CX the bytes after the one it stopped at, or 0 when it found none.
inline uint16_t bytes_find(const char* bytes, char value, uint16_t count) {
    uint32_t left = count;
    asm("jecxz 1f\n\trepne scasb\n\tjne 1f\n\tinc %%cx\n1:"
        : "+D"(bytes), "+c"(left) : "a"(value) : "cc", "memory");
    return uint16_t(count - left);
}
// The index of the first of count bytes that differs from value; count when none does.
inline uint16_t bytes_skip(const char* bytes, char value, uint16_t count) {
    uint32_t left = count;
    asm("jecxz 1f\n\trepe scasb\n\tje 1f\n\tinc %%cx\n1:"
        : "+D"(bytes), "+c"(left) : "a"(value) : "cc", "memory");
    return uint16_t(count - left);
}
// The length of a 0-ended text, which lies in the program's one segment.
inline size_t bytes_length(const char* text) {
    uint32_t left = 0xFFFF;
    asm("repne scasb" : "+D"(text), "+c"(left) : "a"(0) : "cc", "memory");
    return 0xFFFE - left;
}
// count bytes of src to dst, or with by_line fewer: up to and including the first "\n";
// returns how many.
inline uint16_t bytes_copy_line(char* dst, const char* src, uint16_t count, bool by_line) {
    if (by_line) {
        uint16_t line_end = bytes_find(src, '\n', count);
        if (line_end < count) count = uint16_t(line_end + 1);
    }
    bytes_copy(dst, src, count);
    return count;
}

#else

// The length of a 0-ended text.
inline size_t bytes_length(const char* text) {
    size_t n = 0;
    while (text[n]) ++n;
    return n;
}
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
