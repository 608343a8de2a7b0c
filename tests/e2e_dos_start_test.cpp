// What DOS hands the program, checked in dosrun without DOSBox: the command tail split into
// words, and standard output on character devices that are not the console.
#include "e2e/e2e.h"

namespace {

const std::string kInvalidModeTail = ". Valid modes: gus, sb, mpu, psg, adlib, usb\n";

// The /mode value echoes the word the program split from the tail; a good one reboots.
TEST(DosCommandTail, QuotesAndBlanksSplitAsDosUsersType) {
    if (!KORVSET_DOS_BUILD) GTEST_SKIP() << "the DOS build is off";
    const struct {
        const char* tail;
        const char* refused_word;  // nullptr: the word was "sb" and the mode changed
    } cases[] = {
        {" /mode sb", nullptr},
        {"   /mode \t  sb   ", nullptr},      // blanks and tabs between words
        {" /mode \"sb\"", nullptr},           // quotes removed
        {" /mode s\"b\"", nullptr},           // a quoted stretch inside a word
        {" /mode \"sb", nullptr},             // a quote left open at the end
        {" \"/mode\" sb", nullptr},           // a quoted option
        {" /mode \"s b\"", "s b"},            // a blank inside quotes stays
        {" /mode \"s\tb\"", "s\tb"},          // so does a tab
        {" /mode \"\"", ""},                  // an empty quoted word is a word
        {" /mode \"\" sb", ""},
        {" /mode \"x\"\"y\"", "xy"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("tail [") + c.tail + "]");
        E2eResult r = run_dos_tail(c.tail, R"({"mode": 3})");
        if (c.refused_word) {
            EXPECT_EQ(1, r.status);
            EXPECT_EQ(std::string("Invalid mode ") + c.refused_word + kInvalidModeTail, r.err);
        } else {
            EXPECT_EQ(0, r.status);
            EXPECT_EQ("", r.err);
            EXPECT_NE(std::string::npos, r.out.find("Rebooting to fw: SB...\n"));
        }
    }
}

// NUL, PRN and AUX are character devices without the console bit: the help is not paged (no
// prompt, no key read), though standard output is not a file.
TEST(DosStdoutDevice, NoPagingOnOtherCharacterDevices) {
    if (!KORVSET_DOS_BUILD) GTEST_SKIP() << "the DOS build is off";
    E2eCase file{"file", {"/??"}, R"({"mode": 5})", "", "", 0};
    E2eResult expected = run_case(Build::Dos, file);
    ASSERT_EQ(0, expected.status);
    for (const char* device : {"nul", "prn", "aux"}) {
        SCOPED_TRACE(device);
        E2eCase c = file;
        c.dos_stdout_device = device;
        E2eResult r = run_case(Build::Dos, c);
        EXPECT_EQ(0, r.status);
        EXPECT_EQ(expected.out, r.out);
        EXPECT_EQ(expected.err, r.err);  // the report's BLASTER block, and no "Press any key" prompt
    }
}

}  // namespace
