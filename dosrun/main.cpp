// dosrun: run a small DOS program in an emulated real-mode PC whose I/O bus holds the card
// that KORVSET_CARD chooses, with the trace that KORVSET_TRACE asks for.
//
//   dosrun [OPTION...] PROGRAM [ARG...]   one run; dosrun --help lists the options
//   dosrun --batch FILE                   many runs in one process, as FILE lists them (batch.h)
//
// Exits with the program's exit status, or 255 when the runner had to stop it.
#include <errno.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/resource.h>

#include <string>
#include <vector>

#include "dosrun/batch.h"
#include "dosrun/machine.h"
#include "hostcard/host_card.h"
#include "hostfs/regular_file.h"

namespace {

constexpr int RUNNER_FAILED = 255;

int fail(const std::string& message) {
    fprintf(stderr, "dosrun: %s\n", message.c_str());
    return RUNNER_FAILED;
}

// The CPU emulator reserves 1 GiB for the code it translates, and its heap fails without a
// word past what a limit on the address space leaves (it ends the process, or crashes): the
// room it needs, with the rest of a run's (a few MiB), is made sure of before it starts.
constexpr size_t ADDRESS_SPACE_NEEDED = size_t(1032) << 20;  // 1 GiB and 8 MiB

bool enough_address_space(std::string* error) {
    struct rlimit limit;
    if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return true;
    void* room = mmap(nullptr, ADDRESS_SPACE_NEEDED, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (room != MAP_FAILED) {
        munmap(room, ADDRESS_SPACE_NEEDED);
        return true;
    }
    *error = "the address space is too small: the emulated PC needs " + std::to_string(ADDRESS_SPACE_NEEDED >> 20) +
             " MiB free, and the limit is " + std::to_string(limit.rlim_cur >> 20) + " MiB";
    return false;
}

// The program file's bytes, whatever their number; a folder, a FIFO or a device is refused
// before any read.
bool read_program(const std::string& path, std::vector<uint8_t>* bytes, std::string* error) {
    std::string text;
    FileRefusal refusal;
    if (!read_regular_file(path, SIZE_MAX, &text, &refusal)) {
        *error = path + ": " + refusal.reason();
        return false;
    }
    bytes->assign(text.begin(), text.end());
    return true;
}

bool write_stats(const std::string& path, const RunStats& s, int status, std::string* error) {
    FILE* f = fopen(path.c_str(), "w");
    if (!f) {
        *error = path + ": " + strerror(errno);
        return false;
    }
    fprintf(f,
            "instructions %llu\nport_accesses %llu\nimage_size %u\nstack_peak %u\ndelay_ms %llu\nexit_status %d\n"
            "ctrl_c_vector_restored %d\nctrl_c_vector %04X:%04X\noutput_calls %llu\nconsole_rows_unseen %llu\n",
            (unsigned long long)s.instructions, (unsigned long long)s.port_accesses, s.image_size, s.stack_peak,
            (unsigned long long)s.delay_ms, status, s.ctrl_c_vector_restored ? 1 : 0,
            unsigned(s.ctrl_c_vector >> 16), unsigned(s.ctrl_c_vector & 0xFFFF), (unsigned long long)s.output_calls,
            (unsigned long long)s.console_rows_unseen);
    if (s.cycles_counted)
        fprintf(f, "cycles_8088 %llu\ncycles_8086 %llu\n", (unsigned long long)s.cycles.i8088,
                (unsigned long long)s.cycles.i8086);
    if (fclose(f) != 0) {
        *error = path + ": " + strerror(errno);
        return false;
    }
    return true;
}

}  // namespace

// The sanitizer build's leak check reads this at exit. The CPU emulator keeps a bitmap of the
// writes to each page that holds translated code and never frees it: a program whose data
// shares a page with its code (a small one) would fail every run of the sanitizer build.
extern "C" __attribute__((used)) const char* __lsan_default_suppressions() {
    return "leak:tb_invalidate_phys_page_fast\n";
}
// Silently: the runner's standard error is the program's.
extern "C" __attribute__((used)) const char* __lsan_default_options() { return "print_suppressions=0"; }

namespace {

// One run: the whole of what dosrun does for one command line.
int run_program(int argc, char** argv) {
    RunSettings settings;
    std::string error;
    if (!parse_settings(argc, argv, &settings, &error)) return fail(error);
    if (settings.help) {
        fputs(help_text().c_str(), stdout);
        return fflush(stdout) == 0 && !ferror(stdout) ? 0 : RUNNER_FAILED;
    }

    std::vector<uint8_t> program;
    if (!read_program(settings.program, &program, &error)) return fail(error);
    DosMachine machine;
    if (!machine.load(program, settings, &error)) return fail(settings.program + ": " + error);

    signal(SIGPIPE, SIG_IGN);  // a closed output is the program's write error, not our end
    signal(SIGXFSZ, SIG_IGN);  // so is a write past a file-size limit (EFBIG)
    HostCard card;
    if (!card.open(nullptr, &error)) {
        fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    const RunEnd& end = machine.run(card.bus());
    if (!end.exited) fprintf(stderr, "%s\n", end.message.c_str());
    int status = card.close(end.status);

    if (!settings.stats_path.empty() && !write_stats(settings.stats_path, machine.stats(), status, &error))
        return fail(error);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    open_closed_standard_descriptors();
    std::string error;
    if (!enough_address_space(&error)) return fail(error);
    if (argc == 3 && strcmp(argv[1], "--batch") == 0) return run_batch(argv[2], run_program);
    return run_program(argc, argv);
}
