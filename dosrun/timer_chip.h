// The timer chip's ports 40h to 43h as a program that reads the time uses them: the latch
// command for counter 0 (00h to port 43h), then its low and high bytes from port 40h, or the
// running count the same way without the latch. Any other access would change the PC's clock
// or its speaker or memory refresh, which the program has no business with: the run fails.
#pragma once
#include <stdint.h>

#include <string>

#include "dosrun/bios_clock.h"

constexpr uint16_t TIMER_PORT_FIRST = 0x40;
constexpr uint16_t TIMER_PORT_LAST = 0x43;

class TimerChip {
public:
    explicit TimerChip(BiosClock& clock) : clock_(clock) {}

    // Byte accesses; false, with what the program did, for one it must not make.
    bool read(uint16_t port, uint8_t* value, std::string* error);
    bool write(uint16_t port, uint8_t value, std::string* error);

private:
    BiosClock& clock_;
    bool latched_ = false;
    uint16_t latch_ = 0;
    bool high_byte_next_ = false;  // the chip's flip-flop between the two bytes of a count
};
