// The status report. Each section reads a register only when it prints its value.
#include "report/report.h"

#include "card/card_io.h"
#include "card/modes.h"
#include "card/registers.h"
#include "cdrom/cdrom.h"
#include "envcheck/envcheck.h"
#include "runtime/rt.h"
#include "runtime/run_state.h"  // current_mode, hardware_type, env_apply
#include "wifi/wifi.h"

namespace {

constexpr uint8_t HARDWARE_WITH_WAVETABLE = 1;  // Korvane v2.0: a wavetable header
constexpr uint8_t OPL_WAIT_BIT = 0x01;

const char* const INVALID_NAME = "(invalid)";

// Mixer lock levels by bits 1 to 2 of REG_SB_FLAGS.
const char* const sb_mixer_lock_names[] = {"unlocked", "locked except Voice Volume", "locked", "(invalid)"};
// Serial mouse protocols by REG_MOUSE_PROTO.
const char* const mouse_protocol_names[] = {"Microsoft", "Logitech", "IntelliMouse", "Mouse Systems"};

// Entries of the volume line after the main volume, in their order, each shown in the modes
// that run its part (mode_traits).
const struct {
    const char* format;  // the trailing blanks belong to the entry
    uint8_t reg;
    uint8_t part;        // a RUNS_ bit
} volume_entries[] = {
    {"GUS: %u     ", REG_VOL_GUS, RUNS_GUS},
    {"SB: %u    ", REG_VOL_SB, RUNS_SB},
    {"OPL: %u    ", REG_VOL_OPL, RUNS_OPL},
    {"CD: %u    ", REG_VOL_CD, RUNS_CDROM},
    {"PSG: %u     ", REG_VOL_PSG, RUNS_PSG},
};

const char* enabled_word(bool on) { return on ? "enabled" : "disabled"; }
const char* on_word(bool on) { return on ? "on" : "off"; }

const char* name_in(const char* const* names, uint16_t count, uint16_t index) {
    return index < count ? names[index] : INVALID_NAME;
}

// ", wait on" when the OPL2 wait bit is set; the line ends either way.
void print_opl_wait() {
    rt_outf("%s\n", (card_read8(REG_OPL_WAIT) & OPL_WAIT_BIT) ? ", wait on" : "");
}

bool gus_lines() {
    if (check_ultrasnd(run_state.env_apply) != 0) return false;
    rt_puts_out("GUS mode: ");
    rt_outf("Audio buffer: %u samples; ", card_read8(REG_GUS_BUFFER) + 1u);
    uint8_t dma_interval = card_read8(REG_GUS_DMA);
    if (dma_interval == 0) rt_puts_out("DMA interval: default; ");
    else rt_outf("DMA interval: %u us; ", dma_interval);
    rt_puts_out(card_read8(REG_GUS_44K) != 0 ? "Sample rate: fixed 44.1k\n" : "Sample rate: variable\n");
    rt_outf("Running in GUS mode on port %x\n", card_read16(REG_GUS_PORT));
    return true;
}

bool adlib_lines() {
    rt_outf("Running in AdLib/OPL2 mode on port %x", card_read16(REG_OPL_PORT));
    print_opl_wait();
    return true;
}

bool psg_lines() {
    rt_outf("Running in PSG mode (Tandy 3-voice on port %x, ", card_read16(REG_TANDY_PORT));
    rt_outf("CMS/Game Blaster on port %x)\n", card_read16(REG_CMS_PORT));
    return true;
}

bool sb_lines() {
    if (check_blaster(run_state.env_apply) != 0) return false;
    uint8_t dma = card_read8(REG_SB_DMA);
    uint8_t irq = card_read8(REG_SB_IRQ);
    uint16_t port = card_read16(REG_SB_PORT);
    uint8_t type = card_read8(REG_SB_TYPE);
    rt_outf("Running in Sound Blaster %s mode on port %x, IRQ %d, DMA %d\n",
              sb_type_known(type) ? sb_type_names[type] : INVALID_NAME, port, irq, dma);
    uint8_t flags = card_read8(REG_SB_FLAGS);
    rt_outf("SB Time Constant fix: %s, SB mixer: %s\n", enabled_word((flags & SB_FLAGS_FIXTC_BITS) != 0),
              sb_mixer_lock_names[(flags & SB_FLAGS_LOCKMIXER_BITS) >> SB_FLAGS_LOCKMIXER_LSB]);
    uint16_t opl_port = card_read16(REG_OPL_PORT);
    if (opl_port == 0) {
        rt_puts_out("AdLib port disabled\n");
    } else {
        rt_outf("AdLib port %x", opl_port);
        print_opl_wait();
    }
    return true;
}

bool usb_lines() {
    rt_puts_out("Running in USB mode\n");
    return true;
}

bool ne2000_lines() {
    rt_outf("Running in NE2000 mode on port %x\n", card_read16(REG_NE2K_PORT));
    return true;
}

// The section of each mode: its own lines, or a fixed line where the card has nothing to
// report. The lines return false when the section stops at its environment check.
const struct {
    bool (*lines)();
    const char* line;
} mode_sections[MODE_COUNT] = {
    {nullptr, "Running in unknown mode (maybe upgrade korvset?)\n"},  // MODE_INVALID
    {gus_lines, nullptr},
    {adlib_lines, nullptr},
    {nullptr, "Running in MPU-401 only mode (with IRQ)\n"},
    {psg_lines, nullptr},
    {sb_lines, nullptr},
    {usb_lines, nullptr},
    {ne2000_lines, nullptr},
};

// The lines that close a section, in this order, each in the modes that run its part.
const struct {
    uint8_t part;  // a RUNS_ bit
    void (*lines)();
} closing_lines[] = {
    {RUNS_CDROM, report_cdrom},
    {RUNS_NE2000, print_wifi_status},
};

}  // namespace

