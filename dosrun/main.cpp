// dosrun: run a small DOS program in an emulated real-mode PC whose I/O bus holds the card
// that KORVSET_CARD chooses, with the trace that KORVSET_TRACE asks for.
//
//   dosrun [--console ROWS] [--stats FILE] [--stdout-device nul|prn|aux] [--hostile-start]
//          [--tail TEXT] [--cpu 8086|286|386] [--no-bios-wait] [--bios-wait-ignored]
//          [--bios-ticks N] [--ctrl-c N] [--env NAME=VALUE]... PROGRAM [ARG...]
//   dosrun --batch FILE   many runs in one process, as FILE lists them (see batch.h)
//   dosrun --help
//
// --env puts NAME=VALUE into the program's DOS environment, in the order given, after the
// BLASTER and ULTRASND of the runner's environment (which a --env of the same name replaces).
// --tail gives the command tail as DOS would pass it, quotes and blanks as they stand, in place
// of one built from the ARGs. --ctrl-c N: the user types Ctrl-C during the program's Nth output
// call (INT 21h AH=40h). --no-bios-wait: INT 15h AH=86h answers with carry set, as a BIOS
// without the function does; --bios-wait-ignored: it returns at once with the flags untouched.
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

#include "dosrun/batch.h"
#include "dosrun/machine.h"
#include "hostcard/host_card.h"

namespace {

constexpr int RUNNER_FAILED = 255;
constexpr unsigned CONSOLE_ROWS_MAX = 0xFFFF / 160;  // the BIOS keeps 160 x ROWS in a word

const char* const kUsage =
    "usage: dosrun [--console ROWS] [--stats FILE] [--stdout-device nul|prn|aux] [--hostile-start] "
    "[--tail TEXT] [--cpu 8086|286|386] [--no-bios-wait] [--bios-wait-ignored] [--bios-ticks N] [--ctrl-c N] "
    "[--env NAME=VALUE]... PROGRAM [ARG...]";

// dosrun --help: the usage line, then what each option does.
const char* const kHelp =
    "usage: dosrun [OPTION...] PROGRAM [ARG...]\n"
    "Runs a DOS program in an emulated PC whose bus holds the card that KORVSET_CARD\n"
    "chooses (the emulated card only), with the trace that KORVSET_TRACE asks for.\n"
    "Exits with the program's exit status, or 255 when the runner had to stop it.\n"
    "\n"
    "  --console ROWS        standard output is a console of ROWS rows\n"
    "  --stdout-device nul|prn|aux\n"
    "                        standard output is that character device\n"
    "  --hostile-start       direction flag set, garbage where DOS leaves no value\n"
    "  --tail TEXT           the command tail as DOS passes it, in place of the ARGs\n"
    "  --cpu 8086|286|386    the processor to be: its flags, its shift counts, and no\n"
    "                        instruction it lacks (default 386)\n"
    "  --no-bios-wait        INT 15h AH=86h refuses with carry set\n"
    "  --bios-wait-ignored   INT 15h AH=86h returns with the flags untouched\n"
    "  --bios-ticks N        the BIOS timer count at the start\n"
    "  --ctrl-c N            the user types Ctrl-C during the Nth output call\n"
    "  --env NAME=VALUE      puts NAME=VALUE into the DOS environment (in order)\n"
    "  --stats FILE          writes the instruction and port-access counts and more\n"
    "  --batch FILE          many runs in one process, as FILE lists them\n"
    "  --help                this text\n";

struct Options {
    bool help = false;
    bool console = false;
    unsigned console_rows = 0;
    std::string stats_path;
    StdoutDevice stdout_device = StdoutDevice::FILE;
    bool hostile_start = false;
    bool raw_tail = false;
    std::string tail;
    Processor processor = Processor::I386;
    bool bios_wait_refused = false;
    bool bios_wait_ignored = false;
    uint32_t bios_ticks = 0;
    uint64_t ctrl_c_at_output = 0;
    std::vector<std::string> env;  // NAME=VALUE, in order
    std::string program;
    std::vector<std::string> args;
};

int fail(const std::string& message) {
    fprintf(stderr, "dosrun: %s\n", message.c_str());
    return RUNNER_FAILED;
}

// A number in base (0: C style, 0x for hexadecimal) from 0 to max.
bool parse_count(const char* text, int base, unsigned long max, unsigned long* count) {
    char* end = nullptr;
    errno = 0;
    unsigned long value = strtoul(text, &end, base);
    if (errno || end == text || *end || text[0] == '-' || value > max) return false;
    *count = value;
    return true;
}

bool parse_device(const std::string& text, StdoutDevice* device) {
    const struct {
        const char* name;
        StdoutDevice device;
    } kDevices[] = {{"nul", StdoutDevice::NUL}, {"prn", StdoutDevice::PRN}, {"aux", StdoutDevice::AUX}};
    for (const auto& d : kDevices) {
        if (text == d.name) {
            *device = d.device;
            return true;
        }
    }
    return false;
}

// A count of 1 or more.
bool parse_positive(const char* text, uint64_t* count) {
    char* end = nullptr;
    errno = 0;
    unsigned long long value = strtoull(text, &end, 10);
    if (errno || end == text || *end || text[0] == '-' || value == 0) return false;
    *count = value;
    return true;
}

// One option with its value; false, with a message, when the value is wrong.
bool take_option(const std::string& option, const char* value, Options* o, std::string* error) {
    unsigned long count = 0;
    if (option == "--stats") {
        o->stats_path = value;
    } else if (option == "--console") {
        if (!parse_count(value, 10, CONSOLE_ROWS_MAX, &count)) {
            *error = "--console takes a row count from 0 to " + std::to_string(CONSOLE_ROWS_MAX) + ", not " + value;
            return false;
        }
        o->console = true;
        o->console_rows = unsigned(count);
    } else if (option == "--cpu") {
        if (!parse_processor(value, &o->processor)) {
            *error = std::string("--cpu takes 8086, 286 or 386, not ") + value;
            return false;
        }
    } else if (option == "--bios-ticks") {
        if (!parse_count(value, 0, TICKS_PER_DAY - 1, &count)) {
            *error = "--bios-ticks takes a tick count from 0 to " + std::to_string(TICKS_PER_DAY - 1) + ", not " + value;
            return false;
        }
        o->bios_ticks = uint32_t(count);
    } else if (option == "--stdout-device") {
        if (!parse_device(value, &o->stdout_device)) {
            *error = std::string("--stdout-device takes nul, prn or aux, not ") + value;
            return false;
        }
    } else if (option == "--tail") {
        o->raw_tail = true;
        o->tail = value;
    } else if (option == "--env") {
        const char* equals = strchr(value, '=');
        if (!equals || equals == value) {
            *error = std::string("--env takes NAME=VALUE, not ") + value;
            return false;
        }
        o->env.push_back(value);
    } else if (option == "--ctrl-c") {
        if (!parse_positive(value, &o->ctrl_c_at_output)) {
            *error = std::string("--ctrl-c takes the number of an output call, 1 or more, not ") + value;
            return false;
        }
    } else {
        *error = kUsage;
        return false;
    }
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
        if (option == "--help") {
            o->help = true;
            return true;
        }
        if (option == "--hostile-start" || option == "--no-bios-wait") {
            (option == "--hostile-start" ? o->hostile_start : o->bios_wait_refused) = true;
            continue;
        }
        if (option == "--bios-wait-ignored") {
            o->bios_wait_ignored = true;
            continue;
        }
        if (i + 1 >= argc) {
            *error = kUsage;
            return false;
        }
        if (!take_option(option, argv[++i], o, error)) return false;
    }
    if (i >= argc) {
        *error = kUsage;
        return false;
    }
    o->program = argv[i];
    o->args.assign(argv + i + 1, argv + argc);
    if (o->raw_tail && !o->args.empty()) {
        *error = "--tail gives the whole command tail: no ARG may follow PROGRAM";
        return false;
    }
    return true;
}

