// Names of the card's modes, and what each runs.
#include "card/modes.h"

const char* const mode_names[MODE_COUNT] = {
    "INVALID", "GUS", "ADLIB", "MPU", "PSG", "SB", "USB", "NE2000",
};

const uint8_t mode_traits[MODE_COUNT] = {
    0,                                // INVALID
    RUNS_GUS,                         // GUS
    RUNS_OPL | RUNS_MOUSE,            // ADLIB
    0,                                // MPU: the MPU-401 alone
    RUNS_PSG | RUNS_MOUSE,            // PSG
    RUNS_SB | RUNS_OPL | RUNS_CDROM,  // SB
    RUNS_CDROM | RUNS_MOUSE,          // USB
    RUNS_NE2000,                      // NE2000
};
