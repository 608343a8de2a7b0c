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
#include "dosrun/settings.h"
#include "hostbus/port_bus.h"

// Where DOS put the program: its PSP, its memory block and its environment's, and the top
// of the memory it manages.
struct DosMemory {
    uint16_t psp = 0;
    uint16_t program_paragraphs = 0;  // the program's memory block, PSP included
    uint16_t environment_segment = 0;
    uint16_t environment_paragraphs = 0;
    uint16_t memory_top = 0;
};

// DOS's own Ctrl-C handler (INT 23h), which ends the program; the vector points into DOS.
constexpr uint32_t DOS_CTRL_C_HANDLER = 0xF0000023;
constexpr uint8_t CTRL_C_KEY = 0x03;

class DosServices {
public:
    // The settings and the clock (moved on by the INT 15h waits) must outlive the services.
    DosServices(Guest& guest, PortBus& bus, RunEnd& end, const RunSettings& settings, const DosMemory& memory,
                BiosClock& clock);
    ~DosServices();

    // Serve software interrupt vector with the program's registers in regs.
    void interrupt(uint8_t vector, GuestRegs& regs);

    // Whether the Ctrl-C vector is DOS's own again (as a program leaves it when it ends).
    bool ctrl_c_vector_restored() const { return ctrl_c_vector() == DOS_CTRL_C_HANDLER; }
    uint32_t ctrl_c_vector() const { return guest_.vector(0x23); }
    uint64_t output_calls() const { return output_calls_; }
    // Screen rows of console output that scrolled away before the user could read them: rows
    // written since the last key read (or the start) beyond the screen's, at each key read.
    uint64_t console_rows_unseen() const { return rows_unseen_; }
    // Whether the paragraph at segment was ever in one of the program's memory blocks.
    bool ever_owned(uint16_t segment) const { return owned_[segment]; }

private:
    // The standard handles, the devices a name opens (CON, NUL, CLOCK$; AUX and COMn; PRN
    // and LPTn), and files.
    enum class HandleKind { CLOSED, STDIN, STDOUT, STDERR, AUX, PRN, CON, NUL, CLOCK, FILE };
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
    // Ctrl-C seen during the call in r: "^C", then INT 23h.
    void ctrl_c(GuestRegs& r);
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
    // The device a part of a path names in every folder, whatever its extension; CLOSED none.
    static HandleKind device_named(const std::string& part);
    // Where block i may grow to: the next block or the top of memory.
    uint16_t block_limit(size_t i) const;

    Guest& guest_;
    PortBus& bus_;
    RunEnd& end_;
    const RunSettings& settings_;
    DosMemory memory_;
    BiosClock& clock_;
    std::vector<Handle> handles_;
    std::vector<MemoryBlock> blocks_;  // sorted by segment
    std::vector<bool> owned_;          // by paragraph: ever in a block
    void own(uint16_t segment, uint16_t paragraphs);
    uint64_t output_calls_ = 0;
    // The console's screen as the BIOS's teletype output fills it: the cursor's column, and
    // the rows it moved down since the last key read.
    void show(const uint8_t* data, size_t size);
    void key_read();
    unsigned column_ = 0;
    uint64_t rows_since_key_ = 0;
    uint64_t rows_unseen_ = 0;
};
