// An 8086 or a 286 on an emulator that runs a 386: a hook before every instruction refuses
// the instructions the older processor lacks, sets FLAGS bits 12-15 just before a PUSHF
// stores them, and on an 8086 gives a shift by CL a stand-in count that does what all of CL
// would do and mends the word a PUSH SP stored.
#include "dosrun/processor.h"

#include <stdio.h>

#include "dosrun/program_image.h"  // linear

namespace {

constexpr uint8_t OPCODE_PUSHF = 0x9C;
constexpr uint8_t OPCODE_TWO_BYTE = 0x0F;
constexpr uint8_t OPCODE_MOV_FROM_SEGMENT = 0x8C;
constexpr uint8_t OPCODE_MOV_TO_SEGMENT = 0x8E;
constexpr uint8_t OPCODE_SHIFT8_BY_CL = 0xD2;
constexpr uint8_t OPCODE_SHIFT16_BY_CL = 0xD3;
constexpr uint8_t OPCODE_PUSH_SP = 0x54;
constexpr uint8_t OPCODE_GROUP_FF = 0xFF;  // with ModR/M F4h: PUSH SP in its long form
constexpr uint8_t MODRM_PUSH_SP = 0xF4;
constexpr uint64_t FLAGS_HIGH_NIBBLE = 0xF000;  // bits 12-15: IOPL, NT and a reserved bit on a 386
constexpr uint32_t INSTRUCTION_MAX = 15;        // the longest instruction a 386 decodes
constexpr unsigned SEGMENT_FS = 4, SEGMENT_GS = 5;  // in the reg field of a segment move
constexpr uint8_t REG_CL = 1;                   // in the r/m field: CL, or CX for 16 bits
constexpr uint8_t COUNT_MASKED = 0x1F;          // what a 186 and later use of CL

// What an older processor lacks: a range of first bytes, added by the 186 (so on the 286
// and later) or by the 386.
struct Addition {
    uint8_t first, last;
    Processor first_with_it;
    const char* name;
};

// Prefixes come before the opcode and may be many.
const Addition kPrefixAdditions[] = {
    {0x64, 0x64, Processor::I386, "FS prefix, 386 and later"},
    {0x65, 0x65, Processor::I386, "GS prefix, 386 and later"},
    {0x66, 0x66, Processor::I386, "operand-size prefix, 386 and later"},
    {0x67, 0x67, Processor::I386, "address-size prefix, 386 and later"},
};
const uint8_t kOlderPrefixes[] = {0x26, 0x2E, 0x36, 0x3E, 0xF0, 0xF2, 0xF3};  // segments, LOCK, REP

const Addition kOpcodeAdditions[] = {
    {0x0F, 0x0F, Processor::I386, "two-byte opcode, 386 and later"},
    {0x60, 0x60, Processor::I286, "PUSHA, 186 and later"},
    {0x61, 0x61, Processor::I286, "POPA, 186 and later"},
    {0x62, 0x62, Processor::I286, "BOUND, 186 and later"},
    {0x63, 0x63, Processor::I286, "ARPL, 286 and later"},
    {0x68, 0x68, Processor::I286, "PUSH immediate, 186 and later"},
    {0x6A, 0x6A, Processor::I286, "PUSH immediate, 186 and later"},
    {0x69, 0x69, Processor::I286, "IMUL immediate, 186 and later"},
    {0x6B, 0x6B, Processor::I286, "IMUL immediate, 186 and later"},
    {0x6C, 0x6F, Processor::I286, "INS or OUTS, 186 and later"},
    {0xC0, 0xC1, Processor::I286, "shift or rotate by an immediate, 186 and later"},
    {0xC8, 0xC8, Processor::I286, "ENTER, 186 and later"},
    {0xC9, 0xC9, Processor::I286, "LEAVE, 186 and later"},
};
// The 286's own two-byte opcodes: its protected-mode instructions, LOADALL and CLTS.
const uint8_t k286TwoByteOpcodes[] = {0x00, 0x01, 0x02, 0x03, 0x05, 0x06};

bool has(Processor processor, Processor first_with_it) { return int(processor) >= int(first_with_it); }

const Addition* find_addition(const Addition* table, size_t count, uint8_t byte) {
    for (size_t i = 0; i < count; ++i)
        if (byte >= table[i].first && byte <= table[i].last) return &table[i];
    return nullptr;
}

template <size_t N>
bool listed(const uint8_t (&bytes)[N], uint8_t byte) {
    for (uint8_t b : bytes)
        if (b == byte) return true;
    return false;
}

// Where the opcode is, past the prefixes every processor has; size when the bytes hold none.
uint32_t opcode_at(const uint8_t* code, uint32_t size) {
    uint32_t i = 0;
    while (i < size && listed(kOlderPrefixes, code[i])) ++i;
    return i;
}

uint8_t reg_field(uint8_t modrm) { return uint8_t(modrm >> 3 & 7); }

// The count a 386 masks to five bits that shifts or rotates as an 8086 does by all of count
// (at least 32), for an operand of width bits; the reg field of the ModR/M byte says which
// operation. A rotate is the count modulo its cycle (kept above 0 where flags follow it), a
// shift by 31 leaves what any longer shift leaves.
uint8_t stand_in_count(uint8_t operation, unsigned width, uint8_t count) {
    switch (operation) {
    case 0:  // ROL
    case 1:  // ROR
        return uint8_t(width + count % width);
    case 2:  // RCL: through the carry, a cycle of width + 1
    case 3:  // RCR
        return uint8_t(count % (width + 1));
    default:  // SHL, SHR, SAL, SAR
        return COUNT_MASKED;
    }
}

uint64_t read_reg(uc_engine* uc, int reg) {
    uint64_t value = 0;
    uc_reg_read(uc, reg, &value);
    return value;
}

void write_reg(uc_engine* uc, int reg, uint64_t value) { uc_reg_write(uc, reg, &value); }

// "CS:IP" of the instruction at the linear address, as "1000:0105".
std::string where(uc_engine* uc, uint64_t address) {
    uint16_t cs = uint16_t(read_reg(uc, UC_X86_REG_CS));
    char s[16];
    snprintf(s, sizeof s, "%04X:%04X", cs, unsigned(address - linear(cs, 0)) & 0xFFFF);
    return s;
}

}  // namespace

