// What the DOS runner refuses to start: a PROGRAM that is not a file, arguments a DOS command
// tail cannot carry, option values it has no use for, and an address space too small for it. Each is one line and status 255, before the card is touched.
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
        {{"--bios-wait-short", "2.15", exe}, "dosrun: --bios-wait-short takes a percentage from 0 to 99.9, not 2.15\n"},
        {{"--bios-wait-short", "100", exe}, "dosrun: --bios-wait-short takes a percentage from 0 to 99.9, not 100\n"},
        {{"--bios-wait-short", ".5", exe}, "dosrun: --bios-wait-short takes a percentage from 0 to 99.9, not .5\n"},
        {{"--bios-wait-short", "-1", exe}, "dosrun: --bios-wait-short takes a percentage from 0 to 99.9, not -1\n"},
        {{"--columns", "60", exe}, "dosrun: --columns takes 40 or 80, not 60\n"},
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

// The CPU emulator crashed (SIGSEGV) or ended the process with its own message and status 1
// when a limit on the address space left it too little; dosrun refuses such a limit before it
// starts, and runs under one that leaves enough.
TEST(DosrunRefusals, TooSmallAnAddressSpaceIsOneLineAndStatus255) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer needs the whole address space";
#endif
    const std::string dosrun = std::string(KORVSET_BIN_DIR) + "/dosrun";
    const std::string com("\xB8\x00\x4C\xCD\x21", 5);  // mov ax,4C00h; int 21h
    for (unsigned kib : {1000000u, 1079250u}) {  // the latter crashed
        SCOPED_TRACE(std::to_string(kib) + " KiB");
        FolderRun run{{"/bin/sh", "-c", "ulimit -v " + std::to_string(kib) + " && exec " + dosrun + " TEST.COM"}};
        run.files = {{"TEST.COM", com}};
        run.trace = false;
        FolderResult r = run_in_folder(run);
        EXPECT_EQ(255, r.status);
        EXPECT_EQ(0u, r.err.rfind("dosrun: the address space is too small: the emulated PC needs 1032 MiB free, and "
                                  "the limit is " + std::to_string(kib / 1024) + " MiB\n", 0)) << r.err;
    }
    FolderRun run{{"/bin/sh", "-c", "ulimit -v 1200000 && exec " + dosrun + " TEST.COM"}};
    run.files = {{"TEST.COM", com}};
    run.trace = false;
    FolderResult r = run_in_folder(run);
    EXPECT_EQ(0, r.status) << r.err;
}

}  // namespace
