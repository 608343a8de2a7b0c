// End-to-end cases: one table, run against the Linux program and against KORVSET.EXE in the
// DOS runner. Each case runs in a fresh folder with its own emulated-card state file and trace.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <utility>
#include <vector>

// The Linux program; KORVSET.EXE in dosrun; and KORVSET.EXE started as a DOS may start it after
// another program (direction flag set, garbage in what DOS leaves undefined).
enum class Build { Host, Dos, DosHostile };

inline bool is_dos(Build build) { return build != Build::Host; }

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
};

struct E2eResult {
    std::string out, err, trace, state;
    std::string raw_out, raw_err;  // the bytes as the program wrote them (CR LF from DOS)
    int status = -1;  // the exit status; 128 + N for a signal, -1 when it had to be killed
};

// Run one case on one build (out and err with CR LF turned into LF). With merged, standard
// output and standard error go to one pipe, whose text is in out.
E2eResult run_case(Build build, const E2eCase& c, bool merged = false);
// KORVSET.EXE in dosrun with this command tail, as DOS passes it (quotes and blanks as typed).
E2eResult run_dos_tail(const std::string& tail, const std::string& state = "");

// Whether merged is out and err in some order, each stream's text in its own order: line by
// line where the streams write whole lines.
bool is_line_interleaving(const std::string& merged, const std::string& out, const std::string& err);
// Run one case and check everything it expects. Skips a DOS run when the DOS build is off.
void check_case(Build build, const E2eCase& c);

// The texts every run starts with.
extern const char* const kBanner;                 // the banner line
extern const char* const kFactoryFirmware;        // the emulated card's factory firmware text
// Detection lines of a card that answers with protocol 4.
std::string detected(const std::string& firmware = kFactoryFirmware,
                     const std::string& hardware_line = "Hardware: Korvane v2.0\n");

// The trace of a successful detection (factory firmware text unless given), ending in a newline.
std::string detection_trace(const std::string& firmware = kFactoryFirmware, int mode = 1, int hardware = 1);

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
                                                ::testing::Values(Build::Host, Build::Dos,     \
                                                                  Build::DosHostile)),         \
                             e2e_name)
