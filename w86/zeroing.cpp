// Locals' zeros only where they are read. The lowering's prologue pushes a 0 for every word
// of the locals (XOR AX, AX and a PUSH AX per word, or a LOOP of them past six words), as
// WebAssembly's locals start at 0. A word that every path writes before it reads it needs no
// 0: the words from the lowest one some path reads first down to the frame's bottom are
// taken with one SUB SP instead (or one PUSH of whatever AX holds). The frame keeps its
// size and its layout, so the machine stack's bound stays.
//
// Why it is exact: a local word is reached only through operands that name [bp+d] (see
// registers.cpp), so a word's first access on every path from the prologue is found by a
// liveness over the function's jumps (a code table's jump may go to any label; a call, a
// return and the trap read no frame word of the caller). A MOV or POP of the whole word sets
// it; any other operand naming one of its bytes reads it.
#include "w86/zeroing.h"

#include <bitset>
#include <map>

#include "w86/shrink.h"

namespace w86 {
namespace {

constexpr size_t MOST_WORDS = 256;  // frames with more local words keep their zeros
typedef std::bitset<MOST_WORDS> Words;

bool is(const Line& l, Mnemonic m, Reg a) {
    return l.kind == Line::INSN && l.mnemonic == m && l.a.form == Operand::REG && l.a.reg == a;
}
bool is_reg(const Operand& o, Reg r) { return o.form == Operand::REG && o.reg == r; }

bool byte_register(const Operand& o) {
    return o.form == Operand::REG && (o.reg == AL || o.reg == BL || o.reg == CL || o.reg == DL || o.reg == AH);
}

// The local words (index 0 for [bp-2], 1 for [bp-4], ...) a line reads and sets.
void frame_effect(const Line& l, size_t words, Words* reads, Words* sets) {
    if (l.kind != Line::INSN) return;
    for (int side = 0; side < 2; ++side) {
        const Operand& o = side == 0 ? l.a : l.b;
        if (o.form != Operand::MEM || o.reg != BP || o.segment != NO_REG || !o.symbol.empty()) continue;
        int d = (o.has_displacement ? o.value : 0) + o.addend;
        if (d >= 0) continue;
        bool byte = (o.size && o.size[0] == 'b') || byte_register(side == 0 ? l.b : l.a);
        int first = d & ~1, last = (d + (byte ? 0 : 1)) & ~1;
        bool whole = !byte && first == d && side == 0 && (l.mnemonic == M_MOV || l.mnemonic == M_POP);
        for (int w = first; w <= last; w += 2) {
            size_t index = size_t(-w / 2 - 1);
            if (index >= words) continue;  // below the locals: not a local word
            if (whole) sets->set(index);
            else reads->set(index);
        }
    }
}

// The local words some path from line from on reads before it sets them.
Words live_from(const std::vector<Line>& lines, size_t from, size_t words) {
    std::map<int, size_t> placed;
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i].kind == Line::LABEL) placed[lines[i].label] = i;
    std::vector<Words> live(lines.size() + 1);
    for (bool changed = true; changed;) {
        changed = false;
        Words any_label;
        for (const auto& p : placed) any_label |= live[p.second];
        for (size_t i = lines.size(); i-- > from;) {
            const Line& l = lines[i];
            Words in = live[i + 1];
            if (l.kind == Line::INSN) {
                bool to_label = l.a.form == Operand::LABEL && l.a.label >= 0;
                if (l.mnemonic == M_JMP || l.mnemonic == M_RET) in.reset();
                if (to_label) {
                    auto at = placed.find(l.a.label);
                    if (at != placed.end()) in |= live[at->second];
                }
                if (l.mnemonic == M_JMP && l.a.form == Operand::MEM) in = any_label;  // through a code table
                Words reads, sets;
                frame_effect(l, words, &reads, &sets);
                in = (in & ~sets) | reads;
            }
            if (in != live[i]) live[i] = in, changed = true;
        }
    }
    return live[from];
}

// Whether AX's value at line from is read before AX is set, within the straight run from
// there (past it: taken as read).
bool ax_read(const std::vector<Line>& lines, size_t from) {
    for (size_t i = from; i < lines.size(); ++i) {
        const Line& l = lines[i];
        if (l.kind == Line::SITE) continue;
        if (l.kind != Line::INSN || l.a.form == Operand::LABEL || l.mnemonic == M_RET) return true;
        bool sets = (l.mnemonic == M_MOV || l.mnemonic == M_POP) && is_reg(l.a, AX) && !is_reg(l.b, AX) &&
                    !(l.b.form == Operand::REG && (l.b.reg == AL || l.b.reg == AH));
        bool clears = (l.mnemonic == M_XOR || l.mnemonic == M_SUB) && is_reg(l.a, AX) && is_reg(l.b, AX);
        if (sets || clears) return false;
        if (word_registers_touched(l) & (1u << AX)) return true;
    }
    return true;
}

