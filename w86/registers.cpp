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

struct Slot {
    uint32_t count = 0, weight = 0;
    bool whole = true;  // every operand naming its bytes is the whole word in a register-taking form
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

std::map<int, Slot> frame_slots(const std::vector<Line>& lines) {
    std::map<int, Slot> slots;
    std::vector<uint32_t> depth = loop_depths(lines);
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
        case M_RET: ++f.returns; break;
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
    for (const Call& c : fs[f].calls)
        if (c.changed & bit) cost += 6 * int64_t(c.weight);
    if (fs[f].needed & bit) cost += 1 + fs[f].returns;
    for (size_t g = 0; g < fs.size(); ++g)
        if (fs[f].reaches[g] && !(fs[g].needed & bit) && ((fs[g].own | fs[g].words) & bit)) cost += 1 + fs[g].returns;
    return int64_t(s.weight) - cost;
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
    out.reserve(lines.size() + 8);
    size_t call = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i == after_set_up)
            for (const auto& g : given)
                out.push_back(g.first < 0 ? instruction(M_XOR, g.second, g.second)
                                          : instruction(M_MOV, g.second, frame_word(g.first)));
        Line l = lines[i];
        Words changed = call < f.calls.size() && f.calls[call].at == i ? f.calls[call++].changed : 0;
        for (const auto& g : given)
            if (changed & (1u << g.second)) out.push_back(instruction(M_MOV, frame_word(g.first), g.second));
        int d;
        bool rewritten = false;
        for (Operand* o : {&l.a, &l.b}) {
            auto to = l.kind == Line::INSN && frame_word_at(*o, &d) ? given.find(d) : given.end();
            if (to == given.end()) continue;
            *o = Operand(to->second);
            rewritten = true;
            if (figures) ++figures->accesses;
        }
        if (rewritten) l.bytes = uint8_t(max_bytes(l));
        out.push_back(l);
        for (const auto& g : given)
            if (changed & (1u << g.second)) out.push_back(instruction(M_MOV, g.second, frame_word(g.first)));
    }
    for (const auto& g : given) f.words |= Words(1u << g.second);
    lines.swap(out);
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
    out.reserve(lines.size() + 2 * f.returns + kept.size());
    bool pushed = false;
    for (Line l : lines) {
        if (!pushed && l.kind == Line::INSN) {
            for (Reg r : kept) out.push_back(instruction(M_PUSH, r, Operand()));
            pushed = true;
        }
        for (Operand* o : {&l.a, &l.b})
            if (o->form == Operand::MEM && o->reg == BP && (o->has_displacement ? o->value : 0) + o->addend >= 2) {
                o->value += shift;
                o->has_displacement = true;
                l.bytes = uint8_t(max_bytes(l));
            }
        bool pops = l.kind == Line::INSN && l.mnemonic == M_POP && l.a.form == Operand::REG && l.a.reg == BP;
        out.push_back(l);
        if (pops)
            for (size_t k = kept.size(); k-- > 0;) out.push_back(instruction(M_POP, kept[k], Operand()));
    }
    lines.swap(out);
    return uint32_t(shift);
}

}  // namespace

void frame_words_to_registers(const std::vector<std::vector<Line>*>& functions, const std::vector<std::string>& labels,
                              std::vector<uint32_t>* kept_bytes, RegisterFigures* figures) {
    std::map<std::string, size_t> index;
    for (size_t i = 0; i < labels.size(); ++i) index[labels[i]] = i;
    std::vector<FunctionRegisters> fs(functions.size());
    for (size_t f = 0; f < fs.size(); ++f) {
        fs[f].lines = functions[f];
        scan(fs[f], index);
    }
    find_reaches(fs);
    for (size_t f : callers_first(fs)) {
        std::map<int, Reg> given = choose(f, fs);
        if (given.empty()) continue;
        rewrite(fs[f], given, figures);
        for (size_t g = 0; g < fs.size(); ++g)
            if (fs[f].reaches[g]) fs[g].needed |= fs[f].words;
    }
    kept_bytes->assign(fs.size(), 0);
    for (size_t f = 0; f < fs.size(); ++f) (*kept_bytes)[f] = keep(fs[f]);
}

}  // namespace w86
