// Reading option values: whole-word numbers and the on/off words.
#include <gtest/gtest.h>

#include <cstdint>

#include "cli/handlers.h"

namespace {

struct NumberCase {
    const char* text;
    int base;
    bool ok;
    int32_t value;
};

const NumberCase kNumberCases[] = {
    {"220", 16, true, 0x220},
    {"0x220", 16, true, 0x220},
    {"0X3fF", 16, true, 0x3FF},
    {"2c0", 16, true, 0x2C0},
    {"220", 10, true, 220},
    {"  7", 10, true, 7},        // leading blanks are skipped
    {"+7", 10, true, 7},
    {"-1", 10, true, -1},        // the sign is read; the range refuses it
    {"-0", 10, true, 0},
    {"0", 16, true, 0},
    {"220h", 16, false, 0},      // a unit after the digits
    {"50%", 10, false, 0},
    {"5 ", 10, false, 0},        // a blank after the digits
    {"1 2", 10, false, 0},
    {"0x100", 10, false, 0},     // no prefix in base 10
    {"0x", 16, false, 0},        // the 0 is the number, the x is left over
    {"x", 10, false, 0},
    {"-", 10, false, 0},
    {"", 10, false, 0},          // an empty word is no number
    {"   ", 10, false, 0},
    {"99999999999", 10, true, INT32_MAX},  // clamped, then beyond every range
};

TEST(ReadNumber, WholeWordOrNothing) {
    for (const NumberCase& c : kNumberCases) {
        SCOPED_TRACE(std::string("\"") + c.text + "\" base " + std::to_string(c.base));
        int32_t n = 12345;
        ASSERT_EQ(c.ok, read_number(c.text, c.base, &n));
        if (c.ok) {
            EXPECT_EQ(c.value, n);
        }
    }
}

TEST(ReadOnOff, SixWordsOnly) {
    const struct {
        const char* text;
        int expected;  // 1 on, 0 off, -1 refused
    } cases[] = {
        {"1", 1}, {"true", 1}, {"TRUE", 1}, {"On", 1},
        {"0", 0}, {"false", 0}, {"False", 0}, {"OFF", 0},
        {"yes", -1}, {"01", -1}, {"+1", -1}, {"1 ", -1}, {"2", -1}, {"", -1}, {"onn", -1}, {"o", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        uint8_t on = 7;
        bool ok = read_on_off(c.text, &on);
        EXPECT_EQ(c.expected >= 0, ok);
        if (ok) {
            EXPECT_EQ(c.expected, on);
        }
    }
}

}  // namespace
