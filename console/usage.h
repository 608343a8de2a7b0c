// The help text: a common block, then the settings of the card's mode (or of all modes).
#pragma once
#include <stdint.h>

// Print the help for mode; all_modes adds the settings of every mode but NE2000. Each line
// is one paged line.
void print_usage(uint8_t mode, bool all_modes);
