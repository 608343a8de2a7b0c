// Frame words in registers. Why each rewrite is exact:
// - A frame word [bp+d] is reached only through operands that name it (the shrinking pass's
//   frame rules say why: no address of a local exists, pushes go below the lowest local, a
//   callee reads its own parameters). A word every one of whose operands is the whole word,
//   in an instruction that takes a register as well as memory there, reads and changes the
//   same 16 bits in a register R as in memory, flags included.
// - R holds the word from the prologue on: a local's is 0 there (the prologue's pushes wrote
//   0), a parameter's is loaded from its slot. The function names R nowhere else, and no
//   instruction of it changes R unnamed (string instructions, LOOP, interrupts: see
//   word_registers_touched).
// - Calls. A function keeps, for the functions that call it directly and all that call those,
//   the registers they hold words in ("needed"): it pushes each such register it touches
//   before its BP and pops it after (its parameters then lie two bytes further up per
//   register). Its own callees keep them too, as they are needed there as well. A call
//   through a code table, and a call of the runtime's routines, may change what the callee
//   or the routine touches: around such a call the function's words in those registers go
//   to their slots and come back after it (the callee cannot reach the caller's frame), and
//   the needed registers are pushed at the entry as if the function touched them itself.
// The pass only shortens the function's instructions between its first label and its last,
// and adds instructions before the first label and between a POP BP and its RET (no jump's
// reach grows across those: a return ends its run). The machine stack grows by the pushed
// registers, which the function's frame counts.
#include "w86/registers.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <map>

#include "w86/shrink.h"

namespace w86 {
namespace {

typedef uint16_t Words;  // bit 1 << r for the word registers AX..DI
constexpr Words ALL_WORDS = (1u << AX) | (1u << BX) | (1u << CX) | (1u << DX) | (1u << SI) | (1u << DI);
constexpr Reg CANDIDATES[] = {SI, DI, BX, CX};  // in the order they are given out

Words word_of(Reg r) {
    switch (r) {
    case AX: case AL: case AH: return 1u << AX;
    case BX: case BL: return 1u << BX;
    case CX: case CL: return 1u << CX;
    case DX: case DL: return 1u << DX;
    case SI: return 1u << SI;
    case DI: return 1u << DI;
    default: return 0;
    }
}

Words named(const Operand& o) { return o.form == Operand::REG || o.form == Operand::MEM ? word_of(o.reg) : 0; }

// The registers each runtime routine reads or changes (w86/runtime/arith.asm).
Words routine_words(const std::string& name) {
    static const struct {
        const char* name;
        Words words;
    } ROUTINES[] = {
        {"mul32", (1u << AX) | (1u << BX) | (1u << CX) | (1u << DX) | (1u << SI) | (1u << DI)},
        {"divu32", ALL_WORDS},
        {"divs32", ALL_WORDS},
        {"shl32", (1u << AX) | (1u << CX) | (1u << DX)},
        {"shr32", (1u << AX) | (1u << CX) | (1u << DX)},
        {"sar32", (1u << AX) | (1u << CX) | (1u << DX)},
        {"rotl32", (1u << AX) | (1u << CX) | (1u << DX)},
        {"rotr32", (1u << AX) | (1u << CX) | (1u << DX)},
    };
    for (const auto& r : ROUTINES)
        if (name == r.name) return r.words;
    return ALL_WORDS;
}

// The frame word an operand names: [bp+d], without a segment or a symbol.
bool frame_word_at(const Operand& o, int* d) {
    if (o.form != Operand::MEM || o.reg != BP || o.segment != NO_REG || !o.symbol.empty()) return false;
    *d = (o.has_displacement ? o.value : 0) + o.addend;
    return true;
}

// Instructions whose memory operand may as well be a word register.
bool takes_register(Mnemonic m) {
    switch (m) {
    case M_MOV: case M_ADD: case M_ADC: case M_SUB: case M_SBB: case M_AND: case M_OR: case M_XOR: case M_CMP:
    case M_TEST: case M_PUSH: case M_POP: case M_XCHG: case M_DEC: case M_SHL: case M_SHR: case M_SAR: case M_RCL:
    case M_RCR: case M_MUL: case M_DIV:
        return true;
    default: return false;
    }
}

bool byte_register(const Operand& o) {
    return o.form == Operand::REG && (o.reg == AL || o.reg == BL || o.reg == CL || o.reg == DL || o.reg == AH);
}

// The bytes of [bp+d]'s displacement.
int displacement_bytes(int d) { return d >= -128 && d <= 127 ? 1 : 2; }

// Whether the BX that line at sets (MOV BX, x) serves only as the base of memory operands up
// to an instruction that sets BX again, all in one straight run: then another base register
// may stand in for it, and BX's load goes.
bool base_only(std::vector<Line>& lines, const std::vector<bool>& live, size_t at, Reg stand_in, bool apply);
std::vector<bool> bx_live(const std::vector<Line>& lines);

struct Slot {
    uint32_t count = 0, weight = 0;
    uint32_t bases = 0;  // weight of its loads into BX that only address memory (see fold_base)
    bool whole = true;   // every operand naming its bytes is the whole word in a register-taking form
};

// How deep in loops each line lies: a jump back to a label encloses the lines between.
std::vector<uint32_t> loop_depths(const std::vector<Line>& lines) {
    std::map<int, size_t> placed;
    std::vector<uint32_t> depth(lines.size(), 0);
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i].kind == Line::LABEL) placed[lines[i].label] = i;
    for (size_t j = 0; j < lines.size(); ++j) {
        const Line& l = lines[j];
        if (l.kind != Line::INSN || l.a.form != Operand::LABEL || l.a.label < 0) continue;
        auto at = placed.find(l.a.label);
        if (at == placed.end() || at->second > j) continue;
        for (size_t i = at->second; i <= j; ++i) ++depth[i];
    }
    return depth;
}

