// The platform interface on DOS: INT 21h for files, the console and the Ctrl-C handler,
// INT 15h for delays, the BIOS data area at 0040h and the environment block named in the PSP.
#include "platform/platform.h"
#include "platform/bytes.h"
#include "platform/dos/dos_int.h"  // DosRegs, dos_int, far_read8, far_scan8, far_copy, dos_psp

namespace {

constexpr uint16_t BIOS_DATA_SEGMENT = 0x0040;
constexpr uint16_t BDA_COLUMNS = 0x4A;            // byte: text columns
constexpr uint16_t BDA_VIDEO_BUFFER_SIZE = 0x4C;  // word: bytes of one video page

enum : uint8_t {
    DOS_OPEN = 0x3D,
    DOS_CLOSE = 0x3E,
    DOS_READ = 0x3F,
    DOS_WRITE = 0x40,
    DOS_SEEK = 0x42,
    DOS_IOCTL = 0x44,
    DOS_EXIT = 0x4C,
    DOS_KEY_NO_ECHO = 0x08,
    SEEK_FROM_START = 0x00,
    CTRL_C_VECTOR = 0x23,  // DOS calls it when it sees Ctrl-C or Ctrl-Break
};

#if !defined(__wasm__)
// The Ctrl-C handler of the hold: an IRET, which tells DOS to carry on with the call it was
// in as if no key had come. Far-called by DOS in the program's own segment.
asm(".section .text.ignore_ctrl_c, \"ax\", @progbits\n"
    ".globl ignore_ctrl_c\n"
    "ignore_ctrl_c:\n"
    "\tiretw\n"
    ".previous");

// The Ctrl-C handler of the rest of the run: ctrl_c_exit ends it. DOS far-calls it on the
// program's stack, with the registers of the call it was in. (Through the 8086 code
// generator both handlers are its own.)
asm(".section .text.end_on_ctrl_c, \"ax\", @progbits\n"
    ".globl end_on_ctrl_c\n"
    "end_on_ctrl_c:\n"
    "\tcld\n"
    "\tmovw %cs, %ax\n"
    "\tmovw %ax, %ds\n"
    "\tmovw %ax, %es\n"
    "\tmovzwl %sp, %esp\n"
    "\tcalll ctrl_c_exit\n"
    ".previous");
#endif

constexpr uint8_t CTRL_C_STATUS = 1;

// The handlers that were there before the hold, and before the run.
bool ctrl_c_held;
FarAddress held_ctrl_c;
bool ctrl_c_caught;
FarAddress dos_ctrl_c;

// What the callers read of a call's registers. On the 386 build the three its callers read;
// through WebAssembly the whole set, which the code generator returns in fewer bytes.
#if defined(__wasm__)
using DosAnswer = DosRegs;
#else
struct DosAnswer {
    uint16_t ax, dx;
    bool carry;
};
#endif

__attribute__((noinline)) DosAnswer dos_call(uint16_t ax, uint16_t bx = 0, uint16_t cx = 0, uint16_t dx = 0) {
    DosRegs regs = {ax, bx, cx, dx, 0, 0, false};
    dos_int<0x21>(regs);
#if defined(__wasm__)
    return regs;
#else
    return {regs.ax, regs.dx, regs.carry};
#endif
}

// One AH=40h write; a write of 0 bytes would truncate a file, so none is made. False when
// DOS refused it or wrote fewer bytes than asked (a full disk).
bool dos_write(uint8_t handle, const char* data, uint16_t len) {
    if (!len) return true;
    DosAnswer regs = dos_call(reg_hl(DOS_WRITE, 0), handle, len, near_offset(data));
    return !regs.carry && regs.ax == len;
}

// Offset of the value of name in the string at offset entry of the environment block, or 0
// when the string does not set name.
uint16_t environment_value_in(uint16_t env, uint16_t entry, const char* name) {
    uint16_t i = 0;
    while (name[i] && far_read8(env, uint16_t(entry + i)) == uint8_t(name[i])) ++i;
    return !name[i] && far_read8(env, uint16_t(entry + i)) == '=' ? uint16_t(entry + i + 1) : 0;
}

// Where the last read of a value ended. The core reads a long value window by window, each
// read going on from where the last one stopped: taken up here, a value is read once through,
// not again from its start for every window. The block does not change during a run.
struct EnvironmentCursor {
    uint16_t entry;  // offset of the string that sets the variable
    uint16_t at;     // offset of the next character of its value; 0: no read yet
    uint32_t index;  // that character's index in the value
} environment_cursor;

}  // namespace

