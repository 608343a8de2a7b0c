// What KORVSET.EXE does about the machine it finds: a processor below the 386, a BIOS that
// refuses INT 15h AH=86h; and the runner's stand-ins for those machines.

#include <gtest/gtest.h>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "support/folder_run.h"
#include "support/test_files.h"

namespace {

using DosRun = FolderResult;

// dosrun OPTIONS PROGRAM ARGS in a fresh folder, on a factory card; program is a path, or a
// .COM image written into the folder as TEST.COM when it starts with "com:".
DosRun run_dos(const std::vector<std::string>& options, const std::string& program,
               const std::vector<std::string>& args = {}) {
    FolderRun run;
    std::string path = program;
    if (program.rfind("com:", 0) == 0) {
        run.files = {{"TEST.COM", program.substr(4)}};
        path = "TEST.COM";
    }
    run.argv = {std::string(KORVSET_BIN_DIR) + "/dosrun", "--stats", "stats"};
    run.argv.insert(run.argv.end(), options.begin(), options.end());
    run.argv.push_back(path);
    run.argv.insert(run.argv.end(), args.begin(), args.end());
    return run_in_folder(run);
}

const std::string kExe = std::string(KORVSET_BIN_DIR) + "/KORVSET.EXE";

// A macro, not a function: GTEST_SKIP returns from the function it stands in, and the test
// has to end there.
#define SKIP_WITHOUT_DOS_BUILD() \
    if (!KORVSET_DOS_BUILD) GTEST_SKIP() << "the DOS build is off"

// ---------------------------------------------------------------------------------------
// The processor

// PUSHF after a POPF of the flags with bits 12-15 changed; the exit status is the high byte
// that PUSHF stored.
std::string try_flags(const std::string& change) {
    return std::string("com:") + "\x9C\x58" + change + "\x50\x9D\x9C\x58\x88\xE0\xB4\x4C\xCD\x21";
}

TEST(DosrunProcessor, PushfStoresFlagBits12To15AsEachProcessor) {
    const std::string set_bits = try_flags(std::string("\x0D\x00\x70", 3));    // or ax,7000h
    const std::string clear_bits = try_flags(std::string("\x25\xFF\x0F", 3));  // and ax,0FFFh
    const struct {
        const char* cpu;
        const std::string* program;
        int high_byte;  // IF (bit 9) is set in all of them
    } cases[] = {
        {"8086", &set_bits, 0xF2},  {"8086", &clear_bits, 0xF2},  // always set
        {"286", &set_bits, 0x02},   {"286", &clear_bits, 0x02},   // always clear
        {"386", &set_bits, 0x72},   {"386", &clear_bits, 0x02},   // IOPL and NT as written
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.cpu) + (c.program == &set_bits ? " set" : " clear"));
        EXPECT_EQ(c.high_byte, run_dos({"--cpu", c.cpu}, *c.program).status);
    }
}

TEST(DosrunProcessor, UnknownProcessorIsRefused) {
    DosRun r = run_dos({"--cpu", "486"}, try_flags(""));
    EXPECT_EQ(255, r.status);
    EXPECT_EQ("dosrun: --cpu takes 8086, 286 or 386, not 486\n", r.err);
}

// Each processor on its own: below the 386 the one message on standard error, nothing on
// standard output, status 1 and not one port access; a 386 runs the program.
struct ProcessorCase {
    const char* cpu;
    int status;
    const char* err;  // the whole of standard error
    bool runs;        // the banner on standard output, the card detected through its ports
};

const ProcessorCase kProcessors[] = {
    {"8086", 1, "ERROR: korvset needs an 80386 or later processor.\r\n", false},
    {"286", 1, "ERROR: korvset needs an 80386 or later processor.\r\n", false},
    {"386", 0, "", true},
};

class KorvsetProcessorTable : public ::testing::TestWithParam<ProcessorCase> {};

