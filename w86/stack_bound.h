// How deep the program's two stacks can go: each function's own use, summed along the deepest
// chain of calls from a start. A function's use of the machine stack is its frame as the code
// generator lays it out; its use of the C++ stack is the frame the compiler takes from the
// stack pointer (the module's first mutable global) by a constant, its address followed through
// the locals along the control flow and through calls that give back their argument (memcpy,
// memset). A call through the table may reach every function of its type there. Recursion, or
// a frame whose size only the run knows, leaves the depth unbounded: the module is refused.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

#include "w86/wasm_module.h"

namespace w86 {

struct StackUse {
    uint32_t machine = 0, cxx = 0;
};

// machine_frames holds each defined function's machine stack bytes, its return address
// included. False with a message naming the function when the depth has no bound.
bool deepest_stack_use(const Module& module, const std::vector<uint32_t>& machine_frames, uint32_t from,
                       StackUse* use, std::string* error);

// The global that holds the C++ stack pointer: the module's first mutable one (UINT32_MAX: none).
uint32_t stack_pointer_global(const Module& module);

// Per defined function and instruction, the value it leaves as the frames are followed through
// values: the stack pointer as the function found it less below[f][i] bytes (a negative count:
// above it), where every visit on a reached path agrees; NOT_FROM_POINTER elsewhere. True when
// every function's frame is followed so: then each function keeps the pointer at or below what
// it found, never further down than its own frame as the bound counts it, and gives it back
// as it found it, so the pointer never leaves [start - the C++ bound, start].
constexpr int64_t NOT_FROM_POINTER = INT64_MIN;
bool stack_pointer_values(const Module& module, std::vector<std::vector<int64_t>>* below);

}  // namespace w86
