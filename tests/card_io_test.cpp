// The control-port protocol against a recording bus: the exact port sequences.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "card/card_io.h"
#include "runtime/rt.h"
#include "support/fake_platform.h"

namespace {

using Log = std::vector<std::string>;

// Checks the port accesses that the card_ functions make, in order, and the values they return. A
// test scripts the answers through fake.on_read, makes the call, and compares fake.bus_log with
// the expected lines. A line gives direction and width, port and value in hex, and an "xN" suffix
// stands for N equal accesses in a row.
class CardIo : public FakePlatformTest {
protected:
    // Reads of PORT_DATA_BYTE yield the bytes of text, then zeros.
    void card_offers(const std::string& text) {
        // The answer ignores port and width, so any read uses up a character. The uint8_t cast
        // keeps bytes from 0x80 up from being sign-extended to 16 bits.
        fake.on_read = [this, text](uint16_t, int) -> uint16_t {
            return pos_ < text.size() ? (uint8_t)text[pos_++] : 0;
        };
    }
    // card_offers does not rewind this, so a second call in one test would start in the middle of
    // its text.
    size_t pos_ = 0;
};

TEST_F(CardIo, RegisterAccessesUseTheirOwnDataPort) {
    // The two ports answer differently, so a read through the wrong one returns the wrong value.
    fake.on_read = [](uint16_t port, int) -> uint16_t { return port == 0x1D1 ? 0x0240 : 0x05; };
    EXPECT_EQ(0x0240, card_read16(0x04));
    EXPECT_EQ(0x05, card_read8(0x32));
    card_write16(0x06, 0x220);
    card_write8(0x32, 7);
    EXPECT_EQ((Log{"out8 1d0 04", "in16 1d1 0240", "out8 1d0 32", "in8 1d2 05", "out8 1d0 06",
                   "out16 1d1 0220", "out8 1d0 32", "out8 1d2 07"}),
              fake.bus_log);
}

TEST_F(CardIo, BeginWritesThePrefix) {
    card_begin(0x03);
    card_select(0xE2);
    EXPECT_EQ((Log{"out8 1d0 cc", "out8 1d0 03", "out8 1d0 e2"}), fake.bus_log);
}

TEST_F(CardIo, ReadStringStopsAtZero) {
    card_offers("");
    char buf[256];
    card_read_string(0x02, buf);
    EXPECT_STREQ("", buf);
    EXPECT_EQ((Log{"out8 1d0 cc", "out8 1d0 02", "in8 1d2 00"}), fake.bus_log);
}

TEST_F(CardIo, ReadStringKeepsAtMost255Characters) {
    // No zero comes within the first 255 reads, so only the buffer limit can end the loop; the
    // 256th place is for the terminator.
    card_offers(std::string(300, 'a'));
    char buf[256];
    card_read_string(0x02, buf);
    EXPECT_EQ(std::string(255, 'a'), buf);
    // exactly 255 reads; the rest stays unread
    EXPECT_EQ((Log{"out8 1d0 cc", "out8 1d0 02", "in8 1d2 61 x255"}), fake.bus_log);
}

TEST_F(CardIo, PrintStringAddsANewline) {
    card_offers("1.2");
    card_print_string(0x02);
    rt_flush();
    EXPECT_EQ("1.2\n", fake.out);
}

TEST_F(CardIo, WriteStringIsCutAtItsMaximum) {
    // The maximum counts characters without the terminator: 32 of the 40 go out, then the zero as
    // a 33rd write.
    card_write_string(0x51, std::string(40, 'n').c_str(), 32);
    EXPECT_EQ((Log{"out8 1d0 cc", "out8 1d0 51", "out8 1d2 6e x32", "out8 1d2 00"}), fake.bus_log);
}

TEST_F(CardIo, WriteStringOfEmptyTextSendsOnlyTheZero) {
    card_write_string(0x52, "", 1);
    EXPECT_EQ((Log{"out8 1d0 cc", "out8 1d0 52", "out8 1d2 00"}), fake.bus_log);
}

TEST_F(CardIo, WaitValueFirstReadMatches) {
    fake.on_read = [](uint16_t, int) -> uint16_t { return 0xDD; };
    EXPECT_TRUE(card_wait_value(0xDD));
    EXPECT_EQ((Log{"in8 1d2 dd"}), fake.bus_log);
}

TEST_F(CardIo, WaitValueGivesUpAfterTheReadLimit) {
    uint32_t reads = 0, elsewhere = 0;  // a check per read would cost more than the wait
    fake.on_read = [&reads, &elsewhere](uint16_t port, int width) -> uint16_t {
        if (port != 0x1D2 || width != 8) ++elsewhere;
        ++reads;
        return 0xFF;
    };
    EXPECT_FALSE(card_wait_value(0xDD));
    EXPECT_EQ(6000000u, reads);
    EXPECT_EQ(0u, elsewhere);
    EXPECT_EQ((Log{"in8 1d2 ff x6000000"}), fake.bus_log);  // reads only: no select, no prefix
}

TEST_F(CardIo, WaitValueMatchOnTheLastAllowedRead) {
    uint32_t reads = 0;
    // The match arrives on read 6,000,000 itself, so the value must be compared before the limit
    // ends the wait.
    fake.on_read = [&reads](uint16_t, int) -> uint16_t { return ++reads == 6000000 ? 0xDD : 0xFF; };
    EXPECT_TRUE(card_wait_value(0xDD));
    EXPECT_EQ(6000000u, reads);
}

}  // namespace
