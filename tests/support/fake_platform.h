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

#include "hostbus/port_bus.h"
#include "platform/platform.h"

struct FakePlatform {
    std::string out, err;              // what reached standard output and standard error
    // What plat_write answers for standard output and standard error; a write that is not
    // done adds nothing to out or err.
    PlatWrite out_result = PLAT_WRITE_DONE, err_result = PLAT_WRITE_DONE;
    // Every write that was done, in the order made across both streams: "out:" or "err:" and
    // its bytes.
    std::vector<std::string> writes;
    // Port accesses and delays, as the trace writes them: a run of identical lines is one
    // entry followed by " x" and its count.
    std::vector<std::string> bus_log;
    // Answers reads: (port, width in bits) -> value. Unset: a floating bus (all ones).
    std::function<uint16_t(uint16_t port, int width)> on_read;
    // When set, every port access and delay goes to this bus (an EmulatedCard, or a
    // DeviceBus with the card on it) instead of on_read; the log still records them.
    PortBus* bus = nullptr;
    // The program's exit, caught by run_to_exit: whether it came and with which status.
    bool exited = false;
    uint8_t exit_status = 0;
    std::map<std::string, std::string> env;
    std::deque<char> keys;
    uint16_t device_info = 0x0002;
    uint8_t bios_columns = 80;
    bool defers_wrap = false;  // a terminal's wrap (true) or the BIOS's (false)
    uint16_t bios_buffer_size = 4096;
    // The break hold of plat_hold_break: whether it is on, and how often it was taken.
    bool break_held = false;
    int break_holds = 0;
    // Called as a file is moved back to its start, before the move: a file that changes
    // between the passes of the firmware update.
    std::function<void()> on_seek_start;

    void log(const std::string& line);

    // Reset everything, the core's run state included.
    void reset();
};

extern FakePlatform fake;

// Run code of the core that may end the program. Returns true when it exited: fake.exited
// and fake.exit_status then say so, and nothing after the exit ran; false when body returned.
bool run_to_exit(const std::function<void()>& body);

// A test that starts and ends on a fresh fake machine.
class FakePlatformTest : public ::testing::Test {
protected:
    void SetUp() override { fake.reset(); }
    void TearDown() override { fake.reset(); }
};
