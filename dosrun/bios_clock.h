// The emulated PC's time as the BIOS keeps it: the timer tick count at 0040:006C, 18.2 ticks
// a second, back to 0 at midnight (with the flag at 0040:0070 set).
//
// No time passes by itself: the INT 15h waits move the clock, and so does a program that
// polls the tick count (the runner watches reads of the count only under --no-bios-wait,
// where the program has reason to). A read that would give the count the program read last
// lets the time run to the next tick, as a program polling in a loop sees on a PC. The time
// spent polling is owed to the card's clock (take_polled_ms); the runner pays it before the
// program's next port access or service call, so the trace shows a wait on the tick count as
// one delay line of its whole ticks (a 100 ms delay waits for the count to change three
// times: 164 or 165 ms).
//
// The timer chip's counter 0 counts the same time down as the BIOS set it up (mode 3: by two,
// from 65,536, twice a tick). A program that latches it spends some time on that, as one pass
// of a polling loop does on a slow PC; that time too is owed to the card. With the timer's
// interrupt masked the tick count stays where it was while the counter runs; a stopped timer
// chip holds its counter as well.
#pragma once
#include <stdint.h>

constexpr uint32_t BDA_TICK_COUNT = 0x46C;  // dword: ticks since midnight
constexpr uint32_t BDA_MIDNIGHT = 0x470;    // byte: non-zero once the count passed midnight
constexpr uint32_t TICKS_PER_DAY = 0x1800B0;

enum class Timer { RUNNING, MASKED, STOPPED };

class BiosClock {
public:
    explicit BiosClock(uint32_t start_ticks = 0, Timer timer = Timer::RUNNING)
        : start_ticks_(start_ticks % TICKS_PER_DAY), timer_(timer) {}

    // INT 15h AH=86h: the time passes.
    void wait_us(uint64_t us) { now_us_ += us; }
    // A read of the tick count; midnight is set when the count has passed midnight.
    uint32_t poll(bool* midnight);
    // The tick count at the current time, without letting time pass.
    uint32_t ticks(bool* midnight) const;
    // A latch of the timer chip's counter 0: the time a latch and its two reads take passes,
    // and the counter as it stands then.
    uint16_t latch_counter();
    // Whole milliseconds spent polling that the card has not been told of yet. The program is
    // about to do something else, so its next read of the count starts a new wait.
    uint32_t take_polled_ms();
    // Whether the program has read the count since the last take_polled_ms.
    bool polling() const { return polled_; }

private:
    uint64_t ticks_elapsed() const;

    uint32_t start_ticks_;
    Timer timer_;
    uint64_t now_us_ = 0;
    uint64_t polled_us_ = 0;
    uint64_t polled_ms_told_ = 0;
    bool polled_ = false;
    uint32_t last_read_ = 0;
};
