// FLAGS of an 8086 or a 286, on an emulator that runs a 386: a hook before every instruction
// sets bits 12-15 of the emulator's FLAGS just before a PUSHF stores them, to what the older
// processor would store. What POPF writes into those bits then never shows, as on those
// processors. Only runs that ask for an older processor pay for the hook.
#include "dosrun/processor.h"

namespace {

constexpr uint8_t OPCODE_PUSHF = 0x9C;
constexpr uint64_t FLAGS_HIGH_NIBBLE = 0xF000;  // bits 12-15: IOPL, NT and a reserved bit on a 386

void on_code(uc_engine* uc, uint64_t address, uint32_t, void* user) {
    uint8_t opcode = 0;
    if (uc_mem_read(uc, address, &opcode, 1) != UC_ERR_OK || opcode != OPCODE_PUSHF) return;
    uint64_t eflags = 0;
    uc_reg_read(uc, UC_X86_REG_EFLAGS, &eflags);
    if (*static_cast<const Processor*>(user) == Processor::I8086)
        eflags |= FLAGS_HIGH_NIBBLE;  // always set on an 8086/8088
    else
        eflags &= ~FLAGS_HIGH_NIBBLE;  // always clear on a 286 in real mode
    uc_reg_write(uc, UC_X86_REG_EFLAGS, &eflags);
}

}  // namespace

bool parse_processor(const std::string& name, Processor* processor) {
    const struct {
        const char* name;
        Processor processor;
    } names[] = {{"8086", Processor::I8086}, {"286", Processor::I286}, {"386", Processor::I386}};
    for (const auto& n : names) {
        if (name == n.name) {
            *processor = n.processor;
            return true;
        }
    }
    return false;
}

bool emulate_processor_flags(uc_engine* uc, const Processor* processor) {
    if (*processor == Processor::I386) return true;
    uc_hook hook;
    return uc_hook_add(uc, &hook, UC_HOOK_CODE, (void*)on_code, const_cast<Processor*>(processor), 1, 0) ==
           UC_ERR_OK;
}
