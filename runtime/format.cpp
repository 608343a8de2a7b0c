// The formatter engine: the printf subset the program uses, over a character sink.
#include "runtime/rt.h"

namespace {

struct Conversion {
    bool zero_pad = false;  // '0' flag
    int width = 0;
};

struct Counter {
    RtSink* sink;
    int count;
    void write(const char* text, int len) {  // len 0 or more
        sink->write(sink, text, size_t(len));
        count += len;
    }
    __attribute__((noinline)) void put(char c) { write(&c, 1); }
    void repeat(char c, int n) {
        for (; n > 0; --n) put(c);
    }
};

// Emit text (with an optional sign already prepended by the caller) padded to the width.
void emit_padded(Counter& out, const Conversion& conv, const char* text, int len, char sign) {
    int pad = conv.width - len - (sign ? 1 : 0);  // none when 0 or less
    if (!conv.zero_pad) out.repeat(' ', pad);
    if (sign) out.put(sign);
    if (conv.zero_pad) out.repeat('0', pad);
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
    Counter out{sink, 0};
    char digits[3 * sizeof(unsigned)];  // enough for the decimal digits of any unsigned
    char* digits_end = digits + sizeof digits;
    for (const char* p = fmt; *p; ++p) {
        if (*p != '%') {
            out.put(*p);
            continue;
        }
        const char* start = p;
        Conversion conv;
        p = parse_conversion(p + 1, conv);
        switch (*p) {
        case 'd': {
            int v = va_arg(args, int);
            unsigned magnitude = v < 0 ? 0u - (unsigned)v : (unsigned)v;
            char* s = to_digits(magnitude, 10, digits_end);
            emit_padded(out, conv, s, (int)(digits_end - s), v < 0 ? '-' : 0);
            break;
        }
        case 'u':
        case 'x': {
            char* s = to_digits(va_arg(args, unsigned), *p == 'u' ? 10 : 16, digits_end);
            emit_padded(out, conv, s, (int)(digits_end - s), 0);
            break;
        }
        case 's': {
            const char* s = va_arg(args, const char*);
            if (!s) s = "(null)";
            conv.zero_pad = false;
            emit_padded(out, conv, s, (int)rt_strlen(s), 0);
            break;
        }
        case '%':
            out.put('%');
            break;
        default:  // unknown or cut-off conversion: copy it as it stands
            out.write(start, int(p - start + (*p ? 1 : 0)));
            if (!*p) {
                va_end(args);
                return out.count;
            }
            break;
        }
    }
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
