// Locals' zeros only where they are read: the prologue pushes 0 for the local words that some
// path reads before it writes them, and takes the rest of the frame with SUB SP.
#pragma once
#include <stdint.h>

#include <vector>

#include "w86/asm.h"

namespace w86 {

struct ZeroingFigures {
    uint32_t frames = 0;  // prologues that push fewer zeros
    uint32_t words = 0;   // zeros they no longer push
};

// Runs over the program's functions (each one's records, from its heading on), last.
void zero_only_read_locals(const std::vector<std::vector<Line>*>& functions, ZeroingFigures* figures);

}  // namespace w86
