// The operations' table on the host: the rows on standard output.
#include <stdio.h>

#include "tests/w86/ops.h"

namespace {
void print_line(const char* line, uint16_t length) {
    fwrite(line, 1, length, stdout);
    fputc('\n', stdout);
}
}  // namespace

int main() {
    run_operations(print_line);
    return 0;
}
