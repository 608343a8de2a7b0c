// The platform interface on Linux: file descriptors, the terminal, and the card of the run.
#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include "hostfs/regular_file.h"
#include "platform/platform.h"
#include "platform/port_io.h"
#include "platform/posix/host_bus.h"

HostCard& host_card() {
    static HostCard card;
    return card;
}

PortBus* host_bus;

namespace {

constexpr uint16_t CONSOLE_DEVICE_INFO = 0x80D3;  // what DOS reports for CON
constexpr uint16_t FILE_DEVICE_INFO = 0x0002;

// The terminal's size as the BIOS data area would hold it: columns, and two bytes per cell
// for the buffer. Clamped so that the 8-bit column count and the 16-bit buffer size hold it.
struct ScreenSize {
    uint8_t columns;
    uint16_t buffer_size;
};

ScreenSize screen_size() {
    struct winsize size;
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_row == 0 || size.ws_col == 0) return {0, 0};
    unsigned columns = size.ws_col > 255 ? 255 : size.ws_col;
    unsigned rows = size.ws_row;
    if (rows > 0xFFFF / (2 * columns)) rows = 0xFFFF / (2 * columns);
    return {(uint8_t)columns, (uint16_t)(2 * columns * rows)};
}

// The signals that end the program at the user's or the system's request, held off while the
// card is programmed.
const int BREAK_SIGNALS[] = {SIGINT, SIGQUIT, SIGHUP, SIGTERM};

bool break_held;
sigset_t mask_before_hold;

sigset_t break_signals() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : BREAK_SIGNALS) sigaddset(&set, sig);
    return set;
}

// A held signal that came during the hold, or 0.
int pending_break_signal() {
    sigset_t pending;
    if (sigpending(&pending) != 0) return 0;
    for (int sig : BREAK_SIGNALS) {
        if (sigismember(&pending, sig) == 1) return sig;
    }
    return 0;
}

}  // namespace

// The program ignores SIGPIPE (main.cpp): a reader that went away is EPIPE here.
PlatWrite plat_write(uint8_t handle, const char* data, uint16_t len) {
    while (len > 0) {
        ssize_t n = write(handle, data, len);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EPIPE) return PLAT_WRITE_CLOSED;
        if (n <= 0) return PLAT_WRITE_FAILED;
        data += n;
        len = (uint16_t)(len - n);
    }
    return PLAT_WRITE_DONE;
}

uint16_t plat_stdout_device_info() { return isatty(STDOUT_FILENO) ? CONSOLE_DEVICE_INFO : FILE_DEVICE_INFO; }

uint8_t plat_bios_columns() { return screen_size().columns; }

uint16_t plat_bios_video_buffer_size() { return screen_size().buffer_size; }

// A terminal keeps the cursor in the last column until the next character comes.
bool plat_console_defers_wrap() { return true; }

uint8_t plat_read_key() {
    struct termios saved;
    bool terminal = tcgetattr(STDIN_FILENO, &saved) == 0;
    if (terminal) {
        struct termios raw = saved;
        raw.c_lflag &= (tcflag_t) ~(ICANON | ECHO);
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    }
    unsigned char key = 0;
    while (read(STDIN_FILENO, &key, 1) < 0 && errno == EINTR) {}
    if (terminal) tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    return key;
}

bool plat_getenv(const char* name, char* buf, uint16_t size, uint32_t from) {
    const char* value = getenv(name);
    if (value == nullptr) return false;
    if (size == 0) return true;
    size_t skip = strnlen(value, from);
    size_t length = strnlen(value + skip, (size_t)size - 1);
    memcpy(buf, value + skip, length);
    buf[length] = 0;
    return true;
}

namespace {

// The file last opened for reading, as it was then: the firmware update reads it twice, and
// a file that another program rewrites, or a name moved to another file, between the two
// passes would send the card what was never checked.
struct OpenedFile {
    int fd = -1;
    std::string path;
    struct stat info = {};
};
OpenedFile opened_file;

bool same_time(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Whether fd is still the file opened, of the same size and times, and its name leads to it.
bool as_opened(int fd) {
    if (fd != opened_file.fd) return true;
    const struct stat& was = opened_file.info;
    struct stat now, named;
    return fstat(fd, &now) == 0 && now.st_size == was.st_size && same_time(now.st_mtim, was.st_mtim) &&
           same_time(now.st_ctim, was.st_ctim) && stat(opened_file.path.c_str(), &named) == 0 &&
           named.st_dev == now.st_dev && named.st_ino == now.st_ino;
}

}  // namespace

// Only a regular file is read (a folder opens on Linux but reads nothing, as DOS refuses it),
// and its open never blocks.
int16_t plat_open_read(const char* path) {
    FileRefusal refusal;
    int fd = open_regular_file(path, &refusal);
    if (fd > INT16_MAX || (fd >= 0 && fstat(fd, &opened_file.info) != 0)) {
        close(fd);
        return -1;
    }
    if (fd >= 0) {
        opened_file.fd = fd;
        opened_file.path = path;
    }
    return (int16_t)fd;
}

int16_t plat_read(int16_t handle, uint8_t* buf, uint16_t len) {
    if (len > INT16_MAX) len = INT16_MAX;
    for (;;) {
        ssize_t n = read(handle, buf, len);
        if (n < 0 && errno == EINTR) continue;
        return (int16_t)n;
    }
}

bool plat_seek_start(int16_t handle) { return as_opened(handle) && lseek(handle, 0, SEEK_SET) == 0; }

void plat_close(int16_t handle) {
    if (handle == opened_file.fd) opened_file.fd = -1;
    close(handle);
}

void plat_hold_break() {
    if (break_held) return;
    sigset_t set = break_signals();
    break_held = sigprocmask(SIG_BLOCK, &set, &mask_before_hold) == 0;
}

// A signal held off ends the program now, as it would have when it came, but only after the
// card's state is written back: the card has been programmed, or left mid-update, and its
// state file must say so.
void plat_release_break() {
    if (!break_held) return;
    break_held = false;
    int sig = pending_break_signal();
    if (sig != 0) {
        host_card().close(128 + sig);
        signal(sig, SIG_DFL);
    }
    sigprocmask(SIG_SETMASK, &mask_before_hold, nullptr);
    if (sig != 0) _exit(128 + sig);  // the signal was caught or ignored after all
}

void plat_delay_ms(uint16_t ms) { host_bus->delay_ms(ms); }

void plat_exit(uint8_t status) { exit(host_card().close(status)); }

void port_write8(uint16_t port, uint8_t value) { host_bus->write8(port, value); }
void port_write16(uint16_t port, uint16_t value) { host_bus->write16(port, value); }
uint8_t port_read8(uint16_t port) { return host_bus->read8(port); }
uint16_t port_read16(uint16_t port) { return host_bus->read16(port); }
