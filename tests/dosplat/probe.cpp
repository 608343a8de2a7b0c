// PROBE.EXE: calls each function of the DOS platform layer the way the program does and prints
// what it got, one line each, so that the same expected text can be held against a DOS written
// by others and against dosrun. Not part of the release.
//
//   PROBE WORD...   the file, environment, screen, delay and command-tail checks
//   PROBE /devinfo  the kind of device standard output is, on standard error (DOSBox shows
//                   standard error on the screen whatever standard output is)
//   PROBE /delay MS a delay of MS milliseconds, and a line when it is over
//   PROBE /flags    the flags word as the program's code finds it after the start-up
#include <stddef.h>

#include "platform/dos/dos_int.h"  // far_read16
#include "platform/platform.h"
#include "runtime/rt.h"

extern "C" void* memmove(void* dst, const void* src, size_t count);

namespace {

constexpr uint16_t BIOS_DATA_SEGMENT = 0x0040;
constexpr uint16_t BDA_TICKS = 0x6C;  // timer ticks since midnight, low word
constexpr uint16_t BLOCK_SIZE = 512;

void probe_open(const char* name) {
    int16_t handle = plat_open_read(name);
    rt_printf("open %s: %s\n", name, handle < 0 ? "refused" : "ok");
    if (handle >= 0) plat_close(handle);
}

// The block sizes a read in 512-byte blocks gets, up to and including the 0 at the end.
void print_block_reads(int16_t handle) {
    uint8_t block[BLOCK_SIZE];
    for (int reads = 0; reads < 16; ++reads) {
        int16_t n = plat_read(handle, block, BLOCK_SIZE);
        rt_printf(" %d", n);
        if (n <= 0) break;
    }
    rt_putc_out('\n');
}

void probe_read(const char* name) {
    int16_t handle = plat_open_read(name);
    if (handle < 0) {
        rt_printf("read %s: cannot open\n", name);
        return;
    }
    rt_printf("read %s:", name);
    print_block_reads(handle);
    plat_close(handle);
}

// Read to the end, back to the start, and read it all again.
void probe_seek(const char* name) {
    int16_t handle = plat_open_read(name);
    if (handle < 0) {
        rt_printf("seek %s: cannot open\n", name);
        return;
    }
    uint8_t block[BLOCK_SIZE];
    while (plat_read(handle, block, BLOCK_SIZE) > 0) {
    }
    bool back = plat_seek_start(handle);
    rt_printf("seek %s to the start: %s, then", name, back ? "ok" : "refused");
    print_block_reads(handle);
    plat_close(handle);
    rt_printf("read after close:");
    print_block_reads(handle);
}

void probe_env(const char* name) {
    char value[64];
    if (plat_getenv(name, value, sizeof value)) rt_printf("env %s: [%s]\n", name, value);
    else rt_printf("env %s: not set\n", name);
}

// A value read three characters at a time, as long values are, up to the empty piece past its end.
void probe_env_pieces(const char* name) {
    char piece[4];
    rt_printf("pieces of %s:", name);
    for (uint32_t from = 0; plat_getenv(name, piece, sizeof piece, from); from += 3) {
        rt_printf(" [%s]", piece);
        if (piece[0] == 0) break;
    }
    rt_putc_out('\n');
}

// Two values read three characters at a time in turn, each read going on in its own value,
// then the first again from its start.
void probe_env_pieces_in_turn(const char* first, const char* second) {
    char a[4], b[4];
    rt_printf("pieces of %s and %s in turn:", first, second);
    for (uint32_t from = 0; from < 12; from += 3) {
        if (!plat_getenv(first, a, sizeof a, from) || !plat_getenv(second, b, sizeof b, from)) break;
        rt_printf(" [%s|%s]", a, b);
    }
    if (plat_getenv(first, a, sizeof a, 0)) rt_printf(", again [%s]", a);
    rt_putc_out('\n');
}

void probe_screen() {
    uint8_t columns = plat_bios_columns();
    uint16_t buffer = plat_bios_video_buffer_size();
    rt_printf("screen: %u columns, %u rows\n", columns, columns ? buffer / columns / 2u : 0u);
}

// 100 ms is 1.8 ticks of the BIOS timer: the count moves on by 1 to 3, whatever the phase.
void probe_delay() {
    uint16_t before = far_read16(BIOS_DATA_SEGMENT, BDA_TICKS);
    plat_delay_ms(100);
    uint16_t ticks = uint16_t(far_read16(BIOS_DATA_SEGMENT, BDA_TICKS) - before);
    if (ticks >= 1 && ticks <= 3) rt_puts_out("delay 100 ms: 1 to 3 ticks\n");
    else rt_printf("delay 100 ms: %u ticks\n", ticks);
}

// Nothing but the delay: the pause is the one delay line of the trace.
void probe_delay_of(const char* text) {
    uint16_t ms = 0;
    for (const char* c = text; *c >= '0' && *c <= '9'; ++c) ms = uint16_t(ms * 10 + (*c - '0'));
    plat_delay_ms(ms);
    rt_printf("delay %u ms: done\n", ms);
}

// The flags that no compiled code sets: bits 12 to 15 (IOPL, NT and what an 8086 sets) and the
// direction, interrupt and trap flags.
uint16_t system_flags() { return cpu_flags() & 0xF700; }

// The direction, interrupt and trap flags alone: bits 12 to 14 are whatever the DOS started
// the program with.
uint16_t control_flags() { return system_flags() & 0x0700; }

// Overlapping copies both ways, and a copy onto itself; the direction flag clear after each.
void probe_memmove() {
    char up[] = "abcdefghij", down[] = "abcdefghij", same[] = "abcdefghij";
    // volatile: the compiler must call the platform's own copy, not one it inlines.
    void* (*volatile move)(void*, const void*, size_t) = memmove;
    move(up + 2, up, 6);
    uint16_t after_up = control_flags();
    move(down, down + 2, 6);
    move(same, same, 10);
    rt_printf("memmove: [%s] [%s] [%s], flags after %x and %x\n", up, down, same, after_up, control_flags());
}

void probe_words(int argc, char** argv) {
    rt_printf("words: %d\n", argc - 1);
    for (int i = 1; i < argc; ++i) rt_printf("word %d: [%s]\n", i, argv[i]);
}

void probe_device() {
    uint16_t info = plat_stdout_device_info();
    const char* kind = !(info & DEVINFO_CHAR_DEVICE)  ? "a file"
                       : (info & DEVINFO_CONSOLE_OUT) ? "the console"
                                                      : "a character device, not the console";
    rt_eprintf("standard output: %s\n", kind);
}

}  // namespace

