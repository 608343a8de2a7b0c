/* The runtime of the random programs of the code generator's oracle, in place of the one the
 * generator ships: freestanding, with the checksum kept in 32 bits (the programs are made
 * without 64-bit types) and written through the one DOS call the 8086 program has, INT 21h
 * AH=40h to standard output. The programs' own main becomes program_main, which the start-up
 * calls as dos_start. The overflow-safe arithmetic comes from the generator's safe_math.h. */
#ifndef ORACLE_RUNTIME_H
#define ORACLE_RUNTIME_H

#include <float.h>
#include <limits.h>
#include <stddef.h>
#include <stdint.h>

#define UNDEFINED(value) (value)
#define LOG_INDEX
#define LOG_EXEC
#define STATIC static
#define FUNC_NAME(x) (safe_##x)
/* Only the floating-point helpers, which no program here calls, use these. */
#define fabsf __builtin_fabsf
#define fabs __builtin_fabs
#include "safe_math.h"
#undef FUNC_NAME
#define INT_BIT (sizeof(int) * CHAR_BIT)

/* The registers of a DOS call, as the code generator's i86.int21 reads and writes them. */
struct oracle_regs {
    uint16_t ax, bx, cx, dx, si, di;
    uint8_t carry;
};
__attribute__((import_module("i86"), import_name("int21"))) void oracle_int21(struct oracle_regs* regs);

/* The start-up copies the PSP here. */
uint8_t dos_psp[256];

/* Only a run with its hash printed per variable would print; these programs never do. */
#define printf(...) 0

static uint32_t crc32_tab[256];
static uint32_t crc32_context = 0xFFFFFFFFu;

static void crc32_gentab(void) {
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t crc = i;
        for (int j = 0; j < 8; j++) crc = crc & 1 ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
        crc32_tab[i] = crc;
    }
}

static void crc32_byte(uint8_t b) { crc32_context = ((crc32_context >> 8) & 0x00FFFFFFu) ^ crc32_tab[(crc32_context ^ b) & 0xFF]; }

static void transparent_crc(uint32_t value, char* name, int flag) {
    (void)name, (void)flag;
    for (int shift = 0; shift < 32; shift += 8) crc32_byte((value >> shift) & 0xFF);
}

static void transparent_crc_bytes(char* bytes, int count, char* name, int flag) {
    (void)name, (void)flag;
    for (int i = 0; i < count; i++) crc32_byte((uint8_t)bytes[i]);
}

static void platform_main_begin(void) {}

static void platform_main_end(uint32_t checksum, int flag) {
    static char line[] = "checksum = 00000000\n";
    (void)flag;
    for (int i = 0; i < 8; i++) line[11 + i] = "0123456789ABCDEF"[(checksum >> (28 - 4 * i)) & 15];
    struct oracle_regs regs = {0x4000, 1, sizeof line - 1, (uint16_t)(uintptr_t)line, 0, 0, 0};
    oracle_int21(&regs);
}

#define main program_main
int program_main(void);
int dos_start(void) { return program_main(); }

#endif
