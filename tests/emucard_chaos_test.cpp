// The chaos card: the same seed gives the same answers, the real devices see every access,
// and the seeds spread from a card that almost never lies to one that always does, some of
// them sticking on one value for ever.
#include <gtest/gtest.h>

#include <vector>

#include "emucard/chaos_card.h"

namespace {

// A real card that answers the number of reads so far and counts what reaches it.
class CountingBus : public PortBus {
public:
    uint8_t read8(uint16_t) override { return (uint8_t)++reads; }
    uint16_t read16(uint16_t) override { return (uint16_t)++reads; }
    void write8(uint16_t, uint8_t) override { ++writes; }
    void write16(uint16_t, uint16_t) override { ++writes; }
    void delay_ms(uint32_t ms) override { clock += ms; }
    uint32_t reads = 0, writes = 0;
    uint64_t clock = 0;
};

std::vector<uint16_t> answers(uint32_t seed, int count) {
    CountingBus real;
    ChaosCard chaos(real, seed);
    std::vector<uint16_t> out;
    for (int i = 0; i < count; ++i) out.push_back(i % 3 ? chaos.read8(0x1D2) : chaos.read16(0x1D1));
    return out;
}

TEST(ChaosCard, ASeedAlwaysGivesTheSameAnswers) {
    EXPECT_EQ(answers(7, 5000), answers(7, 5000));
    EXPECT_NE(answers(7, 5000), answers(8, 5000));
}

TEST(ChaosCard, EveryAccessReachesTheRealDevices) {
    CountingBus real;
    ChaosCard chaos(real, 3);
    for (int i = 0; i < 100; ++i) {
        chaos.read8(0x1D2);
        chaos.read16(0x1D1);
        chaos.write8(0x1D0, 0xCC);
        chaos.write16(0x1D1, 0x220);
    }
    chaos.delay_ms(250);
    EXPECT_EQ(200u, real.reads);
    EXPECT_EQ(200u, real.writes);
    EXPECT_EQ(250u, real.clock);
}

// Streams last under 2^18 reads and a bus sticks within 2^17, so a seed whose second 300,000
// reads are one value has stuck.
TEST(ChaosCard, SeedsRangeFromTruthfulToNoiseAndSomeStick) {
    constexpr int kHalf = 300000;
    const int seeds = 200;
    int truthful = 0, noise = 0, stuck = 0;
    for (uint32_t seed = 0; seed < (uint32_t)seeds; ++seed) {
        CountingBus real;
        ChaosCard chaos(real, seed);
        int true_first_1000 = 0, true_first_half = 0, same_second_half = 0;
        uint8_t last = 0;
        for (int i = 0; i < 2 * kHalf; ++i) {
            uint8_t a = chaos.read8(0x1D2);
            bool real_answer = a == (uint8_t)real.reads;
            if (i < 1000) true_first_1000 += real_answer;
            if (i < kHalf) true_first_half += real_answer;
            else same_second_half += i == kHalf || a == last;
            last = a;
        }
        truthful += true_first_1000 >= 990;
        noise += true_first_half < kHalf / 10;
        stuck += same_second_half == kHalf;
    }
    EXPECT_GE(truthful, seeds / 8);
    EXPECT_GE(noise, seeds / 4);
    EXPECT_GE(stuck, seeds / 16);
    EXPECT_LE(stuck, seeds / 5);
}

}  // namespace
