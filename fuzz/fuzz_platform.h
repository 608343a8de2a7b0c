// The machine of the whole-run fuzz target: the platform functions over an emulated card,
// output thrown away, no files, and an exit that returns to the caller.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

#include "emucard/card_state.h"

struct FuzzRun {
    int exit_status = -1;       // the status the program ended with
    uint64_t port_accesses = 0;
    uint64_t output_bytes = 0;  // both streams
};

// Run the program once from the start, as a fresh process would: the words are argv[1...],
// state the card's, console whether standard output is a 25-row console whose keys are there.
FuzzRun run_program(const std::vector<std::string>& words, const CardState& state, bool console);
