// Firmware update: programming the card from a UF2 file, block by block, byte by byte.
#pragma once
#include <stdint.h>

// Program the card from the UF2 file name. The whole file is checked before the card is
// touched; returns 0, or the exit status of the failure after printing its message.
uint16_t flash_firmware(const char* name);

// Update the display (run_state.flash_progress) for sent blocks out of total.
void print_flash_progress(uint16_t sent, uint16_t total);

// Handler of /flash: programs from the file named by value and ends the program with the
// outcome; a name longer than 255 characters gets the usage text and false.
bool program_firmware(const char* value, uint8_t reg, uint8_t bit_mask, uint8_t bit_shift);
