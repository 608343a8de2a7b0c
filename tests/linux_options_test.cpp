// What Linux users expect of the Linux programs: korvset --help and --version, dosrun --help.
// The DOS program keeps its slash options alone.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/folder_run.h"
#include "support/test_files.h"

namespace {

const std::string kBin = KORVSET_BIN_DIR;

FolderResult run(const std::vector<std::string>& argv, const std::string& state = "") {
    FolderRun r{argv};
    r.state = state;
    return run_in_folder(r);
}

// The help as /?? prints it in NE2000 mode, the one mode whose help has every block.
std::string usage_of_every_mode() {
    FolderResult r = run({kBin + "/korvset", "/??"}, R"({"mode": 7})");
    size_t from = r.out.find("Usage:\n");
    const std::string last = "   /wifistatus   - print current WiFi status\n";
    size_t to = r.out.find(last);
    if (from == std::string::npos || to == std::string::npos) return "no help in: " + r.out;
    return r.out.substr(from, to + last.size() - from);
}

TEST(LinuxOptions, HelpIsTheUsageTextOfEveryModeOnStandardOutput) {
    FolderResult r = run({kBin + "/korvset", "--help"});
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("", r.err);
    EXPECT_FALSE(r.state_exists) << "--help touched the card";
    const std::string usage = usage_of_every_mode();
    ASSERT_GE(r.out.size(), usage.size());
    EXPECT_EQ(usage, r.out.substr(r.out.size() - usage.size())) << r.out;
    EXPECT_EQ(0u, r.out.find("korvset [/option [value]]...")) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("korvset --version")) << r.out;
}

TEST(LinuxOptions, VersionIsTheBannersVersion) {
    FolderResult normal = run({kBin + "/korvset"});
    const std::string start = "Korvset v";
    ASSERT_EQ(0u, normal.out.find(start)) << normal.out;
    const std::string version = normal.out.substr(start.size(), normal.out.find(' ', start.size()) - start.size());
    FolderResult r = run({kBin + "/korvset", "--version"});
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("", r.err);
    EXPECT_FALSE(r.state_exists);
    EXPECT_EQ(0u, r.out.find("korvset " + version + "\n")) << r.out;
}

// The first word of each form: which stream it answers on, with what, and the status. Only
// --help, -h and --version exactly as written are the program's own; any other is a refused
// command after the card's detection (its message has no line end).
TEST(LinuxOptions, EachFormItsStreamTextAndStatus) {
    const struct {
        std::vector<std::string> words;
        std::string out_begins;  // standard output's first line
        int status;
        bool card;  // the card was touched
    } cases[] = {
        {{"--help"}, "korvset [/option [value]]...", 0, false},
        {{"--help", "/sbport", "240"}, "korvset [/option [value]]...", 0, false},
        {{"--version"}, "korvset ", 0, false},
        {{"--version", "/?"}, "korvset ", 0, false},
        {{"-h"}, "korvset [/option [value]]...", 0, false},
        {{"-H"}, "Korvset v", 1, true},
        {{"-V"}, "Korvset v", 1, true},
        {{"--HELP"}, "Korvset v", 1, true},
        {{"--help=all"}, "Korvset v", 1, true},
        {{"--"}, "Korvset v", 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.words[0]);
        std::vector<std::string> argv = {kBin + "/korvset"};
        argv.insert(argv.end(), c.words.begin(), c.words.end());
        FolderResult r = run(argv);
        EXPECT_EQ(c.status, r.status);
        EXPECT_EQ("", r.err);
        EXPECT_EQ(0u, r.out.find(c.out_begins)) << r.out;
        EXPECT_EQ(c.card, r.state_exists);
        if (c.card) {
            const std::string refused = "Invalid command " + c.words[0] + ". Run korvset /? for usage help";
            ASSERT_GE(r.out.size(), refused.size());
            EXPECT_EQ(refused, r.out.substr(r.out.size() - refused.size())) << r.out;
        }
    }
}

