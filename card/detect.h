// Card detection and identification.
#pragma once
#include <stdint.h>

#include "card/modes.h"  // mode numbers and names

enum DetectOutcome : uint8_t {
    DETECT_OK = 0,
    DETECT_PROTOCOL_MISMATCH = 1,
    DETECT_NOT_FOUND = 2,
};

// Identify the card, print the detection lines, and read its mode and hardware type into
// run_state (on DETECT_OK only).
DetectOutcome detect_card();

// "Korvane detected: Firmware version: " and the card's version line, as after detection and
// after every reboot of the card.
void print_firmware_version();
