// Running the programs for the end-to-end cases.
#include "e2e/e2e.h"
#include "support/child_process.h"
#include "support/test_files.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

const char* const kBanner = "Korvset v3.9.0 - configuration utility for the Korvane card\n";
const char* const kFactoryFirmware = "4.0.2 emulated";

const std::string& common_help() {
    static const std::string text =
        "Usage:\n"
        "   /?            - show this message (/?? to show options for all modes)\n"
        "   /flash fw.uf2 - program the Korvane with the firmware file fw.uf2\n"
        "   /mode x       - change card mode to x (gus, sb, mpu, psg, adlib, usb)\n"
        "   /save         - save settings to the card to persist on system boot\n"
        "   /defaults     - set all settings for all modes to defaults\n"
        "   /wtvol x      - set volume of WT header. 0-100, Default 100 (2.0 cards only)\n"
        "   /joy 1|0      - enable/disable USB joystick support, Default: 0\n"
        "   /mainvol x    - set the main audio volume: 0 - 100\n"
        "MPU-401 settings:\n"
        "   /mpuport x    - set the base port of the MPU-401. Default: 330, 0 to disable\n"
        "   /mpudelay 1|0 - delay SYSEX (for rev.0 Roland MT-32)\n"
        "   /mpufake 1|0  - fake all notes off (for Roland RA-50)\n";
    return text;
}

std::string detected(const std::string& firmware, const std::string& hardware_line) {
    return "Korvane detected: Firmware version: " + firmware + "\n" + hardware_line + "\n";
}

std::string detection_trace(const std::string& firmware, int mode, int hardware) {
    std::ostringstream t;
    char line[64];
    t << "out8 1d0 cc\nout8 1d0 00\nin8 1d2 dd\nout8 1d0 cc\nout8 1d0 02\n";
    for (unsigned char c : firmware) {
        std::snprintf(line, sizeof line, "in8 1d2 %02x\n", c);
        t << line;
    }
    t << "in8 1d2 00\nout8 1d0 01\nin8 1d2 04\nout8 1d0 03\n";
    std::snprintf(line, sizeof line, "in8 1d2 %02x\nout8 1d0 f0\nin8 1d2 %02x\n", mode, hardware);
    t << line;
    return t.str();
}

namespace {

// The tables registered as suites, so that the first DOS case of a suite that runs can run
// the suite's other selected DOS cases with it in one dosrun process.
std::vector<std::pair<const E2eCase*, size_t>>& e2e_tables() {
    static std::vector<std::pair<const E2eCase*, size_t>> tables;
    return tables;
}

}  // namespace

std::vector<const E2eCase*> e2e_pointers(const std::vector<E2eCase>& cases) {
    e2e_tables().push_back({cases.data(), cases.size()});
    std::vector<const E2eCase*> out;
    for (const E2eCase& c : cases) out.push_back(&c);
    return out;
}

// The sanitizers watch the code of ours that runs on the host: the Linux program, dosrun and
// the emulated card. dosrun and the card run the same code under every DOS program and either
// start, so the sanitizer build runs the table on the Linux program and the first DOS program
// alone; the normal build runs every program and start.
std::vector<Build> e2e_builds() {
    std::vector<Build> builds = {Build::Host};
    if (KORVSET_SANITIZED) {
        builds.push_back(Build::Dos);
        return builds;
    }
    for (unsigned i = 0; i < sizeof kDosPrograms / sizeof *kDosPrograms; ++i) {
        if (kDosPrograms[i].needs_386_build && !KORVSET_DOS386_BUILD) continue;
        builds.push_back({Build::DOS, i});
        builds.push_back({Build::DOS_HOSTILE, i});
    }
    return builds;
}

std::vector<Build> e2e_plain_builds() {
    std::vector<Build> builds;
    for (Build b : e2e_builds())
        if (b.kind != Build::DOS_HOSTILE) builds.push_back(b);
    return builds;
}

std::string build_suffix(Build build) {
    if (!is_dos(build)) return "_host";
    return std::string(build.kind == Build::DOS_HOSTILE ? "_dos_hostile" : "_dos") + dos_program(build).suffix;
}

std::string e2e_name(const ::testing::TestParamInfo<E2eParam>& info) {
    return std::get<0>(info.param)->name + build_suffix(std::get<1>(info.param));
}

