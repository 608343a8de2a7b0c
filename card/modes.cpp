// Names of the card's modes.
#include "card/modes.h"

const char* const mode_names[MODE_COUNT] = {
    "INVALID", "GUS", "ADLIB", "MPU", "PSG", "SB", "USB", "NE2000",
};
