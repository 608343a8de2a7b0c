// Identification registers of the emulated card.
#include "emucard/identity_unit.h"

void IdentityUnit::select(uint8_t reg, bool prefixed) {
    if (reg == card_reg::FW_VERSION) firmware_pos_ = 0;
    if (reg == card_reg::MODE) mode_write_open_ = prefixed;
}

uint8_t IdentityUnit::read8(uint8_t reg) {
    switch (reg) {
    case card_reg::MAGIC: return card_reg::ID;
    case card_reg::PROTOCOL: return state_.protocol;
    case card_reg::MODE: return state_.mode;
    case card_reg::HW_TYPE: return state_.hardware;
    case card_reg::FW_VERSION:
        // The text, then its terminating 0 for as long as the program keeps reading.
        if (firmware_pos_ >= state_.firmware.size()) return 0;
        return (uint8_t)state_.firmware[firmware_pos_++];
    default: return 0xFF;
    }
}

void IdentityUnit::write8(uint8_t reg, uint8_t value) {
    // Writing the mode only chooses what the next reboot runs; the mode is read after a plain
    // select, but written only after the prefix.
    if (reg == card_reg::MODE && mode_write_open_) boot_mode_ = value;
}

void IdentityUnit::reset() {
    firmware_pos_ = 0;
    mode_write_open_ = false;
    boot_mode_ = state_.mode;
}
