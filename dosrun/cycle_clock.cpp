// The 8088 and 8086 clock: one table row per instruction form with its 8086 execution time
// and its data transfers, as the processor's manual gives them; the 8088 takes 4 cycles more
// for each 16-bit transfer (its bus moves a byte at a time), which is how the manual's 8088
// figures follow from the 8086 ones.
#include "dosrun/cycle_clock.h"

#include <string.h>

namespace {

enum class Width : uint8_t {
    BY_OPCODE,  // bit 0 of the opcode: 0 a byte, 1 a word
    BYTE,
    WORD,
};

enum class Extra : uint8_t {
    NONE,
    JUMP,         // extra_time more when the jump is taken
    STRING,       // under REP: REP_START, then extra_time and the transfers each turn
    SHIFT_BY_CL,  // extra_time more for each bit of the count
};

constexpr int8_t ANY = -1;  // any reg field, or no ModR/M byte

// An instruction form: the opcodes with (opcode & mask) == value, and with reg >= 0 only the
// ModR/M reg field reg (the operation of a group opcode).
struct Form {
    uint8_t mask, value;
    int8_t reg;
    bool modrm;                 // a ModR/M byte follows the opcode
    uint8_t reg_time;           // 8086 cycles with a register operand, or with no ModR/M byte
    uint8_t mem_time;           // 8086 cycles with a memory operand, the address's time apart
    uint8_t operand_transfers;  // of the operand's width: with a memory operand, or always with no ModR/M
    uint8_t word_transfers;     // always 16 bits: the stack, an interrupt vector, a far pointer
    Width width;
    Extra extra;
    uint8_t extra_time;
};

constexpr bool M = true, N = false;
constexpr Width BW = Width::BY_OPCODE, B = Width::BYTE, W = Width::WORD;
constexpr Extra NO = Extra::NONE, JUMP = Extra::JUMP, STRING = Extra::STRING, BITS = Extra::SHIFT_BY_CL;

// The first row that matches is the form. MUL and DIV take the middle of their published range.
const Form kForms[] = {
    // mask  value reg  modrm reg mem  opnd word width extra
    {0xFE, 0x38, ANY, M, 3, 9, 1, 0, BW, NO, 0},     // CMP r/m,reg
    {0xC6, 0x00, ANY, M, 3, 16, 2, 0, BW, NO, 0},    // ADD OR ADC SBB AND SUB XOR r/m,reg
    {0xC6, 0x02, ANY, M, 3, 9, 1, 0, BW, NO, 0},     // the same ops and CMP reg,r/m
    {0xC6, 0x04, ANY, N, 4, 0, 0, 0, BW, NO, 0},     // the same ops and CMP acc,imm
    {0xE7, 0x06, ANY, N, 10, 0, 0, 1, W, NO, 0},     // PUSH seg
    {0xE7, 0x07, ANY, N, 8, 0, 0, 1, W, NO, 0},      // POP seg
    {0xE7, 0x27, ANY, N, 4, 0, 0, 0, B, NO, 0},      // DAA DAS AAA AAS
    {0xF0, 0x40, ANY, N, 2, 0, 0, 0, W, NO, 0},      // INC DEC reg16
    {0xF8, 0x50, ANY, N, 11, 0, 0, 1, W, NO, 0},     // PUSH reg16
    {0xF8, 0x58, ANY, N, 8, 0, 0, 1, W, NO, 0},      // POP reg16
    {0xF0, 0x70, ANY, N, 4, 0, 0, 0, B, JUMP, 12},   // Jcc: 4 not taken, 16 taken
    {0xFC, 0x80, 7, M, 4, 10, 1, 0, BW, NO, 0},      // CMP r/m,imm
    {0xFC, 0x80, ANY, M, 4, 17, 2, 0, BW, NO, 0},    // ADD OR ADC SBB AND SUB XOR r/m,imm
    {0xFE, 0x84, ANY, M, 3, 9, 1, 0, BW, NO, 0},     // TEST r/m,reg
    {0xFE, 0x86, ANY, M, 4, 17, 2, 0, BW, NO, 0},    // XCHG r/m,reg
    {0xFE, 0x88, ANY, M, 2, 9, 1, 0, BW, NO, 0},     // MOV r/m,reg
    {0xFE, 0x8A, ANY, M, 2, 8, 1, 0, BW, NO, 0},     // MOV reg,r/m
    {0xFF, 0x8C, ANY, M, 2, 9, 1, 0, W, NO, 0},      // MOV r/m,seg
    {0xFF, 0x8D, ANY, M, 2, 2, 0, 0, W, NO, 0},      // LEA
    {0xFF, 0x8E, ANY, M, 2, 8, 1, 0, W, NO, 0},      // MOV seg,r/m
    {0xFF, 0x8F, ANY, M, 8, 17, 1, 1, W, NO, 0},     // POP r/m
    {0xFF, 0x90, ANY, N, 3, 0, 0, 0, W, NO, 0},      // NOP
    {0xF8, 0x90, ANY, N, 3, 0, 0, 0, W, NO, 0},      // XCHG AX,reg16
    {0xFF, 0x98, ANY, N, 2, 0, 0, 0, W, NO, 0},      // CBW
    {0xFF, 0x99, ANY, N, 5, 0, 0, 0, W, NO, 0},      // CWD
    {0xFF, 0x9A, ANY, N, 28, 0, 0, 2, W, NO, 0},     // CALL far
    {0xFF, 0x9B, ANY, N, 3, 0, 0, 0, W, NO, 0},      // WAIT
    {0xFF, 0x9C, ANY, N, 10, 0, 0, 1, W, NO, 0},     // PUSHF
    {0xFF, 0x9D, ANY, N, 8, 0, 0, 1, W, NO, 0},      // POPF
    {0xFE, 0x9E, ANY, N, 4, 0, 0, 0, B, NO, 0},      // SAHF LAHF
    {0xFC, 0xA0, ANY, N, 10, 0, 1, 0, BW, NO, 0},    // MOV acc,mem and mem,acc
    {0xFE, 0xA4, ANY, N, 18, 0, 2, 0, BW, STRING, 17},  // MOVS
    {0xFE, 0xA6, ANY, N, 22, 0, 2, 0, BW, STRING, 22},  // CMPS
    {0xFE, 0xA8, ANY, N, 4, 0, 0, 0, BW, NO, 0},     // TEST acc,imm
    {0xFE, 0xAA, ANY, N, 11, 0, 1, 0, BW, STRING, 10},  // STOS
    {0xFE, 0xAC, ANY, N, 12, 0, 1, 0, BW, STRING, 13},  // LODS
    {0xFE, 0xAE, ANY, N, 15, 0, 1, 0, BW, STRING, 15},  // SCAS
    {0xF0, 0xB0, ANY, N, 4, 0, 0, 0, BW, NO, 0},     // MOV reg,imm
    {0xFF, 0xC2, ANY, N, 20, 0, 0, 1, W, NO, 0},     // RET imm
    {0xFF, 0xC3, ANY, N, 16, 0, 0, 1, W, NO, 0},     // RET
    {0xFE, 0xC4, ANY, M, 16, 16, 0, 2, W, NO, 0},    // LES LDS
    {0xFE, 0xC6, ANY, M, 4, 10, 1, 0, BW, NO, 0},    // MOV r/m,imm
    {0xFF, 0xCA, ANY, N, 25, 0, 0, 2, W, NO, 0},     // RETF imm
    {0xFF, 0xCB, ANY, N, 26, 0, 0, 2, W, NO, 0},     // RETF
    {0xFF, 0xCC, ANY, N, 52, 0, 0, 5, W, NO, 0},     // INT 3
    {0xFF, 0xCD, ANY, N, 51, 0, 0, 5, W, NO, 0},     // INT n: FLAGS, CS, IP pushed, the vector read
    {0xFF, 0xCE, ANY, N, 4, 0, 0, 0, W, NO, 0},      // INTO, not taken
    {0xFF, 0xCF, ANY, N, 24, 0, 0, 3, W, NO, 0},     // IRET
    {0xFE, 0xD0, ANY, M, 2, 15, 2, 0, BW, NO, 0},    // shift or rotate by 1
    {0xFE, 0xD2, ANY, M, 8, 20, 2, 0, BW, BITS, 4},  // shift or rotate by CL
    {0xFF, 0xD4, ANY, N, 83, 0, 0, 0, B, NO, 0},     // AAM
    {0xFF, 0xD5, ANY, N, 60, 0, 0, 0, B, NO, 0},     // AAD
    {0xFF, 0xD7, ANY, N, 11, 0, 1, 0, B, NO, 0},     // XLAT
    {0xF8, 0xD8, ANY, M, 2, 8, 1, 0, W, NO, 0},      // ESC
    {0xFF, 0xE0, ANY, N, 5, 0, 0, 0, B, JUMP, 14},   // LOOPNE: 5, 19 taken
    {0xFF, 0xE1, ANY, N, 6, 0, 0, 0, B, JUMP, 12},   // LOOPE: 6, 18 taken
    {0xFF, 0xE2, ANY, N, 5, 0, 0, 0, B, JUMP, 12},   // LOOP: 5, 17 taken
    {0xFF, 0xE3, ANY, N, 6, 0, 0, 0, B, JUMP, 12},   // JCXZ: 6, 18 taken
    {0xFC, 0xE4, ANY, N, 10, 0, 1, 0, BW, NO, 0},    // IN acc,port and OUT port,acc
    {0xFF, 0xE8, ANY, N, 19, 0, 0, 1, W, NO, 0},     // CALL near
    {0xFC, 0xE8, ANY, N, 15, 0, 0, 0, W, NO, 0},     // JMP near, far, short
    {0xFC, 0xEC, ANY, N, 8, 0, 1, 0, BW, NO, 0},     // IN acc,DX and OUT DX,acc
    {0xFF, 0xF6, 0, M, 5, 11, 1, 0, B, NO, 0},       // TEST r/m8,imm
    {0xFF, 0xF7, 0, M, 5, 11, 1, 0, W, NO, 0},       // TEST r/m16,imm
    {0xFE, 0xF6, 2, M, 3, 16, 2, 0, BW, NO, 0},      // NOT
    {0xFE, 0xF6, 3, M, 3, 16, 2, 0, BW, NO, 0},      // NEG
    {0xFF, 0xF6, 4, M, 74, 80, 1, 0, B, NO, 0},      // MUL r/m8: 70-77, 76-83
    {0xFF, 0xF7, 4, M, 126, 132, 1, 0, W, NO, 0},    // MUL r/m16: 118-133, 124-139
    {0xFF, 0xF6, 5, M, 89, 95, 1, 0, B, NO, 0},      // IMUL r/m8: 80-98, 86-104
    {0xFF, 0xF7, 5, M, 141, 147, 1, 0, W, NO, 0},    // IMUL r/m16: 128-154, 134-160
    {0xFF, 0xF6, 6, M, 85, 91, 1, 0, B, NO, 0},      // DIV r/m8: 80-90, 86-96
    {0xFF, 0xF7, 6, M, 153, 159, 1, 0, W, NO, 0},    // DIV r/m16: 144-162, 150-168
    {0xFF, 0xF6, 7, M, 107, 113, 1, 0, B, NO, 0},    // IDIV r/m8: 101-112, 107-118
    {0xFF, 0xF7, 7, M, 175, 181, 1, 0, W, NO, 0},    // IDIV r/m16: 165-184, 171-190
    {0xFF, 0xFE, ANY, M, 3, 15, 2, 0, B, NO, 0},     // INC DEC r/m8
    {0xFF, 0xFF, 0, M, 3, 15, 2, 0, W, NO, 0},       // INC r/m16
    {0xFF, 0xFF, 1, M, 3, 15, 2, 0, W, NO, 0},       // DEC r/m16
    {0xFF, 0xFF, 2, M, 16, 21, 1, 1, W, NO, 0},      // CALL near r/m: the pointer read, IP pushed
    {0xFF, 0xFF, 3, M, 37, 37, 0, 4, W, NO, 0},      // CALL far m: a far pointer read, CS and IP pushed
    {0xFF, 0xFF, 4, M, 11, 18, 1, 0, W, NO, 0},      // JMP near r/m
    {0xFF, 0xFF, 5, M, 24, 24, 0, 2, W, NO, 0},      // JMP far m
    {0xFF, 0xFF, 6, M, 11, 16, 1, 1, W, NO, 0},      // PUSH r/m
    {0x00, 0x00, ANY, N, 2, 0, 0, 0, B, NO, 0},      // CLC STC CMC CLI STI CLD STD HLT and the rest
};

constexpr uint8_t PREFIX_TIME = 2;  // a segment override or LOCK
constexpr uint8_t REP_START = 9;    // a REP string instruction before its first turn
constexpr uint32_t TRANSFER_CYCLES = 4;  // one bus cycle: a byte on the 8088, a word on the 8086

bool is_prefix(uint8_t byte) {
    return byte == 0x26 || byte == 0x2E || byte == 0x36 || byte == 0x3E || byte == 0xF0 || byte == 0xF2 ||
           byte == 0xF3;
}
bool is_rep(uint8_t byte) { return byte == 0xF2 || byte == 0xF3; }

// The cycles of working out a memory operand's address, by ModR/M r/m field, with no
// displacement and with one. mod 0 with r/m 6 is a displacement alone.
const uint8_t kAddressTime[2][8] = {
    {7, 8, 8, 7, 5, 5, 5, 5},       // BX+SI BX+DI BP+SI BP+DI SI DI BP BX
    {11, 12, 12, 11, 9, 9, 9, 9},   // the same plus a displacement
};
constexpr uint8_t DISPLACEMENT_ONLY_TIME = 6;

uint8_t address_time(uint8_t modrm) {
    unsigned mod = modrm >> 6, rm = modrm & 7;
    if (mod == 0 && rm == 6) return DISPLACEMENT_ONLY_TIME;
    return kAddressTime[mod != 0][rm];
}

const Form& find_form(uint8_t opcode, int reg) {
    for (const Form& f : kForms)
        if ((opcode & f.mask) == f.value && (f.reg == ANY || f.reg == reg)) return f;
    return kForms[sizeof kForms / sizeof *kForms - 1];
}

// The first matching form of every opcode and reg field, looked up once.
struct FormIndex {
    const Form* forms[256][8];
    FormIndex() {
        for (unsigned op = 0; op < 256; ++op)
            for (int reg = 0; reg < 8; ++reg) forms[op][reg] = &find_form(uint8_t(op), reg);
    }
};

const Form& form_of(uint8_t opcode, uint8_t modrm) {
    static const FormIndex index;
    return *index.forms[opcode][modrm >> 3 & 7];
}

uint32_t opcode_offset(const uint8_t* code, uint32_t size) {
    uint32_t at = 0;
    while (at < size && is_prefix(code[at])) ++at;
    return at;
}

}  // namespace

