// The trace's line format and its compression of repeated lines.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "emucard/emulated_card.h"
#include "hostcard/trace_bus.h"

namespace {

class TraceTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/korvset-trace-XXXXXX";
        int fd = mkstemp(pattern);
        ASSERT_GE(fd, 0);
        close(fd);
        path_ = pattern;
        std::string error;
        trace_ = TraceBus::open(card_, path_, &error);
        ASSERT_NE(trace_, nullptr) << error;
    }
    void TearDown() override { unlink(path_.c_str()); }

    std::string finish() {
        std::string error;
        EXPECT_TRUE(trace_->finish(&error)) << error;
        std::ifstream in(path_);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    EmulatedCard card_;
    std::string path_;
    std::unique_ptr<TraceBus> trace_;
};

TEST_F(TraceTest, EachAccessIsOneLineInLowerCaseHex) {
    trace_->write8(0x1D0, 0x04);
    trace_->write16(0x1D1, 0xABC);
    trace_->read16(0x1D1);
    trace_->write8(0x1D0, 0xCC);
    trace_->write8(0x1D0, 0x02);
    trace_->read8(0x1D2);
    trace_->read8(0x42);
    trace_->delay_ms(5000);
    EXPECT_EQ(finish(),
              "out8 1d0 04\n"
              "out16 1d1 0abc\n"
              "in16 1d1 0abc\n"
              "out8 1d0 cc\n"
              "out8 1d0 02\n"
              "in8 1d2 34\n"  // '4' of the firmware text
              "in8 042 ff\n"
              "delay 5000\n");
}

TEST_F(TraceTest, RunsOfIdenticalLinesAreCounted) {
    trace_->write8(0x1D0, 0x13);
    for (int i = 0; i < 3; ++i) trace_->read8(0x1D2);
    trace_->delay_ms(100);
    trace_->delay_ms(100);
    trace_->delay_ms(25);
    trace_->read8(0x1D2);
    trace_->read16(0x1D2);
    trace_->read8(0x1D2);
    EXPECT_EQ(finish(),
              "out8 1d0 13\n"
              "in8 1d2 ff x3\n"
              "delay 100 x2\n"
              "delay 25\n"
              "in8 1d2 ff\n"
              "in16 1d2 ffff\n"
              "in8 1d2 ff\n");
}

TEST_F(TraceTest, AWholeTimeoutIsOneLine) {
    trace_->write8(0x1D0, 0xE2);
    trace_->write8(0x1D2, 0xFF);
    for (int i = 0; i < 6000000; ++i) trace_->read8(0x1D2);
    EXPECT_EQ(finish(),
              "out8 1d0 e2\n"
              "out8 1d2 ff\n"
              "in8 1d2 ff x1000\n"
              "in8 1d2 dd x5999000\n");
}

TEST_F(TraceTest, NothingTracedLeavesTheFileEmpty) { EXPECT_EQ(finish(), ""); }

}  // namespace
