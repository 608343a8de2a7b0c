// The machine of the fuzz targets that run the program: the platform functions over an
// emulated card (a chaos card when the state asks for one), output thrown away, the
// environment and the files a target gives, and an exit that returns to the caller.
#pragma once
#include <stdint.h>

#include <map>
#include <string>
#include <vector>

#include "emucard/card_state.h"

struct FuzzMachine {
    std::vector<std::string> words;  // argv[1...]
    CardState state;                 // the card's
    bool console = false;            // standard output is a 25-row console whose keys are there
    std::map<std::string, std::string> env;    // the environment
    std::map<std::string, std::string> files;  // files by the name the program opens them with
};

constexpr size_t OUTPUT_START_MAX = 256;

struct FuzzRun {
    int exit_status = -1;       // the status the program ended with
    uint64_t port_accesses = 0;
    uint64_t output_bytes = 0;  // both streams
    std::string output_start;   // the first OUTPUT_START_MAX bytes of standard output
    CardState card;             // the card's state after the run
};

// Run the program once from the start, as a fresh process would.
FuzzRun run_program(const FuzzMachine& machine);
FuzzRun run_program(const std::vector<std::string>& words, const CardState& state, bool console);

// Whether status is one the program documents: 0, 1, 10 to 15, 97, 98 or 99.
bool documented_status(int status);