bool parse_processor(const std::string& name, Processor* processor) {
    for (Processor p : {Processor::I8086, Processor::I286, Processor::I386}) {
        if (name == processor_name(p)) {
            *processor = p;
            return true;
        }
    }
    return false;
}

const char* processor_name(Processor processor) {
    switch (processor) {
    case Processor::I8086: return "8086";
    case Processor::I286: return "286";
    default: return "386";
    }
}

const char* missing_instruction(Processor processor, const uint8_t* code, uint32_t size) {
    constexpr size_t PREFIXES = sizeof kPrefixAdditions / sizeof *kPrefixAdditions;
    constexpr size_t OPCODES = sizeof kOpcodeAdditions / sizeof *kOpcodeAdditions;
    for (uint32_t i = 0; i < size; ++i) {
        const Addition* prefix = find_addition(kPrefixAdditions, PREFIXES, code[i]);
        if (prefix && !has(processor, prefix->first_with_it)) return prefix->name;
        if (!prefix && !listed(kOlderPrefixes, code[i])) break;
    }
    uint32_t at = opcode_at(code, size);
    if (at >= size) return nullptr;
    uint8_t opcode = code[at];
    bool second = at + 1 < size;
    if (opcode == OPCODE_TWO_BYTE && processor == Processor::I286 && second &&
        listed(k286TwoByteOpcodes, code[at + 1]))
        return nullptr;
    if ((opcode == OPCODE_MOV_FROM_SEGMENT || opcode == OPCODE_MOV_TO_SEGMENT) && second &&
        (reg_field(code[at + 1]) == SEGMENT_FS || reg_field(code[at + 1]) == SEGMENT_GS) &&
        !has(processor, Processor::I386))
        return "MOV with FS or GS, 386 and later";
    const Addition* addition = find_addition(kOpcodeAdditions, OPCODES, opcode);
    return addition && !has(processor, addition->first_with_it) ? addition->name : nullptr;
}

ProcessorModel::ProcessorModel(Processor processor, RunEnd& end) : processor_(processor), end_(end) {
    const uint8_t looked_at[] = {OPCODE_TWO_BYTE,     OPCODE_MOV_FROM_SEGMENT, OPCODE_MOV_TO_SEGMENT, OPCODE_PUSHF,
                                 OPCODE_SHIFT8_BY_CL, OPCODE_SHIFT16_BY_CL,    OPCODE_PUSH_SP,        OPCODE_GROUP_FF};
    for (unsigned b = 0; b < 256; ++b) {
        uint8_t byte = uint8_t(b);
        plain_[b] = !listed(looked_at, byte) && !listed(kOlderPrefixes, byte) &&
                    !missing_instruction(processor, &byte, 1);
    }
}

bool ProcessorModel::attach(uc_engine* uc, const uint8_t* memory) {
    if (processor_ == Processor::I386) return true;
    memory_ = memory;
    uc_hook hook;
    return uc_hook_add(uc, &hook, UC_HOOK_CODE, (void*)on_code, this, 1, 0) == UC_ERR_OK;
}

