// The processor the emulated PC pretends to be. The emulator always runs a 386 or later; for
// an 8086/8088 or a 286 the runner makes the program see that processor:
// - PUSHF stores FLAGS bits 12-15 as that processor does (whatever POPF wrote into them),
//   which is what programs test to tell them apart;
// - an instruction that processor lacks (a 186 or 386 addition) ends the run with a runner
//   failure naming its address and bytes, where the real processor would run garbage;
// - on an 8086 a shift or rotate by CL uses all of CL, where later processors use its low
//   five bits, and PUSH SP stores SP as it is after the push, where later ones store it as
//   it was before.
#pragma once
#include <stdint.h>
#include <unicorn/unicorn.h>

#include <string>

#include "dosrun/cycle_clock.h"
#include "dosrun/guest.h"  // RunEnd

enum class Processor { I8086, I286, I386 };

// "8086", "286" or "386".
bool parse_processor(const std::string& name, Processor* processor);
const char* processor_name(Processor processor);

// Why processor cannot run the instruction in code (size bytes, as a 386 decodes it), for
// example "PUSHA, 186 and later"; nullptr when it can.
const char* missing_instruction(Processor processor, const uint8_t* code, uint32_t size);

// The older processor's behaviour on the emulator's 386, through a hook before every
// instruction; only runs that ask for an older processor pay for it.
class ProcessorModel {
public:
    ProcessorModel(Processor processor, RunEnd& end);
    ProcessorModel(const ProcessorModel&) = delete;
    ProcessorModel& operator=(const ProcessorModel&) = delete;

    // Set up the hook on uc, whose MEMORY_SIZE bytes of memory are at memory; nothing to do
    // for the 386. False when the hook cannot be set up.
    bool attach(uc_engine* uc, const uint8_t* memory);
    // The run's cycles on an 8088 and an 8086 (an 8086 run only: none for a 286 or a 386).
    Cycles cycles() const { return clock_.total(); }

private:
    static void on_code(uc_engine* uc, uint64_t address, uint32_t size, void* self);
    void refuse(uc_engine* uc, uint64_t address, const uint8_t* code, uint32_t size, const char* why);
    void store_flags_as_processor(uc_engine* uc);
    void use_whole_shift_count(uc_engine* uc, uint64_t address, const uint8_t* code, uint32_t size);
    void restore_shift_count(uc_engine* uc);
    void store_pushed_sp(uc_engine* uc);

    Processor processor_;
    RunEnd& end_;
    const uint8_t* memory_ = nullptr;
    bool count_changed_ = false;  // CL holds a stand-in count for the instruction just run
    uint8_t count_ = 0;           // the count CL held before
    bool sp_pushed_ = false;      // the instruction just run was a PUSH SP
    CycleClock clock_;
    bool plain_[256];             // by first byte: an instruction this processor runs as the 386 does
};
