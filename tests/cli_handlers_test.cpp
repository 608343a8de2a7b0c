// The setting handlers through the dispatcher: what each option writes, what it refuses,
// the bit fields and the requests.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "card/detect.h"
#include "cli/commands.h"
#include "cli/handlers.h"
#include "runtime/rt.h"
#include "runtime/run_state.h"
#include "support/fake_platform.h"

namespace {

using Log = std::vector<std::string>;

// Dispatch one option and its value against main_commands.
bool dispatch(const std::string& option, const std::string& value) {
    // Copied into strings of their own because argv needs writable char pointers, which const
    // references cannot give. They live until the function returns, so argv stays valid for the
    // whole dispatch.
    std::string program = "KORVSET.EXE", o = option, v = value;
    char* argv[] = {program.data(), o.data(), v.data()};
    // Position 0 holds the program name, so the option sits at 1 and its value at 2. Options that
    // need no value, such as /save, still get an empty word there.
    int16_t index = 1;
    bool ok = dispatch_argument(3, argv, &index, main_commands);
    // Flushed here so that callers can compare fake.out straight after the call, without flushing
    // in each test.
    rt_flush();
    return ok;
}

using Handlers = FakePlatformTest;

// One accepted value per setting option (the register, the width and the encoding), then the
// edges of the ranges and the encodings of the values.
TEST_F(Handlers, AcceptedValuesWriteTheirRegister) {
    // Each row spells out the port traffic: the register number goes to 1d0, then a byte to 1d2 or
    // a 16-bit word to 1d1. Port addresses are read as hexadecimal, so /gusport 240 writes 0240,
    // while plain numbers are decimal, so /wtvol 100 writes 64. /gusbuf stores one less than its
    // value, which lets 256 fit a byte as ff. /mousecom turns the COM numbers 1 to 4 into 03f8,
    // 02f8, 03e8 and 02e8, and 0 into port 0.
    const struct {
        const char* option;
        const char* value;
        Log writes;
    } cases[] = {
        {"/joy", "on", {"out8 1d0 0f", "out8 1d2 01"}},
        {"/wtvol", "100", {"out8 1d0 20", "out8 1d2 64"}},
        {"/gus44k", "TRUE", {"out8 1d0 12", "out8 1d2 01"}},
        {"/gusbuf", "4", {"out8 1d0 10", "out8 1d2 03"}},
        {"/gusdma", "255", {"out8 1d0 11", "out8 1d2 ff"}},
        {"/gusport", "240", {"out8 1d0 04", "out16 1d1 0240"}},
        {"/sbport", "0x220", {"out8 1d0 06", "out16 1d1 0220"}},
        {"/sbirq", "7", {"out8 1d0 32", "out8 1d2 07"}},
        {"/sbdma", "0", {"out8 1d0 33", "out8 1d2 00"}},
        {"/sbtype", "6", {"out8 1d0 31", "out8 1d2 06"}},
        {"/oplport", "0", {"out8 1d0 05", "out16 1d1 0000"}},
        {"/oplwait", "off", {"out8 1d0 30", "out8 1d2 00"}},
        {"/mpuport", "3ff", {"out8 1d0 07", "out16 1d1 03ff"}},
        {"/mpudelay", "1", {"out8 1d0 21", "out8 1d2 01"}},
        {"/mpufake", "false", {"out8 1d0 22", "out8 1d2 00"}},
        {"/tandyport", "2C0", {"out8 1d0 08", "out16 1d1 02c0"}},
        {"/cmsport", "220", {"out8 1d0 09", "out16 1d1 0220"}},
        {"/mousecom", "2", {"out8 1d0 40", "out16 1d1 02f8"}},
        {"/mousesen", "1024", {"out8 1d0 43", "out16 1d1 0400"}},
        {"/mouseproto", "3", {"out8 1d0 41", "out8 1d2 03"}},
        {"/mouserate", "200", {"out8 1d0 42", "out8 1d2 c8"}},
        {"/ne2kport", "300", {"out8 1d0 50", "out16 1d1 0300"}},
        {"/cdport", "250", {"out8 1d0 60", "out16 1d1 0250"}},
        {"/cdauto", "on", {"out8 1d0 66", "out8 1d2 01"}},
        {"/mainvol", "100", {"out8 1d0 70", "out8 1d2 64"}},
        {"/oplvol", "0", {"out8 1d0 71", "out8 1d2 00"}},
        {"/sbvol", "50", {"out8 1d0 72", "out8 1d2 32"}},
        {"/cdvol", "1", {"out8 1d0 73", "out8 1d2 01"}},
        {"/gusvol", "99", {"out8 1d0 74", "out8 1d2 63"}},
        {"/psgvol", "100", {"out8 1d0 75", "out8 1d2 64"}},
        // Range edges and encodings.
        {"/mouserate", "20", {"out8 1d0 42", "out8 1d2 14"}},
        {"/mousecom", "0", {"out8 1d0 40", "out16 1d1 0000"}},
        {"/mousecom", "1", {"out8 1d0 40", "out16 1d1 03f8"}},
        {"/mousecom", "3", {"out8 1d0 40", "out16 1d1 03e8"}},
        {"/mousecom", "4", {"out8 1d0 40", "out16 1d1 02e8"}},
        {"/sbtype", "1", {"out8 1d0 31", "out8 1d2 01"}},
        {"/sbtype", "4", {"out8 1d0 31", "out8 1d2 04"}},
        {"/mainvol", "-0", {"out8 1d0 70", "out8 1d2 00"}},
        {"/gusbuf", "1", {"out8 1d0 10", "out8 1d2 00"}},
        {"/gusbuf", "255", {"out8 1d0 10", "out8 1d2 fe"}},
        {"/gusbuf", "256", {"out8 1d0 10", "out8 1d2 ff"}},
        {"/gusbuf", "8x", {"out8 1d0 10", "out8 1d2 07"}},  // the number at the start counts
        {"/gusbuf", " 16 samples", {"out8 1d0 10", "out8 1d2 0f"}},
        {"/gusbuf", "+2", {"out8 1d0 10", "out8 1d2 01"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.option) + " " + c.value);
        // The log has to start empty for each row, or the writes of the rows before would be
        // compared too.
        fake.reset();
        EXPECT_TRUE(dispatch(c.option, c.value));
        // Compares the whole log in order, so a missing select, a swapped pair or one extra access
        // fails the row.
        EXPECT_EQ(c.writes, fake.bus_log);
        EXPECT_EQ("", fake.out);
    }
}

// The near misses matter most here: 101 and 201 lie one above their ranges, 19 one below. /sbtype
// 5 is refused although 4 and 6 are accepted, so its values are a set and not a plain range. "-0"
// passes for /mainvol in the table of accepted values but fails for /gusbuf, whose lowest value is
// 1.
TEST_F(Handlers, RefusedValuesPrintUsageAndTouchNothing) {
    const struct {
        const char* option;
        const char* value;
    } cases[] = {
        {"/sbport", "400"}, {"/sbport", "220h"}, {"/sbport", "-1"}, {"/sbport", ""},
        {"/mainvol", "101"}, {"/mainvol", "50%"}, {"/mainvol", "-1"}, {"/mainvol", ""},
        {"/wtvol", "x"}, {"/mouserate", "19"}, {"/mouserate", "201"}, {"/mouserate", "300"},
        {"/sbirq", "256"}, {"/sbdma", "99999999999"}, {"/gusdma", "0x10"},
        {"/sbtype", "0"}, {"/sbtype", "5"}, {"/sbtype", "7"}, {"/sbtype", ""},
        {"/mousecom", "5"}, {"/mousecom", "-1"}, {"/mousecom", ""},
        {"/mousesen", "1025"}, {"/mousesen", "0x100"}, {"/mouseproto", "4"},
        {"/joy", "yes"}, {"/joy", "01"}, {"/joy", "2"}, {"/joy", ""}, {"/cdauto", "on "},
        {"/sbfixtc", "2"}, {"/sblockmixer", "3"}, {"/sblockmixer", "-1"}, {"/sblockmixer", ""},
        {"/gusbuf", "0"}, {"/gusbuf", "x"}, {"/gusbuf", "257"}, {"/gusbuf", "-1"}, {"/gusbuf", "-0"},
        {"/gusbuf", ""}, {"/gusbuf", "99999999999"},
    };
    run_state.current_mode = MODE_MPU;  // the usage text of the current mode: the common block alone
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.option) + " \"" + c.value + "\"");
        // Only the two logs are cleared, not the whole fake, so the mode chosen before the loop
        // holds for each row.
        fake.out.clear();
        fake.bus_log.clear();
        EXPECT_FALSE(dispatch(c.option, c.value));
        // Position 0 means that nothing is printed ahead of the usage text.
        EXPECT_EQ(0u, fake.out.find("Usage:\n"));
        // The common block is 13 lines long, so a settings block added to it or a second copy of
        // the text would change the count. A line added to the common block has to be counted here
        // as well.
        EXPECT_EQ(13, std::count(fake.out.begin(), fake.out.end(), '\n'));
        EXPECT_EQ(Log{}, fake.bus_log) << "a refused value reaches no port";
    }
}

