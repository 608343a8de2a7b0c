// The four port primitives. On DOS they are IN and OUT instructions, inline so that a
// polling loop touches no memory; on the host they go to the bus the platform chose.
#pragma once
#include <stdint.h>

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
