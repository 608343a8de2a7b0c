// The card-wide commands: reset to defaults, save to flash, reboot. Each fires when 0xFF
// is written to its register.
#pragma once
#include <functional>

#include "emucard/card_state.h"
#include "emucard/register_unit.h"

class CommandUnit : public RegisterUnit {
public:
    CommandUnit(CardState& state, std::function<void()> reboot)
        : state_(state), reboot_(std::move(reboot)) {}

    void write8(uint8_t reg, uint8_t value) override;

private:
    CardState& state_;
    std::function<void()> reboot_;
};
