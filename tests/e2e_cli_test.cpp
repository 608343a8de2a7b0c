// The command line end to end on both programs: help and paging, the dispatcher's messages,
// settings and their refusals, mode change, reboot, defaults and save.
#include "e2e/e2e.h"

#include <cstdio>

namespace {

// --- The help text, block by block ---

const std::string kGusHelp =
    "GUS settings:\n"
    "   /gusenv     - set the base port of the GUS from ULTRASND variable\n"
    "   /gusport x  - set the base port of the GUS. Default: 240\n"
    "   /gusbuf n   - set audio buffer to n samples. Default: 4, Min: 1, Max: 256\n"
    "                 (tweaking can help programs that hang or have audio glitches)\n"
    "   /gusdma n   - force DMA interval to n us. Default: 0, Min: 0, Max: 255\n"
    "                 Specifying 0 restores the GUS default behavior.\n"
    "                 (increase to fix games with streaming audio like Doom)\n"
    "   /gus44k 1|0 - Fixed 44.1kHz output for all active voice #s [EXPERIMENTAL]\n"
    "   /gusvol x   - set the GUS audio volume: 0 - 100\n";

const std::string kSbHelp =
    "Sound Blaster settings:\n"
    "   /sbenv         - set the SB base port, IRQ, DMA and type from SET BLASTER=\n"
    "   /sbport x      - set the SB base port. Default: 220\n"
    "   /sbirq x       - set the SB IRQ (must match jumper settings!). Default: 5\n"
    "   /sbdma x       - set the SB DMA (must match jumper settings!). Default: 1\n"
    "   /sbtype x      - set the Sound Blaster type. Default: 6 (SB 16)\n"
    "          1 - SB 1.x,          2 - SB Pro 1 (dual OPL2), 3 - SB 2.0,\n"
    "          4 - SB Pro 2 (OPL3), 6 - SB 16\n"
    "   /sbvol x       - set the Sound Blaster audio volume: 0 - 100%\n"
    "   /sbfixtc 1|0   - fix SB time constant to match common rates. Default: 0\n"
    "   /sblockmixer n - lock SB mixer settings. Default: 0 (no lock)\n"
    "          0 - no lock, 1 - lock all but Voice Volume, 2 - lock all\n";

const std::string kAdlibHelp =
    "AdLib settings:\n"
    "   /oplport x   - set the base port of the OPL2. Default: 388, 0 to disable\n"
    "   /oplwait 1|0 - wait on OPL2 write. Can fix speed-sensitive early AdLib games\n"
    "   /oplvol x    - set the OPL2 audio volume: 0 - 100\n";

const std::string kCdromHelp =
    "CD-ROM settings:\n"
    "   /cdport x     - set base port of CD interface. Default: 250, 0 to disable\n"
    "   /cdlist       - list CD images on the inserted USB drive\n"
    "   /cdload n     - load image n in the list given by /cdlist. 0 to unload image\n"
    "   /cdloadname x - load CD image by name. Names with spaces can be quoted\n"
    "   /cdvol n      - set the CD audio volume: 0 - 100\n"
    "   /cdauto 1|0   - auto-advance loaded image when same USB drive is reinserted\n";

// Reached only through kAllModesHelp: the /? cases for GUS and SB mode expect neither this block
// nor the mouse block.
const std::string kPsgHelp =
    "PSG settings:\n"
    "   /tandyport x - set the base port of the Tandy 3-voice. Default: 2C0\n"
    "   /cmsport x   - set the base port of the CMS. Default: 220\n"
    "   /psgvol x    - set the PSG audio volume: 0 - 100\n";

const std::string kMouseHelp =
    "Serial Mouse settings:\n"
    "   /mousecom n - mouse COM port. Default: 0, Choices: 0 (disable), 1, 2, 3, 4\n"
    "   /mouseproto n - set mouse protocol. Default: 0 (Microsoft)\n"
    "          0 - Microsoft Mouse 2-button,      1 - Logitech 3-button\n"
    "          2 - IntelliMouse 3-button + wheel, 3 - Mouse Systems 3-button\n"
    "   /mouserate n  - set report rate in Hz. Default: 60, Min: 20, Max: 200\n"
    "          (increase for smoother cursor movement, decrease for lower CPU load)\n"
    "   /mousesen n   - set mouse sensitivity (256 - 100%, 128 - 50%, 512 - 200%)\n";

const std::string kNe2000Help =
    "NE2000/WiFi settings:\n"
    "   /ne2kport x   - set the base port of the NE2000. Default: 300\n"
    "   /wifissid abc - set the WiFi SSID to abc\n"
    "   /wifipass xyz - set the WiFi WPA/WPA2 password/key to xyz\n"
    "   /wifinopass   - unset the WiFi password to connect to an open access point\n"
    "   /wifistatus   - print current WiFi status\n";

// Serves two purposes: the answer to /? on a card in GUS mode, and the text expected on standard
// output after a refused value such as /mainvol 101, where no report or closing line follows.
const std::string kGusModeHelp = common_help() + kGusHelp;
// The blocks are joined in the order in which they are printed. The same text follows a refused
// value when the card runs in mode 5.
const std::string kSbModeHelp = common_help() + kSbHelp + kAdlibHelp + kCdromHelp;
const std::string kAllModesHelp = common_help() + kGusHelp + kSbHelp + kAdlibHelp + kCdromHelp + kPsgHelp + kMouseHelp;

// Expected on standard error, without a line break, so several prompts in one run stand directly
// one after another.
const std::string kPrompt = "Press any key to continue...";

// --- Expected output and traces ---

const std::string kClosing = "Korvane initialized!\n";

// Banner and detection lines of a card with the factory firmware text, in any mode.
std::string start() { return std::string(kBanner) + detected(); }

// A mismatched card still has its firmware text read and printed, but the run stops at the
// protocol number. The expected text therefore uses this one line in place of detected().
std::string mismatch_start() {
    return std::string(kBanner) + "Korvane detected: Firmware version: " + kFactoryFirmware + "\n";
}

std::string mismatch_error(int protocol) {
    return "ERROR: Korvane card using protocol " + std::to_string(protocol) +
           ", needs 4\n"
           "Please run the latest Korvane firmware and korvset.exe versions together!\n"
           "To flash new firmware, run korvset /flash korvane.uf2\n";
}

// Insert a carriage return after every page_rows lines of text: the paging pauses.
std::string paged(const std::string& text, int page_rows) {
    std::string out;
    // Counting starts at zero for each call, so pass the help text alone. Including the banner and
    // detection lines would shift every pause.
    int lines = 0;
    for (char c : text) {
        out += c;
        if (c == '\n' && ++lines % page_rows == 0) out += '\r';
    }
    return out;
}

// The count has to match the carriage returns that paged() inserts, which is the number of text
// lines divided by page_rows, rounded down. Five prompts at 4 lines a page therefore hold for a
// text of 20 to 23 lines.
std::string prompts(int count) {
    std::string s;
    for (int i = 0; i < count; ++i) s += kPrompt;
    return s;
}

// Trace lines of the firmware text read after the reboot: the prefix, the register, the text.
std::string firmware_read(const std::string& firmware = kFactoryFirmware) {
    std::string t = "out8 1d0 cc\nout8 1d0 02\n";
    char line[32];
    // The unsigned type keeps each value at two hex digits. A negative char would be widened to
    // int and printed by %02x as eight digits.
    for (unsigned char c : firmware) {
        std::snprintf(line, sizeof line, "in8 1d2 %02x\n", c);
        t += line;
    }
    // The text ends with a zero read from the same port, so an empty text still costs one read.
    // For "A" the reads are 41 and then 00.
    return t + "in8 1d2 00\n";
}

// The mode write of a mode change, with its delay.
std::string mode_write(int mode) {
    // The mode is written as two hex digits: mode_write(5) ends with "out8 1d2 05" and the delay.
    char line[64];
    std::snprintf(line, sizeof line, "out8 1d0 cc\nout8 1d0 03\nout8 1d2 %02x\ndelay 100\n", mode);
    return line;
}

// With a mode change this stands between mode_write() and kRebootTrace. In a run without one it
// comes last, after the report's own accesses.
const std::string kSaveTrace = "out8 1d0 e1\nout8 1d2 ff\ndelay 100\n";
const std::string kRebootTrace = "out8 1d0 e2\nout8 1d2 ff\ndelay 100\n";
// Unlike the save and the reboot, this command expects no delay, so the next setting or the report
// follows at once.
const std::string kDefaultsTrace = "out8 1d0 e0\nout8 1d2 ff\n";

// The version line appears a second time because the text is read again once the card answers,
// which firmware_read() covers in the trace. mode_name is the name the program prints, not the
// word typed: /mode Tandy gives "PSG". Cases where the card stays silent spell out the first line
// themselves, since no version line follows.
std::string rebooted(const std::string& mode_name) {
    return "Rebooting to fw: " + mode_name + "...\nKorvane detected: Firmware version: " + kFactoryFirmware + "\n";
}

const char* const kNoCard = R"({"present": false})";
const char* const kSbCard = R"({"mode": 5})";

// The reports of a factory card in GUS mode and in SB mode, neither variable set.
const ReportText kGusReport = report_text();
// The mode is passed explicitly here, while kGusReport relies on the default arguments. Cases that
// use kSbCard need this report, as the report depends on the mode.
const ReportText kSbReport = report_text({5});
// The report and the closing line, which every normal run ends with.
std::string ended(const ReportText& report = kGusReport) { return report.out + kClosing; }

// --- Help, with and without a card ---

const std::vector<E2eCase> kHelpCases = {
    {"help_gus_mode", {"/?"}, "", start() + kGusModeHelp + ended(), kGusReport.err, 0},
    {"help_sb_mode", {"/?"}, kSbCard, start() + kSbModeHelp + ended(kSbReport), kSbReport.err, 0},
    {"help_all_modes_ne2000", {"/??"}, R"({"mode": 7})",
     start() + kAllModesHelp + kNe2000Help + ended(report_text({7})), "", 0},
    {"help_then_setting", {"/?", "/sbport", "330"}, "", start() + kGusModeHelp + ended(), kGusReport.err, 0,
     detection_trace() + "out8 1d0 06\nout16 1d1 0330\n" + kGusReport.trace, R"({"registers": {"sb_port": 816}})"},
    {"no_card_help", {"/?"}, kNoCard, kBanner + common_help(), "ERROR: no Korvane detected!\n", 1},
    {"no_card_all_modes_then_invalid", {"/??", "/flash", "/?"}, kNoCard,
     kBanner + kAllModesHelp + "Invalid command /flash. Run korvset /? for usage help",
     "ERROR: no Korvane detected!\n", 1},
    {"mismatch_first_option_only", {"/?", "/flash"}, R"({"protocol": 3})", mismatch_start() + common_help(),
     mismatch_error(3), 0},
    {"mismatch_all_modes", {"/??", "/bogus"}, R"({"protocol": 5})", mismatch_start() + kAllModesHelp,
     mismatch_error(5), 0},
    {"mismatch_setting_is_invalid", {"/sbport", "220"}, R"({"protocol": 3})",
     mismatch_start() + "Invalid command /sbport. Run korvset /? for usage help", mismatch_error(3), 1},
    {"mismatch_flash_needs_value", {"/flash"}, R"({"protocol": 3})",
     mismatch_start() + "Error: Command /flash requires input argument. Example: /flash korvane.uf2\n",
     mismatch_error(3), 1},
};

// In help_then_setting the help does not end the run: /sbport 330 is still written, and the report
// follows. The register is given in decimal there, 816 being hex 330. On a mismatched card a
// leading help option does end it, so the /flash or /bogus behind it draws no message.
KORVSET_E2E_SUITE(CliHelp, kHelpCases);

// --- Paging on the console ---

const std::vector<E2eCase> kPagingCases = {
    // 25 rows: a pause after every 24 help lines; the lines before the help do not count.
    {"console_25_rows", {"/??"}, "", start() + paged(kAllModesHelp, 24) + ended(), prompts(2) + kGusReport.err, 0,
     "", "", 25, "ab"},
    {"console_5_rows", {"/?"}, "", start() + paged(kGusModeHelp, 4) + ended(), prompts(5) + kGusReport.err, 0, "",
     "", 5, "12345"},
    // Without a card the help is paged all the same.
    {"console_no_card", {"/?"}, kNoCard, kBanner + paged(common_help(), 12), "ERROR: no Korvane detected!\n" + prompts(1),
     1, "", "", 13, "x"},
    // Nothing but the help is paged: a run without it never waits for a key, however long its report.
    {"console_no_paged_text", {"/sbport", "330"}, "", start() + ended(), kGusReport.err, 0, "", "", 3},
};

// Each paged case supplies exactly as many keys as it expects prompts: "ab" for two, "12345" for
// five, "x" for one. Without a card the error precedes the prompt, because detection has failed
// before the help is printed; with a card the prompts precede the report's error text.
KORVSET_E2E_SUITE(CliPaging, kPagingCases);

// --- Paging on a 40-column console ---

// All of the help on 40 x 25: 53 of its lines are wider than the screen and take two rows, and
// one is exactly 40 characters, two rows as the BIOS wraps it and one on a terminal; so the
// pages of the DOS programs and of the Linux program end at different lines. On 80 columns
// every line takes one row, as the other paging cases show.
class CliNarrowPaging : public ::testing::TestWithParam<Build> {};

TEST_P(CliNarrowPaging, AllModesHelpOn40Columns) {
    const std::string help = paged_rows(kAllModesHelp + kNe2000Help, 24, 40, GetParam() == Build::Host);
    const int pauses = int(std::count(help.begin(), help.end(), '\r'));
    E2eCase c = {"help_40_columns", {"/??"}, R"({"mode": 7})", start() + help + ended(report_text({7})), prompts(pauses),
                 0, "", "", 25, std::string(size_t(pauses), 'k')};
    c.console_columns = 40;
    check_case(GetParam(), c);
}

INSTANTIATE_TEST_SUITE_P(, CliNarrowPaging, ::testing::ValuesIn(e2e_plain_builds()),
                         [](const ::testing::TestParamInfo<Build>& info) { return build_suffix(info.param).substr(1); });

// --- The dispatcher ---

const std::vector<E2eCase> kDispatchCases = {
    {"option_case_folded", {"/SbPort", "0x330"}, "", start() + ended(), kGusReport.err, 0,
     detection_trace() + "out8 1d0 06\nout16 1d1 0330\n" + kGusReport.trace},
    {"invalid_after_valid", {"/joy", "1", "/sb", "/joy", "0"}, "",
     start() + "Invalid command /sb. Run korvset /? for usage help", "", 1,
     detection_trace() + "out8 1d0 0f\nout8 1d2 01\n", R"({"registers": {"joy_enable": 1}})"},
    {"missing_value_with_example", {"/SBPORT"}, "",
     start() + "Error: Command /SBPORT requires input argument. Example: /SBPORT 220\n", "", 1, detection_trace()},
    {"missing_value_without_example", {"/wtvol", "/mainvol", "50"}, "",
     start() + "Error: Command /wtvol requires input argument. \n", "", 1, detection_trace()},
    {"default_keyword", {"/sbport", "DEFAULT", "/gusbuf", "default"},
     R"({"registers": {"sb_port": 816, "gus_buffer": 7}})", start() + ended(), kGusReport.err, 0,
     detection_trace() + "out8 1d0 06\nout16 1d1 0220\nout8 1d0 10\nout8 1d2 03\n" + kGusReport.trace,
     R"({"registers": {"sb_port": 544, "gus_buffer": 3}})"},
    {"default_keyword_without_default", {"/mode", "default"}, "", start(), "", 1, detection_trace()},
    {"save_then_invalid_word", {"/save", "bogus"}, "",
     start() + "Invalid command bogus. Run korvset /? for usage help", "", 1, detection_trace()},
};

// Options take effect from left to right, so an error leaves earlier writes in place and drops
// what follows: in invalid_after_valid, joy_enable stays 1 and the second /joy is never written.
// Messages repeat the option as typed, hence /SBPORT in capitals. The default of 4 for /gusbuf
// reaches the register as 3, one less than the value given.
KORVSET_E2E_SUITE(CliDispatcher, kDispatchCases);

// --- Settings ---

const std::vector<E2eCase> kSettingCases = {
    {"volume_refused", {"/mainvol", "101"}, "", start() + kGusModeHelp, "", 1, detection_trace()},
    {"port_with_unit_refused_sb_mode", {"/sbport", "330", "/sbport", "220h"}, kSbCard, start() + kSbModeHelp, "", 1,
     detection_trace(kFactoryFirmware, 5) + "out8 1d0 06\nout16 1d1 0330\n", R"({"registers": {"sb_port": 816}})"},
    {"empty_value_refused", {"/mainvol", ""}, "", start() + kGusModeHelp, "", 1, detection_trace()},
    {"gusbuf_leading_number_and_256", {"/gusbuf", "8x", "/gusbuf", "256"}, "", start() + ended(), kGusReport.err,
     0, detection_trace() + "out8 1d0 10\nout8 1d2 07\nout8 1d0 10\nout8 1d2 ff\n" + kGusReport.trace,
     R"({"registers": {"gus_buffer": 255}})"},
    {"gusbuf_zero_refused", {"/gusbuf", "0"}, "", start() + kGusModeHelp, "", 1, detection_trace()},
    {"gusbuf_above_256_refused", {"/gusbuf", "257"}, "", start() + kGusModeHelp, "", 1, detection_trace()},
    {"sbfixtc_keeps_other_bits", {"/sbfixtc", "on"}, R"({"registers": {"sb_flags": 4}})", start() + ended(),
     kGusReport.err, 0, detection_trace() + "out8 1d0 34\nin8 1d2 04\nout8 1d2 05\n" + kGusReport.trace,
     R"({"registers": {"sb_flags": 5}})"},
    {"sblockmixer_keeps_other_bits", {"/sblockmixer", "2"}, R"({"registers": {"sb_flags": 1}})",
     start() + ended(), kGusReport.err, 0,
     detection_trace() + "out8 1d0 34\nin8 1d2 01\nout8 1d2 05\n" + kGusReport.trace,
     R"({"registers": {"sb_flags": 5}})"},
    {"mouse_com_port_address", {"/mousecom", "2", "/mousesen", "512"}, "", start() + ended(), kGusReport.err, 0,
     detection_trace() + "out8 1d0 40\nout16 1d1 02f8\nout8 1d0 43\nout16 1d1 0200\n" + kGusReport.trace,
     R"({"registers": {"mouse_port": 760, "mouse_sens": 512}})"},
    {"sbtype_5_refused", {"/sbtype", "5"}, "", start() + kGusModeHelp, "", 1, detection_trace()},
    {"invalid_mode", {"/mode", "ne2000"}, "", start(), "Invalid mode ne2000. Valid modes: gus, sb, mpu, psg, adlib, usb\n",
     1, detection_trace()},
    {"env_requests", {"/gusenv", "/sbenv"}, "", start() + ended(), kGusReport.err, 0,
     detection_trace() + kGusReport.trace},
};

// The /gusbuf register holds the value minus one, which lets 256 fit in a byte as ff and explains
// why 0 is refused. The two sb_flags cases read the register before writing it: /sbfixtc on turns
// 4 into 5, and /sblockmixer 2 contributes 4 to an existing 1, again giving 5. A refused value
// does not undo an earlier setting, so sb_port stays at 816.
KORVSET_E2E_SUITE(CliSettings, kSettingCases);

// --- Mode change, reboot, defaults and save ---

// The reboot poll on a card that boots in its factory time.
const std::string kBootPoll = "in8 1d2 ff x1000\nin8 1d2 dd\n";

// Settings are written as they are met, but a mode change is held back until the whole command
// line has been accepted. The trace then runs in a fixed order: mode write, save if requested,
// reboot, poll, firmware text. The poll allows 6000000 reads: after 5999999 reads of ff the next
// one still finds the card, while one more ff ends the run with status 99.
const std::vector<E2eCase> kCardCommandCases = {
    // The save comes after the mode write and before the reboot, so the new port survives it.
    {"mode_sb_with_save", {"/sbport", "330", "/save", "/mode", "sb"}, "",
     start() + "Mode change requested.\nSettings saved to flash.\n" + rebooted("SB"), "", 0,
     detection_trace() + "out8 1d0 06\nout16 1d1 0330\n" + mode_write(5) + kSaveTrace + kRebootTrace +
         kBootPoll + firmware_read(),
     R"({"mode": 5, "registers": {"sb_port": 816}, "flash": {"sb_port": 816}})"},
    // Without a save the card restarts with its flash settings; the last /mode counts.
    {"mode_tandy_without_save", {"/mode", "gus", "/sbport", "330", "/mode", "Tandy"}, "",
     start() + "Mode change requested.\n" + rebooted("PSG"), "", 0,
     detection_trace() + "out8 1d0 06\nout16 1d1 0330\n" + mode_write(4) + kRebootTrace + kBootPoll +
         firmware_read(),
     R"({"mode": 4, "registers": {"sb_port": 544}})"},
    {"mode_same_as_running", {"/mode", "GUS"}, "", start() + "Mode change requested.\n" + rebooted("GUS"), "", 0,
     detection_trace() + mode_write(1) + kRebootTrace + kBootPoll + firmware_read()},
    // The poll takes as long as the card boots, up to its last allowed read.
    {"mode_card_back_on_the_last_read", {"/mode", "sb"}, R"({"faults": {"boot_reads": 5999999}})",
     start() + "Mode change requested.\n" + rebooted("SB"), "", 0,
     detection_trace() + mode_write(5) + kRebootTrace + "in8 1d2 ff x5999999\nin8 1d2 dd\n" + firmware_read()},
    {"mode_card_boots_too_long", {"/mode", "sb"}, R"({"faults": {"boot_reads": 6000000}})",
     start() + "Mode change requested.\nRebooting to fw: SB...\n",
     "ERROR: card is not alive after rebooting to new firmware\n", 99,
     detection_trace() + mode_write(5) + kRebootTrace + "in8 1d2 ff x6000000\n"},
    {"mode_card_never_back", {"/mode", "sb"}, R"({"faults": {"reboot": "dead"}})",
     start() + "Mode change requested.\nRebooting to fw: SB...\n",
     "ERROR: card is not alive after rebooting to new firmware\n", 99,
     detection_trace() + mode_write(5) + kRebootTrace + "in8 1d2 ff x6000000\n"},
    {"mode_lost_to_a_later_refusal", {"/mode", "sb", "/save", "/mainvol", "101"}, "", start() + kGusModeHelp, "", 1,
     detection_trace(), R"({"mode": 1})"},
    {"save_at_the_end", {"/save", "/sbport", "330"}, "", start() + ended() + "Settings saved to flash.\n",
     kGusReport.err, 0, detection_trace() + "out8 1d0 06\nout16 1d1 0330\n" + kGusReport.trace + kSaveTrace,
     R"({"flash": {"sb_port": 816}})"},
    {"setting_then_defaults", {"/gusport", "260", "/defaults"}, R"({"registers": {"sb_irq": 7}})",
     start() + ended(), kGusReport.err, 0,
     detection_trace() + "out8 1d0 04\nout16 1d1 0260\n" + kDefaultsTrace + kGusReport.trace,
     R"({"registers": {"gus_port": 576, "sb_irq": 5}, "flash": {"gus_port": 576}})"},
    {"defaults_then_setting", {"/defaults", "/gusport", "260"}, R"({"registers": {"sb_irq": 7}})",
     start() + ended(), kGusReport.err, 0,
     detection_trace() + kDefaultsTrace + "out8 1d0 04\nout16 1d1 0260\n" + kGusReport.trace,
     R"({"registers": {"gus_port": 608, "sb_irq": 5}})"},
};

// A refusal later on the line discards a pending mode change and save, so that trace holds nothing
// beyond detection. Position decides for /defaults: placed after /gusport 260 it brings the port
// back to 576 (hex 240), placed before it the port ends at 608 (hex 260). In both orders sb_irq
// returns from 7 to 5.
KORVSET_E2E_SUITE(CliCardCommands, kCardCommandCases);

}  // namespace
