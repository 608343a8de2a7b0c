// Card-wide commands: mode change with reboot, reset to defaults, save to flash.
#pragma once
#include <stdint.h>

// Write the new mode, save when asked, reboot the card and wait for it; returns the exit
// status: 0 when the card answered again, 99 when it did not.
uint8_t change_mode(uint8_t mode, uint8_t save);

// Save the live settings to the card's flash.
void save_settings();

// Handler of /defaults: every setting of every mode back to its default.
bool reset_defaults(const char* value, uint8_t reg, uint8_t bit_mask, uint8_t bit_shift);
