// Real-mode service calls for the DOS platform: one register set, one INT helper,
// far reads and the interrupt vectors. Only platform/dos (and its small DOS test tools) use this.
#pragma once
#include <stdint.h>

#include "platform/dos/i86.h"

// The registers a DOS or BIOS call takes and returns. DS and ES stay equal to the
// program's own segment: every buffer passed in DX is a near pointer.
struct DosRegs {
    uint16_t ax, bx, cx, dx, si, di;
    // CF into the call and out of it: set after it means the call failed (AX holds the error).
    // A handler that returns without touching the flags leaves it as it went in, so a call
    // that such a handler could ignore goes in with it set.
    bool carry;
};
// The 8086 code generator reads and writes the fields at the offsets of i86.h.
static_assert(__builtin_offsetof(DosRegs, ax) == I86_REGS_AX && __builtin_offsetof(DosRegs, bx) == I86_REGS_BX &&
                  __builtin_offsetof(DosRegs, cx) == I86_REGS_CX && __builtin_offsetof(DosRegs, dx) == I86_REGS_DX &&
                  __builtin_offsetof(DosRegs, si) == I86_REGS_SI && __builtin_offsetof(DosRegs, di) == I86_REGS_DI,
              "DosRegs's registers where i86.h puts them");
static_assert(__builtin_offsetof(DosRegs, carry) == I86_REGS_CARRY, "DosRegs's carry where i86.h puts it");
static_assert(sizeof(DosRegs) == I86_REGS_BYTES, "DosRegs as long as i86.h says: a field added goes there too");

// Split a register into its halves when building a call.
constexpr uint16_t reg_hl(uint8_t high, uint8_t low) { return uint16_t(high << 8 | low); }

// The near offset of a buffer in the program's segment (pointers are 32 bits, high half 0).
inline uint16_t near_offset(const void* p) { return uint16_t(uintptr_t(p)); }

// A segment and an offset, as an interrupt vector holds them.
struct FarAddress {
    uint16_t segment, offset;
};

#if defined(__wasm__)

// Through WebAssembly the machine operations are imports of the module "i86" (the list is in
// i86.h), which the 8086 code generator expands in place: INT n with the register set and the
// carry in and out, far reads (far_read32 with interrupts off between its halves, so that the
// timer cannot change the dword between them), the interrupt vectors (segment << 16 | offset),
// the addresses of a handler that returns at once and of one that calls the exported
// ctrl_c_exit with the program's own segments, PUSHF, the timer chip's counter 0, latched
// and read with interrupts off, and STI.
KORVSET_I86_DOS_IMPORTS(KORVSET_I86_DECLARE)

inline uint16_t cpu_flags() { return i86_flags(); }
inline uint16_t timer_count() { return i86_timer_count(); }
inline void enable_interrupts() { i86_sti(); }

// INT 15h AH=86h: wait CX:DX microseconds; true when the BIOS waited (carry clear after the
// call). The carry goes in set, so that a handler that returns without a word refuses.
inline bool bios_wait_us(uint32_t us) {
    DosRegs regs = {0x8600, 0, uint16_t(us >> 16), uint16_t(us), 0, 0, true};
    i86_int15(&regs);
    return !regs.carry;
}

template <uint8_t Vector>
inline void dos_int(DosRegs& regs) {
    static_assert(Vector == 0x21 || Vector == 0x15, "declare an i86 import for this vector");
    if (Vector == 0x21) i86_int21(&regs);
    else i86_int15(&regs);
}

inline uint8_t far_read8(uint16_t segment, uint16_t offset) { return i86_far_read8(segment, offset); }
inline uint16_t far_read16(uint16_t segment, uint16_t offset) { return i86_far_read16(segment, offset); }
inline uint32_t far_read32(uint16_t segment, uint16_t offset) { return i86_far_read32(segment, offset); }
// REPNE SCASB at segment:offset (the index of the first of count bytes that equals value, or
// count), and REP MOVSB from there to dst.
inline uint16_t far_scan8(uint16_t segment, uint16_t offset, uint8_t value, uint16_t count) {
    return i86_far_scan8(segment, offset, value, count);
}
inline void far_copy(void* dst, uint16_t segment, uint16_t offset, uint16_t count) {
    i86_far_copy(dst, segment, offset, count);
}

// The imports give a segment and offset as one segment << 16 | offset.
inline FarAddress far_address(uint32_t address) { return {uint16_t(address >> 16), uint16_t(address)}; }