namespace {

const int kRunTimeoutSeconds = 60;
const char* const kStatsFile = "dosrun.stats";
// What the code generator keeps of its machine stack bound for the interrupts of the BIOS, DOS
// and resident programs, which dosrun does not run on the program's stack.
const long kInterruptReserve = 1024;

// The code generator's bound on KORVSET.EXE's machine stack, from the source it wrote; -1
// when the source gives none.
long korvset_stack_bound() {
    static const long bound = [] {
        std::string source = read_file(std::string(KORVSET_BIN_DIR) + "/platform/dos/KORVSET.asm");
        size_t at = source.find("MACHINE_STACK_BOUND equ ");
        return at == std::string::npos ? -1L : std::atol(source.c_str() + at + 24);
    }();
    return bound;
}

std::string crlf_to_lf(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') continue;
        out += s[i];
    }
    return out;
}

std::vector<std::string> command_line(Build build, const E2eCase& c, const std::string* dos_tail = nullptr) {
    const std::string bin = KORVSET_BIN_DIR;
    std::vector<std::string> argv;
    if (build == Build::Host) {
        argv.push_back(bin + "/korvset");
    } else {
        argv.push_back(bin + "/dosrun");
        argv.push_back("--stats");  // in the run's folder
        argv.push_back(kStatsFile);
        argv.push_back("--cpu");
        argv.push_back(dos_program(build).cpu);
        if (c.console_rows > 0) {
            argv.push_back("--console");
            argv.push_back(std::to_string(c.console_rows));
            if (c.console_columns != 80) {
                argv.push_back("--columns");
                argv.push_back(std::to_string(c.console_columns));
            }
        }
        if (!c.dos_stdout_device.empty()) {
            argv.push_back("--stdout-device");
            argv.push_back(c.dos_stdout_device);
        }
        // The hostile start is a PC less kind than the runner's own: the program started after
        // another, and a BIOS whose pause runs 5 % short, so every row's delays are held to
        // what they ask on such a PC too.
        if (build.kind == Build::DOS_HOSTILE) {
            argv.push_back("--hostile-start");
            argv.push_back("--bios-wait-short");
            argv.push_back("5");
        }
        // The DOS environment holds the case's variables in the case's order.
        for (const auto& kv : c.env) {
            if (kv.first.rfind("KORVSET_", 0) == 0) continue;
            argv.push_back("--env");
            argv.push_back(kv.first + "=" + kv.second);
        }
        if (dos_tail) {
            argv.push_back("--tail");
            argv.push_back(*dos_tail);
        }
        argv.push_back(bin + "/" + dos_program(build).file);
    }
    if (!dos_tail) argv.insert(argv.end(), c.args.begin(), c.args.end());
    return argv;
}

// How a case's run starts: its handles, its folder, its card and trace, its variables.
ProgramStart start_of(const std::string& dir, const E2eCase& c, int in_fd, int out_fd, int err_fd) {
    ProgramStart start;
    start.in = in_fd;
    start.out = out_fd;
    start.err = err_fd;
    start.folder = dir;
    start.unset = {"ULTRASND", "BLASTER"};
    start.set = {{"KORVSET_CARD", "emulated:" + dir + "/card.json"}, {"KORVSET_TRACE", dir + "/trace.txt"}};
    start.set.insert(start.set.end(), c.env.begin(), c.env.end());
    return start;
}

// Read every fd until it closes (a pty master ends with EIO), with a time limit.
bool drain(std::vector<std::pair<int, std::string*>> fds, pid_t pid, int* status) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kRunTimeoutSeconds);
    size_t open_count = fds.size();
    while (open_count > 0) {
        std::vector<pollfd> p;
        for (auto& f : fds)
            if (f.first >= 0) p.push_back({f.first, POLLIN, 0});
        int left = (int)std::chrono::duration_cast<std::chrono::milliseconds>(
                       deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0 || poll(p.data(), p.size(), left) <= 0) break;
        for (auto& f : fds) {
            if (f.first < 0) continue;
            for (const pollfd& q : p) {
                if (q.fd != f.first || !(q.revents & (POLLIN | POLLHUP | POLLERR))) continue;
                char buf[4096];
                ssize_t n = read(f.first, buf, sizeof buf);
                if (n > 0) {
                    f.second->append(buf, (size_t)n);
                } else {
                    close(f.first);
                    f.first = -1;
                    --open_count;
                }
            }
        }
    }
    bool finished = open_count == 0;
    if (!finished) kill(pid, SIGKILL);
    for (auto& f : fds)
        if (f.first >= 0) close(f.first);
    int ws = 0;
    waitpid(pid, &ws, 0);
    if (!finished) *status = -1;
    else if (WIFEXITED(ws)) *status = WEXITSTATUS(ws);
    else *status = 128 + WTERMSIG(ws);
    return finished;
}

