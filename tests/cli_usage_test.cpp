// The help text's block choice, and the pauses of paged output.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "card/modes.h"
#include "console/paging.h"
#include "console/usage.h"
#include "runtime/rt.h"
#include "runtime/run_state.h"
#include "support/fake_platform.h"

namespace {

// The order is part of the tests: a block's number is its index here plus one. Each heading keeps
// its newline because it is compared with whole lines that keep theirs.
const char* const kBlockHeads[] = {
    "Usage:\n", "GUS settings:\n", "Sound Blaster settings:\n", "AdLib settings:\n",
    "CD-ROM settings:\n", "PSG settings:\n", "Serial Mouse settings:\n", "NE2000/WiFi settings:\n",
};

// Splits text after each newline and leaves the newline on its line. Empty text gives no lines and
// passes the check below.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
        lines.push_back(text.substr(start, nl + 1 - start));
    // A tail without a newline is not returned as a line. It is reported here instead, and since
    // EXPECT does not stop the test, the caller's own checks still run.
    EXPECT_EQ(text.size(), start) << "the last line ends in a newline";
    return lines;
}

// The numbers (1 to 8) of the blocks in text, in order.
std::vector<int> blocks_in(const std::string& text) {
    // Filled in the order of the text, and a heading printed twice is entered twice, so the
    // comparison catches wrong order and repeats as well as missing blocks.
    std::vector<int> blocks;
    for (const std::string& line : lines_of(text))
        for (int b = 0; b < 8; ++b)
            if (line == kBlockHeads[b]) blocks.push_back(b + 1);
    return blocks;
}

using Usage = FakePlatformTest;

TEST_F(Usage, BlocksByModeAndFlag) {
    const struct {
        uint8_t mode;
        bool all_modes;
        std::vector<int> blocks;
        size_t lines;
    } cases[] = {
        {MODE_GUS, false, {1, 2}, 23},
        {MODE_SB, false, {1, 3, 4, 5}, 36},
        {MODE_ADLIB, false, {1, 4, 7}, 25},
        {MODE_MPU, false, {1}, 13},
        {MODE_PSG, false, {1, 6, 7}, 25},
        {MODE_USB, false, {1, 5, 7}, 28},
        {MODE_NE2000, false, {1, 8}, 19},
        {MODE_INVALID, false, {1}, 13},
        {9, false, {1}, 13},
        {255, false, {1}, 13},
        {MODE_INVALID, true, {1, 2, 3, 4, 5, 6, 7}, 58},
        {MODE_SB, true, {1, 2, 3, 4, 5, 6, 7}, 58},
        {9, true, {1, 2, 3, 4, 5, 6, 7}, 58},
        {MODE_NE2000, true, {1, 2, 3, 4, 5, 6, 7, 8}, 64},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode) + (c.all_modes ? " all modes" : ""));
        fake.reset();
        print_usage(c.mode, c.all_modes);
        rt_flush();
        EXPECT_EQ(c.blocks, blocks_in(fake.out));
        EXPECT_EQ(c.lines, lines_of(fake.out).size());
        EXPECT_EQ(c.lines, run_state.rows_printed) << "one paged line per help line";
        EXPECT_EQ("", fake.err);
    }
}

// Guards against help text being taken as a printf format, where a sequence such as "%, 1" would
// be read as a conversion. MODE_NE2000 with all_modes is used because it prints all eight blocks.
TEST_F(Usage, PercentSignsArePrintedAsText) {
    print_usage(MODE_NE2000, true);
    rt_flush();
    EXPECT_NE(std::string::npos, fake.out.find("   /sbvol x       - set the Sound Blaster audio volume: 0 - 100%\n"));
    EXPECT_NE(std::string::npos,
              fake.out.find("   /mousesen n   - set mouse sensitivity (256 - 100%, 128 - 50%, 512 - 200%)\n"));
}

// --- Paging ---

const uint16_t kConsole = 0x80D3;

