// The program's own small run-time: buffered standard streams, formatted output,
// number conversion and text helpers. Portable; reaches the machine only through platform.h.
#pragma once
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#define RT_PRINTF(fmt_index, first_arg) __attribute__((format(printf, fmt_index, first_arg)))

// --- Formatting (format.cpp) ---
// Conversions: %d %u %x %s %%, the flag '0' and a width: what the program prints, and no
// more. Any other conversion (printf's %c, %X, '-', h and l among them) is copied as it stands.

// A sink receives the formatted characters a run at a time.
struct RtSink {
    void (*write)(RtSink* self, const char* text, size_t len);
};

// Format into a sink; returns the number of characters produced.
int rt_vformat(RtSink* sink, const char* fmt, va_list args);

// Format into buf, always 0-terminated within size; returns the full length the text needed.
int rt_snprintf(char* buf, size_t size, const char* fmt, ...) RT_PRINTF(3, 4);
int rt_vsnprintf(char* buf, size_t size, const char* fmt, va_list args);

// --- Standard streams (stream.cpp) ---
// Standard output is buffered and flushed at every line end and before any write to
// standard error; standard error is written out at the end of every call. A stream whose
// reader has gone (a broken pipe) writes nothing more, quietly; one whose write failed
// writes nothing more, and rt_finish then says so on standard error and ends with 1, not 0.
int rt_printf(const char* fmt, ...) RT_PRINTF(1, 2);
int rt_vprintf(const char* fmt, va_list args);
int rt_eprintf(const char* fmt, ...) RT_PRINTF(1, 2);
// rt_outf and rt_errf: rt_printf and rt_eprintf as the program's call sites make them, with
// up to four arguments, numbers or texts. Through WebAssembly every call with variable
// arguments builds them in a frame of the C++ stack, which costs each calling function some
// 50 bytes on the 8086; there these pass each argument as one 32-bit word (the size of both
// an int and a pointer there) to a function of their own, which hands the words to the
// formatter laid out as such a call lays out its arguments.
// Elsewhere they are rt_printf and rt_eprintf themselves, whose formats the compiler checks.
#if defined(KORVSET_DOS) && defined(__wasm__)
int rt_outf_word(const char* fmt, uint32_t arg);
int rt_outf_words(const char* fmt, uint32_t a, uint32_t b, uint32_t c, uint32_t d);
int rt_errf_words(const char* fmt, uint32_t a, uint32_t b);
inline uint32_t rt_format_word(int number) { return uint32_t(number); }
inline uint32_t rt_format_word(unsigned number) { return number; }
inline uint32_t rt_format_word(const char* text) { return uint32_t(uintptr_t(text)); }
template <class A>
__attribute__((always_inline)) inline int rt_outf(const char* fmt, A arg) { return rt_outf_word(fmt, rt_format_word(arg)); }
template <class A, class B>
__attribute__((always_inline)) inline int rt_outf(const char* fmt, A a, B b) {
    return rt_outf_words(fmt, rt_format_word(a), rt_format_word(b), 0, 0);
}
template <class A, class B, class C>
__attribute__((always_inline)) inline int rt_outf(const char* fmt, A a, B b, C c) {
    return rt_outf_words(fmt, rt_format_word(a), rt_format_word(b), rt_format_word(c), 0);
}
template <class A, class B, class C, class D>
__attribute__((always_inline)) inline int rt_outf(const char* fmt, A a, B b, C c, D d) {
    return rt_outf_words(fmt, rt_format_word(a), rt_format_word(b), rt_format_word(c), rt_format_word(d));
}
template <class A>
__attribute__((always_inline)) inline int rt_errf(const char* fmt, A arg) { return rt_errf_words(fmt, rt_format_word(arg), 0); }
template <class A, class B>
__attribute__((always_inline)) inline int rt_errf(const char* fmt, A a, B b) {
    return rt_errf_words(fmt, rt_format_word(a), rt_format_word(b));
}
#else
#define rt_outf rt_printf
#define rt_errf rt_eprintf
#endif
void rt_puts_out(const char* text);  // the text unchanged, no newline added
void rt_puts_err(const char* text);
void rt_putc_out(char c);
void rt_write_out(const char* text, size_t len);  // len characters of text, as rt_putc_out each
void rt_flush();                     // flush both streams

// Flush both streams; returns the status to end with: status, or 1 in place of 0 when some
// output could not be written (after one ERROR line on standard error saying so).
uint8_t rt_finish(uint8_t status);
// rt_finish, then end the program.
[[noreturn]] void rt_exit(uint8_t status);

// Drop buffered text and forget failed writes, as at the start of a run (for tests that run
// the program more than once).
void rt_streams_reset();

// --- Numbers and text (text.cpp) ---
// strtol semantics: leading white space, a sign, in base 16 an optional 0x or 0X, digits up to
// the first non-digit; the result is clamped to the signed 32-bit range. *end (when given)
// points past the last digit, or at text when no digit was read.
int32_t rt_strtol(const char* text, const char** end, int base);

// The value of a digit of bases up to 36: 0 to 9, then a to z in either case from 10 on;
// RT_NOT_A_DIGIT, above every base, for any other character.
constexpr int RT_NOT_A_DIGIT = 99;
int rt_digit_value(char c);

size_t rt_strlen(const char* text);
int rt_strcmp(const char* a, const char* b);
// Compare with the letters A to Z folded to lower case; other bytes compare as they are.
int rt_strcasecmp(const char* a, const char* b);
char rt_tolower(char c);
bool rt_isspace(char c);
// Copy at most size - 1 bytes and 0-terminate; returns the length of src.
size_t rt_strlcpy(char* dst, const char* src, size_t size);
void rt_memset(void* dst, uint8_t value, size_t count);
