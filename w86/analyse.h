// What the lowering needs to know of a function before it lowers it: where each block ends,
// which instructions are branch sites (an if or a br_if in reachable code: the lowering
// decides there between a short conditional jump and a longer form), which are reachable,
// and the width of the value each instruction leaves on the operand stack (the ground for
// keeping values narrower than WebAssembly's types).
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

#include "w86/wasm_module.h"

namespace w86 {

constexpr uint32_t NO_INSN = UINT32_MAX;

struct FunctionFacts {
    std::vector<uint32_t> block_end;   // per block, loop or if: its end (NO_INSN elsewhere)
    std::vector<uint32_t> block_else;  // per if: its else (NO_INSN when it has none)
    std::vector<uint32_t> branch_sites;  // in order
    std::vector<bool> reachable;
    std::vector<uint8_t> value_bits;   // 0 none, 32 or 64 (reachable instructions only)
    // Per instruction, how many low bits of its value any use takes: 0 (none), 16 (the low
    // word only) or 32 (all of it, also for every i64 value); per local, the same over its
    // reads. The lowering leaves the high word of a value or a local's slot unmade where
    // nothing reads it.
    std::vector<uint8_t> used_bits;
    std::vector<uint8_t> local_used_bits;
    // Per instruction, whether its i32 value is always below 65,536 (its high word 0); per
    // local, whether it always is (never a parameter: a local starts at 0).
    std::vector<bool> fits_word;
    std::vector<bool> local_fits_word;
};

// Per function of the module (imports first): the bits of each parameter its body reads
// (local_used_bits of its parameters); every import's count as read whole.
typedef std::vector<std::vector<uint8_t>> ParamUses;

// How many values insn takes off the operand stack.
size_t operand_count(const Module& module, const Insn& insn);

// False with a message (without the function's name) when the body is not well formed.
// A direct call gives each argument the bits the callee reads of its parameter (params).
bool analyse(const Module& module, const Function& f, const ParamUses& params, FunctionFacts* facts,
             std::string* error);

// Every function analysed, with the parameters' uses found for the whole module: from none,
// again until no function reads more of a parameter. False with a message naming the function.
bool analyse_module(const Module& module, std::vector<FunctionFacts>* facts, std::string* error);

}  // namespace w86
