// The emulated CPU and memory as the DOS services see them, and how a run ends.
#pragma once
#include <stdint.h>
#include <unicorn/unicorn.h>

#include <string>

constexpr uint32_t INTERRUPT_FLAG = 0x200;  // IF in FLAGS

// The registers a DOS or BIOS call takes and returns.
struct GuestRegs {
    uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0, esi = 0, edi = 0, eflags = 0;
    uint16_t cs = 0, ip = 0, ds = 0, es = 0;

    uint8_t ah() const { return uint8_t(eax >> 8); }
    uint8_t al() const { return uint8_t(eax); }
    uint16_t ax() const { return uint16_t(eax); }
    uint16_t bx() const { return uint16_t(ebx); }
    uint16_t cx() const { return uint16_t(ecx); }
    uint16_t dx() const { return uint16_t(edx); }
    void set_ax(uint16_t v) { eax = (eax & 0xFFFF0000u) | v; }
    void set_al(uint8_t v) { eax = (eax & 0xFFFFFF00u) | v; }
    void set_bx(uint16_t v) { ebx = (ebx & 0xFFFF0000u) | v; }
    void set_cx(uint16_t v) { ecx = (ecx & 0xFFFF0000u) | v; }
    void set_dx(uint16_t v) { edx = (edx & 0xFFFF0000u) | v; }
    void set_carry(bool on) { eflags = on ? (eflags | 1u) : (eflags & ~1u); }
    // A DOS error: CF set, the error code in AX.
    void fail(uint16_t code) {
        set_ax(code);
        set_carry(true);
    }
};

class Guest {
public:
    explicit Guest(uc_engine* uc) : uc_(uc) {}

    GuestRegs regs() const;
    // Write back what a service changed (the general registers, ES and the flags).
    void set_regs(const GuestRegs& r);
    bool read(uint32_t address, void* data, size_t size) const;
    bool write(uint32_t address, const void* data, size_t size);
    // The NUL-ended text at address, at most max characters; false when it runs past them.
    bool read_text(uint32_t address, size_t max, std::string* text) const;
    // "CS:IP" of the current instruction, as "1000:0105".
    std::string where() const;
    // Call an interrupt handler as the CPU does: FLAGS, CS and return_ip pushed on SS:SP, then
    // CS:IP from the vector. flags are the FLAGS to push. False when the stack lies outside
    // memory.
    bool call_handler(uint16_t segment, uint16_t offset, uint16_t return_ip, uint16_t flags);
    // The 32-bit vector of interrupt number from the interrupt table at 0:0.
    uint32_t vector(uint8_t number) const;
    void set_vector(uint8_t number, uint32_t segment_offset);

private:
    uc_engine* uc_;
};

// How the run ended: the program exited with a status, or the runner stopped it.
struct RunEnd {
    bool over = false;
    bool exited = false;
    int status = 0;
    std::string message;  // why the runner stopped the program (one line, no newline)

    void exit(int s) {
        if (over) return;
        over = exited = true;
        status = s;
    }
    void fail(const std::string& why) {
        if (over) return;
        over = true;
        status = 255;
        message = why;
    }
    // The program exited, but the run fails all the same.
    void overrule(const std::string& why) {
        exited = false;
        over = true;
        status = 255;
        message = why;
    }
};
