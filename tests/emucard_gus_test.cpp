// The emulated GUS beside the card on the bus: where it answers the GF1 DRAM probe, and
// where nothing does.
#include <gtest/gtest.h>

#include <memory>

#include "emucard/emulated_board.h"

namespace {

class EmulatedGusTest : public ::testing::Test {
protected:
    void make_bus(CardState state = CardState()) {
        board_ = std::make_unique<EmulatedBoard>(std::move(state));
        bus_ = &board_->bus();
    }

    // The program's probe: DRAM address 0, write 0xDD there, read it back.
    uint8_t probe(uint16_t port) {
        bus_->write8(port + 0x103, 0x43);
        bus_->write16(port + 0x104, 0);
        bus_->write8(port + 0x103, 0x44);
        bus_->write16(port + 0x104, 0);
        bus_->write8(port + 0x107, 0xDD);
        return bus_->read8(port + 0x107);
    }

    void set_card_gus_port(uint16_t port) {
        bus_->write8(0x1D0, 0x04);
        bus_->write16(0x1D1, port);
    }

    std::unique_ptr<EmulatedBoard> board_;
    PortBus* bus_ = nullptr;
};

TEST_F(EmulatedGusTest, AnswersTheProbeOnTheCardsGusPortOnly) {
    make_bus();
    EXPECT_EQ(0xDD, probe(0x240));
    EXPECT_EQ(0xFF, probe(0x220));
    EXPECT_EQ(0xFF, probe(0x260));
}

TEST_F(EmulatedGusTest, SilentOutsideGusModeOrWhenTold) {
    CardState sb;
    sb.mode = 5;
    make_bus(sb);
    EXPECT_EQ(0xFF, probe(0x240));

    CardState mute;
    mute.gus.answers = false;
    make_bus(mute);
    EXPECT_EQ(0xFF, probe(0x240));

    CardState absent;
    absent.present = false;
    make_bus(absent);
    EXPECT_EQ(0xFF, probe(0x240));
}

// Which device decodes which port, in every mode and with no card: the card its three ports
// always, the GUS its five GF1 ports at the GUS port in GUS mode only, and nothing the ports
// between and beside them.
TEST_F(EmulatedGusTest, PortDecodingInEveryMode) {
    enum Decoder { NONE, CARD, GUS };
    const struct {
        uint16_t port;
        Decoder in_gus_mode;
    } ports[] = {
        {0x1CF, NONE}, {0x1D0, CARD}, {0x1D1, CARD}, {0x1D2, CARD}, {0x1D3, NONE},
        {0x23F, NONE}, {0x240, GUS},  {0x241, NONE}, {0x246, NONE}, {0x342, NONE},
        {0x343, GUS},  {0x344, GUS},  {0x345, GUS},  {0x346, NONE}, {0x347, GUS}, {0x348, NONE},
    };
    for (int mode = 0; mode <= 8; ++mode) {
        for (bool present : {true, false}) {
            CardState state;
            state.mode = (uint8_t)mode;
            state.present = present;
            make_bus(state);
            for (const auto& p : ports) {
                SCOPED_TRACE("mode " + std::to_string(mode) + (present ? "" : ", no card") + ", port " +
                             std::to_string(p.port));
                Decoder expected = p.in_gus_mode == GUS && !(mode == 1 && present) ? NONE : p.in_gus_mode;
                EXPECT_EQ(expected == CARD, board_->card().decodes(p.port));
                EXPECT_EQ(expected == GUS, board_->gus().decodes(p.port));
            }
        }
    }
}

// A /gusport or /gusenv moves the GUS at once.
TEST_F(EmulatedGusTest, FollowsTheCardsGusPortSetting) {
    make_bus();
    set_card_gus_port(0x260);
    EXPECT_EQ(0xFF, probe(0x240));
    EXPECT_EQ(0xDD, probe(0x260));
}

TEST_F(EmulatedGusTest, DramKeepsBytesByTheirAddress) {
    make_bus();
    // Address 0x51234: low 16 bits through data low, bits 16 to 19 through data high.
    bus_->write8(0x343, 0x43);
    bus_->write16(0x344, 0x1234);
    bus_->write8(0x343, 0x44);
    bus_->write8(0x345, 0x05);
    EXPECT_EQ(0x51234u, board_->gus().dram_address());
    bus_->write8(0x347, 0x5A);
    EXPECT_EQ(0x5A, bus_->read8(0x347));
    // A word write to data low puts an 8-bit register's value in its high byte.
    bus_->write16(0x344, 0x0300);
    EXPECT_EQ(0x31234u, board_->gus().dram_address());
    EXPECT_EQ(0x00, bus_->read8(0x347));  // nothing written there yet
    bus_->write16(0x344, 0x0500);
    EXPECT_EQ(0x5A, bus_->read8(0x347));
}

TEST_F(EmulatedGusTest, TakesTheMixControlAndResetWrites) {
    make_bus();
    bus_->write8(0x240, 0x08);
    bus_->write8(0x343, 0x4C);
    bus_->write8(0x345, 0x01);
    EXPECT_EQ(0x08, board_->gus().mix_control());
    EXPECT_EQ(0x01, board_->gus().reset_register());
    // The card's own ports stay the card's.
    bus_->write8(0x1D0, 0xCC);
    bus_->write8(0x1D0, 0x00);
    EXPECT_EQ(0xDD, bus_->read8(0x1D2));
}

}  // namespace
