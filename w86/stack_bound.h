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

}  // namespace w86
