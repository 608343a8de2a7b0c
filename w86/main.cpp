// w86: a linked WebAssembly module in, the NASM source of an 8086 DOS program out.
//   w86 [--entry NAME] [--stack BYTES] [--cxx-stack BYTES] [--no-shrink] [--no-registers] [--all-zeros] IN.wasm OUT.asm
// --stack: the most the machine stack may need (the program reserves its bound, interrupts'
// share included). --cxx-stack: the C++ stack the linker reserved, held against the deepest
// chain of calls.
// --no-shrink: the lowering's records as they are, without the shrinking pass.
// --no-registers: every local and parameter in its frame slot.
// --all-zeros: the prologue writes 0 into every local word.
// On success it prints how deep both stacks can go.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <iterator>

#include "w86/codegen.h"

int main(int argc, char** argv) {
    w86::Options options;
    const char* in = nullptr;
    const char* out = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--entry") == 0 && i + 1 < argc) options.entry = argv[++i];
        else if (strcmp(argv[i], "--stack") == 0 && i + 1 < argc) options.stack_bytes = uint32_t(strtoul(argv[++i], nullptr, 0));
        else if (strcmp(argv[i], "--no-shrink") == 0) options.shrink = false;
        else if (strcmp(argv[i], "--no-registers") == 0) options.registers = false;
        else if (strcmp(argv[i], "--all-zeros") == 0) options.read_zeros_only = false;
        else if (strcmp(argv[i], "--cxx-stack") == 0 && i + 1 < argc)
            options.cxx_stack_bytes = uint32_t(strtoul(argv[++i], nullptr, 0));
        else if (!in) in = argv[i];
        else if (!out) out = argv[i];
        else in = nullptr, i = argc;
    }
    if (!in || !out) {
        fprintf(stderr, "usage: w86 [--entry NAME] [--stack BYTES] [--cxx-stack BYTES] [--no-shrink] [--no-registers] [--all-zeros] IN.wasm OUT.asm\n");
        return 2;
    }
    std::ifstream file(in, std::ios::binary);
    if (!file) {
        fprintf(stderr, "w86: %s: cannot read it\n", in);
        return 1;
    }
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    w86::Module module;
    std::string error, text;
    w86::StackUse stacks;
    w86::ShrinkFigures shrunk;
    w86::RegisterFigures registers;
    w86::ZeroingFigures zeroing;
    if (!w86::read_module(bytes, &module, &error) || !w86::generate(module, options, &text, &error, &stacks, &shrunk, &registers, &zeroing)) {
        fprintf(stderr, "w86: %s: %s\n", in, error.c_str());
        remove(out);
        return 1;
    }
    std::ofstream result(out, std::ios::binary);
    result << text;
    if (!result.flush()) {
        fprintf(stderr, "w86: %s: cannot write it\n", out);
        return 1;
    }
    printf("w86: %s: the stacks at their deepest: machine %u of at most %u bytes, C++ %u", out,
           unsigned(stacks.machine), unsigned(options.stack_bytes), unsigned(stacks.cxx));
    if (options.cxx_stack_bytes) printf(" of %u", unsigned(options.cxx_stack_bytes));
    printf(" bytes\n");
    if (options.shrink)
        printf("w86: %s: shrunk: %u known values, %u dead instructions, %u dead stores, %u booleans, %u tested booleans, "
               "%u jumps over jumps, %u jumps to jumps, %u pushes to spare registers\n",
               out, unsigned(shrunk.rewrites[w86::SHRINK_KNOWN_VALUE]), unsigned(shrunk.rewrites[w86::SHRINK_DEAD]),
               unsigned(shrunk.rewrites[w86::SHRINK_DEAD_STORE]),
               unsigned(shrunk.rewrites[w86::SHRINK_BOOLEAN]), unsigned(shrunk.rewrites[w86::SHRINK_TESTED]),
               unsigned(shrunk.rewrites[w86::SHRINK_JUMP_OVER]), unsigned(shrunk.rewrites[w86::SHRINK_THREADED]),
               unsigned(shrunk.rewrites[w86::SHRINK_SPARE]));
    if (options.registers)
        printf("w86: %s: %u frame words in registers, %u operands\n", out, unsigned(registers.words),
               unsigned(registers.accesses));
    if (options.read_zeros_only)
        printf("w86: %s: %u zeros not pushed in %u prologues\n", out, unsigned(zeroing.words), unsigned(zeroing.frames));
    return 0;
}
