// The state of one run: what detection found, what the options asked for, the paging counts
// and the firmware progress display. The program keeps it in one record, all zero at start
// (the progress display: nothing drawn yet), and nothing clears it during a run. A new
// request that an option records for later is one more field here.
#pragma once
#include <stdint.h>

// Progress display of a programming run: a 50-cell bar and a percent figure on standard
// error. The step sizes are computed by the first call of a run.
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

struct RunState {
    // Set by detect_card on DETECT_OK only.
    uint8_t current_mode = 0;
    uint8_t hardware_type = 0;
    // Recorded by the handlers during the argument walk; the driver acts on them after it.
    uint8_t requested_mode = 0;  // 0: none; else the mode to switch to (/mode)
    uint8_t save_requested = 0;  // /save
    uint8_t env_apply = 0;       // /gusenv, /sbenv: the report's checks write the variable
    uint8_t wifi_changed = 0;    // /wifissid, /wifipass, /wifinopass
    // Paged console output.
    uint8_t paging_enabled = 0;  // 1 when standard output is the console
    uint8_t page_rows = 0;       // screen rows of paged text per page; 0 when paging is off
    uint8_t page_columns = 0;    // the screen's columns; 0 when paging is off
    uint8_t rows_printed = 0;    // screen rows of paged text since the last pause
    uint8_t line_rows = 1;       // the rows of the paged line under way
    FlashProgress flash_progress;
};

extern RunState run_state;

// Back to the state of a fresh start, for hosts that run the program more than once.
void reset_run_state();