Cycles instruction_cycles(const uint8_t* code, uint32_t size, const InstructionOutcome& outcome) {
    uint32_t at = opcode_offset(code, size);
    uint32_t exec = 0;  // 8086 cycles
    bool repeated = false;
    for (uint32_t i = 0; i < at; ++i) {
        if (is_rep(code[i]))
            repeated = true;
        else
            exec += PREFIX_TIME;
    }
    uint8_t opcode = at < size ? code[at] : 0x90;
    uint8_t modrm = at + 1 < size ? code[at + 1] : 0;
    const Form& f = form_of(opcode, modrm);
    bool memory = f.modrm && modrm >> 6 != 3;
    bool word = f.width == Width::WORD || (f.width == Width::BY_OPCODE && (opcode & 1));

    exec += memory ? f.mem_time + address_time(modrm) : f.reg_time;
    uint32_t operand_transfers = !f.modrm || memory ? f.operand_transfers : 0;
    switch (f.extra) {
    case Extra::JUMP:
        if (outcome.taken) exec += f.extra_time;
        break;
    case Extra::STRING:
        if (repeated) {
            exec += REP_START + uint32_t(f.extra_time) * outcome.turns - f.reg_time;
            operand_transfers *= outcome.turns;
        }
        break;
    case Extra::SHIFT_BY_CL:
        exec += uint32_t(f.extra_time) * outcome.shift_count;
        break;
    case Extra::NONE:
        break;
    }
    uint32_t transfers = operand_transfers + f.word_transfers;
    uint32_t words = f.word_transfers + (word ? operand_transfers : 0);

    uint64_t exec8088 = exec + uint64_t(TRANSFER_CYCLES) * words;
    uint64_t bus8088 = TRANSFER_CYCLES * (uint64_t(size) + transfers + words);
    uint64_t bus8086 = TRANSFER_CYCLES * (uint64_t(size + 1) / 2 + transfers);
    Cycles c;
    c.i8088 = exec8088 > bus8088 ? exec8088 : bus8088;
    c.i8086 = exec > bus8086 ? exec : bus8086;
    return c;
}