inline FarAddress dos_get_vector(uint8_t vector) { return far_address(i86_get_vector(vector)); }
inline void dos_set_vector(uint8_t vector, FarAddress handler) {
    i86_set_vector(vector, handler.segment, handler.offset);
}
// The Ctrl-C handlers: one that returns at once, which tells DOS to carry on with the call it
// was in as if no key had come, and one that ends the run through ctrl_c_exit.
inline FarAddress dos_ignore_break_handler() { return far_address(i86_iret_handler()); }
inline FarAddress dos_end_on_break_handler() { return far_address(i86_end_handler()); }

#else

// Issue INT vector with regs in and out, the carry flag included. The vector must be a
// constant, hence the template. The flag is set in the same statement as the INT, so that no
// code the compiler places between them can change it; where the caller's carry is a
// constant, one of the two statements remains.
template <uint8_t Vector>
inline __attribute__((always_inline)) void dos_int(DosRegs& regs) {
    if (regs.carry) {
        asm volatile("stc\n\tint %[vector]"
                     : "+a"(regs.ax), "+b"(regs.bx), "+c"(regs.cx), "+d"(regs.dx),
                       "+S"(regs.si), "+D"(regs.di), "=@ccc"(regs.carry)
                     : [vector] "i"(Vector)
                     : "memory");
    } else {
        asm volatile("clc\n\tint %[vector]"
                     : "+a"(regs.ax), "+b"(regs.bx), "+c"(regs.cx), "+d"(regs.dx),
                       "+S"(regs.si), "+D"(regs.di), "=@ccc"(regs.carry)
                     : [vector] "i"(Vector)
                     : "memory");
    }
}

// Read a byte or a word at segment:offset through FS (the compiler never uses FS itself).
inline uint8_t far_read8(uint16_t segment, uint16_t offset) {
    uint8_t value;
    asm volatile("movw %w1, %%fs\n\tmovb %%fs:(%2), %0"
                 : "=q"(value)
                 : "r"(segment), "r"(uint32_t(offset)));
    return value;
}

inline uint16_t far_read16(uint16_t segment, uint16_t offset) {
    uint16_t value;
    asm volatile("movw %w1, %%fs\n\tmovw %%fs:(%2), %0"
                 : "=r"(value)
                 : "r"(segment), "r"(uint32_t(offset)));
    return value;
}

// One instruction reads the whole dword: an interrupt cannot come between its halves.
inline uint32_t far_read32(uint16_t segment, uint16_t offset) {
    uint32_t value;
    asm volatile("movw %w1, %%fs\n\tmovl %%fs:(%2), %0"
                 : "=r"(value)
                 : "r"(segment), "r"(uint32_t(offset)));
    return value;
}

// REPNE SCASB at segment:offset through ES: the index of the first of count bytes that equals
// value; count when none does.
inline uint16_t far_scan8(uint16_t segment, uint16_t offset, uint8_t value, uint16_t count) {
    uint32_t at = offset, left = count;
    bool found = false;
    if (left)
        asm("pushw %%es\n\tmovw %w4, %%es\n\trepne scasb\n\tpopw %%es"
            : "+D"(at), "+c"(left), "=@ccz"(found)
            : "a"(value), "r"(segment)
            : "memory");
    return uint16_t(count - left - (found ? 1 : 0));
}

// REP MOVSB of count bytes from segment:offset to dst, with DS the source's for the copy.
inline void far_copy(void* dst, uint16_t segment, uint16_t offset, uint16_t count) {
    uint32_t from = offset, left = count;
    asm volatile("pushw %%ds\n\tmovw %w3, %%ds\n\trep movsb\n\tpopw %%ds"
                 : "+D"(dst), "+S"(from), "+c"(left)
                 : "r"(segment)
                 : "memory");
}

// AH=35h answers in ES:BX, which DosRegs does not carry.
inline FarAddress dos_get_vector(uint8_t vector) {
    uint16_t segment, offset;
    asm volatile("pushw %%es\n\t"
                 "int $0x21\n\t"
                 "movw %%es, %w0\n\t"
                 "popw %%es"
                 : "=r"(segment), "=b"(offset)
                 : "a"(reg_hl(0x35, vector))
                 : "memory");
    return {segment, offset};
}

