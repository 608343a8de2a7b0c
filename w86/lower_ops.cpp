// The lowering of values: locals, globals, constants, arithmetic, comparisons and calls.
#include <algorithm>

#include "w86/lower.h"

namespace w86 {
namespace {

Mnemonic low_op(uint8_t op) {
    return op == OP_ADD ? M_ADD : op == OP_SUB ? M_SUB : op == OP_AND ? M_AND : op == OP_OR ? M_OR : M_XOR;
}
Mnemonic high_op(uint8_t op) { return op == OP_ADD ? M_ADC : op == OP_SUB ? M_SBB : low_op(op); }

}  // namespace

bool Lowerer::lower_drop(const Insn&) {
    Entry e = take();
    if (e.kind == Kind::MEM) {
        drop_bytes(stacked_bytes(e));
        state_.pushed -= stacked_bytes(e);
    }
    return true;
}

bool Lowerer::lower_select(const Insn&) {
    Entry c = take(), b = take(), a = take();
    free_ax();
    if (low_word_only() || facts_->fits_word[at_]) {
        // The low words chosen alone: nothing reads the high word, or both values' are 0.
        bool narrow = fits_word(c);
        load_operands({{c, BX, narrow ? NO_REG : CX}, {b, DI, NO_REG}, {a, AX, NO_REG}});
        int keep = new_label();
        if (narrow) emit(M_TEST, BX, BX);
        else emit(M_OR, BX, CX);
        emit(M_JNZ, label(keep));
        emit(M_MOV, AX, DI);
        place(keep);
        push_reg();
        return true;
    }
    load_operands({{c, BX, CX}, {b, DI, SI}, {a, AX, DX}});
    int keep = new_label();
    emit(M_OR, BX, CX);
    emit(M_JNZ, label(keep));
    emit(M_MOV, AX, DI);
    emit(M_MOV, DX, SI);
    place(keep);
    push_reg();
    return true;
}

bool Lowerer::lower_local_get(const Insn& insn) {
    push(Entry{Kind::LOCAL, function_->locals[insn.a] == I64 ? 8u : 4u, 0, insn.a});
    return true;
}

// An i64 local set or teed: its four words moved from a constant, another local or the
// machine stack.
bool Lowerer::set_wide_local(const Insn& insn) {
    Entry e = take();
    if (e.size != 8) return fail("an i64 local set from a narrower value");
    for (const Entry& other : state_.stack)
        if (other.kind == Kind::LOCAL && other.local == insn.a) {
            flush_all();
            break;
        }
    for (int word = 0; word < 4; ++word) {
        Operand to = local_word(insn.a, 2 * word);
        if (e.kind == Kind::CONST) {
            emit(M_MOV, to, imm(uint32_t(e.value >> (16 * word)) & 0xFFFF));
        } else if (e.kind == Kind::LOCAL) {
            if (e.local == insn.a) break;
            emit(M_MOV, CX, local_word(e.local, 2 * word));
            emit(M_MOV, to, CX);
        } else {
            emit(M_POP, to);
        }
    }
    if (e.kind == Kind::MEM) state_.pushed -= 8;
    if (insn.op == OP_LOCAL_TEE) push(Entry{Kind::LOCAL, 8, 0, insn.a});
    return !failed_;
}

bool Lowerer::lower_local_set(const Insn& insn) {
    if (function_->locals[insn.a] == I64) return set_wide_local(insn);
    Entry e = take();
    for (const Entry& other : state_.stack)
        if (other.kind == Kind::LOCAL && other.local == insn.a) {
            flush_all();
            break;
        }
    // A teed value goes on in DX:AX, where the next operation finds it, unless DX:AX holds
    // another pending value.
    bool ax_free = true;
    for (const Entry& other : state_.stack)
        if (other.kind == Kind::REG) ax_free = false;
    if (insn.op == OP_LOCAL_TEE && (e.kind == Kind::MEM || (e.kind == Kind::LOCAL && e.local != insn.a && ax_free))) {
        load(e, AX, DX, DI);
        e = Entry{Kind::REG};
    }
    bool whole = true;
    if (e.kind == Kind::LOCAL && e.local == insn.a) {
    } else if (low_word_local(insn.a) || facts_->local_fits_word[insn.a]) {
        // Nothing reads the high word, or it stays the 0 the prologue wrote.
        store_low_word(e, local_word(insn.a, 0));
        whole = facts_->local_fits_word[insn.a];
    } else {
        store_to(e, local_word(insn.a, 0), local_word(insn.a, 2));
    }
    // The teed value: the local's slot where it holds all of it.
    if (insn.op == OP_LOCAL_TEE) push(e.kind == Kind::LOCAL && whole ? Entry{Kind::LOCAL, 4, 0, insn.a} : e);
    return true;
}

bool Lowerer::lower_global_get(const Insn& insn) {
    const Global& g = m_.globals[insn.a];
    if (!g.mutable_) {
        push(Entry{Kind::CONST, g.type == I64 ? 8u : 4u, uint64_t(g.init)});
        return true;
    }
    free_ax();
    emit(M_MOV, AX, memory(NO_REG, global_address_[insn.a]));
    if (!low_word_only() && insn.a != calls_.word_global) emit(M_MOV, DX, memory(NO_REG, global_address_[insn.a] + 2));
    push_reg();
    return true;
}

bool Lowerer::lower_global_set(const Insn& insn) {
    uint32_t at = global_address_[insn.a];
    if (insn.a == calls_.word_global) {  // its high word stays the 0 it starts with
        store_low_word(take(), with_size(memory(NO_REG, at), "word"));
        return true;
    }
    store_to(take(), with_size(memory(NO_REG, at), "word"), with_size(memory(NO_REG, at + 2), "word"));
    return true;
}

bool Lowerer::lower_const(const Insn& insn) {
    if (insn.op == OP_CONST32) push(Entry{Kind::CONST, 4, uint64_t(uint32_t(insn.imm))});
    else push(Entry{Kind::CONST, 8, uint64_t(insn.imm)});
    return true;
}

bool Lowerer::lower_compare(const Insn& insn) {
    pending_compare_ = insn.op;
    if (next_ && (next_->op == OP_BR_IF || next_->op == OP_IF)) return true;
    compare_value();
    return true;
}

// local x = x op b, with b a constant or DX:AX: the operation on the local's words in place.
bool Lowerer::in_place_update(uint8_t op) {
    if (!next_ || (next_->op != OP_LOCAL_SET && next_->op != OP_LOCAL_TEE)) return false;
    size_t n = state_.stack.size();
    if (n < 2) return false;
    const Entry& a = state_.stack[n - 2];
    const Entry& b = state_.stack[n - 1];
    uint32_t x = next_->a;
    if (a.kind != Kind::LOCAL || a.local != x || (b.kind != Kind::CONST && b.kind != Kind::REG)) return false;
    if (word_param(x) && !low_word_only()) return false;  // a high word it has no slot for
    for (size_t i = 0; i + 2 < n; ++i)
        if (state_.stack[i].kind == Kind::LOCAL && state_.stack[i].local == x) return false;
    Entry value = take();
    take();
    Operand low = local_word(x, 0), high = local_word(x, 2);
    bool carries = op == OP_ADD || op == OP_SUB;
    if (low_word_only()) {
        uint32_t identity = op == OP_AND ? 0xFFFF : 0;
        if (value.kind == Kind::REG) emit(low_op(op), low, AX);
        else if ((uint32_t(value.value) & 0xFFFF) != identity) emit(low_op(op), low, imm(uint32_t(value.value) & 0xFFFF));
    } else if (value.kind == Kind::CONST) {
        uint32_t v = uint32_t(value.value), vl = v & 0xFFFF, vh = v >> 16;
        uint32_t identity = op == OP_AND ? 0xFFFF : 0;
        if (op == OP_AND && facts_->local_fits_word[x]) vh = identity;  // its high word is 0 and stays 0
        if (carries && vl == 0) {
            if (vh) emit(low_op(op), high, imm(vh));
        } else {
            if (vl != identity) emit(low_op(op), low, imm(vl));
            if (carries || vh != identity) emit(high_op(op), high, imm(vh));
        }
    } else {
        emit(low_op(op), low, AX);
        if (!value.zero_high) emit(high_op(op), high, DX);
        else if (carries) emit(high_op(op), high, num(0));
        else if (op == OP_AND && !facts_->local_fits_word[x]) emit(M_MOV, high, num(0));
    }
    if (next_->op == OP_LOCAL_TEE) push(Entry{Kind::LOCAL, 4, 0, x});
    skip_next_ = true;
    return true;
}

bool Lowerer::lower_binary(const Insn& insn) {
    uint8_t op = insn.op;
    if (in_place_update(op)) return true;
    if (low_word_made()) {
        binary_low_word(op);
        return true;
    }
    Entry b = take();
    Entry a = take();
    bool commutative = op == OP_ADD || op == OP_AND || op == OP_OR || op == OP_XOR;
    if (commutative && b.kind == Kind::REG && a.kind != Kind::MEM) std::swap(a, b);
    free_ax();
    Pair bo;
    if (b.kind == Kind::REG || b.kind == Kind::MEM) {
        load_operands({{b, BX, CX}, {a, AX, DX}});
        bo.low = BX;
        bo.high = CX;
    } else {
        bo = operand_of(b);
        bool keeps_zero_high = a.kind == Kind::REG && a.zero_high && bo.immediate && (bo.value >> 16) == 0 &&
                               (op == OP_AND || op == OP_OR || op == OP_XOR);
        if (keeps_zero_high) {
            if (!(op == OP_AND && (bo.value & 0xFFFF) == 0xFFFF) && !(op != OP_AND && bo.value == 0))
                emit(low_op(op), AX, bo.low);
            push_reg(true);
            return true;
        }
        load(a, AX, DX, DI);
    }
    uint32_t low = bo.value & 0xFFFF, high = bo.value >> 16;
    bool skip_low = bo.immediate && ((op != OP_AND && low == 0) || (op == OP_AND && low == 0xFFFF));
    bool skip_high = bo.immediate && op != OP_ADD && op != OP_SUB &&
                     ((op != OP_AND && high == 0) || (op == OP_AND && high == 0xFFFF));
    if (bo.immediate && op == OP_AND && low == 0) emit(M_XOR, AX, AX);
    else if (!skip_low) emit(low_op(op), AX, bo.low);
    bool zero_high = bo.immediate && op == OP_AND && high == 0;
    if (zero_high) {
    } else if (skip_low && (op == OP_ADD || op == OP_SUB)) {
        emit(low_op(op), DX, bo.high);
    } else if (!skip_high) {
        emit(high_op(op), DX, bo.high);
    }
    push_reg(zero_high);
    return true;
}

// An operation of which only the low word is read: on the low words alone.
void Lowerer::binary_low_word(uint8_t op) {
    Entry b = take();
    Entry a = take();
    bool commutative = op == OP_ADD || op == OP_AND || op == OP_OR || op == OP_XOR;
    if (commutative && b.kind == Kind::REG && a.kind != Kind::MEM) std::swap(a, b);
    free_ax();
    Operand bo;
    bool immediate = b.kind == Kind::CONST;
    uint32_t value = uint32_t(b.value) & 0xFFFF;
    if (immediate) {
        bo = imm(value);
        load(a, AX, NO_REG, DI);
    } else if (b.kind == Kind::LOCAL) {
        bo = local_word(b.local, 0);
        load(a, AX, NO_REG, DI);
    } else {
        load_operands({{b, BX, NO_REG}, {a, AX, NO_REG}});
        bo = BX;
    }
    if (immediate && op == OP_AND && value == 0) emit(M_XOR, AX, AX);
    else if (!(immediate && value == (op == OP_AND ? 0xFFFFu : 0u))) emit(low_op(op), AX, bo);
    push_reg();
}

bool Lowerer::lower_mul(const Insn&) {
    Entry b = take(), a = take();
    free_ax();
    if (low_word_only()) {  // the low word of a product is the low words' product's
        load_operands({{b, BX, NO_REG}, {a, AX, NO_REG}});
        emit(M_MUL, BX);
        push_reg();
        return true;
    }
    load_operands({{b, BX, CX}, {a, AX, DX}});
    use_.helpers[MUL32] = true;
    emit(M_CALL, symbol("mul32"));
    push_reg();
    return true;
}

bool Lowerer::lower_divide(const Insn& insn) {
    uint8_t op = insn.op;
    Entry b = take();
    Entry a = take();
    free_ax();
    bool unsigned_op = op == OP_DIV_U || op == OP_REM_U;
    uint32_t divisor = uint32_t(b.value);
    if (unsigned_op && b.kind == Kind::CONST && divisor != 0 && divisor <= 0xFFFF && fits_word(a)) {
        // A dividend below 65,536: one 16-bit division.
        load(a, AX, NO_REG, DI);
        set_reg(BX, divisor);
        emit(M_XOR, DX, DX);
        emit(M_DIV, BX);
        if (op == OP_REM_U) emit(M_MOV, AX, DX);
        push_reg(true);
        return true;
    }
    if (unsigned_op && b.kind == Kind::CONST && divisor != 0 && divisor <= 0xFFFF) {
        // Two 32/16 divisions: the high word, then the remainder with the low word.
        load(a, AX, DX, DI);
        set_reg(BX, divisor);
        emit(M_MOV, CX, AX);
        emit(M_MOV, AX, DX);
        emit(M_XOR, DX, DX);
        emit(M_DIV, BX);
        emit(M_XCHG, AX, CX);
        emit(M_DIV, BX);
        if (op == OP_DIV_U) {
            emit(M_MOV, DX, CX);
        } else {
            emit(M_MOV, AX, DX);
            emit(M_XOR, DX, DX);
        }
        push_reg();
        return true;
    }
    load_operands({{b, BX, CX}, {a, AX, DX}});
    use_.helpers[unsigned_op ? DIVU32 : DIVS32] = true;
    emit(M_CALL, symbol(unsigned_op ? "divu32" : "divs32"));
    if (op == OP_REM_U || op == OP_REM_S) {
        emit(M_MOV, AX, BX);
        emit(M_MOV, DX, CX);
    }
    push_reg();
    return true;
}

void Lowerer::shift_by_constant(uint8_t op, uint32_t count) {
    count &= 31;
    Mnemonic left = op == OP_SHL ? M_SHL : op == OP_SHR_S ? M_SAR : M_SHR;
    if (count >= 16) {
        if (op == OP_SHL) {
            emit(M_MOV, DX, AX);
            emit(M_XOR, AX, AX);
        } else {
            emit(M_MOV, AX, DX);
            if (op == OP_SHR_S) emit(M_CWD);
            else emit(M_XOR, DX, DX);
        }
        count -= 16;
        Reg word = op == OP_SHL ? DX : AX;
        if (count <= 2) {
            for (uint32_t i = 0; i < count; ++i) emit(left, word, num(1));
        } else if (count) {
            emit(M_MOV, CL, num(count));
            emit(left, word, CL);
        }
        return;
    }
    if (count == 0) return;
    if (count <= 3) {
        for (uint32_t i = 0; i < count; ++i) {
            if (op == OP_SHL) {
                emit(M_SHL, AX, num(1));
                emit(M_RCL, DX, num(1));
            } else {
                emit(left, DX, num(1));
                emit(M_RCR, AX, num(1));
            }
        }
        return;
    }
    // The word that moves across: its bits shifted the other way by 16 - count.
    Reg from = op == OP_SHL ? AX : DX;
    Reg into = op == OP_SHL ? DX : AX;
    emit(M_MOV, BX, from);
    emit(M_MOV, CL, num(16 - count));
    emit(op == OP_SHL ? M_SHR : M_SHL, BX, CL);
    emit(M_MOV, CL, num(count));
    emit(op == OP_SHL ? M_SHL : M_SHR, into, CL);
    emit(M_OR, into, BX);
    emit(left, from, CL);
}

bool Lowerer::lower_shift(const Insn& insn) {
    Entry b = take(), a = take();
    free_ax();
    if (b.kind == Kind::CONST && insn.op == OP_SHL && low_word_only()) {  // the low word shifted alone
        load(a, AX, NO_REG, DI);
        uint32_t count = uint32_t(b.value) & 31;
        if (count >= 16) {
            emit(M_XOR, AX, AX);
        } else if (count <= 2) {
            for (uint32_t i = 0; i < count; ++i) emit(M_SHL, AX, num(1));
        } else {
            emit(M_MOV, CL, num(count));
            emit(M_SHL, AX, CL);
        }
        push_reg();
        return true;
    }
    if (b.kind == Kind::CONST && insn.op != OP_ROTL && insn.op != OP_ROTR) {
        load(a, AX, DX, DI);
        shift_by_constant(insn.op, uint32_t(b.value));
    } else {
        load_operands({{b, CX, NO_REG}, {a, AX, DX}});
        static const struct {
            uint8_t op;
            Helper helper;
            const char* name;
        } shifts[] = {{OP_SHL, SHL32, "shl32"}, {OP_SHR_S, SAR32, "sar32"}, {OP_SHR_U, SHR32, "shr32"},
                      {OP_ROTL, ROTL32, "rotl32"}, {OP_ROTR, ROTR32, "rotr32"}};
        for (const auto& s : shifts)
            if (s.op == insn.op) {
                use_.helpers[s.helper] = true;
                emit(M_CALL, symbol(s.name));
            }
    }
    push_reg();
    return true;
}

bool Lowerer::lower_extend(const Insn& insn) {
    Entry a = take();
    free_ax();
    load(a, AX, NO_REG, DI);
    if (insn.op == OP_EXTEND8_S) emit(M_CBW);
    emit(M_CWD);
    push_reg();
    return true;
}

bool Lowerer::lower_call(const Insn& insn) {
    uint32_t index = insn.a;
    const FuncType& type = m_.type_of(index);
    if (index < m_.imports.size()) return intrinsic(m_.imports[index]);
    size_t params = type.params.size(), first = state_.stack.size() - params;
    uint32_t bytes = 0;
    for (size_t p = 0; p < params; ++p) {
        Entry& arg = state_.stack[first + p];
        bool word = calls_.param_word(index, p);
        if (arg.kind != Kind::MEM) {
            arg.low_only = word;
            arg.stacked_fit = false;
        } else if (stacked_bytes(arg) != (word ? 2 : arg.size)) {
            return fail("an argument pushed in another width than the callee takes");
        }
        bytes += stacked_bytes(arg);
    }
    flush_all();
    emit(M_CALL, symbol("f" + std::to_string(index)));
    state_.stack.resize(first);
    state_.pushed -= bytes;
    if (!type.results.empty()) push_reg();
    return true;
}

bool Lowerer::lower_call_indirect(const Insn& insn) {
    uint32_t type_index = insn.a;
    // Functions of equal types share a table; slots of other types lead to the trap.
    uint32_t canonical = type_index;
    for (uint32_t t = 0; t < type_index; ++t)
        if (m_.types[t] == m_.types[type_index]) {
            canonical = t;
            break;
        }
    use_.call_tables.insert(canonical);
    const FuncType& type = m_.types[type_index];
    for (size_t p = state_.stack.size() - 1 - type.params.size(); p + 1 < state_.stack.size(); ++p) {
        Entry& arg = state_.stack[p];  // every argument whole
        if (arg.kind != Kind::MEM) arg.low_only = arg.stacked_fit = false;
        else if (stacked_bytes(arg) != arg.size) return fail("an argument pushed in another width than the callee takes");
    }
    Entry index = take();
    bool in_registers = false;
    if (index.kind == Kind::REG) {
        move_from_pair(BX, CX);
        in_registers = true;
    }
    flush_all();
    if (!in_registers) load(index, BX, CX, DI);
    int bad = new_label(), good = new_label();
    jump_if_index_below(uint32_t(m_.table.size()), good, bad);
    place(bad);
    emit(M_JMP, symbol("trap"));
    place(good);
    emit(M_SHL, BX, num(1));
    emit(M_CALL, code_table(symbol("T" + std::to_string(canonical)), BX));
    state_.stack.resize(state_.stack.size() - type.params.size());
    state_.pushed -= uint32_t(4 * type.params.size());
    if (!type.results.empty()) push_reg();
    return true;
}

}  // namespace w86
