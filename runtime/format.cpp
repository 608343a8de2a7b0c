// The formatter engine: a printf subset over a character sink.
#include "runtime/rt.h"

namespace {

enum SizeModifier : uint8_t { SIZE_INT, SIZE_SHORT, SIZE_CHAR, SIZE_LONG };

// The widest value a conversion holds: a long, which is 32 bits on DOS and may be 64 elsewhere.
typedef unsigned long Magnitude;

struct Conversion {
    bool left = false;       // '-' flag
    bool zero_pad = false;   // '0' flag
    int width = 0;
    SizeModifier size = SIZE_INT;
};

struct Counter {
    RtSink* sink;
    int count;
    void put(char c) {
        sink->put(sink, c);
        ++count;
    }
    void repeat(char c, int n) {
        for (; n > 0; --n) put(c);
    }
};

// Emit text (with an optional sign already prepended by the caller) padded to the width.
void emit_padded(Counter& out, const Conversion& conv, const char* text, int len, char sign) {
    int total = len + (sign ? 1 : 0);
    int pad = conv.width > total ? conv.width - total : 0;
    if (!conv.left && !conv.zero_pad) out.repeat(' ', pad);
    if (sign) out.put(sign);
    if (!conv.left && conv.zero_pad) out.repeat('0', pad);
    for (int i = 0; i < len; ++i) out.put(text[i]);
    if (conv.left) out.repeat(' ', pad);
}

// Digits of value in base 10 or 16, written backwards into the end of buf; returns the start.
char* to_digits(Magnitude value, unsigned base, bool upper, char* buf_end) {
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    char* p = buf_end;
    do {
        *--p = digits[value % base];
        value /= base;
    } while (value != 0);
    return p;
}

// Narrow and wide arguments alike arrive promoted: an int, or a long for %l.
Magnitude read_unsigned(va_list& args, SizeModifier size) {
    if (size == SIZE_LONG) return va_arg(args, unsigned long);
    unsigned value = va_arg(args, unsigned);
    if (size == SIZE_SHORT) return (uint16_t)value;
    if (size == SIZE_CHAR) return (uint8_t)value;
    return value;
}

long read_signed(va_list& args, SizeModifier size) {
    if (size == SIZE_LONG) return va_arg(args, long);
    int value = va_arg(args, int);
    if (size == SIZE_SHORT) return (int16_t)value;
    if (size == SIZE_CHAR) return (int8_t)value;
    return value;
}

// Read flags, width and size modifiers; returns the conversion character's position.
const char* parse_conversion(const char* p, Conversion& conv) {
    for (;; ++p) {
        if (*p == '-') conv.left = true;
        else if (*p == '0') conv.zero_pad = true;
        else break;
    }
    while (*p >= '0' && *p <= '9') conv.width = conv.width * 10 + (*p++ - '0');
    if (*p == 'h') {
        ++p;
        conv.size = SIZE_SHORT;
        if (*p == 'h') {
            ++p;
            conv.size = SIZE_CHAR;
        }
    } else if (*p == 'l') {
        ++p;
        conv.size = SIZE_LONG;
    }
    return p;
}

}  // namespace

int rt_vformat(RtSink* sink, const char* fmt, va_list caller_args) {
    // A copy of our own, which read_signed and read_unsigned can take by reference whatever
    // va_list is on this machine (an array type decays when it is a parameter).
    va_list args;
    va_copy(args, caller_args);
    Counter out{sink, 0};
    char digits[3 * sizeof(Magnitude)];  // enough for the decimal digits of any long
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
        case 'd':
        case 'i': {
            long v = read_signed(args, conv.size);
            Magnitude magnitude = v < 0 ? 0ul - (Magnitude)v : (Magnitude)v;
            char* s = to_digits(magnitude, 10, false, digits_end);
            emit_padded(out, conv, s, (int)(digits_end - s), v < 0 ? '-' : 0);
            break;
        }
        case 'u':
        case 'x':
        case 'X': {
            Magnitude v = read_unsigned(args, conv.size);
            char* s = to_digits(v, *p == 'u' ? 10 : 16, *p == 'X', digits_end);
            emit_padded(out, conv, s, (int)(digits_end - s), 0);
            break;
        }
        case 'c': {
            char c = (char)va_arg(args, int);
            conv.zero_pad = false;
            emit_padded(out, conv, &c, 1, 0);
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
            for (const char* q = start; q <= p && *q; ++q) out.put(*q);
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

void buffer_put(RtSink* self, char c) {
    BufferSink* b = reinterpret_cast<BufferSink*>(self);
    if (b->len + 1 < b->size) b->buf[b->len] = c;
    ++b->len;
}

}  // namespace

int rt_vsnprintf(char* buf, size_t size, const char* fmt, va_list args) {
    BufferSink sink{{buffer_put}, buf, size, 0};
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
