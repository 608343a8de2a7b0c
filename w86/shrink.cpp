// The shrinking pass over a lowered function's records. What it knows of the code, it learns
// from the records alone: what each instruction reads and sets (effect_of), which registers
// and flags are read later (liveness over the function's jumps), what a register holds
// within a straight run of code, and how many bytes an instruction takes at most (bound_bytes).
// Anything it does not model (calls, interrupts, segment and stack registers, the trap) reads
// and may change everything, so no rewrite reaches across it.
#include "w86/shrink.h"

#include <stdlib.h>

#include <map>

namespace w86 {
namespace {

// Register bits: the six general words (a byte register is part of its word) and the status
// flags as one.
typedef uint8_t Regs;
constexpr Regs R_AX = 1, R_BX = 2, R_CX = 4, R_DX = 8, R_SI = 16, R_DI = 32, R_FLAGS = 64, R_ALL = 127;

Regs bit(Reg r) {
    switch (r) {
    case AX: case AL: case AH: return R_AX;
    case BX: case BL: return R_BX;
    case CX: case CL: return R_CX;
    case DX: case DL: return R_DX;
    case SI: return R_SI;
    case DI: return R_DI;
    default: return 0;
    }
}
bool word_reg(Reg r) { return r <= DI; }  // AX, BX, CX, DX, SI, DI
bool general(Reg r) { return word_reg(r) || r == AL || r == BL || r == CL || r == DL || r == AH; }
bool is_reg(const Operand& o, Reg r) { return o.form == Operand::REG && o.reg == r; }

bool conditional(Mnemonic m) {
    switch (m) {
    case M_JE: case M_JNE: case M_JZ: case M_JNZ: case M_JB: case M_JA: case M_JBE: case M_JAE:
    case M_JL: case M_JG: case M_JNC: case M_JGE: case M_JLE: return true;
    default: return false;
    }
}

// The jump taken exactly when m's is not (JNC is JAE, taken on CF = 0).
Mnemonic opposite(Mnemonic m) {
    switch (m) {
    case M_JE: case M_JZ: return M_JNE;
    case M_JNE: case M_JNZ: return M_JE;
    case M_JB: return M_JAE;
    case M_JAE: case M_JNC: return M_JB;
    case M_JA: return M_JBE;
    case M_JBE: return M_JA;
    case M_JL: return M_JGE;
    case M_JGE: return M_JL;
    case M_JG: return M_JLE;
    default: return M_JG;  // M_JLE
    }
}

// The numbered label a jump, a loop or a table row names; -1 for none.
int branch_label(const Line& l) {
    if (l.kind != Line::INSN || l.a.form != Operand::LABEL || !l.a.symbol.empty()) return -1;
    bool jumps = l.mnemonic == M_JMP || conditional(l.mnemonic) || l.mnemonic == M_JCXZ || l.mnemonic == M_LOOP ||
                 l.mnemonic == M_LOOPNE;
    return jumps ? l.a.label : -1;
}
bool falls_through(const Line& l) { return l.kind != Line::INSN || (l.mnemonic != M_JMP && l.mnemonic != M_RET); }

// What an instruction reads (use), sets whatever they held (kill) and changes (write), and
// whether it does more than change registers and flags (side): memory, the stack, ports,
// control. An opaque one may read and change anything.
struct Effect {
    Regs use = 0, kill = 0, write = 0;
    bool side = false, writes_memory = false, opaque = false;
};

Effect opaque() {
    Effect e;
    e.use = e.write = R_ALL;
    e.side = e.writes_memory = e.opaque = true;
    return e;
}

// The registers an operand reads: its own, or those of its address.
Regs reads_of(const Operand& o) { return o.form == Operand::REG || o.form == Operand::MEM ? bit(o.reg) : 0; }

// An instruction sets its first operand: a word register wholly, a byte register in part
// (the other half stays, so the word is read too), or memory.
void set_destination(const Operand& a, Effect* e) {
    if (a.form == Operand::MEM) {
        e->use |= bit(a.reg);
        e->side = e->writes_memory = true;
        return;
    }
    Regs r = bit(a.reg);
    e->write |= r;
    if (word_reg(a.reg)) e->kill |= r;
    else e->use |= r;
}

// Shifts and rotations by 1 or by CL. By 1, SHL/SHR/SAR set every status flag (AF undefined);
// by CL they leave them when CL is 0, and RCL/RCR read CF and keep SF, ZF, PF.
Effect shift_effect(const Line& l) {
    Effect e;
    bool by_cl = l.b.form == Operand::REG;
    bool through_carry = l.mnemonic == M_RCL || l.mnemonic == M_RCR;
    e.use = reads_of(l.a) | (by_cl ? R_CX : 0) | (by_cl || through_carry ? R_FLAGS : 0);
    set_destination(l.a, &e);
    e.write |= R_FLAGS;
    if (!by_cl && !through_carry) e.kill |= R_FLAGS;
    return e;
}

// ADD, SUB, AND, OR, XOR, ADC, SBB, CMP, TEST and DEC. All but DEC set every status flag
// (AND, OR, XOR, TEST leave AF undefined); DEC keeps CF. XOR or SUB of a register with itself
// reads nothing.
Effect arithmetic_effect(const Line& l) {
    Effect e;
    Mnemonic m = l.mnemonic;
    bool self = l.a.form == Operand::REG && l.b.form == Operand::REG && l.a.reg == l.b.reg && (m == M_XOR || m == M_SUB);
    if (!self) e.use = reads_of(l.a) | reads_of(l.b);
    if (m == M_ADC || m == M_SBB || m == M_DEC) e.use |= R_FLAGS;
    if (m != M_CMP && m != M_TEST) set_destination(l.a, &e);
    e.write |= R_FLAGS;
    if (m != M_DEC) e.kill |= R_FLAGS;
    return e;
}

Effect effect_of(const Line& l) {
    Effect e;
    if (l.kind == Line::LABEL || l.kind == Line::SITE) return e;
    if (l.kind != Line::INSN) return opaque();
    const Operand &a = l.a, &b = l.b;
    if (a.form == Operand::REG && !general(a.reg) && l.mnemonic != M_PUSH && l.mnemonic != M_OUT) return opaque();
    switch (l.mnemonic) {
    case M_MOV: e.use = reads_of(b); set_destination(a, &e); return e;
    case M_ADD: case M_SUB: case M_AND: case M_OR: case M_XOR: case M_ADC: case M_SBB: case M_CMP: case M_TEST:
    case M_DEC: return arithmetic_effect(l);
    case M_SHL: case M_SHR: case M_SAR: case M_RCL: case M_RCR: return shift_effect(l);
    case M_XCHG:
        if (a.form != Operand::REG || b.form != Operand::REG || !word_reg(a.reg) || !word_reg(b.reg)) return opaque();
        e.use = e.write = bit(a.reg) | bit(b.reg);
        return e;
    case M_PUSH: e.use = reads_of(a); e.side = true; return e;
    case M_POP: set_destination(a, &e); e.side = true; return e;
    case M_CWD: e.use = R_AX; e.write = e.kill = R_DX; return e;
    case M_CBW: e.use = R_AX; e.write = e.kill = R_AX; return e;
    case M_DIV: e.use = R_AX | R_DX | reads_of(a); e.write = e.kill = R_AX | R_DX | R_FLAGS; e.side = true; return e;
    case M_IN: e.use = reads_of(b); set_destination(a, &e); e.side = true; return e;
    case M_OUT: e.use = reads_of(a) | reads_of(b); e.side = true; return e;
    case M_CMC: e.use = e.write = R_FLAGS; return e;
    case M_JCXZ: e.use = R_CX; e.side = true; return e;
    case M_LOOP: case M_LOOPNE:
        e.use = R_CX | (l.mnemonic == M_LOOPNE ? R_FLAGS : 0);
        e.write = R_CX;
        e.side = true;
        return e;
    case M_JMP:
        if (branch_label(l) < 0) return opaque();
        e.side = true;
        return e;
    default:
        if (!conditional(l.mnemonic)) return opaque();
        e.use = R_FLAGS;
        e.side = true;
        return e;
    }
}

// The displacement of a frame word [bp+d]; false for any other operand.
bool frame_slot(const Operand& o, int* d) {
    if (o.form != Operand::MEM || o.reg != BP || o.segment != NO_REG || !o.symbol.empty()) return false;
    *d = (o.has_displacement ? o.value : 0) + o.addend;
    return true;
}

// The bytes of a displacement, at most, as NASM encodes it: none for [bx], [si], [di]; one
// when the sum is a signed byte ([bp] always takes one); two for a direct address, a symbol,
// or a number written in hex past 127.
uint32_t displacement_bound(const Operand& m) {
    if (m.reg == NO_REG || !m.symbol.empty()) return 2;
    int32_t value = m.has_displacement ? m.value : 0;
    if (m.has_displacement && m.style != Operand::DECIMAL && uint32_t(value) > 127) return 2;
    int32_t total = value + m.addend;
    if (total == 0 && m.reg != BP) return 0;
    return total >= -128 && total <= 127 ? 1 : 2;
}

// The most bytes an instruction takes on an 8086: a segment prefix, the opcode and ModR/M
// byte, the displacement and the immediate (one for a byte destination). Jumps: a
// conditional one, JCXZ and LOOP 2, a JMP or CALL to a label 3, through memory 5.
uint32_t bound_bytes(const Line& l) {
    if (l.kind != Line::INSN) return 0;
    Mnemonic m = l.mnemonic;
    if (conditional(m) || m == M_JCXZ || m == M_LOOP || m == M_LOOPNE || m == M_DW) return 2;
    if (m == M_RET) return l.a.form == Operand::NONE ? 1 : 3;
    if ((m == M_JMP || m == M_CALL) && l.a.form == Operand::LABEL) return 3;
    const Operand* memory = l.a.form == Operand::MEM ? &l.a : l.b.form == Operand::MEM ? &l.b : nullptr;
    bool immediate = l.a.form == Operand::IMM || l.b.form == Operand::IMM || l.b.form == Operand::LABEL;
    bool byte_destination = (l.a.form == Operand::REG && !word_reg(l.a.reg) && general(l.a.reg)) ||
                            (l.a.form == Operand::MEM && l.a.size && l.a.size[0] == 'b');
    uint32_t bytes = 2 + (immediate ? (byte_destination ? 1 : 2) : 0);
    if (memory) bytes += (memory->segment != NO_REG ? 1 : 0) + displacement_bound(*memory);
    return bytes;
}

// The label a code table's operand names by its text ([cs:L12+bx]), or -1.
int symbol_label(const Operand& o) {
    if (o.symbol.size() < 2 || o.symbol[0] != 'L') return -1;
    char* end = nullptr;
    long n = strtol(o.symbol.c_str() + 1, &end, 10);
    return *end == 0 ? int(n) : -1;
}

// The function's control flow and the registers and flags live at each line.
class Flow {
public:
    explicit Flow(const std::vector<Line>& lines) : lines_(lines) {
        for (size_t i = 0; i < lines.size(); ++i) {
            const Line& l = lines[i];
            if (l.kind == Line::LABEL) label_line_[l.label] = i;
            for (const Operand* o : {&l.a, &l.b}) {
                if (o->form == Operand::LABEL && o->symbol.empty() && l.kind == Line::INSN) ++references_[o->label];
                int named = symbol_label(*o);
                if (named >= 0) ++references_[named];
            }
        }
        live_in_.assign(lines.size(), 0);
        for (bool changed = true; changed;) {
            changed = false;
            for (size_t i = lines.size(); i-- > 0;) {
                Effect e = effect_of(lines[i]);
                Regs in = Regs(e.use | (live_out(i) & ~e.kill));
                if (in != live_in_[i]) live_in_[i] = in, changed = true;
            }
        }
    }
    // What the lines after line i (its successors) read before they set it.
    Regs live_out(size_t i) const {
        const Line& l = lines_[i];
        Regs out = 0;
        if (falls_through(l)) out |= i + 1 < lines_.size() ? live_in_[i + 1] : R_ALL;
        int target = branch_label(l);
        if (target >= 0) {
            auto at = label_line_.find(target);
            out |= at == label_line_.end() ? R_ALL : live_in_[at->second];
        }
        return out;
    }
    int references(int label) const {
        auto at = references_.find(label);
        return at == references_.end() ? 0 : at->second;
    }
    bool line_of(int label, size_t* line) const {
        auto at = label_line_.find(label);
        if (at == label_line_.end()) return false;
        *line = at->second;
        return true;
    }

private:
    const std::vector<Line>& lines_;
    std::vector<Regs> live_in_;
    std::map<int, size_t> label_line_;
    std::map<int, int> references_;
};

Line instruction(Mnemonic m, Operand a = Operand(), Operand b = Operand()) {
    Line l;
    l.mnemonic = m;
    l.a = a;
    l.b = b;
    l.bytes = uint8_t(max_bytes(l));
    return l;
}

// Drops the lines marked removed.
void compact(std::vector<Line>& lines, const std::vector<bool>& removed) {
    size_t to = 0;
    for (size_t i = 0; i < lines.size(); ++i)
        if (!removed[i]) lines[to++] = lines[i];
    lines.resize(to);
}

// What a register is known to hold within a straight run of code: a number, and the word of
// a frame slot [bp+slot].
struct Known {
    bool has_value = false, in_slot = false;
    uint16_t value = 0;
    int slot = 0;
};

class KnownValues {
public:
    void forget() {
        for (Known& k : regs_) k = Known();
    }
    void forget_written(Regs written) {
        for (int r = AX; r <= DI; ++r)
            if (written & bit(Reg(r))) regs_[r] = Known();
    }
    // A store into the word at d changes the words at d - 1, d and d + 1.
    void forget_slot_near(int d) {
        for (Known& k : regs_)
            if (k.in_slot && abs(k.slot - d) <= 1) k.in_slot = false;
    }
    void forget_slots() {
        for (Known& k : regs_) k.in_slot = false;
    }
    Known& operator[](Reg r) { return regs_[r]; }
    const Known& operator[](Reg r) const { return regs_[r]; }
    Reg holding_value(uint16_t v, Reg other_than) const {
        for (int r = AX; r <= DI; ++r)
            if (r != other_than && regs_[r].has_value && regs_[r].value == v) return Reg(r);
        return NO_REG;
    }
    Reg holding_slot(int d, Reg other_than) const {
        for (int r = AX; r <= DI; ++r)
            if (r != other_than && regs_[r].in_slot && regs_[r].slot == d) return Reg(r);
        return NO_REG;
    }

private:
    Known regs_[DI + 1];
};

bool word_immediate(const Operand& o) { return o.form == Operand::IMM && uint32_t(o.value) <= 0xFFFF; }

enum Outcome { KEPT, CHANGED, DROPPED };

// MOV r, number and MOV r, [bp+d] when r holds it already (dropped) or another register does
// (MOV r, that register: 2 bytes instead of 3 or 4, and no memory access). XOR r, r when r
// holds 0 already, where the flags it sets are dead. MOV sets no flag.
Outcome rewrite_known(Line& l, const KnownValues& known, Regs live_out) {
    if (l.a.form != Operand::REG || !word_reg(l.a.reg)) return KEPT;
    Reg r = l.a.reg, from = NO_REG;
    int d = 0;
    if (l.mnemonic == M_XOR && is_reg(l.b, r))
        return known[r].has_value && known[r].value == 0 && !(live_out & R_FLAGS) ? DROPPED : KEPT;
    if (l.mnemonic != M_MOV) return KEPT;
    if (word_immediate(l.b)) {
        uint16_t v = uint16_t(l.b.value);
        if (known[r].has_value && known[r].value == v) return DROPPED;
        from = known.holding_value(v, r);
    } else if (frame_slot(l.b, &d)) {
        if (known[r].in_slot && known[r].slot == d) return DROPPED;
        from = known.holding_slot(d, r);
    }
    if (from == NO_REG) return KEPT;
    l.b = Operand(from);
    l.bytes = uint8_t(max_bytes(l));
    return CHANGED;
}

// What the instruction leaves known: a MOV or XOR r, r gives r its source's value or slot; a
// word MOV into a frame slot from a register makes that register the slot's copy; any other
// change of a register or of memory ends what was known of it.
void learn(const Line& l, const Effect& e, KnownValues& known) {
    int d = 0, source = 0;
    bool frame_store = frame_slot(l.a, &d);
    if (e.writes_memory) {
        if (frame_store) known.forget_slot_near(d);
        else known.forget_slots();
    }
    bool to_word = l.a.form == Operand::REG && word_reg(l.a.reg);
    Known k;
    bool learnt = false;
    if (to_word && l.mnemonic == M_MOV) {
        learnt = true;
        if (word_immediate(l.b)) k.has_value = true, k.value = uint16_t(l.b.value);
        else if (frame_slot(l.b, &source)) k.in_slot = true, k.slot = source;
        else if (l.b.form == Operand::REG && word_reg(l.b.reg)) k = known[l.b.reg];
    } else if (to_word && (l.mnemonic == M_XOR || l.mnemonic == M_SUB) && is_reg(l.b, l.a.reg)) {
        learnt = true;
        k.has_value = true;
    }
    known.forget_written(e.write);
    if (learnt) known[l.a.reg] = k;
    if (l.mnemonic == M_MOV && frame_store && l.b.form == Operand::REG && word_reg(l.b.reg)) {
        known[l.b.reg].in_slot = true;
        known[l.b.reg].slot = d;
    }
}

// Loads of what is known. Within a straight run of code (from a label, or an instruction the
// pass does not model, to the next) a register keeps what was put in it until an instruction
// changes it, and a frame slot's copy in a register stays one until a store into the slot's
// bytes, or into memory the pass cannot place, or an opaque instruction. Pushes write below
// the frame's lowest local (the lowering pushes operands below the frame and pops only what it
// pushed; setting SP or BP is opaque), so they leave the slots as they are.
uint32_t known_values(std::vector<Line>& lines) {
    Flow flow(lines);
    std::vector<bool> removed(lines.size());
    KnownValues known;
    uint32_t rewrites = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        Line& l = lines[i];
        Effect e = effect_of(l);
        if (l.kind == Line::LABEL || e.opaque) {
            known.forget();
            continue;
        }
        if (l.kind != Line::INSN) continue;
        Outcome outcome = rewrite_known(l, known, flow.live_out(i));
        if (outcome != KEPT) ++rewrites;
        if (outcome == DROPPED) {
            removed[i] = true;
            continue;
        }
        learn(l, effect_of(l), known);
        if (!falls_through(l)) known.forget();
    }
    compact(lines, removed);
    return rewrites;
}

// An instruction that only changes registers and flags, none of which any path from it reads
// before setting it again, is dropped. What the pass does not model reads everything; memory
// is not a register, so stores, pushes and pops stay, and so do reads through a segment prefix
// (far memory may be a device's).
uint32_t dead_instructions(std::vector<Line>& lines) {
    Flow flow(lines);
    std::vector<bool> removed(lines.size());
    uint32_t rewrites = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        const Line& l = lines[i];
        if (l.kind != Line::INSN) continue;
        Effect e = effect_of(l);
        bool far_read = (l.a.form == Operand::MEM && l.a.segment != NO_REG) || (l.b.form == Operand::MEM && l.b.segment != NO_REG);
        if (e.side || far_read || (e.write & flow.live_out(i))) continue;
        removed[i] = true;
        ++rewrites;
    }
    compact(lines, removed);
    return rewrites;
}

