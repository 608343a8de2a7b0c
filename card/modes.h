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

// What a mode runs besides the joystick and the MPU-401, one bit each: the help shows the
// settings, and the report the lines and volumes, of these alone.
enum : uint8_t {
    RUNS_GUS = 0x01,
    RUNS_SB = 0x02,
    RUNS_OPL = 0x04,     // the AdLib/OPL2 lines and volume
    RUNS_CDROM = 0x08,   // the CD-ROM lines and volume
    RUNS_PSG = 0x10,
    RUNS_MOUSE = 0x20,   // the serial mouse
    RUNS_NE2000 = 0x40,  // the network adapter and its WiFi
};

// The RUNS_ bits of each mode, indexed by mode number.
extern const uint8_t mode_traits[MODE_COUNT];

// The RUNS_ bits of a mode number as the card reports it; none for a number past the table.
inline uint8_t traits_of(uint8_t mode) { return mode < MODE_COUNT ? mode_traits[mode] : 0; }
