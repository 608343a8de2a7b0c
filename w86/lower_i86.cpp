// The lowering of the imports of the module "i86" (platform/dos/i86.h lists them): each
// expands in place.
#include <algorithm>

#include "platform/dos/i86.h"
#include "w86/i86_imports.h"
#include "w86/lower.h"

namespace w86 {

// INT vector with the register set at the pointer on top: the carry goes in and comes out.
void Lowerer::software_interrupt(uint8_t vector) {
    load_operands({{take(), SI, NO_REG}});
    emit(M_PUSH, BP);
    emit(M_PUSH, SI);
    emit(M_CMP, field(SI, I86_REGS_CARRY, "byte"), num(1));  // CF = 1 when the carry field is 0
    emit(M_CMC);
    emit(M_MOV, AX, field(SI, I86_REGS_AX));
    emit(M_MOV, BX, field(SI, I86_REGS_BX));
    emit(M_MOV, CX, field(SI, I86_REGS_CX));
    emit(M_MOV, DX, field(SI, I86_REGS_DX));
    emit(M_MOV, DI, field(SI, I86_REGS_DI));
    emit(M_MOV, SI, field(SI, I86_REGS_SI));
    emit(M_INT, hex2(vector));
    emit(M_PUSH, SI);  // from here on only instructions that keep the flags
    emit(M_MOV, SI, SP);
    emit(M_MOV, SI, field(SI, 2));
    emit(M_POP, field(SI, I86_REGS_SI, "word"));
    emit(M_MOV, field(SI, I86_REGS_AX), AX);
    emit(M_MOV, field(SI, I86_REGS_BX), BX);
    emit(M_MOV, field(SI, I86_REGS_CX), CX);
    emit(M_MOV, field(SI, I86_REGS_DX), DX);
    emit(M_MOV, field(SI, I86_REGS_DI), DI);
    emit(M_MOV, AL, num(0));
    emit(M_ADC, AL, num(0));
    emit(M_MOV, field(SI, I86_REGS_CARRY), AL);
    emit(M_POP, SI);
    emit(M_POP, BP);
    emit(M_PUSH, DS);  // some calls answer in ES
    emit(M_POP, ES);
}

// Byte reads of port DX until one gives the byte expected (BL, or an immediate) or the count
// of reads is done: AX 1 when one gave it, else 0. A read is IN, CMP and a branch; the reads go
// two to a turn of LOOPNE, so that every other branch is a JE not taken, a quarter of the
// LOOPNE's time on an 8088. An odd count takes its first read alone, CX counts the first turns
// and SI the rounds of 65,536 turns after them; a constant count is halved here, a count in
// SI:CX by the program.
void Lowerer::wait_loop(const Entry& count, const Operand& expected) {
    int even = new_label(), turn = new_label(), round = new_label(), seen = new_label(), done = new_label();
    bool constant = count.kind == Kind::CONST;
    uint32_t reads = uint32_t(count.value);
    if (constant) {
        set_reg(CX, (reads >> 1) & 0xFFFF);
        set_reg(SI, reads >> 17);
    } else {
        emit(M_SHR, SI, num(1));
        emit(M_RCR, CX, num(1));
        emit(M_JNC, label(even));
    }
    if (!constant || (reads & 1)) {
        emit(M_IN, AL, DX);
        emit(M_CMP, AL, expected);
        emit(M_JE, label(seen));
    }
    place(even);
    if (!constant || ((reads >> 1) & 0xFFFF) == 0) emit(M_JCXZ, label(round));
    place(turn);
    emit(M_IN, AL, DX);
    emit(M_CMP, AL, expected);
    emit(M_JE, label(seen));
    emit(M_IN, AL, DX);
    emit(M_CMP, AL, expected);
    emit(M_LOOPNE, label(turn));
    emit(M_JE, label(seen));
    place(round);
    emit(M_SUB, SI, num(1));
    emit(M_JNC, label(turn));
    emit(M_XOR, AX, AX);
    emit(M_JMP, label(done, true));
    place(seen);
    emit(M_MOV, AX, num(1));
    place(done);
}

// IN, OUT and the wait of a port.
void Lowerer::port_intrinsic(I86Id id, const std::vector<Entry>& args) {
    if (id == I86_IN8 || id == I86_IN16) {
        load_operands({{args[0], DX, NO_REG}});
        if (id == I86_IN8) {
            emit(M_IN, AL, DX);
            emit(M_XOR, AH, AH);
        } else {
            emit(M_IN, AX, DX);
        }
    } else if (id == I86_OUT8 || id == I86_OUT16) {
        load_operands({{args[1], AX, NO_REG}, {args[0], DX, NO_REG}});
        emit(M_OUT, DX, id == I86_OUT8 ? AL : AX);
    } else {
        std::vector<Target> loads = {{args[0], DX, NO_REG}};
        bool constant_byte = args[1].kind == Kind::CONST;
        if (!constant_byte) loads.push_back({args[1], BX, NO_REG});
        if (args[2].kind != Kind::CONST) loads.push_back({args[2], CX, SI});
        std::reverse(loads.begin(), loads.end());  // the top of the stack first
        load_operands(loads);
        wait_loop(args[2], constant_byte ? imm(uint32_t(args[1].value & 0xFF)) : Operand(BL));
    }
}

// A byte, word or dword at segment:offset; the dword with interrupts off between its halves.
void Lowerer::far_read_intrinsic(I86Id id, const std::vector<Entry>& args) {
    load_operands({{args[1], BX, NO_REG}, {args[0], CX, NO_REG}});
    emit(M_MOV, ES, CX);
    if (id == I86_FAR_READ8) {
        emit(M_MOV, AL, segment_memory(ES, BX));
        emit(M_XOR, AH, AH);
    } else if (id == I86_FAR_READ16) {
        emit(M_MOV, AX, segment_memory(ES, BX));
    } else {
        emit(M_PUSHF);
        emit(M_CLI);
        emit(M_MOV, AX, segment_memory(ES, BX));
        emit(M_MOV, DX, segment_memory(ES, BX, 2));
        emit(M_POPF);
    }
    emit(M_PUSH, DS);
    emit(M_POP, ES);
}

// The interrupt vectors through DOS, and the addresses of the start-up's two handlers.
void Lowerer::vector_intrinsic(I86Id id, const std::vector<Entry>& args) {
    if (id == I86_GET_VECTOR) {
        load_operands({{args[0], AX, NO_REG}});
        emit(M_MOV, AH, hex2(0x35));
        emit(M_INT, hex2(0x21));
        emit(M_MOV, AX, BX);
        emit(M_MOV, DX, ES);
        emit(M_PUSH, DS);
        emit(M_POP, ES);
    } else if (id == I86_SET_VECTOR) {
        load_operands({{args[2], DX, NO_REG}, {args[1], CX, NO_REG}, {args[0], AX, NO_REG}});
        emit(M_MOV, AH, hex2(0x25));
        emit(M_PUSH, DS);
        emit(M_MOV, DS, CX);
        emit(M_INT, hex2(0x21));
        emit(M_POP, DS);
    } else {
        emit(M_MOV, AX, symbol(id == I86_IRET_HANDLER ? "iret_handler" : "end_handler"));
        emit(M_MOV, DX, CS);
    }
}

// PUSHF, and the timer's counter 0: latched, then its low and high bytes, no interrupt between.
void Lowerer::machine_intrinsic(I86Id id) {
    emit(M_PUSHF);
    if (id == I86_FLAGS) {
        emit(M_POP, AX);
        return;
    }
    emit(M_CLI);
    emit(M_XOR, AL, AL);
    emit(M_OUT, hex2(0x43), AL);
    emit(M_IN, AL, hex2(0x40));
    emit(M_MOV, AH, AL);
    emit(M_IN, AL, hex2(0x40));
    emit(M_XCHG, AL, AH);
    emit(M_POPF);
}

// REP MOVSB forwards or backwards, REP STOSB.
void Lowerer::string_intrinsic(I86Id id, const std::vector<Entry>& args) {
    load_operands({{args[2], CX, NO_REG}, {args[1], id == I86_FILL ? AX : SI, NO_REG}, {args[0], DI, NO_REG}});
    if (id == I86_FILL) {
        emit(M_REP_STOSB);
        return;
    }
    if (id == I86_COPY_BACK) emit(M_STD);
    emit(M_REP_MOVSB);
    if (id == I86_COPY_BACK) emit(M_CLD);
}

// send8(port, bytes, count, expected, reads): each byte written to the port, then read back
// until the port gives expected, at most reads times, as wait8 does; AX 0 at the first byte
// whose wait runs out, else 1. The first read of each wait is inline (the card mostly answers
// at once), two bytes to a turn of the LOOP that counts CX pairs down: a byte answered at
// once takes five instructions and half the LOOP. An odd count enters the turn at its second
// byte. The rest of a wait is wait8's loop, with the count and the pointer kept on the stack
// and DI telling which byte of the turn to go back to.
bool Lowerer::send_loop(const std::vector<Entry>& args) {
    const Entry& expected = args[3];
    const Entry& reads = args[4];
    if (expected.kind != Kind::CONST || reads.kind != Kind::CONST || uint32_t(reads.value) == 0)
        return fail("the import i86.send8 takes a constant byte and a constant count of reads of at least 1");
    load_operands({{args[2], CX, NO_REG}, {args[1], SI, NO_REG}, {args[0], DX, NO_REG}});
    Operand answer = imm(uint32_t(expected.value & 0xFF));
    int even = new_label(), first = new_label(), second = new_label(), counted = new_label(), sent = new_label();
    int slow_first = new_label(), slow_second = new_label(), slow = new_label(), done = new_label();
    Entry rest{Kind::CONST};
    rest.value = uint32_t(reads.value) - 1;
    auto send_byte = [&](int slow) {  // written, its first read compared: on to slow unless answered
        emit(M_LODSB);
        emit(M_OUT, DX, AL);
        emit(M_IN, AL, DX);
        emit(M_CMP, AL, answer);
        emit(M_JNE, label(slow));
    };
    emit(M_SHR, CX, num(1));
    emit(M_JNC, label(even));
    emit(M_ADD, CX, num(1));
    emit(M_JMP, label(second, true));
    place(even);
    emit(M_JCXZ, label(sent));
    place(first);
    send_byte(slow_first);
    place(second);
    send_byte(slow_second);
    place(counted);
    emit(M_LOOP, label(first));
    place(sent);
    emit(M_MOV, AX, num(1));
    emit(M_JMP, label(done, true));
    place(slow_first);
    emit(M_XOR, DI, DI);
    emit(M_JMP, label(slow, true));
    place(slow_second);
    emit(M_MOV, DI, num(1));
    place(slow);
    emit(M_PUSH, CX);
    emit(M_PUSH, SI);
    wait_loop(rest, answer);
    emit(M_POP, SI);
    emit(M_POP, CX);
    emit(M_TEST, AX, AX);
    emit(M_JZ, label(done));
    emit(M_TEST, DI, DI);
    emit(M_JZ, label(second));
    emit(M_JMP, label(counted));
    place(done);
    return true;
}

// read_text8(port, bytes, count): bytes read from port DX and stored at DI until one is a
// control character (below 20h, or 7Fh) or CX reads are done; AX the reads, that byte's
// included. A plain byte takes IN, STOSB, two compares and the LOOPNE.
void Lowerer::read_text_loop(const std::vector<Entry>& args) {
    load_operands({{args[2], CX, NO_REG}, {args[1], DI, NO_REG}, {args[0], DX, NO_REG}});
    int next = new_label(), control = new_label(), counted = new_label(), done = new_label();
    emit(M_MOV, BX, CX);
    emit(M_JCXZ, label(done));
    place(next);
    emit(M_IN, AL, DX);
    emit(M_STOSB);
    emit(M_CMP, AL, hex2(0x20));
    emit(M_JB, label(control));
    emit(M_CMP, AL, hex2(0x7F));
    emit(M_LOOPNE, label(next));
    emit(M_JMP, label(counted, true));
    place(control);
    emit(M_DEC, CX);  // the LOOPNE did not count this read
    place(counted);
    emit(M_SUB, BX, CX);
    place(done);
    emit(M_MOV, AX, BX);
}

// REPNE SCASB (scan8, far_scan8) or REPE SCASB (skip8) over CX bytes at ES:DI for AL: AX the
// index of the first byte that stopped it, or the count when none did.
void Lowerer::scan_intrinsic(I86Id id, const std::vector<Entry>& args) {
    bool far = id == I86_FAR_SCAN8;
    if (far) {
        load_operands({{args[3], CX, NO_REG}, {args[2], AX, NO_REG}, {args[1], DI, NO_REG}, {args[0], DX, NO_REG}});
        emit(M_MOV, ES, DX);
    } else {
        load_operands({{args[2], CX, NO_REG}, {args[1], AX, NO_REG}, {args[0], DI, NO_REG}});
    }
    int done = new_label();
    emit(M_MOV, BX, CX);
    emit(M_JCXZ, label(done));
    emit(id == I86_SKIP8 ? M_REPE_SCASB : M_REPNE_SCASB);
    emit(id == I86_SKIP8 ? M_JE : M_JNE, label(done));
    emit(M_SUB, BX, CX);
    emit(M_SUB, BX, num(1));
    place(done);
    emit(M_MOV, AX, BX);
    if (!far) return;
    emit(M_PUSH, DS);
    emit(M_POP, ES);
}

// span8(bytes, low, high): the bytes from SI on that lie in low to high - 1, a LODSB loop that
// the text's 0 ends (low is at least 1): AX their number.
bool Lowerer::span_loop(const std::vector<Entry>& args) {
    const Entry& low = args[1];
    const Entry& high = args[2];
    if (low.kind != Kind::CONST || high.kind != Kind::CONST || uint8_t(low.value) == 0 ||
        uint8_t(high.value) <= uint8_t(low.value))
        return fail("the import i86.span8 takes constant bounds, the low one at least 1 and below the high one");
    load_operands({{args[0], SI, NO_REG}});
    int next = new_label();
    emit(M_MOV, BX, SI);
    place(next);
    emit(M_LODSB);
    emit(M_SUB, AL, hex2(uint8_t(low.value)));
    emit(M_CMP, AL, hex2(uint8_t(uint8_t(high.value) - uint8_t(low.value))));
    emit(M_JB, label(next));
    emit(M_MOV, AX, SI);
    emit(M_SUB, AX, BX);
    emit(M_DEC, AX);  // the byte that ended it
    return true;
}

bool Lowerer::intrinsic(const Import& im) {
    const I86Import* info = find_i86_import(im);
    if (!info) return fail("the import " + im.module + "." + im.name + " is not provided");
    if (info->id == I86_INT21 || info->id == I86_INT15) {
        free_ax();
        software_interrupt(info->id == I86_INT21 ? 0x21 : 0x15);
        return true;
    }
    std::vector<Entry> args(info->parameters);
    for (int i = info->parameters - 1; i >= 0; --i) args[size_t(i)] = take();
    free_ax();
    switch (info->id) {
    case I86_IN8:
    case I86_IN16:
    case I86_OUT8:
    case I86_OUT16:
    case I86_WAIT8: port_intrinsic(info->id, args); break;
    case I86_SEND8:
        if (!send_loop(args)) return false;
        break;
    case I86_READ_TEXT8: read_text_loop(args); break;
    case I86_SPAN8:
        if (!span_loop(args)) return false;
        break;
    case I86_SCAN8:
    case I86_SKIP8:
    case I86_FAR_SCAN8: scan_intrinsic(info->id, args); break;
    case I86_FAR_COPY:  // far_copy(dst, segment, offset, count): DS is the source's for the copy
        load_operands({{args[3], CX, NO_REG}, {args[2], SI, NO_REG}, {args[1], DX, NO_REG}, {args[0], DI, NO_REG}});
        emit(M_PUSH, DS);
        emit(M_MOV, DS, DX);
        emit(M_REP_MOVSB);
        emit(M_POP, DS);
        break;
    case I86_FAR_READ8:
    case I86_FAR_READ16:
    case I86_FAR_READ32: far_read_intrinsic(info->id, args); break;
    case I86_GET_VECTOR:
    case I86_SET_VECTOR:
    case I86_IRET_HANDLER:
    case I86_END_HANDLER: vector_intrinsic(info->id, args); break;
    case I86_FLAGS:
    case I86_TIMER_COUNT: machine_intrinsic(info->id); break;
    case I86_STI: emit(M_STI); break;
    case I86_COPY:
    case I86_COPY_BACK:
    case I86_FILL: string_intrinsic(info->id, args); break;
    default: return fail("the import i86." + im.name + " has no lowering");
    }
    if (info->result_bits) push_reg(info->result_bits <= 16);
    return true;
}

}  // namespace w86
