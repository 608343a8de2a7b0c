// What a hostile or unlucky set-up does to a run of either program on the emulated card: a
// folder that may be written but not listed, FIFOs, too little memory, links and files of other
// users in a shared folder, a state that cannot be written back, folders that are missing.
// Nothing is lost, nothing hangs, no other user's file is touched. Faults that depend on who runs
// are run as root and as another user (nobody, when the tests run as root).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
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
    std::string card;        // KORVSET_CARD=emulated:card
    std::string trace = {};  // KORVSET_TRACE, when not empty
    uid_t uid = 0;           // 0: as the tests run
    rlim_t memory_kb = 0;    // a limit on the address space, when not 0
};

struct Outcome {
    int status = -1;  // 128 + N for a signal
    std::string out, err;
};

pid_t start(const ProgramRun& r, const std::string& out, const std::string& err) {
    std::vector<std::string> argv = program_argv(r.program, r.uid);
    argv.insert(argv.end(), r.args.begin(), r.args.end());
    pid_t pid = fork();
    if (pid != 0) return pid;
    int null = open("/dev/null", O_RDONLY);
    dup2(null, 0);
    dup2(open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666), 1);
    dup2(open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666), 2);
    if (chdir(r.folder.c_str()) != 0) _exit(126);
    setenv("KORVSET_CARD", ("emulated:" + r.card).c_str(), 1);
    if (r.trace.empty()) unsetenv("KORVSET_TRACE");
    else setenv("KORVSET_TRACE", r.trace.c_str(), 1);
    unsetenv("BLASTER");
    unsetenv("ULTRASND");
    if (r.uid != 0 && r.uid != geteuid() && (setgid(r.uid) != 0 || setuid(r.uid) != 0)) _exit(125);
    if (r.memory_kb != 0) {
        struct rlimit limit = {r.memory_kb * 1024, r.memory_kb * 1024};
        setrlimit(RLIMIT_AS, &limit);
    }
    alarm(kTimeoutSeconds);
    exec_argv(argv);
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

    Outcome run(const ProgramRun& r) {
        std::string out = scratch_ + "/.out", err = scratch_ + "/.err";
        Outcome o;
        o.status = wait_status(start(r, out, err));
        o.out = read_file(out);
        o.err = read_file(err);
        return o;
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

// Too little memory, from a limit at which the program cannot start up to one at which it has
// room: the run saves, or it ends with one ERROR line, status 1 and the state file as it was.
// "Settings saved to flash." is never printed for a save that is then lost.
TEST_P(ProgramTest, LowMemoryNeverAbortsNorLosesAPrintedSave) {
    if (KORVSET_SANITIZED) GTEST_SKIP() << "the sanitizers need far more address space";
    std::vector<std::string> images;
    for (int i = 0; i < 9000; ++i) images.push_back("image-" + std::to_string(i) + std::string(88, 'x') + ".iso");
    const std::string big = nlohmann::json({{"cd", {{"images", images}}}}).dump();
    ASSERT_GT(big.size(), 900000u);

    // The least memory in which a run on a small state completes: the program's own floor.
    rlim_t low = 1024, high = 4 * 1024 * 1024;
    while (high - low > 64) {
        rlim_t mid = (low + high) / 2;
        write_file(scratch_ + "/card.json", "{}");
        ProgramRun r = in_scratch({"/sbport", "240"});
        r.memory_kb = mid;
        (run(r).status == 0 ? high : low) = mid;
    }
    int saved = 0, refused = 0;
    for (rlim_t kb = high; kb < high + 24 * 1024; kb += 256) {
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
    printf("low memory, %s program: %d runs refused, %d saved, from %lu KiB\n", name_of(GetParam()), refused,
           saved, (unsigned long)high);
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
