// Choosing the card of a host run from KORVSET_CARD, and the trace it keeps.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "hostcard/host_card.h"
#include "support/test_files.h"

namespace {

// Stands in for the machine's ports: remembers the last write, reads a fixed byte.
class FakePorts : public PortBus {
public:
    static uint16_t last_port;
    uint8_t read8(uint16_t) override { return 0x5A; }
    uint16_t read16(uint16_t) override { return 0x5A5A; }
    void write8(uint16_t port, uint8_t) override { last_port = port; }
    void write16(uint16_t port, uint16_t) override { last_port = port; }
    void delay_ms(uint32_t) override {}
};
uint16_t FakePorts::last_port;

std::unique_ptr<PortBus> open_fake_ports(std::string*) { return std::make_unique<FakePorts>(); }

std::unique_ptr<PortBus> refuse_ports(std::string* error) {
    *error = "ERROR: refused";
    return nullptr;
}

class HostCardTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = make_temp_folder("korvset-host");
        ASSERT_NE("", dir_);
        for (const char* name : {"KORVSET_CARD", "KORVSET_TRACE", "XDG_STATE_HOME", "HOME"}) {
            const char* value = getenv(name);
            saved_.push_back({name, value ? std::optional<std::string>(value) : std::nullopt});
            unsetenv(name);
        }
    }
    void TearDown() override {
        for (const auto& [name, value] : saved_) {
            if (value) setenv(name.c_str(), value->c_str(), 1);
            else unsetenv(name.c_str());
        }
        remove_folder(dir_);
    }

    std::string dir_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(HostCardTest, UnknownChoiceIsRefusedByName) {
    for (const char* value : {"emulated", "port", "emulated:", "EMULATED:/x"}) {
        SCOPED_TRACE(value);
        setenv("KORVSET_CARD", value, 1);
        HostCard card;
        std::string error;
        EXPECT_FALSE(card.open(open_fake_ports, &error));
        EXPECT_EQ(error.rfind("ERROR: ", 0), 0u);
        EXPECT_NE(error.find(value), std::string::npos) << error;
        EXPECT_EQ(card.bus().read8(0x1D2), 0xFF);  // nothing behind it
        EXPECT_EQ(card.close(0), 0);
    }
}

TEST_F(HostCardTest, PortsGoToTheOpenerAndAreRefusedWithoutOne) {
    setenv("KORVSET_CARD", "ports", 1);
    {
        HostCard card;
        std::string error;
        ASSERT_TRUE(card.open(open_fake_ports, &error)) << error;
        EXPECT_EQ(card.bus().read8(0x1D2), 0x5A);
        card.bus().write8(0x1D0, 0);
        EXPECT_EQ(FakePorts::last_port, 0x1D0);
        EXPECT_EQ(card.close(0), 0);
    }
    for (OpenPortsFn opener : {(OpenPortsFn) nullptr, refuse_ports}) {
        HostCard card;
        std::string error;
        EXPECT_FALSE(card.open(opener, &error));
        EXPECT_EQ(error.rfind("ERROR: ", 0), 0u) << error;
    }
}

TEST_F(HostCardTest, DefaultStateLivesUnderXdgStateHomeOrHome) {
    setenv("XDG_STATE_HOME", (dir_ + "/xdg").c_str(), 1);
    setenv("HOME", (dir_ + "/home").c_str(), 1);
    for (bool with_xdg : {true, false}) {
        if (!with_xdg) setenv("XDG_STATE_HOME", "", 1);
        HostCard card;
        std::string error;
        ASSERT_TRUE(card.open(nullptr, &error)) << error;
        EXPECT_EQ(card.bus().read8(0x1D2), 0xFF);
        ASSERT_EQ(card.close(0), 0);
    }
    EXPECT_TRUE(file_exists(dir_ + "/xdg/korvset/card.json"));
    EXPECT_TRUE(file_exists(dir_ + "/home/.local/state/korvset/card.json"));
}

TEST_F(HostCardTest, TraceRecordsTheRunAndAppends) {
    std::string trace = dir_ + "/trace";
    std::ofstream(trace) << "earlier run\n";
    setenv("KORVSET_CARD", ("emulated:" + dir_ + "/card.json").c_str(), 1);
    setenv("KORVSET_TRACE", trace.c_str(), 1);
    HostCard card;
    std::string error;
    ASSERT_TRUE(card.open(nullptr, &error)) << error;
    PortBus& bus = card.bus();
    bus.write8(0x1D0, 0xCC);
    bus.write8(0x1D0, 0x00);
    bus.read8(0x1D2);
    bus.write8(0x1D0, 0x04);
    bus.read16(0x1D1);
    bus.delay_ms(100);
    bus.write8(0x388, 0x01);  // ports no device decodes: traced all the same
    bus.read8(0x388);
    bus.read16(0x1D3);
    ASSERT_EQ(card.close(0), 0);
    EXPECT_EQ(read_file(trace),
              "earlier run\n"
              "out8 1d0 cc\n"
              "out8 1d0 00\n"
              "in8 1d2 dd\n"
              "out8 1d0 04\n"
              "in16 1d1 0240\n"
              "delay 100\n"
              "out8 388 01\n"
              "in8 388 ff\n"
              "in16 1d3 ffff\n");
}

TEST_F(HostCardTest, TraceThatCannotBeOpenedStopsTheRunUntouched) {
    std::string state = dir_ + "/card.json";
    setenv("KORVSET_CARD", ("emulated:" + state).c_str(), 1);
    setenv("KORVSET_TRACE", (dir_ + "/missing/trace").c_str(), 1);
    HostCard card;
    std::string error;
    EXPECT_FALSE(card.open(nullptr, &error));
    EXPECT_EQ(error.rfind("ERROR: " + dir_ + "/missing/trace: ", 0), 0u) << error;
    EXPECT_EQ(card.close(0), 0);
    EXPECT_FALSE(file_exists(state));
}

}  // namespace
