// The option handlers: settings written to the card at once, requests kept for the end of
// the run, and the help. Every handler has the CommandHandler shape (cli/commands.h); a
// refused value prints the usage text for the current mode and writes nothing.
#pragma once
#include <stdint.h>

// --- Reading values ---

// A whole word as a number: blanks, an optional sign, in base 16 an optional 0x, then digits
// of the base up to the end of the word. False for an empty word, a word without digits and
// a word with anything after its digits.
bool read_number(const char* text, int base, int32_t* number);

// The on/off words: "1", "true", "on" give 1; "0", "false", "off" give 0 (letter case folded).
bool read_on_off(const char* text, uint8_t* on);

// --- Family operations, called by the members below and directly; min is 0 or more ---

// A decimal number from min to max, written as one byte.
bool set_byte(const char* value, uint8_t reg, int32_t min, int32_t max);
// A decimal number from min to max, written into the bits mask of reg (read-modify-write).
bool set_byte_bits(const char* value, uint8_t reg, int32_t min, int32_t max, uint8_t mask, uint8_t shift);
// A number in base 10 or 16 from min to max, written as one word.
bool set_word(const char* value, uint8_t reg, int32_t min, int32_t max, int base);

// --- Handlers of the command tables ---

bool show_help(const char* value, uint8_t all_modes, uint8_t bit_mask, uint8_t bit_shift);
bool set_env_apply(const char* value, uint8_t reg, uint8_t bit_mask, uint8_t bit_shift);
bool request_save(const char* value, uint8_t reg, uint8_t bit_mask, uint8_t bit_shift);
bool request_mode(const char* value, uint8_t reg, uint8_t bit_mask, uint8_t bit_shift);

bool set_bool(const char* value, uint8_t reg, uint8_t bit_mask, uint8_t bit_shift);
bool set_bool_bits(const char* value, uint8_t reg, uint8_t bit_mask, uint8_t bit_shift);
bool set_sb_type(const char* value, uint8_t reg, uint8_t bit_mask, uint8_t bit_shift);
bool set_mouse_com(const char* value, uint8_t reg, uint8_t bit_mask, uint8_t bit_shift);
bool set_gus_buffer(const char* value, uint8_t reg, uint8_t bit_mask, uint8_t bit_shift);

// Members of set_byte, set_byte_bits and set_word.
bool set_volume(const char* value, uint8_t reg, uint8_t bit_mask, uint8_t bit_shift);       // 0 to 100
bool set_any_byte(const char* value, uint8_t reg, uint8_t bit_mask, uint8_t bit_shift);     // 0 to 255
bool set_mouse_proto(const char* value, uint8_t reg, uint8_t bit_mask, uint8_t bit_shift);  // 0 to 3
bool set_mouse_rate(const char* value, uint8_t reg, uint8_t bit_mask, uint8_t bit_shift);   // 20 to 200
bool set_mixer_lock(const char* value, uint8_t reg, uint8_t bit_mask, uint8_t bit_shift);   // 0 to 2, bits 1-2
bool set_port(const char* value, uint8_t reg, uint8_t bit_mask, uint8_t bit_shift);         // hex, 0 to 3ff
bool set_mouse_sens(const char* value, uint8_t reg, uint8_t bit_mask, uint8_t bit_shift);   // 0 to 1024

// The CD-ROM actions (cli/action_handlers.cpp): each ends the program with the status of its
// action; /cdload returns false, touching nothing, for a number it refuses.
[[noreturn]] bool run_cd_list(const char* value, uint8_t reg, uint8_t bit_mask, uint8_t bit_shift);
bool run_cd_load(const char* value, uint8_t reg, uint8_t bit_mask, uint8_t bit_shift);
[[noreturn]] bool run_cd_load_name(const char* value, uint8_t reg, uint8_t bit_mask, uint8_t bit_shift);

// The WiFi options: the text goes to the row's register at once and the driver applies it after
// the last option (none prints what it sends); /wifistatus prints the status and ends with 0.
bool set_wifi_ssid(const char* value, uint8_t reg, uint8_t bit_mask, uint8_t bit_shift);
bool set_wifi_password(const char* value, uint8_t reg, uint8_t bit_mask, uint8_t bit_shift);
bool clear_wifi_password(const char* value, uint8_t reg, uint8_t bit_mask, uint8_t bit_shift);
[[noreturn]] bool run_wifi_status(const char* value, uint8_t reg, uint8_t bit_mask, uint8_t bit_shift);
