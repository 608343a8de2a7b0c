// What a hostile or unlucky set-up does to a run of either program on the emulated card: a
// folder that may be written but not listed, FIFOs, too little memory, links and files of other
// users in a shared folder, a state that cannot be written back, folders that are missing.
// Nothing is lost, nothing hangs, no other user's file is touched. Faults that depend on who runs
// are run as root and as another user (nobody, when the tests run as root).
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "hostcard/host_card.h"
#include "support/child_process.h"
#include "support/test_files.h"

namespace {

const std::string kBin = KORVSET_BIN_DIR;
constexpr uid_t kNobody = 65534;
constexpr uid_t kStranger = 65533;  // a third user, owner of what is planted
constexpr int kTimeoutSeconds = 20;  // far above any run here: a run that takes it has hung

enum class Program { Host, Dos };
enum class User { Root, Other };

// The program as user uid runs it: another user's run takes the copy it can reach.
std::vector<std::string> program_argv(Program program, uid_t uid) {
    const std::string bin = uid != 0 && uid != geteuid() ? bin_dir_for_other_users() : kBin;
    if (program == Program::Host) return {bin + "/korvset"};
    return {bin + "/dosrun", bin + "/KORVSET.EXE"};
}

const char* name_of(Program program) { return program == Program::Host ? "host" : "dos"; }

// Who a run of user runs as: root, or (for Other) nobody when the tests run as root and this
// user otherwise.
uid_t uid_of(User user) { return user == User::Root ? 0 : (geteuid() == 0 ? kNobody : geteuid()); }

// Why user cannot be had here, or "".
std::string unavailable(User user) {
    if (user == User::Root && geteuid() != 0) return "needs root";
    if (user == User::Other && geteuid() == 0 && bin_dir_for_other_users().empty()) return "no copy of the programs";
    return "";
}

struct ProgramRun {
    Program program = Program::Host;
    std::vector<std::string> args;
    std::string folder;      // the run's current folder
    std::string card;        // KORVSET_CARD=emulated:card; "": KORVSET_CARD unset
    std::string trace = {};  // KORVSET_TRACE, when not empty
    uid_t uid = 0;           // 0: as the tests run
    rlim_t memory_kb = 0;    // a limit on the address space, when not 0
    unsigned timeout = kTimeoutSeconds;  // seconds after which the run is taken to hang
    rlim_t file_kb = 0;      // a limit on the size of a file written (ulimit -f), when not 0
    int output = -1;         // the standard output, when not -1 (a pipe), else the file out
    std::string out_to = {}, err_to = {};  // where standard output and error go instead, e.g. /dev/full
    mode_t umask = 022;
    std::vector<std::pair<std::string, std::string>> env = {};  // set after the others; a "" value unsets
    std::vector<int> closed = {};  // standard descriptors the run starts without
};

struct Outcome {
    int status = -1;  // 128 + N for a signal
    std::string out, err;
};

pid_t start(const ProgramRun& r, const std::string& out, const std::string& err) {
    std::vector<std::string> argv = program_argv(r.program, r.uid);
    argv.insert(argv.end(), r.args.begin(), r.args.end());
    ProgramStart how;
    how.in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    how.out = r.output >= 0 ? fcntl(r.output, F_DUPFD_CLOEXEC, 3)
                            : open((r.out_to.empty() ? out : r.out_to).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    how.err = open((r.err_to.empty() ? err : r.err_to).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    for (int fd : r.closed) {
        int& handle = fd == 0 ? how.in : fd == 1 ? how.out : how.err;
        close(handle);
        handle = -1;
    }
    how.folder = r.folder;
    how.unset = {"BLASTER", "ULTRASND", "KORVSET_TRACE", "KORVSET_CARD"};
    if (!r.card.empty()) how.set.push_back({"KORVSET_CARD", "emulated:" + r.card});
    if (!r.trace.empty()) how.set.push_back({"KORVSET_TRACE", r.trace});
    for (const auto& [name, value] : r.env) {
        if (value.empty()) how.unset.push_back(name);
        else how.set.push_back({name, value});
    }
    how.umask = r.umask;
    how.user = r.uid;
    how.memory_kb = r.memory_kb;
    how.file_kb = r.file_kb;
    how.alarm_seconds = r.timeout;
    pid_t pid = spawn_program(argv, how);
    for (int fd : {how.in, how.out, how.err}) {
        if (fd >= 0) close(fd);
    }
    return pid;
}

// Starts r with its standard output a pipe that holds 4 KiB, and returns once output has come:
// the card is then open, and the run waits for its output to be read. *output is the pipe's
// end to read; release_held reads it to its end, and the run goes on.
pid_t start_held(ProgramRun r, const std::string& err, int* output) {
    int ends[2];
    if (pipe(ends) != 0) return -1;
    fcntl(ends[0], F_SETPIPE_SZ, 4096);
    r.output = ends[1];
    pid_t pid = start(r, "", err);
    close(ends[1]);
    int held = 0;
    for (int wait = 0; wait < kTimeoutSeconds * 100 && held == 0; ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ioctl(ends[0], FIONREAD, &held);
    }
    *output = ends[0];
    return pid;
}

void release_held(int output) {
    char drain[4096];
    while (read(output, drain, sizeof drain) > 0) {}
    close(output);
}

class ReliabilityTest : public ::testing::Test {
protected:
    void SetUp() override {
        scratch_ = make_temp_folder("korvset-reliability");
        ASSERT_NE("", scratch_);
        chmod(scratch_.c_str(), 0755);  // another user reaches the folders inside
    }
    void TearDown() override {
        chmod_all(scratch_);
        remove_folder(scratch_);
    }

    // A new folder in the scratch folder, owned by uid, with mode.
    std::string folder(const std::string& name, uid_t uid, mode_t mode) {
        std::string path = scratch_ + "/" + name;
        mkdir(path.c_str(), 0700);
        if (chown(path.c_str(), uid, uid) != 0 && uid != geteuid()) ADD_FAILURE() << "chown " << path;
        chmod(path.c_str(), mode);
        return path;
    }
    void own(const std::string& path, uid_t uid) {
        if (lchown(path.c_str(), uid, uid) != 0 && uid != geteuid()) ADD_FAILURE() << "lchown " << path;
    }

public:
    Outcome run(const ProgramRun& r) {
        std::string out = scratch_ + "/.out", err = scratch_ + "/.err";
        Outcome o;
        o.status = wait_status(start(r, out, err));
        o.out = r.out_to.empty() ? read_file(out) : "";
        o.err = r.err_to.empty() ? read_file(err) : "";
        return o;
    }

protected:
    // The names in a folder, sorted.
    static std::vector<std::string> entries(const std::string& dir) {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }

    // Let the tests remove what a run made, whatever its mode.
    static void chmod_all(const std::string& path) {
        std::error_code ignored;
        for (auto it = std::filesystem::recursive_directory_iterator(path, ignored);
             it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
            if (it->is_directory(ignored)) chmod(it->path().c_str(), 0700);
        }
    }

    std::string scratch_;
};

// The ERROR lines of a run, the report's advice on ULTRASND and BLASTER left out.
std::vector<std::string> error_lines(const std::string& err) {
    std::vector<std::string> lines;
    size_t begin = 0;
    while (begin < err.size()) {
        size_t end = err.find('\n', begin);
        if (end == std::string::npos) end = err.size();
        std::string line = err.substr(begin, end - begin);
        if (!line.empty() && line.back() == '\r') line.pop_back();  // DOS line ends
        if (line.rfind("ERROR: ", 0) == 0 && line.find("ULTRASND") == std::string::npos) lines.push_back(line);
        begin = end + 1;
    }
    return lines;
}

// --- The lock of the card needs no more than the write itself ---

const std::vector<std::vector<std::string>> kChanges = {
    {"/gusport", "260"}, {"/gusbuf", "9"},     {"/gusdma", "7"},    {"/sbport", "240"},  {"/sbirq", "7"},
    {"/sbdma", "3"},     {"/oplport", "0"},    {"/mpuport", "300"}, {"/tandyport", "2e0"}, {"/cmsport", "230"},
    {"/cdport", "260"},  {"/ne2kport", "320"}, {"/mainvol", "50"},  {"/oplvol", "51"},   {"/sbvol", "52"},
    {"/cdvol", "53"},    {"/gusvol", "54"},    {"/psgvol", "55"},   {"/mouserate", "100"}, {"/joy", "1"},
};

// A folder the user may write and enter but not list: twenty saves at once, host and DOS
// programs mixed, all survive; the reference is one run with every change.
TEST_F(ReliabilityTest, ParallelSavesInAFolderThatCannotBeListedKeepEveryChange) {
    if (!unavailable(User::Other).empty()) GTEST_SKIP() << unavailable(User::Other);
    uid_t uid = uid_of(User::Other);
    ProgramRun reference{Program::Host, {}, scratch_, scratch_ + "/reference.json"};
    for (const auto& change : kChanges) reference.args.insert(reference.args.end(), change.begin(), change.end());
    ASSERT_EQ(0, run(reference).status);

    std::string dir = folder("card", uid, 0700);
    write_file(dir + "/card.json", "{}");
    own(dir + "/card.json", uid);
    chmod(dir.c_str(), 0300);
    std::vector<pid_t> runs;
    for (size_t i = 0; i < kChanges.size(); ++i) {
        ProgramRun r{i % 2 && KORVSET_DOS_BUILD ? Program::Dos : Program::Host, kChanges[i], dir, dir + "/card.json"};
        r.args.push_back("/save");
        r.uid = uid;
        std::string name = scratch_ + "/.par" + std::to_string(i);
        runs.push_back(start(r, name + ".out", name + ".err"));
    }
    for (size_t i = 0; i < runs.size(); ++i) {
        EXPECT_EQ(0, wait_status(runs[i])) << read_file(scratch_ + "/.par" + std::to_string(i) + ".err");
    }
    chmod(dir.c_str(), 0700);
    nlohmann::json expected = nlohmann::json::parse(read_file(scratch_ + "/reference.json"));
    nlohmann::json actual = nlohmann::json::parse(read_file(dir + "/card.json"));
    EXPECT_EQ(expected["registers"], actual["registers"]);
    EXPECT_EQ(expected["registers"], actual["flash"]);
}

// Runs started at once on one state file: twenty of them change a setting and save it, spread
// among the others, which read the card and write back what they read. Every run waits its turn
// however many wait: all end with 0, and no change is overwritten by a run that read before it.
TEST_F(ReliabilityTest, CrowdsOfRunsWaitTheirTurnAndKeepEveryChange) {
    ProgramRun reference{Program::Host, {"/save"}, scratch_, scratch_ + "/reference.json"};
    for (const auto& change : kChanges) reference.args.insert(reference.args.end(), change.begin(), change.end());
    ASSERT_EQ(0, run(reference).status);
    nlohmann::json expected = nlohmann::json::parse(read_file(reference.card));

    for (size_t crowd : {200, 1000}) {
        SCOPED_TRACE(std::to_string(crowd) + " runs");
        std::string dir = folder("crowd" + std::to_string(crowd), geteuid(), 0700);
        write_file(dir + "/card.json", "{}");
        size_t every = crowd / kChanges.size();
        std::vector<pid_t> runs;
        for (size_t i = 0; i < crowd; ++i) {
            // The DOS runner is far larger: the larger crowd is of the host program alone.
            Program program = crowd <= 200 && i % 2 && KORVSET_DOS_BUILD ? Program::Dos : Program::Host;
            ProgramRun r{program, {}, dir, dir + "/card.json"};
            if (i % every == 0) {
                r.args = kChanges[i / every];
                r.args.push_back("/save");
            }
            r.timeout = 600;  // they run one after another
            runs.push_back(start(r, "/dev/null", dir + "/.err" + std::to_string(i)));
        }
        std::map<int, size_t> statuses;
        for (size_t i = 0; i < runs.size(); ++i) {
            int status = wait_status(runs[i]);
            if (statuses[status]++ == 0 && status != 0) ADD_FAILURE() << read_file(dir + "/.err" + std::to_string(i));
        }
        nlohmann::json actual = nlohmann::json::parse(read_file(dir + "/card.json"));
        size_t lost = 0;
        for (const auto& change : expected["registers"].items()) {
            const std::string& key = change.key();
            lost += actual["registers"][key] != change.value() || actual["flash"][key] != change.value();
        }
        std::string counts;
        for (const auto& [status, count] : statuses) {
            counts += " " + std::to_string(count) + " x " + std::to_string(status);
        }
        printf("%zu runs at once on one card: statuses%s; changes lost: %zu of %zu\n", crowd, counts.c_str(), lost,
               kChanges.size());
        EXPECT_EQ((std::map<int, size_t>{{0, crowd}}), statuses);
        EXPECT_EQ(0u, lost);
    }
}

// Runs killed at any moment, in a folder that cannot be listed and in a normal one, a missing
// state file among them: at most the one temporary file stays, and the state is whole.
TEST_F(ReliabilityTest, KilledRunsLeaveAtMostOneTemporaryFileInEveryFolderMode) {
    if (!unavailable(User::Other).empty()) GTEST_SKIP() << unavailable(User::Other);
    uid_t uid = uid_of(User::Other);
    for (mode_t mode : {0300, 0700}) {
        for (Program program : {Program::Host, Program::Dos}) {
            if (program == Program::Dos && !KORVSET_DOS_BUILD) continue;
            SCOPED_TRACE(std::string(name_of(program)) + (mode == 0300 ? " 0300" : " 0700"));
            std::string dir = folder(std::string("killed-") + name_of(program) + std::to_string(mode), uid, 0700);
            chmod(dir.c_str(), mode);
            for (int i = 0; i < 40; ++i) {
                ProgramRun r{program, {"/sbport", "240", "/save"}, dir, dir + "/card.json"};
                r.uid = uid;
                pid_t pid = start(r, scratch_ + "/.out", scratch_ + "/.err");
                std::this_thread::sleep_for(std::chrono::microseconds(400 * (i % 20)));
                kill(pid, SIGKILL);
                wait_status(pid);
            }
            chmod(dir.c_str(), 0700);
            for (const auto& entry : std::filesystem::directory_iterator(dir)) {
                std::string name = entry.path().filename();
                EXPECT_TRUE(name == "card.json" || name == ".card.json.tmp") << name;
            }
            if (file_exists(dir + "/card.json")) {
                EXPECT_FALSE(nlohmann::json::parse(read_file(dir + "/card.json"), nullptr, false).is_discarded());
            }
        }
    }
}

// A lock that cannot be taken (here: a state file the user may write but not read) ends the run
// before the card is touched, with one ERROR line and status 1.
TEST_F(ReliabilityTest, LockThatCannotBeTakenEndsTheRunBeforeTheCard) {
    if (!unavailable(User::Other).empty()) GTEST_SKIP() << unavailable(User::Other);
    uid_t uid = uid_of(User::Other);
    std::string dir = folder("unreadable", uid, 0700);
    write_file(dir + "/card.json", "{}");
    own(dir + "/card.json", uid);
    chmod((dir + "/card.json").c_str(), 0200);
    for (Program program : {Program::Host, Program::Dos}) {
        if (program == Program::Dos && !KORVSET_DOS_BUILD) continue;
        SCOPED_TRACE(name_of(program));
        ProgramRun r{program, {"/sbport", "240", "/save"}, dir, dir + "/card.json", dir + "/trace"};
        r.uid = uid;
        Outcome o = run(r);
        EXPECT_EQ(1, o.status);
        EXPECT_EQ("ERROR: " + r.card + ": cannot read: Permission denied\n", o.err);
        EXPECT_EQ("", read_file(r.trace));
    }
    chmod((dir + "/card.json").c_str(), 0600);
    EXPECT_EQ("{}", read_file(dir + "/card.json"));
}

// --- No open blocks ---

class ProgramTest : public ReliabilityTest, public ::testing::WithParamInterface<Program> {
protected:
    void SetUp() override {
        if (GetParam() == Program::Dos && !KORVSET_DOS_BUILD) GTEST_SKIP() << "the DOS build is off";
        ReliabilityTest::SetUp();
    }
    ProgramRun in_scratch(std::vector<std::string> args) {
        return ProgramRun{GetParam(), std::move(args), scratch_, scratch_ + "/card.json"};
    }
};

// A FIFO nobody reads is one ERROR line and status 1 before the card is touched; with a reader
// it takes the trace. A firmware file that is a FIFO is status 10 at once.
TEST_P(ProgramTest, FifosNeverHoldTheRun) {
    std::string fifo = scratch_ + "/fifo";
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    ProgramRun traced = in_scratch({"/sbport", "240"});
    traced.trace = fifo;
    Outcome o = run(traced);
    EXPECT_EQ(1, o.status);
    EXPECT_EQ("ERROR: " + fifo + ": cannot open the trace: a FIFO that nobody reads\n", o.err);
    EXPECT_FALSE(file_exists(scratch_ + "/card.json")) << "the card was opened";

    std::string taken = scratch_ + "/taken";
    std::thread reader([&] { write_file(taken, read_file(fifo)); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the reader opens the FIFO
    o = run(traced);
    reader.join();
    EXPECT_EQ(0, o.status) << o.err;
    EXPECT_EQ(0u, read_file(taken).rfind("out8 1d0 cc\nout8 1d0 00\nin8 1d2 dd\n", 0)) << read_file(taken);

    traced.trace = "/dev/stderr";
    o = run(traced);
    EXPECT_EQ(0, o.status) << o.err;
    EXPECT_NE(std::string::npos, o.err.find("out8 1d0 cc\nout8 1d0 00\nin8 1d2 dd\n")) << o.err;

    o = run(in_scratch({"/flash", "fifo"}));
    EXPECT_EQ(10, o.status);
    EXPECT_EQ(std::vector<std::string>{"ERROR: unable to open firmware file fifo"}, error_lines(o.err));
}

// A state that cannot be written back fails the run with 1, unless its status already tells
// of a failure of its own: the CD load that finds no image (97) is no such failure.
TEST_P(ProgramTest, StateNotWrittenBackTurnsASuccessIntoStatusOne) {
    const std::string state = R"({"cd": {"images": ["a.iso"], "loaded": 1}})";
    const struct {
        std::vector<std::string> args;
        int status;
    } cases[] = {
        {{"/cdload", "0"}, 1},   // 97 when the state is saved
        {{"/cdload", "1"}, 1},   // 0
        {{"/cdload", "9"}, 98},  // the card refused: its own failure
        {{"/sbport", "999"}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        write_file(scratch_ + "/card.json", state);
        chmod((scratch_ + "/card.json").c_str(), 0444);
        Outcome o = run(in_scratch(c.args));
        EXPECT_EQ(c.status, o.status) << o.err;
        std::vector<std::string> errors = error_lines(o.err);
        ASSERT_FALSE(errors.empty());
        EXPECT_EQ("ERROR: " + scratch_ + "/card.json: the card's state was not saved: " + scratch_ +
                      "/card.json is read-only",
                  errors.back());
        EXPECT_EQ(state, read_file(scratch_ + "/card.json"));
        unlink((scratch_ + "/card.json").c_str());
    }
}

// The state file's missing folders are made for any path; where they cannot be, the run ends
// before the card is touched.
TEST_P(ProgramTest, MissingFoldersAreMadeOrTheRunEndsBeforeTheCard) {
    ProgramRun r = in_scratch({"/sbport", "240"});
    r.card = scratch_ + "/new/deeper/card.json";
    r.trace = scratch_ + "/trace";
    Outcome o = run(r);
    EXPECT_EQ(0, o.status) << o.err;
    EXPECT_EQ(0x240, nlohmann::json::parse(read_file(r.card))["registers"]["sb_port"]);
    EXPECT_EQ(0700u, file_mode(scratch_ + "/new"));

    write_file(scratch_ + "/file", "");
    unlink(r.trace.c_str());
    r.card = scratch_ + "/file/sub/card.json";
    o = run(r);
    EXPECT_EQ(1, o.status);
    EXPECT_EQ("ERROR: " + r.card + ": creating the folder " + scratch_ + "/file/sub: Not a directory\n", o.err);
    EXPECT_EQ("", read_file(r.trace));
}

// The least memory in which a run of program on a small state completes: the program's own
// floor, found by halving.
rlim_t memory_floor_kb(ReliabilityTest& test, const ProgramRun& small);

// Modes of everything a run makes, under any umask: the state file and its folders are the
// user's alone (the password is in it); the trace is as the umask leaves it.
TEST_P(ProgramTest, ModesOfWhatARunMakes) {
    for (mode_t mask : {0000, 0022, 0077}) {
        SCOPED_TRACE("umask " + std::to_string(mask));
        std::string top = scratch_ + "/made" + std::to_string(mask);
        ProgramRun r = in_scratch({"/sbport", "240", "/save"});
        r.card = top + "/deeper/card.json";
        r.trace = scratch_ + "/trace" + std::to_string(mask);
        r.umask = mask;
        Outcome o = run(r);
        ASSERT_EQ(0, o.status) << o.err;
        EXPECT_EQ(0700u, file_mode(top));
        EXPECT_EQ(0700u, file_mode(top + "/deeper"));
        EXPECT_EQ(0600u, file_mode(r.card));
        EXPECT_EQ(0644u & ~mask, file_mode(r.trace));
    }
}

// Without KORVSET_CARD the state file is in the user's state folder, made with its folders;
// without a home, nothing is made and the run ends before the card. A relative XDG_STATE_HOME
// is no state folder and counts as unset, as the XDG base directory rules say.
TEST_P(ProgramTest, WithoutKorvsetCardTheStateIsInTheUsersStateFolder) {
    const struct {
        std::string xdg, home;  // "" unset; from the scratch folder when absolute, else as it is
        std::string made;       // the state file, from the scratch folder; "" for none
    } cases[] = {
        {"/xdg", "/home", "/xdg/korvset/card.json"},
        {"", "/home", "/home/.local/state/korvset/card.json"},
        {"xdg", "/home", "/home/.local/state/korvset/card.json"},
        {"./xdg", "/home", "/home/.local/state/korvset/card.json"},
        {"", "", ""},
        {"xdg", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("XDG_STATE_HOME=" + c.xdg + " HOME=" + c.home);
        std::string dir = scratch_ + "/user" + std::to_string(&c - cases);
        mkdir(dir.c_str(), 0755);
        if (!c.home.empty()) mkdir((dir + c.home).c_str(), 0755);
        ProgramRun r{GetParam(), {"/sbport", "240"}, dir, ""};
        r.env = {{"XDG_STATE_HOME", c.xdg[0] == '/' ? dir + c.xdg : c.xdg}, {"HOME", c.home.empty() ? "" : dir + c.home}};
        Outcome o = run(r);
        if (c.made.empty()) {
            EXPECT_EQ(1, o.status);
            EXPECT_EQ(std::vector<std::string>{"ERROR: neither XDG_STATE_HOME nor HOME is set: set "
                                               "KORVSET_CARD=emulated:PATH"},
                      error_lines(o.err));
            EXPECT_EQ(std::vector<std::string>{}, entries(dir));
            continue;
        }
        EXPECT_EQ(0, o.status) << o.err;
        EXPECT_EQ(0x240, nlohmann::json::parse(read_file(dir + c.made))["registers"]["sb_port"]);
        EXPECT_EQ(0600u, file_mode(dir + c.made));
        std::string folder = c.made.substr(0, c.made.rfind('/'));
        EXPECT_EQ(0700u, file_mode(dir + folder));
        if (c.xdg[0] == '/') {
            EXPECT_EQ(std::vector<std::string>{}, entries(dir + c.home)) << "made in the home too";
        } else {
            EXPECT_EQ(std::vector<std::string>{c.home.substr(1)}, entries(dir)) << "made in the run's folder too";
        }
    }
}

// An unread FIFO where the run opens a file of the card's: the state file, its temporary
// file, the USB drive's folder and an image in it. None of them holds the run.
TEST_P(ProgramTest, AFifoInPlaceOfAnyCardFileNeverHoldsTheRun) {
    const std::string mpu = R"({"mode": 3})";
    const struct {
        const char* fifo;
        std::string state;  // "" leaves the FIFO as the state file
        std::vector<std::string> args;
        int status;
        std::string error;  // the last ERROR line, @ for the scratch folder; "" for none
    } cases[] = {
        {"card.json", "", {"/sbport", "240"}, 1, "ERROR: @/card.json: not a regular file"},
        {".card.json.tmp", mpu, {"/sbport", "240"}, 0, ""},
        {"drive", R"({"mode": 3, "cd": {"drive": "drive"}})", {"/cdlist"}, 99, ""},
        {"usb/a.iso", R"({"mode": 3, "cd": {"drive": "usb"}})", {"/cdlist"}, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fifo);
        std::string fifo = scratch_ + "/" + c.fifo;
        mkdir((scratch_ + "/usb").c_str(), 0700);
        if (!c.state.empty()) write_file(scratch_ + "/card.json", c.state);
        ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
        Outcome o = run(in_scratch(c.args));
        EXPECT_EQ(c.status, o.status) << o.err;
        std::string error = c.error;
        if (!error.empty()) error.replace(error.find('@'), 1, scratch_);
        std::vector<std::string> errors = error_lines(o.err);
        EXPECT_EQ(error, errors.empty() ? "" : errors.back());
        if (c.state == mpu) {
            EXPECT_EQ(0x240, nlohmann::json::parse(read_file(scratch_ + "/card.json"))["registers"]["sb_port"]);
        }
        unlink(fifo.c_str());
        unlink((scratch_ + "/card.json").c_str());
    }
}

// The stop when memory runs out, on its own: one ERROR line, status 1, the state file as it was
// and no save printed.
TEST_P(ProgramTest, OutOfMemoryStopsWithTheStateAsItWas) {
    if (KORVSET_SANITIZED) GTEST_SKIP() << "the sanitizers need far more address space";
    const std::string big = "{\"cd\": {\"images\": [\"" + std::string(900000, 'x') + ".iso\"]}}";
    ProgramRun r = in_scratch({"/sbport", "240", "/save"});
    r.memory_kb = memory_floor_kb(*this, in_scratch({"/sbport", "240"}));
    write_file(r.card, big);
    Outcome o = run(r);
    EXPECT_EQ(1, o.status);
    EXPECT_EQ(std::vector<std::string>{"ERROR: out of memory: the run was stopped and the card's state was not saved"},
              error_lines(o.err));
    EXPECT_EQ(big, read_file(r.card));
    EXPECT_EQ(std::string::npos, o.out.find("Settings saved to flash."));
    EXPECT_FALSE(file_exists(scratch_ + "/.card.json.tmp"));
}

// The address space of process pid, in KiB (VmSize), or 0.
rlim_t address_space_kb(pid_t pid) {
    std::string status = read_file("/proc/" + std::to_string(pid) + "/status");
    size_t at = status.find("VmSize:");
    return at == std::string::npos ? 0 : (rlim_t)strtoul(status.c_str() + at + 7, nullptr, 10);
}

// Memory that runs out once the card is open: while the run's output waits on a full pipe, its
// address space is held to what it uses then, and a little more. The write-back takes the
// memory set aside at the open, and the run saves; without that reserve the write-back of a
// large state would find no memory and stop the run with its ERROR line, the file as it was.
TEST_P(ProgramTest, MemoryThatRunsOutAfterTheOpenStillSaves) {
    if (KORVSET_SANITIZED) GTEST_SKIP() << "the sanitizers map memory of their own as the run goes";
    constexpr rlim_t kSlackKb = 512;
    // A long network name makes the state large; the list of images, the output that waits.
    std::vector<std::string> images;
    for (int i = 0; i < 600; ++i) images.push_back("image-" + std::to_string(i) + ".iso");
    const std::string ssid(800000, 'n');
    const std::string state =
        nlohmann::json({{"mode", 3}, {"wifi", {{"ssid", ssid}}}, {"cd", {{"images", images}}}}).dump();
    const std::string card = scratch_ + "/card.json";
    write_file(card, state);
    int output;
    pid_t pid = start_held(in_scratch({"/sbport", "240", "/cdlist"}), scratch_ + "/.err", &output);
    ASSERT_LT(0, pid);
    rlim_t used_kb = address_space_kb(pid);
    EXPECT_LT(0u, used_kb);
    struct rlimit limit = {(used_kb + kSlackKb) * 1024, RLIM_INFINITY};
    EXPECT_EQ(0, prlimit(pid, RLIMIT_AS, &limit, nullptr));
    release_held(output);
    EXPECT_EQ(0, wait_status(pid)) << read_file(scratch_ + "/.err");
    EXPECT_EQ(std::vector<std::string>{}, error_lines(read_file(scratch_ + "/.err")));
    nlohmann::json saved = nlohmann::json::parse(read_file(card));
    EXPECT_EQ(0x240, saved["registers"]["sb_port"]);
    EXPECT_EQ(ssid, saved["wifi"]["ssid"]);
    EXPECT_EQ(images.size(), saved["cd"]["images"].size());
    EXPECT_FALSE(file_exists(scratch_ + "/.card.json.tmp"));
}

// Every output the program writes, failing at its first write (a full device) or part of the
// way (a file that may grow no further): the run ends with status 1, as a failed write of
// standard output does, and the card's work is saved unless the failed output is the state
// file itself, which then stays as it was.
TEST_P(ProgramTest, EveryFailedOutputFailsTheRun) {
    enum Output { Out, Err, Trace, State };
    std::string images;
    for (int i = 0; i < 60; ++i) images += std::string(i ? ", " : "") + "\"image-" + std::to_string(10 + i) + ".iso\"";
    const std::string mpu = R"({"mode": 3})", listed = R"({"mode": 3, "cd": {"images": [)" + images + "]}}";
    const struct {
        const char* name;
        Output output;
        rlim_t file_kb;  // 0: a full device in place of the output
        std::vector<std::string> args;
        std::string state;
        std::string error;  // the last ERROR line, when standard error is not the output that fails
        bool saved;         // the run's changes reached the state file
        std::vector<std::pair<std::string, std::string>> env = {};
    } cases[] = {
        {"standard output full", Out, 0, {"/sbport", "240", "/save"}, mpu, "ERROR: not all output could be written", true},
        {"standard output cut", Out, 2, {"/??"}, mpu, "ERROR: not all output could be written", true},
        // The factory card's GUS mode: the report's advice on ULTRASND goes to standard error.
        {"standard error full", Err, 0, {"/sbport", "240", "/save"}, "{}", "", true},
        // A malformed BLASTER is quoted in full on standard error, past what the file may hold.
        {"standard error cut", Err, 4, {"/sbport", "240", "/save"}, R"({"mode": 5})", "", true,
         {{"BLASTER", std::string(10000, 'X')}}},
        {"trace full", Trace, 0, {"/sbport", "240", "/save"}, mpu,
         "ERROR: /dev/full: cannot write the trace: No space left on device", true},
        {"trace cut", Trace, 4, {"/cdlist"}, listed, "ERROR: @trace: cannot write the trace: File too large", true},
        {"state file cut", State, 1, {"/sbport", "240", "/save"}, mpu,
         "ERROR: @card: the card's state was not saved: writing @dir/.card.json.tmp: File too large", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramRun r = in_scratch(c.args);
        write_file(r.card, c.state);
        r.file_kb = c.file_kb;
        r.env = c.env;
        if (c.output == Trace) r.trace = c.file_kb ? scratch_ + "/trace" : "/dev/full";
        if (c.output == Out && !c.file_kb) r.out_to = "/dev/full";
        if (c.output == Err && !c.file_kb) r.err_to = "/dev/full";
        Outcome o = run(r);
        EXPECT_EQ(1, o.status) << o.err;
        std::string error = c.error;
        for (auto [mark, value] : {std::pair<std::string, std::string>{"@trace", r.trace}, {"@card", r.card},
                                   {"@dir", scratch_}}) {
            if (error.find(mark) != std::string::npos) error.replace(error.find(mark), mark.size(), value);
        }
        std::vector<std::string> errors = error_lines(o.err);
        if (c.output == Err) {
            EXPECT_EQ(c.file_kb * 1024, o.err.size()) << "what standard error took";
        } else {
            EXPECT_EQ(error, errors.empty() ? "" : errors.back()) << o.err;
        }
        std::string after = read_file(r.card);
        if (c.saved) {
            nlohmann::json doc = nlohmann::json::parse(after);
            EXPECT_EQ(c.args[0] == "/sbport" ? 0x240 : 0x220, doc["flash"]["sb_port"]) << after;
        } else {
            EXPECT_EQ(c.state, after);
        }
        EXPECT_FALSE(file_exists(scratch_ + "/.card.json.tmp"));
        unlink(r.card.c_str());
        unlink((scratch_ + "/trace").c_str());
    }
}

// Too little memory, from a limit at which the program cannot start up to one at which it has
// room: the run saves, or it ends with one ERROR line, status 1 and the state file as it was.
// "Settings saved to flash." is never printed for a save that is then lost. The sweep runs in
// slices side by side, one process each: slice k takes every kSlices-th limit from the floor
// plus k steps, so that each slice spans the whole range and meets both outcomes.
constexpr int kSlices = 6;

class LowMemorySlices : public ReliabilityTest, public ::testing::WithParamInterface<std::tuple<Program, int>> {
protected:
    static constexpr rlim_t kStepKb = 256, kRangeKb = 24 * 1024;

    void SetUp() override {
        if (program() == Program::Dos && !KORVSET_DOS_BUILD) GTEST_SKIP() << "the DOS build is off";
        if (KORVSET_SANITIZED) GTEST_SKIP() << "the sanitizers need far more address space";
        ReliabilityTest::SetUp();
    }
    Program program() const { return std::get<0>(GetParam()); }
    int slice() const { return std::get<1>(GetParam()); }
    ProgramRun in_scratch(std::vector<std::string> args) {
        return ProgramRun{program(), std::move(args), scratch_, scratch_ + "/card.json"};
    }
};

TEST_P(LowMemorySlices, NeverAbortsNorLosesAPrintedSave) {
    std::vector<std::string> images;
    for (int i = 0; i < 9000; ++i) images.push_back("image-" + std::to_string(i) + std::string(88, 'x') + ".iso");
    const std::string big = nlohmann::json({{"cd", {{"images", images}}}}).dump();
    ASSERT_GT(big.size(), 900000u);

    const rlim_t floor = memory_floor_kb(*this, in_scratch({"/sbport", "240"}));
    int saved = 0, refused = 0;
    for (rlim_t kb = floor + slice() * kStepKb; kb < floor + kRangeKb; kb += kSlices * kStepKb) {
        SCOPED_TRACE(std::to_string(kb) + " KiB");
        write_file(scratch_ + "/card.json", big);
        ProgramRun r = in_scratch({"/sbport", "240", "/save"});
        r.memory_kb = kb;
        Outcome o = run(r);
        std::string after = read_file(scratch_ + "/card.json");
        if (o.status == 0) {
            ++saved;
            EXPECT_EQ(0x240, nlohmann::json::parse(after)["flash"]["sb_port"]);
        } else {
            ++refused;
            EXPECT_EQ(1, o.status) << o.err;
            EXPECT_EQ(std::vector<std::string>{"ERROR: out of memory: the run was stopped and the card's state was "
                                               "not saved"},
                      error_lines(o.err));
            EXPECT_EQ(big, after);
            EXPECT_EQ(std::string::npos, o.out.find("Settings saved to flash.")) << "a save printed, then lost";
        }
    }
    EXPECT_GT(saved, 0);
    EXPECT_GT(refused, 0);
    printf("low memory, %s program, slice %d of %d: %d runs refused, %d saved, from %lu KiB\n", name_of(program()),
           slice() + 1, kSlices, refused, saved, (unsigned long)floor);
}

rlim_t memory_floor_kb(ReliabilityTest& test, const ProgramRun& small) {
    rlim_t low = 1024, high = 4 * 1024 * 1024;
    while (high - low > 64) {
        rlim_t mid = (low + high) / 2;
        write_file(small.card, "{}");
        ProgramRun r = small;
        r.memory_kb = mid;
        (test.run(r).status == 0 ? high : low) = mid;
    }
    return high;
}

INSTANTIATE_TEST_SUITE_P(Programs, LowMemorySlices,
                         ::testing::Combine(::testing::Values(Program::Host, Program::Dos), ::testing::Range(0, kSlices)),
                         [](const auto& info) {
                             return std::string(name_of(std::get<0>(info.param))) + "_" +
                                    std::to_string(std::get<1>(info.param));
                         });

// A change made beside a run by a program that takes no lock, while the run holds the card
// (its output waits on a full pipe): the write-back replaces nothing it did not read. One ERROR
// line, status 1, the change kept, no temporary file left.
TEST_P(ProgramTest, AChangeMadeBesideTheRunIsNeverOverwritten) {
    std::vector<std::string> images;
    for (int i = 0; i < 300; ++i) images.push_back("image-" + std::to_string(i) + ".iso");  // 6 KiB listed
    const std::string state = nlohmann::json({{"cd", {{"images", images}}}}).dump();
    const std::string other = R"({"mode": 2})";
    const std::string same_size = std::string(R"({"mode": 2})") + std::string(state.size() - other.size(), ' ');
    // The folder moved to DIR.old, and a new one beside it that holds the other state.
    auto set_aside = [&](const std::string& dir) {
        mkdir((dir + "2").c_str(), 0700);
        write_file(dir + "2/card.json", other);
        rename(dir.c_str(), (dir + ".old").c_str());
        return dir + "2";
    };
    const struct {
        const char* change;
        std::function<void(const std::string& dir)> make;
    } cases[] = {
        {"edited in place", [&](const std::string& dir) { write_file(dir + "/card.json", other); }},
        {"edited, same size, a later time",
         [&](const std::string& dir) {
             struct stat info;
             stat((dir + "/card.json").c_str(), &info);
             write_file(dir + "/card.json", same_size);
             struct timespec times[2] = {{0, UTIME_OMIT}, {info.st_mtim.tv_sec + 1, info.st_mtim.tv_nsec}};
             utimensat(AT_FDCWD, (dir + "/card.json").c_str(), times, 0);
         }},
        {"replaced by a rename",
         [&](const std::string& dir) {
             write_file(dir + "/new.json", other);
             rename((dir + "/new.json").c_str(), (dir + "/card.json").c_str());
         }},
        {"folder swapped",
         [&](const std::string& dir) { rename(set_aside(dir).c_str(), dir.c_str()); }},
        {"folder replaced by a link",
         [&](const std::string& dir) { symlink(set_aside(dir).c_str(), dir.c_str()); }},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.change);
        std::string dir = scratch_ + "/beside" + std::to_string(n++);
        mkdir(dir.c_str(), 0700);
        write_file(dir + "/card.json", state);
        ProgramRun r = in_scratch({"/sbport", "240", "/cdlist"});
        r.card = dir + "/card.json";
        int output;
        pid_t pid = start_held(r, scratch_ + "/.err", &output);
        ASSERT_LT(0, pid);
        c.make(dir);
        release_held(output);
        EXPECT_EQ(1, wait_status(pid));
        EXPECT_EQ(std::vector<std::string>{"ERROR: " + r.card + ": the card's state was not saved: " + r.card +
                                           " was changed, replaced or moved during the run by a program that takes "
                                           "no lock"},
                  error_lines(read_file(scratch_ + "/.err")));
        EXPECT_NE(state, read_file(dir + "/card.json"));
        EXPECT_EQ(0u, read_file(dir + "/card.json").rfind(R"({"mode": 2})", 0));
        for (const std::string& folder : {dir, dir + ".old"}) {
            if (!file_exists(folder)) continue;
            for (const auto& entry : std::filesystem::directory_iterator(folder)) {
                EXPECT_EQ("card.json", entry.path().filename()) << folder;
            }
        }
        if (file_exists(dir + ".old")) {
            EXPECT_EQ(state, read_file(dir + ".old/card.json"));
        }
    }
}

// Whether process pid waits in /proc/locks for a lock that another holds.
bool waits_for_a_lock(pid_t pid) {
    std::string locks = read_file("/proc/locks");
    return locks.find("-> FLOCK  ADVISORY  WRITE " + std::to_string(pid) + " ") != std::string::npos;
}

// A tool that edits the state file in place while it holds the lock, as the runs let it: a run
// that waited for the lock reads the file as the tool left it, and writes it back.
TEST_P(ProgramTest, AnEditMadeUnderTheLockReachesTheRunWaitingForIt) {
    const std::string card = scratch_ + "/card.json";
    write_file(card, "{}");
    int tool = open(card.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_LE(0, tool);
    ASSERT_EQ(0, flock(tool, LOCK_EX));
    ProgramRun r = in_scratch({"/sbport", "240", "/save"});
    pid_t pid = start(r, scratch_ + "/.out", scratch_ + "/.err");
    for (int wait = 0; wait < kTimeoutSeconds * 100 && !waits_for_a_lock(pid); ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(waits_for_a_lock(pid));
    const std::string edited = R"({"wifi": {"ssid": "edited by a tool"}})";
    ASSERT_EQ((ssize_t)edited.size(), pwrite(tool, edited.data(), edited.size(), 0));
    close(tool);
    EXPECT_EQ(0, wait_status(pid)) << read_file(scratch_ + "/.err");
    EXPECT_EQ(std::vector<std::string>{}, error_lines(read_file(scratch_ + "/.err")));
    nlohmann::json saved = nlohmann::json::parse(read_file(card));
    EXPECT_EQ("edited by a tool", saved["wifi"]["ssid"]);
    EXPECT_EQ(0x240, saved["flash"]["sb_port"]);
}

// A file-size limit (ulimit -f) below the state's size: the write-back fails as a write, with
// one ERROR line and status 1; the state file stays as it was and no temporary file is left.
// A trace that reaches the limit is an ERROR line and status 1 too, not the end of the process.
TEST_P(ProgramTest, AFileSizeLimitFailsTheWriteBackAsAWrite) {
    const std::string card = scratch_ + "/card.json", trace = scratch_ + "/trace";
    write_file(card, "{}");
    ProgramRun r = in_scratch({"/sbport", "240", "/save"});
    r.file_kb = 1;  // the state is written in about 1.5 KB
    Outcome o = run(r);
    EXPECT_EQ(1, o.status) << o.err;
    EXPECT_EQ(std::vector<std::string>{"ERROR: " + card + ": the card's state was not saved: writing " + scratch_ +
                                       "/.card.json.tmp: File too large"},
              error_lines(o.err));
    EXPECT_EQ("{}", read_file(card));
    EXPECT_FALSE(file_exists(scratch_ + "/.card.json.tmp"));

    std::vector<std::string> images;
    for (int i = 0; i < 300; ++i) images.push_back("image-" + std::to_string(i) + ".iso");
    write_file(card, nlohmann::json({{"cd", {{"images", images}}}}).dump());
    r = in_scratch({"/sbport", "240", "/cdlist"});
    r.trace = trace;
    r.file_kb = 20;  // the output and the state take less, the trace of the list far more
    o = run(r);
    EXPECT_EQ(1, o.status) << o.err;
    EXPECT_EQ(std::vector<std::string>{"ERROR: " + trace + ": cannot write the trace: File too large"},
              error_lines(o.err));
    EXPECT_EQ(0x240, nlohmann::json::parse(read_file(card))["registers"]["sb_port"]);
}

// A state file within the size read, whose state would be written larger (bytes one a line):
// refused on read, so that no run writes a file every later run refuses. A name of as many
// bytes as the file system takes is written back, with nothing left beside it.
TEST_P(ProgramTest, WhatIsReadIsWhatCanBeWrittenBack) {
    std::string bytes = "148";
    while (bytes.size() < 600000) bytes += ",148";
    const std::string card = scratch_ + "/card.json", big = R"({"cd": {"images": [[)" + bytes + "]]}}";
    write_file(card, big);
    Outcome o = run(in_scratch({"/sbport", "240"}));
    EXPECT_EQ(1, o.status);
    EXPECT_EQ("ERROR: " + card + ": the state takes 1951590 bytes as written, more than the 1 MiB a state file may "
              "hold\n",
              o.err);
    EXPECT_EQ(big, read_file(card));
    unlink(card.c_str());

    for (size_t length : {251, 255}) {
        SCOPED_TRACE(length);
        std::string dir = scratch_ + "/long" + std::to_string(length);
        mkdir(dir.c_str(), 0700);
        ProgramRun r = in_scratch({"/sbport", "240", "/save"});
        r.card = dir + "/" + std::string(length, 'n');
        write_file(r.card, "{}");
        o = run(r);
        EXPECT_EQ(0, o.status) << o.err;
        EXPECT_EQ(0x240, nlohmann::json::parse(read_file(r.card))["flash"]["sb_port"]);
        size_t files = 0;
        for (const auto& entry : std::filesystem::directory_iterator(dir)) files += entry.is_regular_file();
        EXPECT_EQ(1u, files);
    }
}

// A key given twice in the state file: either value would be lost, so the file is refused as it
// is read, with one ERROR line naming the key, and left as it was.
TEST_P(ProgramTest, AKeyGivenTwiceIsRefusedAndTheFileKept) {
    const std::string card = scratch_ + "/card.json";
    const std::string state = R"({"registers": {"sb_port": 544, "sb_port": 576}, "mode": 1})";
    write_file(card, state);
    Outcome o = run(in_scratch({"/sbport", "240", "/save"}));
    EXPECT_EQ(1, o.status);
    EXPECT_EQ("ERROR: " + card + ": key \"registers.sb_port\" given more than once\n", o.err);
    EXPECT_EQ(state, read_file(card));
}

// A run started with standard descriptors closed: no file it opens takes their place, so the
// trace holds the trace alone and the run succeeds.
TEST_P(ProgramTest, ClosedStandardDescriptorsAreNeverTheTrace) {
    for (const std::vector<int>& closed : std::vector<std::vector<int>>{{0}, {1}, {2}, {1, 2}, {0, 1, 2}}) {
        SCOPED_TRACE(::testing::PrintToString(closed));
        write_file(scratch_ + "/card.json", "{}");
        ProgramRun r = in_scratch({"/sbport", "240"});
        r.trace = scratch_ + "/trace";
        r.closed = closed;
        unlink(r.trace.c_str());
        Outcome o = run(r);
        EXPECT_EQ(0, o.status) << o.err;
        std::string trace = read_file(r.trace);
        EXPECT_EQ(0u, trace.rfind("out8 1d0 cc\nout8 1d0 00\nin8 1d2 dd\n", 0)) << trace.substr(0, 200);
        EXPECT_EQ(std::string::npos, trace.find("Korvset")) << trace.substr(0, 200);
        EXPECT_EQ(0x240, nlohmann::json::parse(read_file(r.card))["registers"]["sb_port"]);
    }
}

// Each standard descriptor closed in turn on a run that saves and prints its report: the state
// file (and the file the write-back makes before it replaces it) never takes the descriptor's
// place, so it holds the card's JSON alone and no output of the run.
TEST_P(ProgramTest, ClosedStandardDescriptorsAreNeverTheStateFile) {
    for (int closed : {0, 1, 2}) {
        SCOPED_TRACE("descriptor " + std::to_string(closed) + " closed");
        write_file(scratch_ + "/card.json", "{}");
        ProgramRun r = in_scratch({"/sbport", "240", "/save", "/mainvol", "50"});
        r.closed = {closed};
        Outcome o = run(r);
        EXPECT_EQ(0, o.status) << o.err;
        std::string state = read_file(r.card);
        EXPECT_EQ(std::string::npos, state.find("Korvset")) << state.substr(0, 200);
        nlohmann::json doc = nlohmann::json::parse(state, nullptr, false);
        ASSERT_FALSE(doc.is_discarded()) << state.substr(0, 200);
        EXPECT_EQ(0x240, doc["flash"]["sb_port"]);
        EXPECT_EQ(50, doc["registers"]["vol_main"]);
        if (closed != 1) {
            EXPECT_NE(std::string::npos, o.out.find("Korvset")) << "the report went to standard output";
        }
    }
}

// A trace that is the card's state file, however named, is refused before the card: one ERROR
// line, status 1, the state file as it was (a missing one is not made).
TEST_P(ProgramTest, ATraceThatIsTheStateFileIsRefused) {
    const std::string card = scratch_ + "/card.json", state = R"({"mode": 5})";
    const struct {
        const char* how;
        std::string trace;
        bool exists;
    } cases[] = {
        {"the same name", card, true},
        {"a relative name", "./card.json", true},
        {"another path to its folder", scratch_ + "/../" + scratch_.substr(scratch_.rfind('/') + 1) + "/card.json",
         true},
        {"a hard link", scratch_ + "/hard", true},
        {"a symbolic link", scratch_ + "/soft", true},
        {"a state file not made yet", "card.json", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        unlink(card.c_str());
        unlink((scratch_ + "/hard").c_str());
        unlink((scratch_ + "/soft").c_str());
        if (c.exists) write_file(card, state);
        link(card.c_str(), (scratch_ + "/hard").c_str());
        ASSERT_EQ(0, symlink(card.c_str(), (scratch_ + "/soft").c_str()));
        ProgramRun r = in_scratch({"/sbport", "240", "/save"});
        r.trace = c.trace;
        Outcome o = run(r);
        EXPECT_EQ(1, o.status);
        EXPECT_EQ("ERROR: " + c.trace + ": cannot open the trace: it is the card's state file " + card + "\n", o.err);
        EXPECT_EQ(c.exists, file_exists(card));
        if (c.exists) {
            EXPECT_EQ(state, read_file(card));
        }
    }
}

// The write-back replaces the state file: another hard link to it (a snapshot) keeps the state
// it held, a symbolic link leads every run to the one file.
TEST_P(ProgramTest, AHardLinkKeepsTheStateItHeldAndASymbolicLinkFollowsTheCard) {
    const std::string card = scratch_ + "/card.json", state = R"({"mode": 5})";
    write_file(card, state);
    ASSERT_EQ(0, link(card.c_str(), (scratch_ + "/snapshot.json").c_str()));
    ASSERT_EQ(0, symlink(card.c_str(), (scratch_ + "/other-name.json").c_str()));
    Outcome o = run(in_scratch({"/sbport", "240", "/save"}));
    EXPECT_EQ(0, o.status) << o.err;
    EXPECT_EQ(state, read_file(scratch_ + "/snapshot.json"));
    ProgramRun r = in_scratch({"/sbirq", "7", "/save"});
    r.card = scratch_ + "/other-name.json";
    o = run(r);
    EXPECT_EQ(0, o.status) << o.err;
    nlohmann::json saved = nlohmann::json::parse(read_file(card));
    EXPECT_EQ(0x240, saved["flash"]["sb_port"]);
    EXPECT_EQ(7, saved["flash"]["sb_irq"]);
    EXPECT_EQ(state, read_file(scratch_ + "/snapshot.json"));
}

// A trace named as the write-back's temporary file, ".NAME.tmp" beside the state file (beside
// its target, when the state file is a link), would be removed by the write-back: refused
// before the card like the state file itself, the state file as it was, no trace made.
TEST_P(ProgramTest, ATraceThatIsTheStateFilesTemporaryFileIsRefused) {
    const std::string card = scratch_ + "/card.json", state = R"({"mode": 5})";
    mkdir((scratch_ + "/real").c_str(), 0700);
    const struct {
        const char* how;
        std::string card;   // KORVSET_CARD's path
        std::string trace;
        bool exists;        // the trace is there before the run
    } cases[] = {
        {"its name", card, scratch_ + "/.card.json.tmp", false},
        {"a relative name, the file there", card, ".card.json.tmp", true},
        {"beside the link's target", scratch_ + "/link.json", scratch_ + "/real/.target.json.tmp", false},
    };
    symlink((scratch_ + "/real/target.json").c_str(), (scratch_ + "/link.json").c_str());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        write_file(card, state);
        write_file(scratch_ + "/real/target.json", state);
        std::string trace_file = c.trace[0] == '/' ? c.trace : scratch_ + "/" + c.trace;
        unlink(trace_file.c_str());
        if (c.exists) write_file(trace_file, "kept\n");
        ProgramRun r = in_scratch({"/sbport", "240", "/save"});
        r.card = c.card;
        r.trace = c.trace;
        Outcome o = run(r);
        EXPECT_EQ(1, o.status);
        EXPECT_EQ("ERROR: " + c.trace + ": cannot open the trace: it is the temporary file of the card's state file " +
                      c.card + "\n",
                  o.err);
        EXPECT_EQ(state, read_file(card));
        EXPECT_EQ(state, read_file(scratch_ + "/real/target.json"));
        EXPECT_EQ(c.exists, file_exists(trace_file));
        if (c.exists) {
            EXPECT_EQ("kept\n", read_file(trace_file));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Programs, ProgramTest, ::testing::Values(Program::Host, Program::Dos),
                         [](const auto& info) { return std::string(name_of(info.param)); });

// --- Shared folders: another user's links and files ---

class SharedFolderTest : public ReliabilityTest,
                         public ::testing::WithParamInterface<std::tuple<Program, User>> {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "planting another user's link needs root";
        if (std::get<0>(GetParam()) == Program::Dos && !KORVSET_DOS_BUILD) GTEST_SKIP() << "the DOS build is off";
        ReliabilityTest::SetUp();
        uid_ = uid_of(std::get<1>(GetParam()));
        shared_ = folder("shared", 0, 01777);  // as /tmp: sticky, writable by all, root's
        home_ = folder("home", uid_, 0700);
        secret_ = home_ + "/secret";
        write_file(secret_, "secret\n");
        own(secret_, uid_);
        chmod(secret_.c_str(), 0600);
    }
    ProgramRun run_in(const std::string& dir, const std::string& card) {
        ProgramRun r{std::get<0>(GetParam()), {"/sbport", "240"}, dir, card};
        r.uid = uid_;
        return r;
    }
    // A link at path to target, owned by uid.
    void plant(const std::string& path, const std::string& target, uid_t uid) {
        ASSERT_EQ(0, symlink(target.c_str(), path.c_str()));
        own(path, uid);
    }

    uid_t uid_ = 0;
    std::string shared_, home_, secret_;
};

// A trace or a state path through another user's link is refused before the card is touched,
// and the file it points at stays as it was (a file it names is not made).
TEST_P(SharedFolderTest, AnotherUsersLinkIsNotFollowed) {
    plant(shared_ + "/trace.log", secret_, kStranger);
    ProgramRun r = run_in(home_, home_ + "/card.json");
    r.trace = shared_ + "/trace.log";
    Outcome o = run(r);
    EXPECT_EQ(1, o.status);
    EXPECT_EQ("ERROR: " + r.trace + ": cannot open the trace: the link " + r.trace +
                  " belongs to another user of a shared folder: not followed\n",
              o.err);
    EXPECT_EQ("secret\n", read_file(secret_));
    EXPECT_FALSE(file_exists(home_ + "/card.json"));

    for (const std::string& target : {secret_, home_ + "/made.json"}) {
        SCOPED_TRACE(target);
        std::string card = shared_ + "/card" + std::to_string(target.size()) + ".json";
        plant(card, target, kStranger);
        o = run(run_in(home_, card));
        EXPECT_EQ(1, o.status);
        EXPECT_EQ("ERROR: " + card + ": the link " + card + " belongs to another user of a shared folder: not followed\n",
                  o.err);
    }
    EXPECT_EQ("secret\n", read_file(secret_));
    EXPECT_FALSE(file_exists(home_ + "/made.json"));
}

// The user's own links and those of the folder's owner are followed as ever.
TEST_P(SharedFolderTest, OwnAndTheFolderOwnersLinksAreFollowed) {
    std::vector<uid_t> owners = {uid_};
    if (uid_ != 0) owners.push_back(0);  // the folder's owner
    for (uid_t owner : owners) {
        SCOPED_TRACE(owner);
        std::string trace = home_ + "/trace" + std::to_string(owner), card = home_ + "/card" + std::to_string(owner);
        plant(shared_ + "/t" + std::to_string(owner), trace, owner);
        plant(shared_ + "/c" + std::to_string(owner), card, owner);
        ProgramRun r = run_in(home_, shared_ + "/c" + std::to_string(owner));
        r.trace = shared_ + "/t" + std::to_string(owner);
        Outcome o = run(r);
        EXPECT_EQ(0, o.status) << o.err;
        EXPECT_NE("", read_file(trace));
        EXPECT_EQ(0x240, nlohmann::json::parse(read_file(card))["registers"]["sb_port"]);
    }
}

// Another user's files in the shared folder are not written: a trace of theirs is refused, and
// so is a state file of theirs; a temporary file they planted is not taken over.
TEST_P(SharedFolderTest, AnotherUsersFilesAreNotWritten) {
    std::string theirs = shared_ + "/theirs.log";
    write_file(theirs, "theirs\n");
    own(theirs, kStranger);
    chmod(theirs.c_str(), 0666);
    ProgramRun r = run_in(home_, home_ + "/card.json");
    r.trace = theirs;
    Outcome o = run(r);
    EXPECT_EQ(1, o.status);
    EXPECT_EQ("ERROR: " + theirs + ": cannot open the trace: belongs to another user of a shared folder: not written\n",
              o.err);

    std::string card = shared_ + "/their.json";
    write_file(card, "{}");
    own(card, kStranger);
    chmod(card.c_str(), 0666);
    o = run(run_in(home_, card));
    EXPECT_EQ(1, o.status);
    EXPECT_EQ("ERROR: " + card + ": belongs to another user of a shared folder: not used\n", o.err);
    EXPECT_EQ("{}", read_file(card));
    EXPECT_EQ("theirs\n", read_file(theirs));

    std::string mine = shared_ + "/mine.json";
    plant(shared_ + "/.mine.json.tmp", secret_, kStranger);
    o = run(run_in(home_, mine));
    EXPECT_EQ(0, o.status) << o.err;
    EXPECT_EQ(0x240, nlohmann::json::parse(read_file(mine))["registers"]["sb_port"]);
    EXPECT_EQ("secret\n", read_file(secret_));
}

// A folder another user made in the shared folder decides where a run's files go, as their
// link would: a state file or a trace below it is refused with one ERROR line before the card,
// and nothing is made in it. The user's own folders there and the folder owner's are used.
TEST_P(SharedFolderTest, AnotherUsersFolderIsNotUsed) {
    const struct {
        uid_t owner;
        bool used;
    } cases[] = {{kStranger, false}, {uid_, true}, {0, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.owner);
        std::string theirs = shared_ + "/korvset" + std::to_string(c.owner);
        mkdir(theirs.c_str(), 0777);
        own(theirs, c.owner);
        chmod(theirs.c_str(), 0777);
        const struct {
            std::string card, trace, refused;
        } paths[] = {
            {theirs + "/card.json", "", theirs + "/card.json: "},
            {theirs + "/sub/card.json", "", theirs + "/sub/card.json: "},
            {home_ + "/card.json", theirs + "/trace", theirs + "/trace: cannot open the trace: "},
        };
        for (const auto& p : paths) {
            SCOPED_TRACE(p.card + " " + p.trace);
            ProgramRun r = run_in(home_, p.card);
            r.trace = p.trace;
            Outcome o = run(r);
            if (c.used) {
                EXPECT_EQ(0, o.status) << o.err;
                continue;
            }
            EXPECT_EQ(1, o.status);
            EXPECT_EQ("ERROR: " + p.refused + "the folder " + theirs +
                          " belongs to another user of a shared folder: not used\n",
                      o.err);
            EXPECT_TRUE(std::filesystem::is_empty(theirs));
            EXPECT_FALSE(file_exists(home_ + "/card.json"));
        }
    }
}

// A temporary file of the state already in the shared folder, left by a run that was killed
// or planted: the user's own, another user's, a link of either to a file of the user's. The
// write-back goes on, and writes through none of them.
TEST_P(SharedFolderTest, ATemporaryFileAlreadyThereIsNotWrittenThrough) {
    const struct {
        const char* name;
        bool link;     // a link to the user's secret; else a file holding "planted\n"
        bool theirs;   // owned by another user
    } cases[] = {
        {"own file", false, false},
        {"own link", true, false},
        {"another user's file", false, true},
        {"another user's link", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string card = shared_ + "/card" + std::to_string(&c - cases) + ".json";
        std::string tmp = shared_ + "/.card" + std::to_string(&c - cases) + ".json.tmp";
        if (c.link) {
            plant(tmp, secret_, c.theirs ? kStranger : uid_);
        } else {
            write_file(tmp, "planted\n");
            own(tmp, c.theirs ? kStranger : uid_);
            chmod(tmp.c_str(), 0666);
        }
        Outcome o = run(run_in(home_, card));
        EXPECT_EQ(0, o.status) << o.err;
        EXPECT_EQ(0x240, nlohmann::json::parse(read_file(card))["registers"]["sb_port"]);
        EXPECT_EQ("secret\n", read_file(secret_));
        if (c.theirs && !c.link) {
            EXPECT_EQ("planted\n", read_file(tmp)) << "another user's file was written";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Programs, SharedFolderTest,
                         ::testing::Combine(::testing::Values(Program::Host, Program::Dos),
                                            ::testing::Values(User::Root, User::Other)),
                         [](const auto& info) {
                             return std::string(name_of(std::get<0>(info.param))) +
                                    (std::get<1>(info.param) == User::Root ? "_root" : "_other");
                         });

// --- The status of a run whose state was not written back ---

TEST(HostCardStatus, AFailedWriteBackFailsOnlyASuccess) {
    std::string dir = make_temp_folder("korvset-status");
    ASSERT_NE("", dir);
    std::string path = dir + "/card.json";
    setenv("KORVSET_CARD", ("emulated:" + path).c_str(), 1);
    unsetenv("KORVSET_TRACE");
    for (auto [status, result] : std::vector<std::pair<int, int>>{
             {0, 1}, {97, 1}, {1, 1}, {10, 10}, {15, 15}, {98, 98}, {99, 99}, {130, 130}}) {
        SCOPED_TRACE(status);
        write_file(path, "{}");
        chmod(path.c_str(), 0444);
        HostCard card;
        std::string error;
        ASSERT_TRUE(card.open(nullptr, &error)) << error;
        testing::internal::CaptureStderr();
        EXPECT_EQ(result, card.close(status));
        EXPECT_NE("", testing::internal::GetCapturedStderr());
        unlink(path.c_str());
    }
    unsetenv("KORVSET_CARD");
    remove_folder(dir);
}

}  // namespace
