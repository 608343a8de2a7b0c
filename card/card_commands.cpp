// Card-wide commands.
#include "card/card_commands.h"

#include "card/card_io.h"
#include "card/detect.h"
#include "status/exit_status.h"
#include "platform/platform.h"
#include "platform/port_io.h"
#include "runtime/rt.h"

namespace {
// Used after the mode write, the save and the reboot alike; nothing is read back from the card
// during this pause.
constexpr uint16_t COMMAND_SETTLE_MS = 100;  // the card's time to act on a command
}

uint8_t change_mode(uint8_t mode, uint8_t save) {
    card_begin(REG_MODE);
    port_write8(PORT_DATA_BYTE, mode);
    plat_delay_ms(COMMAND_SETTLE_MS);
    rt_puts_out("Mode change requested.\n");
    if (save) save_settings();
    rt_outf("Rebooting to fw: %s...\n", mode < MODE_COUNT ? mode_names[mode] : "?");
    card_write8(REG_REBOOT, COMMAND_TRIGGER);
    plat_delay_ms(COMMAND_SETTLE_MS);
    if (!card_wait_value(CARD_ID)) {
        rt_puts_err("ERROR: card is not alive after rebooting to new firmware\n");
        return EXIT_CARD_LOST;
    }
    print_firmware_version();
    return EXIT_OK;
}

void save_settings() {
    card_write8(REG_SAVE, COMMAND_TRIGGER);
    rt_puts_out("Settings saved to flash.\n");
    // change_mode may send the reboot right after this returns, so the pause has to come before
    // the return.
    plat_delay_ms(COMMAND_SETTLE_MS);
}

// The arguments go unused because the table row carries register 0; the command register is named
// here.
bool reset_defaults(const char*, uint8_t, uint8_t, uint8_t) {
    card_write8(REG_DEFAULTS, COMMAND_TRIGGER);
    return true;
}
