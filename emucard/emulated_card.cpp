// The emulated card's port decoding.
#include "emucard/emulated_card.h"

#include <utility>

EmulatedCard::EmulatedCard(CardState state)
    : state_(std::move(state)),
      identity_(state_),
      settings_(state_),
      commands_(state_, [this] { reboot(); }),
      phase_(state_.present ? Phase::RUNNING : Phase::SILENT) {
    routes_.fill(&no_unit_);
    attach(&identity_, {card_reg::MAGIC, card_reg::PROTOCOL, card_reg::FW_VERSION, card_reg::MODE,
                        card_reg::HW_TYPE});
    attach(&settings_, {});
    for (const SettingInfo& setting : SETTINGS) routes_[setting.reg] = &settings_;
    attach(&commands_, {card_reg::DEFAULTS, card_reg::SAVE, card_reg::REBOOT});
}

void EmulatedCard::attach(RegisterUnit* unit, std::initializer_list<uint8_t> regs) {
    units_.push_back(unit);
    for (uint8_t reg : regs) routes_[reg] = unit;
}

uint8_t EmulatedCard::read8(uint16_t port) {
    if (phase_ == Phase::RUNNING) {
        if (port == card_port::DATA_BYTE) return selected_->read8(selected_reg_);
        return 0xFF;
    }
    if (phase_ == Phase::ANNOUNCING && port == card_port::DATA_BYTE) return card_reg::ID;
    return 0xFF;
}

uint16_t EmulatedCard::read16(uint16_t port) {
    if (phase_ == Phase::RUNNING && port == card_port::DATA_WORD) return selected_->read16(selected_reg_);
    return 0xFFFF;
}

void EmulatedCard::write8(uint16_t port, uint8_t value) {
    if (phase_ == Phase::SILENT) return;
    if (port == card_port::CONTROL) {
        phase_ = Phase::RUNNING;
        control_write(value);
    } else if (port == card_port::DATA_BYTE && phase_ == Phase::RUNNING) {
        selected_->write8(selected_reg_, value);
    }
}

void EmulatedCard::write16(uint16_t port, uint16_t value) {
    if (phase_ == Phase::RUNNING && port == card_port::DATA_WORD) selected_->write16(selected_reg_, value);
}

// A plain byte selects a register; the prefix makes the next byte a prefixed select.
void EmulatedCard::control_write(uint8_t value) {
    if (!prefix_seen_ && value == card_reg::PREFIX) {
        prefix_seen_ = true;
        return;
    }
    bool prefixed = prefix_seen_;
    prefix_seen_ = false;
    selected_reg_ = value;
    selected_ = routes_[value];
    selected_->select(value, prefixed);
}

void EmulatedCard::reboot() {
    state_.mode = identity_.boot_mode();
    state_.registers = state_.flash;
    for (RegisterUnit* unit : units_) unit->reset();
    prefix_seen_ = false;
    selected_ = &no_unit_;
    phase_ = state_.faults.reboot_dead ? Phase::SILENT : Phase::ANNOUNCING;
}
