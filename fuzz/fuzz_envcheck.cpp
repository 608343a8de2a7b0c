// Fuzz target: the BLASTER and ULTRASND parsing. The first byte chooses the check (bit 0: the
// BLASTER check in SB mode, else the ULTRASND check in GUS mode) and whether it applies the
// variable to the card (bit 1: /sbenv or /gusenv); the bytes up to the next NUL are BLASTER,
// the rest ULTRASND (whose value, as in a real environment, ends at its first NUL).
// parse_blaster must split a value as the reference below does; a whole run of the program
// must end with a documented status, and an applying run must leave on the card exactly what
// the reference reads from the variable, or nothing when the reference refuses it.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "emucard/card_state.h"
#include "envcheck/blaster.h"
#include "fuzz/fuzz_platform.h"

namespace {

constexpr uint8_t MODE_GUS = 1;
constexpr uint8_t MODE_SB = 5;

// The Sound Blaster types a BLASTER T field may name: 1 SB 1.x, 2 SB Pro 1, 3 SB 2.0,
// 4 SB Pro 2 and 6 SB 16 (which also needs H equal to D). Stated here, not taken from the
// program, so that a wrong entry in the program's table is caught.
bool known_sb_type(uint16_t type) { return type == 1 || type == 2 || type == 3 || type == 4 || type == 6; }
constexpr uint16_t SB_16 = 6;

void check(bool ok) {
    if (!ok) abort();
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? (char)(c - 'A' + 'a') : c; }
bool blank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool hex_digit(char c) { return (c >= '0' && c <= '9') || (lower(c) >= 'a' && lower(c) <= 'f'); }

// strtol clamped to 32 bits, its low 16 bits kept: what a field of BLASTER holds.
uint16_t field_number(const std::string& digits, int base) {
    long long value = strtoll(digits.c_str(), nullptr, base);
    if (value > INT32_MAX) value = INT32_MAX;
    if (value < INT32_MIN) value = INT32_MIN;
    return (uint16_t)(int32_t)value;
}

BlasterSettings reference_blaster(const std::string& value) {
    BlasterSettings s = {FIELD_UNSET, FIELD_UNSET, FIELD_UNSET, FIELD_UNSET, 0};
    std::string examined = value.substr(0, BLASTER_COPY_SIZE);
    for (size_t at = 0; at < examined.size();) {
        size_t end = examined.find(' ', at);
        if (end == std::string::npos) end = examined.size();
        std::string token = examined.substr(at, end - at);
        at = end + 1;
        if (token.empty()) continue;
        std::string digits = token.substr(1);
        switch (lower(token[0])) {
        case 'a': s.port = field_number(digits, 16); break;
        case 'i': s.irq = field_number(digits, 10); break;
        case 'd': s.dma = field_number(digits, 10); break;
        case 'h': s.high_dma = field_number(digits, 10); break;
        case 't': s.type = field_number(digits, 10); break;
        default: break;
        }
    }
    return s;
}

// Whether the card takes these settings: every field given, a known type, IRQ and DMA that
// fit the card's bytes, and for an SB 16 the same high and low DMA.
bool blaster_usable(const BlasterSettings& s) {
    if (s.port == FIELD_UNSET || s.irq == FIELD_UNSET || s.dma == FIELD_UNSET) return false;
    if (!known_sb_type(s.type)) return false;
    if (s.irq > 0xFF || s.dma > 0xFF) return false;
    return s.type != SB_16 || s.dma == s.high_dma;
}

// "%hx" that refuses a number wider than 16 bits: blanks, a sign, an optional 0x, digits.
bool reference_ultrasnd(const std::string& value, uint16_t* port) {
    const char* p = value.c_str();
    while (blank(*p)) ++p;
    bool negative = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    if (!hex_digit(*p)) return false;
    const char* digits = p;
    if (p[0] == '0' && lower(p[1]) == 'x' && hex_digit(p[2])) digits = p + 2;
    while (*digits == '0' && hex_digit(digits[1])) ++digits;  // leading zeros are no width
    size_t width = 0;
    while (hex_digit(digits[width])) ++width;
    if (width > 4) return false;
    uint32_t number = (uint32_t)strtoul(std::string(digits, width).c_str(), nullptr, 16);
    *port = (uint16_t)(negative ? 0x10000 - number : number);
    return true;
}

uint16_t setting(const CardState& card, const char* name) { return card.registers[setting_index_by_name(name)]; }

void check_parse(const std::string& value) {
    char copy[BLASTER_COPY_SIZE + 1];
    size_t n = value.size() < BLASTER_COPY_SIZE ? value.size() : BLASTER_COPY_SIZE;
    memcpy(copy, value.data(), n);
    copy[n] = 0;
    BlasterSettings parsed;
    parse_blaster(copy, &parsed);
    BlasterSettings expected = reference_blaster(value);
    check(parsed.port == expected.port && parsed.irq == expected.irq && parsed.dma == expected.dma &&
          parsed.high_dma == expected.high_dma && parsed.type == expected.type);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    bool blaster = data[0] & 1;
    bool apply = data[0] & 2;
    std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
    size_t nul = rest.find('\0');
    std::string blaster_value = rest.substr(0, nul);
    std::string ultrasnd_value = nul == std::string::npos ? "" : rest.substr(nul + 1);
    ultrasnd_value.resize(strlen(ultrasnd_value.c_str()));

    check_parse(blaster_value);

    FuzzMachine machine;
    machine.state.mode = blaster ? MODE_SB : MODE_GUS;
    machine.env = {{"BLASTER", blaster_value}, {"ULTRASND", ultrasnd_value}};
    if (apply) machine.words = {blaster ? "/sbenv" : "/gusenv"};
    FuzzRun run = run_program(machine);
    check(documented_status(run.exit_status));
    if (!apply) return 0;

    const CardState factory;
    if (blaster) {
        BlasterSettings s = reference_blaster(blaster_value);
        bool usable = blaster_usable(s);
        const char* names[] = {"sb_port", "sb_irq", "sb_dma", "sb_type"};
        uint16_t wanted[] = {s.port, s.irq, s.dma, s.type};
        for (size_t i = 0; i < 4; ++i) {
            check(setting(run.card, names[i]) == (usable ? wanted[i] : setting(factory, names[i])));
        }
    } else {
        uint16_t port = 0;
        bool usable = reference_ultrasnd(ultrasnd_value, &port);
        check(setting(run.card, "gus_port") == (usable ? port : setting(factory, "gus_port")));
    }
    return 0;
}
