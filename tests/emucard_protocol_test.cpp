// The emulated card driven through its ports, as the program and a real card see them.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "emucard/emulated_card.h"

namespace {

constexpr uint16_t CONTROL = 0x1D0;
constexpr uint16_t DATA_WORD = 0x1D1;
constexpr uint16_t DATA_BYTE = 0x1D2;

class CardProtocolTest : public ::testing::Test {
protected:
    void make_card(CardState state) { card_ = std::make_unique<EmulatedCard>(std::move(state)); }
    EmulatedCard& card() { return *card_; }

    void select(uint8_t reg) { card_->write8(CONTROL, reg); }
    void begin(uint8_t reg) {
        card_->write8(CONTROL, 0xCC);
        card_->write8(CONTROL, reg);
    }
    uint8_t read8(uint8_t reg) {
        select(reg);
        return card_->read8(DATA_BYTE);
    }
    uint16_t read16(uint8_t reg) {
        select(reg);
        return card_->read16(DATA_WORD);
    }
    void write8(uint8_t reg, uint8_t value) {
        select(reg);
        card_->write8(DATA_BYTE, value);
    }
    void write16(uint8_t reg, uint16_t value) {
        select(reg);
        card_->write16(DATA_WORD, value);
    }
    // The bytes of a string register up to its 0, as the program reads them after a begin.
    std::string read_string(uint8_t reg) {
        begin(reg);
        std::string text;
        for (int i = 0; i < 1000; ++i) {
            uint8_t c = card_->read8(DATA_BYTE);
            if (c == 0) break;
            text += (char)c;
        }
        return text;
    }
    // Poll the byte port after a reboot until the card announces itself; the reads it took.
    int await_card_id() {
        for (int reads = 1; reads <= 100000; ++reads) {
            if (card_->read8(DATA_BYTE) == 0xDD) return reads;
        }
        return -1;
    }
    uint16_t live(const char* name) { return card_->state().registers[setting_index_by_name(name)]; }
    uint16_t flash(const char* name) { return card_->state().flash[setting_index_by_name(name)]; }

