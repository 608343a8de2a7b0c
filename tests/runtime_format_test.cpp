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
    expect_format("-1|4000000000|1d0|%", "%d|%u|%x|%%", -1, 4000000000u, 0x1d0);
    expect_format("a text", "%s", "a text");
    expect_format("-2147483648", "%d", INT_MIN);
    expect_format("0", "%x", 0);
    expect_format("100% sure", "%s", "100% sure");  // a percent in an argument stays as it is
}

TEST(Format, WidthsAndPadding) {
    expect_format(" 7|  5|03|   ab|", "%2d|%3u|%02d|%5s|", 7, 5, 3, "ab");
    expect_format("-05", "%03d", -5);
    expect_format("1234", "%2d", 1234);  // a width never cuts
    expect_format("0240", "%04x", 0x240);
}

// Negative numbers under each flag and width, and as the unsigned conversions see them.
TEST(Format, NegativeNumbersUnderEachFlag) {
    const struct {
        const char* fmt;
        int value;
        const char* expected;
    } cases[] = {
        {"%d", -7, "-7"},           {"%1d", -7, "-7"},         {"%2d", -7, "-7"},
        {"%3d", -7, " -7"},         {"%5d", -123, " -123"},    {"%02d", -7, "-7"},
        {"%03d", -7, "-07"},        {"%06d", -123, "-00123"},  {"%011d", INT_MIN, "-2147483648"},
        {"%012d", INT_MIN, "-02147483648"}, {"%5d", 0, "    0"}, {"%05d", -0, "00000"},
        {"%u", -1, "4294967295"},   {"%12u", -1, "  4294967295"}, {"%012u", -5, "004294967291"},
        {"%x", -1, "ffffffff"},     {"%10x", -2, "  fffffffe"}, {"%010x", -0x240, "00fffffdc0"},
    };
    for (const auto& c : cases) expect_format(c.expected, c.fmt, c.value);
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

// An unknown conversion is copied as it stands (the compiler would refuse these literals),
// and so are those of printf that the program does not use.
TEST(Format, UnknownConversionCopied) {
    char buf[32];
    const char* unknown = "a%qb";
    const char* cut_off = "end%";
    const char* unused = "%c %X %-4d %ld %hu";
    rt_snprintf(buf, sizeof buf, unknown, 0);
    EXPECT_STREQ("a%qb", buf);
    rt_snprintf(buf, sizeof buf, cut_off, 0);
    EXPECT_STREQ("end%", buf);
    rt_snprintf(buf, sizeof buf, unused, 'Q', 0xab, 9, 1L, 2);
    EXPECT_STREQ("%c %X %-4d %ld %hu", buf);
}

}  // namespace
