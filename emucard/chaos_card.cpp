// The chaos card's answers.
#include "emucard/chaos_card.h"

namespace {

// How often a seed's card lies, per million reads: from almost never to always.
const uint32_t LIE_RATES[] = {200, 1000, 5000, 20000, 100000, 400000, 1000000};
constexpr uint32_t RATE_COUNT = sizeof LIE_RATES / sizeof LIE_RATES[0];

// One lie in STREAM_SHARE starts a stream; its length is 2 to the power 1 to STREAM_BITS_MAX,
// times a random factor below 2, so that bounds of 10,000 and 65,536 reads get crossed.
constexpr uint32_t STREAM_SHARE = 32;
constexpr uint32_t STREAM_BITS_MAX = 17;

// One seed in STUCK_SHARE sticks, after fewer than 2 to the power 1 to STUCK_BITS_MAX reads.
constexpr uint32_t STUCK_SHARE = 8;
constexpr uint32_t STUCK_BITS_MAX = 16;

// Values that mean something to the program: end marks, "ready", "busy", "failed", the card's
// identification, the flash answers. A lie picks one of them as often as a random value.
const uint8_t MEANINGFUL[] = {0x00, 0x01, 0x04, 0xDD, 0xFE, 0xFF, 0x20, 'A'};
constexpr uint32_t MEANINGFUL_COUNT = sizeof MEANINGFUL;

// The generator's start for a seed: the seed mixed, so that neighbouring seeds start far apart
// in the generator's one long sequence (seed + 1 must not be seed one step on).
uint64_t start_of(uint32_t seed) {
    uint64_t z = (uint64_t(seed) << 32 | seed) ^ 0xD1B54A32D192ED03ull;
    z = (z ^ (z >> 33)) * 0xFF51AFD7ED558CCDull;
    z = (z ^ (z >> 33)) * 0xC4CEB9FE1A85EC53ull;
    return z ^ (z >> 33);
}

}  // namespace

ChaosCard::ChaosCard(PortBus& real, uint32_t seed) : real_(real), state_(start_of(seed)) {
    lies_per_million_ = LIE_RATES[below(RATE_COUNT)];
    stuck_after_ = UINT64_MAX;
    if (below(STUCK_SHARE) == 0) {
        stuck_after_ = below(2u << below(STUCK_BITS_MAX));
        stuck_value_ = below(2) ? MEANINGFUL[below(MEANINGFUL_COUNT)] : (uint16_t)next();
    }
}

// splitmix64: small, fast and the same on every host.
uint64_t ChaosCard::next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

uint16_t ChaosCard::answer(uint16_t real, uint16_t mask) {
    if (reads_++ >= stuck_after_) return stuck_value_ & mask;
    if (stream_left_ == 0 && stream_ != Stream::NONE) stream_ = Stream::NONE;
    if (stream_ == Stream::NONE) {
        if (below(1000000) >= lies_per_million_) return real;
        if (below(STREAM_SHARE) == 0) {
            stream_ = below(2) ? Stream::REPEAT : Stream::NOISE;
            uint32_t bits = 1 + below(STREAM_BITS_MAX);
            stream_left_ = (1u << bits) + below(1u << bits);
            stream_value_ = below(2) ? MEANINGFUL[below(MEANINGFUL_COUNT)] : (uint16_t)next();
        } else {
            return below(2) ? MEANINGFUL[below(MEANINGFUL_COUNT)] & mask : (uint16_t)next() & mask;
        }
    }
    --stream_left_;
    return (stream_ == Stream::REPEAT ? stream_value_ : (uint16_t)next()) & mask;
}
