#include "w86/asm.h"

#include <stdio.h>

namespace w86 {
namespace {

enum MnemonicForm : uint8_t { PLAIN, BRANCH, DATA };
const struct {
    const char* text;
    MnemonicForm form;
} MNEMONICS[] = {
#define W86_MNEMONIC_ROW(name, text, form) {text, form},
    W86_MNEMONICS(W86_MNEMONIC_ROW)
#undef W86_MNEMONIC_ROW
};

const char* const REG_TEXT[] = {"ax", "bx", "cx", "dx", "si", "di", "", "sp", "bp",
                                "al", "bl", "cl", "dl", "ah", "es", "ds", "cs", "ss"};

bool word_register(Reg r) { return r <= DI || r == SP || r == BP; }
bool byte_register(Reg r) { return r == AL || r == BL || r == CL || r == DL || r == AH; }

// The bytes of a memory operand's displacement as NASM encodes it: none for [bx], [si] and
// [di]; one where the sum is a signed byte ([bp] always takes one); two for a direct address,
// a symbol, or a number written in hex past 127 (NASM takes it as a word, whatever it adds up
// to).
uint32_t displacement_bytes(const Operand& m) {
    if (m.reg == NO_REG || !m.symbol.empty()) return 2;
    int32_t value = m.has_displacement ? m.value : 0;
    if (m.has_displacement && m.style != Operand::DECIMAL && uint32_t(value) > 127) return 2;
    int32_t total = value + m.addend;
    if (total == 0 && m.reg != BP) return 0;
    return total >= -128 && total <= 127 ? 1 : 2;
}

// Instructions of one byte with no operand, and the string instructions with their prefix.
bool single_byte(Mnemonic m) {
    return m == M_CWD || m == M_CBW || m == M_PUSHF || m == M_POPF || m == M_CLI || m == M_STI || m == M_STD ||
           m == M_CLD || m == M_CMC || m == M_LODSB || m == M_STOSB;
}
bool arithmetic(Mnemonic m) {
    return m == M_ADD || m == M_ADC || m == M_SUB || m == M_SBB || m == M_AND || m == M_OR || m == M_XOR || m == M_CMP;
}

// The bytes of an instruction with an immediate (an 8086 has no PUSH of one): a byte's for a
// byte destination; for arithmetic on a word, one where NASM takes the sign-extended byte
// form (a number up to 127) or the accumulator's form drops the ModR/M byte.
uint32_t with_immediate(Mnemonic m, const Operand& to, const Operand& value) {
    bool byte_destination = (to.form == Operand::REG && byte_register(to.reg)) ||
                            (to.form == Operand::MEM && to.size && to.size[0] == 'b');
    bool small = value.form == Operand::IMM && uint32_t(value.value) <= 127;
    uint32_t prefix = to.form == Operand::MEM && to.segment != NO_REG ? 1 : 0;
    uint32_t memory = to.form == Operand::MEM ? displacement_bytes(to) : 0;
    if (m == M_MOV && to.form == Operand::REG) return byte_destination ? 2 : 3;  // B0+r / B8+r
    if (byte_destination) return prefix + (to.form == Operand::REG && to.reg == AL ? 2 : 3 + memory);
    if (to.form == Operand::REG && to.reg == AX && m != M_MOV) return 3;  // 05 iw and the like
    if (arithmetic(m) && small) return prefix + 3 + memory;               // 83 /r ib
    return prefix + 4 + memory;
}

}  // namespace

// The bytes NASM makes of a line on an 8086, at most (exact where the form is known; a JMP to
// a label counts its near form, which NASM shortens when the target is near).
uint32_t max_bytes(const Line& line) {
    if (line.kind != Line::INSN) return 0;
    Mnemonic m = line.mnemonic;
    const Operand& a = line.a;
    const Operand& b = line.b;
    if (MNEMONICS[m].form == DATA) return 2;
    if (single_byte(m)) return 1;
    if (m == M_REP_MOVSB || m == M_REP_STOSB || m == M_REPNE_SCASB || m == M_REPE_SCASB) return 2;
    if (m == M_RET) return a.form == Operand::NONE ? 1 : 3;
    if (m == M_JMP && a.form == Operand::LABEL) return a.short_jump ? 2 : 3;
    if (m == M_CALL && a.form == Operand::LABEL) return 3;
    if (MNEMONICS[m].form == BRANCH && m != M_JMP && m != M_CALL) return 2;  // conditional, JCXZ, LOOP
    if (m == M_LOOPNE || m == M_INT) return 2;
    if (m == M_IN || m == M_OUT) return (a.form == Operand::REG && a.reg == DX) || (b.form == Operand::REG && b.reg == DX) ? 1 : 2;
    const Operand* memory = a.form == Operand::MEM ? &a : b.form == Operand::MEM ? &b : nullptr;
    uint32_t prefix = memory && memory->segment != NO_REG ? 1 : 0;
    if (memory && b.form != Operand::IMM && b.form != Operand::LABEL) return prefix + 2 + displacement_bytes(*memory);
    if (b.form == Operand::IMM || b.form == Operand::LABEL) {
        bool shift = m == M_SHL || m == M_SHR || m == M_SAR || m == M_RCL || m == M_RCR;
        if (!shift) return with_immediate(m, a, b);
        return 2 + (memory ? prefix + displacement_bytes(*memory) : 0);  // by 1: D1 /r
    }
    bool word_alone = a.form == Operand::REG && word_register(a.reg) && b.form == Operand::NONE;
    if (word_alone && (m == M_PUSH || m == M_POP || m == M_DEC)) return 1;
    if (a.form == Operand::REG && b.form == Operand::NONE && (m == M_PUSH || m == M_POP)) return 1;  // a segment
    if (m == M_XCHG && a.form == Operand::REG && b.form == Operand::REG && (a.reg == AX || b.reg == AX)) return 1;
    return 2;  // register and register, or one register: the opcode and ModR/M byte
}

Line instruction(Mnemonic m, Operand a, Operand b) {
    Line l;
    l.mnemonic = m;
    l.a = a;
    l.b = b;
    l.bytes = uint8_t(max_bytes(l));
    return l;
}

std::string hex(uint64_t value) {
    char text[24];
    snprintf(text, sizeof text, "0x%llX", (unsigned long long)value);
    return text;
}

Operand imm(uint32_t value) {
    Operand o;
    o.form = Operand::IMM;
    o.value = int32_t(value);
    return o;
}

Operand num(uint32_t value) {
    Operand o = imm(value);
    o.style = Operand::DECIMAL;
    return o;
}

Operand hex2(uint32_t value) {
    Operand o = imm(value);
    o.style = Operand::HEX2;
    return o;
}

Operand label(int n, bool short_jump) {
    Operand o;
    o.form = Operand::LABEL;
    o.label = n;
    o.short_jump = short_jump;
    return o;
}

Operand symbol(const std::string& name) {
    Operand o;
    o.form = Operand::LABEL;
    o.symbol = name;
    return o;
}

Operand memory(Reg base, uint32_t displacement) {
    Operand o;
    o.form = Operand::MEM;
    o.reg = base;
    o.value = int32_t(displacement);
    o.has_displacement = base == NO_REG || displacement != 0;
    return o;
}

Operand frame_word(int displacement) {
    Operand o = field(BP, displacement, "word");
    return o;
}

Operand field(Reg base, int displacement, const char* size) {
    Operand o;
    o.form = Operand::MEM;
    o.reg = base;
    o.value = displacement;
    o.has_displacement = displacement != 0;
    o.style = Operand::DECIMAL;
    o.size = size;
    return o;
}

Operand segment_memory(Reg segment, Reg base, int addend) {
    Operand o = memory(base, 0);
    o.segment = segment;
    o.addend = addend;
    return o;
}

Operand code_table(const Operand& table, Reg index) {
    Operand o;
    o.form = Operand::MEM;
    o.segment = CS;
    o.reg = index;
    o.symbol = render(table);
    return o;
}

Operand plus(const Operand& m, int addend) {
    Operand o = m;
    o.addend += addend;
    return o;
}

Operand with_size(Operand m, const char* size) {
    m.size = size;
    return m;
}

std::string render(const Operand& o) {
    char text[32];
    switch (o.form) {
    case Operand::NONE: return "";
    case Operand::REG: return REG_TEXT[o.reg];
    case Operand::IMM:
        snprintf(text, sizeof text, o.style == Operand::DECIMAL ? "%u" : o.style == Operand::HEX2 ? "0x%02X" : "0x%X",
                 unsigned(o.value));
        return text;
    case Operand::LABEL:
        return std::string(o.short_jump ? "short " : "") + (o.symbol.empty() ? "L" + std::to_string(o.label) : o.symbol);
    case Operand::MEM: break;
    }
    std::string out = o.size ? std::string(o.size) + " [" : "[";
    if (o.segment != NO_REG) out += std::string(REG_TEXT[o.segment]) + ":";
    if (!o.symbol.empty()) return out + o.symbol + "+" + REG_TEXT[o.reg] + "]";
    if (o.reg == NO_REG) {
        out += hex(uint32_t(o.value));
    } else {
        out += REG_TEXT[o.reg];
        if (o.has_displacement && o.style == Operand::DECIMAL) snprintf(text, sizeof text, "%+d", int(o.value));
        else if (o.has_displacement) snprintf(text, sizeof text, "+0x%X", unsigned(o.value));
        else text[0] = 0;
        out += text;
    }
    if (o.addend) out += "+" + std::to_string(o.addend);
    return out + "]";
}

std::string render(const Line& line) {
    switch (line.kind) {
    case Line::LABEL: return "L" + std::to_string(line.label) + ":";
    case Line::SITE: return "";
    case Line::TEXT: return line.text;
    case Line::INSN: break;
    }
    std::string out = std::string("    ") + MNEMONICS[line.mnemonic].text;
    if (line.a.form != Operand::NONE) out += " " + render(line.a);
    if (line.b.form != Operand::NONE) out += ", " + render(line.b);
    return out;
}

}  // namespace w86
