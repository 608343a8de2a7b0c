// The chaos card (state-file fault "chaos": SEED): a card whose answers cannot be trusted. It
// wraps the bus of an ordinary emulated card and what the card emulates beside it: every access
// reaches those real devices, so they go on as the program drives them, but a generator seeded
// from SEED decides what each read answers: the real answer, a random byte or word, or a
// stretch of a stream it makes up (one value over and over, or random bytes) of up to a
// quarter of a million reads. How often it lies is drawn from the seed too, so that some runs
// stay close to the real card and get deep, and others are noise from the first read. One seed
// in eight gets a bus that sticks: after some reads it answers one value for ever, which ends
// only a loop that has a bound of its own.
// A seed gives the same answers to the same accesses every time, on either program.
#pragma once
#include <stdint.h>

#include "hostbus/port_bus.h"

class ChaosCard : public PortBus {
public:
    ChaosCard(PortBus& real, uint32_t seed);

    uint8_t read8(uint16_t port) override { return (uint8_t)answer(real_.read8(port), 0xFF); }
    uint16_t read16(uint16_t port) override { return answer(real_.read16(port), 0xFFFF); }
    void write8(uint16_t port, uint8_t value) override { real_.write8(port, value); }
    void write16(uint16_t port, uint16_t value) override { real_.write16(port, value); }
    void delay_ms(uint32_t ms) override { real_.delay_ms(ms); }

private:
    enum class Stream : uint8_t { NONE, REPEAT, NOISE };

    uint64_t next();
    uint32_t below(uint32_t bound) { return (uint32_t)(next() % bound); }
    uint16_t answer(uint16_t real, uint16_t mask);

    PortBus& real_;
    uint64_t state_;
    uint32_t lies_per_million_;  // reads outside a stream that are not answered truly
    Stream stream_ = Stream::NONE;
    uint32_t stream_left_ = 0;   // reads the stream still answers
    uint16_t stream_value_ = 0;  // what a REPEAT stream answers
    uint64_t reads_ = 0;
    uint64_t stuck_after_;       // reads before the bus sticks; UINT64_MAX: never
    uint16_t stuck_value_ = 0;
};
