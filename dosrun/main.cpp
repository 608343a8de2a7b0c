// dosrun: run a small DOS program in an emulated real-mode PC whose I/O bus holds the card
// that KORVSET_CARD chooses, with the trace that KORVSET_TRACE asks for.
//
//   dosrun [--console ROWS] [--stats FILE] PROGRAM [ARG...]
//
// Exits with the program's exit status, or 255 when the runner had to stop it.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "dosrun/machine.h"
#include "emucard/host_card.h"

namespace {

constexpr int RUNNER_FAILED = 255;
constexpr unsigned CONSOLE_ROWS_MAX = 0xFFFF / 160;  // the BIOS keeps 160 x ROWS in a word

const char* const kUsage = "usage: dosrun [--console ROWS] [--stats FILE] PROGRAM [ARG...]";

struct Options {
    bool console = false;
    unsigned console_rows = 0;
    std::string stats_path;
    std::string program;
    std::vector<std::string> args;
};

int fail(const std::string& message) {
    fprintf(stderr, "dosrun: %s\n", message.c_str());
    return RUNNER_FAILED;
}

bool parse_rows(const char* text, unsigned* rows) {
    char* end = nullptr;
    errno = 0;
    unsigned long value = strtoul(text, &end, 10);
    if (errno || end == text || *end || text[0] == '-' || value > CONSOLE_ROWS_MAX) return false;
    *rows = unsigned(value);
    return true;
}

// Options come before PROGRAM; every word after it belongs to the program.
bool parse_options(int argc, char** argv, Options* o, std::string* error) {
    int i = 1;
    for (; i < argc && argv[i][0] == '-' && argv[i][1] == '-'; ++i) {
        std::string option = argv[i];
        if (option == "--") {
            ++i;
            break;
        }
        if (i + 1 >= argc || (option != "--console" && option != "--stats")) {
            *error = kUsage;
            return false;
        }
        const char* value = argv[++i];
        if (option == "--stats") {
            o->stats_path = value;
        } else if (!parse_rows(value, &o->console_rows)) {
            *error = "--console takes a row count from 0 to " + std::to_string(CONSOLE_ROWS_MAX) + ", not " + value;
            return false;
        } else {
            o->console = true;
        }
    }
    if (i >= argc) {
        *error = kUsage;
        return false;
    }
    o->program = argv[i];
    o->args.assign(argv + i + 1, argv + argc);
    return true;
}

// The path DOS gives the program: its file name on drive C, in capitals.
std::string dos_program_path(const std::string& program) {
    std::string name = program.substr(program.find_last_of('/') + 1);
    for (char& c : name) c = char(toupper(static_cast<unsigned char>(c)));
    return "C:\\" + name;
}

// What DOS itself sets, and the card's two variables when the runner has them.
std::vector<std::string> dos_environment() {
    std::vector<std::string> vars = {"COMSPEC=C:\\COMMAND.COM", "PATH=C:\\"};
    for (const char* name : {"BLASTER", "ULTRASND"}) {
        if (const char* value = getenv(name)) vars.push_back(std::string(name) + "=" + value);
    }
    return vars;
}

// Every byte of a regular file; false with *error set by the caller from errno.
bool read_regular_file(int fd, std::vector<uint8_t>* bytes) {
    uint8_t block[65536];
    for (;;) {
        ssize_t n = read(fd, block, sizeof block);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n == 0;
        bytes->insert(bytes->end(), block, block + n);
    }
}

// The program file's bytes; a folder, a FIFO or a device is refused before any read.
bool read_program(const std::string& path, std::vector<uint8_t>* bytes, std::string* error) {
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        *error = path + ": " + strerror(errno);
        return false;
    }
    struct stat info;
    bool ok = false;
    if (fstat(fd, &info) != 0) *error = path + ": " + strerror(errno);
    else if (!S_ISREG(info.st_mode)) *error = path + ": not a regular file";
    else if (!read_regular_file(fd, bytes)) *error = path + ": " + strerror(errno);
    else ok = true;
    close(fd);
    return ok;
}

bool write_stats(const std::string& path, const RunStats& s, int status, std::string* error) {
    FILE* f = fopen(path.c_str(), "w");
    if (!f) {
        *error = path + ": " + strerror(errno);
        return false;
    }
    fprintf(f, "instructions %llu\nport_accesses %llu\nimage_size %u\nstack_peak %u\ndelay_ms %llu\nexit_status %d\n",
            (unsigned long long)s.instructions, (unsigned long long)s.port_accesses, s.image_size, s.stack_peak,
            (unsigned long long)s.delay_ms, status);
    if (fclose(f) != 0) {
        *error = path + ": " + strerror(errno);
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    std::string error;
    if (!parse_options(argc, argv, &options, &error)) return fail(error);

    MachineSetup setup;
    if (!build_command_tail(options.args, &setup.command_tail, &error)) return fail(error);
    setup.program_path = dos_program_path(options.program);
    setup.environment = dos_environment();
    setup.console = options.console;
    setup.console_rows = options.console_rows;

    std::vector<uint8_t> program;
    if (!read_program(options.program, &program, &error)) return fail(error);
    DosMachine machine;
    if (!machine.load(program, setup, &error)) return fail(options.program + ": " + error);

    signal(SIGPIPE, SIG_IGN);  // a closed output is the program's write error, not our end
    HostCard card;
    if (!card.open(nullptr, &error)) {
        fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    const RunEnd& end = machine.run(card.bus());
    if (!end.exited) fprintf(stderr, "%s\n", end.message.c_str());
    int status = card.close(end.status);

    if (!options.stats_path.empty() && !write_stats(options.stats_path, machine.stats(), status, &error))
        return fail(error);
    return status;
}
