/*
 * Answers a program's reads of timer counter 0, low byte and then high byte, and the command that
 * latches its count; other accesses fail with a message. read() and write() share the latched
 * value and the flags that say which byte is next.
 */
#include "dosrun/timer_chip.h"

#include <stdio.h>

namespace {

constexpr uint16_t TIMER_COUNTER0 = 0x40;
constexpr uint16_t TIMER_CONTROL = 0x43;
constexpr uint8_t LATCH_COUNTER0 = 0x00;

std::string refused(const char* access, uint16_t port, int value) {
    char s[96];
    if (value < 0)
        snprintf(s, sizeof s, "dosrun: the program used the timer chip: %s port %02Xh", access, port);
    else
        snprintf(s, sizeof s, "dosrun: the program programmed the timer chip: %s port %02Xh, %02Xh", access, port,
                 unsigned(value));
    return s;
}

}  // namespace

bool TimerChip::read(uint16_t port, uint8_t* value, std::string* error) {
    if (port != TIMER_COUNTER0) {
        *error = refused("in from", port, -1);
        return false;
    }
    // The high byte comes from latch_, not from a new count: between 1200h and 11FFh, separate
    // counts could give 1100h.
    if (!high_byte_next_ && !latched_) latch_ = clock_.latch_counter();  // the running count
    *value = uint8_t(high_byte_next_ ? latch_ >> 8 : latch_);
    if (high_byte_next_) latched_ = false;
    high_byte_next_ = !high_byte_next_;
    return true;
}

bool TimerChip::write(uint16_t port, uint8_t value, std::string* error) {
    if (port != TIMER_CONTROL || value != LATCH_COUNTER0) {
        *error = refused("out to", port, value);
        return false;
    }
    if (!latched_) latch_ = clock_.latch_counter();  // a second latch before the reads is ignored
    latched_ = true;
    return true;
}