// The Linux program on a pseudo-terminal: standard input and output are the terminal,
// standard error a pipe.
void run_host_console(const std::string& dir, const E2eCase& c, E2eResult* r) {
    int master = -1, slave = -1;
    winsize ws{};
    ws.ws_row = (unsigned short)c.console_rows;
    ws.ws_col = (unsigned short)c.console_columns;
    if (openpty(&master, &slave, nullptr, nullptr, &ws) != 0) return;
    termios t;
    tcgetattr(slave, &t);
    cfmakeraw(&t);  // bytes pass unchanged, keys are there at once
    tcsetattr(slave, TCSANOW, &t);
    int err_pipe[2];
    if (pipe(err_pipe) != 0) return;
    std::vector<std::string> argv = command_line(Build::Host, c);
    pid_t pid = spawn_program(argv, start_of(dir, c, slave, slave, err_pipe[1]));
    close(slave);
    close(err_pipe[1]);
    if (pid < 0) {
        close(master);
        close(err_pipe[0]);
        return;
    }
    if (!c.keys.empty() && write(master, c.keys.data(), c.keys.size()) < 0) {
    }
    drain({{master, &r->out}, {err_pipe[0], &r->err}}, pid, &r->status);
}

// Standard input from a pipe holding the keys, output and error to pipes (or, merged, both
// to one pipe; output as the case chooses).
void run_piped(const std::vector<std::string>& argv, const std::string& dir, const E2eCase& c, bool merged,
               E2eResult* r) {
    int in_pipe[2], out_pipe[2], err_pipe[2];
    if (pipe(in_pipe) != 0 || pipe(out_pipe) != 0 || pipe(err_pipe) != 0) return;
    if (c.output == Output::Closed) {
        close(out_pipe[0]);
        out_pipe[0] = -1;
    } else if (c.output == Output::Full) {
        close(out_pipe[0]);
        close(out_pipe[1]);
        out_pipe[0] = -1;
        out_pipe[1] = open("/dev/full", O_WRONLY | O_CLOEXEC);
        if (out_pipe[1] < 0) return;
    }
    pid_t pid = spawn_program(argv, start_of(dir, c, in_pipe[0], out_pipe[1], merged ? out_pipe[1] : err_pipe[1]));
    close(in_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);
    if (pid < 0) {
        for (int fd : {in_pipe[1], out_pipe[0], err_pipe[0]})
            if (fd >= 0) close(fd);
        return;
    }
    signal(SIGPIPE, SIG_IGN);
    if (!c.keys.empty() && write(in_pipe[1], c.keys.data(), c.keys.size()) < 0) {
    }
    close(in_pipe[1]);
    std::vector<std::pair<int, std::string*>> fds = {{err_pipe[0], &r->err}};
    if (out_pipe[0] >= 0) fds.push_back({out_pipe[0], &r->out});
    drain(fds, pid, &r->status);
}

// Split text into lines, each with its newline (a last line may lack one).
std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        end = end == std::string::npos ? text.size() : end + 1;
        lines.push_back(text.substr(start, end - start));
        start = end;
    }
    return lines;
}

// Every key of expected must be in actual with the same value; objects compare recursively.
void expect_contains(const nlohmann::json& expected, const nlohmann::json& actual, const std::string& path) {
    if (!expected.is_object() || !actual.is_object()) {
        EXPECT_EQ(expected, actual) << "state after the run, at " << path;
        return;
    }
    for (auto it = expected.begin(); it != expected.end(); ++it) {
        std::string at = path + "/" + it.key();
        if (!actual.contains(it.key())) {
            ADD_FAILURE() << "state after the run lacks " << at;
            continue;
        }
        expect_contains(it.value(), actual[it.key()], at);
    }
}

}  // namespace

// Whether merged is a and b interleaved, each kept in its order: the items of a and b, lines
// or characters.
template <typename Seq>
bool is_interleaving(const Seq& m, const Seq& o, const Seq& e) {
    if (m.size() != o.size() + e.size()) return false;
    // reachable[j]: the first i + j merged items can be o[0..i) and e[0..j) interleaved.
    std::vector<char> reachable(e.size() + 1, 0);
    for (size_t i = 0; i <= o.size(); ++i) {
        for (size_t j = 0; j <= e.size(); ++j) {
            if (i == 0 && j == 0) {
                reachable[0] = 1;
                continue;
            }
            bool from_out = i > 0 && reachable[j] && o[i - 1] == m[i + j - 1];
            bool from_err = j > 0 && reachable[j - 1] && e[j - 1] == m[i + j - 1];
            reachable[j] = from_out || from_err;
        }
    }
    return reachable[e.size()];
}

