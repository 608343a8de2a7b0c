// The emulated card: the card's control-port protocol over a CardState, with the firmware's
// pieces (identification, settings, card-wide commands, CD-ROM drive, WiFi) as units behind
// the registers.
// It is as strict as the firmware: a register that must be opened with the control prefix
// answers nothing on a plain select, and after a reboot the card takes a while to boot.
#pragma once
#include <stdint.h>

#include <array>
#include <initializer_list>
#include <vector>

#include "emucard/card_state.h"
#include "emucard/cd_unit.h"
#include "emucard/command_unit.h"
#include "emucard/flash_unit.h"
#include "emucard/identity_unit.h"
#include "emucard/register_unit.h"
#include "emucard/settings_unit.h"
#include "emucard/wifi_unit.h"
#include "hostbus/device_bus.h"

class EmulatedCard : public BusDevice {
public:
    explicit EmulatedCard(CardState state = CardState());
    EmulatedCard(const EmulatedCard&) = delete;
    EmulatedCard& operator=(const EmulatedCard&) = delete;

    // The three control ports.
    bool decodes(uint16_t port) const override;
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

    // The run is over. A card left in its boot loader in the middle of an update is power
    // cycled by its user before the next run: it comes back running its previous firmware,
    // with the settings loaded from flash.
    void end_run();

private:
    enum class Phase : uint8_t {
        RUNNING,
        BOOTING,     // just rebooted: all ones for the first reads
        ANNOUNCING,  // booted: CARD_ID on the byte port until the next control write
        SILENT,      // absent or dead: nothing answers
    };

    void control_write(uint8_t value);
    // Restart the firmware in mode, with the settings loaded from flash.
    void restart(uint8_t mode);
    // A whole, valid image has been written: the card runs it, in the mode it ran before.
    void run_updated_firmware(const std::string& firmware);
    // A read during the boot: counts it, and the card is up once enough have passed.
    void boot_read();
    // Put unit behind the given registers.
    void attach(RegisterUnit* unit, std::initializer_list<uint8_t> regs);

    CardState state_;
    uint64_t clock_ms_ = 0;

    RegisterUnit no_unit_;  // registers nothing answers
    IdentityUnit identity_;
    SettingsUnit settings_;
    CommandUnit commands_;
    CdUnit cd_;  // paced by clock_ms_
    WifiUnit wifi_;
    FlashUnit flash_;
    std::vector<RegisterUnit*> units_;        // every unit, for reset at reboot
    std::array<RegisterUnit*, 256> routes_;  // unit by register number

    Phase phase_;
    uint32_t boot_reads_left_ = 0;
    bool prefix_seen_ = false;
    uint8_t selected_reg_ = 0;
    RegisterUnit* selected_ = &no_unit_;
};
