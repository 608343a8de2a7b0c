// The operations of the code generator's differential test: each kind of operation at its
// edge values and on random operands, written as lines of text. The same source runs on the
// host and, through WebAssembly and the 8086 code generator, in dosrun as an 8086.
#pragma once
#include <stdint.h>

// Receives one line of the results, without its newline.
typedef void (*LineSink)(const char* line, uint16_t length);

// Every row: "NAME A B RESULT" for the edge values, then "NAME random N HASH" for N random
// operand pairs a function.
void run_operations(LineSink sink);
