// The state file is the user's data: what a broken, hostile or shared file does to a run.
// Each refusal is one short ERROR line and leaves the file as it was; runs on one card take
// turns; a killed run leaves at most one temporary file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "statefile/state_file.h"
#include "hostcard/host_card.h"
#include "support/child_process.h"
#include "support/state_folder.h"
#include "support/test_files.h"

namespace {

const std::string kBin = KORVSET_BIN_DIR;

class StateGuardTest : public StateFolderTest {
protected:
    // The open must be refused with one short line naming the file and what; the file stays.
    void expect_refused(const std::string& what) {
        std::string before = read_file(path_);
        expect_refused_line(what);
        EXPECT_EQ(before, read_file(path_));
    }
    void expect_refused_line(const std::string& what) {
        std::string error;
        EXPECT_EQ(-1, run(0, &error));
        EXPECT_EQ(0u, error.rfind("ERROR: " + path_ + ": ", 0)) << error;
        EXPECT_NE(std::string::npos, error.find(what)) << error;
        EXPECT_EQ(std::string::npos, error.find('\n'));
        EXPECT_LE(error.size(), 300u) << error;  // the path, the reason and a short excerpt
    }

    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(dir_)) names.push_back(e.path().filename());
        return names;
    }
};

// Start a program on the card with its output thrown away; returns its pid.
pid_t start(const std::vector<std::string>& argv) {
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        exec_argv(argv);
    }
    return pid;
}

TEST_F(StateGuardTest, NumbersTooLargeForTheParserAreRefused) {
    for (const char* text : {R"({"mode":1e400})", R"({"mode":-1e400})", R"({"registers":{"sb_port":2e308}})",
                             R"({"cd":{"loaded":1e999}})"}) {
        SCOPED_TRACE(text);
        write_file(path_, text);
        expect_refused("not valid JSON at line 1");
        EXPECT_NE(std::string::npos, read_file(path_).find("e")) << "the file changed";
    }
}

TEST_F(StateGuardTest, BytesAfterANulAreNotDropped) {
    write_file(path_, std::string("{\"mode\":2}\0{\"kept\":1}", 21));
    expect_refused("column 11 (a NUL byte)");
}

// A message quotes at most a short excerpt of what it found, with control bytes escaped.
TEST_F(StateGuardTest, MessagesQuoteAShortExcerpt) {
    const std::string long_text(900 * 1024, 'a');
    const struct {
        std::string text;
        const char* what;
    } cases[] = {
        {"{\"firmware\": \"" + long_text + "\" ]", "not valid JSON at line 1, column 921617"},
        {"{\"" + long_text + "\": 1}", "unknown key \"aaaa"},
        {"{\"registers\": {\"sb_port\": \"" + long_text + "\"}}", "is not a number"},
        {"{\"registers\": {\"sb_port\": \"0x" + std::string(1000, '0') + "10000\"}}", "is out of range"},
        {"{\"x\\u001b[2J\": 1}", "unknown key \"x\\x1B[2J\""},
        {"{\n\n  \"mode\": 1,\n  bad\n}", "line 4, column 3"},
        // Found by fuzzing: escaped bytes take four characters each, and the excerpt counts them.
        {"{\"" + std::string(200, '\x7f') + "\b\": 1}", "near \"...\\x7F\\x7F"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write_file(path_, c.text);
        expect_refused(c.what);
    }
}

TEST_F(StateGuardTest, OnlyARegularFileIsRead) {
    ASSERT_EQ(0, mkfifo(path_.c_str(), 0600));  // would block in open, and again in read
    expect_refused_line("not a regular file");
    EXPECT_EQ(std::filesystem::file_type::fifo, std::filesystem::symlink_status(path_).type());
    for (const char* device : {"/dev/zero", "/dev/null"}) {
        SCOPED_TRACE(device);
        use_card(device);
        std::string error;
        EXPECT_EQ(-1, run(0, &error));
        EXPECT_EQ("ERROR: " + std::string(device) + ": not a regular file", error);
    }
}

TEST_F(StateGuardTest, SizeIsCappedAtOneMebibyte) {
    std::string padded = "{}" + std::string(STATE_FILE_MAX - 2, ' ');
    write_file(path_, padded);
    std::string error;
    EXPECT_EQ(0, run(0, &error)) << error;  // at the cap: read, and rewritten small

    write_file(path_, padded + " ");
    expect_refused("larger than 1 MiB");

    // Within the cap as read, past it as written (bytes one a line): refused on read, so that
    // no run writes a file that every later run refuses.
    std::string bytes = "148";
    while (bytes.size() < 600000) bytes += ",148";
    write_file(path_, R"({"cd": {"images": [[)" + bytes + "]]}}");
    ASSERT_LT(read_file(path_).size(), STATE_FILE_MAX);
    expect_refused("the state takes 1951590 bytes as written, more than the 1 MiB a state file may hold");
}

// A state file's name of up to the file system's 255 bytes is written back, its temporary
// file's name within that limit too, and nothing is left beside it.
TEST_F(StateGuardTest, LongestNamesAreWrittenBack) {
    for (size_t length : {250, 251, 253, 255}) {
        SCOPED_TRACE(length);
        for (const char* letter : {"n", "\xC3\xA9"}) {  // a cut never splits a character
            std::string name;
            while (name.size() + strlen(letter) <= length) name += letter;
            while (name.size() < length) name += "n";
            std::string path = dir_ + "/" + name;
            use_card(path);
            write_file(path, R"({"mode": 5})");
            std::string error;
            EXPECT_EQ(0, run(0, &error)) << error;
            EXPECT_EQ(5, nlohmann::json::parse(read_file(path))["mode"]);
            EXPECT_EQ(std::vector<std::string>{name}, entries());
            unlink(path.c_str());
        }
    }
}

TEST_F(StateGuardTest, ReadOnlyFileIsNotReplaced) {
    write_file(path_, R"({"mode": 5})");
    chmod(path_.c_str(), 0444);
    for (int status : {0, 3}) {
        testing::internal::CaptureStderr();
        std::string error;
        int result = run(status, &error);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(status == 0 ? 1 : status, result);
        EXPECT_EQ("ERROR: " + path_ + ": the card's state was not saved: " + path_ + " is read-only\n", err);
        EXPECT_EQ(R"({"mode": 5})", read_file(path_));
        EXPECT_EQ(0444u, file_mode(path_));
    }
}

// A killed run's temporary file is the one the next run overwrites, and is never followed.
TEST_F(StateGuardTest, StaleTemporaryFileIsReusedNotFollowed) {
    std::string outside = dir_ + "/outside";
    write_file(outside, "keep");
    for (bool as_link : {false, true}) {
        SCOPED_TRACE(as_link ? "a link" : "a file");
        std::string temp = dir_ + "/.card.json.tmp";
        if (as_link) ASSERT_EQ(0, symlink(outside.c_str(), temp.c_str()));
        else write_file(temp, "half a state");
        std::string error;
        ASSERT_EQ(0, run(0, &error)) << error;
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(temp)));
        EXPECT_EQ(1, nlohmann::json::parse(read_file(path_))["mode"]);
        EXPECT_EQ("keep", read_file(outside));
        unlink(path_.c_str());
    }
}