void report_mode_section(uint8_t mode) {
    const auto& section = mode_sections[mode < MODE_COUNT ? mode : (uint8_t)MODE_INVALID];
    if (section.line) {
        rt_puts_out(section.line);
        return;
    }
    if (!section.lines()) return;
    const uint8_t runs = traits_of(mode);
    for (const auto& closing : closing_lines) {
        if (closing.part & runs) closing.lines();
    }
}

void report_common() {
    rt_outf("USB joystick support %s\n", enabled_word(card_read8(REG_JOY_ENABLE) != 0));
    if (run_state.hardware_type == HARDWARE_WITH_WAVETABLE) {
        rt_outf("Wavetable volume set to %u\n", card_read8(REG_WT_VOLUME));
    }
    uint16_t mpu_port = card_read16(REG_MPU_PORT);
    if (mpu_port == 0) {
        rt_puts_out("MPU-401 disabled\n");
        return;
    }
    rt_outf("MPU-401: port %x; sysex delay: %s, ", mpu_port, on_word(card_read8(REG_MPU_DELAY) != 0));
    rt_outf("fake all notes off: %s\n", on_word(card_read8(REG_MPU_FAKE) != 0));
}

void report_volumes() {
    const uint8_t runs = traits_of(run_state.current_mode);
    rt_outf("Volume: Main: %u    ", card_read8(REG_VOL_MAIN));
    for (const auto& entry : volume_entries) {
        if (entry.part & runs) rt_outf(entry.format, card_read8(entry.reg));
    }
    rt_putc_out('\n');
}

void report_gus() { report_mode_section(MODE_GUS); }
void report_adlib() { report_mode_section(MODE_ADLIB); }
void report_psg() { report_mode_section(MODE_PSG); }
void report_sb() { report_mode_section(MODE_SB); }
void report_usb() { report_mode_section(MODE_USB); }
void report_ne2000() { report_mode_section(MODE_NE2000); }

void report_mouse() {
    if (!(traits_of(run_state.current_mode) & RUNS_MOUSE)) return;
    uint16_t port = card_read16(REG_MOUSE_PORT);
    rt_puts_out("Serial Mouse ");
    if (port == 0) {
        rt_puts_out("disabled (enable with /mousecom n option)\n");
        return;
    }
    uint8_t com = COM_PORT_COUNT - 1;
    while (com > 0 && com_port_addresses[com] != port) --com;
    if (com > 0) rt_outf("enabled on COM%u\n", com);
    else rt_outf("enabled on IO port %x\n", port);
    rt_outf("Mouse report rate: %d Hz, ", card_read8(REG_MOUSE_RATE));
    uint8_t protocol = card_read8(REG_MOUSE_PROTO);
    rt_outf("protocol: %s\n",
              name_in(mouse_protocol_names, sizeof mouse_protocol_names / sizeof mouse_protocol_names[0], protocol));
    uint16_t sensitivity = card_read16(REG_MOUSE_SENS);
    rt_outf("Mouse sensitivity: %d (%d.%02d)\n", sensitivity, sensitivity >> 8,
              ((sensitivity & 0xFF) * 100) >> 8);
}

void report_status() {
    report_common();
    report_volumes();
    report_mode_section(run_state.current_mode);
    report_mouse();
}
