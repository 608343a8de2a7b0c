// dosrun's options and the settings they fill.
#include "dosrun/settings.h"

#include <ctype.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "dosrun/bios_clock.h"     // TICKS_PER_DAY
#include "dosrun/program_image.h"  // the command tail, the PSP

namespace {

// That makes 409: 409 x 160 is 65440, while 410 x 160 would be 65600 and no longer fit.
constexpr unsigned CONSOLE_ROWS_MAX = 0xFFFF / 160;  // the BIOS keeps 160 x ROWS in a word
constexpr size_t HELP_COLUMN = 24;                   // where the help's descriptions start

// A number in base (0: C style, 0x for hexadecimal) from 0 to max.
bool parse_count(const char* text, int base, unsigned long max, unsigned long* count) {
    // errno is cleared first because strtoul sets it on overflow but does not reset it. end ==
    // text catches text without digits, *end catches trailing characters, and the minus sign is
    // tested because strtoul would accept it and negate the value. In base 0, 0x10 is 16 and 010
    // is 8. *count changes only on success.
    char* end = nullptr;
    errno = 0;
    unsigned long value = strtoul(text, &end, base);
    if (errno || end == text || *end || text[0] == '-' || value > max) return false;
    *count = value;
    return true;
}

// A count of 1 or more.
bool parse_positive(const char* text, uint64_t* count) {
    // The same checks as in parse_count, for a 64-bit count in decimal. Zero is refused because
    // ctrl_c_at_output uses it for no Ctrl-C at all.
    char* end = nullptr;
    errno = 0;
    unsigned long long value = strtoull(text, &end, 10);
    if (errno || end == text || *end || text[0] == '-' || value == 0) return false;
    *count = value;
    return true;
}

constexpr unsigned BIOS_WAIT_SHORT_MAX = 999;  // tenths of a percent

// A decimal with at most one place, as tenths, from 0 to max tenths: "2.1" is 21.
bool parse_tenths(const char* text, unsigned max, unsigned* tenths) {
    std::string t = text;
    size_t point = t.find('.');
    if (point != std::string::npos && point + 2 != t.size()) return false;
    std::string digits = point == std::string::npos ? t + "0" : t.substr(0, point) + t.substr(point + 1);
    if (digits.size() < 2 || point == 0) return false;
    unsigned long value = 0;
    if (!parse_count(digits.c_str(), 10, max, &value)) return false;
    *tenths = unsigned(value);
    return true;
}

// The names match in lower case only. FILE is the default and CONSOLE comes from --console, so
// neither can be named here.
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

// What the command line holds besides the settings: the ARGs or the raw tail.
struct Words {
    // Kept apart from tail so that --tail with an empty text still counts as given and still
    // forbids ARGs.
    bool raw_tail = false;
    std::string tail;
    std::vector<std::string> args;
    std::vector<std::string> env;  // --env NAME=VALUE, in order
};

// How an option shows in the usage line.
enum class Usage { ONCE, REPEATED, HELP_ONLY };

// One option: its value (nullptr for a switch), its --help text (a '\n' goes on to a further
// line), and what it fills; false, with a message, when the value is wrong.
struct Option {
    const char* name;
    const char* value;
    const char* help;
    Usage usage;
    // value is nullptr for a switch. A null take marks an option that parse_settings answers with
    // the usage line.
    bool (*take)(const char* value, RunSettings* s, Words* w, std::string* error);
};

const Option kOptions[] = {
    {"--console", "ROWS", "standard output is a console of ROWS rows", Usage::ONCE,
     [](const char* value, RunSettings* s, Words*, std::string* error) {
         unsigned long rows = 0;
         if (!parse_count(value, 10, CONSOLE_ROWS_MAX, &rows)) {
             *error = "--console takes a row count from 0 to " + std::to_string(CONSOLE_ROWS_MAX) + ", not " + value;
             return false;
         }
         // stdout_device is left alone here; take_program sets it to CONSOLE once the options are
         // read, so the order of --console and --stdout-device does not matter.
         s->console = true;
         s->console_rows = unsigned(rows);
         return true;
     }},
    {"--columns", "40|80", "the console's screen is that many columns wide (default 80)", Usage::ONCE,
     [](const char* value, RunSettings* s, Words*, std::string* error) {
         if (std::string(value) == "40" || std::string(value) == "80") return s->console_columns = unsigned(atoi(value)), true;
         *error = std::string("--columns takes 40 or 80, not ") + value;
         return false;
     }},
    {"--stdout-device", "nul|prn|aux", "standard output is that character device", Usage::ONCE,
     [](const char* value, RunSettings* s, Words*, std::string* error) {
         if (parse_device(value, &s->stdout_device)) return true;
         *error = std::string("--stdout-device takes nul, prn or aux, not ") + value;
         return false;
     }},
    {"--hostile-start", nullptr, "direction flag set, garbage where DOS leaves no value", Usage::ONCE,
     [](const char*, RunSettings* s, Words*, std::string*) { return s->hostile_start = true; }},
    {"--tail", "TEXT", "the command tail as DOS passes it, in place of the ARGs", Usage::ONCE,
     [](const char* value, RunSettings*, Words* w, std::string*) {
         w->raw_tail = true;
         w->tail = value;
         return true;
     }},
    {"--cpu", "8086|286|386",
     "the processor to be: its flags, its shift counts, and no\ninstruction it lacks (default 386)", Usage::ONCE,
     [](const char* value, RunSettings* s, Words*, std::string* error) {
         if (parse_processor(value, &s->processor)) return true;
         *error = std::string("--cpu takes 8086, 286 or 386, not ") + value;
         return false;
     }},
    {"--no-bios-wait", nullptr, "INT 15h AH=86h refuses with carry set", Usage::ONCE,
     [](const char*, RunSettings* s, Words*, std::string*) { return s->bios_wait_refused = true; }},
    {"--bios-wait-ignored", nullptr, "INT 15h AH=86h returns with the flags untouched", Usage::ONCE,
     [](const char*, RunSettings* s, Words*, std::string*) { return s->bios_wait_ignored = true; }},
    {"--bios-wait-short", "PERCENT",
     "INT 15h AH=86h waits PERCENT (one decimal) less than asked,\nas a BIOS whose clock runs fast does", Usage::ONCE,
     [](const char* value, RunSettings* s, Words*, std::string* error) {
         if (parse_tenths(value, BIOS_WAIT_SHORT_MAX, &s->bios_wait_short_tenths)) return true;
         *error = std::string("--bios-wait-short takes a percentage from 0 to 99.9, not ") + value;
         return false;
     }},
    {"--bios-wait-cli", nullptr, "INT 15h AH=86h returns with interrupts disabled", Usage::ONCE,
     [](const char*, RunSettings* s, Words*, std::string*) { return s->bios_wait_cli = true; }},
    {"--bios-ticks", "N", "the BIOS timer count at the start", Usage::ONCE,
     [](const char* value, RunSettings* s, Words*, std::string* error) {
         unsigned long ticks = 0;
         if (!parse_count(value, 0, TICKS_PER_DAY - 1, &ticks)) {
             *error = "--bios-ticks takes a tick count from 0 to " + std::to_string(TICKS_PER_DAY - 1) + ", not " + value;
             return false;
         }
         s->bios_ticks = uint32_t(ticks);
         return true;
     }},
    {"--timer", "running|masked|stopped",
     "masked: the timer's interrupt does not run, the tick count\nstays; stopped: nor does the timer chip count (default\nrunning)",
     Usage::ONCE,
     [](const char* value, RunSettings* s, Words*, std::string* error) {
         const struct {
             const char* word;
             Timer timer;
         } kTimers[] = {{"running", Timer::RUNNING}, {"masked", Timer::MASKED}, {"stopped", Timer::STOPPED}};
         for (const auto& t : kTimers)
             if (std::string(value) == t.word) return s->timer = t.timer, true;
         *error = std::string("--timer takes running, masked or stopped, not ") + value;
         return false;
     }},
    {"--ctrl-c", "N", "the user types Ctrl-C during the Nth output call", Usage::ONCE,
     [](const char* value, RunSettings* s, Words*, std::string* error) {
         if (parse_positive(value, &s->ctrl_c_at_output)) return true;
         *error = std::string("--ctrl-c takes the number of an output call, 1 or more, not ") + value;
         return false;
     }},
    {"--free-memory", "PARAGRAPHS", "DOS has that much memory free for the program, PSP\nincluded (default and most 36864, 576 KiB)",
     Usage::ONCE,
     [](const char* value, RunSettings* s, Words*, std::string* error) {
         unsigned long paragraphs = 0;
         constexpr unsigned long most = MEMORY_TOP_SEGMENT - PSP_SEGMENT, least = PSP_SIZE / PARAGRAPH;
         if (!parse_count(value, 0, most, &paragraphs) || paragraphs < least) {
             *error = "--free-memory takes a count of paragraphs from " + std::to_string(least) + " to " +
                      std::to_string(most) + ", not " + value;
             return false;
         }
         s->free_paragraphs = uint16_t(paragraphs);
         return true;
     }},
    {"--env", "NAME=VALUE", "puts NAME=VALUE into the DOS environment (in order)", Usage::REPEATED,
     [](const char* value, RunSettings*, Words* w, std::string* error) {
         const char* equals = strchr(value, '=');
         if (!equals || equals == value) {
             *error = std::string("--env takes NAME=VALUE, not ") + value;
             return false;
         }
         w->env.push_back(value);
         return true;
     }},
    {"--stats", "FILE", "writes the instruction and port-access counts and more", Usage::ONCE,
     [](const char* value, RunSettings* s, Words*, std::string*) {
         s->stats_path = value;
         return true;
     }},
    // Only as the one option of the command line, which main() takes before the others.
    {"--batch", "FILE", "many runs in one process, as FILE lists them", Usage::HELP_ONLY, nullptr},
    {"--help", nullptr, "this text", Usage::HELP_ONLY,
     [](const char*, RunSettings* s, Words*, std::string*) { return s->help = true; }},
};

// Names must match whole: there are no abbreviations, and --console=25 is not found.
const Option* find_option(const std::string& name) {
    for (const Option& o : kOptions)
        if (name == o.name) return &o;
    return nullptr;
}

// Gives, for example, [--console ROWS], [--no-bios-wait] for a switch and [--env NAME=VALUE]...
// for an option that may be repeated. It serves as the error message when the command line's form
// is wrong.
std::string usage_line() {
    std::string line = "usage: dosrun";
    for (const Option& o : kOptions) {
        if (o.usage == Usage::HELP_ONLY) continue;
        line += std::string(" [") + o.name + (o.value ? std::string(" ") + o.value : "") + "]";
        if (o.usage == Usage::REPEATED) line += "...";
    }
    return line + " PROGRAM [ARG...]";
}

// The path DOS gives the program: its file name on drive C, in capitals.
std::string dos_program_path(const std::string& program) {
    // Without a slash find_last_of returns npos, and npos + 1 is 0, so the whole name is kept.
    // games/prog.exe becomes C:\PROG.EXE.
    std::string name = program.substr(program.find_last_of('/') + 1);
    // toupper is undefined for negative values other than EOF, which a plain char above 7Fh may
    // be.
    for (char& c : name) c = char(toupper(static_cast<unsigned char>(c)));
    return "C:\\" + name;
}

// The equals sign is part of the comparison, so BLASTER matches BLASTER=A220 but not
// BLASTER2=A220. A variable shorter than the name does not match.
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
        // An --env setting replaces the runner's own value, so the program does not see the
        // variable twice. A variable that is set but empty is still passed on.
        if (value && !named(extra, name)) vars.push_back(std::string(name) + "=" + value);
    }
    vars.insert(vars.end(), extra.begin(), extra.end());
    return vars;
}

