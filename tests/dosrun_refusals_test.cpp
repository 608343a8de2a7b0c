// What the DOS runner refuses to start: a PROGRAM that is not a file, and arguments a DOS
// command tail cannot carry. Each is one line and status 255, before the card is touched.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "support/folder_run.h"

namespace {

// Run dosrun with these words in a fresh folder holding a folder "DIR.EXE" and a FIFO "PIPE.EXE".
FolderResult run_dosrun(const std::vector<std::string>& words) {
    FolderRun run{{std::string(KORVSET_BIN_DIR) + "/dosrun"}};
    run.argv.insert(run.argv.end(), words.begin(), words.end());
    run.trace = false;
    run.prepare = [](const std::string& dir) {
        return mkdir((dir + "/DIR.EXE").c_str(), 0700) == 0 && mkfifo((dir + "/PIPE.EXE").c_str(), 0600) == 0;
    };
    return run_in_folder(run);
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
        FolderResult r = run_dosrun(c.words);
        EXPECT_EQ(255, r.status);
        EXPECT_EQ(c.line, r.err);
        EXPECT_EQ("", r.out);
        EXPECT_FALSE(r.state_exists);
    }
}

}  // namespace
