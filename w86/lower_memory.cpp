// The lowering of memory accesses and of the i64 operations: an i64 value is a constant, a
// local's four words or 8 bytes on the machine stack (the lowest word on top), never in
// registers between instructions.
#include "w86/lower.h"

namespace w86 {

bool Lowerer::memory_operand(const Entry& address, uint32_t offset, uint32_t width, Operand* at) {
    if (address.kind == Kind::CONST) {
        uint64_t to = uint32_t(address.value) + uint64_t(offset);
        if (to + width > 0x10000) return fail("a constant address past 64 KiB (" + hex(to) + ")");
        *at = memory(NO_REG, uint32_t(to));
        return true;
    }
    if (offset >= 0x10000) return fail("an address offset past 64 KiB (" + hex(offset) + ")");
    if (address.kind == Kind::LOCAL) emit(M_MOV, BX, local_word(address.local, 0));
    else if (address.kind == Kind::REG) emit(M_MOV, BX, AX);
    else load(address, BX, NO_REG, SI);
    *at = memory(BX, offset);
    return true;
}

void Lowerer::push_wide() {
    push(Entry{Kind::MEM, 8});
    pushed_on_machine_stack(8);
}

// DX:AX onto the machine stack as an i64, its high words the sign of DX or 0.
void Lowerer::push_extended(bool is_signed) {
    if (is_signed) {
        emit(M_MOV, BX, AX);
        emit(M_MOV, AX, DX);
        emit(M_CWD);
        emit(M_PUSH, DX);
        emit(M_PUSH, DX);
        emit(M_PUSH, AX);
        emit(M_PUSH, BX);
    } else {
        emit(M_XOR, BX, BX);
        emit(M_PUSH, BX);
        emit(M_PUSH, BX);
        emit(M_PUSH, DX);
        emit(M_PUSH, AX);
    }
    push_wide();
}

bool Lowerer::lower_load(const Insn& insn) {
    Entry address = take();
    uint8_t op = insn.op;
    if (op == OP_LOAD64) {
        // A 64-bit value straight onto the machine stack.
        flush_all();
        Operand at;
        if (!memory_operand(address, insn.b, 8, &at)) return false;
        for (int word = 3; word >= 0; --word) emit(M_PUSH, with_size(word ? plus(at, 2 * word) : at, "word"));
        push_wide();
        return true;
    }
    bool wide = op >= OP_I64_LOAD8_S && op <= OP_I64_LOAD32_U;
    if (wide) flush_all();
    else free_ax();
    bool is32 = op == OP_LOAD32 || op == OP_I64_LOAD32_S || op == OP_I64_LOAD32_U;
    bool is16 = op == OP_LOAD16_S || op == OP_LOAD16_U || op == OP_I64_LOAD16_S || op == OP_I64_LOAD16_U;
    bool is_signed = op == OP_LOAD8_S || op == OP_LOAD16_S || op == OP_I64_LOAD8_S || op == OP_I64_LOAD16_S ||
                     op == OP_I64_LOAD32_S;
    Operand at;
    if (!memory_operand(address, insn.b, is32 ? 4 : is16 ? 2 : 1, &at)) return false;
    bool low_only = !wide && low_word_only();  // the high word unmade: nothing reads it
    if (is32) {
        emit(M_MOV, AX, at);
        if (!low_only) emit(M_MOV, DX, plus(at, 2));
    } else if (is16) {
        emit(M_MOV, AX, at);
        if (is_signed && !low_only) emit(M_CWD);
    } else {
        emit(M_MOV, AL, at);
        if (is_signed) {
            emit(M_CBW);
            if (!low_only) emit(M_CWD);
        } else {
            emit(M_XOR, AH, AH);
        }
    }
    bool zero_high = !is32 && !is_signed;
    if (!wide) {
        push_reg(zero_high);
        return true;
    }
    if (zero_high) emit(M_XOR, DX, DX);
    push_extended(is_signed);
    return true;
}

// An i64 value stored whole from the machine stack: the address lies under its 8 bytes (what
// is under a pushed value is pushed too).
bool Lowerer::store_wide_from_stack(const Entry& address, uint32_t offset) {
    if (address.kind != Kind::MEM) return fail("a 64-bit value on the machine stack above an address that is not");
    emit(M_MOV, SI, SP);
    emit(M_MOV, BX, field(SI, 8));
    if (offset >= 0x10000) return fail("an address offset past 64 KiB (" + hex(offset) + ")");
    Operand at = memory(BX, offset);
    for (int word = 0; word < 4; ++word) emit(M_POP, with_size(word ? plus(at, 2 * word) : at, "word"));
    drop_bytes(stacked_bytes(address));
    state_.pushed -= 8 + stacked_bytes(address);
    return true;
}

// A value stored: an i64 narrowed first to what an i32 store of its width takes.
bool Lowerer::lower_store(const Insn& insn) {
    uint8_t op = insn.op;
    if (op == OP_I64_STORE8 || op == OP_I64_STORE16 || op == OP_I64_STORE32) {
        narrow_wide(take());
        if (failed_) return false;
        op = op == OP_I64_STORE8 ? OP_STORE8 : op == OP_I64_STORE16 ? OP_STORE16 : OP_STORE32;
    }
    Entry value = take();
    Entry address = take();
    uint32_t width = op == OP_STORE64 ? 8 : op == OP_STORE32 ? 4 : op == OP_STORE16 ? 2 : 1;
    if ((op == OP_STORE64) != (value.size == 8))
        return fail("a 64-bit value stored as a narrower one, or the other way round");
    if (value.kind == Kind::MEM && value.size == 8) return store_wide_from_stack(address, insn.b);
    Reg low = CX, high = DI;
    if (value.kind == Kind::REG) {
        low = AX, high = DX;
        if (value.zero_high && width > 2) emit(M_XOR, DX, DX);
    } else if (value.kind == Kind::MEM) {
        load(value, CX, DI, SI);
    }
    Operand at;
    if (!memory_operand(address, insn.b, width, &at)) return false;
    uint32_t words = width == 1 ? 1 : width / 2;
    if (value.kind == Kind::LOCAL) {  // word by word through CX
        for (uint32_t word = 0; word < words; ++word) {
            if (word && word_param(value.local)) {  // its high word, 0
                emit(M_MOV, with_size(plus(at, 2), "word"), imm(0));
                continue;
            }
            emit(M_MOV, CX, local_word(value.local, int(word * 2)));
            emit(M_MOV, word ? plus(at, int(word * 2)) : at, width == 1 ? CL : CX);
        }
        return true;
    }
    static const Reg LOW_BYTES[] = {AL, BL, CL, DL};
    for (uint32_t word = 0; word < words; ++word) {
        Operand where = word ? plus(at, int(word * 2)) : at;
        if (value.kind == Kind::CONST) {
            uint32_t part = uint32_t(value.value >> (16 * word)) & (width == 1 ? 0xFF : 0xFFFF);
            emit(M_MOV, with_size(where, width == 1 ? "byte" : "word"), imm(part));
        } else {
            emit(M_MOV, where, width == 1 ? LOW_BYTES[low] : word ? high : low);
        }
    }
    return true;
}

// The low 32 bits of an i64 entry as an i32 entry: a constant's, a local's first two words, or
// the top of the machine stack in DX:AX.
void Lowerer::narrow_wide(Entry e) {
    if (e.size != 8) {
        fail("a 32-bit value where a 64-bit one goes");
        return;
    }
    if (e.kind == Kind::CONST) {
        push(Entry{Kind::CONST, 4, uint64_t(uint32_t(e.value))});
    } else if (e.kind == Kind::LOCAL) {
        push(Entry{Kind::LOCAL, 4, 0, e.local});
    } else {
        // Everything below a pushed value is pushed: DX:AX holds nothing pending.
        emit(M_POP, AX);
        emit(M_POP, DX);
        drop_bytes(4);
        state_.pushed -= 8;
        push_reg();
    }
}

bool Lowerer::lower_wrap(const Insn&) {
    narrow_wide(take());
    return !failed_;
}

bool Lowerer::lower_extend64(const Insn& insn) {
    Entry a = take();
    flush_all();
    load(a, AX, DX, DI);
    push_extended(insn.op == OP_EXTEND_I32_S);
    return !failed_;
}

// An i64 entry's words into AX, DX, BX and CX, lowest first (everything below it pushed).
void Lowerer::load_wide(Entry e) {
    flush_all();
    static const Reg WORDS[] = {AX, DX, BX, CX};
    for (int word = 0; word < 4; ++word) {
        if (e.kind == Kind::CONST) set_reg(WORDS[word], uint32_t(e.value >> (16 * word)) & 0xFFFF);
        else if (e.kind == Kind::LOCAL) emit(M_MOV, WORDS[word], local_word(e.local, 2 * word));
        else emit(M_POP, WORDS[word]);
    }
    if (e.kind == Kind::MEM) state_.pushed -= 8;
}

// Shifts by 32 (a struct's two halves apart or together) move words; other counts shift the
// four words bit by bit, SI counting (the count taken modulo 64, as WebAssembly does).
bool Lowerer::lower_shift64(const Insn& insn) {
    Entry count = take();
    Entry a = take();
    if (a.size != 8 || count.size != 8) return fail("a 32-bit value where a 64-bit one goes");
    bool constant = count.kind == Kind::CONST;
    uint32_t n = uint32_t(count.value & 63);
    if (constant && n == 0) {
        push(a);
        return true;
    }
    if (constant && n == 32) {
        load_wide(a);
        shift64_by_32(insn.op);
        push_wide();
        return true;
    }
    if (count.kind == Kind::MEM) {  // on top of a, which is pushed as well
        emit(M_POP, SI);
        drop_bytes(6);
        state_.pushed -= 8;
    }
    load_wide(a);
    int turn = new_label(), done = new_label();
    if (constant) {
        emit(M_MOV, SI, num(n));
    } else {
        if (count.kind == Kind::LOCAL) emit(M_MOV, SI, local_word(count.local, 0));
        emit(M_AND, SI, num(63));
        emit(M_JZ, label(done));
    }
    place(turn);
    if (insn.op == OP_I64_SHL) {
        emit(M_SHL, AX, num(1));
        emit(M_RCL, DX, num(1));
        emit(M_RCL, BX, num(1));
        emit(M_RCL, CX, num(1));
    } else {
        emit(insn.op == OP_I64_SHR_S ? M_SAR : M_SHR, CX, num(1));
        emit(M_RCR, BX, num(1));
        emit(M_RCR, DX, num(1));
        emit(M_RCR, AX, num(1));
    }
    emit(M_SUB, SI, num(1));
    emit(M_JNZ, label(turn));
    place(done);
    emit(M_PUSH, CX);
    emit(M_PUSH, BX);
    emit(M_PUSH, DX);
    emit(M_PUSH, AX);
    push_wide();
    return true;
}

// The words of AX, DX, BX, CX (lowest first) shifted by 32 onto the machine stack.
void Lowerer::shift64_by_32(uint8_t op) {
    if (op == OP_I64_SHL) {
        emit(M_PUSH, DX);
        emit(M_PUSH, AX);
        emit(M_XOR, AX, AX);
        emit(M_PUSH, AX);
        emit(M_PUSH, AX);
    } else if (op == OP_I64_SHR_U) {
        emit(M_XOR, AX, AX);
        emit(M_PUSH, AX);
        emit(M_PUSH, AX);
        emit(M_PUSH, CX);
        emit(M_PUSH, BX);
    } else {
        emit(M_MOV, AX, CX);
        emit(M_CWD);
        emit(M_PUSH, DX);
        emit(M_PUSH, DX);
        emit(M_PUSH, CX);
        emit(M_PUSH, BX);
    }
}

// and, or, xor: both values on the machine stack, the second's words into the first's.
bool Lowerer::lower_binary64(const Insn& insn) {
    size_t n = state_.stack.size();
    if (n < 2 || state_.stack[n - 1].size != 8 || state_.stack[n - 2].size != 8)
        return fail("a 32-bit value where a 64-bit one goes");
    flush_all();
    Mnemonic op = insn.op == OP_I64_AND ? M_AND : insn.op == OP_I64_OR ? M_OR : M_XOR;
    emit(M_MOV, SI, SP);
    for (int word = 0; word < 4; ++word) {
        emit(M_MOV, AX, field(SI, 2 * word));
        emit(op, field(SI, 8 + 2 * word), AX);
    }
    drop_bytes(8);
    state_.pushed -= 8;
    take();
    return true;
}

// eqz, eq, ne: the words ORed (eqz) or XORed pairwise and ORed, then 1 or 0 in AX.
bool Lowerer::lower_compare64(const Insn& insn) {
    size_t operands = insn.op == OP_I64_EQZ ? 1 : 2;
    size_t n = state_.stack.size();
    for (size_t i = 0; i < operands; ++i)
        if (n < operands || state_.stack[n - 1 - i].size != 8) return fail("a 32-bit value where a 64-bit one goes");
    int done = new_label();
    if (insn.op == OP_I64_EQZ) {
        load_wide(take());
        emit(M_OR, AX, DX);
        emit(M_OR, AX, BX);
        emit(M_OR, AX, CX);
    } else {
        flush_all();
        emit(M_MOV, SI, SP);
        emit(M_MOV, AX, field(SI, 0));
        emit(M_XOR, AX, field(SI, 8));
        for (int word = 1; word < 4; ++word) {
            emit(M_MOV, BX, field(SI, 2 * word));
            emit(M_XOR, BX, field(SI, 8 + 2 * word));
            emit(M_OR, AX, BX);
        }
    }
    emit(M_MOV, AX, num(0));  // keeps the flags
    emit(insn.op == OP_I64_NE ? M_JZ : M_JNZ, label(done, true));
    emit(M_MOV, AX, num(1));
    place(done);
    if (insn.op != OP_I64_EQZ) {
        drop_bytes(16);
        state_.pushed -= 16;
        take();
        take();
    }
    push_reg(true);
    return true;
}

}  // namespace w86
