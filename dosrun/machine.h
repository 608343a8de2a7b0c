// An emulated 386 PC in real mode running one DOS program, with the card on its I/O bus.
#pragma once
#include <stdint.h>
#include <stdlib.h>
#include <unicorn/unicorn.h>

#include <memory>
#include <string>
#include <vector>

#include "dosrun/bios_clock.h"
#include "dosrun/dos_services.h"
#include "dosrun/guest.h"
#include "dosrun/processor.h"
#include "dosrun/program_image.h"
#include "dosrun/settings.h"
#include "dosrun/timer_chip.h"
#include "hostbus/port_bus.h"

// A hang in the program: far more than a run of the program needs, with waits of
// 6,000,000 port reads included, yet reached in a few seconds.
constexpr uint64_t INSTRUCTION_BUDGET = 400000000;

struct RunStats {
    uint64_t instructions = 0;
    uint64_t port_accesses = 0;
    uint64_t delay_ms = 0;
    uint32_t image_size = 0;
    uint32_t stack_peak = 0;  // bytes below the initial SP that the program wrote
    bool ctrl_c_vector_restored = true;  // the program left DOS's own Ctrl-C handler in place
    uint32_t ctrl_c_vector = DOS_CTRL_C_HANDLER;  // INT 23h as the program left it, segment:offset
    uint64_t output_calls = 0;  // INT 21h AH=40h calls, the count --ctrl-c N goes by
    uint64_t console_rows_unseen = 0;  // rows scrolled off the console before a key read
    bool cycles_counted = false;  // an 8086 run: the two counts below hold its clock cycles
    Cycles cycles;                // on a 4.77 MHz 8088 and 8086 (dosrun/cycle_clock.h)
};

class DosMachine {
public:
    DosMachine();
    ~DosMachine();
    DosMachine(const DosMachine&) = delete;
    DosMachine& operator=(const DosMachine&) = delete;

    // Lay out memory and load the program (MZ or .COM). False, with a message, when it
    // cannot be run.
    // settings must outlive the machine.
    bool load(const std::vector<uint8_t>& file, const RunSettings& settings, std::string* error);
    // Run the loaded program to its end with bus on the I/O ports. The result's message
    // says why when the runner stopped the program.
    const RunEnd& run(PortBus& bus);
    RunStats stats() const;

private:
    static void on_interrupt(uc_engine* uc, uint32_t number, void* self);
    static uint32_t on_in(uc_engine* uc, uint32_t port, int size, void* self);
    static void on_out(uc_engine* uc, uint32_t port, int size, uint32_t value, void* self);
    static void on_block(uc_engine* uc, uint64_t address, uint32_t size, void* self);
    static bool on_unmapped(uc_engine* uc, uc_mem_type type, uint64_t address, int size, int64_t value,
                            void* self);

    void exception(uint32_t number, const GuestRegs& regs);
    void wide_port_access(const char* instruction, uint32_t port);
    template <typename Access>
    bool timer_port_access(uint32_t port, int size, Access access);
    void end_of_emulation(uc_err err);
    uint32_t stack_peak() const;
    void check_memory_outside_blocks();
    void stop();
    void write_tick_count(uint32_t count, bool midnight);
    // Tell the card of the pause the program made.
    void pay_owed_time();
    void serve_timer();

    std::vector<uint8_t> memory_;  // all of the PC's memory, MEMORY_SIZE bytes once loaded
    uc_engine* uc_ = nullptr;
    PortBus* bus_ = nullptr;
    Guest guest_;
    RunEnd end_;
    const RunSettings* settings_ = nullptr;
    DosMemory dos_memory_;
    std::unique_ptr<DosServices> dos_;
    ProgramStart start_;
    // Instructions of the code block at each address; 0 unknown. Zeroed pages from calloc: a run
    // touches only the pages of its code, not the 2 MiB (a memset of them was a tenth of a short run).
    struct FreeBlockSizes {
        void operator()(uint16_t* sizes) const { free(sizes); }
    };
    std::unique_ptr<uint16_t[], FreeBlockSizes> block_sizes_;
    uint64_t instructions_ = 0;
    uint64_t port_accesses_ = 0;
    std::unique_ptr<ProcessorModel> processor_;
    BiosClock clock_;
    TimerChip timer_{clock_};
    uint64_t delay_ms_ = 0;  // told to the card
};
