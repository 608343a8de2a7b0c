// What the lowering needs to know of a function before it lowers it: where each block ends,
// which instructions are branch sites (an if or a br_if in reachable code: the lowering
// decides there between a short conditional jump and a longer form), which are reachable,
// and the width of the value each instruction leaves on the operand stack (the ground for
// keeping values narrower than WebAssembly's types).
#pragma once
#include <stdint.h>

#include <string>
#include <utility>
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
    // Per instruction, whether its i32 value, while it waits on the machine stack, is pushed
    // as its low word alone: nothing reads its high word, and no call passes it whole
    // (stacked_word), or it is below 65,536 and no call passes it whole, its high word then
    // read as 0 (stacked_fit).
    std::vector<bool> stacked_word;
    std::vector<bool> stacked_fit;
    bool result_fits = false;  // every value the function returns is below 65,536
    // The callee and parameter of each direct call's argument that may not be below 65,536.
    std::vector<std::pair<uint32_t, uint32_t>> wide_args;
};

// How calls pass values, over the module (per function, imports first). A function that is
// fixed (an import, exported, or in the table, so reached by call_indirect or the start-up)
// takes its parameters as 4 bytes each and returns its result in DX:AX. Any other passes as
// one word a parameter its body reads in the low word only, or one that every call gives a
// value below 65,536 and the body keeps below it (its high word read as 0), and returns its
// result in AX alone where no direct caller reads the high word or every value it returns is
// below 65,536 (its callers then take the high word as 0).
struct ModuleFacts {
    std::vector<bool> fixed;
    std::vector<std::vector<uint8_t>> param_bits;  // the bits of each parameter the body reads
    std::vector<std::vector<bool>> param_fits;     // each parameter, as given and kept, is below 65,536
    std::vector<uint8_t> result_bits;              // the bits of the result any direct call takes
    std::vector<bool> result_fits;                 // every value it returns is below 65,536
    bool param_word(uint32_t function, size_t param) const {
        return !fixed[function] && (param_bits[function][param] <= 16 || param_fits[function][param]);
    }
    bool result_in_ax(uint32_t function) const {
        return !fixed[function] && (result_bits[function] <= 16 || result_fits[function]);
    }
    // Where the stack bound shows that the stack pointer stays below 65,536 (stack_bound.h):
    // the global that holds it (UINT32_MAX: none), and per defined function whether each
    // instruction leaves the pointer's value as the function found it, give or take a
    // constant, which then stays below 65,536 too.
    uint32_t word_global = UINT32_MAX;
    std::vector<std::vector<bool>> stack_addresses;
    bool stack_address(uint32_t function, uint32_t insn) const {
        return function < stack_addresses.size() && insn < stack_addresses[function].size() &&
               stack_addresses[function][insn];
    }
};

// How many values insn takes off the operand stack.
size_t operand_count(const Module& module, const Insn& insn);

// False with a message (without the function's name) when the body is not well formed.
// A direct call gives each argument the bits the callee reads of its parameter, and its value
// fits where the callee's results do (calls).
bool analyse(const Module& module, uint32_t index, const ModuleFacts& calls, FunctionFacts* facts,
             std::string* error);

// Every function analysed, with the conventions found for the whole module: parameters and
// results from no bits read and every one fitting, again until no function reads more of a
// parameter, no call takes more of a result and no parameter or result is found to exceed a
// word. False with a message naming the function.
bool analyse_module(const Module& module, std::vector<FunctionFacts>* facts, ModuleFacts* calls,
                    std::string* error);

}  // namespace w86
