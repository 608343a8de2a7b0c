// The emulated card's port decoding.
#include "emucard/emulated_card.h"

#include <utility>

namespace {

// How the program must open a register. Each stream, text and command that the program opens
// with the control prefix starts only after it; the CD list only after a plain select.
enum class Opening : uint8_t { EITHER, PREFIX, PLAIN };

constexpr struct {
    uint8_t reg;
    Opening opening;
} OPENINGS[] = {
    {card_reg::MAGIC, Opening::PREFIX},       {card_reg::FW_VERSION, Opening::PREFIX},
    {card_reg::WIFI_SSID, Opening::PREFIX},   {card_reg::WIFI_PASS, Opening::PREFIX},
    {card_reg::WIFI_STATUS, Opening::PREFIX}, {card_reg::CD_STATUS, Opening::PREFIX},
    {card_reg::CD_ERROR, Opening::PREFIX},    {card_reg::CD_LIST, Opening::PLAIN},
    {card_reg::CD_NAME, Opening::PREFIX},     {card_reg::FLASH, Opening::PREFIX},
    // Read with the prefix at the start of the list, plain for the loaded image and the load.
    {card_reg::CD_LOAD, Opening::EITHER},
};

bool opening_fits(uint8_t reg, bool prefixed) {
    for (const auto& rule : OPENINGS) {
        if (rule.reg == reg) return rule.opening == Opening::EITHER || prefixed == (rule.opening == Opening::PREFIX);
    }
    return true;
}

// Where the CD-ROM drive sits among the card's registers.
constexpr CdRegisters CD_REGISTERS = {card_reg::CD_STATUS, card_reg::CD_ERROR, card_reg::CD_LIST, card_reg::CD_LOAD,
                                      card_reg::CD_NAME};

// The protocol of the firmware that an update brings.
constexpr uint8_t PROTOCOL_AFTER_UPDATE = 4;

}  // namespace

EmulatedCard::EmulatedCard(CardState state)
    : state_(std::move(state)),
      identity_(state_),
      settings_(state_),
      commands_(state_, [this] { reboot(); }),
      cd_(state_.cd, state_.faults.cd_timeout, clock_ms_, CD_REGISTERS),
      wifi_(state_),
      flash_(state_, clock_ms_, [this](const std::string& firmware) { run_updated_firmware(firmware); }),
      phase_(state_.present ? Phase::RUNNING : Phase::SILENT) {
    routes_.fill(&no_unit_);
    attach(&identity_, {card_reg::MAGIC, card_reg::PROTOCOL, card_reg::FW_VERSION, card_reg::MODE,
                        card_reg::HW_TYPE});
    attach(&settings_, {});
    for (const SettingInfo& setting : SETTINGS) routes_[setting.reg] = &settings_;
    attach(&commands_, {card_reg::DEFAULTS, card_reg::SAVE, card_reg::REBOOT});
    attach(&cd_, {CD_REGISTERS.status, CD_REGISTERS.error, CD_REGISTERS.list, CD_REGISTERS.load, CD_REGISTERS.name});
    attach(&wifi_, {card_reg::WIFI_SSID, card_reg::WIFI_PASS, card_reg::WIFI_APPLY, card_reg::WIFI_STATUS});
    attach(&flash_, {card_reg::FLASH});
}

void EmulatedCard::attach(RegisterUnit* unit, std::initializer_list<uint8_t> regs) {
    units_.push_back(unit);
    for (uint8_t reg : regs) routes_[reg] = unit;
}

bool EmulatedCard::decodes(uint16_t port) const {
    return port >= card_port::CONTROL && port <= card_port::DATA_BYTE;
}

void EmulatedCard::boot_read() {
    if (boot_reads_left_ > 0) --boot_reads_left_;
    if (boot_reads_left_ == 0) phase_ = Phase::ANNOUNCING;
}

uint8_t EmulatedCard::read8(uint16_t port) {
    switch (phase_) {
    case Phase::RUNNING: return port == card_port::DATA_BYTE ? selected_->read8(selected_reg_) : 0xFF;
    case Phase::BOOTING: boot_read(); return 0xFF;
    case Phase::ANNOUNCING: return port == card_port::DATA_BYTE ? card_reg::ID : 0xFF;
    case Phase::SILENT: break;
    }
    return 0xFF;
}

uint16_t EmulatedCard::read16(uint16_t port) {
    if (phase_ == Phase::BOOTING) boot_read();
    else if (phase_ == Phase::RUNNING && port == card_port::DATA_WORD) return selected_->read16(selected_reg_);
    return 0xFFFF;
}

void EmulatedCard::write8(uint16_t port, uint8_t value) {
    if (phase_ == Phase::SILENT || phase_ == Phase::BOOTING) return;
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

// A plain byte selects a register; the prefix makes the next byte a prefixed select. A
// register opened the wrong way answers all ones and drops writes until a proper select.
void EmulatedCard::control_write(uint8_t value) {
    if (!prefix_seen_ && value == card_reg::PREFIX) {
        prefix_seen_ = true;
        return;
    }
    bool prefixed = prefix_seen_;
    prefix_seen_ = false;
    if (flash_.programming()) {
        // The boot loader decodes nothing but its own command.
        flash_.select(value, prefixed);
        return;
    }
    selected_reg_ = value;
    selected_ = opening_fits(value, prefixed) ? routes_[value] : &no_unit_;
    selected_->select(value, prefixed);
}

void EmulatedCard::reboot() { restart(identity_.boot_mode()); }

void EmulatedCard::run_updated_firmware(const std::string& firmware) {
    state_.protocol = PROTOCOL_AFTER_UPDATE;
    state_.firmware = firmware;
    restart(state_.mode);
}

void EmulatedCard::end_run() {
    if (flash_.programming()) state_.registers = state_.flash;
}

void EmulatedCard::restart(uint8_t mode) {
    state_.mode = mode;
    state_.registers = state_.flash;
    for (RegisterUnit* unit : units_) unit->reset();
    prefix_seen_ = false;
    selected_ = &no_unit_;
    boot_reads_left_ = state_.faults.boot_reads;
    phase_ = state_.faults.reboot_dead ? Phase::SILENT : boot_reads_left_ ? Phase::BOOTING : Phase::ANNOUNCING;
}
