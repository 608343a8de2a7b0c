// The setting handlers and the help.
#include "cli/handlers.h"

#include "card/card_io.h"
#include "card/registers.h"
#include "console/usage.h"
#include "runtime/rt.h"
#include "runtime/run_state.h"  // current_mode

namespace {

constexpr int32_t PORT_MAX = 0x3FF;
constexpr int32_t GUS_BUFFER_MAX = 256;  // samples; the register holds samples minus one

// Returning false lets a handler print the usage text and fail in one return statement.
bool refuse_value() {
    print_usage(run_state.current_mode, false);
    return false;
}

// What the readers below give for a value they refuse: no range here takes a number below 0.
constexpr int32_t REFUSED = -1;

// The number value gives when it lies in min to max (min 0 or more), else REFUSED. The readers
// return what they read rather than store it through a pointer: on the 8086 build a local whose
// address is taken costs its function a frame of the C++ stack, here one for every handler.
int32_t number_in_range(const char* value, int base, int32_t min, int32_t max) {
    int32_t n;
    return read_number(value, base, &n) && n >= min && n <= max ? n : REFUSED;
}

// 1 or 0 for an on/off word, else REFUSED.
int32_t on_off_value(const char* value) {
    uint8_t on;
    return read_on_off(value, &on) ? on : REFUSED;
}

}  // namespace

// --- Family operations ---

bool set_byte(const char* value, uint8_t reg, int32_t min, int32_t max) {
    int32_t n = number_in_range(value, 10, min, max);
    if (n == REFUSED) return refuse_value();
    card_write8(reg, (uint8_t)n);
    return true;
}

bool set_byte_bits(const char* value, uint8_t reg, int32_t min, int32_t max, uint8_t mask, uint8_t shift) {
    int32_t n = number_in_range(value, 10, min, max);
    if (n == REFUSED) return refuse_value();
    card_update8(reg, mask, (uint8_t)(n << shift));
    return true;
}

bool set_word(const char* value, uint8_t reg, int32_t min, int32_t max, int base) {
    int32_t n = number_in_range(value, base, min, max);
    if (n == REFUSED) return refuse_value();
    card_write16(reg, (uint16_t)n);
    return true;
}

// --- Members ---

bool set_volume(const char* value, uint8_t reg, uint8_t, uint8_t) {
    return set_byte(value, reg, 0, 100);
}

bool set_any_byte(const char* value, uint8_t reg, uint8_t, uint8_t) {
    return set_byte(value, reg, 0, 255);
}

bool set_mouse_proto(const char* value, uint8_t reg, uint8_t, uint8_t) {
    return set_byte(value, reg, 0, 3);
}

bool set_mouse_rate(const char* value, uint8_t reg, uint8_t, uint8_t) {
    return set_byte(value, reg, 20, 200);
}

bool set_mixer_lock(const char* value, uint8_t reg, uint8_t, uint8_t) {
    return set_byte_bits(value, reg, 0, 2, SB_FLAGS_LOCKMIXER_BITS, SB_FLAGS_LOCKMIXER_LSB);
}

bool set_port(const char* value, uint8_t reg, uint8_t, uint8_t) {
    // Digits are hexadecimal with or without 0x: 220 is read as 0x220 (544), and 400 is refused
    // because 0x400 exceeds PORT_MAX.
    return set_word(value, reg, 0, PORT_MAX, 16);
}

bool set_mouse_sens(const char* value, uint8_t reg, uint8_t, uint8_t) {
    return set_word(value, reg, 0, 1024, 10);
}

// --- Handlers of their own ---

bool show_help(const char*, uint8_t all_modes, uint8_t, uint8_t) {
    // The second parameter, a register in the other handlers, is a flag here.
    print_usage(run_state.current_mode, all_modes != 0);
    return true;
}

bool set_bool(const char* value, uint8_t reg, uint8_t, uint8_t) {
    int32_t on = on_off_value(value);
    if (on == REFUSED) return refuse_value();
    card_write8(reg, (uint8_t)on);
    return true;
}

bool set_bool_bits(const char* value, uint8_t reg, uint8_t bit_mask, uint8_t bit_shift) {
    int32_t on = on_off_value(value);
    if (on == REFUSED) return refuse_value();
    card_update8(reg, bit_mask, (uint8_t)(on << bit_shift));
    return true;
}

bool set_sb_type(const char* value, uint8_t reg, uint8_t, uint8_t) {
    int32_t n = number_in_range(value, 10, 0, SB_TYPE_COUNT - 1);
    if (n == REFUSED || !sb_type_known((uint32_t)n)) return refuse_value();
    card_write8(reg, (uint8_t)n);
    return true;
}

bool set_mouse_com(const char* value, uint8_t reg, uint8_t, uint8_t) {
    int32_t n = number_in_range(value, 10, 0, COM_PORT_COUNT - 1);
    if (n == REFUSED) return refuse_value();
    card_write16(reg, com_port_addresses[n]);
    return true;
}

// Only the number at the start of the value counts (8x is 8); 1 to 256 samples are accepted.
bool set_gus_buffer(const char* value, uint8_t reg, uint8_t, uint8_t) {
    // read_number would refuse trailing text, so rt_strtol is called directly and the null test
    // has to be made here.
    if (!value) return refuse_value();
    const char* end;
    int32_t samples = rt_strtol(value, &end, 10);
    if (end == value || samples < 1 || samples > GUS_BUFFER_MAX) return refuse_value();
    // 256 samples are stored as 255 and 1 as 0; unreduced, 256 would be cut to 0 in a byte.
    card_write8(reg, (uint8_t)(samples - 1));
    return true;
}

