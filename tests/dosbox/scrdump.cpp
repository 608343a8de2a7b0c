// SCRDUMP.COM: writes the text screen to SCREEN.TXT, one row per line with CR LF, so that a
// test can read what a program wrote to standard error (DOSBox cannot redirect it).
#include "platform/dos/dos_int.h"

namespace {

constexpr uint16_t BIOS_DATA_SEGMENT = 0x0040;
constexpr uint16_t TEXT_SCREEN_SEGMENT = 0xB800;
constexpr uint16_t COLUMNS_MAX = 132;
const char SCREEN_FILE[] = "SCREEN.TXT";

DosRegs dos_call(uint16_t ax, uint16_t bx, uint16_t cx, uint16_t dx) {
    DosRegs regs = {ax, bx, cx, dx, 0, 0, false};
    dos_int<0x21>(regs);
    return regs;
}

}  // namespace

extern "C" uint8_t dos_start() {
    uint16_t columns = far_read8(BIOS_DATA_SEGMENT, 0x4A);
    uint16_t page_bytes = far_read16(BIOS_DATA_SEGMENT, 0x4C);
    uint16_t page_start = far_read16(BIOS_DATA_SEGMENT, 0x4E);
    if (columns == 0 || columns > COLUMNS_MAX) columns = 80;
    uint16_t rows = uint16_t(page_bytes / (2 * columns));
    if (rows == 0) rows = 25;

    DosRegs created = dos_call(reg_hl(0x3C, 0), 0, 0, near_offset(SCREEN_FILE));  // create
    if (created.carry) return 1;
    char line[COLUMNS_MAX + 2];
    for (uint16_t row = 0; row < rows; ++row) {
        for (uint16_t col = 0; col < columns; ++col) {
            uint16_t cell = uint16_t(page_start + 2 * (row * columns + col));
            line[col] = char(far_read8(TEXT_SCREEN_SEGMENT, cell));
        }
        line[columns] = '\r';
        line[columns + 1] = '\n';
        dos_call(reg_hl(0x40, 0), created.ax, uint16_t(columns + 2), near_offset(line));  // write
    }
    dos_call(reg_hl(0x3E, 0), created.ax, 0, 0);  // close
    return 0;
}
