// The shrinking pass: a lowered function's instruction records rewritten into fewer bytes and
// instructions, each rewrite exact for every input. It runs after both lowering passes, so
// the lowering's branch sites and its choice of short jumps stand; every rewrite only removes
// bytes between two points (or keeps their count), so a jump in reach stays in reach, and a
// jump it makes shorter is checked against a bound of the bytes in between.
#pragma once
#include <stdint.h>

#include <vector>

#include "w86/asm.h"

namespace w86 {

// The rules, for the figures the build can print.
enum ShrinkRule {
    SHRINK_KNOWN_VALUE,   // a register loaded with what it, or another register, holds already
    SHRINK_DEAD,          // an instruction whose registers and flags nobody reads
    SHRINK_BOOLEAN,       // a 0 or 1 built with one jump instead of two
    SHRINK_JUMP_OVER,     // a conditional jump over a jump becomes the opposite condition
    SHRINK_RULE_COUNT
};

struct ShrinkFigures {
    uint32_t rewrites[SHRINK_RULE_COUNT] = {};
};

// Rewrites one function's records (the lowering's output, from its heading to its last line).
void shrink(std::vector<Line>& lines, ShrinkFigures* figures);

}  // namespace w86
