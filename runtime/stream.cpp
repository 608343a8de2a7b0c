// Buffered standard output and standard error over the platform's write.
#include "platform/platform.h"
#include "runtime/rt.h"

namespace {

struct Stream {
    RtSink base;
    uint8_t handle;
    uint16_t len;
    char buf[128];
};

void stream_flush(Stream& s) {
    if (s.len) plat_write(s.handle, s.buf, s.len);  // an empty write could truncate a file
    s.len = 0;
}

void out_put(RtSink* self, char c);
void err_put(RtSink* self, char c);

Stream std_out = {{out_put}, PLAT_STDOUT, 0, {}};
Stream std_err = {{err_put}, PLAT_STDERR, 0, {}};

void stream_put(Stream& s, char c) {
    s.buf[s.len++] = c;
    if (s.len == sizeof s.buf) stream_flush(s);
}

void out_put(RtSink*, char c) {
    stream_put(std_out, c);
    if (c == '\n') stream_flush(std_out);
}

void err_put(RtSink*, char c) { stream_put(std_err, c); }

// Standard output goes out first so that the two streams interleave on the console
// in the order they were written.
void begin_error() { stream_flush(std_out); }
void end_error() { stream_flush(std_err); }

}  // namespace

int rt_vprintf(const char* fmt, va_list args) { return rt_vformat(&std_out.base, fmt, args); }

int rt_printf(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    int n = rt_vprintf(fmt, args);
    va_end(args);
    return n;
}

int rt_eprintf(const char* fmt, ...) {
    begin_error();
    va_list args;
    va_start(args, fmt);
    int n = rt_vformat(&std_err.base, fmt, args);
    va_end(args);
    end_error();
    return n;
}

void rt_putc_out(char c) { out_put(nullptr, c); }

void rt_puts_out(const char* text) {
    while (*text) out_put(nullptr, *text++);
}

void rt_puts_err(const char* text) {
    begin_error();
    while (*text) err_put(nullptr, *text++);
    end_error();
}

void rt_flush() {
    stream_flush(std_out);
    stream_flush(std_err);
}

void rt_exit(uint8_t status) {
    rt_flush();
    plat_exit(status);
}