// What follows the options: PROGRAM and its ARGs, made into what DOS gives the program.
bool take_program(int argc, char** argv, int at, const Words& words, RunSettings* s, std::string* error) {
    // at is the index of the first word after the options; when there is none, PROGRAM is missing.
    if (at >= argc) {
        *error = usage_line();
        return false;
    }
    s->program = argv[at];
    std::vector<std::string> args(argv + at + 1, argv + argc);
    if (words.raw_tail && !args.empty()) {
        *error = "--tail gives the whole command tail: no ARG may follow PROGRAM";
        return false;
    }
    if (words.raw_tail) {
        // A raw tail goes in as typed: no leading blank is added and double quotes are allowed,
        // unlike in build_command_tail.
        if (!check_command_tail(words.tail, error)) return false;
        s->command_tail = words.tail;
    } else if (!build_command_tail(args, &s->command_tail, error)) {
        return false;
    }
    s->program_path = dos_program_path(s->program);
    s->environment = dos_environment(words.env);
    // Done after all options are read, so --console wins over --stdout-device whichever came
    // first.
    if (s->console) s->stdout_device = StdoutDevice::CONSOLE;
    return true;
}

}  // namespace

// Options come before PROGRAM; every word after it belongs to the program.
bool parse_settings(int argc, char** argv, RunSettings* s, std::string* error) {
    Words words;
    int i = 1;
    // Stops at the first word that does not begin with two dashes. A word with a single dash, such
    // as -x, is therefore taken as PROGRAM.
    for (; i < argc && argv[i][0] == '-' && argv[i][1] == '-'; ++i) {
        // A bare -- ends the options and is skipped, so that PROGRAM itself may begin with two
        // dashes.
        if (strcmp(argv[i], "--") == 0) {
            ++i;
            break;
        }
        const Option* o = find_option(argv[i]);
        // Refuses an unknown option, one without a take function (--batch) and one whose value is
        // missing at the end of the line.
        if (!o || !o->take || (o->value && i + 1 >= argc)) {
            *error = usage_line();
            return false;
        }
        // The next word is the value whatever it looks like, even if it begins with dashes. The
        // increment here and the loop's own step over both words.
        const char* value = o->value ? argv[++i] : nullptr;
        if (!o->take(value, s, &words, error)) return false;
        // Help needs no PROGRAM, so the words after it are not looked at and the program's
        // settings are not filled.
        if (s->help) return true;
    }
    return take_program(argc, argv, i, words, s, error);
}

std::string help_text() {
    std::string text = "usage: dosrun [OPTION...] PROGRAM [ARG...]\n"
                       "Runs a DOS program in an emulated PC whose bus holds the card that KORVSET_CARD\n"
                       "chooses (the emulated card only), with the trace that KORVSET_TRACE asks for.\n"
                       "Exits with the program's exit status, or 255 when the runner had to stop it.\n"
                       "\n";
    for (const Option& o : kOptions) {
        std::string line = std::string("  ") + o.name + (o.value ? std::string(" ") + o.value : "");
        // "  --console ROWS" has 16 characters and gets 8 blanks; "  --stdout-device nul|prn|aux"
        // has 29, so its description starts on the next line, at the same column.
        line = line.size() < HELP_COLUMN ? line + std::string(HELP_COLUMN - line.size(), ' ')
                                         : line + "\n" + std::string(HELP_COLUMN, ' ');
        // A line break inside the help text is followed by the same indent, which keeps further
        // lines in the column.
        for (const char* c = o.help; *c; ++c) line += *c == '\n' ? "\n" + std::string(HELP_COLUMN, ' ') : std::string(1, *c);
        text += line + "\n";
    }
    return text;
}