    std::unique_ptr<EmulatedCard> card_ = std::make_unique<EmulatedCard>();
};

TEST_F(CardProtocolTest, FactoryCardIdentifiesItself) {
    begin(0x00);
    EXPECT_EQ(card().read8(DATA_BYTE), 0xDD);
    EXPECT_EQ(read_string(0x02), "4.0.2 emulated");
    EXPECT_EQ(read8(0x01), 4);     // protocol
    EXPECT_EQ(read8(0x03), 1);     // mode GUS
    EXPECT_EQ(read8(0xF0), 1);     // hardware v2.0
}

TEST_F(CardProtocolTest, FirmwareTextEndsInZerosAndRestartsOnEveryBegin) {
    CardState state;
    state.firmware = "ab";
    make_card(state);
    begin(0x02);
    EXPECT_EQ(card().read8(DATA_BYTE), 'a');
    EXPECT_EQ(card().read8(DATA_BYTE), 'b');
    EXPECT_EQ(card().read8(DATA_BYTE), 0);
    EXPECT_EQ(card().read8(DATA_BYTE), 0);
    begin(0x02);
    EXPECT_EQ(card().read8(DATA_BYTE), 'a');
}

// What the program opens with the prefix answers nothing on a plain select, and what it opens
// with a plain select answers nothing after the prefix; a proper select brings it back.
TEST_F(CardProtocolTest, RegistersAnswerOnlyWhenOpenedAsTheProgramOpensThem) {
    CardState state;
    state.firmware = "ab";
    make_card(state);
    EXPECT_EQ(read8(0x00), 0xFF);  // identification after a plain select
    select(0x02);
    EXPECT_EQ(card().read8(DATA_BYTE), 0xFF);
    EXPECT_EQ(card().read8(DATA_BYTE), 0xFF);
    begin(0x02);
    EXPECT_EQ(card().read8(DATA_BYTE), 'a');  // the text starts afresh on the proper select

    begin(0x00);
    EXPECT_EQ(card().read8(DATA_BYTE), 0xDD);
    begin(0x01);
    EXPECT_EQ(card().read8(DATA_BYTE), 4);  // plain-select registers do not mind the prefix

    write8(0x03, 5);  // a mode write after a plain select is dropped
    write8(0xE2, 0xFF);
    await_card_id();
    EXPECT_EQ(read8(0x03), 1);
}

TEST_F(CardProtocolTest, LongFirmwareTextIsSentWhole) {
    CardState state;
    state.firmware = std::string(300, 'v');
    make_card(state);
    EXPECT_EQ(read_string(0x02).size(), 300u);
}

TEST_F(CardProtocolTest, SettingsAnswerWithTheirFactoryValues) {
    EXPECT_EQ(read16(0x04), 0x240);  // gus_port
    EXPECT_EQ(read16(0x05), 0x388);  // opl_port
    EXPECT_EQ(read16(0x08), 0x2C0);  // tandy_port
    EXPECT_EQ(read8(0x10), 3);       // gus_buffer, samples minus one
    EXPECT_EQ(read8(0x31), 6);       // sb_type
    EXPECT_EQ(read8(0x32), 5);       // sb_irq
    EXPECT_EQ(read8(0x42), 60);      // mouse_rate
    EXPECT_EQ(read16(0x43), 256);    // mouse_sens
    EXPECT_EQ(read16(0x50), 0x300);  // ne2k_port
    EXPECT_EQ(read16(0x60), 0x250);  // cd_port
    EXPECT_EQ(read8(0x66), 1);       // cd_auto
    EXPECT_EQ(read8(0x75), 100);     // vol_psg
}

// Each register answers only on the data port of its width; the other port reads all ones
// and drops writes.
TEST_F(CardProtocolTest, EverySettingAnswersOnlyOnThePortOfItsWidth) {
    for (const SettingInfo& setting : SETTINGS) {
        SCOPED_TRACE(setting.name);
        bool wide = setting.bits == 16;
        EXPECT_EQ(wide ? read8(setting.reg) : read16(setting.reg), wide ? 0xFF : 0xFFFF);
        if (wide) write8(setting.reg, 0x12);
        else write16(setting.reg, 0x1234);
        EXPECT_EQ(live(setting.name), setting.factory);

        if (wide) write16(setting.reg, 0xBEEF);
        else write8(setting.reg, 0x5A);
        uint16_t expected = wide ? 0xBEEF : 0x5A;
        EXPECT_EQ(live(setting.name), expected);
        EXPECT_EQ(wide ? read16(setting.reg) : read8(setting.reg), expected);
    }
}

TEST_F(CardProtocolTest, UndecodedAccessesReadAllOnes) {
    EXPECT_EQ(read8(0x13), 0xFF);  // no register
    EXPECT_EQ(read16(0x13), 0xFFFF);
    EXPECT_EQ(read16(0x01), 0xFFFF);  // 8-bit protocol on the word port
    EXPECT_EQ(card().read8(CONTROL), 0xFF);
    EXPECT_EQ(card().read8(0x240), 0xFF);
    EXPECT_EQ(card().read16(0x240), 0xFFFF);
    EXPECT_EQ(card().read8(DATA_WORD), 0xFF);
}

TEST_F(CardProtocolTest, FreshCardHasNothingSelected) {
    EXPECT_EQ(card().read8(DATA_BYTE), 0xFF);
    EXPECT_EQ(card().read16(DATA_WORD), 0xFFFF);
}

TEST_F(CardProtocolTest, AbsentCardAnswersNothingAndKeepsItsState) {
    CardState state;
    state.present = false;
    make_card(state);
    begin(0x00);
    EXPECT_EQ(card().read8(DATA_BYTE), 0xFF);
    EXPECT_EQ(read16(0x04), 0xFFFF);
    write16(0x04, 0x260);
    write8(0xE0, 0xFF);
    EXPECT_EQ(live("gus_port"), 0x240);
}

TEST_F(CardProtocolTest, SaveDefaultsAndRebootMoveTheSettings) {
    write16(0x04, 0x260);
    write8(0xE1, 0xFF);  // save
    EXPECT_EQ(flash("gus_port"), 0x260);

    write16(0x04, 0x280);
    write8(0x32, 7);
    write8(0xE0, 0xFF);  // defaults: the live registers only
    EXPECT_EQ(live("gus_port"), 0x240);
    EXPECT_EQ(live("sb_irq"), 5);
    EXPECT_EQ(flash("gus_port"), 0x260);

    write16(0x04, 0x2A0);
    write8(0xE2, 0xFF);  // reboot: the live registers come from flash
    EXPECT_EQ(live("gus_port"), 0x260);
    await_card_id();
    EXPECT_EQ(read16(0x04), 0x260);
}

TEST_F(CardProtocolTest, CommandsFireOnlyOnFF) {
    write16(0x04, 0x260);
    write8(0xE1, 0x01);
    write8(0xE0, 0x00);
    write8(0xE2, 0xFE);
    EXPECT_EQ(live("gus_port"), 0x260);
    EXPECT_EQ(flash("gus_port"), 0x240);
    begin(0x00);
    EXPECT_EQ(card().read8(DATA_BYTE), 0xDD);  // still running, not rebooted
}

TEST_F(CardProtocolTest, RebootRunsTheModeWrittenAndKeepsTheFirmwareText) {
    CardState state;
    state.firmware = "custom build";
    make_card(state);
    begin(0x03);
    card().write8(DATA_BYTE, 5);
    EXPECT_EQ(read8(0x03), 1);  // the running mode until the reboot
    write8(0xE2, 0xFF);
    await_card_id();
    EXPECT_EQ(read_string(0x02), "custom build");
    EXPECT_EQ(read8(0x03), 5);
    EXPECT_EQ(card().state().mode, 5);
}

TEST_F(CardProtocolTest, RebootWithoutModeWriteKeepsTheMode) {
    CardState state;
    state.mode = 7;
    make_card(state);
    write8(0xE2, 0xFF);
    await_card_id();
    EXPECT_EQ(read8(0x03), 7);
}

// After a reboot the card boots for a number of reads (all ones, writes dropped), then
// announces itself on the byte port, whatever was selected, until the program selects a
// register again.
TEST_F(CardProtocolTest, RebootedCardBootsThenSendsCardIdUntilTheNextSelect) {
    for (uint32_t boot_reads : {1000u, 3u, 0u}) {
        SCOPED_TRACE(boot_reads);
        CardState state;
        state.faults.boot_reads = boot_reads;
        make_card(state);
        write8(0xE2, 0xFF);
        for (uint32_t i = 0; i + 1 < boot_reads; ++i) {
            ASSERT_EQ(card().read8(DATA_BYTE), 0xFF) << "read " << i;
            card().write8(CONTROL, 0x32);  // nothing reaches the card while it boots
        }
        if (boot_reads > 0) {
            EXPECT_EQ(card().read16(DATA_WORD), 0xFFFF);  // the last boot read
        }
        for (int i = 0; i < 3; ++i) EXPECT_EQ(card().read8(DATA_BYTE), 0xDD);
        EXPECT_EQ(card().read16(DATA_WORD), 0xFFFF);
        card().write8(DATA_BYTE, 0x42);  // ignored while announcing
        EXPECT_EQ(card().read8(DATA_BYTE), 0xDD);
        EXPECT_EQ(read8(0x32), 5);
        EXPECT_EQ(card().read8(DATA_BYTE), 5);
    }
}

TEST_F(CardProtocolTest, DeadRebootSilencesTheCardForEver) {
    CardState state;
    state.faults.reboot_dead = true;
    make_card(state);
    begin(0x03);
    card().write8(DATA_BYTE, 5);
    write8(0xE2, 0xFF);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(card().read8(DATA_BYTE), 0xFF);
    begin(0x00);
    EXPECT_EQ(card().read8(DATA_BYTE), 0xFF);
    EXPECT_EQ(read16(0x04), 0xFFFF);
    write8(0xE0, 0xFF);
    EXPECT_EQ(card().state().mode, 5);  // it did restart in the new mode before it died
}

TEST_F(CardProtocolTest, DelaysMoveTheCardClock) {
    card().delay_ms(100);
    card().delay_ms(25);
    EXPECT_EQ(card().clock_ms(), 125u);
}

}  // namespace