// The prologue's zeros: where they start and end, and how many words they push.
struct Zeros {
    size_t begin = 0, end = 0, words = 0;
    int loop_label = -1;
};

bool find_zeros(const std::vector<Line>& lines, Zeros* z) {
    size_t i = 0;
    while (i < lines.size() && !(is(lines[i], M_MOV, BP) && is_reg(lines[i].b, SP))) {
        if (lines[i].kind == Line::LABEL) return false;
        ++i;
    }
    // Past the frame words' registers' first values (registers.cpp): XOR r, r or MOV r, [bp+d].
    for (++i; i < lines.size() && lines[i].kind == Line::INSN && lines[i].a.form == Operand::REG &&
              (lines[i].a.reg == SI || lines[i].a.reg == DI || lines[i].a.reg == BX || lines[i].a.reg == CX) &&
              ((lines[i].mnemonic == M_XOR && is_reg(lines[i].b, lines[i].a.reg)) ||
               (lines[i].mnemonic == M_MOV && lines[i].b.form == Operand::MEM && lines[i].b.reg == BP));
         ++i) {
    }
    if (i >= lines.size() || !(is(lines[i], M_XOR, AX) && is_reg(lines[i].b, AX))) return false;
    z->begin = i++;
    if (i + 3 < lines.size() && is(lines[i], M_MOV, CX) && lines[i].b.form == Operand::IMM &&
        lines[i + 1].kind == Line::LABEL && is(lines[i + 2], M_PUSH, AX) && lines[i + 3].kind == Line::INSN &&
        lines[i + 3].mnemonic == M_LOOP && lines[i + 3].a.label == lines[i + 1].label) {
        z->words = size_t(lines[i].b.value);
        z->loop_label = lines[i + 1].label;
        z->end = i + 4;
        return true;
    }
    while (i < lines.size() && is(lines[i], M_PUSH, AX)) ++i, ++z->words;
    z->end = i;
    return z->words > 0;
}

// Whether the loop's label is named anywhere but by its own LOOP.
bool label_named_elsewhere(const std::vector<Line>& lines, const Zeros& z) {
    for (size_t i = 0; i < lines.size(); ++i)
        if ((i < z.begin || i >= z.end) && lines[i].a.form == Operand::LABEL && lines[i].a.label == z.loop_label)
            return true;
    return false;
}

void trim(std::vector<Line>& lines, ZeroingFigures* figures) {
    Zeros z;
    if (!find_zeros(lines, &z) || z.words > MOST_WORDS) return;
    if (z.loop_label >= 0 && label_named_elsewhere(lines, z)) return;
    Words live = live_from(lines, z.end, z.words);
    size_t zeros = 0;  // the words from the top down to the lowest one read first
    for (size_t w = 0; w < z.words; ++w)
        if (live[w]) zeros = w + 1;
    if (zeros == z.words) return;
    std::vector<Line> made;
    if (zeros || ax_read(lines, z.end)) made.push_back(instruction(M_XOR, AX, AX));
    if (zeros > 6) {
        made.push_back(instruction(M_MOV, CX, num(uint32_t(zeros))));
        Line at;
        at.kind = Line::LABEL;
        at.label = z.loop_label;
        made.push_back(at);
        made.push_back(instruction(M_PUSH, AX));
        made.push_back(instruction(M_LOOP, label(z.loop_label)));
    } else {
        for (size_t w = 0; w < zeros; ++w) made.push_back(instruction(M_PUSH, AX));
    }
    size_t rest = z.words - zeros;
    if (rest == 1) made.push_back(instruction(M_PUSH, AX));  // whatever AX holds: nothing reads it
    else made.push_back(instruction(M_SUB, SP, num(uint32_t(2 * rest))));
    lines.erase(lines.begin() + long(z.begin), lines.begin() + long(z.end));
    lines.insert(lines.begin() + long(z.begin), made.begin(), made.end());
    if (figures) {
        ++figures->frames;
        figures->words += uint32_t(rest);
    }
}

}  // namespace

void zero_only_read_locals(const std::vector<std::vector<Line>*>& functions, ZeroingFigures* figures) {
    for (std::vector<Line>* lines : functions) trim(*lines, figures);
}

}  // namespace w86
