// The command tables and the dispatcher: lookup, values, "default" and the messages.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "runtime/rt.h"
#include "runtime/run_state.h"
#include "support/fake_platform.h"

namespace {

// Checks the command tables and dispatch_argument, which turns a word of the command line, and its
// value if it takes one, into a handler call. The table tests read rows directly through
// command_text and find_command. The Dispatch tests pass words to run, which builds an Args, and
// then look at the result, index_, the output and the bus log. A table ends at a row whose option
// is 0, and both table_size and the loop over main_commands rely on that row. Cases run in a loop
// call fake.reset() first, so that each is compared with its own output.
int table_size(const CommandEntry* table) {
    int n = 0;
    while (table[n].option) ++n;
    return n;
}

// A command line: element 0 is the program, then the words.
struct Args {
    // The program name must go in before the pointers are taken, because inserting moves the
    // strings. For the same reason words_ must not change afterwards, and a copied Args would
    // still point into the original's strings.
    explicit Args(std::vector<std::string> words) : words_(std::move(words)) {
        words_.insert(words_.begin(), "KORVSET.EXE");
        for (std::string& w : words_) argv.push_back(w.data());
    }
    // argv has no closing null pointer, so this count is the only bound on it.
    int count() const { return (int)argv.size(); }
    std::vector<std::string> words_;
    std::vector<char*> argv;
};

// Holds one command line at a time: run replaces args_ and index_ on each call, and the test reads
// index_ afterwards to see how far the dispatcher got.
class Dispatch : public FakePlatformTest {
protected:
    // Dispatch the argument at index; returns the result and leaves the index in index_.
    bool run(const std::vector<std::string>& words, int16_t index = 1,
             const CommandEntry* table = main_commands) {
        // The fixture owns the words, so pointers into them stay valid after run returns, until
        // the next run.
        args_ = std::make_unique<Args>(words);
        index_ = index;
        bool ok = dispatch_argument(args_->count(), args_->argv.data(), &index_, table);
        // Output is flushed here so that fake.out is complete when the test compares it.
        rt_flush();
        return ok;
    }