// Every numeric option at both ends of its range: one below, the limit and one past it, in
// the option's own base, and a hexadecimal prefix with no digit after it. An accepted value
// writes its register (as the card stores it: the samples less one, the COM port's address).
TEST_F(Handlers, EveryNumericOptionAtItsLimits) {
    const struct {
        const char* option;
        uint8_t reg;
        unsigned bits;  // of the register
        int base;       // of the value
        int32_t low, high;
        int32_t hole;   // a value inside the range that is refused; -1 none
    } options[] = {
        {"/wtvol", 0x20, 8, 10, 0, 100, -1},      {"/mainvol", 0x70, 8, 10, 0, 100, -1},
        {"/oplvol", 0x71, 8, 10, 0, 100, -1},     {"/sbvol", 0x72, 8, 10, 0, 100, -1},
        {"/cdvol", 0x73, 8, 10, 0, 100, -1},      {"/gusvol", 0x74, 8, 10, 0, 100, -1},
        {"/psgvol", 0x75, 8, 10, 0, 100, -1},     {"/gusdma", 0x11, 8, 10, 0, 255, -1},
        {"/sbirq", 0x32, 8, 10, 0, 255, -1},      {"/sbdma", 0x33, 8, 10, 0, 255, -1},
        {"/gusbuf", 0x10, 8, 10, 1, 256, -1},     {"/sbtype", 0x31, 8, 10, 1, 6, 5},
        {"/mouseproto", 0x41, 8, 10, 0, 3, -1},   {"/mouserate", 0x42, 8, 10, 20, 200, -1},
        {"/mousecom", 0x40, 16, 10, 0, 4, -1},    {"/mousesen", 0x43, 16, 10, 0, 1024, -1},
        {"/gusport", 0x04, 16, 16, 0, 0x3FF, -1}, {"/oplport", 0x05, 16, 16, 0, 0x3FF, -1},
        {"/sbport", 0x06, 16, 16, 0, 0x3FF, -1},  {"/mpuport", 0x07, 16, 16, 0, 0x3FF, -1},
        {"/tandyport", 0x08, 16, 16, 0, 0x3FF, -1}, {"/cmsport", 0x09, 16, 16, 0, 0x3FF, -1},
        {"/ne2kport", 0x50, 16, 16, 0, 0x3FF, -1},  {"/cdport", 0x60, 16, 16, 0, 0x3FF, -1},
    };
    const uint16_t com_addresses[] = {0, 0x3F8, 0x2F8, 0x3E8, 0x2E8};
    run_state.current_mode = MODE_MPU;
    for (const auto& o : options) {
        std::vector<std::pair<int32_t, bool>> values = {{o.low - 1, false}, {o.low, true},   {o.low + 1, true},
                                                        {o.high - 1, true}, {o.high, true}, {o.high + 1, false}};
        for (const auto& [n, accepted] : values) {
            char text[16];
            std::snprintf(text, sizeof text, o.base == 16 ? (n < 0 ? "-%x" : "%x") : "%d", o.base == 16 && n < 0 ? -n : n);
            SCOPED_TRACE(std::string(o.option) + " " + text);
            fake.reset();
            bool ok = n == o.hole ? false : accepted;
            ASSERT_EQ(ok, dispatch(o.option, text));
            if (!ok) {
                EXPECT_EQ(Log{}, fake.bus_log);
                EXPECT_EQ(0u, fake.out.find("Usage:\n"));
                continue;
            }
            uint32_t stored = std::string(o.option) == "/gusbuf"    ? uint32_t(n - 1)
                              : std::string(o.option) == "/mousecom" ? com_addresses[n]
                                                                     : uint32_t(n);
            char select[16], write[24];
            std::snprintf(select, sizeof select, "out8 1d0 %02x", o.reg);
            if (o.bits == 8) std::snprintf(write, sizeof write, "out8 1d2 %02x", stored);
            else std::snprintf(write, sizeof write, "out16 1d1 %04x", stored);
            EXPECT_EQ((Log{select, write}), fake.bus_log);
        }
        if (o.base == 16) {
            for (const char* no_digit : {"0x", "0X", "0x ", "x"}) {
                SCOPED_TRACE(std::string(o.option) + " \"" + no_digit + "\"");
                fake.reset();
                EXPECT_FALSE(dispatch(o.option, no_digit));
                EXPECT_EQ(Log{}, fake.bus_log);
            }
        }
    }
}

