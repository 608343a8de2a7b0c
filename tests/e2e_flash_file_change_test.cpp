// A firmware file that changes under /flash. The program reads it twice, once to check it and
// once to send it: a fault that shows only in the second pass, once the card is in programming
// mode, leaves the card in its boot loader and ends with the status that says so, on every
// program. The Linux program also refuses a file changed between its open and the second
// pass, before the card is touched. A run is held at a chosen write by an output pipe of one
// page that the test filled, and the file is changed while it waits.
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/child_process.h"
#include "support/test_files.h"
#include "support/uf2_builder.h"

namespace {

const std::string kBin = KORVSET_BIN_DIR;
constexpr int kPipePage = 4096;
constexpr unsigned kTimeoutSeconds = 30;
const std::string kFactoryFirmware = "4.0.2 emulated";

struct Program {
    const char* name;
    std::vector<std::string> argv;
    bool dos;
};

// The 386 build only where g++ compiles for 16-bit real mode.
std::vector<Program> programs() {
    std::vector<Program> all = {{"korvset", {kBin + "/korvset"}, false},
                                {"KORVSET.EXE on an 8086", {kBin + "/dosrun", "--cpu", "8086", kBin + "/KORVSET.EXE"}, true}};
    if (KORVSET_DOS386_BUILD) all.push_back({"KORVS386.EXE", {kBin + "/dosrun", kBin + "/KORVS386.EXE"}, true});
    return all;
}

// CR LF as LF; a lone CR (the progress display's) stays.
std::string without_cr(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\r' || i + 1 == s.size() || s[i + 1] != '\n') out += s[i];
    }
    return out;
}

std::string bar(int percent, int cells) {
    char figure[16];
    std::snprintf(figure, sizeof figure, "\r%3d%% [", percent);
    return figure + std::string(cells, '=') + std::string(50 - cells, ' ') + "]";
}

// Whether process pid waits in a write to its descriptor fd (waiting for it to, for a while).
bool blocked_writing(pid_t pid, int fd) {
    char call[32];
    std::snprintf(call, sizeof call, "%d 0x%x ", SYS_write, fd);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kTimeoutSeconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (read_file("/proc/" + std::to_string(pid) + "/syscall").rfind(call, 0) == 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

class FlashFileChange : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = make_temp_folder("korvset-file-change");
        ASSERT_FALSE(dir_.empty());
    }
    void TearDown() override { remove_folder(dir_); }

    struct Outcome {
        int status;
        std::string held;  // what the held stream got after the filler
        std::string err;   // standard error, when it was not the held stream
    };

    // /flash FW.UF2 with the held stream (1 or 2) a pipe of one page that holds filler bytes:
    // the run stops at the first write that does not fit, change() runs, and the pipe is
    // drained.
    Outcome run_held(const Program& program, int held_fd, size_t filler, const std::function<void()>& change) {
        int pipe_fds[2];
        EXPECT_EQ(0, pipe(pipe_fds));
        EXPECT_EQ(kPipePage, fcntl(pipe_fds[1], F_SETPIPE_SZ, kPipePage));
        std::string fill(filler, '.');
        EXPECT_EQ((ssize_t)fill.size(), write(pipe_fds[1], fill.data(), fill.size()));
        int other = open((dir_ + "/other.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ProgramStart how;
        how.in = open("/dev/null", O_RDONLY | O_CLOEXEC);
        how.out = held_fd == 1 ? pipe_fds[1] : other;
        how.err = held_fd == 2 ? pipe_fds[1] : other;
        how.folder = dir_;
        how.unset = {"KORVSET_TRACE", "BLASTER", "ULTRASND"};
        how.set = {{"KORVSET_CARD", "emulated:" + dir_ + "/card.json"}};
        how.alarm_seconds = kTimeoutSeconds;
        std::vector<std::string> argv = program.argv;
        argv.insert(argv.end(), {"/flash", "FW.UF2"});
        pid_t pid = spawn_program(argv, how);
        for (int fd : {how.in, pipe_fds[1], other}) close(fd);
        EXPECT_TRUE(blocked_writing(pid, held_fd)) << "the run never reached the held write";
        change();
        std::string stream;
        char buf[4096];
        for (ssize_t n; (n = read(pipe_fds[0], buf, sizeof buf)) > 0;) stream.append(buf, (size_t)n);
        close(pipe_fds[0]);
        Outcome o;
        o.status = wait_status(pid);
        o.held = without_cr(stream.substr(std::min(filler, stream.size())));
        o.err = without_cr(read_file(dir_ + "/other.txt"));
        return o;
    }

    std::string firmware() {
        nlohmann::json state = nlohmann::json::parse(read_file(dir_ + "/card.json"), nullptr, false);
        return state.is_object() && state.contains("firmware") ? state["firmware"].get<std::string>() : "";
    }

    std::string dir_;
};

// The run is held at its first progress line, block 0 sent, and the rest of the file changes:
// whatever the later block's fault, the card was left in programming mode with its image half
// sent, status 15 (the file's own status would tell a batch file that the card is untouched).
// The emulated card then runs its old firmware, as after a power cycle.
TEST_F(FlashFileChange, AFaultFoundOnlyWhileProgrammingLeavesTheStatusOfAHalfSentImage) {
    const std::vector<Uf2Block> image = uf2_image(3);
    const std::string file = uf2_file(image);
    std::vector<Uf2Block> renumbered = image;
    renumbered[1].number = 2;
    std::vector<Uf2Block> not_uf2 = image;
    not_uf2[2].magic_end = 0;
    const std::string preparing = "Preparing to program 3 blocks...";
    const struct {
        const char* change;
        std::string file_after;
        std::string err;  // after the filler
    } cases[] = {
        {"cut after block 0", file.substr(0, 512),
         preparing + bar(1, 1) + "\nERROR: file FW.UF2 is not a valid UF2 file - too short\n"},
        {"block 2 no longer UF2", uf2_file(not_uf2),
         preparing + bar(1, 1) + bar(2, 2) + "\nERROR: file FW.UF2 is not a valid UF2 file - bad magic\n"},
        {"block 1 renumbered", uf2_file(renumbered),
         preparing + bar(1, 1) + "\n\nERROR: file FW.UF2 is not a valid UF2 file - block mismatch\n"},
    };
    for (const Program& program : programs()) {
        if (program.dos && !KORVSET_DOS_BUILD) continue;
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(program.name) + ": " + c.change);
            unlink((dir_ + "/card.json").c_str());
            write_file(dir_ + "/FW.UF2", file);
            Outcome o = run_held(program, 2, kPipePage - preparing.size(), [&] {
                // Rewritten in place, as a copy over it would: the run reads on from where it is.
                int fd = open((dir_ + "/FW.UF2").c_str(), O_WRONLY | O_TRUNC);
                ASSERT_LE(0, fd);
                ASSERT_EQ((ssize_t)c.file_after.size(), write(fd, c.file_after.data(), c.file_after.size()));
                close(fd);
            });
            EXPECT_EQ(15, o.status);
            EXPECT_EQ(c.err, o.held);
            EXPECT_EQ(kFactoryFirmware, firmware());
        }
    }
}