// The path DOS gives the program: its file name on drive C, in capitals.
std::string dos_program_path(const std::string& program) {
    std::string name = program.substr(program.find_last_of('/') + 1);
    for (char& c : name) c = char(toupper(static_cast<unsigned char>(c)));
    return "C:\\" + name;
}

bool named(const std::vector<std::string>& vars, const std::string& name) {
    for (const std::string& v : vars)
        if (v.compare(0, name.size() + 1, name + "=") == 0) return true;
    return false;
}

// What DOS itself sets, the card's two variables when the runner has them, then the --env ones.
std::vector<std::string> dos_environment(const std::vector<std::string>& extra) {
    std::vector<std::string> vars = {"COMSPEC=C:\\COMMAND.COM", "PATH=C:\\"};
    for (const char* name : {"BLASTER", "ULTRASND"}) {
        const char* value = getenv(name);
        if (value && !named(extra, name)) vars.push_back(std::string(name) + "=" + value);
    }
    vars.insert(vars.end(), extra.begin(), extra.end());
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
    fprintf(f,
            "instructions %llu\nport_accesses %llu\nimage_size %u\nstack_peak %u\ndelay_ms %llu\nexit_status %d\n"
            "ctrl_c_vector_restored %d\nctrl_c_vector %04X:%04X\noutput_calls %llu\n",
            (unsigned long long)s.instructions, (unsigned long long)s.port_accesses, s.image_size, s.stack_peak,
            (unsigned long long)s.delay_ms, status, s.ctrl_c_vector_restored ? 1 : 0,
            unsigned(s.ctrl_c_vector >> 16), unsigned(s.ctrl_c_vector & 0xFFFF), (unsigned long long)s.output_calls);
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
    Options options;
    std::string error;
    if (!parse_options(argc, argv, &options, &error)) return fail(error);
    if (options.help) {
        fputs(kHelp, stdout);
        return fflush(stdout) == 0 && !ferror(stdout) ? 0 : RUNNER_FAILED;
    }

    MachineSetup setup;
    if (options.raw_tail) {
        if (!check_command_tail(options.tail, &error)) return fail(error);
        setup.command_tail = options.tail;
    } else if (!build_command_tail(options.args, &setup.command_tail, &error)) {
        return fail(error);
    }
    setup.program_path = dos_program_path(options.program);
    setup.environment = dos_environment(options.env);
    setup.console = options.console;
    setup.console_rows = options.console_rows;
    setup.stdout_device = options.stdout_device;
    setup.hostile_start = options.hostile_start;
    setup.processor = options.processor;
    setup.bios_wait_refused = options.bios_wait_refused;
    setup.bios_wait_ignored = options.bios_wait_ignored;
    setup.bios_ticks = options.bios_ticks;
    setup.ctrl_c_at_output = options.ctrl_c_at_output;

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

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && strcmp(argv[1], "--batch") == 0) return run_batch(argv[2], run_program);
    return run_program(argc, argv);
}
