// Firmware update: programming the card from a UF2 file, block by block, byte by byte.
#pragma once
#include <stdint.h>

// Progress display of a programming run: a 50-cell bar and a percent figure on standard
// error. Program-wide; the step sizes are computed by the first call of a run.
struct FlashProgress {
    uint16_t blocks_per_cell = 0;  // 0: not computed yet
    uint16_t blocks_per_percent = 0;
    uint32_t next_cell_at = 0;     // blocks sent that fill the next cell (32 bits: never wraps)
    uint32_t next_percent_at = 0;  // blocks sent that add the next percent
    uint8_t cells = 0;             // 0 to 50
    uint8_t percent = 0;           // 0 to 100
    uint8_t shown_cells = 0xFF;    // what is on the screen; 0xFF: nothing drawn yet
    uint8_t shown_percent = 0xFF;
};
extern FlashProgress flash_progress;

// Program the card from the UF2 file name. The whole file is checked before the card is
// touched; returns 0, or the exit status of the failure after printing its message.
uint16_t flash_firmware(const char* name);

// Update the display for sent blocks out of total.
void print_flash_progress(uint16_t sent, uint16_t total);

// Handler of /flash: programs from the file named by value and ends the program with the
// outcome; a name longer than 255 characters gets the usage text and false.
bool program_firmware(const char* value, uint16_t reg, uint16_t bit_mask, uint16_t bit_shift);
