// Register and memory access of the emulated CPU for the services.
#include "dosrun/guest.h"

#include <stdio.h>
#include <string.h>

#include "dosrun/program_image.h"  // MEMORY_SIZE, linear

namespace {

// Unicorn writes 2 or 4 bytes depending on the register: read into a zeroed 64-bit value.
uint64_t read_reg(uc_engine* uc, int reg) {
    uint64_t value = 0;
    uc_reg_read(uc, reg, &value);
    return value;
}

// Unicorn takes as many low bytes as the register is wide, so one 64-bit value serves 16-bit and
// 32-bit registers alike on a little-endian host.
void write_reg(uc_engine* uc, int reg, uint64_t value) { uc_reg_write(uc, reg, &value); }

}  // namespace

// A snapshot: a service changes the copy, and the CPU sees those changes only once set_regs writes
// them back.
GuestRegs Guest::regs() const {
    GuestRegs r;
    r.eax = uint32_t(read_reg(uc_, UC_X86_REG_EAX));
    r.ebx = uint32_t(read_reg(uc_, UC_X86_REG_EBX));
    r.ecx = uint32_t(read_reg(uc_, UC_X86_REG_ECX));
    r.edx = uint32_t(read_reg(uc_, UC_X86_REG_EDX));
    r.esi = uint32_t(read_reg(uc_, UC_X86_REG_ESI));
    r.edi = uint32_t(read_reg(uc_, UC_X86_REG_EDI));
    r.eflags = uint32_t(read_reg(uc_, UC_X86_REG_EFLAGS));
    r.cs = uint16_t(read_reg(uc_, UC_X86_REG_CS));
    r.ip = uint16_t(read_reg(uc_, UC_X86_REG_IP));
    r.ds = uint16_t(read_reg(uc_, UC_X86_REG_DS));
    r.es = uint16_t(read_reg(uc_, UC_X86_REG_ES));
    return r;
}

// CS, IP and DS are left out, and SP is not in GuestRegs. The interrupt hook calls this after the
// service, so writing the old CS:IP back would undo the jump call_handler has just made.
void Guest::set_regs(const GuestRegs& r) {
    write_reg(uc_, UC_X86_REG_EAX, r.eax);
    write_reg(uc_, UC_X86_REG_EBX, r.ebx);
    write_reg(uc_, UC_X86_REG_ECX, r.ecx);
    write_reg(uc_, UC_X86_REG_EDX, r.edx);
    write_reg(uc_, UC_X86_REG_ESI, r.esi);
    write_reg(uc_, UC_X86_REG_EDI, r.edi);
    write_reg(uc_, UC_X86_REG_EFLAGS, r.eflags);
    write_reg(uc_, UC_X86_REG_ES, r.es);
}

bool Guest::read(uint32_t address, void* data, size_t size) const {
    // Comparing size with the room left avoids a sum that could wrap. An empty read passes even at
    // MEMORY_SIZE itself.
    if (address > MEMORY_SIZE || size > MEMORY_SIZE - address) return false;
    return size == 0 || uc_mem_read(uc_, address, data, size) == UC_ERR_OK;
}

bool Guest::write(uint32_t address, const void* data, size_t size) {
    if (address > MEMORY_SIZE || size > MEMORY_SIZE - address) return false;
    return size == 0 || uc_mem_write(uc_, address, data, size) == UC_ERR_OK;
}

bool Guest::read_text(uint32_t address, size_t max, std::string* text) const {
    if (address >= MEMORY_SIZE) return false;
    char buffer[512];
    // One byte more than max leaves room for the NUL: a max of 128 reads 129 bytes. The buffer
    // caps the text at 511 characters.
    size_t size = max + 1 < sizeof buffer ? max + 1 : sizeof buffer;
    // Near the end of memory the read is shortened, so a text that ends just below it is still
    // found.
    if (size > MEMORY_SIZE - address) size = MEMORY_SIZE - address;
    if (!read(address, buffer, size)) return false;
    const void* nul = memchr(buffer, 0, size);
    if (!nul) return false;
    text->assign(buffer, size_t(static_cast<const char*>(nul) - buffer));
    return true;
}

std::string Guest::where() const {
    char s[16];
    snprintf(s, sizeof s, "%04X:%04X", unsigned(read_reg(uc_, UC_X86_REG_CS) & 0xFFFF),
             unsigned(read_reg(uc_, UC_X86_REG_IP) & 0xFFFF));
    return s;
}

bool Guest::call_handler(uint16_t segment, uint16_t offset, uint16_t return_ip, uint16_t flags) {
    uint16_t ss = uint16_t(read_reg(uc_, UC_X86_REG_SS));
    // Three words are pushed, and the subtraction wraps at 16 bits: SP 0000h becomes FFFAh.
    uint16_t sp = uint16_t(read_reg(uc_, UC_X86_REG_SP) - 6);
    uint16_t cs = uint16_t(read_reg(uc_, UC_X86_REG_CS));
    // Lowest address first, in the order IRET pops them: IP, CS, FLAGS.
    const uint8_t frame[6] = {uint8_t(return_ip), uint8_t(return_ip >> 8), uint8_t(cs), uint8_t(cs >> 8),
                              uint8_t(flags), uint8_t(flags >> 8)};
    // At FFFAh the six bytes just reach FFFFh; a higher SP would run past the segment. No register
    // has changed yet on failure.
    if (sp > 0xFFFA || !write(linear(ss, sp), frame, sizeof frame)) return false;
    write_reg(uc_, UC_X86_REG_SP, sp);
    write_reg(uc_, UC_X86_REG_CS, segment);
    write_reg(uc_, UC_X86_REG_IP, offset);
    return true;
}

// Segment in the high word, offset in the low: bytes 23 00 00 F0 give F0000023h, which is
// F000:0023.
uint32_t Guest::vector(uint8_t number) const {
    uint8_t v[4] = {0, 0, 0, 0};
    read(uint32_t(number) * 4, v, 4);
    return uint32_t(v[0]) | uint32_t(v[1]) << 8 | uint32_t(v[2]) << 16 | uint32_t(v[3]) << 24;
}

void Guest::set_vector(uint8_t number, uint32_t segment_offset) {
    const uint8_t v[4] = {uint8_t(segment_offset), uint8_t(segment_offset >> 8), uint8_t(segment_offset >> 16),
                          uint8_t(segment_offset >> 24)};
    write(uint32_t(number) * 4, v, 4);
}