// The remembered instruction at address, when its bytes are still these.
const CycleClock::Remembered* CycleClock::recall(uint64_t address, const uint8_t* code, uint32_t size) const {
    const Remembered& r = remembered_[address % SLOTS];
    if (r.size != size || r.address != address) return nullptr;
    for (uint32_t i = 0; i < size; ++i)
        if (r.code[i] != code[i]) return nullptr;
    return &r;
}

void CycleClock::before(uc_engine* uc, uint64_t address, const uint8_t* code, uint32_t size) {
    if (pending_ && repeated_ && address == address_) return;  // the next turn of a REP
    if (pending_) settle(uc, address);
    if (size > CODE_BYTES) size = CODE_BYTES;
    if (!remembered_) remembered_.reset(new Remembered[SLOTS]());
    address_ = address;
    size_ = size;
    pending_ = true;
    current_ = recall(address, code, size);
    if (current_) {  // bytes that give no REP turns and no shift count
        repeated_ = false;
        shift_count_ = 0;
        return;
    }
    memcpy(code_, code, size);
    uint32_t at = opcode_offset(code, size);
    uint8_t opcode = at < size ? code[at] : 0;
    repeated_ = at > 0 && is_rep(code[at - 1]) && opcode >= 0xA4 && opcode <= 0xAF && opcode != 0xA8 &&
                opcode != 0xA9;
    shift_count_ = 0;
    uint64_t value = 0;
    if (repeated_) {
        uc_reg_read(uc, UC_X86_REG_CX, &value);
        start_cx_ = uint16_t(value);
    } else if (opcode == 0xD2 || opcode == 0xD3) {
        uc_reg_read(uc, UC_X86_REG_CL, &value);
        shift_count_ = uint8_t(value);
    } else if (address <= UINT32_MAX) {
        Remembered& r = remembered_[address % SLOTS];
        r.address = uint32_t(address);
        r.size = uint8_t(size);
        memcpy(r.code, code, size);
        r.not_taken = instruction_cycles(code, size, InstructionOutcome{false, 0, 0});
        r.taken = instruction_cycles(code, size, InstructionOutcome{true, 0, 0});
        current_ = &r;
    }
}

// The instruction under way has run; the next starts at next_address.
void CycleClock::settle(uc_engine* uc, uint64_t next_address) {
    if (current_) {
        const Cycles& c = next_address != address_ + size_ ? current_->taken : current_->not_taken;
        total_.i8088 += c.i8088;
        total_.i8086 += c.i8086;
        pending_ = false;
        return;
    }
    InstructionOutcome outcome;
    outcome.taken = next_address != address_ + size_;
    outcome.shift_count = shift_count_;
    if (repeated_) {
        uint64_t cx = 0;
        uc_reg_read(uc, UC_X86_REG_CX, &cx);
        outcome.turns = uint16_t(start_cx_ - uint16_t(cx));
    }
    Cycles c = instruction_cycles(code_, size_, outcome);
    total_.i8088 += c.i8088;
    total_.i8086 += c.i8086;
    pending_ = false;
}

Cycles CycleClock::total() const {
    Cycles t = total_;
    if (pending_) {
        Cycles c = current_ ? current_->not_taken : instruction_cycles(code_, size_, InstructionOutcome{false, 0, shift_count_});
        t.i8088 += c.i8088;
        t.i8086 += c.i8086;
    }
    return t;
}
