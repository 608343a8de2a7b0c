// The fake machine behind platform.h and port_io.h for unit tests.
#include "support/fake_platform.h"

#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/platform.h"
#include "platform/port_io.h"
#include "runtime/rt.h"
#include "runtime/run_state.h"
#include "support/squeezed_trace.h"

FakePlatform fake;

void FakePlatform::reset() {
    rt_flush();
    rt_streams_reset();
    *this = FakePlatform();
    reset_run_state();
}

void FakePlatform::log(const std::string& line) { add_squeezed(bus_log, line); }

namespace {

// Thrown by plat_exit to leave the core the way the program would: at once, mid-call.
struct ProgramExit {};

// value in lower-case hex, at least min_digits wide, after line[*length].
void append_hex(char* line, size_t* length, unsigned value, int min_digits) {
    int digits = min_digits;
    while (digits < 8 && (value >> (4 * digits)) != 0) ++digits;
    for (int d = digits - 1; d >= 0; --d) line[(*length)++] = "0123456789abcdef"[(value >> (4 * d)) & 0xF];
}

// "OP PORT VALUE" as printf's "%s %03x %0*x" gives it, formatted by hand: unit tests log
// millions of accesses, and printf was most of their time.
void log_access(const char* op, uint16_t port, unsigned value, int digits) {
    char line[32];
    size_t length = 0;
    while (*op) line[length++] = *op++;
    line[length++] = ' ';
    append_hex(line, &length, port, 3);
    line[length++] = ' ';
    append_hex(line, &length, value, digits);
    fake.log(std::string(line, length));
}

uint16_t answer(uint16_t port, int width) {
    if (fake.bus) return width == 8 ? fake.bus->read8(port) : fake.bus->read16(port);
    if (fake.on_read) return fake.on_read(port, width);
    return width == 8 ? 0xFF : 0xFFFF;
}

}  // namespace

bool run_to_exit(const std::function<void()>& body) {
    fake.exited = false;
    try {
        body();
    } catch (const ProgramExit&) {
        return true;
    }
    return false;
}

void port_write8(uint16_t port, uint8_t value) {
    log_access("out8", port, value, 2);
    if (fake.bus) fake.bus->write8(port, value);
}

void port_write16(uint16_t port, uint16_t value) {
    log_access("out16", port, value, 4);
    if (fake.bus) fake.bus->write16(port, value);
}

uint8_t port_read8(uint16_t port) {
    uint8_t v = static_cast<uint8_t>(answer(port, 8));
    log_access("in8", port, v, 2);
    return v;
}

uint16_t port_read16(uint16_t port) {
    uint16_t v = answer(port, 16);
    log_access("in16", port, v, 4);
    return v;
}

PlatWrite plat_write(uint8_t handle, const char* data, uint16_t len) {
    PlatWrite result = handle == PLAT_STDERR ? fake.err_result : fake.out_result;
    if (result == PLAT_WRITE_DONE) {
        (handle == PLAT_STDERR ? fake.err : fake.out).append(data, len);
        fake.writes.push_back((handle == PLAT_STDERR ? "err:" : "out:") + std::string(data, len));
    }
    return result;
}

uint16_t plat_stdout_device_info() { return fake.device_info; }
uint8_t plat_bios_columns() { return fake.bios_columns; }
bool plat_console_defers_wrap() { return fake.defers_wrap; }
uint16_t plat_bios_video_buffer_size() { return fake.bios_buffer_size; }

uint8_t plat_read_key() {
    if (fake.keys.empty()) {
        std::fprintf(stderr, "fake platform: key read with no key left\n");
        std::abort();
    }
    char c = fake.keys.front();
    fake.keys.pop_front();
    return static_cast<uint8_t>(c);
}

bool plat_getenv(const char* name, char* buf, uint16_t size, uint32_t from) {
    auto it = fake.env.find(name);
    if (it == fake.env.end()) return false;
    const std::string& value = it->second;
    rt_strlcpy(buf, value.c_str() + (from < value.size() ? from : value.size()), size);
    return true;
}

// As on the Linux program: a folder is refused.
int16_t plat_open_read(const char* path) {
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (fd >= 0 && (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode))) {
        ::close(fd);
        fd = -1;
    }
    return static_cast<int16_t>(fd);
}
bool plat_seek_start(int16_t handle) {
    if (fake.on_seek_start) fake.on_seek_start();
    return ::lseek(handle, 0, SEEK_SET) == 0;
}
int16_t plat_read(int16_t handle, uint8_t* buf, uint16_t len) {
    return static_cast<int16_t>(::read(handle, buf, len));
}
void plat_close(int16_t handle) { ::close(handle); }

void plat_hold_break() {
    if (!fake.break_held) ++fake.break_holds;
    fake.break_held = true;
}
void plat_release_break() { fake.break_held = false; }

void plat_delay_ms(uint16_t ms) {
    fake.log("delay " + std::to_string(ms));
    if (fake.bus) fake.bus->delay_ms(ms);
}

void plat_exit(uint8_t status) {
    fake.exited = true;
    fake.exit_status = status;
    throw ProgramExit();
}
