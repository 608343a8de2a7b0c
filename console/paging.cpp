// Paged console output.
#include "console/paging.h"

#include "platform/platform.h"
#include "runtime/run_state.h"  // paging_enabled, page_rows, lines_printed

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
    }
}

namespace {

// One more line is out: the pause when it fills the page.
void count_line() {
    RunState& run = run_state;
    ++run.lines_printed;
    if (run.paging_enabled && run.lines_printed >= run.page_rows) {
        rt_puts_err("Press any key to continue...");
        plat_read_key();
        rt_putc_out('\r');
        rt_flush();
        run.lines_printed = 0;
    }
}

}  // namespace

void print_paged(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    rt_vprintf(fmt, args);
    va_end(args);
    count_line();
}

void print_paged_char(char c) {
    rt_putc_out(c);
    if (c == '\n') count_line();
}

void put_text(const char* text) { rt_puts_out(text); }

void put_error(const char* text) { rt_puts_err(text); }