TEST_P(KorvsetProcessorTable, RefusesBelowThe386BeforeTouchingAPort) {
    SKIP_WITHOUT_DOS_BUILD();
    const ProcessorCase& c = GetParam();
    DosRun r = run_dos({"--cpu", c.cpu}, kExe, {"/mode", "sb"});
    EXPECT_EQ(c.status, r.status);
    EXPECT_EQ(c.err, r.err);
    if (c.runs) {
        EXPECT_EQ(0u, r.out.find("Korvset v")) << r.out;
        EXPECT_NE(std::string::npos, r.trace.find("out8 1d0 cc\nout8 1d0 00\nin8 1d2 dd\n")) << r.trace;
        EXPECT_EQ(std::string::npos, r.stats.find("port_accesses 0\n")) << r.stats;
    } else {
        EXPECT_EQ("", r.out);
        EXPECT_EQ("", r.trace);
        EXPECT_NE(std::string::npos, r.stats.find("port_accesses 0\n")) << r.stats;
    }
}

INSTANTIATE_TEST_SUITE_P(, KorvsetProcessorTable, ::testing::ValuesIn(kProcessors),
                         [](const ::testing::TestParamInfo<ProcessorCase>& info) {
                             return std::string("cpu_") + info.param.cpu;
                         });

TEST(KorvsetProcessor, A386RunsTheProgram) {
    SKIP_WITHOUT_DOS_BUILD();
    for (std::vector<std::string> options : {std::vector<std::string>{"--cpu", "386"}, std::vector<std::string>{}}) {
        DosRun r = run_dos(options, kExe);
        EXPECT_EQ(0, r.status) << r.err;
        EXPECT_EQ(0u, r.out.find("Korvset v")) << r.out;
        EXPECT_NE("", r.trace);
    }
}

// ---------------------------------------------------------------------------------------
// Delays on a BIOS that refuses INT 15h AH=86h

// The trace split into its delay lines and the rest.
void split_delays(const std::string& trace, std::vector<std::string>* delays, std::string* rest) {
    std::istringstream in(trace);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("delay ", 0) == 0) delays->push_back(line);
        else *rest += line + "\n";
    }
}

std::vector<std::string> delay_lines(const std::string& trace) {
    std::vector<std::string> delays;
    std::string rest;
    split_delays(trace, &delays, &rest);
    return delays;
}

std::string without_delays(const std::string& trace) {
    std::vector<std::string> delays;
    std::string rest;
    split_delays(trace, &delays, &rest);
    return rest;
}

