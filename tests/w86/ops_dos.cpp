// The operations' table as a DOS program: the rows on standard output.
#include "platform/platform.h"
#include "tests/w86/ops.h"

namespace {
void print_line(const char* line, uint16_t length) {
    plat_write(PLAT_STDOUT, line, length);
    plat_write(PLAT_STDOUT, "\n", 1);
}
}  // namespace

uint8_t korvset_main(int, char**) {
    run_operations(print_line);
    return 0;
}