class PagedOutput : public FakePlatformTest {
protected:
    // Start paging on the given console and print count numbered lines.
    void print_lines(int count) {
        setup_paging();
        for (int i = 1; i <= count; ++i) print_paged(("line " + std::to_string(i) + "\n").c_str());
        rt_flush();
    }
};

// The screen's rows from the BIOS data area, and the page: a row fewer. Taller than 255 rows
// a screen counts as 255.
TEST_F(PagedOutput, ScreenAndPageRowsFromTheBiosDataArea) {
    // A character cell takes two bytes, so the rows are the buffer size divided by twice the
    // columns, rounded down: 4096 / 160 gives 25, and 2048 / 80 also gives 25. A size or column
    // count of 0 falls back to 25, which also avoids a division by zero. 100 bytes at 80 columns
    // give 0 rows, and one fewer wraps in 8 bits to a page of 255.
    const struct {
        uint16_t buffer_size;
        uint8_t columns;
        uint8_t screen_rows;
        uint8_t page_rows;
    } cases[] = {
        {4096, 80, 25, 24},
        {8192, 80, 51, 50},
        {4000, 80, 25, 24},
        {0, 80, 25, 24},      // nothing reported: 25 rows
        {4096, 0, 25, 24},
        {160, 80, 1, 0},      // one row: every call pauses
        {100, 80, 0, 255},    // no row at all
        {2048, 40, 25, 24},
        {160 * 255, 80, 255, 254},
        {160 * 256, 80, 255, 254},
        {160 * 257, 80, 255, 254},  // was 1 row in 8 bits: a pause after every line
        {160 * 409, 80, 255, 254},
        {0xFFFF, 1, 255, 254},
        {160 * 254, 80, 254, 253},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.buffer_size) + "/" + std::to_string(c.columns));
        fake.reset();
        fake.device_info = kConsole;
        fake.bios_buffer_size = c.buffer_size;
        fake.bios_columns = c.columns;
        EXPECT_EQ(c.screen_rows, screen_rows());
        setup_paging();
        EXPECT_EQ(1, run_state.paging_enabled);
        EXPECT_EQ(c.page_rows, run_state.page_rows);
    }
}

TEST_F(PagedOutput, OnlyTheConsolePauses) {
    // A file (drive C: bit 1 set, no device bit), NUL, a COM port, a printer.
    for (uint16_t info : {0x0002, 0x0000, 0x8084, 0x80C0, 0x80A0, 0x0080}) {
        SCOPED_TRACE(info);
        fake.reset();
        fake.device_info = info;
        print_lines(60);
        EXPECT_EQ(0, run_state.paging_enabled);
        EXPECT_EQ(0, run_state.page_rows);
        EXPECT_EQ(std::string::npos, fake.out.find('\r'));
        EXPECT_EQ("", fake.err);
        EXPECT_EQ(60, run_state.rows_printed) << "counted all the same";
    }
}

// On a screen of 25 rows, and on one whose BIOS gives no column count (25 rows, whatever the
// buffer size would make of 80 columns).
TEST_F(PagedOutput, PauseAfterEachFullPage) {
    const struct {
        uint16_t buffer_size;
        uint8_t columns;
    } screens[] = {{4096, 80}, {480, 0}, {0xFFFF, 0}};
    for (const auto& screen : screens) {
        SCOPED_TRACE(std::to_string(screen.buffer_size) + "/" + std::to_string(screen.columns));
        fake.reset();
        fake.device_info = kConsole;
        fake.bios_buffer_size = screen.buffer_size;
        fake.bios_columns = screen.columns;
        fake.keys = {'a', ' '};
        print_lines(50);
        std::string expected;
        for (int i = 1; i <= 50; ++i) {
            expected += "line " + std::to_string(i) + "\n";
            if (i % 24 == 0) expected += "\r";
        }
        EXPECT_EQ(expected, fake.out);
        EXPECT_EQ("Press any key to continue...Press any key to continue...", fake.err);
        EXPECT_TRUE(fake.keys.empty());
        EXPECT_EQ(2, run_state.rows_printed);
    }
}

