// The BIOS tick count as a function of the emulated time.
#include "dosrun/bios_clock.h"

namespace {

// The timer chip counts 1,193,182 Hz and the BIOS ticks every 65,536 counts.
constexpr uint64_t TIMER_HZ = 1193182;
constexpr uint64_t COUNTS_PER_TICK = 65536;
constexpr uint64_t US_PER_SECOND = 1000000;
// A latch and two reads of the counter, in a loop that polls it: about what an 8088 takes.
constexpr uint64_t LATCH_US = 100;

// The first microsecond at which tick number k has begun.
uint64_t tick_start_us(uint64_t k) {
    return (k * COUNTS_PER_TICK * US_PER_SECOND + TIMER_HZ - 1) / TIMER_HZ;
}

}  // namespace

uint64_t BiosClock::ticks_elapsed() const {
    if (timer_ != Timer::RUNNING) return 0;  // no timer interrupt: the count stays
    return now_us_ * TIMER_HZ / (COUNTS_PER_TICK * US_PER_SECOND);
}

uint32_t BiosClock::ticks(bool* midnight) const {
    uint64_t count = start_ticks_ + ticks_elapsed();
    *midnight = count >= TICKS_PER_DAY;
    return uint32_t(count % TICKS_PER_DAY);
}

uint32_t BiosClock::poll(bool* midnight) {
    uint32_t count = ticks(midnight);
    if (polled_ && count == last_read_ && timer_ == Timer::RUNNING) {
        uint64_t next = tick_start_us(ticks_elapsed() + 1);
        polled_us_ += next - now_us_;
        now_us_ = next;
        count = ticks(midnight);
    }
    polled_ = true;
    last_read_ = count;
    return count;
}

uint32_t BiosClock::take_polled_ms() {
    polled_ = false;  // the program has moved on: its next read of the count starts a new wait
    uint64_t ms = polled_us_ / 1000 - polled_ms_told_;
    polled_ms_told_ += ms;
    return uint32_t(ms);
}

// Mode 3 counts down by two and reloads 65,536 (read as 0) each half of the tick.
uint16_t BiosClock::latch_counter() {
    now_us_ += LATCH_US;
    polled_us_ += LATCH_US;
    polled_ = true;
    uint64_t counts = timer_ == Timer::STOPPED ? 0 : now_us_ * TIMER_HZ / US_PER_SECOND;
    return uint16_t(COUNTS_PER_TICK - 2 * (counts % (COUNTS_PER_TICK / 2)));
}