bool is_instruction(const Line& l, Mnemonic m, Reg a) { return l.kind == Line::INSN && l.mnemonic == m && is_reg(l.a, a); }
bool is_label(const Line& l, int label) { return l.kind == Line::LABEL && l.label == label; }

// A 0 or 1 from a conditional jump,
//     jcc Ltrue / xor ax, ax / jmp Ldone / Ltrue: mov ax, 1 / Ldone:    (9 bytes, two jumps)
// becomes
//     mov ax, 1 / jcc Ldone / dec ax / Ldone:                           (6 bytes, one jump)
// where only that jcc names Ltrue, only that jmp names Ldone, and the flags are dead at Ldone
// (the false path's differ: XOR clears CF, DEC keeps it). MOV sets no flag, so the jcc sees
// the same flags; AX is 1 or 0 on the same paths.
uint32_t booleans(std::vector<Line>& lines) {
    Flow flow(lines);
    std::vector<Line> out;
    uint32_t rewrites = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        const Line& l = lines[i];
        int truth = branch_label(l), done = i + 2 < lines.size() ? branch_label(lines[i + 2]) : -1;
        bool shape = i + 5 < lines.size() && truth >= 0 && conditional(l.mnemonic) && done >= 0 &&
                     lines[i + 2].mnemonic == M_JMP && is_instruction(lines[i + 1], M_XOR, AX) &&
                     is_reg(lines[i + 1].b, AX) && is_label(lines[i + 3], truth) &&
                     is_instruction(lines[i + 4], M_MOV, AX) && lines[i + 4].b.form == Operand::IMM &&
                     lines[i + 4].b.value == 1 && is_label(lines[i + 5], done);
        if (!shape || flow.references(truth) != 1 || flow.references(done) != 1 || (flow.live_out(i + 4) & R_FLAGS)) {
            out.push_back(l);
            continue;
        }
        out.push_back(instruction(M_MOV, AX, num(1)));
        out.push_back(instruction(l.mnemonic, label(done)));
        out.push_back(instruction(M_DEC, AX));
        out.push_back(lines[i + 5]);
        i += 5;
        ++rewrites;
    }
    lines.swap(out);
    return rewrites;
}