std::map<int, Slot> frame_slots(std::vector<Line>& lines) {
    std::map<int, Slot> slots;
    std::vector<uint32_t> depth = loop_depths(lines);
    std::vector<bool> live = bx_live(lines);
    for (size_t i = 0; i < lines.size(); ++i) {
        const Line& l = lines[i];
        if (l.kind != Line::INSN) continue;
        for (int side = 0; side < 2; ++side) {
            const Operand& o = side == 0 ? l.a : l.b;
            const Operand& other = side == 0 ? l.b : l.a;
            int d;
            if (!frame_word_at(o, &d)) continue;
            bool whole = takes_register(l.mnemonic) && !(o.size && o.size[0] == 'b') && !byte_register(other);
            Slot& s = slots[d];
            s.count += 1;
            s.weight += 1u << (2 * std::min<uint32_t>(depth[i], 3));
            if (side == 1 && l.mnemonic == M_MOV && l.a.form == Operand::REG && l.a.reg == BX && base_only(lines, live, i, NO_REG, false))
                s.bases += 1u << (2 * std::min<uint32_t>(depth[i], 3));
            if (!whole) s.whole = slots[d - 1].whole = slots[d + 1].whole = false;
        }
    }
    // A word that shares a byte with another word named somewhere stays in memory.
    for (auto& s : slots) {
        auto next = slots.find(s.first + 1);
        if (next != slots.end() && next->second.count) s.second.whole = next->second.whole = false;
    }
    return slots;
}

bool names_bx(const Operand& o) { return o.form == Operand::REG && (o.reg == BX || o.reg == BL); }
bool based_on_bx(const Operand& o) { return o.form == Operand::MEM && o.reg == BX; }
bool plain_base(const Operand& o) { return based_on_bx(o) && o.symbol.empty(); }  // not a code table's