// "\n" goes out as CR LF, as a DOS text stream writes it, in chunks of at most 128 bytes (a
// chunk is written once it holds 127). DOS has no broken pipe: a write either is done or
// failed. Through WebAssembly the text between line ends is found and copied with string
// instructions; the 386 build fills each chunk in a LODSB/STOSB loop, the fewest bytes.
PlatWrite plat_write(uint8_t handle, const char* data, uint16_t len) {
    char chunk[128];
#if !defined(__wasm__)
    uint32_t left = len;
    for (;;) {
        char* end = chunk;
        // Characters into the chunk until it holds 127 or the text ends.
        asm("jecxz 3f\n"
            "1:\n\t"
            "cmpw %[full], %%di\n\t"
            "jae 3f\n\t"
            "lodsb\n\t"
            "cmpb $0x0a, %%al\n\t"
            "jne 2f\n\t"
            "movb $0x0d, %%al\n\t"
            "stosb\n\t"
            "movb $0x0a, %%al\n"
            "2:\n\t"
            "stosb\n\t"
            "addr32 loop 1b\n"
            "3:"
            : "+S"(data), "+D"(end), "+c"(left)
            : [full] "r"(uint16_t(near_offset(chunk) + sizeof chunk - 1))
            : "ax", "cc", "memory");
        if (!dos_write(handle, chunk, uint16_t(end - chunk))) return PLAT_WRITE_FAILED;
        if (!left) return PLAT_WRITE_DONE;
    }
#else
    uint16_t used = 0;
    for (uint16_t i = 0; i < len;) {
        if (used >= sizeof chunk - 1) {
            if (!dos_write(handle, chunk, used)) return PLAT_WRITE_FAILED;
            used = 0;
        }
        if (data[i] == '\n') {
            chunk[used++] = '\r';
            chunk[used++] = data[i++];
            continue;
        }
        // The characters up to the next line end, as many as go in before the chunk is written.
        uint16_t n = bytes_find(data + i, '\n', uint16_t(len - i));
        if (n > sizeof chunk - 1 - used) n = uint16_t(sizeof chunk - 1 - used);
        bytes_copy(chunk + used, data + i, n);
        used = uint16_t(used + n);
        i = uint16_t(i + n);
    }
    return dos_write(handle, chunk, used) ? PLAT_WRITE_DONE : PLAT_WRITE_FAILED;
#endif
}

uint16_t plat_stdout_device_info() {
    DosAnswer regs = dos_call(reg_hl(DOS_IOCTL, 0x00), PLAT_STDOUT);
    return regs.carry ? 0 : regs.dx;
}

uint8_t plat_bios_columns() { return far_read8(BIOS_DATA_SEGMENT, BDA_COLUMNS); }

bool plat_console_defers_wrap() { return false; }  // the BIOS's teletype output wraps at once

uint16_t plat_bios_video_buffer_size() {
    return far_read16(BIOS_DATA_SEGMENT, BDA_VIDEO_BUFFER_SIZE);
}

uint8_t plat_read_key() { return uint8_t(dos_call(reg_hl(DOS_KEY_NO_ECHO, 0)).ax); }

bool plat_getenv(const char* name, char* buf, uint16_t size, uint32_t from) {
    uint16_t env = dos_psp.environment_segment;
    if (!env) return false;
    EnvironmentCursor& cursor = environment_cursor;
    uint16_t entry = cursor.entry, at = 0;
    uint32_t index = 0;
    if (cursor.at && from >= cursor.index && environment_value_in(env, entry, name)) {
        at = cursor.at;
        index = cursor.index;
    } else {
        for (entry = 0; entry < ENVIRONMENT_SIZE_MAX && far_read8(env, entry) != 0;
             entry = environment_skip_string(env, entry)) {
            if ((at = environment_value_in(env, entry, name)) != 0) break;
        }
        if (!at) return false;
    }
    if (size == 0) return true;
#if !defined(__wasm__)  // the 386's loops, a byte at a time, are quick and small
    for (; index < from && at < ENVIRONMENT_SIZE_MAX && far_read8(env, at) != 0; ++index) ++at;
    uint16_t n = 0;
    for (char c; n + 1 < size && at + n < ENVIRONMENT_SIZE_MAX && (c = char(far_read8(env, uint16_t(at + n)))) != 0;
         ++n) {
        buf[n] = c;
    }
#else  // REPNE SCASB and REP MOVSB
    // The value's bytes up to from and the window after it, fewer at its 0 or the block's end.
    uint32_t wanted = (from > index ? from - index : 0) + size - 1;
    uint16_t in_block = at < ENVIRONMENT_SIZE_MAX ? uint16_t(ENVIRONMENT_SIZE_MAX - at) : 0;
    uint16_t rest = far_scan8(env, at, 0, wanted < in_block ? uint16_t(wanted) : in_block);
    if (from > index) {
        uint16_t skip = from - index < rest ? uint16_t(from - index) : rest;
        at = uint16_t(at + skip);
        index += skip;
        rest = uint16_t(rest - skip);
    }
    uint16_t n = rest < size - 1 ? rest : uint16_t(size - 1);
    far_copy(buf, env, at, n);
#endif
    buf[n] = 0;
    cursor = {entry, uint16_t(at + n), index + n};
    return true;
}

