// What the DOS runner refuses to start: a PROGRAM that is not a file, and arguments a DOS
// command tail cannot carry. Each is one line and status 255, before the card is touched.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/test_files.h"

namespace {

struct Refusal {
    int status = -1;
    std::string out, err;
    bool state_written = false;
};

// Run dosrun with these words in a fresh folder holding a folder "DIR.EXE" and a FIFO "PIPE.EXE".
Refusal run_dosrun(const std::vector<std::string>& words) {
    Refusal r;
    std::string dir = make_temp_folder("dosrun-refusal");
    if (dir.empty() || mkdir((dir + "/DIR.EXE").c_str(), 0700) != 0 || mkfifo((dir + "/PIPE.EXE").c_str(), 0600) != 0)
        return r;
    std::vector<std::string> argv = {std::string(KORVSET_BIN_DIR) + "/dosrun"};
    argv.insert(argv.end(), words.begin(), words.end());
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(126);
        dup2(open("/dev/null", O_RDONLY), 0);
        dup2(open("out", O_WRONLY | O_CREAT, 0600), 1);
        dup2(open("err", O_WRONLY | O_CREAT, 0600), 2);
        setenv("KORVSET_CARD", ("emulated:" + dir + "/card.json").c_str(), 1);
        unsetenv("KORVSET_TRACE");
        std::vector<char*> args;
        for (std::string& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    int ws = 0;
    waitpid(pid, &ws, 0);
    r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
    r.out = read_file(dir + "/out");
    r.err = read_file(dir + "/err");
    r.state_written = file_exists(dir + "/card.json");
    remove_folder(dir);
    return r;
}

TEST(DosrunRefusals, EachIsOneLineAndStatus255) {
    const std::string exe = std::string(KORVSET_BIN_DIR) + "/KORVSET.EXE";
    const struct {
        std::vector<std::string> words;
        std::string line;
    } cases[] = {
        {{"DIR.EXE"}, "dosrun: DIR.EXE: not a regular file\n"},  // was an uncaught exception
        {{"PIPE.EXE"}, "dosrun: PIPE.EXE: not a regular file\n"},
        // A CR would end the tail there: /save would be dropped without a word.
        {{exe, "/sbport\r", "/save"},
         "dosrun: an argument holds a carriage return, which a DOS command tail cannot pass\n"},
        {{exe, "/cdloadname", "a\"b.iso"},
         "dosrun: an argument holds a double quote, which a DOS command tail cannot pass\n"},
        {{exe, "/cdloadname", "\""}, "dosrun: an argument holds a double quote, which a DOS command tail cannot pass\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        Refusal r = run_dosrun(c.words);
        EXPECT_EQ(255, r.status);
        EXPECT_EQ(c.line, r.err);
        EXPECT_EQ("", r.out);
        EXPECT_FALSE(r.state_written);
    }
}

}  // namespace
