// The emulated PC: memory, start-up registers, and the hooks that hand port accesses to the
// card, software interrupts to the DOS services, and faults to a clear stop.
#include "dosrun/machine.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>

namespace {

constexpr uint32_t BDA_VIDEO_MODE = 0x449;
constexpr uint32_t BDA_COLUMNS = 0x44A;
constexpr uint32_t BDA_VIDEO_BUFFER_SIZE = 0x44C;
constexpr uint32_t BDA_ROWS_MINUS_ONE = 0x484;
constexpr uint32_t FIRST_FREE_BYTE = 0x500;  // past the interrupt table and the BIOS data area
constexpr uint16_t SCREEN_COLUMNS = 80;
constexpr uint16_t DEFAULT_VIDEO_BUFFER_SIZE = 4096;  // a 25-row text page, as BIOSes give it
constexpr uint32_t REGISTER_HIGH_GARBAGE = 0xDEAD0000;  // DOS promises nothing above 16 bits
constexpr uint64_t NEVER_REACHED = 0xFFFFFFFF;          // no real-mode address
constexpr size_t INTACT_STRETCH = 256;  // untouched bytes that mark free memory, past any alignment gap

const char* const kExceptionNames[] = {
    "divide error",       "debug",         "NMI",          "breakpoint",          "overflow",
    "bound range",        "invalid opcode", "no coprocessor", "double fault",       "coprocessor overrun",
    "invalid TSS",        "segment not present", "stack fault", "general protection", "page fault",
    "reserved",           "coprocessor error", "alignment check", "machine check",   "SIMD error",
};

uc_engine* open_engine() {
    uc_engine* uc = nullptr;
    if (uc_open(UC_ARCH_X86, UC_MODE_16, &uc) != UC_ERR_OK) return nullptr;
    return uc;
}

void put_word(std::vector<uint8_t>& memory, uint32_t at, uint16_t value) {
    memory[at] = uint8_t(value);
    memory[at + 1] = uint8_t(value >> 8);
}

void set_reg(uc_engine* uc, int reg, uint64_t value) { uc_reg_write(uc, reg, &value); }

DosMachine& machine_of(void* self) { return *static_cast<DosMachine*>(self); }

constexpr uint32_t HOSTILE_REGISTER = 0xA5A5C3C3;  // what another program may have left behind

// The PSP fields DOS leaves as they were: the reserved stretch, the two FCBs and the rest of
// the tail area past its carriage return.
void garble_undefined_psp_fields(std::vector<uint8_t>& memory, size_t tail_length) {
    uint8_t* p = &memory[linear(PSP_SEGMENT, 0)];
    auto garble = [&](size_t from, size_t to) {
        for (size_t i = from; i < to; ++i) p[i] = garbage_byte(uint32_t(linear(PSP_SEGMENT, 0) + i));
    };
    garble(0x38, 0x50);
    garble(0x5C, 0x80);
    garble(0x82 + tail_length, 0x100);
}

// Memory is filled and checked eight bytes at a time: a byte at a time, the sanitizer build's
// check of every access made the two passes over the megabyte a tenth of a short run.
constexpr bool kLittleEndian = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;

// The eight garbage bytes from address on, as a little-endian word holds them.
uint64_t garbage_word(uint32_t address) {
    uint64_t word = 0;
    for (unsigned i = 0; i < 8; ++i) word |= uint64_t(garbage_byte(address + i)) << (8 * i);
    return word;
}

// Garbage from from to to (multiples of 8 on a little-endian host).
void fill_with_garbage(uint8_t* memory, uint32_t from, uint32_t to) {
    uint32_t a = from;
    if (kLittleEndian) {
        for (; a + 8 <= to; a += 8) {
            uint64_t word = garbage_word(a);
            memcpy(memory + a, &word, sizeof word);
        }
    }
    for (; a < to; ++a) memory[a] = garbage_byte(a);
}

// The first address from from to to that holds no garbage, or to.
uint32_t first_written(const uint8_t* memory, uint32_t from, uint32_t to) {
    uint32_t a = from;
    if (kLittleEndian) {
        for (; a + 8 <= to; a += 8) {
            uint64_t word;
            memcpy(&word, memory + a, sizeof word);
            if (word != garbage_word(a)) break;
        }
    }
    for (; a < to; ++a)
        if (memory[a] != garbage_byte(a)) return a;
    return to;
}

}  // namespace