// A device name (CON, NUL, AUX, PRN, CLOCK$, COMn, LPTn) names the device in every folder and
// with any extension, and DOS opens it as it opens a file: a device is no file to read from.
int16_t plat_open_read(const char* path) {
    DosAnswer regs = dos_call(reg_hl(DOS_OPEN, 0x00), 0, 0, near_offset(path));
    if (regs.carry) return -1;
    uint16_t handle = regs.ax;
    DosAnswer info = dos_call(reg_hl(DOS_IOCTL, 0x00), handle);
    if (info.carry || (info.dx & DEVINFO_CHAR_DEVICE)) {
        plat_close(int16_t(handle));
        return -1;
    }
    return int16_t(handle);
}

int16_t plat_read(int16_t handle, uint8_t* buf, uint16_t len) {
    DosAnswer regs = dos_call(reg_hl(DOS_READ, 0), uint16_t(handle), len, near_offset(buf));
    return regs.carry ? int16_t(-1) : int16_t(regs.ax);
}

bool plat_seek_start(int16_t handle) {
    return !dos_call(reg_hl(DOS_SEEK, SEEK_FROM_START), uint16_t(handle), 0, 0).carry;
}

void plat_close(int16_t handle) { dos_call(reg_hl(DOS_CLOSE, 0), uint16_t(handle)); }

// The run's Ctrl-C handler (dos_int.h) calls this: the run ends with status 1, a break that a
// batch file tells from success, DOS's own handler put back first.
extern "C" __attribute__((used, noreturn)) void ctrl_c_exit() { plat_exit(CTRL_C_STATUS); }

void dos_catch_ctrl_c() {
    if (ctrl_c_caught) return;
    dos_ctrl_c = dos_get_vector(CTRL_C_VECTOR);
    ctrl_c_caught = true;
    dos_set_vector(CTRL_C_VECTOR, dos_end_on_break_handler());
}

void plat_hold_break() {
    if (ctrl_c_held) return;
    held_ctrl_c = dos_get_vector(CTRL_C_VECTOR);
    ctrl_c_held = true;
    dos_set_vector(CTRL_C_VECTOR, dos_ignore_break_handler());
}

void plat_release_break() {
    if (!ctrl_c_held) return;
    dos_set_vector(CTRL_C_VECTOR, held_ctrl_c);
    ctrl_c_held = false;
}

