// The closing steps of a run with the card found: the deferred mode change, the WiFi apply,
// the report, the closing line and the save, in that order and each at most once.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "card/modes.h"
#include "platform/platform.h"  // korvset_main
#include "emucard/emulated_card.h"
#include "runtime/rt.h"
#include "runtime/run_state.h"
#include "support/fake_platform.h"

namespace {

class ClosingSteps : public FakePlatformTest {
protected:
    // Run the whole program on the emulated card with these words.
    uint8_t run_program(std::vector<std::string> words, CardState state = CardState()) {
        card_ = std::make_unique<EmulatedCard>(std::move(state));
        fake.bus = card_.get();
        words.insert(words.begin(), "KORVSET.EXE");
        std::vector<char*> argv;
        for (std::string& w : words) argv.push_back(w.data());
        uint8_t status = korvset_main((int)argv.size(), argv.data());
        rt_flush();
        return status;
    }
    // Where the first log line at or after from equals line; npos when none.
    size_t find_in_log(const std::string& line, size_t from = 0) const {
        for (size_t i = from; i < fake.bus_log.size(); ++i) {
            if (fake.bus_log[i] == line) return i;
        }
        return std::string::npos;
    }
    // Command writes: a select of reg, then value on the byte port.
    long writes_of(const char* select, const char* value) const {
        long n = 0;
        for (size_t i = 0; i + 1 < fake.bus_log.size(); ++i) {
            n += fake.bus_log[i] == select && fake.bus_log[i + 1] == value;
        }
        return n;
    }
    long wifi_applies() const { return writes_of("out8 1d0 53", "out8 1d2 00"); }
    long saves() const { return writes_of("out8 1d0 e1", "out8 1d2 ff"); }

    std::unique_ptr<EmulatedCard> card_;
};

TEST_F(ClosingSteps, WifiChangeIsAppliedOnceAfterTheLastOption) {
    run_state.wifi_changed = 1;
    EXPECT_EQ(0, run_program({"/sbirq", "7", "/mainvol", "50"}));
    EXPECT_EQ(1, wifi_applies());
    size_t last_option = find_in_log("out8 1d0 70");
    ASSERT_NE(std::string::npos, last_option);
    EXPECT_NE(std::string::npos, find_in_log("out8 1d0 53", last_option));
    EXPECT_NE(std::string::npos, fake.out.find("Korvane initialized!\n"));
}

TEST_F(ClosingSteps, NothingClosesAfterARefusedOption) {
    run_state.wifi_changed = 1;
    run_state.save_requested = 1;
    EXPECT_EQ(1, run_program({"/sbirq", "7", "/mainvol", "101"}));
    EXPECT_EQ(0, wifi_applies());
    EXPECT_EQ(0, saves());
    EXPECT_EQ(std::string::npos, fake.out.find("Korvane initialized!"));
    EXPECT_EQ(7, card_->state().registers[setting_index_by_name("sb_irq")]);  // written, unsaved
}

// The report reads the card after the apply and before the closing line; a failed ULTRASND
// check costs only its own section.
TEST_F(ClosingSteps, ReportBetweenTheApplyAndTheClosingLine) {
    run_state.wifi_changed = 1;
    EXPECT_EQ(0, run_program({}));
    size_t apply = find_in_log("out8 1d0 53");
    ASSERT_NE(std::string::npos, apply);
    EXPECT_NE(std::string::npos, find_in_log("out8 1d0 0f", apply));
    size_t report = fake.out.find("USB joystick support disabled\n");
    ASSERT_NE(std::string::npos, report);
    EXPECT_LT(report, fake.out.find("Korvane initialized!\n"));
    EXPECT_EQ(0u, fake.err.find("ERROR: In GUS mode but no ULTRASND variable set or is malformed!\n"));
}

TEST_F(ClosingSteps, SaveComesOnceAfterTheClosingLine) {
    EXPECT_EQ(0, run_program({"/save", "/sbport", "240", "/save"}));
    EXPECT_EQ(1, saves());
    size_t closing = fake.out.find("Korvane initialized!\n");
    ASSERT_NE(std::string::npos, closing);
    EXPECT_EQ(closing + 21, fake.out.find("Settings saved to flash.\n"));
    EXPECT_EQ(0x240, card_->state().flash[setting_index_by_name("sb_port")]);
}

// A mode change ends the run: no WiFi apply, no report, no closing line; the save happens
// inside it, before the reboot.
TEST_F(ClosingSteps, ModeChangeEndsTheRunWithItsStatus) {
    run_state.wifi_changed = 1;
    EXPECT_EQ(0, run_program({"/save", "/mode", "sb"}));
    EXPECT_EQ(0, wifi_applies());
    EXPECT_EQ(1, saves());
    EXPECT_LT(find_in_log("out8 1d0 e1"), find_in_log("out8 1d0 e2"));
    EXPECT_EQ(std::string::npos, fake.out.find("Korvane initialized!"));
    EXPECT_EQ(MODE_SB, card_->state().mode);
}

TEST_F(ClosingSteps, ModeChangeToADeadCardEndsWith99) {
    CardState dead;
    dead.faults.reboot_dead = true;
    EXPECT_EQ(99, run_program({"/mode", "gus"}, dead));
    EXPECT_EQ("ERROR: card is not alive after rebooting to new firmware\n", fake.err);
    EXPECT_EQ("in8 1d2 ff x6000000", fake.bus_log.back());
}

TEST_F(ClosingSteps, NoRequestNoCommand) {
    EXPECT_EQ(0, run_program({}));
    EXPECT_EQ(0, wifi_applies());
    EXPECT_EQ(0, saves());
    EXPECT_EQ(std::string::npos, find_in_log("out8 1d0 e2"));
}

// The fake platform catches the program's exit where it happens, deep inside the core.
TEST_F(ClosingSteps, ExitInsideTheCoreIsCaughtWithItsStatus) {
    bool exited = run_to_exit([] {
        rt_puts_out("before");
        rt_exit(97);
    });
    EXPECT_TRUE(exited);
    EXPECT_TRUE(fake.exited);
    EXPECT_EQ(97, fake.exit_status);
    EXPECT_EQ("before", fake.out);  // streams are flushed on the way out
    EXPECT_FALSE(run_to_exit([] {}));
    EXPECT_FALSE(fake.exited);
}

}  // namespace
