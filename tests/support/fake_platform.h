// A fake machine for unit tests of the core: captured streams, a recording port bus whose
// reads a test scripts, a chosen environment and console.
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

struct FakePlatform {
    std::string out, err;              // what reached standard output and standard error
    // Port accesses and delays, as the trace writes them: a run of identical lines is one
    // entry followed by " x" and its count.
    std::vector<std::string> bus_log;
    // Answers reads: (port, width in bits) -> value. Unset: a floating bus (all ones).
    std::function<uint16_t(uint16_t port, int width)> on_read;
    std::map<std::string, std::string> env;
    std::deque<char> keys;
    uint16_t device_info = 0x0002;
    uint8_t bios_columns = 80;
    uint16_t bios_buffer_size = 4096;
    std::string last_line;
    uint32_t last_count = 0;

    void log(const std::string& line);

    // Reset everything, the core's program-wide values included.
    void reset();
};

extern FakePlatform fake;

// A test that starts and ends on a fresh fake machine.
class FakePlatformTest : public ::testing::Test {
protected:
    void SetUp() override { fake.reset(); }
    void TearDown() override { fake.reset(); }
};
