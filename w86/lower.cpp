// The lowering's frame: the two passes over a function, the records, the operand stack's
// registers and pushes.
#include "w86/lower.h"

#include <algorithm>

namespace w86 {
namespace {

// Machine stack a sequence of a function pushes for a moment beyond its frame: an INT's
// registers and the CPU's flags and return address, a division routine's own.
constexpr uint32_t PASSING_PUSH_BYTES = 16;

}  // namespace

Lowerer::Lowering Lowerer::lowering_of(uint8_t op) {
    switch (op) {
#define W86_OPCODE(code, name, text, immediates, operands, lowering, value) \
    case code: return &Lowerer::lowering;
#include "w86/opcodes.def"
#undef W86_OPCODE
    default: return nullptr;
    }
}

bool Lowerer::fail(const std::string& message) {
    if (!failed_) {
        if (function_ && at_ < function_->body.size()) {
            const OpcodeInfo* info = opcode_info(function_->body[at_].op);
            error_ = function_->name + ", instruction " + std::to_string(at_) + " (" +
                     (info ? info->text : hex(function_->body[at_].op).c_str()) + "): " + message;
        } else {
            error_ = function_ ? function_->name + ": " + message : message;
        }
    }
    failed_ = true;
    return false;
}

// Records -------------------------------------------------------------------------------------

void Lowerer::emit(Mnemonic m, Operand a, Operand b) {
    Line line;
    line.mnemonic = m;
    line.a = a;
    line.b = b;
    line.bytes = uint8_t(max_bytes(line));
    out_->push_back(line);
}

void Lowerer::place(int label) {
    Line line;
    line.kind = Line::LABEL;
    line.label = label;
    out_->push_back(line);
}

// Where each label and branch site of the first pass falls, in bytes at most from the start.
void Lowerer::measure(const std::vector<Line>& lines) {
    label_at_.clear();
    site_at_.clear();
    uint32_t bytes = 0;
    for (const Line& line : lines) {
        if (line.kind == Line::LABEL) label_at_[line.label] = bytes;
        if (line.kind == Line::SITE) site_at_.push_back(bytes);
        bytes += line.bytes;
    }
}

// Whether the branch site being lowered reaches label with short jumps. Each call is one
// site, in the same order in both passes; its mark carries the instruction and the label.
bool Lowerer::near_site(int label) {
    size_t site = site_++;
    Line mark;
    mark.kind = Line::SITE;
    mark.label = label;
    mark.insn = uint32_t(at_);
    out_->push_back(mark);
    if (first_pass_) return false;
    auto at = label_at_.find(label);
    if (site >= site_at_.size() || at == label_at_.end()) return false;
    uint32_t from = site_at_[site], to = at->second;
    // The site's own jumps come within its first bytes; a short jump reaches 127 forwards
    // and 128 back from its end.
    const uint32_t SITE_BYTES = 32, SHORT_REACH = 120;
    uint32_t distance = to > from ? to - from : from + SITE_BYTES - to;
    return distance <= SHORT_REACH;
}

// Both passes met the branch sites the analysis found, in its order, with the same targets.
bool Lowerer::check_sites(const std::vector<Line>& first, const std::vector<Line>& second) {
    std::vector<const Line*> a, b;
    for (const Line& line : first)
        if (line.kind == Line::SITE) a.push_back(&line);
    for (const Line& line : second)
        if (line.kind == Line::SITE) b.push_back(&line);
    const std::vector<uint32_t>& expected = facts_->branch_sites;
    bool same = a.size() == expected.size() && b.size() == expected.size();
    for (size_t i = 0; same && i < a.size(); ++i)
        same = a[i]->insn == expected[i] && b[i]->insn == expected[i] && a[i]->label == b[i]->label;
    if (same) return true;
    at_ = function_->body.size();
    return fail("the lowering's passes met " + std::to_string(a.size()) + " and " + std::to_string(b.size()) +
                " branch sites, the analysis " + std::to_string(expected.size()) + ", or not the same ones");
}

void Lowerer::jump_if_index_below(uint32_t n, int inside, int outside) {
    emit(M_TEST, CX, CX);
    emit(M_JNZ, label(outside));
    emit(M_CMP, BX, num(n));
    emit(M_JB, label(inside));
}

// The function ---------------------------------------------------------------------------------

bool Lowerer::lower(uint32_t index, const Function& f, const FunctionFacts& facts, LoweredFunction* out) {
    function_ = &f;
    facts_ = &facts;
    index_ = index;
    const FuncType& type = m_.types[f.type];
    size_t params = type.params.size();
    local_offset_.assign(f.locals.size(), 0);
    int above = 4;  // the return address and BP; the last parameter is pushed last
    for (size_t i = params; i-- > 0;) {
        local_offset_[i] = above;
        above += word_param(uint32_t(i)) ? 2 : 4;
    }
    int below = 0;
    for (size_t i = params; i < f.locals.size(); ++i) {
        below += f.locals[i] == I64 ? 8 : 4;
        local_offset_[i] = -below;
    }
    param_bytes_ = uint32_t(above - 4);
    locals_bytes_ = uint32_t(below);
    at_ = f.body.size();
    if (param_bytes_ > 0x7F00 || locals_bytes_ > 0x7F00) return fail("a frame past 32 KiB");

    Line heading;
    heading.kind = Line::TEXT;
    heading.text = "\n; " + f.name + "\nf" + std::to_string(index) + ":";
    int labels_start = labels_;
    std::vector<Line> first;
    for (int pass = 1; pass <= 2 && !failed_; ++pass) {
        first_pass_ = pass == 1;
        out->lines.assign(1, heading);
        out_ = &out->lines;
        labels_ = labels_start;
        site_ = 0;
        max_pushed_ = 0;
        lower_pass(type);
        if (first_pass_) {
            measure(out->lines);
            first = out->lines;
        }
    }
    if (!failed_) check_sites(first, out->lines);
    out->machine_frame = 4 + locals_bytes_ + max_pushed_ + PASSING_PUSH_BYTES;
    function_ = nullptr;
    out_ = nullptr;
    return !failed_;
}

void Lowerer::prologue() {
    emit(M_PUSH, BP);
    emit(M_MOV, BP, SP);
    uint32_t words = locals_bytes_ / 2;
    if (words) emit(M_XOR, AX, AX);
    if (words > 6) {
        int loop = new_label();
        emit(M_MOV, CX, num(words));
        place(loop);
        emit(M_PUSH, AX);
        emit(M_LOOP, label(loop));
    } else {
        for (uint32_t i = 0; i < words; ++i) emit(M_PUSH, AX);
    }
}

void Lowerer::lower_pass(const FuncType& type) {
    prologue();
    state_ = State{};
    frames_.clear();
    uint32_t result = type.results.empty() ? 0 : 4;
    frames_.push_back(Frame{FRAME_FUNCTION, new_label(), 0, 0, 0, result, false});
    dead_ = false;
    pending_compare_ = -1;
    skip_next_ = false;
    const std::vector<Insn>& body = function_->body;
    for (size_t i = 0; i < body.size() && !failed_; ++i) {
        if (frames_.empty()) {
            fail("instructions after the function's end");
            return;
        }
        at_ = i;
        next_ = i + 1 < body.size() ? &body[i + 1] : nullptr;
        visit(body[i]);
        if (skip_next_) {
            skip_next_ = false;
            ++i;
        }
    }
    if (!failed_ && !frames_.empty()) fail("a function body without its end");
}

bool Lowerer::visit(const Insn& insn) {
    bool structure = insn.op == OP_BLOCK || insn.op == OP_LOOP || insn.op == OP_IF || insn.op == OP_ELSE ||
                     insn.op == OP_END;
    if (dead_ && !structure) return true;
    Lowering lowering = lowering_of(insn.op);
    if (!lowering) return fail("opcode " + hex(insn.op) + " is not supported");
    (this->*lowering)(insn);
    // A value the analysis finds below 65,536 in DX:AX: its high word is 0, whatever DX holds.
    if (!failed_ && !dead_ && !structure && facts_->fits_word[at_] && pending_compare_ < 0 && !skip_next_ &&
        !state_.stack.empty() && state_.stack.back().kind == Kind::REG)
        state_.stack.back().zero_high = true;
    // The value left (a fused update's by the local.tee after it) waits as one word where the
    // analysis says so; one on the machine stack already was pushed as its producer said.
    size_t producer = skip_next_ ? at_ + 1 : at_;
    if (!failed_ && !dead_ && pending_compare_ < 0 && facts_->value_bits[producer] == 32 && !state_.stack.empty() &&
        state_.stack.back().kind != Kind::MEM) {
        state_.stack.back().low_only = facts_->stacked_word[producer];
        state_.stack.back().stacked_fit = facts_->stacked_fit[producer];
    }
    // The value left where the next instruction finds it has the analysis's width (a
    // comparison fused with its branch and an update fused with its local.set leave none).
    uint8_t bits = facts_->value_bits[at_];
    bool left = !failed_ && !dead_ && !structure && pending_compare_ < 0 && !skip_next_ && bits;
    if (left && (state_.stack.empty() || state_.stack.back().size * 8 != bits))
        return fail("the lowering leaves a value of " + std::to_string(state_.stack.empty() ? 0 : state_.stack.back().size * 8) +
                    " bits, the analysis one of " + std::to_string(bits));
    return !failed_;
}

// Registers and the machine stack ------------------------------------------------------------

void Lowerer::set_reg(Reg r, uint32_t value) {
    if (value == 0) emit(M_XOR, r, r);
    else emit(M_MOV, r, imm(value));
}

// DX:AX into low and high (high may be NO_REG); with zero_high, AX and a 0.
void Lowerer::move_from_pair(Reg low, Reg high, bool zero_high) {
    if (zero_high) {
        if (low != AX) emit(M_MOV, low, AX);
        if (high != NO_REG) emit(M_XOR, high, high);
        return;
    }
    if (low == AX && (high == DX || high == NO_REG)) return;
    if (low == DX && high == AX) {
        emit(M_XCHG, AX, DX);
    } else if (low == DX) {
        if (high != NO_REG) emit(M_MOV, high, DX);
        emit(M_MOV, DX, AX);
    } else if (high == AX) {
        emit(M_MOV, low, AX);
        emit(M_MOV, AX, DX);
    } else {
        if (low != AX) emit(M_MOV, low, AX);
        if (high != NO_REG && high != DX) emit(M_MOV, high, DX);
    }
}

void Lowerer::load(const Entry& e, Reg low, Reg high, Reg trash) {
    if (e.size != 4) {
        fail("a 64-bit value used where only 32-bit ones go");
        return;
    }
    switch (e.kind) {
    case Kind::CONST:
        set_reg(low, uint32_t(e.value) & 0xFFFF);
        if (high != NO_REG) set_reg(high, uint32_t(e.value) >> 16);
        break;
    case Kind::LOCAL:
        emit(M_MOV, low, local_word(e.local, 0));
        if (high != NO_REG && (facts_->local_fits_word[e.local] || word_param(e.local))) emit(M_XOR, high, high);
        else if (high != NO_REG) emit(M_MOV, high, local_word(e.local, 2));
        break;
    case Kind::REG: move_from_pair(low, high, e.zero_high); break;
    case Kind::MEM:  // one word: its high word 0, or nothing reads it (high keeps what it holds)
        emit(M_POP, low);
        if (e.stacked_fit && high != NO_REG) emit(M_XOR, high, high);
        else if (stacked_bytes(e) == 4) emit(M_POP, high != NO_REG ? high : trash);
        state_.pushed -= stacked_bytes(e);
        break;
    }
}

// Loads taken entries (the former top first) into their registers: the one in DX:AX first,
// so that no other load overwrites it, then the rest in stack order, so that pops come right.
void Lowerer::load_operands(const std::vector<Target>& top_first) {
    bool used[NO_REG] = {};
    for (const Target& t : top_first) {
        used[t.low] = true;
        if (t.high != NO_REG) used[t.high] = true;
    }
    Reg trash = NO_REG;
    for (Reg r : {DI, SI, BX, CX})
        if (!used[r] && trash == NO_REG) trash = r;
    for (const Target& t : top_first)
        if (t.e.kind == Kind::REG) move_from_pair(t.low, t.high, t.e.zero_high);
    for (const Target& t : top_first)
        if (t.e.kind != Kind::REG) load(t.e, t.low, t.high, trash);
}

void Lowerer::pushed_on_machine_stack(uint32_t bytes) {
    state_.pushed += bytes;
    max_pushed_ = std::max(max_pushed_, state_.pushed);
}

// Pushes the pending entries up to and including last onto the machine stack.
void Lowerer::flush_upto(size_t last) {
    for (size_t i = 0; i <= last; ++i) {
        Entry& e = state_.stack[i];
        switch (e.kind) {
        case Kind::MEM: continue;
        case Kind::CONST:
            for (int word = int(stacked_bytes(e) / 2) - 1; word >= 0; --word) {
                uint32_t value = uint32_t(e.value >> (16 * word)) & 0xFFFF;
                if (word == int(stacked_bytes(e) / 2) - 1 || value != (uint32_t(e.value >> (16 * (word + 1))) & 0xFFFF))
                    set_reg(DI, value);
                emit(M_PUSH, DI);
            }
            break;
        case Kind::LOCAL:
            if (stacked_bytes(e) == 4 && word_param(e.local)) {
                set_reg(DI, 0);
                emit(M_PUSH, DI);
                emit(M_PUSH, local_word(e.local, 0));
                break;
            }
            for (int word = int(stacked_bytes(e) / 2) - 1; word >= 0; --word) emit(M_PUSH, local_word(e.local, 2 * word));
            break;
        case Kind::REG:
            if (stacked_bytes(e) == 4) {
                if (e.zero_high) emit(M_XOR, DX, DX);
                emit(M_PUSH, DX);
            }
            emit(M_PUSH, AX);
            break;
        }
        e.kind = Kind::MEM;
        e.zero_high = false;
        pushed_on_machine_stack(stacked_bytes(e));
    }
}

// DX:AX is about to receive a new value: the pending one there goes to the machine stack.
void Lowerer::free_ax() {
    for (size_t i = 0; i < state_.stack.size(); ++i)
        if (state_.stack[i].kind == Kind::REG) flush_upto(i);
}

// The second operand of an operation on DX:AX: an immediate, a local's words or BX and CX.
Lowerer::Pair Lowerer::operand_of(const Entry& b) {
    Pair o;
    if (b.kind == Kind::CONST) {
        o.immediate = true;
        o.value = uint32_t(b.value);
        o.low = imm(o.value & 0xFFFF);
        o.high = imm(o.value >> 16);
    } else if (b.kind == Kind::LOCAL) {
        o.low = local_word(b.local, 0);
        o.high = word_param(b.local) ? imm(0) : local_word(b.local, 2);
    } else {
        load(b, BX, CX, DI);
        o.low = BX;
        o.high = CX;
    }
    return o;
}

void Lowerer::drop_bytes(uint32_t bytes) {
    if (bytes == 0) return;
    if (bytes <= 4) {
        for (uint32_t i = 0; i < bytes; i += 2) emit(M_POP, DI);
    } else {
        emit(M_ADD, SP, num(bytes));
    }
}

void Lowerer::store_to(const Entry& e, const Operand& low, const Operand& high) {
    switch (e.kind) {
    case Kind::CONST:
        emit(M_MOV, low, imm(uint32_t(e.value) & 0xFFFF));
        emit(M_MOV, high, imm(uint32_t(e.value) >> 16));
        break;
    case Kind::LOCAL:
        load(e, BX, CX, DI);
        emit(M_MOV, low, BX);
        emit(M_MOV, high, CX);
        break;
    case Kind::REG:
        emit(M_MOV, low, AX);
        if (e.zero_high) emit(M_MOV, high, num(0));
        else emit(M_MOV, high, DX);
        break;
    case Kind::MEM:  // one word: its high word 0, or the high word's destination not read
        emit(M_POP, low);
        if (e.stacked_fit) emit(M_MOV, high, num(0));
        else if (stacked_bytes(e) == 4) emit(M_POP, high);
        state_.pushed -= stacked_bytes(e);
        break;
    }
}

// Only the low word of e into low.
void Lowerer::store_low_word(const Entry& e, const Operand& low) {
    switch (e.kind) {
    case Kind::CONST: emit(M_MOV, low, imm(uint32_t(e.value) & 0xFFFF)); break;
    case Kind::LOCAL:
        emit(M_MOV, BX, local_word(e.local, 0));
        emit(M_MOV, low, BX);
        break;
    case Kind::REG: emit(M_MOV, low, AX); break;
    case Kind::MEM:
        emit(M_POP, low);
        if (stacked_bytes(e) == 4) emit(M_POP, DI);
        state_.pushed -= stacked_bytes(e);
        break;
    }
}

}  // namespace w86