// A mode change with a save waits 100 ms three times. On the tick count each wait lasts
// until the count has changed three times (two whole ticks and the one under way), 164.8 ms.
TEST(KorvsetDelays, RefusedBiosWaitFallsBackOnTheTickCountForTheWholeRun) {
    SKIP_WITHOUT_DOS_BUILD();
    const std::vector<std::string> args = {"/mode", "sb", "/save"};
    DosRun served = run_dos({}, kExe, args);
    ASSERT_EQ(0, served.status) << served.err;
    ASSERT_EQ((std::vector<std::string>{"delay 100", "delay 100", "delay 100"}), delay_lines(served.trace));
    const std::vector<std::string> tick_delays = {"delay 164", "delay 165", "delay 165"};

    const struct {
        const char* name;
        std::vector<std::string> options;
    } cases[] = {
        {"refused", {"--no-bios-wait"}},
        {"refused, midnight within the first wait", {"--no-bios-wait", "--bios-ticks", "0x1800AF"}},
        {"refused, midnight within the second wait", {"--no-bios-wait", "--bios-ticks", "0x1800AB"}},
        // The call goes in with carry set: a handler that returns without a word refuses it.
        {"ignored, the flags untouched", {"--bios-wait-ignored"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DosRun r = run_dos(c.options, kExe, args);
        EXPECT_EQ(0, r.status) << r.err;
        EXPECT_EQ(served.out, r.out);
        EXPECT_EQ(tick_delays, delay_lines(r.trace));
        EXPECT_EQ(without_delays(served.trace), without_delays(r.trace)) << "the same port accesses";
        EXPECT_NE(std::string::npos, r.stats.find("delay_ms 494\n")) << r.stats;
    }
}

// The platform layer's delay on the tick count, each length from each starting count (the
// runs in one dosrun process, PROBE.EXE /delay MS): a wait lasts at least its whole ticks
// rounded up and the tick under way, and no more, midnight or not, as the card's clock hears.
TEST(PlatformDelays, RefusedBiosWaitLastsItsWholeTicksFromAnyStartingCount) {
    SKIP_WITHOUT_DOS_BUILD();
    const unsigned kLengths[] = {1, 25, 54, 55, 56, 100, 1000, 5000};
    const struct {
        const char* name;
        unsigned ticks;
    } kStarts[] = {{"near 0", 1}, {"mid-day", 786432}, {"two ticks before midnight", 0x1800AE},
                   {"one tick before midnight", 0x1800AF}};
    const std::string probe = std::string(KORVSET_BIN_DIR) + "/tests/dosplat/PROBE.EXE";
    std::string folder = make_temp_folder("korvset-delays");
    ASSERT_NE("", folder);
    std::string lines;
    for (const auto& start : kStarts) {
        for (unsigned ms : kLengths) {
            std::string run = folder + "/" + std::to_string(start.ticks) + "_" + std::to_string(ms);
            lines += "dir=" + folder + "\tout=" + run + ".out\terr=" + run + ".out\tstatus=" + run + ".status" +
                     "\tenv=KORVSET_CARD=emulated:" + folder + "/card.json\tenv=KORVSET_TRACE=" + run + ".trace" +
                     "\targ=--no-bios-wait\targ=--bios-ticks\targ=" + std::to_string(start.ticks) + "\targ=" + probe +
                     "\targ=/delay\targ=" + std::to_string(ms) + "\n";
        }
    }
    write_file(folder + "/runs", lines);
    FolderRun batch{{std::string(KORVSET_BIN_DIR) + "/dosrun", "--batch", folder + "/runs"}};
    batch.trace = false;
    FolderResult b = run_in_folder(batch);
    ASSERT_EQ(0, b.status) << b.err;
    for (const auto& start : kStarts) {
        for (unsigned ms : kLengths) {
            SCOPED_TRACE(std::to_string(ms) + " ms from " + start.name);
            std::string run = folder + "/" + std::to_string(start.ticks) + "_" + std::to_string(ms);
            EXPECT_EQ("0\n", read_file(run + ".status"));
            EXPECT_EQ("delay " + std::to_string(ms) + " ms: done\r\n", read_file(run + ".out"));
            // The wait ends at the tick change after its whole ticks: the tick under way when it
            // began may be nearly over, so it counts for nothing (the runner's time starts at a
            // change, so here it is a whole tick more).
            const double whole = std::ceil(ms / 54.9254);
            unsigned told = 0;
            std::string trace = read_file(run + ".trace");
            ASSERT_EQ(1, std::sscanf(trace.c_str(), "delay %u", &told)) << trace;
            EXPECT_GE(told, ms) << "shorter than asked";
            EXPECT_GE(told, std::floor((whole + 1) * 54.9254)) << "fewer than its whole ticks and the one under way";
            EXPECT_LE(told, std::ceil((whole + 1) * 54.9254)) << "more than one tick beyond";
        }
    }
    remove_folder(folder);
}

TEST(DosrunBiosTicks, OutOfRangeCountIsRefused) {
    DosRun r = run_dos({"--bios-ticks", "0x1800B0"}, try_flags(""));
    EXPECT_EQ(255, r.status);
    EXPECT_EQ("dosrun: --bios-ticks takes a tick count from 0 to 1573039, not 0x1800B0\n", r.err);
}

}  // namespace
