// The lowering of control flow: blocks, branches, conditions and the function's end.
#include <map>

#include "w86/lower.h"

namespace w86 {
namespace {

// A comparison's jumps: on the high words (taken when they decide the result true) and on the
// low words, compared unsigned.
struct CompareJumps {
    uint8_t op, negation;
    Mnemonic high, low;
};
const CompareJumps COMPARES[] = {
    {OP_EQ, OP_NE, M_JE, M_JE},     {OP_NE, OP_EQ, M_JNE, M_JNE},   {OP_LT_S, OP_GE_S, M_JL, M_JB},
    {OP_LT_U, OP_GE_U, M_JB, M_JB}, {OP_GT_S, OP_LE_S, M_JG, M_JA}, {OP_GT_U, OP_LE_U, M_JA, M_JA},
    {OP_LE_S, OP_GT_S, M_JL, M_JBE}, {OP_LE_U, OP_GT_U, M_JB, M_JBE}, {OP_GE_S, OP_LT_S, M_JG, M_JAE},
    {OP_GE_U, OP_LT_U, M_JA, M_JAE},
};
const CompareJumps& compare_jumps(uint8_t op) { return COMPARES[op - OP_EQ]; }

uint32_t result_bytes(const Insn& insn) { return insn.block_type == 2 ? 8 : insn.block_type == 1 ? 4 : 0; }

}  // namespace

void Lowerer::epilogue() {
    if (locals_bytes_ + state_.pushed > 0) emit(M_MOV, SP, BP);
    emit(M_POP, BP);
    if (param_bytes_) emit(M_RET, num(param_bytes_));
    else emit(M_RET);
}

// An i64 result where control meets: the 8 bytes right above the frame's on the machine stack.
void Lowerer::result_to_canonical(uint32_t bytes, uint32_t base_pushed) {
    if (bytes == 4) {
        load(take(), AX, DX, DI);
        drop_bytes(state_.pushed - base_pushed);
        return;
    }
    flush_all();
    take();
    if (state_.pushed - 8 == base_pushed) return;
    emit(M_POP, AX);
    emit(M_POP, DX);
    emit(M_POP, BX);
    emit(M_POP, CX);
    drop_bytes(state_.pushed - 8 - base_pushed);
    emit(M_PUSH, CX);
    emit(M_PUSH, BX);
    emit(M_PUSH, DX);
    emit(M_PUSH, AX);
}

// A branch to target from the current state, which the caller keeps or discards.
void Lowerer::transfer(Frame& target) {
    uint32_t result = target.kind != FRAME_LOOP ? target.result : 0;
    if (target.kind == FRAME_FUNCTION) {
        if (result) load(take(), AX, result_high(), DI);
        epilogue();
        return;
    }
    target.used = true;
    if (result) result_to_canonical(result, target.pushed);
    else drop_bytes(state_.pushed - target.pushed);
    emit(M_JMP, label(target.label));
}

// At the end of a block that control reaches by more than one way: the result in DX:AX, or
// an i64 result on the machine stack.
void Lowerer::make_canonical(const Frame& f) {
    if (f.result) result_to_canonical(f.result, f.pushed);
    else drop_bytes(state_.pushed - f.pushed);
    take_frame_result(f);
}

// The operand stack as the block leaves it, whichever way control came: the block's own
// entries gone, its result (if any) where make_canonical puts it.
void Lowerer::take_frame_result(const Frame& f) {
    state_.stack.resize(f.depth);
    state_.pushed = f.pushed;
    if (f.result == 4) push_reg();
    if (f.result == 8) {
        push(Entry{Kind::MEM, 8});
        pushed_on_machine_stack(8);
    }
}

// A branch that needs nothing but the jump: no result to move and nothing to pop.
bool Lowerer::transfer_is_jump(const Frame& target) const {
    if (target.kind == FRAME_FUNCTION) return false;
    uint32_t result = target.kind != FRAME_LOOP ? target.result : 0;
    if (result == 8) return false;
    if (result && (state_.stack.empty() || state_.stack.back().kind != Kind::REG || state_.stack.back().zero_high))
        return false;
    return state_.pushed == target.pushed;
}

void Lowerer::compare_jump(uint8_t op, const Pair& a, const Pair& b, int target) {
    const CompareJumps& c = compare_jumps(op);
    if (op == OP_EQ || op == OP_NE) {
        if (b.immediate && b.value == 0 && a.low.form == Operand::REG && a.low.reg == AX) {
            emit(M_OR, AX, DX);
            emit(op == OP_EQ ? M_JZ : M_JNZ, label(target));
            return;
        }
        int skip = new_label();
        emit(M_CMP, a.low, b.low);
        emit(M_JNE, label(op == OP_EQ ? skip : target));
        emit(M_CMP, a.high, b.high);
        emit(op == OP_EQ ? M_JE : M_JNE, label(target));
        if (op == OP_EQ) place(skip);
        return;
    }
    int skip = new_label();
    emit(M_CMP, a.high, b.high);
    emit(c.high, label(target));
    emit(M_JNE, label(skip));
    emit(M_CMP, a.low, b.low);
    emit(c.low, label(target));
    place(skip);
}

// The comparisons with shorter forms: a value below 64 Ki against a constant below 64 Ki or a
// local. True when it made the jump.
bool Lowerer::condition_special(int op, const Entry& a, const Entry& b, int target) {
    if (a.kind == Kind::REG && a.zero_high && b.kind == Kind::CONST && (uint32_t(b.value) >> 16) == 0) {
        // Both below 64 Ki: signed or not, the low words decide.
        static const Mnemonic jumps[] = {M_JE, M_JNE, M_JB, M_JB, M_JA, M_JA, M_JBE, M_JBE, M_JAE, M_JAE};
        emit(M_CMP, AX, imm(uint32_t(b.value)));
        emit(jumps[op - OP_EQ], label(target));
        return true;
    }
    if (a.kind == Kind::REG && a.zero_high && b.kind == Kind::LOCAL && (op == OP_EQ || op == OP_NE) &&
        word_param(b.local)) {  // both high words 0
        emit(M_CMP, AX, local_word(b.local, 0));
        emit(op == OP_EQ ? M_JE : M_JNE, label(target));
        return true;
    }
    if (a.kind == Kind::REG && a.zero_high && b.kind == Kind::LOCAL && (op == OP_EQ || op == OP_NE)) {
        int skip = new_label();
        emit(M_CMP, AX, local_word(b.local, 0));
        emit(M_JNE, label(op == OP_EQ ? skip : target));
        emit(M_CMP, local_word(b.local, 2), num(0));
        emit(op == OP_EQ ? M_JE : M_JNE, label(target));
        if (op == OP_EQ) place(skip);
        return true;
    }
    return false;
}

// Two values below 65,536: signed or not, their low words decide.
bool Lowerer::compare_words(int op, const Entry& a, const Entry& b, int target) {
    if (!fits_word(a) || !fits_word(b)) return false;
    static const Mnemonic jumps[] = {M_JE, M_JNE, M_JB, M_JB, M_JA, M_JA, M_JBE, M_JBE, M_JAE, M_JAE};
    Mnemonic jump = jumps[op - OP_EQ];
    if (a.kind == Kind::LOCAL && b.kind == Kind::CONST) {
        emit(M_CMP, local_word(a.local, 0), imm(uint32_t(b.value)));
    } else if (b.kind == Kind::CONST || b.kind == Kind::LOCAL) {
        load(a, AX, NO_REG, DI);
        emit(M_CMP, AX, b.kind == Kind::CONST ? imm(uint32_t(b.value)) : local_word(b.local, 0));
    } else {
        load_operands({{b, BX, NO_REG}, {a, AX, NO_REG}});
        emit(M_CMP, AX, BX);
    }
    emit(jump, label(target));
    return true;
}

// Takes the condition (a value, or the operands of the pending comparison) and jumps to the
// near label when it is sense.
void Lowerer::condition_jump(bool sense, int target) {
    int op = pending_compare_;
    pending_compare_ = -1;
    if (op == OP_EQZ) {
        op = -1;
        sense = !sense;
    }
    if (op < 0) {
        Entry c = take();
        switch (c.kind) {
        case Kind::CONST:
            if ((uint32_t(c.value) != 0) == sense) emit(M_JMP, label(target));
            return;
        case Kind::REG:
            if (c.zero_high) emit(M_TEST, AX, AX);
            else emit(M_OR, AX, DX);
            break;
        case Kind::LOCAL:
            if (fits_word(c)) {
                emit(M_CMP, local_word(c.local, 0), num(0));
                break;
            }
            emit(M_MOV, BX, local_word(c.local, 0));
            emit(M_OR, BX, local_word(c.local, 2));
            break;
        case Kind::MEM:
            load(c, BX, CX, DI);
            emit(M_OR, BX, CX);
            break;
        }
        emit(sense ? M_JNZ : M_JZ, label(target));
        return;
    }
    Entry b = take();
    Entry a = take();
    free_ax();
    if (!sense) op = compare_jumps(uint8_t(op)).negation;
    if (compare_words(op, a, b, target) || condition_special(op, a, b, target)) return;
    Pair bo = operand_of(b);
    Pair ao;
    if (a.kind == Kind::LOCAL && !(b.kind == Kind::LOCAL) && !word_param(a.local)) {
        ao.low = local_word(a.local, 0);
        ao.high = local_word(a.local, 2);
    } else {
        load(a, AX, DX, DI);
        ao.low = AX;
        ao.high = DX;
    }
    compare_jump(uint8_t(op), ao, bo, target);
}

void Lowerer::compare_value() {
    int yes = new_label(), done = new_label();
    if (pending_compare_ < 0 || pending_compare_ == OP_EQZ) {
        // The value's entry is taken by condition_jump; DX:AX receives the result.
        Entry c = state_.stack.back();
        if (c.kind != Kind::REG) {
            state_.stack.pop_back();
            free_ax();
            push(c);
        }
    }
    condition_jump(true, yes);
    emit(M_XOR, AX, AX);
    emit(M_JMP, label(done, true));
    place(yes);
    emit(M_MOV, AX, num(1));
    place(done);
    push_reg(true);
}

void Lowerer::else_frame() {
    Frame& f = frames_.back();
    if (!dead_ && !f.dead_entry) transfer(f);
    if (!f.dead_entry) {
        place(f.else_label);
        state_.stack.resize(f.depth);
        state_.pushed = f.pushed;
    }
    f.has_else = true;
    dead_ = f.dead_entry;
}

void Lowerer::end_frame() {
    Frame f = frames_.back();
    frames_.pop_back();
    if (f.dead_entry) return;
    if (f.kind == FRAME_FUNCTION) {
        if (!dead_) {
            if (f.result) load(take(), AX, result_high(), DI);
            if (!state_.stack.empty())
                fail("the operand stack is not empty at the function's end (" + std::to_string(state_.stack.size()) +
                     " left)");
            epilogue();
        }
        return;
    }
    if (f.kind == FRAME_LOOP) return;  // falls through as it stands; its label is at the start
    bool joins = f.used || (f.kind == FRAME_IF && !f.has_else);
    if (!dead_) {
        if (joins) make_canonical(f);
    } else if (joins) {
        take_frame_result(f);
    }
    if (f.kind == FRAME_IF && !f.has_else) place(f.else_label);
    if (joins) place(f.label);
    dead_ = dead_ && !joins;
}

bool Lowerer::lower_unreachable(const Insn&) {
    emit(M_JMP, symbol("trap"));
    dead_ = true;
    return true;
}

bool Lowerer::lower_nop(const Insn&) { return true; }

bool Lowerer::lower_block(const Insn& insn) {
    if (dead_) {
        frames_.push_back(Frame{FRAME_BLOCK, 0, 0, 0, 0, 0, true});
        return true;
    }
    flush_all();
    Frame f{insn.op == OP_LOOP ? FRAME_LOOP : FRAME_BLOCK, new_label(), 0, state_.stack.size(), state_.pushed,
            result_bytes(insn), false};
    if (insn.op == OP_LOOP) place(f.label);
    frames_.push_back(f);
    return true;
}

bool Lowerer::lower_if(const Insn& insn) {
    if (dead_) return lower_block(insn);
    size_t operands = condition_operands();
    if (state_.stack.size() > operands) flush_upto(state_.stack.size() - operands - 1);
    int then = new_label();
    Frame f{FRAME_IF, new_label(), new_label(), 0, 0, result_bytes(insn), false};
    if (near_site(f.else_label)) {
        condition_jump(false, f.else_label);
    } else {
        condition_jump(true, then);
        emit(M_JMP, label(f.else_label));
    }
    place(then);
    f.depth = state_.stack.size();
    f.pushed = state_.pushed;
    frames_.push_back(f);
    return true;
}

bool Lowerer::lower_else(const Insn&) {
    else_frame();
    return true;
}

bool Lowerer::lower_end(const Insn&) {
    end_frame();
    return true;
}

bool Lowerer::lower_br(const Insn& insn) {
    transfer(frame_at(insn.a));
    dead_ = true;
    return true;
}

bool Lowerer::lower_br_if(const Insn& insn) {
    int skip = new_label();
    Frame& target = frame_at(insn.a);
    // The state after the condition is taken decides; it is the same in both passes.
    State after = state_;
    after.stack.resize(after.stack.size() - condition_operands());
    State current = state_;
    state_ = after;
    bool plain_jump = transfer_is_jump(target);
    // A comparison may push a pending DX:AX below its operands first.
    if (condition_operands() == 2)
        for (const Entry& e : after.stack)
            if (e.kind == Kind::REG) plain_jump = false;
    state_ = current;
    if (near_site(target.label) && plain_jump && target.kind != FRAME_FUNCTION) {
        condition_jump(true, target.label);
        target.used = true;
        place(skip);
        return true;
    }
    condition_jump(false, skip);
    State saved = state_;
    transfer(frame_at(insn.a));
    state_ = saved;
    place(skip);
    return true;
}

bool Lowerer::lower_br_table(const Insn& insn) {
    Entry index = take();
    load(index, BX, CX, DI);
    int table = new_label(), in_range = new_label(), outside = new_label();
    uint32_t count = uint32_t(insn.targets.size() - 1);
    jump_if_index_below(count, in_range, outside);
    place(outside);
    // The default's stub is first, right after the jump to it.
    std::map<uint32_t, int> stub_for_depth;
    for (uint32_t depth : insn.targets)
        if (!stub_for_depth.count(depth)) stub_for_depth[depth] = new_label();
    emit(M_JMP, label(stub_for_depth[insn.targets.back()]));
    place(in_range);
    emit(M_SHL, BX, num(1));
    emit(M_JMP, code_table(label(table), BX));
    place(table);
    for (uint32_t i = 0; i < count; ++i) emit(M_DW, label(stub_for_depth[insn.targets[i]]));
    for (const auto& [depth, stub] : stub_for_depth) {
        place(stub);
        State saved = state_;
        transfer(frame_at(depth));
        state_ = saved;
    }
    dead_ = true;
    return true;
}

bool Lowerer::lower_return(const Insn&) {
    transfer(frames_.front());
    dead_ = true;
    return true;
}

}  // namespace w86
