// The port primitives. On DOS they are IN and OUT instructions, inline so that a polling loop
// touches no memory; on the host they go to the bus the platform chose.
#pragma once
#include <stdint.h>

#if defined(KORVSET_DOS) && defined(__wasm__)

// Through WebAssembly: the 8086 code generator expands these into IN and OUT, port_wait8 into
// a loop that keeps its count in registers, port_send8 into a LODSB loop of two bytes a turn
// around that wait (its expected byte and reads constants there; the list is in
// platform/dos/i86.h), and port_read_text8 into an IN/STOSB loop.
#include "platform/dos/i86.h"

KORVSET_I86_PORT_IMPORTS(KORVSET_I86_DECLARE)

#else

#if defined(KORVSET_DOS)

static inline __attribute__((always_inline)) void port_write8(uint16_t port, uint8_t value) {
    asm volatile("outb %b0, %w1" : : "a"(value), "Nd"(port));
}
static inline __attribute__((always_inline)) void port_write16(uint16_t port, uint16_t value) {
    asm volatile("outw %w0, %w1" : : "a"(value), "Nd"(port));
}
static inline __attribute__((always_inline)) uint8_t port_read8(uint16_t port) {
    uint8_t value;
    asm volatile("inb %w1, %b0" : "=a"(value) : "Nd"(port));
    return value;
}
static inline __attribute__((always_inline)) uint16_t port_read16(uint16_t port) {
    uint16_t value;
    asm volatile("inw %w1, %w0" : "=a"(value) : "Nd"(port));
    return value;
}

#else

void port_write8(uint16_t port, uint8_t value);
void port_write16(uint16_t port, uint16_t value);
uint8_t port_read8(uint16_t port);
uint16_t port_read16(uint16_t port);

#endif

// Byte reads of port until one gives expected (true) or reads of them gave something else
// (false): every read the caller allows, and none after the one that matched.
static inline __attribute__((always_inline)) bool port_wait8(uint16_t port, uint8_t expected, uint32_t reads) {
    for (uint32_t done = 0; done < reads; ++done) {
        if (port_read8(port) == expected) return true;
    }
    return false;
}

// Each of count bytes written to port, each followed by port_wait8(port, expected, reads);
// false at the first byte whose wait runs out, with no byte written after it.
#if defined(KORVSET_DOS)
// On DOS a LODSB loop, the byte count in CX and the first read of each wait in line: a byte
// answered at once takes six instructions. The rest of a wait counts its reads in ECX, the
// byte count saved meanwhile; the flags of its last comparison tell how it ended.
static inline __attribute__((always_inline)) bool port_send8(uint16_t port, const uint8_t* bytes, uint16_t count,
                                                             uint8_t expected, uint32_t reads) {
    if (count == 0) return true;
    if (reads == 0) {
        port_write8(port, *bytes);
        return false;
    }
    uint32_t left = count;
    uint8_t last;
    bool answered;
    asm volatile("1:\n\t"
                 "lodsb\n\t"
                 "outb %%al, %%dx\n\t"
                 "inb %%dx, %%al\n\t"
                 "cmpb %[expected], %%al\n\t"
                 "jne 3f\n"
                 "2:\n\t"
                 "addr32 loop 1b\n\t"
                 "jmp 5f\n"
                 "3:\n\t"
                 "pushl %%ecx\n\t"
                 "movl %[more], %%ecx\n\t"
                 "jecxz 4f\n"
                 "6:\n\t"
                 "inb %%dx, %%al\n\t"
                 "cmpb %[expected], %%al\n\t"
                 "addr32 loopne 6b\n"
                 "4:\n\t"
                 "popl %%ecx\n\t"
                 "je 2b\n"
                 "5:"
                 : "+S"(bytes), "+c"(left), "=&a"(last), "=@ccz"(answered)
                 : "d"(port), [expected] "qi"(expected), [more] "g"(uint32_t(reads - 1))
                 : "memory");
    return answered;
}
#else
static inline __attribute__((always_inline)) bool port_send8(uint16_t port, const uint8_t* bytes, uint16_t count,
                                                             uint8_t expected, uint32_t reads) {
    for (const uint8_t* end = bytes + count; bytes != end; ++bytes) {
        port_write8(port, *bytes);
        if (!port_wait8(port, expected, reads)) return false;
    }
    return true;
}
#endif


// Byte reads of port into bytes until one is a control character (0x00-0x1F, 0x7F) or count
// reads are done; returns the reads, that byte's included (it is stored too). None after it.
static inline __attribute__((always_inline)) uint16_t port_read_text8(uint16_t port, uint8_t* bytes, uint16_t count) {
    uint16_t done = 0;
    while (done < count) {
        uint8_t byte = port_read8(port);
        bytes[done++] = byte;
        if (byte < 0x20 || byte == 0x7F) break;
    }
    return done;
}

#endif
