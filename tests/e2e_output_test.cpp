// What a run does when its output cannot go anywhere, when it is given more arguments than
// it can walk, and on a console taller than 255 rows; both programs.
#include "e2e/e2e.h"

#include <string>
#include <vector>

namespace {

// A card whose report has no environment check, so that nothing else reaches standard error.
const char* const kMpuMode = R"({"mode": 3})";

const char* const kSaved = R"({"registers": {"sb_port": 576}, "flash": {"sb_port": 576}})";
const char* const kLostOutput = "ERROR: not all output could be written\n";

// The card's work and the write-back happen whatever becomes of standard output.
const std::vector<E2eCase> kOutputCases = {
    {.name = "reader_gone_setting_and_save_kept",
     .args = {"/sbport", "240", "/save"},
     .state = kMpuMode, .out = "", .err = "", .status = 0,
     .state_after = kSaved,
     .output = Output::Closed},
    {.name = "reader_gone_errors_still_shown",
     .args = {"/bogus"},
     .state = "", .out = "", .err = "", .status = 1,
     .output = Output::Closed},
    {.name = "full_output_fails_the_run_and_keeps_the_save",
     .args = {"/sbport", "240", "/save"},
     .state = kMpuMode, .out = "", .err = kLostOutput, .status = 1,
     .state_after = kSaved,
     .output = Output::Full},
    {.name = "full_output_after_a_refused_option",
     .args = {"/sbirq", "x"},
     .state = "", .out = "", .err = kLostOutput, .status = 1,
     .output = Output::Full},
};

KORVSET_E2E_SUITE(E2eOutput, kOutputCases);

// The walk's 16-bit index must reach the count: 32,767 arguments and more are refused before
// the card is touched. The DOS command tail cannot hold so many, so the host program only.
TEST(E2eArguments, TooManyAreRefusedBeforeAnyCardAccess) {
    E2eCase c;
    c.args.assign(32767, "/joy");
    E2eResult r = run_case(Build::Host, c);
    EXPECT_EQ(kBanner, r.out);
    EXPECT_EQ("ERROR: too many arguments\n", r.err);
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("", r.trace) << "the card was accessed";
}

TEST(E2eArguments, OneFewerIsWalkedToTheEnd) {
    E2eCase c;
    c.state = kMpuMode;
    for (int i = 0; i < 32766 / 2; ++i) {
        c.args.push_back("/joy");
        c.args.push_back(i % 2 ? "1" : "0");
    }
    E2eResult r = run_case(Build::Host, c);
    EXPECT_EQ("", r.err);
    EXPECT_EQ(0, r.status);
    EXPECT_NE(std::string::npos, r.out.find("Korvane initialized!\n"));
    EXPECT_NE(std::string::npos, r.state.find("\"joy_enable\": 0")) << "the last /joy 0 is not in the state";
}

// A console of 257 rows wrapped to 1 row in 8 bits and paused after every line. Taller than
// 255 rows it is 255: the help fits on one page, so the run is the same as to a file.
TEST(E2ePaging, ConsoleTallerThan255RowsPausesNoMoreThanAFile) {
    for (Build build : {Build::Host, Build::Dos}) {
        if (build == Build::Dos && !KORVSET_DOS_BUILD) continue;
        SCOPED_TRACE(build == Build::Host ? "host" : "dos");
        E2eCase to_file{.name = "help", .args = {"/??"}, .state = "", .out = "", .err = ""};
        E2eCase tall = to_file;
        tall.console_rows = 257;
        E2eResult expected = run_case(build, to_file);
        E2eResult r = run_case(build, tall);
        EXPECT_EQ(expected.out, r.out);
        EXPECT_EQ(expected.err, r.err);
        EXPECT_EQ(expected.status, r.status);
    }
}

}  // namespace
