// The user's break cannot stop a firmware update half-way, and outside it ends the run with
// status 1: Ctrl-C typed in KORVSET.EXE, run as an 8086, at a chosen output call (the DOS
// runner types it), and the break signals sent to build/korvset while it programs the card.
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "emucard/flash_unit.h"  // updated_firmware_text
#include "support/child_process.h"
#include "support/test_files.h"
#include "support/uf2_builder.h"

namespace {

const std::string kBin = KORVSET_BIN_DIR;
const std::vector<Uf2Block> kImage = uf2_image(3);
const std::string kUpdatedLine = "Korvane detected: Firmware version: " + updated_firmware_text(uf2_payload_crc(kImage));

std::string bar(int percent, int cells) {
    char figure[16];
    std::snprintf(figure, sizeof figure, "\r%3d%% [", percent);
    return figure + std::string(cells, '=') + std::string(50 - cells, ' ') + "]";
}
const std::string kProgress = "Preparing to program 3 blocks..." + bar(1, 1) + bar(2, 2) + bar(100, 50);

// CR LF as LF; a lone CR (the progress display's) stays.
std::string without_cr(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\r' || i + 1 == s.size() || s[i + 1] != '\n') out += s[i];
    }
    return out;
}

// A folder with a factory card and the image in FW.UF2.
class FlashBreak : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = make_temp_folder("korvset-break");
        ASSERT_FALSE(dir_.empty());
        write_file(dir_ + "/FW.UF2", uf2_file(kImage));
    }
    void TearDown() override { remove_folder(dir_); }

    // Start argv in the folder on its card, standard output to a file, standard error to fd.
    pid_t start(const std::vector<std::string>& argv, int err_fd) {
        pid_t pid = fork();
        if (pid == 0) {
            int out = open((dir_ + "/out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(out, 1);
            dup2(err_fd, 2);
            for (int fd = 3; fd < 256; ++fd) close(fd);
            struct rlimit no_core = {0, 0};
            setrlimit(RLIMIT_CORE, &no_core);
            setenv("KORVSET_CARD", ("emulated:" + dir_ + "/card.json").c_str(), 1);
            unsetenv("KORVSET_TRACE");
            if (chdir(dir_.c_str()) != 0) _exit(126);
            exec_argv(argv);
        }
        return pid;
    }
    std::string out() { return without_cr(read_file(dir_ + "/out.txt")); }
    std::string state_text() { return read_file(dir_ + "/card.json"); }
    bool updated() { return state_text().find(updated_firmware_text(uf2_payload_crc(kImage))) != std::string::npos; }

    std::string dir_;
};

// Output calls of KORVSET.EXE in this run: 1-4 banner and detection, 5 "Preparing...", 6-8 the
// progress, 9-10 the completion lines, 11 the new firmware line.
TEST_F(FlashBreak, CtrlCInDosIgnoredWhileProgramming) {
    if (!KORVSET_DOS_BUILD) GTEST_SKIP() << "the DOS build is off";
    const struct {
        int call;
        bool programmed;     // the run programmed the card
        bool finished;       // and printed the new firmware line
        size_t echo_at;      // where DOS's "^C" stands in standard error
        int status;          // 1: the key ended the run, which a batch file tells from success
    } cases[] = {
        {1, false, false, 0, 1},                 // the banner: the run ends, nothing done
        {4, false, false, 0, 1},                 // before programming
        {5, true, true, 0, 0},                   // "Preparing...": ignored, the call carried out
        {7, true, true, 32 + 58, 0},             // in the progress display
        {10, true, true, kProgress.size(), 0},   // the completion line, the card still rebooting
        {11, true, false, kProgress.size(), 1},  // the card is back: the key ends the run again
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("Ctrl-C at output call " + std::to_string(c.call));
        unlink((dir_ + "/card.json").c_str());
        int err = open((dir_ + "/err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        pid_t pid = start({kBin + "/dosrun", "--cpu", "8086", "--ctrl-c", std::to_string(c.call), "--stats",
                           dir_ + "/stats", kBin + "/KORVSET.EXE", "/flash", "FW.UF2"}, err);
        close(err);
        EXPECT_EQ(c.status, wait_status(pid));
        EXPECT_EQ(c.programmed, updated());
        EXPECT_EQ(c.finished, out().find(kUpdatedLine) != std::string::npos) << out();
        std::string expected_err = c.programmed ? kProgress : "";
        expected_err.insert(c.echo_at, "^C\n");
        EXPECT_EQ(expected_err, without_cr(read_file(dir_ + "/err.txt")));
        EXPECT_NE(std::string::npos, read_file(dir_ + "/stats").find("ctrl_c_vector_restored 1\n"));
    }
}

// After every way an update ends, DOS's own Ctrl-C handler is back in the vector. The key typed
// at the run's last output call: after a programmed image (the new firmware line, the card
// back) the run ends before the line, with status 1; after a failure the message still falls
// inside the update, so the key is ignored and the failure's status stands.
struct UpdateOutcome {
    const char* name;
    const char* faults;  // the card's "faults"; "" none
    int status;
    bool programmed;     // the run ends with the new firmware line
    bool image_written;  // the card holds the new image
};

const UpdateOutcome kOutcomes[] = {
    {"programmed", "", 0, true, true},
    {"no_programming_mode", R"({"flash": "no_programming_mode"})", 13, false, false},
    {"card_stops_taking_bytes", R"({"flash": "stop_acking"})", 15, false, false},
    {"image_never_finished", R"({"flash": "not_done"})", 15, false, false},
    {"card_lost_after_programming", R"({"reboot": "dead"})", 99, false, true},
};

class FlashBreakOutcome : public FlashBreak, public ::testing::WithParamInterface<UpdateOutcome> {
protected:
    // KORVSET.EXE /flash FW.UF2 on a fresh card with the outcome's faults; the stats in *stats.
    int run_update(const std::vector<std::string>& options, std::string* stats) {
        const UpdateOutcome& o = GetParam();
        unlink((dir_ + "/card.json").c_str());
        if (*o.faults) write_file(dir_ + "/card.json", std::string(R"({"faults": )") + o.faults + "}");
        int err = open((dir_ + "/err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::vector<std::string> argv = {kBin + "/dosrun", "--cpu", "8086", "--stats", dir_ + "/stats"};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.insert(argv.end(), {kBin + "/KORVSET.EXE", "/flash", "FW.UF2"});
        pid_t pid = start(argv, err);
        close(err);
        int status = wait_status(pid);
        *stats = read_file(dir_ + "/stats");
        return status;
    }
    static std::string stat(const std::string& stats, const std::string& name) {
        size_t at = stats.find(name + " ");
        return at == std::string::npos ? "" : stats.substr(at + name.size() + 1, stats.find('\n', at) - at - name.size() - 1);
    }
};

TEST_P(FlashBreakOutcome, DosCtrlCHandlerIsBackAfterTheUpdate) {
    if (!KORVSET_DOS_BUILD) GTEST_SKIP() << "the DOS build is off";
    const UpdateOutcome& o = GetParam();
    std::string stats;
    EXPECT_EQ(o.status, run_update({}, &stats));
    EXPECT_EQ("F000:0023", stat(stats, "ctrl_c_vector")) << stats;
    EXPECT_EQ(o.image_written, updated());
    const std::string last_call = stat(stats, "output_calls");
    ASSERT_NE("", last_call) << stats;
    const std::string whole_out = out();
    const std::string whole_err = without_cr(read_file(dir_ + "/err.txt"));

    EXPECT_EQ(o.programmed ? 1 : o.status, run_update({"--ctrl-c", last_call}, &stats));
    EXPECT_EQ("F000:0023", stat(stats, "ctrl_c_vector")) << stats;
    if (o.programmed) {  // ended by the key: the firmware line never came
        EXPECT_EQ(whole_out.substr(0, whole_out.find(kUpdatedLine)), out());
        EXPECT_EQ(whole_err + "^C\n", without_cr(read_file(dir_ + "/err.txt")));
    } else {  // ignored inside the update: the message came all the same
        EXPECT_EQ(whole_out, out());
        EXPECT_NE(std::string::npos, without_cr(read_file(dir_ + "/err.txt")).find("^C\n"));
    }
}

INSTANTIATE_TEST_SUITE_P(, FlashBreakOutcome, ::testing::ValuesIn(kOutcomes),
                         [](const ::testing::TestParamInfo<UpdateOutcome>& info) { return std::string(info.param.name); });

// Sent while the card is programmed, each break signal waits until the card answers after its
// reboot, and then ends the program with the card's state written back: the new firmware,
// running the settings from flash (the live ones differed), in the mode it ran before.
class FlashBreakSignal : public FlashBreak, public ::testing::WithParamInterface<int> {};

TEST_P(FlashBreakSignal, HeldOffWhileProgrammingThenTheNewFirmwareRunsTheFlashSettings) {
    const int sig = GetParam();
    write_file(dir_ + "/card.json",
               R"({"mode": 5, "registers": {"sb_port": 576, "sb_irq": 9}, "flash": {"sb_port": 544, "sb_irq": 7}})");
    // Standard error is a one-page pipe that "Preparing..." fills: the program stops at its
    // first progress line, inside the hold, until the pipe is read.
    int err[2];
    ASSERT_EQ(0, pipe(err));
    ASSERT_EQ(4096, fcntl(err[1], F_SETPIPE_SZ, 4096));
    const std::string preparing = "Preparing to program 3 blocks...";
    std::string filler(4096 - preparing.size(), '.');
    ASSERT_EQ((ssize_t)filler.size(), write(err[1], filler.data(), filler.size()));
    pid_t pid = start({kBin + "/korvset", "/flash", "FW.UF2"}, err[1]);
    close(err[1]);
    int queued = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (ioctl(err[0], FIONREAD, &queued) == 0 && queued < 4096 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(4096, queued) << "the program never started programming";
    kill(pid, sig);
    std::string stream;
    char buf[4096];
    for (ssize_t n; (n = read(err[0], buf, sizeof buf)) > 0;) stream.append(buf, (size_t)n);
    close(err[0]);
    EXPECT_EQ(128 + sig, wait_status(pid));
    EXPECT_EQ(filler + kProgress, stream);
    EXPECT_NE(std::string::npos, out().find("Programming complete. Waiting for the card to reboot...\n"));
    EXPECT_EQ(std::string::npos, out().find(kUpdatedLine));
    nlohmann::json state = nlohmann::json::parse(state_text(), nullptr, false);
    ASSERT_TRUE(state.is_object()) << state_text();
    EXPECT_EQ(updated_firmware_text(uf2_payload_crc(kImage)), state["firmware"]);
    EXPECT_EQ(4, state["protocol"]);
    EXPECT_EQ(5, state["mode"]);
    EXPECT_EQ(544, state["registers"]["sb_port"]);
    EXPECT_EQ(7, state["registers"]["sb_irq"]);
    EXPECT_EQ(state["flash"], state["registers"]) << "the live settings are those of flash";
}

INSTANTIATE_TEST_SUITE_P(, FlashBreakSignal, ::testing::Values(SIGINT, SIGQUIT, SIGHUP, SIGTERM),
                         [](const ::testing::TestParamInfo<int>& info) {
                             switch (info.param) {
                             case SIGINT: return std::string("SIGINT");
                             case SIGQUIT: return std::string("SIGQUIT");
                             case SIGHUP: return std::string("SIGHUP");
                             default: return std::string("SIGTERM");
                             }
                         });

}  // namespace
