// The opcodes of opcodes.def as names and as a table to look them up in.
#pragma once
#include <stdint.h>

namespace w86 {

enum Op : uint8_t {
#define W86_OPCODE(code, name, text, immediates, operands, lowering, value) OP_##name = code,
#include "w86/opcodes.def"
#undef W86_OPCODE
};

// How an opcode's immediates follow it in the binary.
enum Immediates : uint8_t { NONE, BLOCK, INDEX, BR_TABLE, CALL_INDIRECT, MEMARG, CONST32, CONST64 };
// What an opcode leaves on the operand stack.
enum OpValue : uint8_t { V_NONE, V_I32, V_I64, V_SPECIAL };

struct OpcodeInfo {
    uint8_t code;
    const char* text;
    Immediates immediates;
    int8_t operands;  // taken off the operand stack; -1: a call's, from its type
    OpValue value;
};

// The row of op, or nullptr when the code generator does not handle it.
const OpcodeInfo* opcode_info(uint8_t op);

}  // namespace w86
