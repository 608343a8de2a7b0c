// The run's limits on the fake machine: output that cannot be written, and the argument count
// the walk can index.
#include <functional>
#include <string>
#include <vector>

#include "platform/platform.h"  // korvset_main
#include "runtime/rt.h"
#include "runtime/run_state.h"
#include "support/fake_platform.h"

namespace {

const char* const kLostOutput = "ERROR: not all output could be written\n";

using StreamEnd = FakePlatformTest;

// A reader that went away is let go quietly; any other failed write is told once, at the end,
// and a run that would have ended with 0 ends with 1.
TEST_F(StreamEnd, WhatEachWriteOutcomeDoesToTheExit) {
    const struct {
        PlatWrite out, err;
        uint8_t status, exit_status;
        const char* err_text;
    } cases[] = {
        {PLAT_WRITE_DONE, PLAT_WRITE_DONE, 0, 0, "seen\n"},
        {PLAT_WRITE_CLOSED, PLAT_WRITE_DONE, 0, 0, "seen\n"},
        {PLAT_WRITE_FAILED, PLAT_WRITE_DONE, 0, 1, "seen\nERROR: not all output could be written\n"},
        {PLAT_WRITE_FAILED, PLAT_WRITE_DONE, 99, 99, "seen\nERROR: not all output could be written\n"},
        {PLAT_WRITE_DONE, PLAT_WRITE_FAILED, 0, 1, ""},
        {PLAT_WRITE_CLOSED, PLAT_WRITE_CLOSED, 0, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.out) + " " + std::to_string(c.err) + " " + std::to_string(c.status));
        fake.reset();
        fake.out_result = c.out;
        fake.err_result = c.err;
        ASSERT_TRUE(run_to_exit([&] {
            rt_puts_out("report\n");
            rt_puts_err("seen\n");
            rt_exit(c.status);
        }));
        EXPECT_EQ(c.exit_status, fake.exit_status);
        EXPECT_EQ(c.err_text, fake.err);
    }
}

// Once a write has failed the stream stays silent: no later text lands after a gap.
TEST_F(StreamEnd, NothingIsWrittenAfterAFailedWrite) {
    fake.out_result = PLAT_WRITE_FAILED;
    rt_puts_out("lost\n");
    fake.out_result = PLAT_WRITE_DONE;
    rt_puts_out("after the gap\n");
    ASSERT_TRUE(run_to_exit([] { rt_exit(0); }));
    EXPECT_EQ("", fake.out);
    EXPECT_EQ(kLostOutput, fake.err);
    EXPECT_EQ(1, fake.exit_status);
}

// The writes across both streams while a line of standard output is half written: what
// standard output holds goes out before each text on standard error, which goes out whole,
// and the rest of the line after it.
TEST_F(StreamEnd, HalfALineGoesOutBeforeAnError) {
    const struct {
        const char* name;
        std::function<void()> writes;
        std::vector<std::string> expected;
    } cases[] = {
        {"puts", [] { rt_puts_out("Loading... "); rt_puts_err("ERROR: x\n"); rt_puts_out("done\n"); },
         {"out:Loading... ", "err:ERROR: x\n", "out:done\n"}},
        {"printf", [] { rt_printf("%d%% ", 50); rt_eprintf("\r%3d%%", 7); rt_putc_out('\n'); },
         {"out:50% ", "err:\r  7%", "out:\n"}},
        {"nothing held", [] { rt_puts_out("whole\n"); rt_puts_err("a"); rt_puts_err("b"); },
         {"out:whole\n", "err:a", "err:b"}},
        {"a long half line", [] { rt_puts_out(std::string(130, 'x').c_str()); rt_puts_err("e\n"); },
         {"out:" + std::string(128, 'x'), "out:xx", "err:e\n"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake.reset();
        c.writes();
        rt_flush();
        EXPECT_EQ(c.expected, fake.writes);
    }
}

using ArgumentCount = FakePlatformTest;using ArgumentCount = FakePlatformTest;

// The walk's index is 16 bits: 32,767 arguments would wrap it and read outside argv.
TEST_F(ArgumentCount, MoreThanTheIndexHoldsIsRefusedBeforeTheCard) {
    std::vector<std::string> words(32768, "/joy");
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    uint8_t status = korvset_main((int)words.size(), argv.data());
    rt_flush();
    EXPECT_EQ(1, status);
    EXPECT_EQ("ERROR: too many arguments\n", fake.err);
    EXPECT_TRUE(fake.bus_log.empty()) << fake.bus_log.front();
}

}  // namespace