void ProcessorModel::on_code(uc_engine* uc, uint64_t address, uint32_t size, void* self) {
    ProcessorModel& m = *static_cast<ProcessorModel*>(self);
    if (m.end_.over) return;
    if (m.count_changed_) m.restore_shift_count(uc);
    if (m.sp_pushed_) m.store_pushed_sp(uc);
    if (size > INSTRUCTION_MAX) size = INSTRUCTION_MAX;
    if (address > MEMORY_SIZE - size) return;  // the fetch fails on its own
    const uint8_t* code = m.memory_ + address;
    if (m.processor_ == Processor::I8086) m.clock_.before(uc, address, code, size);
    if (m.plain_[code[0]]) return;  // most instructions: nothing to refuse or to model
    if (const char* why = missing_instruction(m.processor_, code, size)) return m.refuse(uc, address, code, size, why);
    uint32_t at = opcode_at(code, size);
    if (at >= size) return;
    if (code[at] == OPCODE_PUSHF) m.store_flags_as_processor(uc);
    if (m.processor_ != Processor::I8086) return;
    if (code[at] == OPCODE_SHIFT8_BY_CL || code[at] == OPCODE_SHIFT16_BY_CL)
        m.use_whole_shift_count(uc, address, code + at, size - at);
    m.sp_pushed_ = code[at] == OPCODE_PUSH_SP || (code[at] == OPCODE_GROUP_FF && at + 1 < size && code[at + 1] == MODRM_PUSH_SP);
}

// The run ends here, as a runner failure: a real processor would have run something else.
void ProcessorModel::refuse(uc_engine* uc, uint64_t address, const uint8_t* code, uint32_t size, const char* why) {
    std::string bytes;
    for (uint32_t i = 0; i < size; ++i) {
        char hex[4];
        snprintf(hex, sizeof hex, i ? " %02X" : "%02X", code[i]);
        bytes += hex;
    }
    end_.fail(std::string("dosrun: the ") + processor_name(processor_) + " lacks the instruction " + bytes + " at " +
              where(uc, address) + " (" + why + ")");
    uc_emu_stop(uc);
}

// What POPF wrote into bits 12-15 never shows, as on those processors.
void ProcessorModel::store_flags_as_processor(uc_engine* uc) {
    uint64_t eflags = read_reg(uc, UC_X86_REG_EFLAGS);
    if (processor_ == Processor::I8086)
        eflags |= FLAGS_HIGH_NIBBLE;  // always set on an 8086/8088
    else
        eflags &= ~FLAGS_HIGH_NIBBLE;  // always clear on a 286 in real mode
    write_reg(uc, UC_X86_REG_EFLAGS, eflags);
}

// A count of 32 or more, which the 386 would cut to its low five bits, becomes for this one
// instruction the stand-in that does the same; CL gets its own count back before the next.
void ProcessorModel::use_whole_shift_count(uc_engine* uc, uint64_t address, const uint8_t* code, uint32_t size) {
    if (size < 2) return;
    uint64_t ecx = read_reg(uc, UC_X86_REG_ECX);
    uint8_t count = uint8_t(ecx);
    if (count <= COUNT_MASKED) return;
    if (code[1] >> 6 == 3 && (code[1] & 7) == REG_CL) {
        // CL is both the count and (part of) the operand: no stand-in count can do that.
        end_.fail(std::string("dosrun: a shift or rotate of CL or CX by CL of 32 or more, as an 8086 does it, at ") +
                  where(uc, address) + " is beyond the runner");
        uc_emu_stop(uc);
        return;
    }
    unsigned width = code[0] == OPCODE_SHIFT8_BY_CL ? 8 : 16;
    write_reg(uc, UC_X86_REG_ECX, (ecx & ~uint64_t(0xFF)) | stand_in_count(reg_field(code[1]), width, count));
    count_changed_ = true;
    count_ = count;
}

void ProcessorModel::restore_shift_count(uc_engine* uc) {
    uint64_t ecx = read_reg(uc, UC_X86_REG_ECX);
    write_reg(uc, UC_X86_REG_ECX, (ecx & ~uint64_t(0xFF)) | count_);
    count_changed_ = false;
}

// The 386 stored SP as it was; an 8086 stores it as it is now, two less.
void ProcessorModel::store_pushed_sp(uc_engine* uc) {
    uint16_t sp = uint16_t(read_reg(uc, UC_X86_REG_SP));
    uint8_t word[2] = {uint8_t(sp), uint8_t(sp >> 8)};
    uc_mem_write(uc, linear(uint16_t(read_reg(uc, UC_X86_REG_SS)), sp), word, sizeof word);
    sp_pushed_ = false;
}
