// The ULTRASND check: the variable against the card's GUS port, and a probe of the GUS that
// the card emulates on that port.
#pragma once
#include <stdint.h>

#include "envcheck/env_value.h"

// Results of check_ultrasnd.
enum : uint8_t {
    ULTRASND_OK = 0,
    ULTRASND_NOT_SET = 1,
    ULTRASND_BAD = 2,          // malformed, or another port than the card's
    ULTRASND_NO_ANSWER = 98,   // the GUS did not answer its DRAM probe
};

// Check ULTRASND against the card's GUS port (or, with apply, move the port to it) and probe
// the GUS there. Prints its own messages.
uint8_t check_ultrasnd(bool apply);

// The five lines that tell how to set ULTRASND, on standard error.
void print_ultrasnd_help();

// The port at the start of a value (opened with env_open), as "%hx" reads it: blanks skipped, a sign, an
// optional 0x, hexadecimal digits. False when there are no digits, or when the number is wider
// than 16 bits (a wrap would name a port the user never gave).
bool parse_ultrasnd_port(EnvValue* value, uint16_t* port);
