// The platform interface for the fuzz targets that run the program. plat_exit jumps back to
// run_program: the core holds no resources and has no destructors to skip.
#include "fuzz/fuzz_platform.h"

#include <setjmp.h>
#include <string.h>

#include "emucard/emulated_board.h"
#include "platform/platform.h"
#include "platform/port_io.h"
#include "status/exit_status.h"
#include "runtime/rt.h"
#include "runtime/run_state.h"

namespace {

constexpr uint16_t CONSOLE_DEVICE_INFO = 0x80D3;
constexpr uint16_t FILE_DEVICE_INFO = 0x0002;

// Borrows the contents from the input's files map instead of copying them, so a handle is good
// only while that input lives. The position never exceeds the size, which keeps the subtraction in
// plat_read from wrapping.
struct OpenFile {
    const std::string* bytes = nullptr;  // nullptr: the handle is free
    size_t at = 0;
};

// The platform functions take no context argument, so they reach the current run through this
// single global. Runs therefore cannot nest or overlap between threads.
struct Machine {
    PortBus* bus = nullptr;
    const FuzzMachine* input = nullptr;
    FuzzRun result;
    OpenFile files[4];
    jmp_buf exit_point;
};

Machine machine;

// The program-wide values of the core, as a fresh start has them.
void reset_core() {
    // Many runs share one process; without these resets a run would start with the stream and run
    // state its predecessor left.
    rt_streams_reset();
    reset_run_state();
}

// Returns null for a handle out of range as well as for a free one, so callers need only one test.
OpenFile* open_file(int16_t handle) {
    if (handle < 0 || handle >= (int16_t)(sizeof machine.files / sizeof machine.files[0])) return nullptr;
    return machine.files[handle].bytes ? &machine.files[handle] : nullptr;
}

}  // namespace

bool documented_status(int status) {
    switch (status) {
    case EXIT_OK:
    case EXIT_FAILED:
    case EXIT_FLASH_NO_FILE:
    case EXIT_FLASH_SHORT_FILE:
    case EXIT_FLASH_BAD_MAGIC:
    case EXIT_FLASH_NOT_PROGRAMMING:
    case EXIT_FLASH_BLOCK_MISMATCH:
    case EXIT_FLASH_WRITE_FAILED:
    case EXIT_CD_NONE_LOADED:
    case EXIT_CD_LOAD_FAILED:
    case EXIT_CARD_LOST: return true;
    default: return false;
    }
}

FuzzRun run_program(const FuzzMachine& input) {
    EmulatedBoard board(input.state);
    machine.bus = &board.bus();
    machine.input = &input;
    machine.result = FuzzRun();
    for (OpenFile& f : machine.files) f = OpenFile();
    reset_core();

    // The program gets writable copies of the words. The list must be complete before argv takes
    // its pointers, since a later insertion could move the strings.
    std::vector<std::string> texts = input.words;
    texts.insert(texts.begin(), "C:\\KORVSET.EXE");
    std::vector<char*> argv;
    for (std::string& t : texts) argv.push_back(&t[0]);
    argv.push_back(nullptr);
    // setjmp first returns 0 and the program starts; the longjmp in plat_exit makes it return 1,
    // which skips this call and goes on to the collection of results below.
    if (setjmp(machine.exit_point) == 0) rt_exit(korvset_main((int)texts.size(), argv.data()));
    board.card().end_run();
    machine.result.card = board.card().state();
    // Both pointers refer to objects that may be gone after the return, the board being a local of
    // this function.
    machine.bus = nullptr;
    machine.input = nullptr;
    return machine.result;
}

FuzzRun run_program(const std::vector<std::string>& words, const CardState& state, bool console) {
    FuzzMachine input;
    input.words = words;
    input.state = state;
    input.console = console;
    return run_program(input);
}

PlatWrite plat_write(uint8_t handle, const char* data, uint16_t len) {
    machine.result.output_bytes += len;
    std::string& start = machine.result.output_start;
    // Only standard output is kept, though both streams are counted. With 250 bytes held and 20
    // arriving, 6 are appended and output_bytes still grows by 20.
    if (handle == PLAT_STDOUT && start.size() < OUTPUT_START_MAX) {
        start.append(data, len < OUTPUT_START_MAX - start.size() ? len : OUTPUT_START_MAX - start.size());
    }
    return PLAT_WRITE_DONE;
}

uint16_t plat_stdout_device_info() { return machine.input->console ? CONSOLE_DEVICE_INFO : FILE_DEVICE_INFO; }
uint8_t plat_bios_columns() { return 80; }
bool plat_console_defers_wrap() { return true; }
uint16_t plat_bios_video_buffer_size() { return 4096; }
uint8_t plat_read_key() { return ' '; }

bool plat_getenv(const char* name, char* buf, uint16_t size, uint32_t from) {
    auto it = machine.input->env.find(name);
    if (it == machine.input->env.end()) return false;
    // As a C environment holds it: the value ends at its first NUL.
    const std::string& value = it->second;
    size_t length = strnlen(value.c_str(), value.size());
    // An offset beyond the end yields an empty string and still true; false means only that the
    // variable is absent. For "A240 I7" and from 5, the caller gets "I7", cut to size if need be.
    size_t start = from < length ? from : length;
    rt_strlcpy(buf, value.substr(start, length - start).c_str(), size);
    return true;
}

int16_t plat_open_read(const char* path) {
    auto it = machine.input->files.find(path);
    if (it == machine.input->files.end()) return -1;
    // The lowest free slot becomes the handle. With all four in use the open fails like that of a
    // missing file.
    for (int16_t handle = 0; handle < (int16_t)(sizeof machine.files / sizeof machine.files[0]); ++handle) {
        if (machine.files[handle].bytes) continue;
        machine.files[handle] = OpenFile{&it->second, 0};
        return handle;
    }
    return -1;
}

int16_t plat_read(int16_t handle, uint8_t* buf, uint16_t len) {
    OpenFile* f = open_file(handle);
    if (!f) return -1;
    size_t n = f->bytes->size() - f->at;
    if (n > len) n = len;
    // The count is returned as int16_t, where anything larger would turn negative and look like
    // the -1 of a failure. At the end of the file the result is 0.
    if (n > 0x7FFF) n = 0x7FFF;
    memcpy(buf, f->bytes->data() + f->at, n);
    f->at += n;
    return (int16_t)n;
}

bool plat_seek_start(int16_t handle) {
    OpenFile* f = open_file(handle);
    if (!f) return false;
    f->at = 0;
    return true;
}

void plat_close(int16_t handle) {
    if (OpenFile* f = open_file(handle)) *f = OpenFile();
}

void plat_hold_break() {}
void plat_release_break() {}
void plat_delay_ms(uint16_t ms) { machine.bus->delay_ms(ms); }

void plat_exit(uint8_t status) {
    // Stored before the jump, because longjmp does not return.
    machine.result.exit_status = status;
    longjmp(machine.exit_point, 1);
}

void port_write8(uint16_t port, uint8_t value) {
    // Counted before the bus sees it, so accesses that no device decodes count too; a 16-bit
    // access counts once.
    ++machine.result.port_accesses;
    machine.bus->write8(port, value);
}
void port_write16(uint16_t port, uint16_t value) {
    ++machine.result.port_accesses;
    machine.bus->write16(port, value);
}
uint8_t port_read8(uint16_t port) {
    ++machine.result.port_accesses;
    return machine.bus->read8(port);
}
uint16_t port_read16(uint16_t port) {
    ++machine.result.port_accesses;
    return machine.bus->read16(port);
}