TEST_F(PagedOutput, OneRowScreenPausesAfterEveryCall) {
    fake.device_info = kConsole;
    // 160 bytes are one row of 80 columns, which makes the page 0 rows. The count is already 1
    // after the first call, so a test for count equal to page would never pause here.
    fake.bios_buffer_size = 160;
    fake.keys = {'1', '2', '3'};
    print_lines(3);
    EXPECT_EQ("line 1\n\rline 2\n\rline 3\n\r", fake.out);
    EXPECT_TRUE(fake.keys.empty());
}

TEST_F(PagedOutput, ACallCountsOnceWhateverItHolds) {
    fake.device_info = kConsole;
    fake.bios_buffer_size = 480;  // 3 rows: a pause after every second call
    fake.keys = {'x'};
    setup_paging();
    print_paged("one\ntwo\nthree\n");
    print_paged("no line end");
    print_paged("100%\n");
    rt_flush();
    EXPECT_EQ("one\ntwo\nthree\nno line end\r100%\n", fake.out);
    EXPECT_EQ("Press any key to continue...", fake.err);
}

// A line takes the rows its length needs at the screen's width. At the last column the BIOS's
// teletype output moves to the next row at once, so a line of exactly 40 characters on 40
// columns takes two rows (its line end a third's start); a terminal keeps the cursor on the
// last column until the next character, one row. A page of 5 rows: after the line, the short
// lines that fill the rest of it.
TEST_F(PagedOutput, ALineTakesTheRowsItsLengthNeedsAsTheScreenWraps) {
    const struct {
        size_t length;
        bool terminal;
        int rows;
    } cases[] = {
        {0, false, 1},  {39, false, 1}, {40, false, 2}, {41, false, 2}, {79, false, 2}, {80, false, 3},
        {0, true, 1},   {39, true, 1},  {40, true, 1},  {41, true, 2},  {80, true, 2},  {81, true, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.length) + (c.terminal ? " on a terminal" : " on the BIOS"));
        fake.reset();
        fake.device_info = kConsole;
        fake.bios_columns = 40;
        fake.bios_buffer_size = 2 * 40 * 6;  // 6 rows: pages of 5
        fake.defers_wrap = c.terminal;
        fake.keys = {'a', 'b'};
        setup_paging();
        const std::string line(c.length, '=');
        print_paged((line + "\n").c_str());
        for (int i = 0; i < 5; ++i) print_paged("x\n");
        rt_flush();
        std::string expected = line + "\n";
        for (int i = 1; i <= 5; ++i) expected += std::string("x\n") + (i == 5 - c.rows ? "\r" : "");
        EXPECT_EQ(expected, fake.out);
    }
}

// A line that would not fit on what is left of the page comes after the pause, whole.
TEST_F(PagedOutput, ALineThatDoesNotFitWaitsForTheNextPage) {
    fake.device_info = kConsole;
    fake.bios_columns = 40;
    fake.bios_buffer_size = 2 * 40 * 6;
    fake.keys = {'a', 'b'};
    setup_paging();
    for (const char* line : {"1\n", "2\n", "3\n", "4\n"}) print_paged(line);
    const std::string wide(50, 'w');
    print_paged((wide + "\n").c_str());  // two rows, one left
    print_paged((wide + "\n").c_str());
    rt_flush();
    EXPECT_EQ("1\n2\n3\n4\n\r" + wide + "\n" + wide + "\n", fake.out);
    EXPECT_EQ("Press any key to continue...", fake.err);
}

TEST_F(PagedOutput, OtherOutputDoesNotCount) {
    fake.device_info = kConsole;
    fake.bios_buffer_size = 480;
    fake.keys = {'x'};
    setup_paging();
    put_text("banner\n");
    rt_printf("report line\n");
    put_error("ERROR: something\n");
    print_paged("paged 1\n");
    EXPECT_EQ("ERROR: something\n", fake.err);
    print_paged("paged 2\n");
    rt_flush();
    EXPECT_EQ("banner\nreport line\npaged 1\npaged 2\n\r", fake.out);
    EXPECT_EQ("ERROR: something\nPress any key to continue...", fake.err);
}

}  // namespace