// The Linux program holds the file open from its check to the end: a file rewritten in place,
// or another file moved to its name, between the open and the second pass is refused before
// the card is touched, with the status of a file that cannot be opened. The run is held at the
// line about the old protocol, printed between the open and the check.
TEST_F(FlashFileChange, TheLinuxProgramRefusesAFileChangedSinceItsOpen) {
    const std::vector<Uf2Block> image = uf2_image(3), other = uf2_image(4);
    const std::string before = "Korvset v3.9.0 - configuration utility for the Korvane card\n"
                               "Korvane detected: Firmware version: 4.0.2 emulated\n";
    const std::string protocol_notice = "ERROR: Korvane card using protocol 3, needs 4\n"
                                        "Please run the latest Korvane firmware and korvset.exe versions together!\n"
                                        "To flash new firmware, run korvset /flash korvane.uf2\n";
    const std::string notice = "Older fw protocol version 3 detected, upgrading firmware in compatibility mode\n";
    const struct {
        const char* change;
        std::function<void(const std::string& path)> make;
    } cases[] = {
        {"rewritten in place", [&](const std::string& path) { write_file(path, uf2_file(other)); }},
        {"another file moved to its name",
         [&](const std::string& path) {
             write_file(path + ".new", uf2_file(image));
             rename((path + ".new").c_str(), path.c_str());
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.change);
        write_file(dir_ + "/card.json", R"({"protocol": 3})");
        write_file(dir_ + "/FW.UF2", uf2_file(image));
        Outcome o = run_held(programs()[0], 1, kPipePage - before.size() - notice.size() + 1,
                             [&] { c.make(dir_ + "/FW.UF2"); });
        EXPECT_EQ(10, o.status);
        EXPECT_EQ(before + notice, o.held);
        EXPECT_EQ(protocol_notice + "ERROR: unable to open firmware file FW.UF2\n", o.err);
        EXPECT_EQ(kFactoryFirmware, firmware());
    }
}

}  // namespace
