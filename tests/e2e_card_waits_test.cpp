// Every place the program waits on the card, each failed by the card in turn: the message, the
// exit status and the number of reads the program made before it gave up, on both programs.
#include "e2e/e2e.h"
#include "support/uf2_builder.h"

#include <sstream>

namespace {

struct WaitCase {
    std::string name;
    std::vector<std::string> args;
    std::string state;
    std::string message;       // the line that says the card failed
    bool on_stderr;            // where it goes
    int status;
    std::string after;         // the trace line that starts the wait
    std::string read;          // the read the wait repeats (trace line without a count)
    uint64_t reads;            // how many of them, all told, after the start
};

// How many times line occurs in the trace after the last line that begins with start, counting
// the " xN" of a compressed run.
uint64_t reads_after(const std::string& trace, const std::string& start, const std::string& line) {
    size_t at = trace.rfind("\n" + start);
    if (at == std::string::npos) return 0;
    std::istringstream rest(trace.substr(trace.find('\n', at + 1) + 1));
    uint64_t n = 0;
    for (std::string l; std::getline(rest, l);) {
        if (l == line) ++n;
        else if (l.rfind(line + " x", 0) == 0) n += std::stoull(l.substr(line.size() + 2));
    }
    return n;
}

std::string long_image_list() {
    std::string names;
    for (int i = 0; i < 300; ++i) names += (i ? ", \"" : "\"") + std::string(250, 'n') + std::to_string(i) + ".iso\"";
    return R"({"mode": 5, "cd": {"images": [)" + names + "]}}";
}

// A status text longer than the program reads of one.
std::string endless_wifi_status() { return R"({"mode": 7, "wifi": {"status": ")" + std::string(70000, 'x') + "\"}}"; }

const std::string kFlashBoot = "out8 1d0 ff";  // the select that enters (and leaves) programming
const std::string kLastByte = "out8 1d2 ";     // the last byte the program sent

const std::vector<WaitCase> kWaits = {
    {"reboot_after_mode_change", {"/mode", "sb"}, R"({"faults": {"reboot": "dead"}})",
     "ERROR: card is not alive after rebooting to new firmware\n", true, 99, "out8 1d2 ff", "in8 1d2 ff", 6000000},
    {"flash_programming_mode", {"/flash", "fw.uf2"}, R"({"faults": {"flash": "no_programming_mode"}})",
     "ERROR: Card is not in programming mode?\n", true, 13, kFlashBoot, "in8 1d2 ff", 6000000},
    {"flash_byte_taken", {"/flash", "fw.uf2"}, R"({"faults": {"flash": "stop_acking"}})",
     "\nERROR: Card is not in firmware writing mode?\n", true, 15, kLastByte, "in8 1d2 ff", 6000000},
    {"flash_last_byte_done", {"/flash", "fw.uf2"}, R"({"faults": {"flash": "not_done"}})",
     "\nERROR: Card has written last firmware byte but is not done\n", true, 15, kLastByte, "in8 1d2 01",
     6000000},
    {"flash_reboot", {"/flash", "fw.uf2"}, R"({"faults": {"reboot": "dead"}})",
     "ERROR: card is not alive after programming firmware\n", true, 99, kFlashBoot, "in8 1d2 ff", 6000000},
    {"cd_status_poll", {"/cdlist"}, R"({"cd": {"images": ["a.iso"]}, "faults": {"cd": "timeout"}})",
     "Timeout getting CD image list\n", false, 99, "out8 1d0 61", "in8 1d2 01", 256},
    {"cd_list_read", {"/cdlist"}, long_image_list(), "Error getting CD image list: list too long\n", false, 99,
     "out8 1d0 63", "", 0},
    {"wifi_status_stream", {"/wifistatus"}, R"({"mode": 7, "faults": {"wifi_not_ready": 20000}})",
     "WiFi status: Error getting WiFI status\n\n", false, 0, "out8 1d2 00", "in8 1d2 ff", 10000},
    {"wifi_status_text", {"/wifistatus"}, endless_wifi_status(),
     std::string(65536, 'x') + "Error getting WiFI status\n\n", false, 0, "out8 1d2 00", "in8 1d2 78", 65536},
};

class CardWaits : public ::testing::TestWithParam<std::tuple<size_t, Build>> {};

TEST_P(CardWaits, GiveUpWithTheirMessageAfterTheirReads) {
    const WaitCase& w = kWaits[std::get<0>(GetParam())];
    Build build = std::get<1>(GetParam());
    if (is_dos(build) && !KORVSET_DOS_BUILD) GTEST_SKIP() << "the DOS build is off";
    E2eCase c{w.name, w.args, w.state, "", "", w.status};
    c.files = {{"fw.uf2", uf2_file(uf2_image(2))}};  // a card that stops taking bytes does so after block 0
    E2eResult r = run_case(build, c);
    EXPECT_EQ(w.status, r.status);
    const std::string& stream = w.on_stderr ? r.err : r.out;
    EXPECT_NE(std::string::npos, stream.find(w.message)) << (w.on_stderr ? "standard error:\n" : "standard output:\n")
                                                          << stream.substr(0, 2000);
    if (!w.read.empty()) {
        EXPECT_EQ(w.reads, reads_after(r.trace, w.after, w.read));
    } else {
        // The list read stops at its bound: 65,536 bytes of the list, counted from its select.
        size_t select = r.trace.rfind("\nout8 1d0 63\n");
        ASSERT_NE(std::string::npos, select);
        std::istringstream rest(r.trace.substr(select + 13));
        uint64_t bytes = 0;
        for (std::string l; std::getline(rest, l);) {
            if (l.rfind("in8 1d2 ", 0) != 0) continue;
            size_t x = l.find(" x");
            bytes += x == std::string::npos ? 1 : std::stoull(l.substr(x + 2));
        }
        EXPECT_EQ(65536u, bytes);
    }
}

INSTANTIATE_TEST_SUITE_P(, CardWaits,
                         ::testing::Combine(::testing::Range<size_t>(0, kWaits.size()),
                                            ::testing::ValuesIn(e2e_plain_builds())),
                         row_and_build_names(kWaits));

}  // namespace
