// Frame words in registers: the most used words of a function's frame (its locals' and its
// parameters' words, [bp+d]) kept in SI, DI, BX or CX where nothing else in the function, and
// nothing it calls at any depth, reads or changes that register. Nothing is saved or
// restored: callees choose first, and a caller takes only what no callee touches. The pass
// works on the instruction records, between two runs of the shrinking pass.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

#include "w86/asm.h"

namespace w86 {

struct RegisterFigures {
    uint32_t words = 0;     // frame words now in registers
    uint32_t accesses = 0;  // memory operands that became registers
};

// The program's functions (each one's records, from its heading on) and their labels
// (f<n>): calls name them.
void frame_words_to_registers(const std::vector<std::vector<Line>*>& functions, const std::vector<std::string>& labels,
                              RegisterFigures* figures);

}  // namespace w86
