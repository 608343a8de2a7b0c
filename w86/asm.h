// The lowering's output: 8086 instruction records, each a mnemonic and its operands in
// structured form, with the most bytes NASM makes of it taken from the mnemonic's and the
// operands' forms. The emitter writes them as NASM lines; nothing is parsed back.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

namespace w86 {

// The registers: the six words the lowering allocates first (Reg values index them), then
// the others it names.
enum Reg : uint8_t { AX, BX, CX, DX, SI, DI, NO_REG, SP, BP, AL, BL, CL, DL, AH, ES, DS, CS, SS };

// W86_MNEMONIC(name, text, form): BRANCH is a jump, call, loop or return, PLAIN anything
// else, DATA a word of data; max_bytes sizes each by its mnemonic and operands.
#define W86_MNEMONICS(X)                                                                                       \
    X(MOV, "mov", PLAIN) X(XOR, "xor", PLAIN) X(ADD, "add", PLAIN) X(ADC, "adc", PLAIN) X(SUB, "sub", PLAIN)  \
    X(SBB, "sbb", PLAIN) X(AND, "and", PLAIN) X(OR, "or", PLAIN) X(CMP, "cmp", PLAIN) X(TEST, "test", PLAIN)   \
    X(XCHG, "xchg", PLAIN) X(PUSH, "push", PLAIN) X(POP, "pop", PLAIN) X(SHL, "shl", PLAIN)                   \
    X(SHR, "shr", PLAIN) X(SAR, "sar", PLAIN) X(RCL, "rcl", PLAIN) X(RCR, "rcr", PLAIN) X(CWD, "cwd", PLAIN)  \
    X(CBW, "cbw", PLAIN) X(DIV, "div", PLAIN) X(MUL, "mul", PLAIN) X(IN, "in", PLAIN) X(OUT, "out", PLAIN) X(INT, "int", PLAIN)     \
    X(PUSHF, "pushf", PLAIN) X(POPF, "popf", PLAIN) X(CLI, "cli", PLAIN) X(STI, "sti", PLAIN)                 \
    X(STD, "std", PLAIN)                                                                                     \
    X(CLD, "cld", PLAIN) X(CMC, "cmc", PLAIN) X(REP_MOVSB, "rep movsb", PLAIN) X(REP_STOSB, "rep stosb", PLAIN) \
    X(REPNE_SCASB, "repne scasb", PLAIN) X(REPE_SCASB, "repe scasb", PLAIN) X(LODSB, "lodsb", PLAIN)         \
    X(STOSB, "stosb", PLAIN)                                                                                 \
    X(DEC, "dec", PLAIN)                                                                                     \
    X(LOOPNE, "loopne", PLAIN) X(JMP, "jmp", BRANCH) X(JE, "je", BRANCH) X(JNE, "jne", BRANCH)                 \
    X(JZ, "jz", BRANCH) X(JNZ, "jnz", BRANCH) X(JB, "jb", BRANCH) X(JA, "ja", BRANCH) X(JBE, "jbe", BRANCH)    \
    X(JAE, "jae", BRANCH) X(JL, "jl", BRANCH) X(JG, "jg", BRANCH) X(JNC, "jnc", BRANCH) X(JGE, "jge", BRANCH)  \
    X(JLE, "jle", BRANCH)                                                                                    \
    X(JCXZ, "jcxz", BRANCH) X(LOOP, "loop", BRANCH) X(CALL, "call", BRANCH) X(RET, "ret", BRANCH)             \
    X(DW, "dw", DATA)

enum Mnemonic : uint8_t {
#define W86_MNEMONIC_NAME(name, text, form) M_##name,
    W86_MNEMONICS(W86_MNEMONIC_NAME)
#undef W86_MNEMONIC_NAME
};

// One operand. A memory operand is [segment:base+displacement+addend] with an optional size
// word before it; a label is a numbered one (L<n>) or a named one (a function, a table, a
// routine).
struct Operand {
    enum Form : uint8_t { NONE, REG, IMM, MEM, LABEL };
    enum Style : uint8_t { HEX, DECIMAL, HEX2 };  // how a number is written
    Form form = NONE;
    Reg reg = NO_REG;          // REG; MEM: the base (NO_REG: a direct address)
    Reg segment = NO_REG;      // MEM: the prefix, if any
    const char* size = nullptr;  // MEM: "word" or "byte" written before it
    bool has_displacement = false;
    int32_t value = 0;         // IMM; MEM: the displacement or the direct address
    int32_t addend = 0;        // MEM: a further word offset (its second, third, fourth word)
    Style style = HEX;
    int label = -1;            // LABEL: L<n>, or with symbol, the name
    std::string symbol;
    bool short_jump = false;   // LABEL: written "short"
    Operand() = default;
    Operand(Reg r) : form(REG), reg(r) {}  // NOLINT: a register is an operand
};

Operand imm(uint32_t value);       // 0x... (hex)
Operand num(uint32_t value);       // decimal
Operand hex2(uint32_t value);      // 0x.. with two digits
Operand label(int n, bool short_jump = false);
Operand symbol(const std::string& name);
// [base+displacement] with the displacement in hex ([bx+0x10]), or none when 0 and base is set.
Operand memory(Reg base, uint32_t displacement);
// A word of the frame: word [bp-4].
Operand frame_word(int displacement);
// [si+8] and the like: a field of a register set, decimal.
Operand field(Reg base, int displacement, const char* size = nullptr);
// [seg:base] and [seg:base+2].
Operand segment_memory(Reg segment, Reg base, int addend = 0);
// [cs:table+bx]: a jump or call through a table in the code.
Operand code_table(const Operand& table, Reg index);
// The same memory word addend bytes further: [bx+0x4] becomes [bx+0x4+2].
Operand plus(const Operand& memory, int addend);
Operand with_size(Operand memory, const char* size);

struct Line {
    enum Kind : uint8_t { INSN, LABEL, SITE, TEXT };
    Kind kind = INSN;
    Mnemonic mnemonic = M_MOV;
    Operand a, b;
    int label = -1;       // LABEL: the label placed; SITE: the branch site's target
    uint32_t insn = 0;    // SITE: the WebAssembly instruction it belongs to
    std::string text;     // TEXT: a line written as it is
    uint8_t bytes = 0;    // the most bytes NASM makes of it (max_bytes), set when it is made
};

// The most bytes NASM makes of the line on an 8086 (the bytes it makes but for a JMP to a
// label, counted near, and a direct address in AX's short form); 0 for labels, sites and text.
uint32_t max_bytes(const Line& line);
// An instruction line of the mnemonic and operands, sized by max_bytes.
Line instruction(Mnemonic m, Operand a = Operand(), Operand b = Operand());
// The line as NASM source, without its newline.
std::string render(const Line& line);
std::string render(const Operand& operand);

std::string hex(uint64_t value);

}  // namespace w86
