// The card's modes: the numbers REG_MODE holds and the names the program prints for them.
#pragma once
#include <stdint.h>

enum : uint8_t {
    MODE_INVALID = 0,
    MODE_GUS = 1,
    MODE_ADLIB = 2,
    MODE_MPU = 3,
    MODE_PSG = 4,
    MODE_SB = 5,
    MODE_USB = 6,
    MODE_NE2000 = 7,
    MODE_COUNT = 8,
};

// Mode names indexed by mode number, in capitals.
extern const char* const mode_names[MODE_COUNT];