// Where BX is live: read on some path before it is set. A call counts as reading it, a return
// and the trap as not (a caller reads BX after a call only where it keeps a word there, and
// then the callee keeps BX); a jump through a code table may go to any label.
std::vector<bool> bx_live(const std::vector<Line>& lines) {
    std::map<int, size_t> placed;
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i].kind == Line::LABEL) placed[lines[i].label] = i;
    std::vector<bool> live(lines.size() + 1, false);
    for (bool changed = true; changed;) {
        changed = false;
        bool any_label = false;
        for (const auto& p : placed) any_label = any_label || live[p.second];
        for (size_t i = lines.size(); i-- > 0;) {
            const Line& l = lines[i];
            bool in = live[i + 1];
            if (l.kind == Line::INSN) {
                bool to_label = l.a.form == Operand::LABEL && l.a.label >= 0;
                bool ends = (l.mnemonic == M_JMP && !to_label) || l.mnemonic == M_RET;
                if (ends || (l.mnemonic == M_JMP && to_label)) in = false;
                if (to_label) {
                    auto at = placed.find(l.a.label);
                    in = in || at == placed.end() || live[at->second];
                }
                if (l.mnemonic == M_JMP && based_on_bx(l.a)) in = any_label;
                bool sets = (l.mnemonic == M_MOV || l.mnemonic == M_POP) && l.a.form == Operand::REG && l.a.reg == BX;
                bool self = (l.mnemonic == M_XOR || l.mnemonic == M_SUB) && names_bx(l.a) && l.a.reg == BX &&
                            l.b.form == Operand::REG && l.b.reg == BX;
                if (sets || self) in = false;
                bool reads = l.mnemonic == M_CALL || based_on_bx(l.b) || names_bx(l.b) ||
                             (!sets && !self && (named(l.a) & (1u << BX))) ||
                             (!sets && !self && l.mnemonic != M_RET && l.mnemonic != M_JMP && l.mnemonic != M_DW &&
                              (word_registers_touched(l) & (1u << BX)));
                in = in || reads;
            }
            if (in != live[i]) live[i] = in, changed = true;
        }
    }
    return live;
}

// Whether the BX that MOV BX, x at line at sets is read only as the plain base of memory
// operands, each within the straight run after it, before it is set again or falls dead;
// stand_in, unless NO_REG, must keep its value there. With apply, those operands take
// stand_in as their base.
bool base_only(std::vector<Line>& lines, const std::vector<bool>& live, size_t at, Reg stand_in, bool apply) {
    for (size_t j = at + 1; j < lines.size(); ++j) {
        Line& l = lines[j];
        if (l.kind == Line::SITE) continue;
        if (!live[j]) return true;
        if (l.kind != Line::INSN || l.mnemonic == M_CALL || l.a.form == Operand::LABEL || l.mnemonic == M_RET) return false;
        if (stand_in != NO_REG && ((named(l.a) | named(l.b) | word_registers_touched(l)) & (1u << stand_in)))
            return false;
        bool sets = (l.mnemonic == M_MOV || l.mnemonic == M_POP) && l.a.form == Operand::REG && l.a.reg == BX;
        bool names = (named(l.a) | named(l.b)) & (1u << BX);
        if (names || (word_registers_touched(l) & (1u << BX))) {
            if (!takes_register(l.mnemonic) || l.mnemonic == M_XCHG || names_bx(l.b) || (!sets && names_bx(l.a)))
                return false;
            if ((based_on_bx(l.a) && !plain_base(l.a)) || (based_on_bx(l.b) && !plain_base(l.b))) return false;
            if (apply && plain_base(l.a)) l.a.reg = stand_in;
            if (apply && plain_base(l.b)) l.b.reg = stand_in;
        }
        if (sets) return true;
    }
    return false;
}

size_t frame_set_up(const std::vector<Line>& lines) {
    for (size_t i = 0; i < lines.size(); ++i) {
        const Line& l = lines[i];
        if (l.kind == Line::LABEL) break;
        if (l.kind == Line::INSN && l.mnemonic == M_MOV && l.a.form == Operand::REG && l.a.reg == BP &&
            l.b.form == Operand::REG && l.b.reg == SP)
            return i + 1;
    }
    return 0;
}

Line instruction(Mnemonic m, Operand a, Operand b) {
    Line l;
    l.mnemonic = m;
    l.a = a;
    l.b = b;
    l.bytes = uint8_t(max_bytes(l));
    return l;
}

struct Call {
    size_t at;
    Words changed;    // what the call may change that the callee keeps for nobody
    uint32_t weight;  // by the depth of loops it lies in
};

