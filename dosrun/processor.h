// The processor the emulated PC pretends to be. The emulator always runs a 386 or later;
// for an 8086/8088 or a 286 the runner makes PUSHF store FLAGS bits 12-15 as that processor
// does (whatever POPF wrote into them), which is what programs test to tell them apart.
#pragma once
#include <stdint.h>
#include <unicorn/unicorn.h>

#include <string>

enum class Processor { I8086, I286, I386 };

// "8086", "286" or "386".
bool parse_processor(const std::string& name, Processor* processor);

// Make PUSHF store the flags as processor does from now on; nothing to do for the 386. The
// processor must outlive the engine's run. False when the hook cannot be set up.
bool emulate_processor_flags(uc_engine* uc, const Processor* processor);
