// The DOS and BIOS services a small DOS program of this kind calls: INT 21h (console and
// file handles, memory blocks, interrupt vectors, version, exit), INT 20h, and the INT 15h
// delay, which goes to the card's clock. Anything else stops the run with a line naming the
// call. A Ctrl-C can be typed at a chosen output call, and DOS then acts on it as it does.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

#include "dosrun/bios_clock.h"
#include "dosrun/guest.h"
#include "hostbus/port_bus.h"

// What the services need to know of the run.
// What standard output is: a file, the console, or another character device.
enum class StdoutDevice { FILE, CONSOLE, NUL, PRN, AUX };

struct DosSetup {
    bool console = false;  // standard input and output are the console
    StdoutDevice stdout_device = StdoutDevice::FILE;  // what AX=4400h reports for standard output
    uint16_t psp = 0;
    uint16_t program_paragraphs = 0;  // the program's memory block, PSP included
    uint16_t environment_segment = 0;
    uint16_t environment_paragraphs = 0;
    uint16_t memory_top = 0;
    BiosClock* clock = nullptr;      // moved on by the INT 15h waits
    bool bios_wait_refused = false;  // INT 15h AH=86h fails, as on a BIOS without it
    bool bios_wait_ignored = false;  // INT 15h AH=86h returns at once, the flags as they came
    uint64_t ctrl_c_at_output = 0;  // > 0: the user types Ctrl-C during this output call (1 = first)
};

// DOS's own Ctrl-C handler (INT 23h), which ends the program; the vector points into DOS.
constexpr uint32_t DOS_CTRL_C_HANDLER = 0xF0000023;

class DosServices {
public:
    DosServices(Guest& guest, PortBus& bus, RunEnd& end, const DosSetup& setup);
    ~DosServices();

    // Serve software interrupt vector with the program's registers in regs.
    void interrupt(uint8_t vector, GuestRegs& regs);

    uint64_t delay_ms_total() const { return delay_ms_total_; }
    // Whether the Ctrl-C vector is DOS's own again (as a program leaves it when it ends).
    bool ctrl_c_vector_restored() const { return ctrl_c_vector() == DOS_CTRL_C_HANDLER; }
    uint32_t ctrl_c_vector() const { return guest_.vector(0x23); }
    uint64_t output_calls() const { return output_calls_; }

private:
    enum class HandleKind { CLOSED, STDIN, STDOUT, STDERR, AUX, PRN, FILE };
    struct Handle {
        HandleKind kind = HandleKind::CLOSED;
        int fd = -1;
    };
    struct MemoryBlock {
        uint16_t segment, paragraphs;
    };

    void int21(GuestRegs& r);
    void int15(GuestRegs& r);
    void unsupported(uint8_t vector, const std::string& function);

    void write_handle(GuestRegs& r);
    // The output call during which the user types Ctrl-C: true when DOS handled the key
    // instead of the call (ended the program, or called the program's handler).
    bool ctrl_c_typed(GuestRegs& r);
    void seek(GuestRegs& r);
    void get_vector(GuestRegs& r);
    void set_vector(GuestRegs& r);
    void read_handle(GuestRegs& r);
    void open_file(GuestRegs& r);
    void close_handle(GuestRegs& r);
    void device_info(GuestRegs& r);
    void read_key(GuestRegs& r);
    void allocate(GuestRegs& r);
    void release(GuestRegs& r);
    void resize(GuestRegs& r);

    Handle* handle(uint16_t number);
    // Where block i may grow to: the next block or the top of memory.
    uint16_t block_limit(size_t i) const;

    Guest& guest_;
    PortBus& bus_;
    RunEnd& end_;
    DosSetup setup_;
    std::vector<Handle> handles_;
    std::vector<MemoryBlock> blocks_;  // sorted by segment
    uint64_t delay_ms_total_ = 0;
    uint64_t output_calls_ = 0;
};
