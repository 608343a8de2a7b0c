// The status report end to end on both programs: every mode's section, the ULTRASND and
// BLASTER checks with the environment as each program gets it, and the emulated GUS.
#include "e2e/e2e.h"

#include <iterator>
#include <nlohmann/json.hpp>
#include <random>

#include "emucard/card_state.h"

namespace {

using Env = std::vector<std::pair<std::string, std::string>>;
using Registers = std::map<std::string, unsigned>;

const std::string kClosing = "Korvane initialized!\n";

// A normal run that ends with the report of card.
struct ReportRun {
    std::string name;
    std::vector<std::string> args;
    Env env;
    // The card as the report finds it, after the options have run. A row whose options change a
    // register gives the new value here and the old one in before.
    ReportCard card;
    std::string walk_trace = {};  // what the options touched before the report
    std::optional<Registers> before = {};  // the state file's registers; unset: those the report reads
    std::string state_after = {};
    nlohmann::json extra_state = nlohmann::json::object();  // further keys of the state file
};

std::string hardware_line(int hardware) {
    return hardware == 0 ? "Hardware: Korvane v1.x or Korvane Wren\n"
                         : hardware == 1 ? "Hardware: Korvane v2.0\n" : "Hardware: Unknown\n";
}

// Turns a row into a case for the suites: the card goes into the state file, and through
// report_text into the expected output, errors and accesses. Mode, hardware and registers are set
// after extra_state is copied, so they replace keys of the same name there.
E2eCase reported(const ReportRun& run) {
    nlohmann::json state = run.extra_state;
    state["mode"] = run.card.mode;
    state["hardware"] = run.card.hardware;
    // An explicit object, because a row without registers would otherwise write null instead of an
    // empty group.
    state["registers"] = nlohmann::json::object();
    // An unset before and an empty one differ. gusenv_moves_the_port gives an empty map, so the
    // file names no register and the card starts at its factory port 240, while card.registers
    // already says 220. With before unset the card would start at 220 and the move would not be
    // tested.
    for (const auto& reg : run.before ? *run.before : run.card.registers) state["registers"][reg.first] = reg.second;
    ReportText r = report_text(run.card);
    // The pieces are joined in the order the run produces them: detection, options, report. What
    // /sbport writes during the walk belongs in walk_trace; what /gusenv and /sbenv write comes
    // with the environment check, so their rows leave walk_trace empty.
    E2eCase c{run.name, run.args, state.dump(),
              std::string(kBanner) + detected(kFactoryFirmware, hardware_line(run.card.hardware)) + r.out + kClosing,
              r.err, 0,
              detection_trace(kFactoryFirmware, run.card.mode, run.card.hardware) + run.walk_trace + r.trace,
              run.state_after};
    c.env = run.env;
    return c;
}

// Every settings register at 0, or at the most its width holds.
Registers all_registers(bool at_max) {
    Registers regs;
    // An 8-bit setting gets FF at most, the others FFFF. Walking SETTINGS brings a new setting
    // into the all-registers rows without a change here.
    for (const SettingInfo& s : SETTINGS) regs[s.name] = at_max ? (s.bits == 8 ? 0xFFu : 0xFFFFu) : 0u;
    return regs;
}

Registers with(Registers regs, const Registers& more) {
    for (const auto& r : more) regs[r.first] = r.second;
    return regs;
}

// The factory card's report lines, written out once, as a user reads them.
const std::string kCommonLines =
    "USB joystick support disabled\n"
    "Wavetable volume set to 100\n"
    "MPU-401: port 330; sysex delay: off, fake all notes off: off\n";

// The report is spelled out here instead of coming from report_text, so these rows can catch an
// error that the helper and the programs have in common. The state holds decimal numbers:
// mouse_port 1016 is hex 3F8, which the report shows as COM1.
const std::vector<E2eCase> kLiteralCases = {
    {"factory_gus_report", {}, "",
     std::string(kBanner) + detected() + kCommonLines + "Volume: Main: 100    GUS: 100     \n" +
         "GUS-like card detected on port 240...\n"
         "GUS mode: Audio buffer: 4 samples; DMA interval: default; Sample rate: variable\n"
         "Running in GUS mode on port 240\n" + kClosing,
     "", 0, "", "", 0, "", {{"ULTRASND", "240,1,1,5,5"}}},
    {"factory_sb_report", {}, R"({"mode": 5})",
     std::string(kBanner) + detected() + kCommonLines + "Volume: Main: 100    SB: 100    OPL: 100    CD: 100    \n" +
         "Running in Sound Blaster 16 mode on port 220, IRQ 5, DMA 1\n"
         "SB Time Constant fix: disabled, SB mixer: unlocked\n"
         "AdLib port 388\n"
         "CD-ROM emulation on port 250, image auto-advance enabled\n"
         "No CD image loaded.\n" + kClosing,
     "", 0, "", "", 0, "", {{"BLASTER", "A220 I5 D1 H1 T6"}}},
    {"factory_ne2000_report", {}, R"({"mode": 7, "wifi": {"ssid": "home", "password": "pw"}})",
     std::string(kBanner) + detected() + kCommonLines + "Volume: Main: 100    \n" +
         "Running in NE2000 mode on port 300\n"
         "WiFi status: connected to home\n" + kClosing,
     "", 0},
    {"factory_adlib_report", {}, R"({"mode": 2, "registers": {"opl_wait": 1, "mouse_port": 1016}})",
     std::string(kBanner) + detected() + kCommonLines + "Volume: Main: 100    OPL: 100    \n" +
         "Running in AdLib/OPL2 mode on port 388, wait on\n"
         "Serial Mouse enabled on COM1\n"
         "Mouse report rate: 60 Hz, protocol: Microsoft\n"
         "Mouse sensitivity: 256 (1.00)\n" + kClosing,
     "", 0},
};

KORVSET_E2E_SUITE(ReportLiteral, kLiteralCases);

// The last row starts with the registers at their maximum and lets /sbenv overwrite four: A3ff I15
// D7 H7 T6 ends as port 3FF, IRQ 15, DMA 7 and type 6, and the rest keep their maximum in the
// report.
std::vector<E2eCase> mode_cases() {
    // The members of card are, in order, the mode, hardware, registers, outcome of the environment
    // check, number and name of the loaded CD image, and WiFi status. Image numbers count from 1,
    // so 2 is quake.cue, and the extra state at the end of the row must describe the same image or
    // status.
    std::vector<ReportRun> runs = {
        {"gus_mode_without_ultrasnd", {}, {}, {1}},
        {"adlib_mode", {}, {}, {2, 1, {{"opl_wait", 2}, {"opl_port", 0x38A}}}},
        {"mpu_mode", {}, {}, {3}},
        {"psg_mode", {}, {}, {4, 1, {{"tandy_port", 0x2C0}, {"cms_port", 0x230}, {"mouse_port", 0x2F9}}}},
        {"usb_mode", {}, {}, {6, 1, {{"mouse_port", 0x2E8}, {"mouse_proto", 3}, {"mouse_sens", 128}}}},
        {"ne2000_mode", {}, {}, {7, 1, {{"ne2k_port", 0x340}}}},
        {"usb_mode_cd_loaded", {}, {}, {6, 1, {{"cd_auto", 0}, {"cd_port", 0x340}}, {}, 2, "quake.cue"}, "", {}, "",
         {{"cd", {{"images", {"doom.iso", "quake.cue"}}, {"loaded", 2}}}}},
        {"sb_mode_cd_loaded", {}, {{"BLASTER", "A220 I5 D1 H1 T6"}},
         {5, 1, {{"cd_port", 0}}, blaster_matched(0x220, 5, 1, 6), 1, "book of doom.iso"}, "", {}, "",
         {{"cd", {{"images", {"book of doom.iso"}}, {"loaded", 1}}}}},
        {"ne2000_status_from_the_card", {}, {}, {7, 1, {}, {}, 0, "", "Connected, IP 10.0.0.7"}, "", {}, "",
         {{"wifi", {{"status", "Connected, IP 10.0.0.7"}}}}},
        {"unknown_mode_0", {}, {}, {0}},
        {"unknown_mode_200", {}, {}, {200, 2}},
        {"mpu_disabled_hardware_0", {}, {}, {5, 0, {{"mpu_port", 0}}, blaster_failed(0)}},
        // Whatever the card holds, the report prints it as it stands.
        {"adlib_all_registers_0", {}, {}, {2, 1, all_registers(false)}},
        {"adlib_all_registers_max", {}, {}, {2, 1, all_registers(true)}},
        {"psg_all_registers_max", {}, {}, {4, 0, all_registers(true)}},
        {"usb_all_registers_0", {}, {}, {6, 2, all_registers(false)}},
        {"gus_all_registers_0", {}, {{"ULTRASND", "0"}}, {1, 1, all_registers(false), ultrasnd_passed(0)}},
        {"gus_all_registers_max", {}, {{"ULTRASND", "ffff"}}, {1, 1, all_registers(true), ultrasnd_passed(0xFFFF)}},
        {"sb_all_registers_max_applied", {"/sbenv"}, {{"BLASTER", "A3ff I15 D7 H7 T6"}},
         {5, 1, with(all_registers(true), {{"sb_port", 0x3FF}, {"sb_irq", 15}, {"sb_dma", 7}, {"sb_type", 6}}),
          blaster_applied(0x3FF, 15, 7, 6)},
         "", all_registers(true)},
    };
    std::vector<E2eCase> cases;
    for (const ReportRun& run : runs) cases.push_back(reported(run));
    return cases;
}

const std::vector<E2eCase> kModeCases = mode_cases();
KORVSET_E2E_SUITE(ReportModes, kModeCases);

// --- ULTRASND ---

std::vector<E2eCase> gus_cases() {
    // The registers once 220 has been taken from ULTRASND, for rows that start at the factory's
    // 240. The state file holds the same port as decimal 544.
    const Registers at_220 = {{"gus_port", 0x220}};
    // Row positions count: the code below the table takes gusenv_then_no_answer as cases[10],
    // counting from 0, so a row put in above it moves that index. Ports are read as hex, and a
    // minus wraps in 16 bits: -240 is 10000 less 240, or FDC0, which the state file holds as
    // 64960. An unsigned 10240 does not wrap and is malformed.
    std::vector<ReportRun> runs = {
        {"ultrasnd_port_only", {}, {{"ULTRASND", "240"}}, {1, 1, {}, ultrasnd_passed(0x240)}},
        {"ultrasnd_port_then_anything", {}, {{"ULTRASND", " 0x240,x"}}, {1, 1, {}, ultrasnd_passed(0x240)}},
        {"ultrasnd_empty_is_malformed", {}, {{"ULTRASND", ""}}, {1, 1, {}, ultrasnd_malformed()}},
        {"ultrasnd_no_port", {}, {{"ULTRASND", ",1,1,5,5"}}, {1, 1, {}, ultrasnd_malformed()}},
        {"ultrasnd_port_wider_than_16_bits", {}, {{"ULTRASND", "10240,1,1,5,5"}}, {1, 1, {}, ultrasnd_malformed()}},
        {"ultrasnd_other_port_left_alone", {}, {{"ULTRASND", "220,1,1,5,5"}}, {1, 1, {}, ultrasnd_other_port(0x240)},
         "", {}, R"({"registers": {"gus_port": 576}})"},
        {"gusenv_moves_the_port", {"/gusenv"}, {{"ULTRASND", "220,1,1,5,5"}},
         {1, 1, at_220, ultrasnd_passed(0x220, true)}, "", Registers{}, R"({"registers": {"gus_port": 544}})"},
        {"sbenv_also_moves_the_gus_port", {"/sbenv"}, {{"ULTRASND", "220"}},
         {1, 1, at_220, ultrasnd_passed(0x220, true)}, "", Registers{}, R"({"registers": {"gus_port": 544}})"},
        // The emulated GUS follows the port set on the same command line.
        {"gusport_then_check", {"/gusport", "260"}, {{"ULTRASND", "260,1,1,5,5"}},
         {1, 1, {{"gus_port", 0x260}}, ultrasnd_passed(0x260)}, write16_trace(0x04, 0x260), Registers{}},
        {"gus_does_not_answer", {}, {{"ULTRASND", "240,1,1,5,5"}}, {1, 1, {}, ultrasnd_no_answer(0x240)}, "", {}, "",
         {{"gus", {{"answers", false}}}}},
        // The port written before the probe stays written when the probe fails.
        {"gusenv_then_no_answer", {"/gusenv", "/save"}, {{"ULTRASND", "220"}},
         {1, 1, at_220, ultrasnd_no_answer(0x220, true)}, "", Registers{}, "", {{"gus", {{"answers", false}}}}},
        {"ultrasnd_long_leading_blanks", {}, {{"ULTRASND", std::string(9997, ' ') + "240"}},
         {1, 1, {}, ultrasnd_passed(0x240)}},
        {"ultrasnd_long_tail", {}, {{"ULTRASND", "240" + std::string(9997, ',')}}, {1, 1, {}, ultrasnd_passed(0x240)}},
        {"ultrasnd_long_digits", {}, {{"ULTRASND", std::string(10000, '2')}}, {1, 1, {}, ultrasnd_malformed()}},
        // The variable is found by its whole name, whatever stands before it with a longer or
        // shorter one.
        {"ultrasnd_after_longer_and_shorter_names", {},
         {{"ULTRASND2", "220,1,1,5,5"}, {"ULTRASN", "260"}, {"ULTRASND", "240,1,1,5,5"}},
         {1, 1, {}, ultrasnd_passed(0x240)}},
        {"ultrasnd_only_under_longer_and_shorter_names", {}, {{"ULTRASND2", "240"}, {"ULTRASN", "240"}},
         {1, 1, {}, ultrasnd_not_set()}},
        // A sign, a blank or a leading zero before the port, as the card gets it: the word
        // written to the GUS port register (the card starts at 220, so each write shows).
        {"gusenv_minus_240", {"/gusenv"}, {{"ULTRASND", "-240"}}, {1, 1, {{"gus_port", 0xFDC0}},
         ultrasnd_passed(0xFDC0, true)}, "", Registers{{"gus_port", 0x220}}, R"({"registers": {"gus_port": 64960}})"},
        {"gusenv_plus_240", {"/gusenv"}, {{"ULTRASND", "+240"}}, {1, 1, {}, ultrasnd_passed(0x240, true)}, "",
         Registers{{"gus_port", 0x220}}, R"({"registers": {"gus_port": 576}})"},
        {"gusenv_blank_240", {"/gusenv"}, {{"ULTRASND", " 240"}}, {1, 1, {}, ultrasnd_passed(0x240, true)}, "",
         Registers{{"gus_port", 0x220}}, R"({"registers": {"gus_port": 576}})"},
        {"gusenv_0240", {"/gusenv"}, {{"ULTRASND", "0240"}}, {1, 1, {}, ultrasnd_passed(0x240, true)}, "",
         Registers{{"gus_port", 0x220}}, R"({"registers": {"gus_port": 576}})"},
    };
    std::vector<E2eCase> cases;
    for (const ReportRun& run : runs) cases.push_back(reported(run));
    // The save of the failed-probe run comes after the closing line and keeps the new port.
    E2eCase& saved = cases[10];
    // Appended to what reported() worked out, so the report of the failed probe is still checked
    // in front of it.
    saved.out += "Settings saved to flash.\n";
    saved.trace += "out8 1d0 e1\nout8 1d2 ff\ndelay 100\n";
    // Both groups must hold 544: registers shows that the failed probe did not undo the write,
    // flash that the save stored the new port and not 240.
    saved.state_after = R"({"registers": {"gus_port": 544}, "flash": {"gus_port": 544}})";
    return cases;
}

const std::vector<E2eCase> kGusCases = gus_cases();
KORVSET_E2E_SUITE(ReportUltrasnd, kGusCases);

// --- BLASTER ---

std::vector<E2eCase> sb_cases() {
    // The outcome for port 220, IRQ 5, DMA 1 and type 6, the factory settings, shared by rows that
    // spell them in other ways. blaster_other_type_read_last expects the same trace because the
    // type is read last; with a different port the check stops after one read.
    const EnvCheck factory_match = blaster_matched(0x220, 5, 1, 6);
    // blaster_first_256_characters shows that the check ignores text past 256 characters, yet the
    // error for this value must quote all 10,000.
    const std::string long_value = std::string(10000, 'X');
    // Two values sit on limits. The 16 characters of A220 I5 D1 H1 T6 and 240 blanks make 256, so
    // the T3 after them is not read and the factory values still match. I261 is 256 plus 5: cut to
    // 8 bits it would be IRQ 5 and pass as a match, so its rows show that it is refused before
    // that.
    std::vector<ReportRun> runs = {
        {"blaster_not_set", {}, {}, {5}},
        {"blaster_empty_is_set_and_malformed", {}, {{"BLASTER", ""}}, {5, 1, {}, blaster_failed(1, "")}},
        {"blaster_type_4_without_h", {}, {{"BLASTER", "A220 I5 D1 T4"}}, {5, 1, {{"sb_type", 4}},
         blaster_matched(0x220, 5, 1, 4)}},
        {"blaster_lower_case_and_extra_fields", {}, {{"BLASTER", "a220 i5 d1 h1 t6 P330 M220"}},
         {5, 1, {}, factory_match}},
        {"blaster_sb16_dma_mismatch", {}, {{"BLASTER", "A220 I7 D1 H5 T6"}},
         {5, 1, {}, blaster_failed(2, "A220 I7 D1 H5 T6")}},
        {"blaster_tab_is_no_separator", {}, {{"BLASTER", "A220\tI5 D1 T3"}},
         {5, 1, {}, blaster_failed(1, "A220\tI5 D1 T3")}},
        {"blaster_type_5", {}, {{"BLASTER", "A220 I5 D1 T5"}}, {5, 1, {}, blaster_failed(1, "A220 I5 D1 T5")}},
        {"blaster_port_all_ones", {}, {{"BLASTER", "AFFFF I5 D1 H1 T6"}},
         {5, 1, {}, blaster_failed(1, "AFFFF I5 D1 H1 T6")}},
        {"blaster_irq_above_255", {}, {{"BLASTER", "A220 I261 D1 H1 T6"}},
         {5, 1, {}, blaster_failed(1, "A220 I261 D1 H1 T6")}},
        {"sbenv_irq_above_255_writes_nothing", {"/sbenv"}, {{"BLASTER", "A220 I261 D1 H1 T6"}},
         {5, 1, {}, blaster_failed(1, "A220 I261 D1 H1 T6")}, "", {}, R"({"registers": {"sb_irq": 5}})"},
        {"blaster_other_port", {}, {{"BLASTER", "A240 I5 D1 H1 T6"}},
         {5, 1, {}, EnvCheck{false, "", blaster_block(3), read16_trace(0x06, 0x220)}}, "", {},
         R"({"registers": {"sb_port": 544}})"},
        {"blaster_other_type_read_last", {}, {{"BLASTER", "A220 I5 D1 T3"}},
         {5, 1, {}, EnvCheck{false, "", blaster_block(3), blaster_matched(0x220, 5, 1, 6).trace}}},
        {"sbenv_applies", {"/sbenv"}, {{"BLASTER", "A240 I7 D3 T4"}},
         {5, 1, {{"sb_port", 0x240}, {"sb_irq", 7}, {"sb_dma", 3}, {"sb_type", 4}}, blaster_applied(0x240, 7, 3, 4)},
         "", Registers{}, R"({"registers": {"sb_port": 576, "sb_irq": 7, "sb_dma": 3, "sb_type": 4}})"},
        {"gusenv_also_applies_blaster", {"/gusenv"}, {{"BLASTER", "A220 I7 D3 H3 T6"}},
         {5, 1, {{"sb_irq", 7}, {"sb_dma", 3}}, blaster_applied(0x220, 7, 3, 6)}, "", Registers{}},
        {"sbport_then_check", {"/sbport", "240", "/sbirq", "7"}, {{"BLASTER", "A240 I7 D1 H1 T6"}},
         {5, 1, {{"sb_port", 0x240}, {"sb_irq", 7}}, blaster_matched(0x240, 7, 1, 6)},
         write16_trace(0x06, 0x240) + write8_trace(0x32, 7), Registers{}},
        {"blaster_mixer_and_no_adlib", {}, {{"BLASTER", "A220 I5 D1 H1 T6"}},
         {5, 1, {{"sb_flags", 0xFF}, {"opl_port", 0}}, factory_match}},
        {"blaster_first_256_characters", {}, {{"BLASTER", "A220 I5 D1 H1 T6" + std::string(240, ' ') + "T3"}},
         {5, 1, {}, factory_match}},
        {"blaster_long_value_quoted_in_full", {}, {{"BLASTER", long_value}},
         {5, 1, {}, blaster_failed(1, long_value)}},
        {"blaster_signs_prefix_and_other_bytes", {}, {{"BLASTER", "A0x220 I+5 D01 H1 T6 \xE9\xFF"}},
         {5, 1, {}, factory_match}},
        {"blaster_after_longer_and_shorter_names", {},
         {{"BLASTERX", "A240 I7 D3 T4"}, {"BLAST", "A260 I9 D0 T1"}, {"BLASTER", "A220 I5 D1 H1 T6"}},
         {5, 1, {}, factory_match}},
        {"blaster_only_under_longer_and_shorter_names", {},
         {{"BLASTERX", "A220 I5 D1 H1 T6"}, {"BLAST", "A220 I5 D1 H1 T6"}}, {5}},
    };
    std::vector<E2eCase> cases;
    for (const ReportRun& run : runs) cases.push_back(reported(run));
    return cases;
}

const std::vector<E2eCase> kSbCases = sb_cases();
KORVSET_E2E_SUITE(ReportBlaster, kSbCases);

}  // namespace

