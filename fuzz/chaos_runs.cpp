// Seeded runs of every option family against the chaos card, in process, under ASan and
// UBSan: chaos_runs SEEDS [JOBS]. Seed n runs family n mod the family count; JOBS processes
// (default: one per processor) share the seeds. Every run must end with a documented status
// within a bounded number of port accesses; a sanitizer stops the process at its first report.
// Prints the figures; exit status 1 when a run broke a rule or a process did not finish.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "card/registers.h"
#include "fuzz/fuzz_platform.h"
#include "support/uf2_builder.h"  // uf2_file, uf2_image

namespace {

// A run may wait out the card twice in full; everything else it does is far below a million.
constexpr uint64_t ACCESS_BOUND = 2 * uint64_t(WAIT_READ_LIMIT) + 1000000;

constexpr uint8_t MODE_GUS = 1, MODE_SB = 5, MODE_USB = 6, MODE_NE2000 = 7, MODE_COUNT = 7;

struct Family {
    const char* name;
    std::vector<std::string> words;
    uint8_t mode;  // 0: drawn from the seed
    std::map<std::string, std::string> env;
    bool images = false;
    bool firmware = false;
};

const std::vector<Family> FAMILIES = {
    {"settings", {"/sbport", "240", "/sbirq", "7", "/joy", "on", "/mainvol", "80", "/save"}, MODE_SB, {}},
    {"mode_change", {"/mode", "sb"}, MODE_GUS, {}},
    {"report", {}, 0, {}},
    {"ultrasnd", {"/gusenv"}, MODE_GUS, {{"ULTRASND", "260,1,1,5,5"}}},
    {"blaster", {"/sbenv"}, MODE_SB, {{"BLASTER", "A240 I7 D5 H5 T6"}}},
    {"cdlist", {"/cdlist"}, MODE_SB, {}, true},
    {"cdload", {"/cdload", "2"}, MODE_SB, {}, true},
    {"cdloadname", {"/cdloadname", "c.cue"}, MODE_USB, {}, true},
    {"wifissid", {"/wifissid", "home", "/wifipass", "secret"}, MODE_NE2000, {}},
    {"wifistatus", {"/wifistatus"}, MODE_NE2000, {}},
    {"flash", {"/flash", "fw.uf2"}, MODE_GUS, {}, false, true},
};

// Plain data, so that the processes can fill it in shared memory.
struct Figures {
    uint32_t seeds, detected;
    uint32_t statuses[256];
    uint64_t largest;
    uint32_t largest_seed;

    void add(const Figures& other) {
        seeds += other.seeds;
        detected += other.detected;
        for (size_t i = 0; i < 256; ++i) statuses[i] += other.statuses[i];
        if (other.largest > largest) largest = other.largest, largest_seed = other.largest_seed;
    }
};

FuzzMachine machine_of(uint32_t seed, const std::string& image) {
    const Family& f = FAMILIES[seed % FAMILIES.size()];
    FuzzMachine machine;
    machine.words = f.words;
    machine.state.mode = f.mode ? f.mode : (uint8_t)(1 + seed / FAMILIES.size() % MODE_COUNT);
    machine.state.faults.chaos = seed;
    machine.state.wifi.ssid = "home";
    if (f.images) {
        machine.state.cd.images = {"a.iso", "b.iso", "c.cue"};
        machine.state.cd.loaded = 1;
    }
    machine.env = f.env;
    if (f.firmware) machine.files = {{"fw.uf2", image}};
    return machine;
}

// Run the seeds job, job + jobs, ... below seeds into figures (one per family); false after a
// run that broke a rule.
bool run_seeds(uint32_t seeds, uint32_t job, uint32_t jobs, Figures* figures) {
    const std::string image = uf2_file(uf2_image(1));  // one block of made-up firmware
    for (uint32_t seed = job; seed < seeds; seed += jobs) {
        FuzzRun run = run_program(machine_of(seed, image));
        Figures& fig = figures[seed % FAMILIES.size()];
        ++fig.seeds;
        fig.detected += run.output_start.find("Korvane detected") != std::string::npos;
        ++fig.statuses[run.exit_status & 0xFF];
        if (run.port_accesses > fig.largest) fig.largest = run.port_accesses, fig.largest_seed = seed;
        if (!documented_status(run.exit_status) || run.port_accesses > ACCESS_BOUND) {
            fprintf(stderr, "chaos seed %u (%s): exit status %d after %llu port accesses\n", seed,
                    FAMILIES[seed % FAMILIES.size()].name, run.exit_status, (unsigned long long)run.port_accesses);
            return false;
        }
    }
    return true;
}

void print_figures(const char* name, const Figures& fig) {
    printf("chaos %-11s %7u seeds, %7u detected the card; statuses", name, fig.seeds, fig.detected);
    for (size_t i = 0; i < 256; ++i)
        if (fig.statuses[i]) printf(" %zu:%u", i, fig.statuses[i]);
    printf("; largest port-access count %llu (seed %u)\n", (unsigned long long)fig.largest, fig.largest_seed);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        fprintf(stderr, "usage: chaos_runs SEEDS [JOBS]\n");
        return 2;
    }
    uint32_t seeds = (uint32_t)strtoul(argv[1], nullptr, 10);
    long processors = sysconf(_SC_NPROCESSORS_ONLN);
    uint32_t jobs = argc == 3 ? (uint32_t)strtoul(argv[2], nullptr, 10) : (uint32_t)(processors > 0 ? processors : 1);
    if (jobs == 0) jobs = 1;
    const size_t families = FAMILIES.size();
    size_t bytes = sizeof(Figures) * families * jobs;
    void* shared = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED) {
        perror("chaos_runs: mmap");
        return 2;
    }
    Figures* figures = static_cast<Figures*>(shared);  // zero-filled
    auto start = std::chrono::steady_clock::now();
    std::vector<pid_t> children;
    for (uint32_t job = 0; job < jobs; ++job) {
        pid_t pid = fork();
        if (pid == 0) _exit(run_seeds(seeds, job, jobs, figures + job * families) ? 0 : 1);
        children.push_back(pid);
    }
    bool ok = true;
    for (pid_t pid : children) {
        int status = 0;
        ok = waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0 && ok;
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    Figures all = {};
    for (size_t i = 0; i < families; ++i) {
        Figures family = {};
        for (uint32_t job = 0; job < jobs; ++job) family.add(figures[job * families + i]);
        print_figures(FAMILIES[i].name, family);
        all.add(family);
    }
    print_figures("all", all);
    printf("chaos: %u seeds in %.1f s on %u processes\n", all.seeds, seconds, jobs);
    if (!ok) fprintf(stderr, "chaos_runs: a run broke a rule (see above)\n");
    return ok ? 0 : 1;
}
