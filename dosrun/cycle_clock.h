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

#include <memory>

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
    static constexpr uint32_t CODE_BYTES = 16;  // the most of an instruction that is counted
    // An instruction whose cost depends on nothing but its bytes and whether it jumped (no REP
    // turns, no shift count), with both costs: a wait loop runs the same few instructions
    // millions of times. One slot for each address modulo SLOTS.
    struct Remembered {
        uint32_t address = 0;
        uint8_t size = 0;  // 0: empty
        uint8_t code[CODE_BYTES] = {};
        Cycles not_taken, taken;
    };
    static constexpr uint32_t SLOTS = 1024;

    void settle(uc_engine* uc, uint64_t next_address);
    const Remembered* recall(uint64_t address, const uint8_t* code, uint32_t size) const;

    std::unique_ptr<Remembered[]> remembered_;
    const Remembered* current_ = nullptr;  // the instruction under way, when remembered
    Cycles total_;
    bool pending_ = false;
    uint64_t address_ = 0;
    uint32_t size_ = 0;
    uint8_t code_[CODE_BYTES] = {};
    bool repeated_ = false;   // a REP string instruction: its turns from CX
    uint16_t start_cx_ = 0;
    uint8_t shift_count_ = 0;
};