DosMachine::DosMachine()
    : uc_(open_engine()), guest_(uc_), block_sizes_(static_cast<uint16_t*>(calloc(MEMORY_SIZE, sizeof(uint16_t)))) {}

DosMachine::~DosMachine() {
    dos_.reset();
    if (uc_) uc_close(uc_);
}

bool DosMachine::load(const std::vector<uint8_t>& file, const RunSettings& settings, std::string* error) {
    settings_ = &settings;
    if (!uc_) {
        *error = "the CPU emulator cannot be started";
        return false;
    }
    // The emulator works on this memory itself, so that hooks can read code without a call.
    std::vector<uint8_t>& memory = memory_;
    memory.assign(MEMORY_SIZE, 0);
    fill_with_garbage(memory.data(), FIRST_FREE_BYTE, MEMORY_SIZE);

    unsigned rows = settings.console ? settings.console_rows : 25;
    uint16_t columns = settings.console ? uint16_t(settings.console_columns) : SCREEN_COLUMNS;
    memory[BDA_VIDEO_MODE] = columns == 40 ? 1 : 3;  // 40 or 80 columns of colour text
    put_word(memory, BDA_COLUMNS, columns);
    put_word(memory, BDA_VIDEO_BUFFER_SIZE,
             settings.console ? uint16_t(2 * columns * rows) : DEFAULT_VIDEO_BUFFER_SIZE);
    memory[BDA_ROWS_MINUS_ONE] = uint8_t(rows ? rows - 1 : 0);

    std::vector<uint8_t> environment = build_environment(settings.environment, settings.program_path);
    if (environment.size() > ENVIRONMENT_MAX) {
        *error = "the DOS environment would take " + std::to_string(environment.size()) + " bytes; " +
                 std::to_string(ENVIRONMENT_MAX) + " fit";
        return false;
    }
    std::copy(environment.begin(), environment.end(), memory.begin() + linear(ENVIRONMENT_SEGMENT, 0));
    uint16_t top = uint16_t(PSP_SEGMENT + settings.free_paragraphs);
    if (!load_program(file, PSP_SEGMENT, top, memory, &start_, error)) return false;
    write_psp(memory, PSP_SEGMENT, uint16_t(PSP_SEGMENT + start_.block_paragraphs), ENVIRONMENT_SEGMENT,
              settings.command_tail);

    if (settings.hostile_start) garble_undefined_psp_fields(memory, settings.command_tail.size());
    if (uc_mem_map_ptr(uc_, 0, MEMORY_SIZE, UC_PROT_ALL, memory.data()) != UC_ERR_OK) {
        *error = "the emulated memory cannot be set up";
        return false;
    }
    const struct {
        int reg;
        uint64_t value;
    } registers[] = {
        {UC_X86_REG_CS, start_.cs},   {UC_X86_REG_SS, start_.ss},
        {UC_X86_REG_DS, PSP_SEGMENT}, {UC_X86_REG_ES, PSP_SEGMENT},
        {UC_X86_REG_FS, 0},           {UC_X86_REG_GS, 0},
        {UC_X86_REG_EAX, REGISTER_HIGH_GARBAGE},
        {UC_X86_REG_EBX, REGISTER_HIGH_GARBAGE},
        {UC_X86_REG_ECX, REGISTER_HIGH_GARBAGE | 0x00FF},
        {UC_X86_REG_EDX, REGISTER_HIGH_GARBAGE | PSP_SEGMENT},
        {UC_X86_REG_ESI, REGISTER_HIGH_GARBAGE | start_.ip},
        {UC_X86_REG_EDI, REGISTER_HIGH_GARBAGE | start_.sp},
        {UC_X86_REG_EBP, REGISTER_HIGH_GARBAGE | 0x091C},
        {UC_X86_REG_ESP, REGISTER_HIGH_GARBAGE | start_.sp},
        {UC_X86_REG_EFLAGS, 0x0202},  // interrupts enabled
    };
    for (const auto& r : registers) set_reg(uc_, r.reg, r.value);
    if (settings.hostile_start) {
        // Only CS:IP, SS:SP, DS and ES are defined at the start of an MZ program.
        for (int reg : {UC_X86_REG_EAX, UC_X86_REG_EBX, UC_X86_REG_ECX, UC_X86_REG_EDX, UC_X86_REG_ESI,
                        UC_X86_REG_EDI, UC_X86_REG_EBP}) {
            set_reg(uc_, reg, HOSTILE_REGISTER + uint32_t(reg));
        }
        set_reg(uc_, UC_X86_REG_FS, 0xF00D);
        set_reg(uc_, UC_X86_REG_GS, 0xBEEF);
        set_reg(uc_, UC_X86_REG_EFLAGS, 0x0602);  // interrupts enabled, direction flag set
    }

    uc_hook hook;
    bool hooked = uc_hook_add(uc_, &hook, UC_HOOK_INTR, (void*)on_interrupt, this, 1, 0) == UC_ERR_OK &&
                  uc_hook_add(uc_, &hook, UC_HOOK_INSN, (void*)on_in, this, 1, 0, UC_X86_INS_IN) == UC_ERR_OK &&
                  uc_hook_add(uc_, &hook, UC_HOOK_INSN, (void*)on_out, this, 1, 0, UC_X86_INS_OUT) == UC_ERR_OK &&
                  uc_hook_add(uc_, &hook, UC_HOOK_BLOCK, (void*)on_block, this, 1, 0) == UC_ERR_OK &&
                  uc_hook_add(uc_, &hook, UC_HOOK_MEM_UNMAPPED, (void*)on_unmapped, this, 1, 0) == UC_ERR_OK;
    processor_ = std::make_unique<ProcessorModel>(settings.processor, end_);
    hooked = hooked && processor_->attach(uc_, memory.data());
    if (!hooked) {
        *error = "the CPU emulator's hooks cannot be set up";
        return false;
    }

    clock_ = BiosClock(settings.bios_ticks, settings.timer);
    bool midnight = false;
    write_tick_count(clock_.ticks(&midnight), midnight);
    dos_memory_ = {PSP_SEGMENT, start_.block_paragraphs, ENVIRONMENT_SEGMENT, uint16_t(ENVIRONMENT_MAX / 16), top};
    return true;
}