struct FunctionRegisters {
    std::vector<Line>* lines = nullptr;
    Words own = 0;              // read or changed by its own instructions
    Words words = 0;            // holding its frame words
    Words needed = 0;           // holding words of functions that reach it by direct calls
    std::vector<size_t> callees;  // direct ones
    std::vector<Call> calls;      // through a code table or of a runtime routine
    uint32_t returns = 0;
    std::vector<bool> reaches;    // by direct calls, itself included when recursive
    std::vector<int> grown;       // per line, the most bytes it adds to the lowering's code
};

uint32_t loop_weight(uint32_t depth) { return 1u << (2 * std::min<uint32_t>(depth, 3)); }

// What the function touches itself, and the calls it makes.
void scan(FunctionRegisters& f, const std::map<std::string, size_t>& index) {
    const std::vector<Line>& lines = *f.lines;
    std::vector<uint32_t> depth = loop_depths(lines);
    for (size_t i = 0; i < lines.size(); ++i) {
        const Line& l = lines[i];
        if (l.kind == Line::LABEL || l.kind == Line::SITE) continue;
        if (l.kind == Line::TEXT) {
            if (i) f.own = ALL_WORDS;  // only the heading is known text
            continue;
        }
        Words own = named(l.a) | named(l.b);
        switch (l.mnemonic) {
        case M_CALL: {
            auto callee = l.a.form == Operand::LABEL ? index.find(l.a.symbol) : index.end();
            if (callee != index.end()) {
                if (std::find(f.callees.begin(), f.callees.end(), callee->second) == f.callees.end())
                    f.callees.push_back(callee->second);
            } else {
                Words changed = l.a.form == Operand::LABEL ? routine_words(l.a.symbol) : ALL_WORDS;
                f.calls.push_back({i, changed, loop_weight(depth[i])});
            }
            break;
        }
        case M_RET: ++f.returns; break;  // each after its POP BP
        case M_DW: break;  // a code table's row
        case M_MUL: own |= (1u << AX) | (1u << DX); break;
        case M_JMP:
            if (l.a.form == Operand::LABEL && l.a.symbol == "trap") break;
            own |= word_registers_touched(l);
            break;
        default: own |= word_registers_touched(l); break;
        }
        f.own |= own;
    }
}

// Which functions each one reaches by direct calls.
void find_reaches(std::vector<FunctionRegisters>& fs) {
    for (size_t f = 0; f < fs.size(); ++f) {
        fs[f].reaches.assign(fs.size(), false);
        std::vector<size_t> work(fs[f].callees);
        while (!work.empty()) {
            size_t g = work.back();
            work.pop_back();
            if (fs[f].reaches[g]) continue;
            fs[f].reaches[g] = true;
            for (size_t h : fs[g].callees) work.push_back(h);
        }
    }
}

// Callers before callees (a depth-first order of the direct calls, reversed).
std::vector<size_t> callers_first(const std::vector<FunctionRegisters>& fs) {
    std::vector<size_t> order;
    std::vector<int> state(fs.size(), 0);
    for (size_t root = 0; root < fs.size(); ++root) {
        if (state[root]) continue;
        std::vector<std::pair<size_t, size_t>> stack{{root, 0}};
        state[root] = 1;
        while (!stack.empty()) {
            size_t f = stack.back().first, next = stack.back().second++;
            if (next < fs[f].callees.size()) {
                size_t g = fs[f].callees[next];
                if (!state[g]) state[g] = 1, stack.push_back({g, 0});
            } else {
                order.push_back(f);
                stack.pop_back();
            }
        }
    }
    std::reverse(order.begin(), order.end());
    return order;
}

// What keeping the word at d in r costs, in about the bytes and memory accesses it adds, and
// what it gains: one for each of its operands (a memory operand becomes a register), each
// counted by the depth of loops it lies in. Costs: its 0 or its load; its trips to the slot
// around calls that may change r; r's push and pops where the function, or one it reaches,
// touches r and does not keep it yet.
int64_t gain(int d, const Slot& s, Reg r, size_t f, const std::vector<FunctionRegisters>& fs) {
    if (!s.whole || (d >= 0 && d < 4)) return 0;  // BP and the return address stay put
    Words bit = Words(1u << r);
    int64_t cost = d < 0 ? 2 : 3;
    if (getenv("W86_NO_KEEP")) {
        if (fs[f].needed & bit) return 0;
        for (const Call& c : fs[f].calls)
            if (c.changed & bit) return 0;
        for (size_t g = 0; g < fs.size(); ++g)
            if (fs[f].reaches[g] && ((fs[g].own | fs[g].words) & bit)) return 0;
    }
    for (const Call& c : fs[f].calls)
        if (c.changed & bit) cost += 6 * int64_t(c.weight);
    if (fs[f].needed & bit) cost += 1 + fs[f].returns;
    for (size_t g = 0; g < fs.size(); ++g)
        if (fs[f].reaches[g] && !(fs[g].needed & bit) && ((fs[g].own | fs[g].words) & bit)) cost += 1 + fs[g].returns;
    return int64_t(s.weight) + (r == SI || r == DI ? 2 * int64_t(s.bases) : 0) - cost;
}

