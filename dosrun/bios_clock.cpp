// The BIOS tick count and the timer chip's counter as functions of the emulated time.
#include "dosrun/bios_clock.h"

namespace {

// The timer chip counts 1,193,182 Hz and the BIOS ticks every 65,536 counts.
constexpr uint64_t TIMER_HZ = 1193182;
constexpr uint64_t COUNTS_PER_TICK = 65536;
constexpr uint64_t NS_PER_SECOND = 1000000000;
constexpr uint64_t NS_PER_MS = 1000000;

// The first nanosecond at which tick number k has begun.
uint64_t tick_start_ns(uint64_t k) { return (k * COUNTS_PER_TICK * NS_PER_SECOND + TIMER_HZ - 1) / TIMER_HZ; }

}  // namespace

uint64_t BiosClock::first_tick_ns() { return tick_start_ns(1); }

void BiosClock::wait_us(uint64_t us) {
    timer_used();
    waited_ns_ += us * 1000;
    raise_ticks(true);
    timer_used();
}

bool BiosClock::raise_ticks(bool interrupts_enabled) {
    uint64_t before = served_;
    if (timer_ == Timer::RUNNING) {
        uint64_t due = now_ns() * TIMER_HZ / (COUNTS_PER_TICK * NS_PER_SECOND);
        if (due > raised_) {
            if (interrupts_enabled) served_ += due - raised_;
            else pending_ = true;  // the interrupt controller holds one; the rest are lost
            raised_ = due;
            next_tick_ns_ = tick_start_ns(due + 1);
        }
    }
    if (interrupts_enabled && pending_) {
        pending_ = false;
        ++served_;
    }
    return served_ != before;
}

uint32_t BiosClock::ticks(bool* midnight) const {
    uint64_t count = start_ticks_ + served_;
    *midnight = count >= TICKS_PER_DAY;
    return uint32_t(count % TICKS_PER_DAY);
}

// Mode 3 counts down by two and reloads 65,536 (read as 0) each half of the tick.
uint16_t BiosClock::latch_counter() {
    timer_used();
    uint64_t counts = timer_ == Timer::STOPPED ? 0 : now_ns() * TIMER_HZ / NS_PER_SECOND;
    return uint16_t(COUNTS_PER_TICK - 2 * (counts % (COUNTS_PER_TICK / 2)));
}

void BiosClock::timer_used() {
    if (!owing_) owed_from_ns_ = now_ns();
    owing_ = true;
    owed_to_ns_ = now_ns();
}

uint32_t BiosClock::take_owed_ms() {
    if (!owing_) return 0;
    owing_ = false;
    return uint32_t((owed_to_ns_ - owed_from_ns_) / NS_PER_MS);
}