TEST_F(StateGuardTest, KilledRunsLeaveAtMostOneTemporaryFile) {
    write_file(path_, R"({"mode": 5})");
    for (int i = 0; i < 60; ++i) {
        pid_t pid = start({kBin + "/korvset", "/sbport", "240", "/save"});
        std::this_thread::sleep_for(std::chrono::microseconds(200 * (i % 15)));
        kill(pid, SIGKILL);
        wait_status(pid);
    }
    std::vector<std::string> names = entries();
    EXPECT_LE(names.size(), 2u) << ::testing::PrintToString(names);
    for (const std::string& name : names) EXPECT_TRUE(name == "card.json" || name == ".card.json.tmp") << name;
    nlohmann::json doc = nlohmann::json::parse(read_file(path_), nullptr, false);
    EXPECT_FALSE(doc.is_discarded()) << read_file(path_);
    EXPECT_EQ(5, doc["mode"]);
}

// Twenty runs at once, each changing another setting, host and DOS programs mixed: every
// change must survive, as it would on one real card. The reference is one run with all.
TEST_F(StateGuardTest, ParallelRunsOnOneCardKeepEveryChange) {
    const std::vector<std::vector<std::string>> options = {
        {"/gusport", "260"}, {"/gusbuf", "9"},     {"/gusdma", "7"},    {"/sbport", "240"},  {"/sbirq", "7"},
        {"/sbdma", "3"},     {"/oplport", "0"},    {"/mpuport", "300"}, {"/tandyport", "2e0"}, {"/cmsport", "230"},
        {"/cdport", "260"},  {"/ne2kport", "320"}, {"/mainvol", "50"},  {"/oplvol", "51"},   {"/sbvol", "52"},
        {"/cdvol", "53"},    {"/gusvol", "54"},    {"/psgvol", "55"},   {"/mouserate", "100"}, {"/joy", "1"},
    };
    std::string reference = dir_ + "/reference.json";
    std::vector<std::string> all = {kBin + "/korvset"};
    for (const auto& o : options) all.insert(all.end(), o.begin(), o.end());
    use_card(reference);
    ASSERT_EQ(0, wait_status(start(all)));

    use_card(path_);
    write_file(path_, "{}");
    std::vector<pid_t> runs;
    for (size_t i = 0; i < options.size(); ++i) {
        std::vector<std::string> argv = {kBin + "/korvset"};
        if (i % 2 && KORVSET_DOS_BUILD) argv = {kBin + "/dosrun", kBin + "/KORVSET.EXE"};
        argv.insert(argv.end(), options[i].begin(), options[i].end());
        runs.push_back(start(argv));
    }
    for (pid_t pid : runs) EXPECT_EQ(0, wait_status(pid));
    nlohmann::json expected = nlohmann::json::parse(read_file(reference));
    nlohmann::json actual = nlohmann::json::parse(read_file(path_));
    EXPECT_EQ(expected["registers"], actual["registers"]);
}

// A run waits while another holds the card, and a holder that dies frees it.
TEST_F(StateGuardTest, LockHeldByADeadProcessIsFreeAgain) {
    int ready[2];
    ASSERT_EQ(0, pipe(ready));
    pid_t holder = fork();
    if (holder == 0) {
        HostCard card;
        std::string error;
        bool opened = card.open(nullptr, &error);
        if (write(ready[1], opened ? "y" : "n", 1) != 1) _exit(1);
        pause();  // killed here, holding the card
        _exit(0);
    }
    char answer = 0;
    ASSERT_EQ(1, read(ready[0], &answer, 1));
    ASSERT_EQ('y', answer);

    pid_t waiting = start({kBin + "/korvset", "/sbport", "240"});
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    int ws;
    EXPECT_EQ(0, waitpid(waiting, &ws, WNOHANG)) << "the run did not wait for the card";
    kill(holder, SIGKILL);
    wait_status(holder);
    EXPECT_EQ(0, wait_status(waiting));
    EXPECT_EQ(0x240, nlohmann::json::parse(read_file(path_))["registers"]["sb_port"]);
    close(ready[0]);
    close(ready[1]);
}

}  // namespace
