// Seeded runs of every option family against the chaos card (the state-file fault "chaos"), on
// both programs: whatever the card answers, the program must not crash, must draw no sanitizer
// report, must end with a documented status and must end within a bounded number of port
// accesses. Each family and program is a test of its own, so that ctest runs them side by side.
// KORVSET_CHAOS_SEEDS sets the seeds of each.
#include "e2e/e2e.h"
#include "support/uf2_builder.h"

#include <cstdio>
#include <cstdlib>
#include <set>
#include <sstream>

#include "card/registers.h"

namespace {

// Seeds of each family on each program: fewer in the sanitizer build, whose programs take
// several times as long to start. The fuzz build's chaos_runs runs many more in process.
constexpr unsigned kDefaultSeeds = KORVSET_SANITIZED ? 24 : 80;

// A run may wait out the card twice in full (WAIT_READ_LIMIT reads each); everything else it
// does is far below a million accesses.
constexpr uint64_t kAccessBound = 2 * uint64_t(WAIT_READ_LIMIT) + 1000000;

const std::set<int> kDocumented = {0, 1, 10, 11, 12, 13, 14, 15, 97, 98, 99};

struct Family {
    std::string name;
    std::vector<std::string> args;
    std::string state;  // the card's state without its faults, as JSON members
    std::vector<std::pair<std::string, std::string>> env = {};
    bool firmware = false;  // a small UF2 file beside the program
};

const std::string kImages = R"("cd": {"images": ["a.iso", "b.iso", "c.cue"], "loaded": 1})";

const std::vector<Family> kFamilies = {
    {"settings", {"/sbport", "240", "/sbirq", "7", "/joy", "on", "/mainvol", "80", "/save"}, R"("mode": 5)"},
    {"mode_change", {"/mode", "sb"}, R"("mode": 1)"},
    {"report", {}, ""},  // the mode is drawn from the seed
    {"ultrasnd", {"/gusenv"}, R"("mode": 1)", {{"ULTRASND", "260,1,1,5,5"}}},
    {"blaster", {"/sbenv"}, R"("mode": 5)", {{"BLASTER", "A240 I7 D5 H5 T6"}}},
    {"cdlist", {"/cdlist"}, R"("mode": 5, )" + kImages},
    {"cdload", {"/cdload", "2"}, R"("mode": 5, )" + kImages},
    {"cdloadname", {"/cdloadname", "c.cue"}, R"("mode": 6, )" + kImages},
    {"wifissid", {"/wifissid", "home", "/wifipass", "secret"}, R"("mode": 7)"},
    {"wifistatus", {"/wifistatus"}, R"("mode": 7, "wifi": {"ssid": "home"})"},
    {"flash", {"/flash", "fw.uf2"}, "", {}, true},
};

unsigned seeds_per_case() {
    const char* text = std::getenv("KORVSET_CHAOS_SEEDS");
    return text && *text ? (unsigned)std::strtoul(text, nullptr, 10) : kDefaultSeeds;
}

// Port accesses in a trace: every in and out line, a repeated line counted by its " xN".
uint64_t port_accesses(const std::string& trace) {
    std::istringstream lines(trace);
    uint64_t n = 0;
    for (std::string l; std::getline(lines, l);) {
        if (l.rfind("in", 0) != 0 && l.rfind("out", 0) != 0) continue;
        size_t x = l.rfind(" x");
        n += x == std::string::npos ? 1 : std::stoull(l.substr(x + 2));
    }
    return n;
}

bool sanitizer_report(const std::string& err) {
    return err.find("Sanitizer") != std::string::npos || err.find("runtime error:") != std::string::npos;
}

class ChaosRuns : public ::testing::TestWithParam<std::tuple<size_t, Build>> {};

TEST_P(ChaosRuns, EndWithADocumentedStatusWithinBoundedAccesses) {
    const Family& f = kFamilies[std::get<0>(GetParam())];
    Build build = std::get<1>(GetParam());
    if (is_dos(build) && !KORVSET_DOS_BUILD) GTEST_SKIP() << "the DOS build is off";
    const std::string firmware = f.firmware ? uf2_file(uf2_image(1)) : "";
    unsigned seeds = seeds_per_case();
    uint64_t largest = 0, largest_seed = 0;
    std::map<int, unsigned> statuses;
    unsigned detected = 0;
    std::vector<E2eCase> cases;
    for (unsigned i = 0; i < seeds; ++i) {
        uint32_t seed = uint32_t(std::get<0>(GetParam()) * 1000000 + i);
        std::string members = f.state.empty() ? "" : f.state + ", ";
        if (f.name == "report") members = R"("mode": )" + std::to_string(1 + seed % 7) + ", ";
        E2eCase c{f.name, f.args, "{" + members + R"("faults": {"chaos": )" + std::to_string(seed) + "}}", "", "", 0};
        c.env = f.env;
        if (f.firmware) c.files = {{"fw.uf2", firmware}};
        cases.push_back(c);
    }
    // The DOS program's seeds run in one dosrun process.
    std::vector<E2eResult> dos_results;
    if (is_dos(build)) dos_results = run_dos_cases(cases, build);
    for (unsigned i = 0; i < seeds; ++i) {
        uint32_t seed = uint32_t(std::get<0>(GetParam()) * 1000000 + i);
        E2eResult r = is_dos(build) ? dos_results[i] : run_case(build, cases[i]);
        SCOPED_TRACE("seed " + std::to_string(seed));
        ASSERT_TRUE(kDocumented.count(r.status)) << "exit status " << r.status << "\nstandard error:\n"
                                                  << r.err.substr(0, 3000);
        ASSERT_FALSE(sanitizer_report(r.err)) << r.err.substr(0, 3000);
        uint64_t accesses = port_accesses(r.trace);
        ASSERT_LE(accesses, kAccessBound);
        if (accesses > largest) largest = accesses, largest_seed = seed;
        ++statuses[r.status];
        if (r.out.find("Korvane detected") != std::string::npos) ++detected;
    }
    std::ostringstream figures;
    figures << "chaos " << f.name << (is_dos(build) ? " dos" : " host") << ": " << seeds << " seeds, "
            << detected << " detected the card; statuses";
    for (const auto& s : statuses) figures << " " << s.first << ":" << s.second;
    figures << "; largest port-access count " << largest << " (seed " << largest_seed << ")\n";
    std::fputs(figures.str().c_str(), stdout);
    // The runs must get past detection often enough to reach the family's own code.
    EXPECT_GE(detected * 4, seeds) << "too few seeds got past detection";
}

INSTANTIATE_TEST_SUITE_P(, ChaosRuns,
                         ::testing::Combine(::testing::Range<size_t>(0, kFamilies.size()),
                                            ::testing::ValuesIn(e2e_plain_builds())),
                         row_and_build_names(kFamilies));

}  // namespace
