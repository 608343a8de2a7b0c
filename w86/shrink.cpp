// The shrinking pass over a lowered function's records. What it knows of the code, it learns
// from the records alone: what each instruction reads and sets (effect_of), which registers
// and flags are read later (liveness over the function's jumps), what a register holds
// within a straight run of code, which frame slots are read again (FrameFlow), and how many
// bytes an instruction takes at most (max_bytes). What calls and returns read it finds over
// the whole program (find_call_facts). Anything it does not model (interrupts but DOS's vector
// calls, data rows, other forms) reads and may change everything, so no rewrite reaches across
// it.
#include "w86/shrink.h"

#include <stdlib.h>

#include <map>

namespace w86 {
namespace {

// Register bits: each byte of AX, BX, CX and DX, SI and DI, the status flags a jump can test
// (CF, OF, SF, ZF, PF) as one, and AF, which only an opaque instruction (PUSHF, INT) can see.
typedef uint16_t Regs;
constexpr Regs R_AL = 1, R_AH = 2, R_BL = 4, R_BH = 8, R_CL = 16, R_CH = 32, R_DL = 64, R_DH = 128, R_SI = 256,
               R_DI = 512, R_STATUS = 1024, R_AF = 2048;
constexpr Regs R_AX = R_AL | R_AH, R_BX = R_BL | R_BH, R_CX = R_CL | R_CH, R_DX = R_DL | R_DH;
constexpr Regs R_FLAGS = R_STATUS | R_AF, R_ALL = 4095;

Regs bit(Reg r) {
    switch (r) {
    case AX: return R_AX;
    case AL: return R_AL;
    case AH: return R_AH;
    case BX: return R_BX;
    case BL: return R_BL;
    case CX: return R_CX;
    case CL: return R_CL;
    case DX: return R_DX;
    case DL: return R_DL;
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

// The numbered label a jump or a loop names; -1 for none.
int branch_label(const Line& l) {
    if (l.kind != Line::INSN || l.a.form != Operand::LABEL || !l.a.symbol.empty()) return -1;
    bool jumps = l.mnemonic == M_JMP || conditional(l.mnemonic) || l.mnemonic == M_JCXZ || l.mnemonic == M_LOOP ||
                 l.mnemonic == M_LOOPNE;
    return jumps ? l.a.label : -1;
}
// The label a code table's operand names by its text ([cs:L12+bx]), or -1.
int symbol_label(const Operand& o) {
    if (o.symbol.size() < 2 || o.symbol[0] != 'L') return -1;
    char* end = nullptr;
    long n = strtol(o.symbol.c_str() + 1, &end, 10);
    return *end == 0 ? int(n) : -1;
}

// The table a JMP through a code table takes its target from (br_table's), or -1.
int table_label(const Line& l) {
    return l.kind == Line::INSN && l.mnemonic == M_JMP && l.a.form == Operand::MEM ? symbol_label(l.a) : -1;
}

bool falls_through(const Line& l) { return l.kind != Line::INSN || (l.mnemonic != M_JMP && l.mnemonic != M_RET); }

// What an instruction reads (use), sets whatever they held (kill) and changes (write), and
// whether it does more than change registers and flags (side): memory, the stack, ports,
// control. An opaque one may read and change anything.
struct Effect {
    Regs use = 0, kill = 0, write = 0;
    bool side = false, writes_memory = false, opaque = false;
    bool resets = false;  // sets SP, BP or a segment register: what is known of values ends
};

Effect opaque() {
    Effect e;
    e.use = e.write = R_ALL;
    e.side = e.writes_memory = e.opaque = true;
    return e;
}

// The registers an operand reads: its own, or those of its address.
Regs reads_of(const Operand& o) { return o.form == Operand::REG || o.form == Operand::MEM ? bit(o.reg) : 0; }

// An instruction sets its first operand: a register (a byte register is its half of the
// word) or memory.
void set_destination(const Operand& a, Effect* e) {
    if (a.form == Operand::MEM) {
        e->use |= bit(a.reg);
        e->side = e->writes_memory = true;
        return;
    }
    e->write |= bit(a.reg);
    e->kill |= bit(a.reg);
}

// Shifts and rotations by 1 or by CL. By 1, SHL/SHR/SAR set every status flag (AF undefined);
// by CL they leave them when CL is 0, and RCL/RCR read CF and keep SF, ZF, PF.
Effect shift_effect(const Line& l) {
    Effect e;
    bool by_cl = l.b.form == Operand::REG;
    bool through_carry = l.mnemonic == M_RCL || l.mnemonic == M_RCR;
    e.use = reads_of(l.a) | (by_cl ? R_CL : 0) | (by_cl || through_carry ? R_FLAGS : 0);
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

// The start-up reads AL of the entry's result after its call.
constexpr Regs START_UP_READS = R_AX | R_DX;

// The runtime's arithmetic routines (w86/runtime/arith.asm) read at most their operands in
// DX:AX and CX:BX, no flag and no memory, and change those registers and flags only (MUL32
// SI and DI as well).
bool runtime_routine(const Operand& o) {
    static const char* const NAMES[] = {"mul32", "divu32", "divs32", "shl32", "shr32", "sar32", "rotl32", "rotr32"};
    if (o.form != Operand::LABEL) return false;
    for (const char* name : NAMES)
        if (o.symbol == name) return true;
    return false;
}

// A call of a function f<n> or through a code table reads what the callee reads before setting
// it, and may change every register and memory outside the frame; a return reads what the
// code after any call reads. The trap reads no register. Calls of the runtime's routines
// (their operands in registers) stay opaque.
bool call_effect(const Line& l, const CallFacts& calls, Effect* e) {
    e->side = true;
    if (l.mnemonic == M_RET) {
        e->use = calls.after_return;
        return true;
    }
    if (l.mnemonic == M_JMP && l.a.form == Operand::LABEL && l.a.symbol == "trap") return true;
    if (l.mnemonic != M_CALL) return false;
    e->write = R_ALL;
    if (runtime_routine(l.a)) {
        e->use = R_AX | R_BX | R_CX | R_DX;
        if (l.a.symbol != "mul32") e->write = R_AX | R_BX | R_CX | R_DX | R_FLAGS;
        return true;
    }
    e->writes_memory = true;
    if (l.a.form == Operand::MEM) {
        auto table = calls.tables.find(l.a.symbol);
        if (table == calls.tables.end()) return false;
        e->use = Regs(table->second | bit(l.a.reg));
        return true;
    }
    auto callee = l.a.form == Operand::LABEL ? calls.entry.find(l.a.symbol) : calls.entry.end();
    if (callee == calls.entry.end()) return false;
    e->use = callee->second;
    return true;
}

// An instruction that sets SP, BP or a segment register (the frame's set-up and end, a drop
// of pushed bytes, a far access's segment): it changes no general register, but what is
// known of the frame and of memory ends there.
Effect special_destination(const Line& l) {
    Effect e;
    e.side = e.resets = true;
    e.use = reads_of(l.b);
    if (l.mnemonic == M_MOV || l.mnemonic == M_POP) return e;
    if ((l.mnemonic == M_ADD || l.mnemonic == M_SUB) && is_reg(l.a, SP)) {
        e.write = e.kill = R_FLAGS;
        return e;
    }
    return opaque();
}

Effect effect_of(const Line& l, const CallFacts* calls = nullptr) {
    Effect e;
    if (l.kind == Line::LABEL || l.kind == Line::SITE) return e;
    if (calls && calls->known && l.kind == Line::INSN && call_effect(l, *calls, &e)) return e;
    if (l.kind != Line::INSN) return opaque();
    const Operand &a = l.a, &b = l.b;
    if (a.form == Operand::REG && !general(a.reg) && l.mnemonic != M_PUSH && l.mnemonic != M_OUT)
        return special_destination(l);
    switch (l.mnemonic) {
    case M_CLD: case M_STD: case M_CLI: case M_STI: e.side = true; return e;
    case M_LODSB: e.use = R_SI; e.write = R_AL | R_SI; e.kill = R_AL; e.side = true; return e;
    case M_REPNE_SCASB: case M_REPE_SCASB:  // with CX = 0 the flags stay as they were
        e.use = R_CX | R_DI | R_AL | R_FLAGS;
        e.write = R_CX | R_DI | R_FLAGS;
        e.side = true;
        return e;
    case M_PUSHF: e.use = R_FLAGS; e.side = true; return e;
    case M_POPF: e.write = e.kill = R_FLAGS; e.side = true; return e;
    case M_REP_MOVSB: case M_REP_STOSB:
        e.use = R_CX | R_DI | (l.mnemonic == M_REP_MOVSB ? R_SI : R_AX);
        e.write = e.kill = R_CX | R_DI | (l.mnemonic == M_REP_MOVSB ? R_SI : 0);
        e.side = e.writes_memory = true;
        return e;
    case M_MOV: e.use = reads_of(b); set_destination(a, &e); return e;
    case M_ADD: case M_SUB: case M_AND: case M_OR: case M_XOR: case M_ADC: case M_SBB: case M_CMP: case M_TEST:
    case M_DEC: return arithmetic_effect(l);
    case M_SHL: case M_SHR: case M_SAR: case M_RCL: case M_RCR: return shift_effect(l);
    case M_XCHG:
        if (a.form != Operand::REG || b.form != Operand::REG || !general(a.reg) || !general(b.reg)) return opaque();
        e.use = e.write = bit(a.reg) | bit(b.reg);
        return e;
    case M_PUSH: e.use = reads_of(a); e.side = true; return e;
    case M_POP: set_destination(a, &e); e.side = true; return e;
    case M_CWD: e.use = R_AX; e.write = e.kill = R_DX; return e;
    case M_CBW: e.use = R_AL; e.write = e.kill = R_AX; return e;
    case M_DIV:  // by a word register: DX:AX in, AX and DX out
        if (a.form != Operand::REG || !word_reg(a.reg)) return opaque();
        e.use = R_AX | R_DX | reads_of(a);
        e.write = e.kill = R_AX | R_DX | R_FLAGS;
        e.side = true;
        return e;
    case M_IN: e.use = reads_of(b); set_destination(a, &e); e.side = true; return e;
    case M_OUT: e.use = reads_of(a) | reads_of(b); e.side = true; return e;
    case M_CMC: e.use = e.write = R_FLAGS; return e;
    case M_JCXZ: e.use = R_CX; e.side = true; return e;
    case M_LOOP: case M_LOOPNE:
        e.use = R_CX | (l.mnemonic == M_LOOPNE ? R_STATUS : 0);
        e.write = R_CX;
        e.side = true;
        return e;
    case M_JMP:
        if (table_label(l) >= 0) e.use = bit(a.reg);
        else if (branch_label(l) < 0) return opaque();
        e.side = true;
        return e;
    default:
        if (!conditional(l.mnemonic)) return opaque();
        e.use = R_STATUS;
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

// What an INT reads: for DOS's get and set vector calls (INT 21h with AH = 35h or 25h just
// set), AL and AH, and for the set call DX too (with DS, not tracked); any other reads all.
// An INT changes whatever it may, but sets nothing for sure (the flags after it are the ones
// before unless the service changes them), so it kills nothing.
Regs interrupt_reads(const std::vector<Line>& lines, size_t at) {
    const Line& l = lines[at];
    if (l.a.form != Operand::IMM || l.a.value != 0x21) return R_ALL;
    for (size_t i = at; i-- > 0;) {
        const Line& before = lines[i];
        if (before.kind != Line::INSN) return R_ALL;
        Effect e = effect_of(before);
        if (e.opaque || !falls_through(before) || branch_label(before) >= 0) return R_ALL;
        if (!(e.write & R_AH)) continue;
        if (before.mnemonic != M_MOV || !is_reg(before.a, AH) || before.b.form != Operand::IMM) return R_ALL;
        if (before.b.value == 0x35) return R_AX;
        if (before.b.value == 0x25) return R_AX | R_DX;
        return R_ALL;
    }
    return R_ALL;
}

// The function's control flow and the registers and flags live at each line.
class Flow {
public:
    explicit Flow(const std::vector<Line>& lines, const CallFacts* calls = nullptr) : lines_(lines), calls_(calls) {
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
                // The heading (the function's label) reads nothing: the function's entry.
                Effect e = lines[i].kind == Line::TEXT && i == 0 ? Effect() : effect_of(lines[i], calls_);
                if (lines[i].kind == Line::INSN && lines[i].mnemonic == M_INT) e.use = interrupt_reads(lines, i);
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
        int table = table_label(l);
        if (table >= 0) out |= table_targets_live(table);
        return out;
    }
    // What the rows of a code table (the dw lines after its label) lead to read.
    Regs table_targets_live(int table) const {
        auto at = label_line_.find(table);
        if (at == label_line_.end()) return R_ALL;
        Regs out = 0;
        for (size_t i = at->second + 1; i < lines_.size() && lines_[i].kind == Line::INSN && lines_[i].mnemonic == M_DW; ++i) {
            auto row = lines_[i].a.form == Operand::LABEL && lines_[i].a.symbol.empty() ? label_line_.find(lines_[i].a.label)
                                                                                      : label_line_.end();
            out |= row == label_line_.end() ? R_ALL : live_in_[row->second];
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

    Regs live_in(size_t i) const { return live_in_[i]; }

private:
    const std::vector<Line>& lines_;
    const CallFacts* calls_;
    std::vector<Regs> live_in_;
    std::map<int, size_t> label_line_;
    std::map<int, int> references_;
};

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

// PUSH [bp+d] when a register holds the slot (PUSH that register: 1 byte instead of 3), and
// PUSH r when a register numbered below r holds the same (so that the MOV into r may fall
// dead). PUSH writes the same word either way.
Outcome rewrite_push(Line& l, const KnownValues& known) {
    int d = 0;
    Reg from = NO_REG;
    if (frame_slot(l.a, &d)) {
        from = known.holding_slot(d, NO_REG);
    } else if (l.a.form == Operand::REG && word_reg(l.a.reg)) {
        const Known& k = known[l.a.reg];
        Reg other = k.has_value ? known.holding_value(k.value, l.a.reg) : k.in_slot ? known.holding_slot(k.slot, l.a.reg) : NO_REG;
        if (other < l.a.reg) from = other;
    }
    if (from == NO_REG) return KEPT;
    l.a = Operand(from);
    l.bytes = uint8_t(max_bytes(l));
    return CHANGED;
}

// MOV r, number and MOV r, [bp+d] when r holds it already (dropped) or another register does
// (MOV r, that register: 2 bytes instead of 3 or 4, and no memory access). XOR r, r when r
// holds 0 already, and OR r, r or AND r, r, where the flags they set are dead. MOV sets no
// flag.
Outcome rewrite_known(Line& l, const KnownValues& known, Regs live_out) {
    if (l.mnemonic == M_PUSH) return rewrite_push(l, known);
    if (l.a.form != Operand::REG || !word_reg(l.a.reg)) return KEPT;
    Reg r = l.a.reg, from = NO_REG;
    int d = 0;
    if (l.mnemonic == M_XOR && is_reg(l.b, r))
        return known[r].has_value && known[r].value == 0 && !(live_out & R_FLAGS) ? DROPPED : KEPT;
    if ((l.mnemonic == M_OR || l.mnemonic == M_AND) && is_reg(l.b, r))
        return live_out & R_FLAGS ? KEPT : DROPPED;  // r | r and r & r are r: only the flags change
    bool clears = l.mnemonic == M_OR || l.mnemonic == M_XOR || l.mnemonic == M_ADD || l.mnemonic == M_SUB;
    if (clears && l.b.form == Operand::REG && word_reg(l.b.reg) && l.b.reg != r && known[l.b.reg].has_value &&
        known[l.b.reg].value == 0 && !(live_out & R_AF)) {
        // OR, XOR, ADD or SUB of 0 keeps r and sets CF = OF = 0 and SF, ZF, PF from r, as OR r, r
        // does; only AF may differ.
        l = instruction(M_OR, r, r);
        return CHANGED;
    }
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

// Frame slots: the bytes [bp+d] of the locals and parameters. Only instructions that name
// [bp+d] read them: the lowering reaches locals and parameters through BP alone, nothing takes
// their address (WebAssembly locals have none, and a WebAssembly access outside linear memory
// traps, so memory operands stay below the machine stack), pushes and pops move below the
// lowest local, a callee reads its own parameters (its caller's pushes), an interrupt
// service reads registers and its own memory. So at a return, and at the trap, no slot is
// read again.
class FrameFlow {
public:
    explicit FrameFlow(const std::vector<Line>& lines) : lines_(lines) {
        for (size_t i = 0; i < lines.size(); ++i) {
            if (lines[i].kind == Line::LABEL) label_line_[lines[i].label] = i;
            int d = 0;
            for (const Operand* o : {&lines[i].a, &lines[i].b})
                if (frame_slot(*o, &d)) byte_[d] = 0, byte_[d + 1] = 0;
        }
        int n = 0;
        for (auto& b : byte_) b.second = n++;
        words_ = (size_t(n) + 63) / 64;
        live_in_.assign(lines.size(), Bits(words_, 0));
        for (bool changed = true; changed;) {
            changed = false;
            for (size_t i = lines.size(); i-- > 0;) {
                Bits in = live_out(i);
                transfer(lines[i], &in);
                if (in != live_in_[i]) live_in_[i].swap(in), changed = true;
            }
        }
    }
    // Whether a path from line i may read a byte the store at line i writes.
    bool store_read_later(size_t i) const {
        Bits out = live_out(i);
        int d = 0;
        frame_slot(lines_[i].a, &d);
        for (int b = d; b < d + width(lines_[i].a); ++b)
            if (test(out, b)) return true;
        return false;
    }

private:
    typedef std::vector<uint64_t> Bits;
    const std::vector<Line>& lines_;
    std::map<int, size_t> label_line_;
    std::map<int, int> byte_;  // each byte offset named, and its bit
    size_t words_ = 0;
    std::vector<Bits> live_in_;

    static int width(const Operand& o) { return o.size && o.size[0] == 'b' ? 1 : 2; }
    bool test(const Bits& bits, int d) const {
        int n = byte_.at(d);
        return (bits[size_t(n) / 64] >> (n % 64)) & 1;
    }
    void set(Bits* bits, int d, bool on) const {
        int n = byte_.at(d);
        if (on) (*bits)[size_t(n) / 64] |= uint64_t(1) << (n % 64);
        else (*bits)[size_t(n) / 64] &= ~(uint64_t(1) << (n % 64));
    }
    Bits all() const { return Bits(words_, ~uint64_t(0)); }
    Bits live_out(size_t i) const {
        const Line& l = lines_[i];
        Bits out(words_, 0);
        if (l.kind == Line::INSN && (l.mnemonic == M_RET || (l.mnemonic == M_JMP && l.a.symbol == "trap"))) return out;
        if (l.kind == Line::INSN && l.mnemonic == M_JMP && branch_label(l) < 0) return all();  // a table's jump
        if (falls_through(l)) out = i + 1 < lines_.size() ? live_in_[i + 1] : all();
        int target = branch_label(l);
        if (target >= 0) {
            auto at = label_line_.find(target);
            const Bits& there = at == label_line_.end() ? all() : live_in_[at->second];
            for (size_t w = 0; w < words_; ++w) out[w] |= there[w];
        }
        return out;
    }
    // A MOV or POP into a slot sets its bytes; any other instruction naming a slot reads it
    // (a word read whatever the operand's size).
    void transfer(const Line& l, Bits* live) const {
        if (l.kind != Line::INSN) return;
        int d = 0;
        bool sets = (l.mnemonic == M_MOV || l.mnemonic == M_POP) && frame_slot(l.a, &d);
        if (sets)
            for (int b = d; b < d + width(l.a); ++b) set(live, b, false);
        for (const Operand* o : {&l.a, &l.b}) {
            if (!frame_slot(*o, &d) || (sets && o == &l.a)) continue;
            set(live, d, true);
            set(live, d + 1, true);
        }
    }
};

// A MOV into a frame slot whose bytes no path reads before they are set again or the
// function returns (FrameFlow says why nothing else reads them) is dropped: its source is a
// register or a number, so nothing else happens.
uint32_t dead_frame_stores(std::vector<Line>& lines) {
    FrameFlow flow(lines);
    std::vector<bool> removed(lines.size());
    uint32_t rewrites = 0;
    int d = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        const Line& l = lines[i];
        if (l.kind != Line::INSN || l.mnemonic != M_MOV || !frame_slot(l.a, &d) || l.b.form == Operand::MEM ||
            flow.store_read_later(i))
            continue;
        removed[i] = true;
        ++rewrites;
    }
    compact(lines, removed);
    return rewrites;
}

bool is_instruction(const Line& l, Mnemonic m, Reg a) { return l.kind == Line::INSN && l.mnemonic == m && is_reg(l.a, a); }
bool is_label(const Line& l, int label) { return l.kind == Line::LABEL && l.label == label; }

// Whether the straight run from line from sets r to v the first time it changes r.
bool sets_again(const std::vector<Line>& lines, size_t from, Reg r, uint16_t v) {
    for (size_t j = from; j < lines.size() && j < from + 32; ++j) {
        const Line& l = lines[j];
        Effect e = effect_of(l);
        if (l.kind == Line::LABEL || e.opaque || e.resets || !falls_through(l)) return false;
        if (!(e.write & bit(r))) continue;
        if (l.mnemonic == M_XOR && is_reg(l.a, r) && is_reg(l.b, r)) return v == 0;
        return l.mnemonic == M_MOV && is_reg(l.a, r) && word_immediate(l.b) && uint16_t(l.b.value) == v;
    }
    return false;
}

// MOV r, n / PUSH r, where r holds another number that the run sets r to again later and no
// path reads r after the push: the number goes through a spare register t instead (one that
// no path reads after the push, and that holds nothing known), so r keeps its number and the
// later load of it falls away. The same word is pushed; r's old value stands where nothing
// reads r, t's new one where nothing reads t; MOV and PUSH set no flag.
bool push_through_spare(std::vector<Line>& lines, size_t i, const KnownValues& known, const Flow& flow) {
    Line& l = lines[i];
    if (i + 1 >= lines.size() || l.kind != Line::INSN || l.mnemonic != M_MOV || l.a.form != Operand::REG ||
        !word_reg(l.a.reg) || !word_immediate(l.b))
        return false;
    Reg r = l.a.reg;
    if (!is_instruction(lines[i + 1], M_PUSH, r) || !known[r].has_value || known[r].value == uint16_t(l.b.value))
        return false;
    Regs dead = Regs(~flow.live_out(i + 1));
    if (!(dead & bit(r)) || !sets_again(lines, i + 2, r, known[r].value)) return false;
    for (Reg t : {SI, BX, CX, DX, DI, AX}) {
        if (t == r || !(dead & bit(t)) || known[t].has_value || known[t].in_slot) continue;
        l = instruction(M_MOV, t, l.b);
        lines[i + 1] = instruction(M_PUSH, t);
        return true;
    }
    return false;
}

// Loads of what is known. Within a straight run of code (from a label, or an instruction the
// pass does not model, to the next) a register keeps what was put in it until an instruction
// changes it, and a frame slot's copy in a register stays one until a store into the slot's
// bytes, or into memory the pass cannot place, or an opaque instruction. Pushes write below
// the frame's lowest local (the lowering pushes operands below the frame and pops only what it
// pushed; setting SP or BP is opaque), so they leave the slots as they are.
uint32_t known_values(std::vector<Line>& lines, const CallFacts& calls) {
    Flow flow(lines, &calls);
    std::vector<bool> removed(lines.size());
    KnownValues known;
    uint32_t rewrites = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        Line& l = lines[i];
        Effect e = effect_of(l);
        if (l.kind == Line::LABEL || e.opaque || e.resets) {
            known.forget();
            continue;
        }
        if (l.kind != Line::INSN) continue;
        if (push_through_spare(lines, i, known, flow)) ++rewrites;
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
uint32_t dead_instructions(std::vector<Line>& lines, const CallFacts& calls) {
    Flow flow(lines, &calls);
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

// A 0 or 1 from a conditional jump,
//     jcc Ltrue / xor ax, ax / jmp Ldone / Ltrue: mov ax, 1 / Ldone:    (9 bytes, two jumps)
// becomes
//     mov ax, 1 / jcc Ldone / dec ax / Ldone:                           (6 bytes, one jump)
// where only that jcc names Ltrue, only that jmp names Ldone, and the flags are dead at Ldone
// (the false path's differ: XOR clears CF, DEC keeps it). MOV sets no flag, so the jcc sees
// the same flags; AX is 1 or 0 on the same paths.
uint32_t booleans(std::vector<Line>& lines, const CallFacts& calls) {
    Flow flow(lines, &calls);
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

// The run after a 0 or 1 (in AX) up to the test that reads it, as tested_booleans takes it.
struct TestedRun {
    size_t test = 0;           // the TEST or OR c, c; the jump follows it
    Regs holders = 0;          // the registers that hold the 0 or 1 at the test
    std::vector<size_t> copies, clears;  // MOV r, holder lines; XOR r, r lines
};

// Walks the straight run from line from: each line sets no flag (an XOR r, r is taken, to
// become MOV r, 0), reads no flag, and reads the 0 or 1 only to copy it into a word register;
// it ends at TEST c, c or OR c, c on a register that holds it, before JZ, JNZ, JE or JNE.
bool tested_run(const std::vector<Line>& lines, size_t from, TestedRun* run) {
    run->holders = R_AX;
    for (size_t k = from; k + 1 < lines.size() && k < from + 24; ++k) {
        const Line& l = lines[k];
        if (l.kind != Line::INSN) return false;
        bool self = l.a.form == Operand::REG && word_reg(l.a.reg) && is_reg(l.b, l.a.reg);
        if (self && (l.mnemonic == M_TEST || l.mnemonic == M_OR) && (bit(l.a.reg) & run->holders)) {
            Mnemonic jump = lines[k + 1].mnemonic;
            run->test = k;
            return branch_label(lines[k + 1]) >= 0 && (jump == M_JZ || jump == M_JNZ || jump == M_JE || jump == M_JNE);
        }
        Effect e = effect_of(l);
        if (e.opaque || e.resets || !falls_through(l) || branch_label(l) >= 0 || (e.use & R_FLAGS)) return false;
        bool copy = l.mnemonic == M_MOV && l.a.form == Operand::REG && word_reg(l.a.reg) && l.b.form == Operand::REG &&
                    word_reg(l.b.reg) && (bit(l.b.reg) & run->holders);
        if (copy) {
            run->copies.push_back(k);
            run->holders |= bit(l.a.reg);
            continue;
        }
        if (e.use & run->holders) return false;
        if (e.write & R_FLAGS) {
            if (!(self && l.mnemonic == M_XOR) || run->clears.size() >= 4) return false;
            run->clears.push_back(k);
        }
        run->holders &= Regs(~e.write);
    }
    return false;
}

// A 0 or 1 that only a test reads, the comparison's jump made the branch:
//     mov ax, 1 / jcc Ldone / dec ax / Ldone: S / test c, c / jnz Lx    (or jz)
// becomes
//     S' / jcc Lx                                                       (or the opposite)
// where only that jcc names Ldone; S (tested_run) changes no flag but by XOR r, r, which S'
// writes MOV r, 0 (the same r, no flag), and reads the 0 or 1 only in MOV r, holder copies,
// which S' drops; c holds it at the test. No register that would hold the 0 or 1 at the test
// is read after the jnz, on either way, nor are the flags (they are the comparison's now):
// the jcc reads the flags the comparison left, which S' keeps. The region loses at least 8
// bytes and grows by at most 4 (the MOVs), all before the new jump, so the jump ends at the
// distance before Lx the jnz did, or nearer when Lx lies before it.
uint32_t tested_booleans(std::vector<Line>& lines, const CallFacts& calls) {
    Flow flow(lines, &calls);
    std::vector<Line> out;
    uint32_t rewrites = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        const Line& l = lines[i];
        int done = i + 1 < lines.size() ? branch_label(lines[i + 1]) : -1;
        TestedRun run;
        bool shape = i + 3 < lines.size() && is_instruction(l, M_MOV, AX) && l.b.form == Operand::IMM && l.b.value == 1 &&
                     done >= 0 && conditional(lines[i + 1].mnemonic) && is_instruction(lines[i + 2], M_DEC, AX) &&
                     is_label(lines[i + 3], done) && flow.references(done) == 1 && tested_run(lines, i + 4, &run);
        int target = shape ? branch_label(lines[run.test + 1]) : -1;
        if (!shape || target == done || (flow.live_out(run.test + 1) & (run.holders | R_FLAGS))) {
            out.push_back(l);
            continue;
        }
        for (size_t k = i + 4; k < run.test; ++k) {
            bool copy = false, clear = false;
            for (size_t c : run.copies) copy = copy || c == k;
            for (size_t c : run.clears) clear = clear || c == k;
            if (clear) out.push_back(instruction(M_MOV, lines[k].a, num(0)));
            else if (!copy) out.push_back(lines[k]);
        }
        Mnemonic use = lines[run.test + 1].mnemonic, jump = lines[i + 1].mnemonic;
        out.push_back(instruction(use == M_JNZ || use == M_JNE ? jump : opposite(jump), label(target)));
        i = run.test + 1;
        ++rewrites;
    }
    lines.swap(out);
    return rewrites;
}

// jcc Lover / jmp Lfar / Lover:   becomes   jcc' Lfar / Lover:   (jcc' the opposite condition)
// where Lfar lies within a short jump's reach of the new jump: the bytes between, bounded from
// above by max_bytes, at most 127 forwards or 128 back. Every rewrite of the pass removes
// bytes or keeps their count, so a distance bounded here stays bounded.
uint32_t jumps_over(std::vector<Line>& lines, const CallFacts& calls) {
    std::vector<uint32_t> at(lines.size() + 1, 0);
    for (size_t i = 0; i < lines.size(); ++i) at[i + 1] = at[i] + max_bytes(lines[i]);
    Flow flow(lines, &calls);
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
        int64_t distance = int64_t(at[target]) - from - (target > i ? max_bytes(lines[i + 1]) : 0);
        if (distance < -128 || distance > 127) continue;
        l = instruction(opposite(l.mnemonic), label(far));
        removed[i + 1] = true;
        ++rewrites;
    }
    compact(lines, removed);
    return rewrites;
}

// A jump to a label where a JMP to another label stands (labels between) goes there at once:
// a JMP always (NASM sizes a JMP without "short" to reach), a conditional jump, JCXZ or LOOP
// where the new target lies within a short jump's reach (max_bytes, as in jumps_over); a
// "short" JMP is left as it is. The jump taken ends where the JMP would have sent it, and
// the flags and registers are the same there, a JMP changing neither.
uint32_t thread_jumps(std::vector<Line>& lines, const CallFacts& calls) {
    std::vector<uint32_t> at(lines.size() + 1, 0);
    for (size_t i = 0; i < lines.size(); ++i) at[i + 1] = at[i] + max_bytes(lines[i]);
    Flow flow(lines, &calls);
    uint32_t rewrites = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        Line& l = lines[i];
        int target = branch_label(l);
        size_t there;
        if (target < 0 || l.a.short_jump || !flow.line_of(target, &there)) continue;
        while (there < lines.size() && lines[there].kind == Line::LABEL) ++there;
        if (there >= lines.size() || lines[there].mnemonic != M_JMP || lines[there].kind != Line::INSN) continue;
        int further = branch_label(lines[there]);
        size_t further_line;
        if (further < 0 || further == target || !flow.line_of(further, &further_line) || further_line == there) continue;
        if (l.mnemonic != M_JMP) {
            int64_t distance = int64_t(at[further_line]) - int64_t(at[i] + 2);
            if (distance < -128 || distance > 127) continue;
        }
        l.a = label(further);
        ++rewrites;
    }
    return rewrites;
}

// The POP that takes back what the PUSH at line at pushed, within the straight run after it
// (no label, jump, call or opaque instruction, nothing that reads or sets SP otherwise, the
// pushes and pops between, PUSHF and POPF among them, paired off);
// 0 when there is none. used receives the registers and flags the lines between read or set.
size_t matching_pop(const std::vector<Line>& lines, size_t at, Regs* used) {
    int depth = 0;
    *used = 0;
    for (size_t k = at + 1; k < lines.size() && k < at + 40; ++k) {
        const Line& l = lines[k];
        if (l.kind != Line::INSN || l.mnemonic == M_CALL || !falls_through(l) || branch_label(l) >= 0 ||
            is_reg(l.a, SP) || is_reg(l.b, SP))
            return 0;
        Effect e = effect_of(l);
        if (e.opaque || (e.resets && l.mnemonic != M_PUSH && l.mnemonic != M_POP)) return 0;
        if (l.mnemonic == M_POP && depth == 0) return k;
        // PUSHF and POPF move SP as PUSH and POP do: a POP past a PUSHF takes the flags.
        if (l.mnemonic == M_PUSH || l.mnemonic == M_PUSHF) ++depth;
        if (l.mnemonic == M_POP || l.mnemonic == M_POPF) {
            if (depth == 0) return 0;
            --depth;
        }
        *used |= e.use | e.write;
    }
    return 0;
}

// PUSH AX ... POP AX, the POP taking back the PUSH's word (matching_pop), becomes XCHG AX, T
// ... XCHG AX, T, each a byte as before and some 20 cycles quicker on an 8088: T a register the
// lines between neither read nor set, whose value no path reads after the PUSH or after the
// POP, and AX's value after the PUSH is read by no path (the first XCHG leaves T's old value
// there). The lines between push and pop at their own depth, 2 bytes higher now, still below
// the frame; the flags are untouched either way.
// (Each rewrite makes T live between the two, so the liveness is found again after it.)
uint32_t pushes_to_spare(std::vector<Line>& lines, const CallFacts& calls) {
    uint32_t rewrites = 0;
    for (size_t from = 0; from < lines.size();) {
        Flow flow(lines, &calls);
        size_t i = from;
        for (; i < lines.size(); ++i) {
            Regs used = 0;
            if (!is_instruction(lines[i], M_PUSH, AX) || (flow.live_out(i) & R_AX)) continue;
            size_t pop = matching_pop(lines, i, &used);
            if (!pop || !is_instruction(lines[pop], M_POP, AX)) continue;
            Reg spare = NO_REG;
            for (Reg t : {SI, DI, BX, CX, DX})
                if (spare == NO_REG && !((used | flow.live_out(i) | flow.live_out(pop)) & bit(t))) spare = t;
            if (spare == NO_REG) continue;
            lines[i] = instruction(M_XCHG, AX, spare);
            lines[pop] = instruction(M_XCHG, AX, spare);
            ++rewrites;
            break;
        }
        from = i + 1;
    }
    return rewrites;
}

// Lines after a JMP or RET up to the next label some jump or table names: no path reaches
// them.
void drop_unreachable(std::vector<Line>& lines, const CallFacts& calls) {
    Flow flow(lines, &calls);
    std::vector<bool> removed(lines.size());
    bool reached = true;
    for (size_t i = 0; i < lines.size(); ++i) {
        const Line& l = lines[i];
        if (l.kind == Line::TEXT || (l.kind == Line::LABEL && flow.references(l.label) > 0)) reached = true;
        if (!reached && l.kind == Line::INSN) removed[i] = true;
        if (reached && l.kind == Line::INSN && !falls_through(l)) reached = false;
    }
    compact(lines, removed);
}

// Labels no jump or table names, and the branch-site marks (the lowering's, checked already).
void drop_unnamed_labels(std::vector<Line>& lines, const CallFacts& calls) {
    Flow flow(lines, &calls);
    std::vector<bool> removed(lines.size());
    for (size_t i = 0; i < lines.size(); ++i)
        removed[i] = lines[i].kind == Line::SITE || (lines[i].kind == Line::LABEL && flow.references(lines[i].label) == 0);
    compact(lines, removed);
}

}  // namespace

void find_call_facts(const CallGraph& program, CallFacts* facts) {
    // From nothing read up, until a round learns nothing more: each round's sets hold the
    // last round's, so the least sets that agree with every function's code are reached.
    CallFacts next;
    next.known = true;
    next.after_return = START_UP_READS;
    for (const std::string& label : program.labels) next.entry[label] = 0;
    for (const auto& table : program.tables) next.tables[table.first] = 0;
    do {
        *facts = next;
        for (size_t f = 0; f < program.functions.size(); ++f) {
            const std::vector<Line>& lines = *program.functions[f];
            Flow flow(lines, facts);
            next.entry[program.labels[f]] = lines.empty() ? 0 : flow.live_in(0);
            for (size_t i = 0; i < lines.size(); ++i)
                if (lines[i].kind == Line::INSN && lines[i].mnemonic == M_CALL && !runtime_routine(lines[i].a))
                    next.after_return |= flow.live_out(i);
        }
        for (const auto& table : program.tables)
            for (const std::string& label : table.second) next.tables[table.first] |= next.entry[label];
    } while (next.entry != facts->entry || next.tables != facts->tables || next.after_return != facts->after_return);
}

void shrink(std::vector<Line>& lines, const CallFacts& calls, ShrinkFigures* figures) {
    for (int round = 0; round < 8; ++round) {
        drop_unreachable(lines, calls);
        drop_unnamed_labels(lines, calls);
        uint32_t made[SHRINK_RULE_COUNT] = {known_values(lines, calls), dead_instructions(lines, calls),
                                            dead_frame_stores(lines),  booleans(lines, calls),
                                            tested_booleans(lines, calls), jumps_over(lines, calls),
                                            thread_jumps(lines, calls), 0};
        uint32_t all = 0;
        for (int rule = 0; rule < SHRINK_RULE_COUNT; ++rule) {
            all += made[rule];
            if (figures) figures->rewrites[rule] += made[rule];
        }
        if (!all) break;
    }
    // Last, as it lengthens what registers live: the rules above find less to do after it.
    uint32_t spares = pushes_to_spare(lines, calls);
    if (figures) figures->rewrites[SHRINK_SPARE] += spares;
}

uint16_t word_registers_touched(const Line& l) {
    Effect e = effect_of(l);
    Regs r = e.use | e.write | e.kill;
    uint16_t words = 0;
    for (Reg w : {AX, BX, CX, DX, SI, DI})
        if (r & bit(w)) words |= uint16_t(1u << w);
    return words;
}

}  // namespace w86
