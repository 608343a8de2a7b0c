// Card detection and identification.
#include "card/detect.h"

#include "card/card_io.h"
#include "platform/port_io.h"
#include "runtime/rt.h"
#include "runtime/run_state.h"  // current_mode, hardware_type

namespace {

// Takes the raw REG_HW_TYPE value; anything but 0 and 1 is reported as unknown and does not fail
// detection.
void print_hardware_line(uint8_t type) {
    if (type == 0) rt_puts_out("Hardware: Korvane v1.x or Korvane Wren\n");
    else if (type == 1) rt_puts_out("Hardware: Korvane v2.0\n");
    else rt_puts_out("Hardware: Unknown\n");
}

}  // namespace

void print_firmware_version() {
    rt_puts_out("Korvane detected: Firmware version: ");
    card_print_string(REG_FW_VERSION);
}

DetectOutcome detect_card() {
    card_begin(REG_MAGIC);
    if (port_read8(PORT_DATA_BYTE) != CARD_ID) {
        rt_puts_err("ERROR: no Korvane detected!\n");
        return DETECT_NOT_FOUND;
    }
    print_firmware_version();

    uint8_t protocol = card_read8(REG_PROTOCOL);
    if (protocol != PROTOCOL_VERSION) {
        rt_errf("ERROR: Korvane card using protocol %u, needs %u\n", protocol, PROTOCOL_VERSION);
        rt_puts_err("Please run the latest Korvane firmware and korvset.exe versions together!\n"
                    "To flash new firmware, run korvset /flash korvane.uf2\n");
        return DETECT_PROTOCOL_MISMATCH;
    }
    run_state.current_mode = card_read8(REG_MODE);
    run_state.hardware_type = card_read8(REG_HW_TYPE);
    print_hardware_line(run_state.hardware_type);
    rt_putc_out('\n');
    return DETECT_OK;
}