uint8_t korvset_main(int argc, char** argv) {
    if (argc == 2 && rt_strcmp(argv[1], "/devinfo") == 0) {
        probe_device();
        return 0;
    }
    if (argc == 2 && rt_strcmp(argv[1], "/flags") == 0) {
        rt_printf("flags: %x\n", system_flags());
        rt_flush();
        return 0;
    }
    if (argc == 3 && rt_strcmp(argv[1], "/delay") == 0) {
        probe_delay_of(argv[2]);
        rt_flush();
        return 0;
    }
    probe_open("DATA.BIN");
    probe_open("MISSING.BIN");
    probe_open("SUBDIR");
    probe_open("C:\\SUBDIR\\INNER.TXT");
    probe_read("DATA.BIN");
    probe_read("EMPTY.BIN");
    probe_seek("DATA.BIN");
    probe_env("BLASTER");
    probe_env("ULTRASND");
    // Names that share a start with those two stand before them in the environment.
    probe_env("BLASTERX");
    probe_env("BLAST");
    probe_env("BLASTE");
    probe_env("ULTRASND2");
    probe_env("NOTSET");
    probe_env("Blaster");  // DOS keeps names as SET wrote them, in capitals
    probe_env_pieces("BLASTER");
    probe_env_pieces_in_turn("BLASTER", "ULTRASND");
    probe_screen();
    probe_delay();
    probe_memmove();
    probe_words(argc, argv);
    rt_flush();
    return 0;
}
