// The formatter engine: the printf subset the program uses, over a character sink.
#include "platform/bytes.h"
#include "runtime/rt.h"

namespace {

struct Conversion {
    bool zero_pad = false;  // '0' flag
    int width = 0;
};

// The formatted text is gathered and handed to the sink in as few writes as fit the buffer:
// on DOS every write to a sink costs far more than its bytes.
struct Counter {
    RtSink* sink;
    int count;
    uint16_t len;
    char buf[64];
    void flush() {
        if (len) sink->write(sink, buf, len);
        len = 0;
    }
    void write(const char* text, int n) {  // n 0 or more
        count += n;
        if (uint16_t(n) > sizeof buf - len) {
            flush();
            if (uint16_t(n) > sizeof buf) return sink->write(sink, text, size_t(n));
        }
        bytes_copy(buf + len, text, uint16_t(n));
        len = uint16_t(len + n);
    }
    __attribute__((noinline)) void put(char c) { write(&c, 1); }
    void repeat(char c, int n) {
        for (; n > 0; --n) put(c);
    }
};

// Emit text padded to the width, with blanks or with zeros.
void emit_padded(Counter& out, const Conversion& conv, const char* text, int len) {
    out.repeat(conv.zero_pad ? '0' : ' ', conv.width - len);  // none when 0 or less
    out.write(text, len);
}

// Digits of value in base 10 or 16, written backwards into the end of buf; returns the start.
char* to_digits(unsigned value, unsigned base, char* buf_end) {
    char* p = buf_end;
    do {
        *--p = "0123456789abcdef"[value % base];
        value /= base;
    } while (value != 0);
    return p;
}

// Read the flag and the width; returns the conversion character's position.
const char* parse_conversion(const char* p, Conversion& conv) {
    if (*p == '0') {
        conv.zero_pad = true;
        ++p;
    }
    while (*p >= '0' && *p <= '9') conv.width = conv.width * 10 + (*p++ - '0');
    return p;
}

}  // namespace

int rt_vformat(RtSink* sink, const char* fmt, va_list caller_args) {
    va_list args;
    va_copy(args, caller_args);
    Counter out;  // the buffer left as it is: only what len counts is read
    out.sink = sink;
    out.count = 0;
    out.len = 0;
    char digits[3 * sizeof(unsigned)];  // enough for the decimal digits of any unsigned and a sign
    char* digits_end = digits + sizeof digits;
    for (const char* p = fmt; *p; ++p) {
        if (*p != '%') {  // the literal text up to the next conversion, in one write
            uint16_t left = uint16_t(rt_strlen(p));
            uint16_t run = bytes_find(p, '%', left);
            out.write(p, run);
            p += run - 1;
            continue;
        }
        const char* start = p;
        Conversion conv;
        p = parse_conversion(p + 1, conv);
        switch (*p) {
        case 'd':
        case 'u':
        case 'x': {
            // A %d argument read as unsigned is the same bits: its magnitude is their negation.
            unsigned value = va_arg(args, unsigned);
            bool negative = *p == 'd' && int(value) < 0;
            if (negative) value = 0u - value;
            char* s = to_digits(value, *p == 'x' ? 16 : 10, digits_end);
            if (negative && conv.zero_pad) {  // the sign before the zeros, in the width
                out.put('-');
                --conv.width;
            } else if (negative) {
                *--s = '-';
            }
            emit_padded(out, conv, s, (int)(digits_end - s));
            break;
        }
        case 's': {
            const char* s = va_arg(args, const char*);
            if (!s) s = "(null)";
            conv.zero_pad = false;
            emit_padded(out, conv, s, (int)rt_strlen(s));
            break;
        }
        case '%':
            out.put('%');
            break;
        default:  // unknown or cut-off conversion: copy it as it stands
            out.write(start, int(p - start + (*p ? 1 : 0)));
            if (!*p) {
                out.flush();
                va_end(args);
                return out.count;
            }
            break;
        }
    }
    out.flush();
    va_end(args);
    return out.count;
}

namespace {

struct BufferSink {
    RtSink base;
    char* buf;
    size_t size;
    size_t len;
};

// What fits of the text, one byte kept for the 0; len counts all of it.
void buffer_write(RtSink* self, const char* text, size_t len) {
    BufferSink* b = reinterpret_cast<BufferSink*>(self);
    for (const char* end = text + len; text != end; ++text, ++b->len)
        if (b->len + 1 < b->size) b->buf[b->len] = *text;
}

}  // namespace

int rt_vsnprintf(char* buf, size_t size, const char* fmt, va_list args) {
    BufferSink sink{{buffer_write}, buf, size, 0};
    int n = rt_vformat(&sink.base, fmt, args);
    if (size > 0) buf[sink.len < size ? sink.len : size - 1] = 0;
    return n;
}

int rt_snprintf(char* buf, size_t size, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    int n = rt_vsnprintf(buf, size, fmt, args);
    va_end(args);
    return n;
}