// jcc Lover / jmp Lfar / Lover:   becomes   jcc' Lfar / Lover:   (jcc' the opposite condition)
// where Lfar lies within a short jump's reach of the new jump: the bytes between, bounded from
// above by bound_bytes, at most 127 forwards or 128 back. Every rewrite of the pass removes
// bytes or keeps their count, so a distance bounded here stays bounded.
uint32_t jumps_over(std::vector<Line>& lines) {
    std::vector<uint32_t> at(lines.size() + 1, 0);
    for (size_t i = 0; i < lines.size(); ++i) at[i + 1] = at[i] + bound_bytes(lines[i]);
    Flow flow(lines);
    std::vector<bool> removed(lines.size());
    uint32_t rewrites = 0;
    for (size_t i = 0; i + 2 < lines.size(); ++i) {
        Line& l = lines[i];
        int over = branch_label(l), far = branch_label(lines[i + 1]);
        size_t target;
        if (over < 0 || !conditional(l.mnemonic) || far < 0 || lines[i + 1].mnemonic != M_JMP ||
            !is_label(lines[i + 2], over) || !flow.line_of(far, &target))
            continue;
        int64_t from = int64_t(at[i]) + 2;
        int64_t distance = int64_t(at[target]) - from - (target > i ? bound_bytes(lines[i + 1]) : 0);
        if (distance < -128 || distance > 127) continue;
        l = instruction(opposite(l.mnemonic), label(far));
        removed[i + 1] = true;
        ++rewrites;
    }
    compact(lines, removed);
    return rewrites;
}

// Labels no jump or table names, and the branch-site marks (the lowering's, checked already).
void drop_unnamed_labels(std::vector<Line>& lines) {
    Flow flow(lines);
    std::vector<bool> removed(lines.size());
    for (size_t i = 0; i < lines.size(); ++i)
        removed[i] = lines[i].kind == Line::SITE || (lines[i].kind == Line::LABEL && flow.references(lines[i].label) == 0);
    compact(lines, removed);
}

}  // namespace

void shrink(std::vector<Line>& lines, ShrinkFigures* figures) {
    for (int round = 0; round < 8; ++round) {
        drop_unnamed_labels(lines);
        uint32_t made[SHRINK_RULE_COUNT] = {known_values(lines), dead_instructions(lines), booleans(lines),
                                            jumps_over(lines)};
        uint32_t all = 0;
        for (int rule = 0; rule < SHRINK_RULE_COUNT; ++rule) {
            all += made[rule];
            if (figures) figures->rewrites[rule] += made[rule];
        }
        if (!all) break;
    }
}

}  // namespace w86
