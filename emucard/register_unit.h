// A piece of the emulated card's firmware behind some of its registers. The card routes
// every data-port access to the unit that owns the selected register.
#pragma once
#include <stdint.h>

class RegisterUnit {
public:
    virtual ~RegisterUnit() = default;

    // The register was selected; prefixed when the control prefix came just before it.
    virtual void select(uint8_t reg, bool prefixed) {
        (void)reg;
        (void)prefixed;
    }

    // Data-port accesses of the selected register. A width the register does not have
    // reads all ones and its writes are dropped, as on the real card.
    virtual uint8_t read8(uint8_t reg) {
        (void)reg;
        return 0xFF;
    }
    virtual uint16_t read16(uint8_t reg) {
        (void)reg;
        return 0xFFFF;
    }
    virtual void write8(uint8_t reg, uint8_t value) {
        (void)reg;
        (void)value;
    }
    virtual void write16(uint8_t reg, uint16_t value) {
        (void)reg;
        (void)value;
    }

    // The card restarted: drop whatever was in progress.
    virtual void reset() {}
};