const RunEnd& DosMachine::run(PortBus& bus) {
    bus_ = &bus;
    dos_ = std::make_unique<DosServices>(guest_, bus, end_, *settings_, dos_memory_, clock_);
    // In 16-bit mode the emulator takes the start as a linear address and derives IP from CS.
    uc_err err = uc_emu_start(uc_, linear(start_.cs, start_.ip), NEVER_REACHED, 0, 0);
    if (!end_.over) end_of_emulation(err);
    pay_owed_time();
    if (end_.exited) check_memory_outside_blocks();
    return end_;
}

// On a PC a write past the program's blocks (a stack above the block DOS gave it, say) lands
// in another program's memory or DOS's own: the run fails, however it ended.
void DosMachine::check_memory_outside_blocks() {
    for (uint32_t segment = PSP_SEGMENT; segment < MEMORY_TOP_SEGMENT; ++segment) {
        if (dos_->ever_owned(uint16_t(segment))) continue;
        uint32_t end = (segment + 1) * PARAGRAPH;
        uint32_t a = first_written(memory_.data(), segment * PARAGRAPH, end);
        if (a == end) continue;
        char s[112];
        snprintf(s, sizeof s, "dosrun: the program wrote outside the memory DOS gave it, at %05X", unsigned(a));
        end_.overrule(s);
        return;
    }
}

void DosMachine::stop() { uc_emu_stop(uc_); }

// Unicorn reports both software interrupts (IP past the INT) and CPU exceptions (IP on the
// faulting instruction) here, and delivers neither through the interrupt table.
void DosMachine::on_interrupt(uc_engine*, uint32_t number, void* self) {
    DosMachine& m = machine_of(self);
    if (m.end_.over) return m.stop();
    // A pause may go on through a BIOS wait; any other call ends it.
    if (number != 0x15) m.pay_owed_time();
    GuestRegs regs = m.guest_.regs();
    uint8_t before[2] = {0, 0};
    m.guest_.read(linear(regs.cs, uint16_t(regs.ip - 2)), before, 2);
    bool software = number >= 32 || (before[0] == 0xCD && before[1] == number) ||
                    (number == 3 && before[1] == 0xCC);
    if (!software) {
        m.exception(number, regs);
        return m.stop();
    }
    m.dos_->interrupt(uint8_t(number), regs);
    m.guest_.set_regs(regs);
    bool midnight = false;
    m.write_tick_count(m.clock_.ticks(&midnight), midnight);  // an INT 15h wait moved the clock
    if (m.end_.over) m.stop();
}

