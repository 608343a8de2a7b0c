// The ULTRASND and BLASTER checks on the fake machine: how the values read, what each check
// prints and returns, and which ports it touches.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "envcheck/envcheck.h"
#include "runtime/rt.h"
#include "support/fake_platform.h"

namespace {

using Log = std::vector<std::string>;

// A card whose GUS port reads 0x240 and Sound Blaster is at 220, IRQ 5, DMA 1, type 6; a GUS
// that gives back 0xDD on 0x347. Other reads float.
uint16_t card(uint16_t port, int) {
    // 0x347 is 0x240 + 0x107, so only a probe at base 240 gets its DD back; one at base 220 reads
    // 0x327 and sees ff.
    if (port == 0x347) return 0xDD;
    if (port != 0x1D1 && port != 0x1D2) return 0xFFFF;
    std::string last;
    // The register selected last is found by walking the bus log backwards to the newest write to
    // 1d0. The prefix "out8 1d0 " is nine characters, so substr(9) leaves just the two digits of
    // the register. With no select in the log, last stays empty and the read floats.
    for (auto it = fake.bus_log.rbegin(); it != fake.bus_log.rend() && last.empty(); ++it)
        if (it->rfind("out8 1d0 ", 0) == 0) last = it->substr(9);
    if (last == "04") return 0x240;
    if (last == "06") return 0x220;
    if (last == "32") return 5;
    if (last == "33") return 1;
    if (last == "31") return 6;
    return 0xFFFF;
}

// Installs card() as the answer to port reads and offers one helper for each check, which sets the
// variable, runs the check with the current apply flag and flushes, so that a test can compare
// fake.out, fake.err and fake.bus_log straight after.
class EnvChecks : public FakePlatformTest {
protected:
    void SetUp() override {
        FakePlatformTest::SetUp();
        fake.on_read = card;
    }
    bool apply = false;  // /gusenv or /sbenv given
    uint8_t ultrasnd(const char* value) {
        // A null value only skips the assignment and does not remove an earlier one, so the
        // not-set case needs an environment without ULTRASND.
        if (value) fake.env["ULTRASND"] = value;
        uint8_t code = check_ultrasnd(apply);
        rt_flush();
        return code;
    }
    uint8_t blaster(const std::string& value) {
        fake.env["BLASTER"] = value;
        uint8_t code = check_blaster(apply);
        rt_flush();
        return code;
    }
};

const std::string kUltrasndHelp =
    "ERROR: In GUS mode but no ULTRASND variable set or is malformed!\n"
    "The ULTRASND environment variable must be set in the following format:\n"
    "\tset ULTRASND=xxx,y,n,z,n\n"
    "Where xxx = port, y = DMA, z = IRQ. n is ignored.\n"
    "Port is set via /gusport xxx option; DMA and IRQ configued via jumper.\n";

const std::string kBlasterFormat =
    "The BLASTER environment variable must be set in the following format:\n"
    "\tset BLASTER=Axxx Iy Dz Hz Tw\n"
    "Where xxx = port, y = IRQ, z = DMA. w = SB type:\n"
    "    1 - SB 1.x,          2 - SB Pro 1 (dual OPL2), 3 - SB 2.0,\n"
    "    4 - SB Pro 2 (OPL3), 6 - SB 16\n";

// The probe at base 240. Everything up to the read of 347 is the test itself; the last three
// writes follow only when DD came back, and the failed probe at 220 below ends without them.
const Log kProbe240 = {"out8 343 43", "out16 344 0000", "out8 343 44", "out16 344 0000", "out8 347 dd", "in8 347 dd",
                       "out8 240 08", "out8 343 4c", "out8 345 01"};

// --- ULTRASND ---

TEST_F(EnvChecks, UltrasndPortReadsAsHexadecimalAtTheStart) {
    const struct {
        std::string value;
        bool ok;
        uint16_t port;
    } cases[] = {
        {"240,1,1,5,5", true, 0x240},
        {"240", true, 0x240},
        {"240,x", true, 0x240},
        {" \t0x240,3,3,7,7", true, 0x240},
        {"0X2a0", true, 0x2A0},
        {"+240", true, 0x240},
        {"-240", true, 0xFDC0},  // "%hx" takes a sign and negates in 16 bits
        {"0xz", true, 0},        // the 0 was read
        {"FFFF", true, 0xFFFF},
        {"0000000000000240", true, 0x240},
        {std::string(9997, ' ') + "240", true, 0x240},
        {std::string(9997, '0') + "240", true, 0x240},
        {"0x0000240", true, 0x240},
        {"000", true, 0},
        {"00x5", true, 0},  // the x after a second 0 is no prefix
        {"10240", false, 0},  // wider than 16 bits: a port the user never named
        {"-10000", false, 0},
        {std::string(10000, 'f'), false, 0},
        {"", false, 0},
        {",1,1,5,5", false, 0},
        {"x240", false, 0},
        {"\xE9" "240", false, 0},
        {"-", false, 0},
    };
    for (const auto& c : cases) {
        fake.env["ULTRASND"] = c.value;
        uint16_t port = 0x1234;
        EnvValue value;
        ASSERT_TRUE(env_open(&value, "ULTRASND"));
        EXPECT_EQ(c.ok, parse_ultrasnd_port(&value, &port)) << c.value.substr(0, 20);
        if (c.ok) {
            EXPECT_EQ(c.port, port) << c.value.substr(0, 20);
        }
    }
}

TEST_F(EnvChecks, UltrasndMatchingTheCardIsProbedAndStarted) {
    EXPECT_EQ(0, ultrasnd("240,1,1,5,5"));
    Log expected = {"out8 1d0 04", "in16 1d1 0240"};
    expected.insert(expected.end(), kProbe240.begin(), kProbe240.end());
    EXPECT_EQ(expected, fake.bus_log);
    EXPECT_EQ("GUS-like card detected on port 240...\n", fake.out);
    EXPECT_EQ("", fake.err);
}

// Code 1 means the variable is not set, 2 that it is set but of no use. The card is asked for its
// port only once the value has been read as one: 220 parses, differs from the card's 240 and stops
// after that single register read, with the same help text as a malformed value.
TEST_F(EnvChecks, UltrasndFailuresTouchNoGusPort) {
    const struct {
        const char* value;  // nullptr: not set
        uint8_t code;
        Log touched;
    } cases[] = {
        {nullptr, 1, {}},
        {"", 2, {}},
        {",1,1,5,5", 2, {}},
        {"10240", 2, {}},
        {"220,1,1,5,5", 2, {"out8 1d0 04", "in16 1d1 0240"}},
    };
    for (const auto& c : cases) {
        // The output and the bus log are compared whole, so each case starts from a reset fake,
        // and card() is installed again after it.
        fake.reset();
        fake.on_read = card;
        EXPECT_EQ(c.code, ultrasnd(c.value)) << (c.value ? c.value : "(not set)");
        EXPECT_EQ(kUltrasndHelp, fake.err);
        EXPECT_EQ("", fake.out);
        EXPECT_EQ(c.touched, fake.bus_log);
    }
}

// With apply set, 220 is written to register 04 instead of being compared with what is there. The
// probe then runs at the new base, where card() gives no DD back, so the check ends with 98 and
// its own error, not the help text.
TEST_F(EnvChecks, UltrasndAppliedMovesTheCardsPortBeforeTheProbe) {
    apply = true;
    EXPECT_EQ(98, ultrasnd("220"));
    EXPECT_EQ((Log{"out8 1d0 04", "out16 1d1 0220", "out8 323 43", "out16 324 0000", "out8 323 44", "out16 324 0000",
                   "out8 327 dd", "in8 327 ff"}),
              fake.bus_log);
    EXPECT_EQ("ERROR: Card not responding to GUS commands on port 220\n", fake.err);
    EXPECT_EQ("", fake.out);
}

// --- BLASTER ---

TEST_F(EnvChecks, BlasterFieldsByTheirLetters) {
    const uint16_t U = FIELD_UNSET;
    // Only A is read as hexadecimal; the others are decimal. Tokens are split at spaces alone,
    // letters match in either case, a repeated letter takes its last value and unknown letters are
    // skipped. A missing type is 0, while the other fields have U. Numbers keep their low 16 bits:
    // D65541 is 65536 + 5 and gives 5. AFFFF therefore looks the same as no port at all.
    const struct {
        std::string value;
        BlasterSettings expected;  // port, irq, dma, high_dma, type
    } cases[] = {
        {"A220 I5 D1 H5 T6", {0x220, 5, 1, 5, 6}},
        {"a220 i5 d1 t3", {0x220, 5, 1, U, 3}},
        {"  A220   I7  D3 T4  ", {0x220, 7, 3, U, 4}},
        {"A220 A240 I5 D1 T3", {0x240, 5, 1, U, 3}},
        {"A220\tI5 D1 T3", {0x220, U, 1, U, 3}},  // the tab belongs to the A token
        {"A220 I5 D1 T3 P330 M220 E620 X", {0x220, 5, 1, U, 3}},
        {"A0x220 I+5 D-1 T 6", {0x220, 5, U, U, 0}},  // D-1: all 16 bits set; a lone T is 0
        {"A I D H T", {0, 0, 0, 0, 0}},               // no digits: 0
        {"A99999999999 I-99999999999 D65541 T65536", {0xFFFF, 0, 5, U, 0}},  // clamped, then the low 16 bits
        {"AFFFF", {U, U, U, U, 0}},
        {"", {U, U, U, U, 0}},
        {"\xC1" "220 \xFF", {U, U, U, U, 0}},
    };
    for (const auto& c : cases) {
        // parse_blaster() takes a writable buffer, so it gets a copy, and the const value in the
        // table stays whole for the failure messages.
        std::string copy = c.value;
        BlasterSettings s;
        parse_blaster(copy.data(), &s);
        const BlasterSettings& e = c.expected;
        EXPECT_EQ(e.port, s.port) << c.value;
        EXPECT_EQ(e.irq, s.irq) << c.value;
        EXPECT_EQ(e.dma, s.dma) << c.value;
        EXPECT_EQ(e.high_dma, s.high_dma) << c.value;
        EXPECT_EQ(e.type, s.type) << c.value;
    }
}

// The order of the checks shows in the logs: first malformed, then the DMA pair for type 6, and
// only then the card, so the first two kinds of error leave the bus untouched. The card is
// compared in the order port, IRQ, DMA, type; the high DMA is compared only with the low one.
TEST_F(EnvChecks, BlasterResults) {
    const std::string kMalformed = "ERROR: BLASTER environment variable is malformed!\n";
    const std::string kDma = "ERROR: In SB 16 mode, low (Dx) and high (Hx) DMA in BLASTER variable must match!\n";
    const std::string kCard =
        "ERROR: SB settings on card don't match the BLASTER environment variable!\n"
        "Double-check that Korvane is jumpered correctly for the desired IRQ and DMA,\n"
        "then run korvset /sbenv to set card resources from the BLASTER variable.\n"
        "Alternatively, use /sbport, /sbirq, /sbdma, /sbtype to set values directly.\n";
    auto current = [](const std::string& v) { return "Current value: BLASTER=" + v + "\n"; };
    // The values above 255 are chosen so that their low bytes match the card: 261 is 256 + 5, 257
    // is 256 + 1 and 262 is 256 + 6. Cutting them to a byte first would let them pass. In the long
    // case, 16 characters and 240 blanks make exactly 256, so T3 starts just past the limit; if it
    // were read, type 3 would differ from the card's 6.
    const struct {
        std::string value;
        uint8_t code;
        std::string err;
        Log touched;
    } cases[] = {
        {"A220 I5 D1 H1 T6", 0, "",
         {"out8 1d0 06", "in16 1d1 0220", "out8 1d0 32", "in8 1d2 05", "out8 1d0 33", "in8 1d2 01", "out8 1d0 31",
          "in8 1d2 06"}},
        {"A220 I5 D1 H5 T6", 2, kDma + current("A220 I5 D1 H5 T6"), {}},
        {"A220 I5 D1 T6", 2, kDma + current("A220 I5 D1 T6"), {}},
        {"A220 I5 D1", 2, kMalformed + current("A220 I5 D1") + kBlasterFormat, {}},
        {"A220 I5 D1 T5", 2, kMalformed + current("A220 I5 D1 T5") + kBlasterFormat, {}},
        {"A220 I5 D1 T7", 2, kMalformed + current("A220 I5 D1 T7") + kBlasterFormat, {}},
        {"A220\tI5 D1 T3", 2, kMalformed + current("A220\tI5 D1 T3") + kBlasterFormat, {}},
        {"", 2, kMalformed + current("") + kBlasterFormat, {}},
        // IRQ, DMA and type are bytes on the card: above 255 the value is malformed.
        {"A220 I261 D1 H1 T6", 2, kMalformed + current("A220 I261 D1 H1 T6") + kBlasterFormat, {}},
        {"A220 I5 D257 H257 T6", 2, kMalformed + current("A220 I5 D257 H257 T6") + kBlasterFormat, {}},
        {"A220 I5 D1 H1 T262", 2, kMalformed + current("A220 I5 D1 H1 T262") + kBlasterFormat, {}},
        // The comparison stops at the first difference.
        {"A240 I5 D1 H1 T6", 2, kCard, {"out8 1d0 06", "in16 1d1 0220"}},
        {"A220 I7 D1 H1 T6", 2, kCard, {"out8 1d0 06", "in16 1d1 0220", "out8 1d0 32", "in8 1d2 05"}},
        {"A220 I5 D1 T4", 2, kCard,
         {"out8 1d0 06", "in16 1d1 0220", "out8 1d0 32", "in8 1d2 05", "out8 1d0 33", "in8 1d2 01", "out8 1d0 31",
          "in8 1d2 06"}},
        // Only the first 256 characters count: the T3 past them is never seen.
        {"A220 I5 D1 H1 T6" + std::string(240, ' ') + "T3", 0, "",
         {"out8 1d0 06", "in16 1d1 0220", "out8 1d0 32", "in8 1d2 05", "out8 1d0 33", "in8 1d2 01", "out8 1d0 31",
          "in8 1d2 06"}},
        // The malformed block quotes the value in full, however long.
        {std::string(10000, 'X'), 2, kMalformed + current(std::string(10000, 'X')) + kBlasterFormat, {}},
    };
    for (const auto& c : cases) {
        fake.reset();
        fake.on_read = card;
        EXPECT_EQ(c.code, blaster(c.value)) << c.value.substr(0, 40);
        EXPECT_EQ(c.err, fake.err) << c.value.substr(0, 40);
        EXPECT_EQ("", fake.out);
        EXPECT_EQ(c.touched, fake.bus_log) << c.value.substr(0, 40);
    }
}

TEST_F(EnvChecks, BlasterNotSet) {
    // Called directly because blaster() always sets the variable, and an empty value is a
    // different case: it gives 2, not 1.
    EXPECT_EQ(1, check_blaster(apply));
    rt_flush();
    EXPECT_EQ("ERROR: In SB mode but BLASTER environment variable is not set!\n" + kBlasterFormat +
                  "Then run korvset /sbenv to apply the BLASTER settings to the card.\n",
              fake.err);
    EXPECT_TRUE(fake.bus_log.empty());
}

TEST_F(EnvChecks, BlasterAppliedWritesTheLowBytesAndReadsNothing) {
    apply = true;
    // All four values differ from what card() reports, yet the result is 0: applying writes
    // without comparing.
    EXPECT_EQ(0, blaster("A240 I7 D3 T4"));
    EXPECT_EQ((Log{"out8 1d0 06", "out16 1d1 0240", "out8 1d0 32", "out8 1d2 07", "out8 1d0 33", "out8 1d2 03",
                   "out8 1d0 31", "out8 1d2 04"}),
              fake.bus_log);
    EXPECT_EQ("", fake.err);
    fake.bus_log.clear();
    // The IRQ comes after the port in the write order, so an empty log shows that the whole value
    // is checked before the first write.
    EXPECT_EQ(2, blaster("A240 I261 D3 T4"));
    EXPECT_TRUE(fake.bus_log.empty()) << "nothing written for a malformed value";
}

// Each field on both sides of its limit, applied: a value passes and its low bytes are
// written, or it is malformed and nothing is.
TEST_F(EnvChecks, BlasterLimitsOfEachField) {
    apply = true;
    // The log of one complete apply: the port is a word of four digits, the rest are bytes of two.
    // The high DMA has no write of its own.
    auto written = [](const char* port, const char* irq, const char* dma, const char* type) {
        return Log{"out8 1d0 06", std::string("out16 1d1 ") + port, "out8 1d0 32", std::string("out8 1d2 ") + irq,
                   "out8 1d0 33", std::string("out8 1d2 ") + dma, "out8 1d0 31", std::string("out8 1d2 ") + type};
    };
    // The port is held to 16 bits and the other fields to a byte, so their limits differ: A10000
    // passes and writes 0000, but I256 is refused where I255 still writes ff. AFFFF fails only
    // because it equals the mark for a missing field.
    const struct {
        const char* value;
        Log touched;  // empty: malformed
    } cases[] = {
        {"AFFFE I5 D1 T4", written("fffe", "05", "01", "04")},
        {"AFFFF I5 D1 T4", {}},  // all 16 bits set: not given
        {"A10000 I5 D1 T4", written("0000", "05", "01", "04")},  // the low 16 bits
        {"A220 I254 D1 T4", written("0220", "fe", "01", "04")},
        {"A220 I255 D1 T4", written("0220", "ff", "01", "04")},
        {"A220 I256 D1 T4", {}},
        {"A220 I5 D254 T4", written("0220", "05", "fe", "04")},
        {"A220 I5 D255 T4", written("0220", "05", "ff", "04")},
        {"A220 I5 D256 T4", {}},
        {"A220 I5 D254 H254 T6", written("0220", "05", "fe", "06")},
        {"A220 I5 D255 H255 T6", written("0220", "05", "ff", "06")},
        {"A220 I5 D255 H256 T6", {}},  // not malformed: the DMA pair differs
        {"A220 I5 D1 T0", {}},
        {"A220 I5 D1 T1", written("0220", "05", "01", "01")},
        {"A220 I5 D1 H1 T6", written("0220", "05", "01", "06")},
        {"A220 I5 D1 H1 T7", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        fake.reset();
        fake.on_read = card;
        // An empty log stands for failure as a whole: code 2, some error text and no port touched.
        // Otherwise the code is 0 and the error output must be empty.
        EXPECT_EQ(c.touched.empty() ? 2 : 0, blaster(c.value));
        EXPECT_EQ(c.touched, fake.bus_log);
        EXPECT_EQ(c.touched.empty(), !fake.err.empty()) << fake.err;
    }
}

TEST_F(EnvChecks, BlasterErrorOfAnUnknownKindPrintsNothing) {
    // Passed straight to the printing function, as a kind that has no message; it must stay silent
    // and not fall through to another kind's text.
    print_blaster_error(4);
    rt_flush();
    EXPECT_EQ("", fake.err);
}

}  // namespace
