// Paged console output.
#include "console/paging.h"

#include "platform/platform.h"
#include "runtime/rt.h"
#include "runtime/run_state.h"  // paging_enabled, page_rows, page_columns, rows_printed

namespace {
constexpr uint16_t SCREEN_ROWS_MAX = 255;  // the most an 8-bit row count holds
}

// A taller screen counts as 255 rows: cut to 8 bits, 257 rows would pause after every line.
uint8_t screen_rows() {
    uint16_t buffer_size = plat_bios_video_buffer_size();
    uint8_t columns = plat_bios_columns();
    if (buffer_size == 0 || columns == 0) return 25;
    uint16_t rows = (uint16_t)(buffer_size / columns) / 2;
    return (uint8_t)(rows > SCREEN_ROWS_MAX ? SCREEN_ROWS_MAX : rows);
}

void setup_paging() {
    // Only the console pauses: NUL, PRN and the COM ports are character devices too, and a
    // "korvset /?? > NUL" in AUTOEXEC.BAT must not wait for a key.
    uint16_t info = plat_stdout_device_info();
    const uint16_t console = DEVINFO_CHAR_DEVICE | DEVINFO_CONSOLE_OUT;
    if ((info & console) == console) {
        run_state.paging_enabled = 1;
        run_state.page_rows = (uint8_t)(screen_rows() - 1);
        run_state.page_columns = plat_bios_columns();
    }
}

namespace {

void pause_page() {
    rt_puts_err("Press any key to continue...");
    plat_read_key();
    rt_putc_out('\r');
    rt_flush();
    run_state.rows_printed = 0;
}

// One more line is out: the pause when it filled the page.
void count_line() {
    RunState& run = run_state;
    run.rows_printed = (uint8_t)(run.rows_printed + run.line_rows);
    run.line_rows = 1;
    if (run.paging_enabled && run.rows_printed >= run.page_rows) pause_page();
}

}  // namespace

// A line wraps at the screen's width: the BIOS moves to the next row as soon as the last
// column is written, so a line of exactly the width takes two rows there, one on a terminal,
// which keeps the last column's character on its row until the next one comes.
void begin_paged_line(uint16_t length) {
    RunState& run = run_state;
    if (!run.paging_enabled || !run.page_columns) return;
    if (length && plat_console_defers_wrap()) --length;
    uint8_t rows = (uint8_t)(length / run.page_columns + 1);
    run.line_rows = rows;
    if (run.rows_printed && run.rows_printed + rows > run.page_rows) pause_page();
}

void print_paged(const char* line) {
    uint16_t length = uint16_t(rt_strlen(line));
    begin_paged_line(uint16_t(length - 1));  // the line end not counted
    rt_write_out(line, length);
    count_line();
}

void print_paged_char(char c) {
    rt_putc_out(c);
    if (c == '\n') count_line();
}

void put_text(const char* text) { rt_puts_out(text); }

void put_error(const char* text) { rt_puts_err(text); }