void DosMachine::exception(uint32_t number, const GuestRegs&) {
    std::string name = number < sizeof kExceptionNames / sizeof *kExceptionNames ? kExceptionNames[number] : "unknown";
    end_.fail("dosrun: CPU exception " + std::to_string(number) + " (" + name + ") at " + guest_.where());
}

uint32_t DosMachine::on_in(uc_engine*, uint32_t port, int size, void* self) {
    DosMachine& m = machine_of(self);
    if (m.end_.over) return 0xFFFFFFFF;
    uint8_t count_byte = 0xFF;
    if (m.timer_port_access(port, size, [&](std::string* error) { return m.timer_.read(uint16_t(port), &count_byte, error); }))
        return count_byte;
    m.pay_owed_time();
    ++m.port_accesses_;
    uint16_t p = uint16_t(port);
    if (size == 1) return m.bus_->read8(p);
    if (size == 2) return m.bus_->read16(p);
    m.wide_port_access("in eax", p);
    return 0xFFFFFFFF;
}

void DosMachine::on_out(uc_engine*, uint32_t port, int size, uint32_t value, void* self) {
    DosMachine& m = machine_of(self);
    if (m.end_.over) return;
    if (m.timer_port_access(port, size, [&](std::string* error) { return m.timer_.write(uint16_t(port), uint8_t(value), error); }))
        return;
    m.pay_owed_time();
    ++m.port_accesses_;
    uint16_t p = uint16_t(port);
    if (size == 1)
        m.bus_->write8(p, uint8_t(value));
    else if (size == 2)
        m.bus_->write16(p, uint16_t(value));
    else
        m.wide_port_access("out eax", p);
}

// The timer chip is not the card: the card hears nothing of it, not even the time the program
// spends on it until the program turns to the card again. True when port is the chip's (the
// access made, or the run failed).
template <typename Access>
bool DosMachine::timer_port_access(uint32_t port, int size, Access access) {
    if (port < TIMER_PORT_FIRST || port > TIMER_PORT_LAST) return false;
    ++port_accesses_;
    std::string error;
    if (size != 1) error = "dosrun: the program made a " + std::to_string(size * 8) + "-bit access to the timer chip";
    if (error.empty() && access(&error)) return true;
    end_.fail(error + " near " + guest_.where());
    stop();
    return true;
}

// The card has no 32-bit ports, and the program has no reason to use them.
void DosMachine::wide_port_access(const char* instruction, uint32_t port) {
    char s[80];
    snprintf(s, sizeof s, "dosrun: invalid port access: 32-bit %s on port %03x near ", instruction, port);
    end_.fail(s + guest_.where());
    stop();
}

// Counts instructions a whole code block at a time, which is far cheaper than a hook on each
// instruction; the count of a block is asked of the emulator once.
void DosMachine::on_block(uc_engine* uc, uint64_t address, uint32_t, void* self) {
    DosMachine& m = machine_of(self);
    bool known = address < MEMORY_SIZE && m.block_sizes_;
    uint16_t count = known ? m.block_sizes_[address] : 0;
    if (count == 0) {
        uc_tb tb = {};
        count = uc_ctl_request_cache(uc, address, &tb) == UC_ERR_OK && tb.icount ? tb.icount : 1;
        if (known) m.block_sizes_[address] = count;
    }
    m.instructions_ += count;
    m.clock_.run_to(m.instructions_);
    if (m.clock_.tick_due()) m.serve_timer();
    if (m.instructions_ > INSTRUCTION_BUDGET && !m.end_.over) {
        m.end_.fail("dosrun: the program ran past its budget of " + std::to_string(INSTRUCTION_BUDGET) +
                    " instructions (a hang?) near " + m.guest_.where());
        m.stop();
    }
}

