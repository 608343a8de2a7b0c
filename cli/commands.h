// Command tables and the dispatcher.
#pragma once
#include <stdint.h>

// A handler gets the resolved value (nullptr for an option without one) and the row's
// fields as the row holds them; it returns true when the option was carried out, false after
// printing why not. A handler of an action that ends the program does not return once the
// action has started.
typedef bool (*CommandHandler)(const char* value, uint8_t reg, uint8_t bit_mask, uint8_t bit_shift);

// A row is 12 bytes on DOS, not 20: its two texts are 16-bit offsets into command_texts and
// its small numbers are bytes, packed without padding before the handler.
struct __attribute__((packed)) CommandEntry {
    uint16_t option;            // offset of the option word with its "/", lower case; 0 ends a table
    CommandHandler handler;
    uint8_t reg;                // register number, or the all-modes flag of /? and /??
    uint8_t needs_value;        // 1: the option takes a value word
    uint16_t default_value;     // offset of the value for the keyword "default"; 0 when none
    uint8_t bit_mask;           // bits of reg the option owns (bit-field handlers)
    uint8_t bit_shift;          // position of the option's lowest bit
};
static_assert(sizeof(CommandEntry) == 8 + sizeof(CommandHandler), "a row is 12 bytes on DOS");

// The option words and default values of the tables, each once, every one ended by a 0; it
// starts with an empty text, so that offset 0 means none.
extern const char command_texts[];

// The text at offset in command_texts, or nullptr for offset 0.
inline const char* command_text(uint16_t offset) { return offset ? command_texts + offset : nullptr; }

extern const CommandEntry help_commands[];      // no card: /? and /??
extern const CommandEntry recovery_commands[];  // protocol mismatch: /?, /?? and /flash
extern const CommandEntry main_commands[];      // card detected: every option

// The first row whose option equals text with A to Z folded, or nullptr.
const CommandEntry* find_command(const char* text, const CommandEntry* table);

// Process argument *index: look it up, resolve its value, run its handler. On return
// *index is the last word used (the option, or its value).
bool dispatch_argument(int count, char** args, int16_t* index, const CommandEntry* table);