// Only the first word: elsewhere --help is a word like any other, refused as on DOS.
TEST(LinuxOptions, OnlyTheFirstWordAndNeverOnDos) {
    const std::string invalid = "Invalid command --help. Run korvset /? for usage help";
    FolderResult later = run({kBin + "/korvset", "/sbport", "240", "--help"});
    EXPECT_EQ(1, later.status);
    EXPECT_NE(std::string::npos, later.out.find(invalid)) << later.out;
    if (!KORVSET_DOS_BUILD) GTEST_SKIP() << "the DOS build is off";
    for (const char* word : {"--help", "--version"}) {
        FolderResult dos = run({kBin + "/dosrun", kBin + "/KORVSET.EXE", word});
        EXPECT_EQ(1, dos.status) << word;
        EXPECT_NE(std::string::npos, dos.out.find(std::string("Invalid command ") + word)) << dos.out;
    }
}

TEST(LinuxOptions, ShortHelpIsTheLongOne) {
    FolderResult help = run({kBin + "/korvset", "--help"});
    FolderResult h = run({kBin + "/korvset", "-h"});
    EXPECT_EQ(0, h.status);
    EXPECT_EQ("", h.err);
    EXPECT_FALSE(h.state_exists) << "-h touched the card";
    EXPECT_EQ(help.out, h.out);
}

// An absolute path after an option is read as an option, on Linux as on DOS. The Linux program
// adds one line on standard error when the word names a file or folder that exists, and only
// then: standard output, the rest of standard error and the status are those of the same run
// once the path is gone.
TEST(LinuxOptions, AnAbsolutePathAfterAnOptionIsNotedWhenItExists) {
    const std::string folder = make_temp_folder("korvset-paths");
    ASSERT_NE("", folder);
    enum Kind { File, Folder, Nothing };
    const struct {
        const char* name;
        std::vector<std::string> args;  // "PATH" stands for the path
        Kind kind;
        const char* option;  // the option the note names
    } cases[] = {
        {"a file after /flash", {"/flash", "PATH"}, File, "/flash"},
        {"a folder after /cdloadname", {"/cdloadname", "PATH"}, Folder, "/cdloadname"},
        {"a path that does not exist", {"/flash", "PATH"}, Nothing, ""},
        {"a relative path", {"/flash", "./fw.uf2"}, File, ""},
        {"after a value, not an option", {"/sbport", "240", "PATH"}, Folder, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder + "/" + (c.kind == Folder ? "images" : "fw.uf2");
        if (c.kind == File) write_file(path, "not a firmware image");
        if (c.kind == Folder) write_file(path + "/doom.iso", "");
        std::vector<std::string> argv = {kBin + "/korvset"};
        for (const std::string& word : c.args) argv.push_back(word == "PATH" ? path : word);
        FolderResult r = run(argv);
        remove_folder(path);
        FolderResult without = run(argv);
        const std::string note =
            *c.option == 0 ? std::string()
                           : "korvset: " + path + " names a " + (c.kind == Folder ? "folder" : "file") +
                                 ", but a word that begins with \"/\" is read as an option, not as the value of " +
                                 c.option + ": write the path relative to the current folder or begin it with ./\n";
        ASSERT_GE(r.err.size(), note.size()) << r.err;
        EXPECT_EQ(note, r.err.substr(0, note.size()));
        EXPECT_EQ(without.err, r.err.substr(note.size()));
        EXPECT_EQ(without.out, r.out);
        EXPECT_EQ(without.status, r.status);
    }
    if (KORVSET_DOS_BUILD) {  // the DOS program says nothing of the kind
        write_file(folder + "/fw.uf2", "not a firmware image");
        FolderResult dos = run({kBin + "/dosrun", kBin + "/KORVSET.EXE", "/flash", folder + "/fw.uf2"});
        EXPECT_EQ(std::string::npos, dos.err.find("korvset: ")) << dos.err;
    }
    remove_folder(folder);
}

// dosrun --help: on standard output, status 0, a line for every option its usage line names.
TEST(LinuxOptions, DosrunHelpNamesEveryOption) {
    FolderResult r = run({kBin + "/dosrun", "--help"});
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("", r.err);
    EXPECT_EQ(0u, r.out.find("usage: dosrun ")) << r.out;
    FolderResult refused = run({kBin + "/dosrun"});
    EXPECT_EQ(255, refused.status);
    int named = 0;
    for (size_t at = refused.err.find("[--"); at != std::string::npos; at = refused.err.find("[--", at + 1), ++named) {
        const std::string option = refused.err.substr(at + 1, refused.err.find_first_of(" ]", at) - at - 1);
        EXPECT_NE(std::string::npos, r.out.find("\n  " + option + " ")) << option << " is not in:\n" << r.out;
    }
    EXPECT_GE(named, 9) << refused.err;
}

}  // namespace
