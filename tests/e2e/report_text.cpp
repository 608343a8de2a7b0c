// The expected status report of the emulated card: lines and register reads, section by section.
#include "e2e/e2e.h"

#include <cstdarg>
#include <cstdio>

#include "emucard/card_state.h"

namespace {

// printf into a std::string.
std::string fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Text past 255 characters is cut off, so card texts of open length (the CD name, the WiFi status)
// are joined with + instead of being passed through here.
std::string fmt(const char* format, ...) {
    char line[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    return line;
}

// Register values of the card by state-file name, factory values under the overrides.
class Registers {
public:
    // Keeps a reference to the map rather than a copy, so the map must outlive this object.
    // report_text meets this by using it only while its card argument is alive.
    explicit Registers(const std::map<std::string, unsigned>& overrides) : overrides_(overrides) {}

    // An override wins even when it is 0, so {"mpu_port", 0} describes a card with MPU-401
    // disabled instead of falling back to the factory port.
    unsigned value(const std::string& name) const {
        auto it = overrides_.find(name);
        if (it != overrides_.end()) return it->second;
        int row = setting_index_by_name(name);
        return row < 0 ? 0xFFFF : SETTINGS[row].factory;
    }
    // Read the register as the report does, adding the access to trace.
    unsigned read(const std::string& name, std::string* trace) const {
        // name must be a row of SETTINGS: that row supplies the register number and the width,
        // which decides between an 8-bit and a 16-bit access in the trace.
        int row = setting_index_by_name(name);
        unsigned v = value(name);
        *trace += SETTINGS[row].bits == 8 ? read8_trace(SETTINGS[row].reg, v) : read16_trace(SETTINGS[row].reg, v);
        return v;
    }

private:
    const std::map<std::string, unsigned>& overrides_;
};

const char* enabled(unsigned v) { return v ? "enabled" : "disabled"; }
const char* on(unsigned v) { return v ? "on" : "off"; }

// Text and trace grow together here: each read appends its access at the moment its value is
// needed. Statements hold one read each, because C++ does not fix the order of two reads inside
// one expression and the trace order would then be open.
void common_lines(const Registers& regs, int hardware, ReportText* r) {
    r->out += std::string("USB joystick support ") + enabled(regs.read("joy_enable", &r->trace)) + "\n";
    // Other hardware gets neither the line nor the register read.
    if (hardware == 1) r->out += fmt("Wavetable volume set to %u\n", regs.read("wt_volume", &r->trace));
    unsigned mpu = regs.read("mpu_port", &r->trace);
    // Port 0 means disabled, and the report then leaves mpu_delay and mpu_fake unread, so the
    // return must come before those reads.
    if (mpu == 0) {
        r->out += "MPU-401 disabled\n";
        return;
    }
    r->out += fmt("MPU-401: port %x; ", mpu) + "sysex delay: " + on(regs.read("mpu_delay", &r->trace));
    r->out += std::string(", fake all notes off: ") + on(regs.read("mpu_fake", &r->trace)) + "\n";
}

// The main volume is read in every mode and the others only where the mode has that source: mode 5
// reads main, SB, OPL and CD in that order, while modes 3 and 7 read main alone. The blanks after
// each number, also before the line end, are part of the expected text.
void volume_line(const Registers& regs, int mode, ReportText* r) {
    r->out += fmt("Volume: Main: %u    ", regs.read("vol_main", &r->trace));
    if (mode == 1) r->out += fmt("GUS: %u     ", regs.read("vol_gus", &r->trace));
    if (mode == 5) r->out += fmt("SB: %u    ", regs.read("vol_sb", &r->trace));
    if (mode == 5 || mode == 2) r->out += fmt("OPL: %u    ", regs.read("vol_opl", &r->trace));
    if (mode == 5 || mode == 6) r->out += fmt("CD: %u    ", regs.read("vol_cd", &r->trace));
    if (mode == 4) r->out += fmt("PSG: %u     ", regs.read("vol_psg", &r->trace));
    r->out += "\n";
}

// The check's own part; false when it cut the section short.
bool run_check(const EnvCheck& check, ReportText* r) {
    // The check's output goes in whether it passed or not. On false the caller leaves its section
    // at once, so none of the section's later lines or reads are expected.
    r->out += check.out;
    r->err += check.err;
    r->trace += check.trace;
    return check.passed;
}

// Only bit 0 counts: a value of 2 gives no ", wait on". The result also carries the line end, so
// callers add none.
std::string opl_wait(const Registers& regs, std::string* trace) {
    return (regs.read("opl_wait", trace) & 1) ? ", wait on\n" : "\n";
}

// The byte reads of a text from the byte port and its 0, a run of equal bytes written once with
// its count, as the trace writes it.
std::string text_reads(const std::string& text) {
    // For "aab" this gives "in8 1d2 61 x2", then "in8 1d2 62", then the closing "in8 1d2 00".
    std::string t;
    for (size_t i = 0; i < text.size();) {
        size_t run = 1;
        while (i + run < text.size() && text[i + run] == text[i]) ++run;
        // Without the cast, a byte from 0x80 up could be a negative char and print as ffffff80
        // instead of 80.
        t += fmt("in8 1d2 %02x", (unsigned char)text[i]) + (run > 1 ? fmt(" x%zu", run) : "") + "\n";
        i += run;
    }
    return t + "in8 1d2 00\n";
}

// The CD-ROM lines that end the SB and USB sections.
void cdrom_lines(const Registers& regs, const ReportCard& card, ReportText* r) {
    // Read before cd_port although the text names the port first: the trace follows the order of
    // reads, not of words.
    unsigned auto_advance = regs.read("cd_auto", &r->trace);
    unsigned port = regs.read("cd_port", &r->trace);
    r->out += fmt("CD-ROM emulation on port %x, image auto-advance %s\n", port, enabled(auto_advance));
    // The image number comes from the card description and not from the register map, so its
    // access is written out by hand.
    r->trace += read8_trace(0x64, card.cd_loaded);
    // With no image loaded the name is not asked for, so the trace ends at the read of 0x64.
    if (card.cd_loaded == 0) {
        r->out += "No CD image loaded.\n";
        return;
    }
    r->out += "CD image loaded: " + card.cd_name + "\n";
    r->trace += "out8 1d0 cc\nout8 1d0 65\n" + text_reads(card.cd_name);
}

// The WiFi status that ends the NE2000 section.
void wifi_lines(const ReportCard& card, ReportText* r) {
    r->out += "WiFi status: " + card.wifi_status + "\n";
    // Unlike the CD name's sequence, this one has a write of 00 to 1d2 before the text is read
    // back.
    r->trace += "out8 1d0 cc\nout8 1d0 54\nout8 1d2 00\n" + text_reads(card.wifi_status);
}

// Modes 1 and 5 start with their environment check and go on only if it passed; an unset check
// counts as the variable not being set. A default ReportCard therefore expects the ULTRASND help
// on standard error and no "Running in GUS mode" line.
void mode_section(const Registers& regs, const ReportCard& card, ReportText* r) {
    static const char* const sb_types[] = {"(invalid)", "1.x", "Pro 1", "2.0", "Pro 2", "(invalid)", "16"};
    static const char* const mixer_locks[] = {"unlocked", "locked except Voice Volume", "locked", "(invalid)"};
    switch (card.mode) {
    case 1:
        if (!run_check(card.check ? *card.check : ultrasnd_not_set(), r)) return;
        // The register holds one less than the number of samples: 0 is reported as 1 and 255 as
        // 256.
        r->out += fmt("GUS mode: Audio buffer: %u samples; ", regs.read("gus_buffer", &r->trace) + 1);
        // An interval of 0 is reported as the default, not as 0 us; the register is read once
        // either way.
        if (unsigned dma = regs.read("gus_dma", &r->trace)) r->out += fmt("DMA interval: %u us; ", dma);
        else r->out += "DMA interval: default; ";
        r->out += regs.read("gus_44k", &r->trace) ? "Sample rate: fixed 44.1k\n" : "Sample rate: variable\n";
        r->out += fmt("Running in GUS mode on port %x\n", regs.read("gus_port", &r->trace));
        return;
    case 2:
        r->out += fmt("Running in AdLib/OPL2 mode on port %x", regs.read("opl_port", &r->trace));
        r->out += opl_wait(regs, &r->trace);
        return;
    case 3: r->out += "Running in MPU-401 only mode (with IRQ)\n"; return;
    case 4:
        r->out += fmt("Running in PSG mode (Tandy 3-voice on port %x, ", regs.read("tandy_port", &r->trace));
        r->out += fmt("CMS/Game Blaster on port %x)\n", regs.read("cms_port", &r->trace));
        return;
    case 5: {
        if (!run_check(card.check ? *card.check : blaster_failed(0), r)) return;
        // All four are read before the line is built, because the reads go DMA, IRQ, port, type
        // while the text goes type, port, IRQ, DMA. Declarators are evaluated left to right, so
        // this order is the trace's order.
        unsigned dma = regs.read("sb_dma", &r->trace), irq = regs.read("sb_irq", &r->trace);
        unsigned port = regs.read("sb_port", &r->trace), type = regs.read("sb_type", &r->trace);
        r->out += std::string("Running in Sound Blaster ") + (type < 7 ? sb_types[type] : "(invalid)") +
                  fmt(" mode on port %x", port) + fmt(", IRQ %u", irq) + fmt(", DMA %u\n", dma);
        // Bit 0 is the Time Constant fix and bits 1 and 2 pick the mixer lock. Flags of 5 give
        // "enabled" and (5 >> 1) & 3 = 2, "locked".
        unsigned flags = regs.read("sb_flags", &r->trace);
        r->out += std::string("SB Time Constant fix: ") + enabled(flags & 1) + ", SB mixer: " +
                  mixer_locks[(flags >> 1) & 3] + "\n";
        // A port of 0 means disabled, and opl_wait is then not read.
        unsigned opl = regs.read("opl_port", &r->trace);
        r->out += opl ? fmt("AdLib port %x", opl) + opl_wait(regs, &r->trace) : "AdLib port disabled\n";
        cdrom_lines(regs, card, r);
        return;
    }
    case 6:
        r->out += "Running in USB mode\n";
        cdrom_lines(regs, card, r);
        return;
    case 7:
        r->out += fmt("Running in NE2000 mode on port %x\n", regs.read("ne2k_port", &r->trace));
        wifi_lines(card, r);
        return;
    default: r->out += "Running in unknown mode (maybe upgrade korvset?)\n"; return;
    }
}

// Modes other than 2, 4 and 6 have no mouse part, not even a read of mouse_port.
void mouse_lines(const Registers& regs, int mode, ReportText* r) {
    static const char* const protocols[] = {"Microsoft", "Logitech", "IntelliMouse", "Mouse Systems"};
    if (mode != 2 && mode != 4 && mode != 6) return;
    unsigned port = regs.read("mouse_port", &r->trace);
    r->out += "Serial Mouse ";
    switch (port) {
    // A disabled mouse ends the section here, before the rate, protocol and sensitivity reads.
    case 0: r->out += "disabled (enable with /mousecom n option)\n"; return;
    case 0x3F8: r->out += "enabled on COM1\n"; break;
    case 0x2F8: r->out += "enabled on COM2\n"; break;
    case 0x3E8: r->out += "enabled on COM3\n"; break;
    case 0x2E8: r->out += "enabled on COM4\n"; break;
    default: r->out += fmt("enabled on IO port %x\n", port); break;
    }
    r->out += fmt("Mouse report rate: %u Hz, ", regs.read("mouse_rate", &r->trace));
    unsigned protocol = regs.read("mouse_proto", &r->trace);
    r->out += std::string("protocol: ") + (protocol < 4 ? protocols[protocol] : "(invalid)") + "\n";
    // The sensitivity is a fixed-point number with 8 fraction bits. 384 (0x180) prints as "384
    // (1.50)": 384 >> 8 = 1 and (128 * 100) >> 8 = 50. The fraction is cut, not rounded, so 0x1FF
    // gives 1.99 and the two digits never reach 100.
    unsigned s = regs.read("mouse_sens", &r->trace);
    char line[64];
    std::snprintf(line, sizeof line, "Mouse sensitivity: %u (%u.%02u)\n", s, s >> 8, ((s & 0xFF) * 100) >> 8);
    r->out += line;
}

// The GF1 accesses of the DRAM probe on port, with the byte read back.
std::string gus_probe_trace(unsigned port, unsigned read_back) {
    // I/O addresses are 16 bits wide, so the sum wraps: port 0x240 gives 343 for offset 0x103, and
    // port 0xFFFF gives 102.
    auto at = [port](unsigned offset) { return (port + offset) & 0xFFFF; };
    return fmt("out8 %03x %02x\n", at(0x103), 0x43) + fmt("out16 %03x %04x\n", at(0x104), 0) +
           fmt("out8 %03x %02x\n", at(0x103), 0x44) + fmt("out16 %03x %04x\n", at(0x104), 0) +
           fmt("out8 %03x %02x\n", at(0x107), 0xDD) + fmt("in8 %03x %02x\n", at(0x107), read_back);
}

// With applied, the port went from the variable to the card as a write; otherwise the card's port
// was read for comparison. Both use register 0x04.
std::string gus_port_access(unsigned port, bool applied) {
    return applied ? write16_trace(0x04, port) : read16_trace(0x04, port);
}

}  // namespace

std::string read8_trace(int reg, unsigned value) {
    return fmt("out8 1d0 %02x\n", reg) + fmt("in8 1d2 %02x\n", value);
}

// 16-bit values pass through 1d1, 8-bit ones through 1d2; the register number goes to 1d0 first in
// both.
std::string read16_trace(int reg, unsigned value) {
    return fmt("out8 1d0 %02x\n", reg) + fmt("in16 1d1 %04x\n", value);
}

std::string write8_trace(int reg, unsigned value) {
    return fmt("out8 1d0 %02x\n", reg) + fmt("out8 1d2 %02x\n", value);
}

std::string write16_trace(int reg, unsigned value) {
    return fmt("out8 1d0 %02x\n", reg) + fmt("out16 1d1 %04x\n", value);
}

const char* const kUltrasndHelp =
    "ERROR: In GUS mode but no ULTRASND variable set or is malformed!\n"
    "The ULTRASND environment variable must be set in the following format:\n"
    "\tset ULTRASND=xxx,y,n,z,n\n"
    "Where xxx = port, y = DMA, z = IRQ. n is ignored.\n"
    "Port is set via /gusport xxx option; DMA and IRQ configued via jumper.\n";

// Only kinds 1 and 2 show value, and only kinds 0 and 1 include the format help. Any kind other
// than 0, 1 and 2 gives the card mismatch block.
std::string blaster_block(int kind, const std::string& value) {
    const std::string format =
        "The BLASTER environment variable must be set in the following format:\n"
        "\tset BLASTER=Axxx Iy Dz Hz Tw\n"
        "Where xxx = port, y = IRQ, z = DMA. w = SB type:\n"
        "    1 - SB 1.x,          2 - SB Pro 1 (dual OPL2), 3 - SB 2.0,\n"
        "    4 - SB Pro 2 (OPL3), 6 - SB 16\n";
    const std::string current = "Current value: BLASTER=" + value + "\n";
    switch (kind) {
    case 0:
        return "ERROR: In SB mode but BLASTER environment variable is not set!\n" + format +
               "Then run korvset /sbenv to apply the BLASTER settings to the card.\n";
    case 1: return "ERROR: BLASTER environment variable is malformed!\n" + current + format;
    case 2:
        return "ERROR: In SB 16 mode, low (Dx) and high (Hx) DMA in BLASTER variable must match!\n" + current;
    default:
        return "ERROR: SB settings on card don't match the BLASTER environment variable!\n"
               "Double-check that Korvane is jumpered correctly for the desired IRQ and DMA,\n"
               "then run korvset /sbenv to set card resources from the BLASTER variable.\n"
               "Alternatively, use /sbport, /sbirq, /sbdma, /sbtype to set values directly.\n";
    }
}

// The probe reads back the 0xDD it wrote, which counts as an answer, and three more writes follow.
// For port 0x240 they go to 240, 343 and 345.
EnvCheck ultrasnd_passed(unsigned port, bool applied) {
    EnvCheck c{true, fmt("GUS-like card detected on port %x...\n", port), "", gus_port_access(port, applied)};
    c.trace += gus_probe_trace(port, 0xDD) + fmt("out8 %03x %02x\n", port, 0x08) +
               fmt("out8 %03x %02x\n", (port + 0x103) & 0xFFFF, 0x4C) +
               fmt("out8 %03x %02x\n", (port + 0x105) & 0xFFFF, 0x01);
    return c;
}

// The trace stops at the byte read back: the three writes of a passed check are not expected here.
EnvCheck ultrasnd_no_answer(unsigned port, bool applied, unsigned read_back) {
    return {false, "", fmt("ERROR: Card not responding to GUS commands on port %x\n", port),
            gus_port_access(port, applied) + gus_probe_trace(port, read_back)};
}

EnvCheck ultrasnd_not_set() { return {false, "", kUltrasndHelp, ""}; }
EnvCheck ultrasnd_malformed() { return {false, "", kUltrasndHelp, ""}; }
// Shares its help text with the two failures above and differs only in the trace, as the card's
// port had to be read to find the difference.
EnvCheck ultrasnd_other_port(unsigned card_port) { return {false, "", kUltrasndHelp, read16_trace(0x04, card_port)}; }

// These reads belong to the check alone. The SB section reads the same four registers again for
// its own line, in another order, so a passing run holds both sets in its trace.
EnvCheck blaster_matched(unsigned port, unsigned irq, unsigned dma, unsigned type) {
    return {true, "", "", read16_trace(0x06, port) + read8_trace(0x32, irq) + read8_trace(0x33, dma) + read8_trace(0x31, type)};
}

// The values written here do not reach ReportCard::registers; a caller must set them there too, or
// the report's later lines show the old ones.
EnvCheck blaster_applied(unsigned port, unsigned irq, unsigned dma, unsigned type) {
    return {true, "", "",
            write16_trace(0x06, port) + write8_trace(0x32, irq) + write8_trace(0x33, dma) + write8_trace(0x31, type)};
}

EnvCheck blaster_failed(int kind, const std::string& value) { return {false, "", blaster_block(kind, value), ""}; }

// The order of these calls is the order of both the lines and the trace, since each section
// appends to the same ReportText. A check that cuts the mode section short does not stop the
// report.
ReportText report_text(const ReportCard& card) {
    Registers regs(card.registers);
    ReportText r;
    common_lines(regs, card.hardware, &r);
    volume_line(regs, card.mode, &r);
    mode_section(regs, card, &r);
    mouse_lines(regs, card.mode, &r);
    return r;
}
