// The control-port protocol: the nine card operations over the port primitives.
#pragma once
#include <stdint.h>

#include "card/registers.h"
#include "platform/port_io.h"

void card_select(uint8_t reg);                     // PORT_CONTROL <- reg
void card_begin(uint8_t reg);                      // PORT_CONTROL <- 0xCC, reg
uint8_t card_read8(uint8_t reg);                   // select; byte read of PORT_DATA_BYTE
uint16_t card_read16(uint8_t reg);                 // select; word read of PORT_DATA_WORD
void card_write8(uint8_t reg, uint8_t value);      // select; byte write of PORT_DATA_BYTE
void card_write16(uint8_t reg, uint16_t value);    // select; word write of PORT_DATA_WORD
// select; byte read of PORT_DATA_BYTE; byte write of the value with the bits of mask
// replaced by those of bits, without a second select.
void card_update8(uint8_t reg, uint8_t mask, uint8_t bits);

// begin; byte reads up to and including a 0, at most CARD_STRING_MAX kept. buf holds
// CARD_STRING_MAX + 1 bytes and is always 0-terminated.
void card_read_string(uint8_t reg, char* buf);
// Read a string and print it on standard output followed by a newline, as every
// string read of the program does, each byte as card_text_shown shows it.
void card_print_string(uint8_t reg);
// A byte of a text from the card as output shows it: a control character (0x01-0x1F, 0x7F) as
// '?', so that no text the card holds (a file name on its USB drive) can drive the terminal
// or, under ANSI.SYS, redefine keys. The card keeps the bytes themselves.
inline char card_text_shown(uint8_t byte) { return byte < 0x20 || byte == 0x7F ? '?' : char(byte); }
// begin; at most max_len text bytes, then one 0 byte.
void card_write_string(uint8_t reg, const char* text, int16_t max_len);
// Byte reads of PORT_DATA_BYTE, no select, until expected is seen or WAIT_READ_LIMIT reads.
bool card_wait_value(uint8_t expected);
// The same wait inline: the firmware update waits after every byte it sends, and a call
// there would cost more than the read it waits for.
inline __attribute__((always_inline)) bool card_wait_value_inline(uint8_t expected) {
    return port_wait8(PORT_DATA_BYTE, expected, WAIT_READ_LIMIT);
}
