// Number conversion and text helpers, against the host's strtol where they must agree.
#include <gtest/gtest.h>

#include <cstdlib>
#include <climits>

#include "runtime/rt.h"

namespace {

struct StrtolCase {
    const char* text;
    int base;
    int32_t value;
    int consumed;  // characters up to the end pointer
};

const StrtolCase kStrtolCases[] = {
    {"544", 10, 544, 3},
    {"  -12", 10, -12, 5},
    {"+7x", 10, 7, 2},
    {"0x220", 16, 0x220, 5},
    {"0X3fF", 16, 0x3FF, 5},
    {"220h", 16, 0x220, 3},
    {"0x", 16, 0, 1},        // "0x" with no hex digit after it: the 0 is the number
    {"0xg", 16, 0, 1},
    {"0X", 16, 0, 1},
    {" -0x", 16, 0, 3},      // behind a blank and a sign
    {"0x ", 16, 0, 1},
    {"-0x10", 16, -16, 5},
    {"", 10, 0, 0},
    {"abc", 10, 0, 0},
    {"-", 10, 0, 0},
    {"2147483647", 10, INT32_MAX, 10},
    {"2147483648", 10, INT32_MAX, 10},   // clamped
    {"-2147483648", 10, INT32_MIN, 11},
    {"-99999999999", 10, INT32_MIN, 12},
    {"ffffffffff", 16, INT32_MAX, 10},
    {"\t\n 5", 10, 5, 4},
    {"+2147483647", 10, INT32_MAX, 11},
    {"-2147483649", 10, INT32_MIN, 11},  // clamped
    {"7fffffff", 16, INT32_MAX, 8},
    {"0x80000000", 16, INT32_MAX, 10},   // clamped
    {"-0x80000000", 16, INT32_MIN, 11},
    {"4294967295", 10, INT32_MAX, 10},
    {"99999999999999999999", 10, INT32_MAX, 20},
};

TEST(Strtol, TableOfCases) {
    for (const StrtolCase& c : kStrtolCases) {
        const char* end = nullptr;
        int32_t v = rt_strtol(c.text, &end, c.base);
        EXPECT_EQ(c.value, v) << "\"" << c.text << "\" base " << c.base;
        EXPECT_EQ(c.consumed, end - c.text) << "\"" << c.text << "\" base " << c.base;
        // The host's strtol agrees wherever its long is clamped the same way.
        char* host_end = nullptr;
        long host = std::strtol(c.text, &host_end, c.base);
        if (host >= INT32_MIN && host <= INT32_MAX) {
            EXPECT_EQ(host, v) << "\"" << c.text << "\"";
            EXPECT_EQ(host_end - c.text, end - c.text) << "\"" << c.text << "\"";
        }
    }
}

TEST(Text, CaseFoldingOnlyForAToZ) {
    EXPECT_EQ(0, rt_strcasecmp("/SBPORT", "/sbport"));
    EXPECT_EQ(0, rt_strcasecmp("DeFaUlT", "default"));
    EXPECT_NE(0, rt_strcasecmp("/sb", "/sbport"));        // a prefix is no match
    EXPECT_NE(0, rt_strcasecmp("\xC4", "\xE4"));          // bytes above 127 compare as they are
    EXPECT_LT(rt_strcasecmp("a", "b"), 0);
}

// Every pair of bytes: equal when they are equal or the same letter A to Z in either case;
// the neighbours of the letters (@ [ ` { and bytes above 127) never fold.
TEST(Text, CaseFoldingOverEveryBytePair) {
    auto folded = [](int c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
    for (int a = 1; a < 256; ++a) {
        for (int b = 1; b < 256; ++b) {
            char x[2] = {(char)a, 0}, y[2] = {(char)b, 0};
            int expected = folded(a) - folded(b);
            int got = rt_strcasecmp(x, y);
            if ((expected == 0) != (got == 0) || (expected < 0) != (got < 0)) {
                ADD_FAILURE() << "bytes " << a << " and " << b << ": " << got;
                return;
            }
        }
    }
}

TEST(Text, BoundedCopy) {
    char buf[4];
    EXPECT_EQ(6u, rt_strlcpy(buf, "BLASTE", sizeof buf));
    EXPECT_STREQ("BLA", buf);
}

}  // namespace
