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
// - No call changes R: no function the direct calls reach, at any depth, touches R (names it,
//   or holds its own words there), the function does not reach itself, and it makes no call
//   that may change R: through a code table (anything) or of a runtime routine (what its code
//   in arith.asm touches). Callees choose first (a depth-first order of the direct calls), so
//   what a callee touches is final when its callers choose; a function that reaches itself
//   chooses nothing.
// So nothing needs saving: the words stay where nothing else goes. The pass only shortens
// instructions, and adds its loads before the function's first label: no jump's reach grows.
#include "w86/registers.h"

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

// The registers each runtime routine reads or changes (w86/runtime/arith.asm; what a routine
// saves and restores, as the long division SI and DI, it does not change).
Words routine_words(const std::string& name) {
    constexpr Words OPERANDS = (1u << AX) | (1u << BX) | (1u << CX) | (1u << DX);
    static const struct {
        const char* name;
        Words words;
    } ROUTINES[] = {
        {"mul32", ALL_WORDS},
        {"divu32", OPERANDS},
        {"divs32", OPERANDS},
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

struct FunctionRegisters {
    std::vector<Line>* lines = nullptr;
    Words own = 0;                // read or changed by its own instructions
    Words words = 0;              // holding its frame words
    Words changed_by_calls = 0;   // through a code table or of a runtime routine
    std::vector<size_t> callees;  // direct ones
    std::vector<bool> reaches;    // by direct calls, itself included when recursive
};

// What the function touches itself, and the calls it makes.
void scan(FunctionRegisters& f, const std::map<std::string, size_t>& index) {
    const std::vector<Line>& lines = *f.lines;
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
                f.changed_by_calls |= l.a.form == Operand::LABEL ? routine_words(l.a.symbol) : ALL_WORDS;
            }
            break;
        }
        case M_RET: break;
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

// Callees before callers: the order in which a depth-first walk of the direct calls leaves
// the functions.
std::vector<size_t> callees_first(const std::vector<FunctionRegisters>& fs) {
    std::vector<size_t> order;
    std::vector<bool> seen(fs.size(), false);
    for (size_t root = 0; root < fs.size(); ++root) {
        if (seen[root]) continue;
        std::vector<std::pair<size_t, size_t>> stack{{root, 0}};
        seen[root] = true;
        while (!stack.empty()) {
            size_t f = stack.back().first, next = stack.back().second++;
            if (next < fs[f].callees.size()) {
                size_t g = fs[f].callees[next];
                if (!seen[g]) seen[g] = true, stack.push_back({g, 0});
            } else {
                order.push_back(f);
                stack.pop_back();
            }
        }
    }
    return order;
}

// The registers no call of the function, and none of its own instructions, can change.
Words free_registers(size_t f, const std::vector<FunctionRegisters>& fs) {
    if (fs[f].reaches[f]) return 0;
    Words touched = fs[f].own | fs[f].changed_by_calls;
    for (size_t g = 0; g < fs.size(); ++g)
        if (fs[f].reaches[g]) touched |= fs[g].own | fs[g].words | fs[g].changed_by_calls;
    Words free = 0;
    for (Reg r : CANDIDATES)
        if (!(touched & (1u << r))) free |= Words(1u << r);
    return free;
}

// What keeping the word at d in r gains, in about the bytes and memory accesses it saves:
// one for each of its operands (a memory operand becomes a register), two more for each
// load into BX that only addresses memory (the load goes), each counted by the depth of
// loops it lies in; less its 0 or its load at the start.
int64_t gain(int d, const Slot& s, Reg r) {
    if (!s.whole || (d >= 0 && d < 4)) return 0;  // BP and the return address stay put
    int64_t cost = d < 0 ? 2 : 3;
    return int64_t(s.weight) + (r == SI || r == DI ? 2 * int64_t(s.bases) : 0) - cost;
}

// The function's most used words for the registers it leaves free: displacement to register.
std::map<int, Reg> choose(std::vector<Line>& lines, Words free) {
    std::map<int, Reg> given;
    if (!frame_set_up(lines)) return given;
    std::map<int, Slot> slots = frame_slots(lines);
    for (Reg r : CANDIDATES) {
        if (!(free & (1u << r))) continue;
        int best = 0;
        int64_t best_gain = 0;
        for (const auto& s : slots) {
            int64_t g = given.count(s.first) ? 0 : gain(s.first, s.second, r);
            if (g > best_gain) best = s.first, best_gain = g;
        }
        if (best_gain > 0) given[best] = r;
    }
    return given;
}

// The words' operands become their registers; each register gets its word right after the
// frame's set-up.
void rewrite(FunctionRegisters& f, const std::map<int, Reg>& given, RegisterFigures* figures) {
    std::vector<Line>& lines = *f.lines;
    std::vector<Line> starts;
    for (const auto& g : given) {
        starts.push_back(g.first < 0 ? instruction(M_XOR, g.second, g.second)
                                     : instruction(M_MOV, g.second, frame_word(g.first)));
        f.words |= Words(1u << g.second);
    }
    for (Line& l : lines) {
        if (l.kind != Line::INSN) continue;
        bool rewritten = false;
        for (Operand* o : {&l.a, &l.b}) {
            int d;
            auto to = frame_word_at(*o, &d) ? given.find(d) : given.end();
            if (to == given.end()) continue;
            *o = Operand(to->second);
            rewritten = true;
            if (figures) ++figures->accesses;
        }
        if (rewritten) l.bytes = uint8_t(max_bytes(l));
    }
    lines.insert(lines.begin() + long(frame_set_up(lines)), starts.begin(), starts.end());
    if (figures) figures->words += uint32_t(given.size());
}

// MOV BX, SI (or DI) whose BX only addresses memory before BX is set again or falls dead:
// those operands take SI (or DI) as their base, and the MOV goes. [si+d] and [di+d] read the
// same segment (DS) as [bx+d] and encode in as many bytes.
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
        lines.erase(lines.begin() + long(i));
        live.erase(live.begin() + long(i));
        --i;
    }
}

}  // namespace

void frame_words_to_registers(const std::vector<std::vector<Line>*>& functions, const std::vector<std::string>& labels,
                              RegisterFigures* figures) {
    std::map<std::string, size_t> index;
    for (size_t i = 0; i < labels.size(); ++i) index[labels[i]] = i;
    std::vector<FunctionRegisters> fs(functions.size());
    for (size_t f = 0; f < fs.size(); ++f) {
        fs[f].lines = functions[f];
        scan(fs[f], index);
    }
    find_reaches(fs);
    for (size_t f : callees_first(fs)) {
        Words free = free_registers(f, fs);
        std::map<int, Reg> given = free ? choose(*fs[f].lines, free) : std::map<int, Reg>();
        if (given.empty()) continue;
        rewrite(fs[f], given, figures);
        fold_bases(fs[f]);
    }
}

}  // namespace w86
