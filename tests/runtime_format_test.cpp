// The formatter, checked against literal texts and against the host's own snprintf.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>

#include "runtime/rt.h"

namespace {

template <typename... Args>
void expect_format(const char* expected, const char* fmt, Args... args) {
    char ours[128], host[128];
    int n = rt_snprintf(ours, sizeof ours, fmt, args...);
    std::snprintf(host, sizeof host, fmt, args...);
    EXPECT_STREQ(expected, ours) << "format \"" << fmt << "\"";
    EXPECT_STREQ(host, ours) << "format \"" << fmt << "\" differs from the host's";
    EXPECT_EQ((int)std::string(expected).size(), n);
}

TEST(Format, Conversions) {
    expect_format("-1|4000000000|1d0|ABC", "%d|%u|%x|%X", -1, 4000000000u, 0x1d0, 0xabc);
    expect_format("Q%", "%c%%", 'Q');
    expect_format("a text", "%s", "a text");
    expect_format("-2147483648", "%d", INT_MIN);
    expect_format("0", "%x", 0);
    expect_format("100% sure", "%s", "100% sure");  // a percent in an argument stays as it is
}

TEST(Format, WidthsAndPadding) {
    expect_format(" 7|  5|03|9   |   ab|c  |", "%2d|%3u|%02d|%-4d|%5s|%-3s|", 7, 5, 3, 9, "ab", "c");
    expect_format("-05", "%03d", -5);
    expect_format("1234", "%2d", 1234);  // a width never cuts
    expect_format("0240", "%04x", 0x240);
}

TEST(Format, SizeModifiers) {
    expect_format("9029 -1 255 -1 220", "%hu %hd %hhu %hhd %hx", 0x12345u, 0xFFFF, 0x1FFu, 0xFF, 0x10220u);
    expect_format("-123456789 4294967295 deadbeef", "%ld %lu %lx", -123456789L, 4294967295UL, 0xDEADBEEFUL);
    // %l reads a whole long where long is wider than int.
    if (sizeof(long) > 4) {
        expect_format("5000000000 -5000000000 12a05f200", "%lu %ld %lx", (unsigned long)5000000000ULL,
                      (long)-5000000000LL, (unsigned long)5000000000ULL);
    }
    expect_format("-2147483648", "%ld", (long)INT_MIN);
}

TEST(Format, PromotedNarrowArguments) {
    uint8_t u8 = 200;
    uint16_t u16 = 65535;
    int16_t s16 = -5;
    int8_t s8 = -1;
    expect_format("200 65535 -5 -1", "%d %u %d %d", u8, u16, s16, s8);
}

TEST(Format, BoundedBuffer) {
    char buf[5];
    EXPECT_EQ(8, rt_snprintf(buf, sizeof buf, "%s", "abcdefgh"));
    EXPECT_STREQ("abcd", buf);
}

// An unknown conversion is copied as it stands (the compiler would refuse these literals).
TEST(Format, UnknownConversionCopied) {
    char buf[32];
    const char* unknown = "a%qb";
    const char* cut_off = "end%";
    rt_snprintf(buf, sizeof buf, unknown, 0);
    EXPECT_STREQ("a%qb", buf);
    rt_snprintf(buf, sizeof buf, cut_off, 0);
    EXPECT_STREQ("end%", buf);
}

}  // namespace