// Gives the function's most used words the registers its own code leaves free, and rewrites
// their operands; the map is displacement to register.
std::map<int, Reg> choose(size_t f, std::vector<FunctionRegisters>& fs) {
    std::map<int, Reg> given;
    std::vector<Line>& lines = *fs[f].lines;
    if (!frame_set_up(lines)) return given;
    std::map<int, Slot> slots = frame_slots(lines);
    for (Reg r : CANDIDATES) {
        if (fs[f].own & (1u << r)) continue;
        int best = 0;
        int64_t best_gain = 0;
        for (const auto& s : slots) {
            bool taken = false;
            for (const auto& g : given) taken = taken || g.first == s.first;
            int64_t g = taken ? 0 : gain(s.first, s.second, r, f, fs);
            if (g > best_gain) best = s.first, best_gain = g;
        }
        if (getenv("W86_REGS_DEBUG")) {
            int top = 0;
            uint32_t w = 0;
            for (const auto& s : slots)
                if (s.second.whole && s.second.weight > w && (s.first < 0 || s.first >= 4)) top = s.first, w = s.second.weight;
            fprintf(stderr, "%s r%d best %d gain %lld | top %d weight %u gain %lld\n", lines[0].text.c_str() + 1, int(r), best,
                    (long long)best_gain, top, w, (long long)gain(top, slots[top], r, f, fs));
        }
        if (best_gain > 0) given[best] = r;
    }
    return given;
}

// The words' operands become their registers; each register gets its word after the frame's
// set-up, and goes to its slot and back around the calls that may change it.
void rewrite(FunctionRegisters& f, const std::map<int, Reg>& given, RegisterFigures* figures) {
    std::vector<Line>& lines = *f.lines;
    size_t after_set_up = frame_set_up(lines);
    std::vector<Line> out;
    std::vector<int> grown;
    out.reserve(lines.size() + 8);
    auto add = [&](const Line& l, int bytes) {
        out.push_back(l);
        grown.push_back(bytes);
    };
    size_t call = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i == after_set_up)
            for (const auto& g : given)
                add(g.first < 0 ? instruction(M_XOR, g.second, g.second) : instruction(M_MOV, g.second, frame_word(g.first)),
                    g.first < 0 ? 2 : 2 + displacement_bytes(g.first));
        Line l = lines[i];
        Words changed = call < f.calls.size() && f.calls[call].at == i ? f.calls[call++].changed : 0;
        for (const auto& g : given)
            if (changed & (1u << g.second))
                add(instruction(M_MOV, frame_word(g.first), g.second), 2 + displacement_bytes(g.first));
        int d, saved = 0;
        for (Operand* o : {&l.a, &l.b}) {
            auto to = l.kind == Line::INSN && frame_word_at(*o, &d) ? given.find(d) : given.end();
            if (to == given.end()) continue;
            *o = Operand(to->second);
            saved += displacement_bytes(d);  // at least: a register needs no displacement
            if (figures) ++figures->accesses;
        }
        if (saved) l.bytes = uint8_t(max_bytes(l));
        add(l, f.grown[i] - saved);
        for (const auto& g : given)
            if (changed & (1u << g.second))
                add(instruction(M_MOV, g.second, frame_word(g.first)), 2 + displacement_bytes(g.first));
    }
    for (const auto& g : given) f.words |= Words(1u << g.second);
    lines.swap(out);
    f.grown.swap(grown);
    if (figures) figures->words += uint32_t(given.size());
}

