// End-to-end cases: one table, run against the Linux program and against KORVSET.EXE in the
// DOS runner. Each case runs in a fresh folder with its own emulated-card state file and trace.
#pragma once
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "support/squeezed_trace.h"  // compress_trace

// A DOS program of the build and the processor dosrun runs it as.
struct DosProgram {
    const char* file;    // in the build folder
    const char* cpu;     // dosrun --cpu
    const char* suffix;  // its test names' part after "_dos" or "_dos_hostile"; "" for the first
    bool needs_386_build = false;  // made only where g++ compiles for 16-bit real mode
};

// Every DOS program and processor the end-to-end table runs its DOS rows on, one line each:
// every row expects the same outputs, statuses, traces and state files of each. The first is
// the one Build::Dos names.
inline const DosProgram kDosPrograms[] = {
    {"KORVSET.EXE", "8086", ""},
    {"KORVSET.EXE", "286", "_286"},
    {"KORVSET.EXE", "386", "_386"},
    {"KORVS386.EXE", "386", "_386_build", true},  // the g++ build for the 386
};

// The Linux program; a DOS program in dosrun; and that program started as a DOS may start it
// after another program (direction flag set, garbage in what DOS leaves undefined).
struct Build {
    enum Kind { HOST, DOS, DOS_HOSTILE };
    Kind kind = HOST;
    unsigned program = 0;  // DOS: which of kDosPrograms

    static const Build Host, Dos, DosHostile;  // the last two: the first DOS program
    bool operator==(const Build& other) const { return kind == other.kind && program == other.program; }
    bool operator!=(const Build& other) const { return !(*this == other); }
    bool operator<(const Build& other) const {
        return kind != other.kind ? kind < other.kind : program < other.program;
    }
};
inline const Build Build::Host = {Build::HOST, 0};
inline const Build Build::Dos = {Build::DOS, 0};
inline const Build Build::DosHostile = {Build::DOS_HOSTILE, 0};

inline bool is_dos(Build build) { return build.kind != Build::HOST; }
inline const DosProgram& dos_program(Build build) { return kDosPrograms[build.program]; }
// The Linux program, then each DOS program plainly and with the hostile start; in the
// sanitizer build the Linux program and the first DOS program plainly.
std::vector<Build> e2e_builds();
// The Linux program, then each DOS program plainly (the first alone in the sanitizer build).
std::vector<Build> e2e_plain_builds();
// "_host", "_dos", "_dos_hostile", with the DOS program's suffix.
std::string build_suffix(Build build);
inline void PrintTo(const Build& build, std::ostream* os) { *os << build_suffix(build); }

// The program a build runs, as a failure names it: "korvset" or the DOS program's file.
inline const char* program_name(Build build) { return is_dos(build) ? dos_program(build).file : "korvset"; }

// The test names of a suite over (row number, build) of a table whose rows have a name: the
// row's name, then its build's part.
template <typename Rows>
auto row_and_build_names(const Rows& rows) {
    return [&rows](const ::testing::TestParamInfo<std::tuple<size_t, Build>>& info) {
        return std::string(rows[std::get<0>(info.param)].name) + build_suffix(std::get<1>(info.param));
    };
}

// Where a case's standard output goes: a pipe the test reads, a pipe whose reader has
// already gone, or /dev/full, where every write fails.
enum class Output { Read, Closed, Full };

struct E2eCase {
    std::string name;               // test name: letters, digits and '_'
    std::vector<std::string> args;  // the command-line words
    std::string state;              // state file before the run (JSON); "" = none, a factory card
    std::string out;                // expected standard output, LF line ends
    std::string err;                // expected standard error, LF line ends
    int status = 0;                 // expected exit status
    std::string trace = {};         // expected whole trace; "" = not checked
    std::string state_after = {};   // JSON the state file after the run must contain; "" = not checked
    int console_rows = 0;           // > 0: standard output is a console of that many rows
    std::string keys = {};          // keys the console holds for the program's key reads
    std::vector<std::pair<std::string, std::string>> env = {};    // extra environment variables
    std::vector<std::pair<std::string, std::string>> files = {};  // files in the run's folder
    std::string dos_stdout_device = {};  // DOS only: "nul", "prn" or "aux" as standard output
    Output output = Output::Read;   // not Read: out is what the test could read, nothing
    // Things in the run's folder that are not files: FIFOs by name, and symbolic links
    // (name, target), e.g. to a device.
    std::vector<std::string> fifos = {};
    std::vector<std::pair<std::string, std::string>> links = {};
    int console_columns = 80;  // the console's width, with console_rows
};

struct E2eResult {
    std::string out, err, trace, state;
    std::string raw_out, raw_err;  // the bytes as the program wrote them (CR LF from DOS)
    int status = -1;  // the exit status; 128 + N for a signal, -1 when it had to be killed
    long stack_peak = -1;  // DOS: the deepest the run's stack went, in bytes (dosrun --stats)
};

// Run one case on one build (out and err with CR LF turned into LF). With merged, standard
// output and standard error go to one pipe, whose text is in out.
E2eResult run_case(Build build, const E2eCase& c, bool merged = false);
// Many runs of KORVSET.EXE in one dosrun process (dosrun --batch), each as run_case would make
// it: one result for each case, in order. A run the batch did not finish (the runner stopped
// by a sanitizer, say) is made again on its own. Cases whose output is not Read run alone.
struct DosRunItem {
    const E2eCase* c;
    Build build;          // Dos or DosHostile
    bool merged = false;  // standard output and standard error in one
};
std::vector<E2eResult> run_dos_cases(const std::vector<DosRunItem>& items);
// Each case on build (Dos or DosHostile), in one dosrun process.
std::vector<E2eResult> run_dos_cases(const std::vector<E2eCase>& cases, Build build = Build::Dos);
// KORVSET.EXE in dosrun with this command tail, as DOS passes it (quotes and blanks as typed).
E2eResult run_dos_tail(const std::string& tail, const std::string& state = "");

