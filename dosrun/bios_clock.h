// The emulated PC's time as the BIOS keeps it: the timer tick count at 0040:006C, 18.2 ticks
// a second, back to 0 at midnight (with the flag at 0040:0070 set).
//
// Time passes as the program runs: each instruction takes NS_PER_INSTRUCTION, and an INT 15h
// wait takes what the BIOS waits. The timer chip's counter 0 counts that time down as the BIOS
// set it up (mode 3: by two, from 65,536, twice a tick), and each time it has gone round twice
// the timer interrupt adds a tick to the count, as on a PC: a program that polls the count sees
// it change once a tick, however often it reads it. The interrupt waits while the program has
// interrupts disabled: one tick stays pending, and any more that fall due meanwhile are lost.
// With the timer's interrupt masked the count stays while the counter runs; a stopped timer
// chip holds its counter as well.
//
// The card hears nothing of the program's own time, only of its pauses: from the first use of
// the timer (a latch of the counter, an INT 15h wait) to the last one before the program turns
// to the card again (take_owed_ms), one delay line however the pause was made.
#pragma once
#include <stdint.h>

constexpr uint32_t BDA_TICK_COUNT = 0x46C;  // dword: ticks since midnight
constexpr uint32_t BDA_MIDNIGHT = 0x470;    // byte: non-zero once the count passed midnight
constexpr uint32_t TICKS_PER_DAY = 0x1800B0;

// The emulated time one instruction takes: a million instructions a second, about a fast
// 8086's pace. A count of the processor's cycles would take its place.
constexpr uint64_t NS_PER_INSTRUCTION = 1000;

enum class Timer { RUNNING, MASKED, STOPPED };

class BiosClock {
public:
    explicit BiosClock(uint32_t start_ticks = 0, Timer timer = Timer::RUNNING)
        : start_ticks_(start_ticks % TICKS_PER_DAY), timer_(timer), next_tick_ns_(first_tick_ns()) {}

    // The program has run this many instructions since it started.
    void run_to(uint64_t instructions) { instructions_ = instructions; }
    // A BIOS wait: the time passes, with interrupts enabled.
    void wait_us(uint64_t us);
    // Whether a timer interrupt may be due (cheap: asked at every block of code).
    bool tick_due() const { return pending_ || (timer_ == Timer::RUNNING && now_ns() >= next_tick_ns_); }
    // Raise the timer interrupts that fell due; with interrupts enabled they are served, else
    // one stays pending. True when the tick count changed.
    bool raise_ticks(bool interrupts_enabled);
    // The tick count as the timer interrupt left it; midnight is set once it passed midnight.
    uint32_t ticks(bool* midnight) const;
    // A latch of the timer chip's counter 0: the counter as it stands now.
    uint16_t latch_counter();
    // The program used the timer (a latch, an INT 15h wait): part of a pause.
    void timer_used();
    // Whole milliseconds of the pause since the last call, from the first use of the timer to
    // the last; 0 when there was none.
    uint32_t take_owed_ms();
    bool owing() const { return owing_; }

private:
    uint64_t now_ns() const { return instructions_ * NS_PER_INSTRUCTION + waited_ns_; }
    static uint64_t first_tick_ns();

    uint32_t start_ticks_;
    Timer timer_;
    uint64_t instructions_ = 0;
    uint64_t waited_ns_ = 0;       // in BIOS waits
    uint64_t raised_ = 0;          // timer interrupts fallen due so far
    uint64_t served_ = 0;          // timer interrupts served: the ticks counted
    uint64_t next_tick_ns_;        // when the next one falls due
    bool pending_ = false;
    bool owing_ = false;
    uint64_t owed_from_ns_ = 0, owed_to_ns_ = 0;
};
