// The registers that tell what the card is: identification, protocol, firmware text, mode
// and hardware type.
#pragma once
#include <stddef.h>

#include "emucard/card_state.h"
#include "emucard/register_unit.h"

class IdentityUnit : public RegisterUnit {
public:
    explicit IdentityUnit(CardState& state) : state_(state), boot_mode_(state.mode) {}

    void select(uint8_t reg, bool prefixed) override;
    uint8_t read8(uint8_t reg) override;
    void write8(uint8_t reg, uint8_t value) override;
    void reset() override;

    // The mode the next reboot starts in: the last one written, else the running mode.
    uint8_t boot_mode() const { return boot_mode_; }

private:
    CardState& state_;
    uint8_t boot_mode_;
    size_t firmware_pos_ = 0;  // next byte of the firmware text to send
    bool mode_write_open_ = false;  // REG_MODE was opened with the prefix: a write switches
};
