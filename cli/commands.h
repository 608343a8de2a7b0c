// Command tables and the dispatcher.
#pragma once
#include <stdint.h>

// A handler gets the resolved value (nullptr for an option without one) and the row's
// fields; it returns true when the option was carried out, false after printing why not.
typedef bool (*CommandHandler)(const char* value, uint16_t reg, uint16_t bit_mask, uint16_t bit_shift);

struct CommandEntry {
    const char* option;         // option word with its "/", lower case; nullptr ends a table
    CommandHandler handler;
    uint16_t reg;               // register number, or the all-modes flag of /? and /??
    int16_t needs_value;        // 1: the option takes a value word
    const char* default_value;  // used for the keyword "default"; nullptr when none
    uint16_t bit_mask;          // bits of reg the option owns (bit-field handlers)
    uint16_t bit_shift;         // position of the option's lowest bit
};

extern const CommandEntry help_commands[];      // no card: /? and /??
extern const CommandEntry recovery_commands[];  // protocol mismatch: /?, /?? and /flash
extern const CommandEntry main_commands[];      // card detected: every option

// The first row whose option equals text with A to Z folded, or nullptr.
const CommandEntry* find_command(const char* text, const CommandEntry* table);

// Process argument *index: look it up, resolve its value, run its handler. On return
// *index is the last word used (the option, or its value).
bool dispatch_argument(int count, char** args, int16_t* index, const CommandEntry* table);
