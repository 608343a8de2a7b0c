// Settings registers of the emulated card.
#include "emucard/settings_unit.h"

// Serves the settings registers straight from the live values in the card state, using a table
// that turns a register number into its SETTINGS row, or -1.
SettingsUnit::SettingsUnit(CardState& state) : state_(state) {
    for (int8_t& row : row_by_reg_) row = -1;
    for (size_t i = 0; i < SETTING_COUNT; ++i) row_by_reg_[SETTINGS[i].reg] = (int8_t)i;
}

int SettingsUnit::row_of(uint8_t reg, uint8_t bits) const {
    int row = row_by_reg_[reg];
    // A wrong width counts as no row: an 8-bit read of a 16-bit register gives 0xFF.
    if (row < 0 || SETTINGS[row].bits != bits) return -1;
    return row;
}

uint8_t SettingsUnit::read8(uint8_t reg) {
    int row = row_of(reg, 8);
    return row < 0 ? 0xFF : (uint8_t)state_.registers[row];
}

uint16_t SettingsUnit::read16(uint8_t reg) {
    int row = row_of(reg, 16);
    return row < 0 ? 0xFFFF : state_.registers[row];
}

void SettingsUnit::write8(uint8_t reg, uint8_t value) {
    int row = row_of(reg, 8);
    if (row >= 0) state_.registers[row] = value;
}

void SettingsUnit::write16(uint8_t reg, uint16_t value) {
    int row = row_of(reg, 16);
    if (row >= 0) state_.registers[row] = value;
}
