// Frame words in registers: the most used words of a function's frame (its locals' and its
// parameters' words, [bp+d]) kept in a register that nothing else in the function reads or
// changes. The pass works on the lowering's records, before the shrinking pass. The
// functions choose callers first; a register a function holds words in is kept (pushed and
// popped) by every function its direct calls reach that touches it, and goes to its slot
// and back around calls through a code table or of a runtime routine.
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
// (f<n>): calls name them. kept_bytes receives, per function, the bytes of registers it
// pushes at its entry for its callers, which its machine frame grows by.
void frame_words_to_registers(const std::vector<std::vector<Line>*>& functions, const std::vector<std::string>& labels,
                              std::vector<uint32_t>* kept_bytes, RegisterFigures* figures);

}  // namespace w86
