// The control-port protocol.
#include "card/card_io.h"

#include "platform/port_io.h"
#include "runtime/rt.h"

// Performs card operations as a register number written to PORT_CONTROL followed by accesses to a
// data port. The selection is held by the card, not by this code, so a data access reaches
// whatever register was selected last and no other select may come in between. card_begin sends
// CONTROL_PREFIX ahead of the number, for the registers that registers.h marks with "prefix". The
// string functions select once and then stream bytes through the same port.
void card_select(uint8_t reg) { port_write8(PORT_CONTROL, reg); }

// The register operations stay calls: on DOS each call is shorter than its port accesses
// would be inline.

__attribute__((noinline)) void card_begin(uint8_t reg) {
    port_write8(PORT_CONTROL, CONTROL_PREFIX);
    port_write8(PORT_CONTROL, reg);
}

__attribute__((noinline)) uint8_t card_read8(uint8_t reg) {
    card_select(reg);
    return port_read8(PORT_DATA_BYTE);
}

__attribute__((noinline)) uint16_t card_read16(uint8_t reg) {
    card_select(reg);
    return port_read16(PORT_DATA_WORD);
}

__attribute__((noinline)) void card_write8(uint8_t reg, uint8_t value) {
    card_select(reg);
    port_write8(PORT_DATA_BYTE, value);
}

__attribute__((noinline)) void card_write16(uint8_t reg, uint16_t value) {
    card_select(reg);
    port_write16(PORT_DATA_WORD, value);
}

__attribute__((noinline)) void card_update8(uint8_t reg, uint8_t mask, uint8_t bits) {
    card_select(reg);
    uint8_t current = port_read8(PORT_DATA_BYTE);
    // With current 0x05, mask 0x06 and bits 0x02, the kept part is 0x01 and the result 0x03; bits
    // outside the mask cannot leak in.
    port_write8(PORT_DATA_BYTE, (uint8_t)((current & ~mask) | (bits & mask)));
}

bool card_wait_value(uint8_t expected) { return card_wait_value_inline(expected); }

void card_read_string(uint8_t reg, char* buf) {
    card_begin(reg);
    // Clearing the extra byte as well leaves a 0 at index 255 when the card sends 255 bytes
    // without ending the text.
    rt_memset(buf, 0, CARD_STRING_MAX + 1);
    for (uint16_t pos = 0; pos < CARD_STRING_MAX; ++pos) {
        buf[pos] = (char)port_read8(PORT_DATA_BYTE);
        if (buf[pos] == 0) break;
    }
}

void card_print_string(uint8_t reg) {
    card_begin(reg);
    for (uint16_t pos = 0; pos < CARD_STRING_MAX; ++pos) {
        uint8_t byte = port_read8(PORT_DATA_BYTE);
        if (byte == 0) break;
        rt_putc_out(card_text_shown(byte));
    }
    rt_putc_out('\n');
}

void card_write_string(uint8_t reg, const char* text, int16_t max_len) {
    card_begin(reg);
    // max_len does not count the closing 0: a limit of 127 allows up to 128 byte writes.
    for (int16_t pos = 0; pos < max_len && text[pos] != 0; ++pos) {
        port_write8(PORT_DATA_BYTE, (uint8_t)text[pos]);
    }
    port_write8(PORT_DATA_BYTE, 0);
}
