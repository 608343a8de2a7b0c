// The BLASTER check.
#include "envcheck/blaster.h"

#include "card/card_io.h"
#include "card/registers.h"  // sb_type_known, SB_TYPE_16
#include "envcheck/env_value.h"
#include "platform/platform.h"
#include "runtime/rt.h"

namespace {

const char* const BLASTER = "BLASTER";

constexpr uint8_t BLASTER_PASSED = 0;
constexpr uint8_t BLASTER_NOT_SET_RESULT = 1;
constexpr uint8_t BLASTER_FAILED = 2;

// IRQ, DMA and type are bytes on the card: a larger number would be written cut to its low byte.
constexpr uint16_t CARD_BYTE_MAX = 0xFF;

// The fields a token's first letter sets (either case), with the base of its number.
const struct {
    char letter;  // lower case
    uint8_t base;
    uint16_t BlasterSettings::*field;
} blaster_fields[] = {
    {'a', 16, &BlasterSettings::port}, {'i', 10, &BlasterSettings::irq},
    {'d', 10, &BlasterSettings::dma},  {'h', 10, &BlasterSettings::high_dma},
    {'t', 10, &BlasterSettings::type},
};

void read_field(const char* token, BlasterSettings* settings) {
    char letter = rt_tolower(token[0]);
    for (const auto& field : blaster_fields) {
        if (field.letter == letter) settings->*field.field = (uint16_t)rt_strtol(token + 1, nullptr, field.base);
    }
}

bool malformed(const BlasterSettings& s) {
    if (s.port == FIELD_UNSET || s.irq == FIELD_UNSET || s.dma == FIELD_UNSET) return true;
    if (!sb_type_known(s.type)) return true;
    return s.irq > CARD_BYTE_MAX || s.dma > CARD_BYTE_MAX;
}

// Whether the card runs with the variable's settings; stops at the first difference.
bool card_matches(const BlasterSettings& s) {
    return card_read16(REG_SB_PORT) == s.port && card_read8(REG_SB_IRQ) == s.irq &&
           card_read8(REG_SB_DMA) == s.dma && card_read8(REG_SB_TYPE) == s.type;
}

void write_to_card(const BlasterSettings& s) {
    card_write16(REG_SB_PORT, s.port);
    card_write8(REG_SB_IRQ, (uint8_t)s.irq);
    card_write8(REG_SB_DMA, (uint8_t)s.dma);
    card_write8(REG_SB_TYPE, (uint8_t)s.type);
}

void print_current_value() {
    rt_puts_err("Current value: BLASTER=");
    env_print_value(BLASTER);
    rt_puts_err("\n");
}

}  // namespace

void print_blaster_format() {
    rt_puts_err("The BLASTER environment variable must be set in the following format:\n"
                "\tset BLASTER=Axxx Iy Dz Hz Tw\n"
                "Where xxx = port, y = IRQ, z = DMA. w = SB type:\n"
                "    1 - SB 1.x,          2 - SB Pro 1 (dual OPL2), 3 - SB 2.0,\n"
                "    4 - SB Pro 2 (OPL3), 6 - SB 16\n");
}

void print_blaster_error(uint8_t kind) {
    switch (kind) {
    case BLASTER_NOT_SET:
        rt_puts_err("ERROR: In SB mode but BLASTER environment variable is not set!\n");
        print_blaster_format();
        rt_puts_err("Then run korvset /sbenv to apply the BLASTER settings to the card.\n");
        break;
    case BLASTER_MALFORMED:
        rt_puts_err("ERROR: BLASTER environment variable is malformed!\n");
        print_current_value();
        print_blaster_format();
        break;
    case BLASTER_DMA_MISMATCH:
        rt_puts_err("ERROR: In SB 16 mode, low (Dx) and high (Hx) DMA in BLASTER variable must match!\n");
        print_current_value();
        break;
    case BLASTER_CARD_MISMATCH:
        rt_puts_err("ERROR: SB settings on card don't match the BLASTER environment variable!\n"
                    "Double-check that Korvane is jumpered correctly for the desired IRQ and DMA,\n"
                    "then run korvset /sbenv to set card resources from the BLASTER variable.\n"
                    "Alternatively, use /sbport, /sbirq, /sbdma, /sbtype to set values directly.\n");
        break;
    default:
        break;
    }
}

// Tokens are separated by runs of spaces only: a tab belongs to its token.
void parse_blaster(char* copy, BlasterSettings* settings) {
    *settings = {FIELD_UNSET, FIELD_UNSET, FIELD_UNSET, FIELD_UNSET, 0};
    char* p = copy;
    for (;;) {
        while (*p == ' ') ++p;
        if (*p == 0) return;
        char* token = p;
        while (*p != ' ' && *p != 0) ++p;
        bool last = *p == 0;
        *p = 0;
        read_field(token, settings);
        if (last) return;
        ++p;
    }
}

uint8_t check_blaster(bool apply) {
    char copy[BLASTER_COPY_SIZE + 1];  // the examined characters and the terminator
    if (!plat_getenv(BLASTER, copy, sizeof copy)) {
        print_blaster_error(BLASTER_NOT_SET);
        return BLASTER_NOT_SET_RESULT;
    }
    BlasterSettings settings;
    parse_blaster(copy, &settings);
    if (malformed(settings)) {
        print_blaster_error(BLASTER_MALFORMED);
        return BLASTER_FAILED;
    }
    if (settings.type == SB_TYPE_16 && settings.dma != settings.high_dma) {
        print_blaster_error(BLASTER_DMA_MISMATCH);
        return BLASTER_FAILED;
    }
    if (apply) {
        write_to_card(settings);
        return BLASTER_PASSED;
    }
    if (!card_matches(settings)) {
        print_blaster_error(BLASTER_CARD_MISMATCH);
        return BLASTER_FAILED;
    }
    return BLASTER_PASSED;
}