// Pushes the registers the function keeps before its BP and pops them after each POP BP;
// the parameters' displacements grow by their bytes. Returns those bytes.
uint32_t keep(FunctionRegisters& f) {
    Words touched = f.own | f.words;
    for (const Call& c : f.calls) touched |= c.changed;
    std::vector<Reg> kept;
    for (Reg r : CANDIDATES)
        if (touched & f.needed & (1u << r)) kept.push_back(r);
    if (kept.empty()) return 0;
    std::vector<Line>& lines = *f.lines;
    int shift = int(2 * kept.size());
    std::vector<Line> out;
    std::vector<int> grown;
    out.reserve(lines.size() + 2 * f.returns + kept.size());
    auto add = [&](const Line& l, int bytes) {
        out.push_back(l);
        grown.push_back(bytes);
    };
    bool pushed = false;
    for (size_t i = 0; i < lines.size(); ++i) {
        Line l = lines[i];
        if (!pushed && l.kind == Line::INSN) {
            for (Reg r : kept) add(instruction(M_PUSH, r, Operand()), 1);
            pushed = true;
        }
        int more = 0;
        for (Operand* o : {&l.a, &l.b}) {
            int d;
            if (!frame_word_at(*o, &d) || d < 2) continue;
            o->value = d + shift - o->addend;
            o->has_displacement = true;
            more += displacement_bytes(d + shift) - displacement_bytes(d);
            l.bytes = uint8_t(max_bytes(l));
        }
        // The frame's end: POP BP right before a RET (an interrupt's sequence saves BP too).
        bool pops = l.kind == Line::INSN && l.mnemonic == M_POP && l.a.form == Operand::REG && l.a.reg == BP &&
                    i + 1 < lines.size() && lines[i + 1].kind == Line::INSN && lines[i + 1].mnemonic == M_RET;
        add(l, f.grown[i] + more);
        if (pops)
            for (size_t k = kept.size(); k-- > 0;) add(instruction(M_POP, kept[k], Operand()), 1);
    }
    lines.swap(out);
    f.grown.swap(grown);
    return uint32_t(shift);
}

// MOV BX, SI (or DI) whose BX only addresses memory before BX is set again: those operands
// take SI (or DI) as their base, and the MOV goes. [si+d] and [di+d] read the same segment
// (DS) as [bx+d] and encode in as many bytes.
void fold_bases(FunctionRegisters& f) {
    std::vector<Line>& lines = *f.lines;
    std::vector<bool> live = bx_live(lines);  // only falls as MOVs go
    for (size_t i = 0; i < lines.size(); ++i) {
        const Line& l = lines[i];
        if (l.kind != Line::INSN || l.mnemonic != M_MOV || l.a.form != Operand::REG || l.a.reg != BX ||
            l.b.form != Operand::REG || (l.b.reg != SI && l.b.reg != DI) || !(f.words & (1u << l.b.reg)))
            continue;
        Reg base = l.b.reg;
        if (!base_only(lines, live, i, base, false)) continue;
        base_only(lines, live, i, base, true);
        f.grown[i + 1] += f.grown[i] - 2;  // MOV BX, SI is two bytes
        lines.erase(lines.begin() + long(i));
        f.grown.erase(f.grown.begin() + long(i));
        live.erase(live.begin() + long(i));
        --i;
    }
}

// Jumps that only reach a signed byte: the conditional ones, JCXZ, LOOP and JMP SHORT.
bool short_only(const Line& l) {
    if (l.kind != Line::INSN || l.a.form != Operand::LABEL || l.a.label < 0) return false;
    switch (l.mnemonic) {
    case M_JE: case M_JNE: case M_JZ: case M_JNZ: case M_JB: case M_JA: case M_JBE: case M_JAE: case M_JL: case M_JG:
    case M_JNC: case M_JGE: case M_JLE: case M_JCXZ: case M_LOOP: case M_LOOPNE:
        return true;
    case M_JMP: return l.a.short_jump;
    default: return false;
    }
}

