// The 31 settings registers: every write lands in the live registers at once.
#pragma once
#include "emucard/card_state.h"
#include "emucard/register_unit.h"

class SettingsUnit : public RegisterUnit {
public:
    explicit SettingsUnit(CardState& state);

    uint8_t read8(uint8_t reg) override;
    uint16_t read16(uint8_t reg) override;
    void write8(uint8_t reg, uint8_t value) override;
    void write16(uint8_t reg, uint16_t value) override;

private:
    // Index into SETTINGS of a register of the given width, or -1.
    int row_of(uint8_t reg, uint8_t bits) const;

    CardState& state_;
    int8_t row_by_reg_[256];
};
