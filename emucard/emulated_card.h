// The emulated card: the card's control-port protocol over a CardState, with the firmware's
// pieces (identification, settings, card-wide commands) as units behind the registers.
#pragma once
#include <stdint.h>

#include <array>
#include <initializer_list>
#include <vector>

#include "emucard/card_state.h"
#include "emucard/command_unit.h"
#include "emucard/identity_unit.h"
#include "emucard/port_bus.h"
#include "emucard/register_unit.h"
#include "emucard/settings_unit.h"

class EmulatedCard : public PortBus {
public:
    explicit EmulatedCard(CardState state = CardState());
    EmulatedCard(const EmulatedCard&) = delete;
    EmulatedCard& operator=(const EmulatedCard&) = delete;

    uint8_t read8(uint16_t port) override;
    uint16_t read16(uint16_t port) override;
    void write8(uint16_t port, uint8_t value) override;
    void write16(uint16_t port, uint16_t value) override;
    // No delay sleeps: it only moves the card's own clock on.
    void delay_ms(uint32_t ms) override { clock_ms_ += ms; }

    const CardState& state() const { return state_; }
    uint64_t clock_ms() const { return clock_ms_; }

    // Restart the firmware in the mode last written, with the settings loaded from flash.
    void reboot();

private:
    enum class Phase : uint8_t {
        RUNNING,
        ANNOUNCING,  // just rebooted: CARD_ID on the byte port until the next control write
        SILENT,      // absent or dead: nothing answers
    };

    void control_write(uint8_t value);
    // Put unit behind the given registers.
    void attach(RegisterUnit* unit, std::initializer_list<uint8_t> regs);

    CardState state_;
    uint64_t clock_ms_ = 0;

    RegisterUnit no_unit_;  // registers nothing answers
    IdentityUnit identity_;
    SettingsUnit settings_;
    CommandUnit commands_;
    std::vector<RegisterUnit*> units_;        // every unit, for reset at reboot
    std::array<RegisterUnit*, 256> routes_;  // unit by register number

    Phase phase_;
    bool prefix_seen_ = false;
    uint8_t selected_reg_ = 0;
    RegisterUnit* selected_ = &no_unit_;
};
