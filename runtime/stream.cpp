// Buffered standard output and standard error over the platform's write.
#include "platform/bytes.h"
#include "platform/platform.h"
#include "status/exit_status.h"
#include "runtime/rt.h"

namespace {

// All zero at start, so the streams lie in .bss and cost no bytes in the program file; the
// handle each one writes to is passed along instead of stored.
struct Stream {
    PlatWrite state;  // PLAT_WRITE_DONE (0) until a write is not: then nothing more is written
    uint16_t len;
    char buf[128];
};

Stream std_out;
Stream std_err;

// An output that nothing reads any more is let go quietly; one that failed is told at the end.
void stream_flush(Stream& s, uint8_t handle) {
    // An empty write could truncate a file.
    if (s.len && s.state == PLAT_WRITE_DONE) s.state = plat_write(handle, s.buf, s.len);
    s.len = 0;
}

// The text into the buffer, which is flushed whenever it is full and, for standard output,
// right after each line end.
void stream_write(Stream& s, uint8_t handle, const char* text, size_t len) {
    bool by_line = handle == PLAT_STDOUT;
    while (len) {
        uint16_t room = uint16_t(sizeof s.buf - s.len);
        uint16_t n = bytes_copy_line(s.buf + s.len, text, len < room ? uint16_t(len) : room, by_line);
        s.len = uint16_t(s.len + n);
        text += n;
        len -= n;
        if (s.len == sizeof s.buf || (by_line && text[-1] == '\n')) stream_flush(s, handle);
    }
}

void out_write(RtSink*, const char* text, size_t len) { stream_write(std_out, PLAT_STDOUT, text, len); }
void err_write(RtSink*, const char* text, size_t len) { stream_write(std_err, PLAT_STDERR, text, len); }

RtSink out_sink = {out_write};
RtSink err_sink = {err_write};

// Standard output goes out first so that the two streams interleave on the console
// in the order they were written.
__attribute__((noinline)) void begin_error() { stream_flush(std_out, PLAT_STDOUT); }
__attribute__((noinline)) void end_error() { stream_flush(std_err, PLAT_STDERR); }

}  // namespace

int rt_vprintf(const char* fmt, va_list args) { return rt_vformat(&out_sink, fmt, args); }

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
    int n = rt_vformat(&err_sink, fmt, args);
    va_end(args);
    end_error();
    return n;
}

#if defined(KORVSET_DOS) && defined(__wasm__)
// Through WebAssembly a va_list points at the arguments, 32-bit words one after the other, as
// a variadic call lays them out: the words here are handed on as one.
static_assert(__is_same(va_list, void*), "a va_list points at the arguments");

int rt_outf_word(const char* fmt, uint32_t arg) { return rt_vprintf(fmt, &arg); }

int rt_outf_words(const char* fmt, uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    uint32_t words[] = {a, b, c, d};
    return rt_vprintf(fmt, words);
}

int rt_errf_words(const char* fmt, uint32_t a, uint32_t b) {
    uint32_t words[] = {a, b};
    begin_error();
    int n = rt_vformat(&err_sink, fmt, words);
    end_error();
    return n;
}
#endif

// In place, as stream_write would put it (a buffer is never left full): no loop and no
// character whose address is taken, which the 8086 build keeps in memory.
void rt_putc_out(char c) {
    std_out.buf[std_out.len++] = c;
    if (std_out.len == sizeof std_out.buf || c == '\n') stream_flush(std_out, PLAT_STDOUT);
}

void rt_write_out(const char* text, size_t len) { stream_write(std_out, PLAT_STDOUT, text, len); }

void rt_puts_out(const char* text) { stream_write(std_out, PLAT_STDOUT, text, rt_strlen(text)); }

void rt_puts_err(const char* text) {
    begin_error();
    err_write(nullptr, text, rt_strlen(text));
    end_error();
}

void rt_flush() {
    begin_error();
    end_error();
}

void rt_streams_reset() {
    std_out.len = std_err.len = 0;
    std_out.state = std_err.state = PLAT_WRITE_DONE;
}

// A run whose output was lost in part did not do all it was asked: it does not end with 0.
uint8_t rt_finish(uint8_t status) {
    rt_flush();
    if (std_out.state == PLAT_WRITE_FAILED || std_err.state == PLAT_WRITE_FAILED) {
        rt_puts_err("ERROR: not all output could be written\n");
        if (status == EXIT_OK) status = EXIT_FAILED;
    }
    return status;
}

void rt_exit(uint8_t status) { plat_exit(rt_finish(status)); }
