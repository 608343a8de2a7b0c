// The clock cycles a run would take on an 8088 and on an 8086, from the published execution
// time of each instruction form (effective-address times, taken and not-taken jumps, string
// instructions per turn) and from the bus: 4 cycles for every byte of code fetched and every
// data or I/O transfer on the 8088's 8-bit bus, for every word on the 8086's 16-bit one. Each
// instruction costs the larger of its execution time and its bus time. About +-20 %: no
// prefetch-queue overlap or starvation, no memory refresh, no wait states, no time inside DOS
// or the BIOS (doc/developing.md).
#pragma once
#include <stdint.h>
#include <unicorn/unicorn.h>

// The two processors' cycles of one instruction.
struct Cycles {
    uint64_t i8088 = 0;
    uint64_t i8086 = 0;
};

// What is known of an instruction once it has run: the jump it took, the turns it made.
struct InstructionOutcome {
    bool taken = false;   // a conditional jump, LOOP or JCXZ went to its target
    uint32_t turns = 0;   // a REP string instruction's turns
    uint8_t shift_count = 0;  // CL at the start, for a shift or rotate by CL
};

// The cost of the instruction in code (size bytes, prefixes included) with that outcome.
Cycles instruction_cycles(const uint8_t* code, uint32_t size, const InstructionOutcome& outcome);

// The cycles of a run, fed before every instruction. An instruction's cost is added when the
// next one starts, which shows whether a jump was taken and how many turns a REP made (a
// jump to the instruction right after it counts as not taken).
class CycleClock {
public:
    // Before the instruction at linear address (size bytes at code); CL and CX read from uc.
    void before(uc_engine* uc, uint64_t address, const uint8_t* code, uint32_t size);
    // The run so far, the instruction under way counted as not taken.
    Cycles total() const;

private:
    void settle(uc_engine* uc, uint64_t next_address);

    Cycles total_;
    bool pending_ = false;
    uint64_t address_ = 0;
    uint32_t size_ = 0;
    uint8_t code_[16] = {};
    bool repeated_ = false;   // a REP string instruction: its turns from CX
    uint16_t start_cx_ = 0;
    uint8_t shift_count_ = 0;
};
