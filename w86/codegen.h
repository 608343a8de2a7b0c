// The 8086 code generator: a linked WebAssembly module in, NASM source of a DOS MZ program
// out, for `nasm -f bin`. The source begins with CPU 8086, so that the assembler refuses any
// instruction an 8086 lacks, and includes the runtime's NASM files (the header, the start-up,
// the trap and the arithmetic routines) from the runtime folder.
//
// Its passes: read the module (wasm_module.h); validate it (validate.h); lay out the data
// segment; per function, analyse the body (analyse.h) and lower it to instruction records
// (lower.h), twice, the second time with the first's sizes; bound the stacks
// (stack_bound.h); emit the records and the fixed parts as text.
#pragma once
#include <stdint.h>

#include <string>

#include "platform/dos/i86.h"
#include "w86/registers.h"
#include "w86/zeroing.h"
#include "w86/shrink.h"
#include "w86/stack_bound.h"
#include "w86/wasm_module.h"

namespace w86 {

struct Options {
    std::string entry = KORVSET_I86_START;  // the exported function the start-up calls; its result is the exit status
    uint32_t stack_bytes = 8192;      // the most the machine stack may need; it is given its bound
    uint32_t cxx_stack_bytes = 0;     // the C++ stack the linker reserved; 0: not checked
    std::string runtime_dir = W86_RUNTIME_DIR;  // where the runtime's NASM files are
    bool shrink = true;               // the shrinking pass over each function's records (shrink.h)
    bool registers = true;            // frame words kept in free registers (registers.h)
    bool read_zeros_only = true;      // prologues zero only the local words read first (zeroing.h)
};

// Writes the program's source into out; false with a message in error when the module cannot
// become an 8086 program (an unknown import, memory past 64 KiB, an unsupported instruction,
// stacks without a bound or past what is reserved). use, when given, receives how deep the
// stacks can go; shrunk, how many rewrites of each rule the shrinking pass made; registers,
// how many frame words went into registers; zeroing, how many zeros prologues no longer push.
bool generate(const Module& module, const Options& options, std::string* out, std::string* error,
              StackUse* use = nullptr, ShrinkFigures* shrunk = nullptr, RegisterFigures* registers = nullptr,
              ZeroingFigures* zeroing = nullptr);

}  // namespace w86