// The lowering made each short jump reach its label; where the lines between now have more
// bytes than before, the jump goes through a near one instead: X L becomes X A / JMP SHORT B
// / A: JMP L / B: (a JMP SHORT just loses its SHORT).
void keep_jumps_in_reach(FunctionRegisters& f, int* next_label) {
    std::vector<Line>& lines = *f.lines;
    const int made_here = *next_label;  // labels from it on are this pass's, each a few bytes away
    for (bool again = true; again;) {
        again = false;
        std::map<int, size_t> placed;
        for (size_t i = 0; i < lines.size(); ++i)
            if (lines[i].kind == Line::LABEL) placed[lines[i].label] = i;
        for (size_t j = 0; j < lines.size() && !again; ++j) {
            if (!short_only(lines[j]) || lines[j].a.label >= made_here) continue;
            auto at = placed.find(lines[j].a.label);
            if (at == placed.end()) continue;
            size_t from = at->second > j ? j + 1 : at->second, to = at->second > j ? at->second : j + 1;
            int more = 0;
            for (size_t i = from; i < to; ++i) more += f.grown[i];
            if (more <= 0) continue;
            again = true;
            if (lines[j].mnemonic == M_JMP) {
                lines[j].a.short_jump = false;
                lines[j].bytes = uint8_t(max_bytes(lines[j]));
                f.grown[j] += 1;
                continue;
            }
            int near = (*next_label)++, past = (*next_label)++;
            Operand target = lines[j].a;
            lines[j].a = label(near);
            Line a, b;
            a.kind = b.kind = Line::LABEL;
            a.label = near;
            b.label = past;
            Line over = instruction(M_JMP, label(past, true), Operand()), jump = instruction(M_JMP, target, Operand());
            lines.insert(lines.begin() + long(j) + 1, {over, a, jump, b});
            f.grown.insert(f.grown.begin() + long(j) + 1, {2, 0, 3, 0});
        }
    }
}

// The first label number no function uses.
int unused_label(const std::vector<FunctionRegisters>& fs) {
    int next = 0;
    for (const FunctionRegisters& f : fs)
        for (const Line& l : *f.lines) {
            if (l.kind == Line::LABEL) next = std::max(next, l.label + 1);
            if (l.a.form == Operand::LABEL) next = std::max(next, l.a.label + 1);
        }
    return next;
}

// Whether the function has the lowering's frame: PUSH BP first, and POP BP right before every
// RET, so that registers pushed before BP come back at every return.
bool lowered_frame(const std::vector<Line>& lines) {
    const Line* last = nullptr;
    for (const Line& l : lines) {
        if (l.kind != Line::INSN) continue;
        bool pop_bp = last && last->mnemonic == M_POP && last->a.form == Operand::REG && last->a.reg == BP;
        if (!last && !(l.mnemonic == M_PUSH && l.a.form == Operand::REG && l.a.reg == BP)) return false;
        if (l.mnemonic == M_RET && !pop_bp) return false;
        last = &l;
    }
    return true;
}

}  // namespace

void frame_words_to_registers(const std::vector<std::vector<Line>*>& functions, const std::vector<std::string>& labels,
                              std::vector<uint32_t>* kept_bytes, RegisterFigures* figures) {
    kept_bytes->assign(functions.size(), 0);
    for (const std::vector<Line>* lines : functions)
        if (!lowered_frame(*lines)) return;
    std::map<std::string, size_t> index;
    for (size_t i = 0; i < labels.size(); ++i) index[labels[i]] = i;
    std::vector<FunctionRegisters> fs(functions.size());
    for (size_t f = 0; f < fs.size(); ++f) {
        fs[f].lines = functions[f];
        fs[f].grown.assign(functions[f]->size(), 0);
        scan(fs[f], index);
    }
    find_reaches(fs);
    for (size_t f : callers_first(fs)) {
        std::map<int, Reg> given = choose(f, fs);
        if (given.empty()) continue;
        rewrite(fs[f], given, figures);
        fold_bases(fs[f]);
        for (size_t g = 0; g < fs.size(); ++g)
            if (fs[f].reaches[g]) fs[g].needed |= fs[f].words;
    }
    int next_label = unused_label(fs);
    for (size_t f = 0; f < fs.size(); ++f) {
        (*kept_bytes)[f] = keep(fs[f]);
        keep_jumps_in_reach(fs[f], &next_label);
    }
}

}  // namespace w86
