// The BLASTER check: the variable's port, IRQ, DMA and type against the card's Sound Blaster
// settings, or written to the card under /sbenv and /gusenv.
#pragma once
#include <stdint.h>

// A field the variable did not give.
constexpr uint16_t FIELD_UNSET = 0xFFFF;

// Only the first BLASTER_COPY_SIZE characters of the value are examined.
constexpr uint16_t BLASTER_COPY_SIZE = 256;

// The values read from BLASTER, each the low 16 bits of its field.
struct BlasterSettings {
    uint16_t port;      // A, hexadecimal
    uint16_t irq;       // I
    uint16_t dma;       // D
    uint16_t high_dma;  // H: must equal D for an SB 16; never written to the card
    uint16_t type;      // T: 0 when not given
};

// What went wrong, for print_blaster_error.
enum BlasterError : uint8_t {
    BLASTER_NOT_SET = 0,
    BLASTER_MALFORMED = 1,
    BLASTER_DMA_MISMATCH = 2,
    BLASTER_CARD_MISMATCH = 3,
};

// 0 when BLASTER matches the card (or, with apply, was written to it), 1 when it is not set,
// 2 otherwise. Prints its own messages.
uint8_t check_blaster(bool apply);

// Split a copy of a BLASTER value (0-terminated, written into) into its fields.
void parse_blaster(char* copy, BlasterSettings* settings);

// The message block of an error kind, on standard error; other kinds print nothing.
void print_blaster_error(uint8_t kind);
// The five lines that tell how to set BLASTER, on standard error.
void print_blaster_format();