void DosMachine::write_tick_count(uint32_t count, bool midnight) {
    uint8_t bytes[4] = {uint8_t(count), uint8_t(count >> 8), uint8_t(count >> 16), uint8_t(count >> 24)};
    uint8_t flag = midnight;
    guest_.write(BDA_TICK_COUNT, bytes, sizeof bytes);
    guest_.write(BDA_MIDNIGHT, &flag, 1);
}

// The card hears of a pause as one delay, however the program made it, before the program
// reaches it again; so its clock never lags behind what the program has waited.
void DosMachine::pay_owed_time() {
    if (!clock_.owing()) return;  // the common case, on every port access
    uint32_t ms = clock_.take_owed_ms();
    if (ms == 0 || !bus_) return;
    bus_->delay_ms(ms);
    delay_ms_ += ms;
}

// The timer interrupt, when one has fallen due and the program has interrupts enabled: the
// BIOS's handler adds a tick to the count.
void DosMachine::serve_timer() {
    uint64_t eflags = 0;
    uc_reg_read(uc_, UC_X86_REG_EFLAGS, &eflags);
    if (!clock_.raise_ticks(eflags & INTERRUPT_FLAG)) return;
    bool midnight = false;
    write_tick_count(clock_.ticks(&midnight), midnight);
}

bool DosMachine::on_unmapped(uc_engine*, uc_mem_type type, uint64_t address, int size, int64_t, void* self) {
    DosMachine& m = machine_of(self);
    const char* access = type == UC_MEM_WRITE_UNMAPPED ? "write" : type == UC_MEM_FETCH_UNMAPPED ? "fetch" : "read";
    char s[128];
    snprintf(s, sizeof s, "dosrun: memory access outside the program's memory: %s of %d bytes at %llx near ",
             access, size, (unsigned long long)address);
    m.end_.fail(s + m.guest_.where());
    return false;
}

void DosMachine::end_of_emulation(uc_err err) {
    if (err == UC_ERR_INSN_INVALID) {
        GuestRegs regs = guest_.regs();
        uint8_t code[2] = {0, 0};
        guest_.read(linear(regs.cs, regs.ip), code, 2);
        char s[80];
        snprintf(s, sizeof s, "dosrun: invalid opcode %02X %02X at ", code[0], code[1]);
        end_.fail(s + guest_.where());
    } else if (err == UC_ERR_OK) {
        end_.fail("dosrun: the emulation stopped without the program exiting, at " + guest_.where());
    } else {
        end_.fail("dosrun: the emulation failed at " + guest_.where() + ": " + uc_strerror(err));
    }
}

// The deepest the stack reached: above the image, past what the program cleared right behind
// it, lies untouched memory; the first written byte above that is the stack's low point.
uint32_t DosMachine::stack_peak() const {
    uint32_t top = linear(start_.ss, start_.sp);
    uint32_t low = std::max(start_.image_end, linear(start_.ss, 0));
    if (top <= low) return 0;
    std::vector<uint8_t> memory(top - low);
    if (!guest_.read(low, memory.data(), memory.size())) return 0;
    auto intact = [&](size_t i) { return memory[i] == garbage_byte(low + uint32_t(i)); };
    size_t i = 0, run = 0;
    while (i < memory.size() && run < INTACT_STRETCH) run = intact(i++) ? run + 1 : 0;
    while (i < memory.size() && intact(i)) ++i;
    return run < INTACT_STRETCH ? top - low : uint32_t(memory.size() - i);
}

RunStats DosMachine::stats() const {
    RunStats s;
    s.instructions = instructions_;
    s.port_accesses = port_accesses_;
    s.delay_ms = delay_ms_;
    s.image_size = start_.image_end - start_.image_begin;
    s.stack_peak = stack_peak();
    s.ctrl_c_vector_restored = !dos_ || dos_->ctrl_c_vector_restored();
    if (dos_) s.ctrl_c_vector = dos_->ctrl_c_vector();
    if (dos_) s.output_calls = dos_->output_calls();
    if (dos_) s.console_rows_unseen = dos_->console_rows_unseen();
    s.cycles_counted = settings_ && settings_->processor == Processor::I8086;
    if (processor_) s.cycles = processor_->cycles();
    return s;
}
