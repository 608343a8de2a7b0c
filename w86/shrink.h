// The shrinking pass: a lowered function's instruction records rewritten into fewer bytes and
// instructions, each rewrite exact for every input. It runs after both lowering passes, so
// the lowering's branch sites and its choice of short jumps stand; every rewrite only removes
// bytes between two points (or keeps their count), so a jump in reach stays in reach, and a
// jump it makes shorter is checked against a bound of the bytes in between.
#pragma once
#include <stdint.h>

#include <map>
#include <string>
#include <vector>

#include "w86/asm.h"

namespace w86 {

// The rules, for the figures the build can print.
enum ShrinkRule {
    SHRINK_KNOWN_VALUE,   // a register loaded with what it, or another register, holds already
    SHRINK_DEAD,          // an instruction whose registers and flags nobody reads
    SHRINK_DEAD_STORE,    // a store into a frame slot that nobody reads
    SHRINK_BOOLEAN,       // a 0 or 1 built with one jump instead of two
    SHRINK_TESTED,        // a 0 or 1 only a test reads: the comparison's jump is the branch
    SHRINK_JUMP_OVER,     // a conditional jump over a jump becomes the opposite condition
    SHRINK_THREADED,      // a jump to a jump goes to the second one's target
    SHRINK_SPARE,         // AX kept in a spare register instead of on the machine stack
    SHRINK_RULE_COUNT
};

struct ShrinkFigures {
    uint32_t rewrites[SHRINK_RULE_COUNT] = {};
};

// What calls and returns read, over the whole program: for each function (by its label, f<n>)
// the registers and flags it reads before it sets them; and what the code after any call
// reads of what the callee leaves. By default (nothing known) a call and a return read all.
struct CallFacts {
    bool known = false;
    std::map<std::string, uint16_t> entry;   // per function
    std::map<std::string, uint16_t> tables;  // per code table (T<type>): what any of its functions reads
    uint16_t after_return = 0;
};

// The program's functions (each one's records and label) and its code tables (each one's
// label and the labels of the functions in it; other rows lead to the trap).
struct CallGraph {
    std::vector<const std::vector<Line>*> functions;
    std::vector<std::string> labels;
    std::map<std::string, std::vector<std::string>> tables;
};

void find_call_facts(const CallGraph& program, CallFacts* facts);

// The word registers (bit 1 << r for AX..DI) an instruction reads or may change, named or
// not; everything for an instruction the pass does not model. Calls, returns and jumps to
// the trap are not modelled here: what a callee touches is the caller's to add.
uint16_t word_registers_touched(const Line& l);

// Rewrites one function's records (the lowering's output, from its heading to its last line).
void shrink(std::vector<Line>& lines, const CallFacts& calls, ShrinkFigures* figures);

}  // namespace w86
