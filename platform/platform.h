// The platform interface: everything the core needs from the machine it runs on.
// Each platform folder (platform/dos, platform/posix) implements every function here;
// tests link a fake of their own. The core includes nothing else from the outside world.
#pragma once
#include <stdint.h>
#include <stddef.h>

enum : uint8_t {
    PLAT_STDOUT = 1,  // standard output handle
    PLAT_STDERR = 2,  // standard error handle
};

// Device-information word bits of standard output (INT 21h AX=4400h).
enum : uint16_t {
    DEVINFO_CHAR_DEVICE = 0x0080,  // bit 7: a character device, not a file
    DEVINFO_CONSOLE_OUT = 0x0002,  // bit 1 of a device: the console output device
};

// What became of a write to a standard handle.
enum PlatWrite : uint8_t {
    PLAT_WRITE_DONE = 0,    // every byte was written
    PLAT_WRITE_CLOSED = 1,  // nothing reads the handle any more (a broken pipe)
    PLAT_WRITE_FAILED = 2,  // fewer bytes were written than asked (a full disk, a device error)
};

// Write len bytes to a standard handle. The DOS platform turns "\n" into CR LF.
PlatWrite plat_write(uint8_t handle, const char* data, uint16_t len);

// Device-information word of standard output: 0x80D3 for the console, 0x0002 for a file.
uint16_t plat_stdout_device_info();

// BIOS data area at 0040h: text columns (the byte at 4Ah) and video buffer size (the word at 4Ch).
uint8_t plat_bios_columns();
uint16_t plat_bios_video_buffer_size();
// Whether a character in the screen's last column leaves the cursor there until the next one
// (a terminal) rather than moving it to the next row at once (the BIOS's teletype output).
bool plat_console_defers_wrap();

// Read one key from the console without echo; returns its character code.
uint8_t plat_read_key();

// Copy the value of environment variable name, from its character from on, into buf,
// 0-terminated and cut to size - 1 characters (empty when the value is shorter). Returns false
// when the variable is not set; a variable set to an empty value is set. Reading a long value
// piece by piece needs no buffer of its length.
bool plat_getenv(const char* name, char* buf, uint16_t size, uint32_t from = 0);

// Open a file for reading in binary mode; returns a handle, or -1 when it cannot be opened or
// is no file (a device, a folder, a FIFO).
int16_t plat_open_read(const char* path);
// Read up to len bytes; returns the count read (0 at the end), or -1 on an error.
int16_t plat_read(int16_t handle, uint8_t* buf, uint16_t len);
// Move the file back to its first byte; false when it cannot be (a pipe, say), or, where other
// programs run beside this one, when the file changed since it was opened (its size or time,
// or its name leads to another file now).
bool plat_seek_start(int16_t handle);
void plat_close(int16_t handle);

// From now on the user's break (DOS: Ctrl-C and Ctrl-Break; Linux: SIGINT, SIGQUIT, SIGHUP
// and SIGTERM) cannot end the program, until plat_release_break.
void plat_hold_break();
// End the hold (no effect without one): DOS puts the previous Ctrl-C handler back; on Linux
// a signal that came meanwhile takes effect now, after the card's state has been written.
void plat_release_break();

// Wait the given number of milliseconds, at most 7,000.
void plat_delay_ms(uint16_t ms);

// End the program with an exit status. Streams must already be flushed (rt_exit does that).
[[noreturn]] void plat_exit(uint8_t status);

// --- The program, implemented by the core (driver/) ---

// Run the program on its argument vector (element 0 is the program's path) and return its exit
// status with the standard streams flushed (1 in place of 0 when output was lost: rt_finish).
// The platform's start-up calls it once, then ends the program with plat_exit. Actions that
// end the run early exit from inside it.
uint8_t korvset_main(int argc, char** argv);

// A host's own option as the first word (Linux: --help or -h, --version with the version text
// given): prints its text and returns true with *status set, touching no card; false for any
// other word.
bool korvset_host_option(const char* word, const char* version, uint8_t* status);
