// The four memory functions a freestanding compiler may call on its own.
// String instructions use ES:DI, and ES always equals DS in this program.
#include <stddef.h>

#include "platform/dos/i86.h"

extern "C" {

#if defined(__wasm__)

// Through WebAssembly: imports that the 8086 code generator expands into REP MOVSB and REP
// STOSB, forwards or (copy_back, from the last byte down) backwards.
KORVSET_I86_MEMORY_IMPORTS(KORVSET_I86_DECLARE)

void* memcpy(void* dst, const void* src, size_t count) {
    i86_copy(dst, src, count);
    return dst;
}

void* memset(void* dst, int value, size_t count) {
    i86_fill(dst, value, count);
    return dst;
}

void* memmove(void* dst, const void* src, size_t count) {
    if (dst <= src || static_cast<const char*>(src) + count <= dst) return memcpy(dst, src, count);
    if (count) i86_copy_back(static_cast<char*>(dst) + count - 1, static_cast<const char*>(src) + count - 1, count);
    return dst;
}

#else

void* memcpy(void* dst, const void* src, size_t count) {
    void* d = dst;
    asm volatile("rep movsb" : "+D"(d), "+S"(src), "+c"(count) : : "memory");
    return dst;
}

void* memset(void* dst, int value, size_t count) {
    void* d = dst;
    asm volatile("rep stosb" : "+D"(d), "+c"(count) : "a"(value) : "memory");
    return dst;
}

// Copies backwards (direction flag set for the copy only) when dst overlaps the end of src.
void* memmove(void* dst, const void* src, size_t count) {
    if (dst <= src || static_cast<const char*>(src) + count <= dst) return memcpy(dst, src, count);
    void* d = static_cast<char*>(dst) + count - 1;
    const void* s = static_cast<const char*>(src) + count - 1;
    asm volatile("std\n\trep movsb\n\tcld" : "+D"(d), "+S"(s), "+c"(count) : : "memory");
    return dst;
}

#endif

int memcmp(const void* a, const void* b, size_t count) {
    const unsigned char* x = static_cast<const unsigned char*>(a);
    const unsigned char* y = static_cast<const unsigned char*>(b);
    for (; count; --count, ++x, ++y) {
        if (*x != *y) return *x - *y;
    }
    return 0;
}

}  // extern "C"
