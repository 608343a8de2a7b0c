// Options given more than once, or against each other, on both programs: requests happen once
// with the last word counting, settings keep the last value, /defaults resets what came before.
#include "e2e/e2e.h"

#include <nlohmann/json.hpp>

namespace {

// The search resumes one character past the start of the last hit, not past its end, so
// overlapping matches count too: "aa" is found twice in "aaa".
size_t count_of(const std::string& text, const std::string& needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

// The counts are exact, so an extra write or line fails a row just as a missing one does.
struct RepeatCase {
    std::string name;
    std::vector<std::string> args;
    std::vector<std::pair<std::string, size_t>> trace_counts;  // stretch of the trace, times seen
    std::vector<std::pair<std::string, size_t>> out_counts;    // text on standard output, times seen
    std::string state_after;                                   // keys the state file must hold
};

const char* const kSave = "out8 1d0 e1\nout8 1d2 ff\n";
const char* const kReboot = "out8 1d0 e2\nout8 1d2 ff\n";
// Stops before the value, so it counts a mode write whatever the mode. last_mode_wins expects one
// such write and one ending in 01, which together prove that sb was not written.
const char* const kModeWrite = "out8 1d0 cc\nout8 1d0 03\nout8 1d2 ";

// A repeated setting is written again, so /sbirq 7 then 9 expects both writes, while a repeated
// /save or /mode expects one. Ports are hex on the command line and decimal in the state: 240 is
// 576.
const std::vector<RepeatCase> kCases = {
    {"save_twice", {"/save", "/sbport", "240", "/save"}, {{kSave, 1}}, {{"Settings saved to flash.\n", 1}},
     R"({"flash": {"sb_port": 576}})"},
    {"last_mode_wins", {"/mode", "sb", "/mode", "gus"}, {{kModeWrite, 1}, {std::string(kModeWrite) + "01\n", 1}, {kReboot, 1}},
     {{"Mode change requested.\n", 1}, {"Rebooting to fw: GUS...\n", 1}}, R"({"mode": 1})"},
    {"setting_twice_keeps_the_last", {"/sbirq", "7", "/sbirq", "9"},
     {{"out8 1d0 32\nout8 1d2 07\n", 1}, {"out8 1d0 32\nout8 1d2 09\n", 1}}, {{"Korvane initialized!\n", 1}},
     R"({"registers": {"sb_irq": 9}})"},
    {"defaults_between_settings", {"/sbirq", "7", "/defaults", "/sbport", "240"},
     {{"out8 1d0 e0\nout8 1d2 ff\n", 1}}, {{"Korvane initialized!\n", 1}},
     R"({"registers": {"sb_irq": 5, "sb_port": 576}})"},
};

class RepeatedOptions : public ::testing::TestWithParam<std::tuple<size_t, Build>> {};

TEST_P(RepeatedOptions, Run) {
    const RepeatCase& rc = kCases[std::get<0>(GetParam())];
    Build build = std::get<1>(GetParam());
    if (is_dos(build) && !KORVSET_DOS_BUILD) GTEST_SKIP() << "the DOS build is off";
    E2eCase c{rc.name, rc.args, "", "", "", 0};
    c.env = {{"ULTRASND", "240,1,1,5,5"}};  // the report's GUS check passes and prints nothing on stderr
    E2eResult r = run_case(build, c);
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("", r.err);
    for (const auto& [stretch, times] : rc.trace_counts) EXPECT_EQ(times, count_of(r.trace, stretch)) << stretch;
    for (const auto& [text, times] : rc.out_counts) EXPECT_EQ(times, count_of(r.out, text)) << text;
    nlohmann::json state = nlohmann::json::parse(r.state, nullptr, false);
    nlohmann::json expected = nlohmann::json::parse(rc.state_after);
    // Keys the row does not name are ignored. A key missing from the state reads as null through
    // operator[], so it fails the comparison below.
    for (auto group = expected.begin(); group != expected.end(); ++group) {
        if (!group->is_object()) {
            EXPECT_EQ(*group, state[group.key()]) << group.key();
            continue;
        }
        for (auto key = group->begin(); key != group->end(); ++key) {
            EXPECT_EQ(*key, state[group.key()][key.key()]) << group.key() << "." << key.key();
        }
    }
}

// The index range follows the table's size, so a new row runs on the builds listed without a
// change here.
INSTANTIATE_TEST_SUITE_P(, RepeatedOptions,
                         ::testing::Combine(::testing::Range<size_t>(0, kCases.size()),
                                            ::testing::ValuesIn(e2e_plain_builds())),
                         row_and_build_names(kCases));

}  // namespace
