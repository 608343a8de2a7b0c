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

// The bytes of a line, at most: an instruction's opcode and ModR/M byte, then what its
// operands add. A branch is sized for its longest form (a near jump over a short one, a call
// through a table). The bound is the one the code generator has always sized its branches
// by, and the short jumps it chooses depend on it: a source operand written with its size
// ("word [bp-4]") counts as wide as an immediate, a direct address or a segment prefix
// without displacement as a 16-bit displacement, a direct address with an addend by the
// addend. Making it exact changes which jumps are short, so it stays as it is here.
constexpr uint32_t BRANCH_BYTES = 5, BASE_BYTES = 2, IMMEDIATE_BYTES = 2, PREFIX_BYTES = 1;

uint32_t displacement_bytes(const Operand& m) {
    bool signed_number = (m.reg != NO_REG && m.has_displacement) || m.addend != 0;
    if (!signed_number) {
        bool register_only = m.segment == NO_REG && (m.reg == BX || m.reg == SI || m.reg == DI) && m.symbol.empty();
        return register_only ? 0 : 2;
    }
    int32_t first = m.reg != NO_REG && m.has_displacement ? m.value : m.addend;
    return first >= -128 && first <= 127 ? 1 : 2;
}

}  // namespace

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

uint32_t max_bytes(const Line& line) {
    if (line.kind != Line::INSN) return 0;
    MnemonicForm form = MNEMONICS[line.mnemonic].form;
    if (form == BRANCH) return BRANCH_BYTES;
    if (form == DATA) return BASE_BYTES;
    const Operand& b = line.b;
    bool immediate = b.form == Operand::IMM || b.form == Operand::LABEL || (b.form == Operand::MEM && b.size);
    const Operand* m = line.a.form == Operand::MEM ? &line.a : b.form == Operand::MEM ? &b : nullptr;
    if (!m) return BASE_BYTES + (immediate ? IMMEDIATE_BYTES : 0);
    return BASE_BYTES + (m->segment != NO_REG ? PREFIX_BYTES : 0) + (immediate ? IMMEDIATE_BYTES : 0) +
           displacement_bytes(*m);
}

}  // namespace w86