    std::unique_ptr<Args> args_;
    // 1 means the dispatcher stopped at the option, 2 that it moved on to the value.
    int16_t index_ = 0;
};

// Two rows with the same columns; text columns compare by content, since the compiler may
// or may not pool equal literals.
void expect_same_row(const CommandEntry& expected, const CommandEntry& row) {
    auto text = [](uint16_t offset) {
        const char* s = command_text(offset);
        // A column without text becomes "(none)", since a std::string cannot be built from a null
        // pointer.
        return std::string(s ? s : "(none)");
    };
    SCOPED_TRACE(text(expected.option));
    EXPECT_EQ(text(expected.option), text(row.option));
    EXPECT_EQ(expected.handler, row.handler);
    EXPECT_EQ(expected.reg, row.reg);
    EXPECT_EQ(expected.needs_value, row.needs_value);
    EXPECT_EQ(text(expected.default_value), text(row.default_value));
    EXPECT_EQ(expected.bit_mask, row.bit_mask);
    EXPECT_EQ(expected.bit_shift, row.bit_shift);
}

TEST(CommandTables, ShapeOfTheTables) {
    // The counts leave out the closing row. A row added to the main table also needs its line in
    // kRows below, which is compared in order.
    EXPECT_EQ(2, table_size(help_commands));
    EXPECT_EQ(3, table_size(recovery_commands));
    EXPECT_EQ(47, table_size(main_commands));
    std::set<std::string> seen;
    for (const CommandEntry* row = main_commands; row->option; ++row) {
        std::string option = command_text(row->option);
        SCOPED_TRACE(option);
        EXPECT_EQ('/', option[0]);
        for (char c : option) EXPECT_FALSE(c >= 'A' && c <= 'Z');
        // insert reports false for a name already seen. With two rows of one name, a lookup could
        // reach only one of them.
        EXPECT_TRUE(seen.insert(option).second) << "twice in the table";
        EXPECT_TRUE(row->needs_value == 0 || row->needs_value == 1);
        if (!row->needs_value) {
            // Offset 0 means no text: a row that takes no value has no use for a default.
            EXPECT_EQ(0, row->default_value);
        }
    }
    // The recovery table is the help table plus the /flash row of the main table.
    expect_same_row(help_commands[0], recovery_commands[0]);
    expect_same_row(help_commands[1], recovery_commands[1]);
    expect_same_row(*find_command("/flash", main_commands), recovery_commands[2]);
}

TEST(CommandTables, FindFoldsAsciiLettersOnly) {
    // These compare row pointers, so both spellings must find the very same row, not just an equal
    // one.
    EXPECT_EQ(find_command("/sbport", main_commands), find_command("/SBPORT", main_commands));
    EXPECT_EQ(find_command("/sbport", main_commands), find_command("/SbPort", main_commands));
    EXPECT_STREQ("/??", command_text(find_command("/??", main_commands)->option));
    EXPECT_EQ(nullptr, find_command("/sb", main_commands));          // a prefix is no match
    EXPECT_EQ(nullptr, find_command("/sbport=220", main_commands));
    EXPECT_EQ(nullptr, find_command("sbport", main_commands));
    EXPECT_EQ(nullptr, find_command("", main_commands));
    EXPECT_EQ(nullptr, find_command("/flash", help_commands));
    EXPECT_NE(nullptr, find_command("/FLASH", recovery_commands));
}

TEST_F(Dispatch, InvalidCommandHasNoLineEnd) {
    // The word is looked up whole: "=" does not split off a value, and the message repeats all of
    // it.
    EXPECT_FALSE(run({"/sbport=220"}));
    EXPECT_EQ("Invalid command /sbport=220. Run korvset /? for usage help", fake.out);
    EXPECT_TRUE(fake.bus_log.empty());
}

TEST_F(Dispatch, MissingValueShowsTheOptionAsTyped) {
    // A following word that starts with "/" is not taken as the value, so "/wtvol /mainvol 50"
    // still lacks one. The typed spelling returns in the example too, and a row without a default
    // keeps the space after the full stop.
    const struct {
        std::vector<std::string> words;
        std::string out;
    } cases[] = {
        {{"/SBPORT"}, "Error: Command /SBPORT requires input argument. Example: /SBPORT 220\n"},
        {{"/wtvol", "/mainvol", "50"}, "Error: Command /wtvol requires input argument. \n"},
        {{"/gusbuf", "/x"}, "Error: Command /gusbuf requires input argument. Example: /gusbuf 4\n"},
        {{"/flash"}, "Error: Command /flash requires input argument. Example: /flash korvane.uf2\n"},
        {{"/cdloadname", "/x"}, "Error: Command /cdloadname requires input argument. \n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.words[0]);
        fake.reset();
        EXPECT_FALSE(run(c.words));
        EXPECT_EQ(c.out, fake.out);
        EXPECT_EQ(1, index_) << "the index stays at the option";
        EXPECT_TRUE(fake.bus_log.empty());
    }
}

// Every row of the main table, in order, with the two columns the user sees: whether the
// option takes a value, and the default that the missing-value message offers as its example.
TEST_F(Dispatch, EveryRowsValueAndExampleLine) {
    const struct {
        const char* option;
        bool takes_value;
        const char* example;  // nullptr: no default, no example
    } kRows[] = {
        {"/flash", true, "korvane.uf2"}, {"/save", false, nullptr},    {"/defaults", false, nullptr},
        {"/?", false, nullptr},          {"/??", false, nullptr},      {"/joy", true, nullptr},
        {"/mode", true, nullptr},        {"/wtvol", true, nullptr},    {"/gusenv", false, nullptr},
        {"/gus44k", true, "false"},      {"/gusbuf", true, "4"},       {"/gusdma", true, "0"},
        {"/gusport", true, "240"},       {"/sbenv", false, nullptr},   {"/sbport", true, "220"},
        {"/sbirq", true, "5"},           {"/sbdma", true, "1"},        {"/sbtype", true, "6"},
        {"/sbfixtc", true, "0"},         {"/sblockmixer", true, "0"},  {"/oplport", true, "388"},
        {"/oplwait", true, "false"},     {"/mpuport", true, "330"},    {"/mpudelay", true, "false"},
        {"/mpufake", true, "false"},     {"/tandyport", true, "2c0"},  {"/cmsport", true, "220"},
        {"/mousecom", true, "0"},        {"/mousesen", true, "256"},   {"/mouseproto", true, "0"},
        {"/mouserate", true, "60"},      {"/ne2kport", true, "300"},   {"/wifistatus", false, nullptr},
        {"/wifissid", true, nullptr},    {"/wifipass", true, nullptr}, {"/wifinopass", false, nullptr},
        {"/cdport", true, "250"},        {"/cdlist", false, nullptr},  {"/cdload", true, nullptr},
        {"/cdauto", true, "true"},       {"/cdloadname", true, nullptr}, {"/mainvol", true, "100"},
        {"/oplvol", true, "100"},        {"/sbvol", true, "100"},      {"/cdvol", true, "100"},
        {"/gusvol", true, "100"},        {"/psgvol", true, "100"},
    };
    // ASSERT stops the test on a mismatch, because the loop indexes main_commands by the size of
    // kRows and could otherwise run past the table's end.
    ASSERT_EQ((int)(sizeof kRows / sizeof kRows[0]), table_size(main_commands));
    for (size_t i = 0; i < sizeof kRows / sizeof kRows[0]; ++i) {
        const auto& expected = kRows[i];
        SCOPED_TRACE(expected.option);
        const CommandEntry& row = main_commands[i];
        EXPECT_STREQ(expected.option, command_text(row.option));
        EXPECT_EQ(expected.takes_value ? 1 : 0, row.needs_value);
        if (expected.example) {
            EXPECT_STREQ(expected.example, command_text(row.default_value));
        } else {
            EXPECT_EQ(0, row.default_value);
        }
        // Rows without a value would run their handler instead of giving the message, so only
        // their columns are checked.
        if (!expected.takes_value) continue;
        fake.reset();
        EXPECT_FALSE(run({expected.option}));
        // Without a default the example is empty: for "/joy" the expected line ends in "argument.
        // " and the newline.
        std::string example = expected.example ? std::string("Example: ") + expected.option + " " + expected.example : "";
        EXPECT_EQ(std::string("Error: Command ") + expected.option + " requires input argument. " + example + "\n",
                  fake.out);
    }
}

TEST_F(Dispatch, DefaultKeywordTakesTheRowsDefault) {
    ASSERT_TRUE(run({"/sbport", "DEFAULT"}));
    // The default text "220" is read as hex and goes out as 0x0220, just as if it had been typed.
    EXPECT_EQ((std::vector<std::string>{"out8 1d0 06", "out16 1d1 0220"}), fake.bus_log);
    EXPECT_EQ(2, index_);
    fake.reset();
    ASSERT_TRUE(run({"/gusbuf", "default"}));
    // The default is "4" but the register receives 3, one less than the value given.
    EXPECT_EQ((std::vector<std::string>{"out8 1d0 10", "out8 1d2 03"}), fake.bus_log);
}

TEST_F(Dispatch, DefaultKeywordWithoutDefaultFailsSilently) {
    // All four rows take a value but have no default, so the keyword has nothing to stand for, in
    // whatever case it is typed.
    for (const char* option : {"/mode", "/wtvol", "/cdload", "/wifissid"}) {
        SCOPED_TRACE(option);
        fake.reset();
        EXPECT_FALSE(run({option, "Default"}));
        EXPECT_EQ("", fake.out);
        EXPECT_EQ("", fake.err);
        EXPECT_EQ(2, index_) << "the index stays at the value";
        // For "/mode" this shows that the word "Default" never took effect as a mode.
        EXPECT_EQ(0, run_state.requested_mode);
    }
}

TEST_F(Dispatch, ValuesAreTakenAsTheyStand) {
    // A leading minus is a value; the handler refuses it (usage text), not the dispatcher.
    EXPECT_FALSE(run({"/mainvol", "-1"}));
    // Position 0 means that the usage text opens the output, with no dispatcher message before it.
    EXPECT_EQ(0u, fake.out.find("Usage:\n"));
    EXPECT_EQ(2, index_);
    // An option without a value leaves the next word alone.
    fake.reset();
    // "/bogus" would be an invalid command, but this call neither looks it up nor moves the index
    // to it.
    EXPECT_TRUE(run({"/save", "/bogus"}));
    EXPECT_EQ(1, index_);
    EXPECT_EQ(1, run_state.save_requested);
}

TEST_F(Dispatch, IndexPastTheLastWordFailsSilently) {
    // The line has two elements, the program and "/save", so index 2 equals the count. The call
    // must fail before it reads argv there, and without running the handler.
    EXPECT_FALSE(run({"/save"}, 2));
    EXPECT_EQ("", fake.out);
    EXPECT_EQ(0, run_state.save_requested);
}

}  // namespace
