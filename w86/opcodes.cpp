#include "w86/opcodes.h"

namespace w86 {
namespace {

const OpcodeInfo OPCODES[] = {
#define W86_OPCODE(code, name, text, immediates, operands, lowering, value) {code, text, immediates, operands, value},
#include "w86/opcodes.def"
#undef W86_OPCODE
};

}  // namespace

const OpcodeInfo* opcode_info(uint8_t op) {
    for (const OpcodeInfo& info : OPCODES)
        if (info.code == op) return &info;
    return nullptr;
}

}  // namespace w86
