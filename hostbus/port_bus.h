// What stands behind the host's port primitives: the emulated card, the real ports, or a
// trace wrapped around either. Host-side only; the DOS program uses IN and OUT directly.
#pragma once
#include <stdint.h>

class PortBus {
public:
    virtual ~PortBus() = default;
    virtual uint8_t read8(uint16_t port) = 0;
    virtual uint16_t read16(uint16_t port) = 0;
    virtual void write8(uint16_t port, uint8_t value) = 0;
    virtual void write16(uint16_t port, uint16_t value) = 0;
    // A delay of the program: the emulated card advances its clock, real ports sleep.
    virtual void delay_ms(uint32_t ms) = 0;
};