bool is_line_interleaving(const std::string& merged, const std::string& out, const std::string& err) {
    // Line by line where each stream writes whole lines; character by character where a line is
    // made up across both (a progress display on standard error after a text on standard output).
    return is_interleaving(split_lines(merged), split_lines(out), split_lines(err)) ||
           is_interleaving(merged, out, err);
}

E2eResult run_dos_tail(const std::string& tail, const std::string& state) {
    E2eCase c{"dos_tail", {}, state, "", "", 0};
    E2eResult r;
    std::string dir = make_temp_folder("korvset-e2e");
    if (dir.empty()) return r;
    if (!state.empty()) write_file(dir + "/card.json", state);
    run_piped(command_line(Build::Dos, c, &tail), dir, c, false, &r);
    r.out = crlf_to_lf(r.out);
    r.err = crlf_to_lf(r.err);
    r.trace = read_file(dir + "/trace.txt");
    remove_folder(dir);
    return r;
}

namespace {

// A fresh folder with the case's state file and files; "" on failure.
std::string case_folder(const E2eCase& c) {
    std::string dir = make_temp_folder("korvset-e2e");
    if (dir.empty()) return dir;
    if (!c.state.empty()) write_file(dir + "/card.json", c.state);
    for (const auto& f : c.files) write_file(dir + "/" + f.first, f.second);
    for (const std::string& name : c.fifos)
        if (mkfifo((dir + "/" + name).c_str(), 0600) != 0) ADD_FAILURE() << "cannot make the FIFO " << name;
    for (const auto& l : c.links)
        if (symlink(l.second.c_str(), (dir + "/" + l.first).c_str()) != 0) ADD_FAILURE() << "cannot link " << l.first;
    return dir;
}

// What the run left in its folder; the folder is removed.
void collect(const std::string& dir, E2eResult* r) {
    r->raw_out = r->out;
    r->raw_err = r->err;
    r->out = crlf_to_lf(r->out);
    r->err = crlf_to_lf(r->err);
    r->trace = read_file(dir + "/trace.txt");
    r->state = read_file(dir + "/card.json");
    std::string stats = read_file(dir + "/" + kStatsFile);
    size_t peak = stats.find("stack_peak ");
    if (peak != std::string::npos) r->stack_peak = std::atol(stats.c_str() + peak + 11);
    remove_folder(dir);
}

// A field of a dosrun --batch line: backslash, tab and line feed escaped.
std::string batch_field(const std::string& key, const std::string& value) {
    std::string out = "\t" + key + "=";
    for (char ch : value) {
        if (ch == '\\') out += "\\\\";
        else if (ch == '\t') out += "\\t";
        else if (ch == '\n') out += "\\n";
        else out += ch;
    }
    return out;
}

// The batch line of one run in dir, as start_of and run_piped would set it up.
std::string batch_line(const std::string& dir, const DosRunItem& item) {
    const E2eCase& c = *item.c;
    write_file(dir + "/keys.in", c.keys);
    std::string line = "dir=" + dir;  // folders from make_temp_folder hold no tab or backslash
    line += batch_field("in", dir + "/keys.in");
    line += batch_field("out", dir + "/out.txt");
    line += batch_field("err", dir + (item.merged ? "/out.txt" : "/err.txt"));
    line += batch_field("status", dir + "/status.txt");
    line += batch_field("unset", "ULTRASND") + batch_field("unset", "BLASTER");
    line += batch_field("env", "KORVSET_CARD=emulated:" + dir + "/card.json");
    line += batch_field("env", "KORVSET_TRACE=" + dir + "/trace.txt");
    for (const auto& kv : c.env) line += batch_field("env", kv.first + "=" + kv.second);
    std::vector<std::string> argv = command_line(item.build, c);
    for (size_t i = 1; i < argv.size(); ++i) line += batch_field("arg", argv[i]);
    return line + "\n";
}

// dosrun --batch on the lines; its own messages (none when it works) in *said.
void run_batch_file(const std::string& batch, const std::string& said) {
    ProgramStart start;
    start.in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    start.out = start.err = open(said.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (start.in >= 0 && start.out >= 0) {
        pid_t pid = spawn_program({std::string(KORVSET_BIN_DIR) + "/dosrun", "--batch", batch}, start);
        if (pid >= 0) wait_status(pid);
    }
    for (int fd : {start.in, start.out})
        if (fd >= 0) close(fd);
}

}  // namespace

E2eResult run_case(Build build, const E2eCase& c, bool merged) {
    E2eResult r;
    std::string dir = case_folder(c);
    if (dir.empty()) return r;
    if (build == Build::Host && c.console_rows > 0) run_host_console(dir, c, &r);
    else run_piped(command_line(build, c), dir, c, merged, &r);
    collect(dir, &r);
    return r;
}

std::vector<E2eResult> run_dos_cases(const std::vector<DosRunItem>& items) {
    std::vector<E2eResult> results(items.size());
    std::vector<std::string> dirs(items.size());
    std::string lines;
    for (size_t i = 0; i < items.size(); ++i) {
        if (items[i].c->output != Output::Read) continue;
        dirs[i] = case_folder(*items[i].c);
        if (!dirs[i].empty()) lines += batch_line(dirs[i], items[i]);
    }
    if (!lines.empty()) {
        std::string batch_dir = make_temp_folder("korvset-batch");
        write_file(batch_dir + "/runs", lines);
        run_batch_file(batch_dir + "/runs", batch_dir + "/said");
        remove_folder(batch_dir);
    }
    for (size_t i = 0; i < items.size(); ++i) {
        const DosRunItem& item = items[i];
        std::string status = dirs[i].empty() ? "" : read_file(dirs[i] + "/status.txt");
        if (status.empty()) {  // not batched, or the batch ended before it
            if (!dirs[i].empty()) remove_folder(dirs[i]);
            results[i] = run_case(item.build, *item.c, item.merged);
            continue;
        }
        E2eResult& r = results[i];
        r.status = std::atoi(status.c_str());
        r.out = read_file(dirs[i] + "/out.txt");
        if (!item.merged) r.err = read_file(dirs[i] + "/err.txt");
        collect(dirs[i], &r);
    }
    return results;
}

std::vector<E2eResult> run_dos_cases(const std::vector<E2eCase>& cases, Build build) {
    std::vector<DosRunItem> items;
    for (const E2eCase& c : cases) items.push_back({&c, build});
    return run_dos_cases(items);
}

namespace {

// Whether the DOS program is the first row of its file: the later rows run the same file on
// other processors.
bool first_row_of_its_file(unsigned program) {
    for (unsigned i = 0; i < program; ++i)
        if (std::string(kDosPrograms[i].file) == kDosPrograms[program].file) return false;
    return true;
}

// Whether check_case makes the run with both streams in one. The order in which a program's
// two streams meet is the order of its own writes, which no processor changes: a DOS file is
// checked so on the first processor it runs on.
bool checks_merged(Build build, const E2eCase& c) {
    if (is_dos(build) && !first_row_of_its_file(build.program)) return false;
    return c.console_rows == 0 && c.output == Output::Read && build.kind != Build::DOS_HOSTILE;
}

using RunKey = std::tuple<const E2eCase*, Build, bool>;
std::map<RunKey, E2eResult>& prefetched() {
    static std::map<RunKey, E2eResult> runs;
    return runs;
}

// The DOS runs of the current suite's selected cases that share c's table, made in one
// dosrun process and kept for check_case. Nothing when c is in no registered table.
void prefetch_dos_runs(const E2eCase& c) {
    const std::pair<const E2eCase*, size_t>* table = nullptr;
    for (const auto& t : e2e_tables())
        if (&c >= t.first && &c < t.first + t.second) table = &t;
    const ::testing::TestSuite* suite = ::testing::UnitTest::GetInstance()->current_test_suite();
    if (!table || !suite) return;
    std::vector<DosRunItem> items;
    for (int i = 0; i < suite->total_test_count(); ++i) {
        const ::testing::TestInfo* info = suite->GetTestInfo(i);
        if (!info->should_run()) continue;
        std::string name = info->name();
        name = name.substr(name.find('/') + 1);
        for (size_t k = 0; k < table->second; ++k) {
            const E2eCase& other = table->first[k];
            for (Build b : e2e_builds()) {
                if (!is_dos(b) || name != other.name + build_suffix(b)) continue;
                items.push_back({&other, b, false});
                if (checks_merged(b, other)) items.push_back({&other, b, true});
            }
        }
    }
    std::vector<E2eResult> results = run_dos_cases(items);
    for (size_t i = 0; i < items.size(); ++i)
        prefetched()[RunKey{items[i].c, items[i].build, items[i].merged}] = results[i];
}

// The run of c on build: made with the suite's other DOS runs when it can be.
E2eResult run_checked(Build build, const E2eCase& c, bool merged) {
    if (!is_dos(build)) return run_case(build, c, merged);
    RunKey key{&c, build, merged};
    if (!prefetched().count(key)) prefetch_dos_runs(c);
    auto it = prefetched().find(key);
    if (it == prefetched().end()) return run_case(build, c, merged);
    E2eResult r = std::move(it->second);
    prefetched().erase(it);
    return r;
}

// The length of a "delay N" line, or -1 for any other line.
long delay_of(const std::string& line) {
    unsigned long ms = 0;
    int end = 0;
    if (std::sscanf(line.c_str(), "delay %lu%n", &ms, &end) != 1 || size_t(end) != line.size()) return -1;
    return long(ms);
}

// Whether the actual trace is the expected one, a pause allowed to last up to 1 ms and a
// thousandth longer than asked: a DOS program times its pauses on the PC's clock, so the
// instructions around the clock's reads add a fraction of a millisecond, which the runner's
// card hears once it passes a whole one. A pause shorter than asked never matches.
bool same_trace(const std::string& expected, const std::string& actual) {
    if (expected == actual) return true;
    std::istringstream e(expected), a(actual);
    std::string el, al;
    while (true) {
        bool more_e = bool(std::getline(e, el)), more_a = bool(std::getline(a, al));
        if (more_e != more_a) return false;
        if (!more_e) return true;
        if (el == al) continue;
        long asked = delay_of(el), waited = delay_of(al);
        if (asked < 0 || waited < asked || waited > asked + 1 + asked / 1000) return false;
    }
}

}  // namespace

void check_case(Build build, const E2eCase& c) {
    if (is_dos(build) && !KORVSET_DOS_BUILD) GTEST_SKIP() << "the DOS build is off";
    if (build == Build::Host && !c.dos_stdout_device.empty()) GTEST_SKIP() << "a DOS device";
    E2eResult r = run_checked(build, c, false);
    EXPECT_EQ(c.out, r.out) << "standard output";
    EXPECT_EQ(c.err, r.err) << "standard error";
    EXPECT_EQ(c.status, r.status) << "exit status";
    if (is_dos(build) && std::string(dos_program(build).file) == "KORVSET.EXE" && r.stack_peak >= 0) {
        ASSERT_GT(korvset_stack_bound(), kInterruptReserve) << "platform/dos/KORVSET.asm gives no stack bound";
        EXPECT_LE(r.stack_peak, korvset_stack_bound() - kInterruptReserve)
            << "the machine stack went deeper than the code generator's bound less its interrupt reserve";
    }
    if (!c.trace.empty()) {
        if (!same_trace(c.trace, r.trace)) {
            EXPECT_EQ(c.trace, r.trace) << "trace";
        }
    }
    if (!c.state_after.empty()) {
        nlohmann::json actual = nlohmann::json::parse(r.state, nullptr, false);
        ASSERT_FALSE(actual.is_discarded()) << "state file after the run is not JSON:\n" << r.state;
        expect_contains(nlohmann::json::parse(c.state_after), actual, "");
    }
    // Both streams in one (2>&1): every line whole, in an order the two streams allow. The
    // hostile start changes nothing here, so that variant does without the second run.
    if (checks_merged(build, c)) {
        E2eResult m = run_checked(build, c, true);
        EXPECT_TRUE(is_line_interleaving(m.out, c.out, c.err))
            << "standard output and standard error in one, line by line:\n" << m.out;
    }
}

std::string paged_rows(const std::string& text, int page_rows, int columns, bool terminal) {
    std::string out;
    int rows = 0;
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        int length = int(end - start);
        int line_rows = (terminal && length > 0 ? length - 1 : length) / columns + 1;
        if (rows && rows + line_rows > page_rows) {
            out += '\r';
            rows = 0;
        }
        out += text.substr(start, end + 1 - start);
        rows += line_rows;
        if (rows >= page_rows) {
            out += '\r';
            rows = 0;
        }
        start = end + 1;
    }
    return out;
}
