// Card-wide commands of the emulated card.
#include "emucard/command_unit.h"

// A register acts only on 0xFF. Defaults change just the live settings, so a reboot undoes them
// unless saved.
void CommandUnit::write8(uint8_t reg, uint8_t value) {
    if (value != card_reg::TRIGGER) return;
    switch (reg) {
    case card_reg::DEFAULTS: state_.registers = factory_settings(); break;
    case card_reg::SAVE: state_.flash = state_.registers; break;
    case card_reg::REBOOT: reboot_(); break;
    default: break;
    }
}