// AH=25h takes the handler in DS:DX; DS is the program's own again right after.
inline void dos_set_vector(uint8_t vector, FarAddress handler) {
    asm volatile("pushw %%ds\n\t"
                 "movw %w1, %%ds\n\t"
                 "int $0x21\n\t"
                 "popw %%ds"
                 :
                 : "a"(reg_hl(0x25, vector)), "r"(handler.segment), "d"(handler.offset)
                 : "memory");
}

// The FLAGS register as PUSHF stores it.
inline uint16_t cpu_flags() {
    uint16_t flags;
    asm volatile("pushfw\n\tpopw %0" : "=r"(flags));
    return flags;
}

// STI: a BIOS service may return with interrupts disabled, and the timer's tick needs them.
inline void enable_interrupts() { asm volatile("sti" ::: "memory"); }

// INT 15h AH=86h: wait CX:DX microseconds; true when the BIOS waited (carry clear after the
// call). The carry goes in set, so that a handler that returns without a word refuses.
inline bool bios_wait_us(uint32_t us) {
    bool refused;
    asm volatile("movb $0x86, %%ah\n\tstc\n\tint $0x15"
                 : "=@ccc"(refused)
                 : "c"(uint16_t(us >> 16)), "d"(uint16_t(us))
                 : "ax", "memory");
    return !refused;
}

// The timer chip's counter 0: the latch command (00h to port 43h), then its low and high
// bytes from port 40h, with interrupts off so that no handler's own reads come between.
inline uint16_t timer_count() {
    uint16_t count;
    asm volatile("pushfw\n\t"
                 "cli\n\t"
                 "xorb %%al, %%al\n\t"
                 "outb %%al, $0x43\n\t"
                 "inb $0x40, %%al\n\t"
                 "movb %%al, %%ah\n\t"
                 "inb $0x40, %%al\n\t"
                 "xchgb %%al, %%ah\n\t"
                 "popfw"
                 : "=a"(count));
    return count;
}

// The Ctrl-C handlers (platform_dos.cpp), in the program's one segment: an IRET, and one that
// calls ctrl_c_exit.
extern "C" void ignore_ctrl_c();
extern "C" void end_on_ctrl_c();
inline FarAddress own_handler(void (*handler)()) {
    uint16_t segment;
    asm("movw %%cs, %w0" : "=r"(segment));
    return {segment, near_offset((const void*)handler)};
}
inline FarAddress dos_ignore_break_handler() { return own_handler(ignore_ctrl_c); }
inline FarAddress dos_end_on_break_handler() { return own_handler(end_on_ctrl_c); }

#endif

// The environment block is at most 32 KiB; no scan goes past that in a damaged block.
constexpr uint16_t ENVIRONMENT_SIZE_MAX = 0x8000;

// Offset just past the 0 that ends the string at offset at in the environment block.
// Through WebAssembly with REPNE SCASB, where a loop of the generated code is slow; on the 386,
// whose loop is quick, in the fewer bytes of the loop.
inline uint16_t environment_skip_string(uint16_t segment, uint16_t at) {
#if defined(__wasm__)
    if (at < ENVIRONMENT_SIZE_MAX) at = uint16_t(at + far_scan8(segment, at, 0, uint16_t(ENVIRONMENT_SIZE_MAX - at)));
#else
    while (at < ENVIRONMENT_SIZE_MAX && far_read8(segment, at) != 0) ++at;
#endif
    return uint16_t(at + 1);
}

// The program segment prefix, at offset 0 of the program's segment (tiny model: CS = DS = PSP).
struct Psp {
    uint8_t int20[2];
    uint16_t memory_top_segment;
    uint8_t reserved1[0x2C - 0x04];
    uint16_t environment_segment;  // 2Ch
    uint8_t reserved2[0x80 - 0x2E];
    uint8_t tail_length;           // 80h: characters of the command tail, without the CR
    char tail[127];                // 81h: the tail as typed, ended by CR
};
static_assert(sizeof(Psp) == 256, "the PSP is 256 bytes");
static_assert(__builtin_offsetof(Psp, environment_segment) == 0x2C, "PSP:2Ch");
static_assert(__builtin_offsetof(Psp, tail_length) == 0x80, "PSP:80h");

#if defined(__wasm__)
// A copy in the program's data, made by the start-up (the PSP lies outside the data segment).
extern "C" Psp dos_psp;
#else
// Placed at address 0 by the linker script.
extern "C" const Psp dos_psp;
#endif

// From here on a Ctrl-C ends the run with status 1, outside plat_hold_break's hold; plat_exit
// puts DOS's own handler back. Called once at the start.
void dos_catch_ctrl_c();