namespace {

// Values built from the pieces users type and the bytes they should not: both programs give the
// same answer to each, and the run ends with status 0.
std::string random_value(std::mt19937& rng, bool blaster) {
    // Valid letters and numbers are mixed with ones out of range, such as 10240 for a 16-bit port
    // or 261 for an 8-bit IRQ, and with bytes outside ASCII. No piece holds a zero byte, which
    // would end an environment string early.
    static const char* const pieces[] = {"A", "a", "I", "i", "D", "d", "H", "h", "T", "t", "P", "M", "E",
                                         "220", "240", "0x", "0X", "5", "1", "6", "261", "-", "+", " ", "  ",
                                         "\t", ",", "ffff", "10240", "99999999999", "\xE9", "\xFF", "\x01", "x"};
    std::string value = blaster ? "A220 I5 D1 H1 T6 " : "240,";
    // The draws here and below come in a fixed order from one generator, so adding or moving one
    // changes the values that follow.
    size_t count = std::uniform_int_distribution<size_t>(0, 40)(rng);
    if (std::uniform_int_distribution<int>(0, 9)(rng) == 0) count = 4000;  // thousands of characters
    // About one value in three loses its valid start, so the random pieces meet the parser from
    // the first character. With a count of 0 this leaves a variable that is set but empty.
    if (std::uniform_int_distribution<int>(0, 2)(rng) == 0) value.clear();
    for (size_t i = 0; i < count; ++i) {
        value += pieces[std::uniform_int_distribution<size_t>(0, std::size(pieces) - 1)(rng)];
    }
    return value;
}

// Compares the programs with each other and not with an expected text, so a mistake they share
// goes unseen here; the fixed rows above are what can show it.
TEST(ReportRandomValues, BothProgramsAgree) {
    if (!KORVSET_DOS_BUILD) GTEST_SKIP() << "the DOS build is off";
    // The fixed seed gives the same values from run to run, so a failure can be repeated.
    std::mt19937 rng(9);
    std::vector<E2eCase> cases;
    for (int i = 0; i < 60; ++i) {
        // Even rounds test BLASTER with the card in mode 5, odd ones ULTRASND with an empty state,
        // which leaves the card in its factory GUS mode: 30 of each.
        bool blaster = i % 2 == 0;
        std::string value = random_value(rng, blaster);
        E2eCase c{"random", {}, blaster ? R"({"mode": 5})" : "", "", "", 0};
        c.env = {{blaster ? "BLASTER" : "ULTRASND", value}};
        cases.push_back(c);
    }
    // The results are matched to the cases by index, so both lists must keep the same order.
    std::vector<E2eResult> dos_results = run_dos_cases(cases);  // in one dosrun process
    for (size_t i = 0; i < cases.size(); ++i) {
        const E2eCase& c = cases[i];
        SCOPED_TRACE(c.env[0].second.substr(0, 80));
        E2eResult host = run_case(Build::Host, c);
        const E2eResult& dos = dos_results[i];
        EXPECT_EQ(0, host.status);
        EXPECT_EQ(0, dos.status);
        EXPECT_EQ(host.out, dos.out);
        EXPECT_EQ(host.err, dos.err);
        // Equal text could hide different work on the card, so the accesses and the state left
        // behind must agree as well.
        EXPECT_EQ(host.trace, dos.trace);
        EXPECT_EQ(host.state, dos.state);
    }
}

}  // namespace