// Whether merged is out and err in some order, each stream's text in its own order: line by
// line where the streams write whole lines.
bool is_line_interleaving(const std::string& merged, const std::string& out, const std::string& err);
// Run one case and check everything it expects. Skips a DOS run when the DOS build is off.
void check_case(Build build, const E2eCase& c);

// text (whole lines) with a carriage return where the pager pauses on a page of page_rows rows
// and a screen of columns: a line takes length / columns + 1 rows as the BIOS wraps it, or
// (length - 1) / columns + 1 on a terminal, which keeps the last column's character on its row
// until the next one; a line that would not fit on what is left of the page comes after the
// pause.
std::string paged_rows(const std::string& text, int page_rows, int columns, bool terminal);

// The texts every run starts with.
extern const char* const kBanner;                 // the banner line
extern const char* const kFactoryFirmware;        // the emulated card's factory firmware text
// The help's common block: all of the help in MPU mode and without a card.
const std::string& common_help();
// Detection lines of a card that answers with protocol 4.
std::string detected(const std::string& firmware = kFactoryFirmware,
                     const std::string& hardware_line = "Hardware: Korvane v2.0\n");

// The trace of a successful detection (factory firmware text unless given), ending in a newline.
std::string detection_trace(const std::string& firmware = kFactoryFirmware, int mode = 1, int hardware = 1);

// --- The status report that ends every normal run ---

// Trace lines of one register access through the card's ports.
std::string read8_trace(int reg, unsigned value);
std::string read16_trace(int reg, unsigned value);
std::string write8_trace(int reg, unsigned value);
std::string write16_trace(int reg, unsigned value);

// What the environment check of the GUS or SB section printed and touched.
struct EnvCheck {
    bool passed = false;
    std::string out, err, trace;
};

// The help blocks of a missing or unusable variable, as standard error holds them.
extern const char* const kUltrasndHelp;
// BLASTER_NOT_SET 0, BLASTER_MALFORMED 1, BLASTER_DMA_MISMATCH 2, BLASTER_CARD_MISMATCH 3; value
// is the variable's value the malformed and DMA blocks quote.
std::string blaster_block(int kind, const std::string& value = "");

// The ULTRASND check that found port on the card (or wrote it there, when applied) and a GUS
// answering on it.
EnvCheck ultrasnd_passed(unsigned port, bool applied = false);
// The GUS on port did not give back the probe byte (it read back as read_back).
EnvCheck ultrasnd_no_answer(unsigned port, bool applied = false, unsigned read_back = 0xFF);
// The variable not set (no card access), malformed (no card access), or naming a port other
// than card_port (one read of the card's GUS port).
EnvCheck ultrasnd_not_set();
EnvCheck ultrasnd_malformed();
EnvCheck ultrasnd_other_port(unsigned card_port);
// The BLASTER check that compared the card's port, IRQ, DMA and type and found them all equal.
EnvCheck blaster_matched(unsigned port, unsigned irq, unsigned dma, unsigned type);
// The BLASTER check that wrote them to the card (/sbenv, /gusenv).
EnvCheck blaster_applied(unsigned port, unsigned irq, unsigned dma, unsigned type);
// A check that failed with a block and touched no card register.
EnvCheck blaster_failed(int kind, const std::string& value = "");

// The card as the report reads it.
struct ReportCard {
    int mode = 1;
    int hardware = 1;
    // Registers over the factory values, by state-file name, as the card holds them when the
    // report reads them (after an applying check).
    std::map<std::string, unsigned> registers = {};
    // The GUS or SB check; unset: the variable of the mode is not set.
    std::optional<EnvCheck> check = {};
    // The CD-ROM lines of the SB and USB modes: the loaded image's number, and the name the
    // card gives for it.
    unsigned cd_loaded = 0;
    std::string cd_name = {};
    // The NE2000 mode's WiFi status text, as the card sends it.
    std::string wifi_status = "not connected, no network name set";
};

struct ReportText {
    std::string out, err, trace;
};

// The report's lines and its trace, for the emulated card.
ReportText report_text(const ReportCard& card = {});

using E2eParam = std::tuple<const E2eCase*, Build>;
std::vector<const E2eCase*> e2e_pointers(const std::vector<E2eCase>& cases);
std::string e2e_name(const ::testing::TestParamInfo<E2eParam>& info);

class E2eTest : public ::testing::TestWithParam<E2eParam> {};

// Register every case of a std::vector<E2eCase> as a test on both builds.
#define KORVSET_E2E_SUITE(Suite, cases)                                                        \
    class Suite : public E2eTest {};                                                           \
    TEST_P(Suite, Run) { check_case(std::get<1>(GetParam()), *std::get<0>(GetParam())); }    \
    INSTANTIATE_TEST_SUITE_P(, Suite,                                                          \
                             ::testing::Combine(::testing::ValuesIn(e2e_pointers(cases)),      \
                                                ::testing::ValuesIn(e2e_builds())),            \
                             e2e_name)
