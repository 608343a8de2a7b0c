// The contract between the DOS program built through WebAssembly and the 8086 code generator
// (w86/): the imports of the module "i86" that the generator expands in place, the exports
// its start-up relies on, and the layout of the register set an interrupt import takes. The
// program declares its imports from these lists and the generator builds its tables from
// them, so the two cannot drift apart. Plain C++ on both sides: the generator is a host
// program, the DOS layer freestanding.
#pragma once
#include <stddef.h>
#include <stdint.h>

// X(id, name, result_bits, parameters, c_result, c_name, c_parameters): the import i86.<name>,
// with parameters i32 parameters and a result of result_bits bits (0: none; 1 to 16: its high
// word is 0), declared in C++ as c_result c_name c_parameters. The generator knows each by id.

// The port primitives (platform/port_io.h).
#define KORVSET_I86_PORT_IMPORTS(X)                                                                   \
    X(OUT8, "out8", 0, 2, void, port_write8, (uint16_t port, uint8_t value))                          \
    X(OUT16, "out16", 0, 2, void, port_write16, (uint16_t port, uint16_t value))                      \
    X(IN8, "in8", 8, 1, uint8_t, port_read8, (uint16_t port))                                         \
    X(IN16, "in16", 16, 1, uint16_t, port_read16, (uint16_t port))                                    \
    X(WAIT8, "wait8", 1, 3, bool, port_wait8, (uint16_t port, uint8_t expected, uint32_t reads))    \
    X(SEND8, "send8", 1, 5, bool, port_send8,                                                          \
      (uint16_t port, const uint8_t* bytes, uint16_t count, uint8_t expected, uint32_t reads))

// The DOS and BIOS services, far reads and the interrupt vectors (platform/dos/dos_int.h).
// An intNN import takes a DosRegs pointer and makes INT NNh with it.
#define KORVSET_I86_DOS_IMPORTS(X)                                                                   \
    X(INT21, "int21", 0, 1, void, i86_int21, (DosRegs * regs))                                        \
    X(INT15, "int15", 0, 1, void, i86_int15, (DosRegs * regs))                                        \
    X(FAR_READ8, "far_read8", 8, 2, uint8_t, i86_far_read8, (uint16_t segment, uint16_t offset))     \
    X(FAR_READ16, "far_read16", 16, 2, uint16_t, i86_far_read16, (uint16_t segment, uint16_t offset)) \
    X(FAR_READ32, "far_read32", 32, 2, uint32_t, i86_far_read32, (uint16_t segment, uint16_t offset)) \
    X(GET_VECTOR, "get_vector", 32, 1, uint32_t, i86_get_vector, (uint8_t vector))                    \
    X(SET_VECTOR, "set_vector", 0, 3, void, i86_set_vector, (uint8_t vector, uint16_t segment, uint16_t offset)) \
    X(IRET_HANDLER, "iret_handler", 32, 0, uint32_t, i86_iret_handler, ())                           \
    X(END_HANDLER, "end_handler", 32, 0, uint32_t, i86_end_handler, ())                              \
    X(FLAGS, "flags", 16, 0, uint16_t, i86_flags, ())                                                 \
    X(TIMER_COUNT, "timer_count", 16, 0, uint16_t, i86_timer_count, ())                              \
    X(STI, "sti", 0, 0, void, i86_sti, ())                                                            \
    X(FAR_SCAN8, "far_scan8", 16, 4, uint16_t, i86_far_scan8,                                         \
      (uint16_t segment, uint16_t offset, uint8_t value, uint16_t count))                              \
    X(FAR_COPY, "far_copy", 0, 4, void, i86_far_copy, (void* dst, uint16_t segment, uint16_t offset, uint16_t count))

// The memory functions (platform/dos/mem.cpp).
#define KORVSET_I86_MEMORY_IMPORTS(X)                                                                 \
    X(COPY, "copy", 0, 3, void, i86_copy, (void* dst, const void* src, size_t count))                 \
    X(COPY_BACK, "copy_back", 0, 3, void, i86_copy_back, (void* dst_last, const void* src_last, size_t count)) \
    X(FILL, "fill", 0, 3, void, i86_fill, (void* dst, int value, size_t count))

// The byte scans (platform/bytes.h): the index of the first of count bytes that equals value
// (REPNE SCASB) or differs from it (REPE SCASB), count when none does.
#define KORVSET_I86_BYTE_IMPORTS(X)                                                                   \
    X(SCAN8, "scan8", 16, 3, uint16_t, i86_scan8, (const void* bytes, uint8_t value, uint16_t count)) \
    X(SKIP8, "skip8", 16, 3, uint16_t, i86_skip8, (const void* bytes, uint8_t value, uint16_t count))

#define KORVSET_I86_IMPORTS(X)                                                                         \
    KORVSET_I86_PORT_IMPORTS(X) KORVSET_I86_DOS_IMPORTS(X) KORVSET_I86_MEMORY_IMPORTS(X) KORVSET_I86_BYTE_IMPORTS(X)

// The program's declaration of an import of the list.
#define KORVSET_I86_DECLARE(id, name, result_bits, parameters, c_result, c_name, c_parameters) \
    extern "C" __attribute__((import_module("i86"), import_name(name))) c_result c_name c_parameters;

// The exports: the function the start-up calls (it takes nothing and returns the exit status),
// the function the end_handler's handler calls (it takes nothing and does not return), the
// PSP copy the start-up fills and the end of the data, past which the stacks go.
#define KORVSET_I86_START "dos_start"
#define KORVSET_I86_CTRL_C_EXIT "ctrl_c_exit"
#define KORVSET_I86_PSP "dos_psp"
#define KORVSET_I86_HEAP_BASE "__heap_base"

// The register set of an intNN import, as the generator reads and writes it: six words, then
// the carry as a byte (into the call and out of it). The DOS layer checks DosRegs against it.
constexpr uint16_t I86_REGS_AX = 0, I86_REGS_BX = 2, I86_REGS_CX = 4, I86_REGS_DX = 6, I86_REGS_SI = 8,
                   I86_REGS_DI = 10, I86_REGS_CARRY = 12, I86_REGS_BYTES = 14;