// Both options share register 34, so each must read it, change its own bits and write the rest
// back. /sbfixtc owns bit 0. /sblockmixer owns bits 1 and 2 and stores its value shifted left by
// one: 2 over F8 gives F8 | 04 = fc, and 0 over 07 leaves 01.
TEST_F(Handlers, BitFieldsKeepTheOtherBits) {
    const struct {
        const char* option;
        const char* value;
        uint8_t before;
        const char* written;
    } cases[] = {
        {"/sbfixtc", "1", 0x04, "out8 1d2 05"},
        {"/sbfixtc", "0", 0x05, "out8 1d2 04"},
        {"/sbfixtc", "on", 0xFE, "out8 1d2 ff"},
        {"/sblockmixer", "1", 0x01, "out8 1d2 03"},
        {"/sblockmixer", "2", 0x01, "out8 1d2 05"},
        {"/sblockmixer", "0", 0x07, "out8 1d2 01"},
        {"/sblockmixer", "2", 0xF8, "out8 1d2 fc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.option) + " " + c.value);
        fake.reset();
        // A lambda cannot capture a member such as c.before by name, so the byte is first copied
        // to a local and captured by value.
        uint8_t before = c.before;
        // Answers with the same byte whatever port is read. That the right port is read shows only
        // in the log comparison below.
        fake.on_read = [before](uint16_t, int) -> uint16_t { return before; };
        EXPECT_TRUE(dispatch(c.option, c.value));
        // The read line is built in the log's own format, two lower-case hex digits. It takes ten
        // characters and the terminator, so 16 bytes are enough.
        char read[16];
        std::snprintf(read, sizeof read, "in8 1d2 %02x", c.before);
        // One select for the read and the write.
        EXPECT_EQ((Log{"out8 1d0 34", read, c.written}), fake.bus_log);
    }
}

// A mode request only records the mode in run_state. Names match in either case, and several may
// lead to one mode: psg, Tandy and CMS all give MODE_PSG.
TEST_F(Handlers, ModeRequests) {
    const struct {
        const char* value;
        uint8_t mode;
    } cases[] = {
        {"gus", MODE_GUS}, {"AdLib", MODE_ADLIB}, {"mpu", MODE_MPU}, {"psg", MODE_PSG},
        {"Tandy", MODE_PSG}, {"CMS", MODE_PSG}, {"sb", MODE_SB}, {"USB", MODE_USB},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        fake.reset();
        EXPECT_TRUE(dispatch("/mode", c.value));
        EXPECT_EQ(c.mode, run_state.requested_mode);
        EXPECT_TRUE(fake.bus_log.empty()) << "the mode changes at the end of the run";
    }
    // A name has to match as a whole: "s" is only the start of sb, and "sb " has a blank too many.
    // ne2000 is refused as a request even though MODE_NE2000 exists as a mode.
    for (const char* bad : {"ne2000", "invalid", "s", "sb ", ""}) {
        SCOPED_TRACE(bad);
        fake.reset();
        run_state.requested_mode = MODE_SB;  // an earlier /mode stays
        EXPECT_FALSE(dispatch("/mode", bad));
        // The refused word is repeated as typed, so the empty one leaves nothing between "mode "
        // and the full stop. Unlike a refused setting, this goes to standard error.
        EXPECT_EQ(std::string("Invalid mode ") + bad + ". Valid modes: gus, sb, mpu, psg, adlib, usb\n", fake.err);
        EXPECT_EQ("", fake.out) << "no usage text";
        EXPECT_EQ(MODE_SB, run_state.requested_mode);
    }
}

TEST_F(Handlers, FlagsOfTheRequests) {
    EXPECT_TRUE(dispatch("/gusenv", ""));
    EXPECT_EQ(1, run_state.env_apply);
    // /gusenv and /sbenv set the same flag. Without this reset the check after /sbenv would pass
    // on the value left by /gusenv.
    fake.reset();
    EXPECT_TRUE(dispatch("/sbenv", ""));
    EXPECT_EQ(1, run_state.env_apply);
    EXPECT_TRUE(dispatch("/save", ""));
    // /save has a flag of its own, so it needs no reset before it.
    EXPECT_EQ(1, run_state.save_requested);
    EXPECT_TRUE(fake.bus_log.empty());
}

// Unlike /mode and /save, which leave a note in run_state, this option writes to the card during
// the dispatch itself.
TEST_F(Handlers, DefaultsCommandActsAtOnce) {
    EXPECT_TRUE(dispatch("/defaults", ""));
    // The extra parentheses keep the commas inside the braces from being taken as separators of
    // the macro's arguments.
    EXPECT_EQ((Log{"out8 1d0 e0", "out8 1d2 ff"}), fake.bus_log);
    EXPECT_EQ("", fake.out);
}

// Calls the helper without the dispatcher, on register 53, which no row of the tables above
// reaches. The word "0" is the lowest value of the range passed in and must still be written, not
// taken for a missing value.
TEST_F(Handlers, SetByteCalledDirectly) {
    EXPECT_TRUE(set_byte("0", 0x53, 0, 255));
    EXPECT_EQ((Log{"out8 1d0 53", "out8 1d2 00"}), fake.bus_log);
}

}  // namespace