// Pauses. INT 15h AH=86h waits on most BIOSes, but not exactly: some run short (a clock that
// counts too fast), some refuse or ignore the call. So the program measures every wait on the
// timer and waits the rest there, or the whole pause when the BIOS will not wait: the tick
// count at 0040:006Ch and the timer chip's counter 0, which counts 1,193,182 Hz on every PC and
// which the BIOS sets up to run down from 65,536 twice a tick (mode 3), one turn each half.
// Time goes in units of 128 counts (107.3 us), 256 to a turn: a pause of 7 s fits 16 bits, and
// the program makes none longer than 5 s.
namespace {

constexpr uint16_t BDA_TICK_COUNT = 0x6C;     // dword: ticks since midnight; the low word serves
constexpr uint16_t TICKS_PER_DAY_LOW = 0xB0;  // the count goes back to 0 at 0x1800B0
constexpr uint16_t UNITS_PER_TURN = 256;
constexpr uint16_t UNITS_PER_TICK = 512;
constexpr uint32_t UNITS_PER_65536_MS = 610915;  // 9.32184 a millisecond
constexpr uint32_t US_PER_256_UNITS = 27463;  // 107.276 us, a hair more
constexpr uint16_t PIECE_UNITS = 1864;        // 200 ms, the most asked of the BIOS at once
constexpr uint16_t POLLED_UNITS_MAX = 93;     // 10 ms: too little to ask of the BIOS
// A BIOS wait runs short by at most 1/16 (6 %, 5 % seen): that much of a piece is less than
// half a turn, so its measure below finds the one length it can have been.
constexpr uint16_t BIOS_WAIT_SHORT_SHIFT = 4;
constexpr uint16_t BIOS_WAIT_TICKS_MAX = 7;  // past this a piece surely lasted long enough
// A counter that gives the same value COUNTER_SAME_MAX reads in a row has stopped: a read takes
// over a microsecond, a unit 107 us. Then no pause waits on the timer for the rest of the run.
constexpr uint16_t COUNTER_SAME_MAX = 4096;

bool bios_wait_refused;   // the BIOS refused, or its wait cannot be measured: the counter times the pauses
bool bios_timer_stopped;  // the counter stands: only the BIOS can

// Units since the counter began its turn: it runs down by two from 65,536 (read as 0).
uint16_t turn_units(uint16_t count) { return uint16_t(uint16_t(0u - count) >> 8); }
uint16_t turn_units() { return turn_units(timer_count()); }

uint16_t tick_count() { return far_read16(BIOS_DATA_SEGMENT, BDA_TICK_COUNT); }

// The tick count and the counter's place in its turn, read together.
struct TimeStamp {
    uint16_t ticks, count;
};

TimeStamp time_stamp() {
    TimeStamp stamp;
    do {
        stamp.ticks = tick_count();
        stamp.count = timer_count();
    } while (tick_count() != stamp.ticks);
    return stamp;
}

// The time from one stamp to the next, taken before and after a BIOS wait of asked units;
// -1 when the tick count stood through it. The tick count gives whole ticks (a count that went
// back passed midnight) and the counter the place in its turn, but not which of the tick's two
// turns: the length is one of three, a turn apart, and the wait the shortest of them that is
// at least 15/16 of what was asked.
int16_t bios_wait_length(const TimeStamp& before, const TimeStamp& after, uint16_t asked) {
    uint16_t ticks = uint16_t(after.ticks - before.ticks);
    if (ticks > 0x8000) ticks = uint16_t(ticks + TICKS_PER_DAY_LOW);
    if (ticks > BIOS_WAIT_TICKS_MAX) return int16_t(asked);
    int16_t length = int16_t(ticks * UNITS_PER_TICK + turn_units(after.count) - turn_units(before.count) -
                             UNITS_PER_TURN);
    for (uint8_t i = 0; i < 3; ++i, length = int16_t(length + UNITS_PER_TURN))
        if (length >= int16_t(asked - (asked >> BIOS_WAIT_SHORT_SHIFT))) return length;
    return -1;
}

// Wait units on the counter, by its turns. It times the wait alone: the tick count stands when
// the timer's interrupt is masked. A counter that stands has stopped.
void wait_units(uint16_t units) {
    const uint16_t first = turn_units();
    uint16_t last = first, turns = 0, same = 0;
    while (uint16_t(turns + last - first) < units) {
        uint16_t position = turn_units();
        if (position == last) {
            if (++same < COUNTER_SAME_MAX) continue;
            bios_timer_stopped = true;
            return;
        }
        same = 0;
        if (position < last) turns = uint16_t(turns + UNITS_PER_TURN);  // it began a new turn
        last = position;
    }
}

// A pause is counted from its first time stamp: the BIOS waits it a piece at a time, each
// piece what is left of it and measured from the stamp before; the last few milliseconds, and
// all of it once the BIOS will not wait or the tick count stood through a wait (its interrupt
// masked), the counter times. A counter that stood through a wait too has stopped: then only
// the BIOS times a pause.
void pause(uint16_t rest) {
    TimeStamp mark = time_stamp();
    while (rest && !bios_wait_refused && (rest > POLLED_UNITS_MAX || bios_timer_stopped)) {
        uint16_t piece = rest < PIECE_UNITS ? rest : PIECE_UNITS;
        bool waited = bios_wait_us(uint32_t(piece) * US_PER_256_UNITS >> 8);
        enable_interrupts();  // some BIOSes return with them off
        if (!waited) {
            bios_wait_refused = true;
            break;
        }
        TimeStamp now = time_stamp();
        int16_t length = bios_wait_length(mark, now, piece);
        if (length < 0 && now.count == mark.count) {
            bios_timer_stopped = true;
            length = int16_t(piece);
        }
        mark = now;
        if (length < 0) {
            bios_wait_refused = true;
            break;
        }
        rest = uint16_t(length) < rest ? uint16_t(rest - length) : 0;
    }
    if (!bios_timer_stopped) wait_units(rest);
}

}  // namespace

void plat_delay_ms(uint16_t ms) {
    enable_interrupts();
    // Rounded up, and a unit more: each of a pause's two ends is read a unit short at most.
    pause(uint16_t(((ms * UNITS_PER_65536_MS + 0xFFFF) >> 16) + 1));
}

void plat_exit(uint8_t status) {
    plat_release_break();
    if (ctrl_c_caught) dos_set_vector(CTRL_C_VECTOR, dos_ctrl_c);
    dos_call(reg_hl(DOS_EXIT, status));
    __builtin_unreachable();
}
