// The emulated card's CD drive and WiFi module through its ports: commands on the card's
// clock, the drive folder, failures, the one-shot time-out, the texts the card keeps and the
// status it streams; and the trace that hides the password.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "emucard/emulated_card.h"
#include "statefile/state_file.h"
#include "hostcard/trace_bus.h"
#include "support/test_files.h"

namespace {

// Drives an EmulatedCard through two ports: a register number goes to CONTROL, with or without the
// 0xCC prefix, and bytes then pass through DATA_BYTE. The CardUnits helpers wrap these steps, and
// the tests compare what the card answers with the CardState it holds. A CD command starts on a
// register access and finishes as delay_ms() moves the card's clock, so a test has to let time
// pass before it looks for the result. The last test puts a TraceBus in front of the card and
// checks the text it writes.
constexpr uint16_t CONTROL = 0x1D0;
constexpr uint16_t DATA_BYTE = 0x1D2;

class CardUnits : public ::testing::Test {
protected:
    // Replaces the whole card, so the clock, the selected register and a running command do not
    // carry over from the one before.
    void make_card(CardState state) { card_ = std::make_unique<EmulatedCard>(std::move(state)); }
    void select(uint8_t reg) { card_->write8(CONTROL, reg); }
    // The prefixed way to open a register. It is not interchangeable with select(): 0x61 and 0x65
    // answer 0xFF after a plain select, while 0x63 starts a list on a plain select and does
    // nothing after the prefix.
    void begin(uint8_t reg) {
        card_->write8(CONTROL, 0xCC);
        card_->write8(CONTROL, reg);
    }
    uint8_t data() { return card_->read8(DATA_BYTE); }
    void put(uint8_t value) { card_->write8(DATA_BYTE, value); }
    void write_text(uint8_t reg, const std::string& text) {
        begin(reg);
        for (unsigned char c : text) put(c);
        // The zero is what makes the card take the text; without it the old value stays.
        put(0);
    }
    std::string read_text(uint8_t reg) {
        begin(reg);
        std::string text;
        // The limit of 1000 ends the loop when a register never gives a zero, as one that keeps
        // answering 0xFF would.
        for (uint8_t c; (c = data()) != 0 && text.size() < 1000;) text += char(c);
        return text;
    }
    // Poll the CD status the program's way; the status and how many 100 ms polls it took.
    std::pair<uint8_t, int> wait() {
        begin(0x61);
        // Time passes before each read, so a command of 300 ms is seen to finish on poll 3. After
        // 256 polls, 25.6 seconds of the card's clock, the command counts as timed out and 0x01 is
        // returned.
        for (int polls = 1; polls <= 256; ++polls) {
            card_->delay_ms(100);
            uint8_t status = data();
            if (status != 0x01) return {status, polls};
        }
        return {0x01, 256};
    }
    // The list command: request, wait, then the names up to the 0x04.
    std::vector<std::string> list() {
        select(0x63);
        EXPECT_EQ(0x00, wait().first);
        // wait() leaves 0x61 selected, so 0x63 has to be selected again before the names can be
        // read.
        select(0x63);
        std::vector<std::string> names;
        std::string name;
        for (int i = 0; i < 10000; ++i) {
            uint8_t c = data();
            // Each name ends in a zero and the list in 0x04: "a.iso", 0, "b.iso", 0, 0x04 gives
            // two names. Bytes not closed by a zero before the 0x04 would be dropped.
            if (c == 0x04) return names;
            if (c == 0) {
                names.push_back(name);
                name.clear();
            } else {
                name += char(c);
            }
        }
        ADD_FAILURE() << "the list never ended";
        return names;
    }
    const CardState& state() { return card_->state(); }

    // Starts with a default card, so a test that needs no special state can skip make_card().
    std::unique_ptr<EmulatedCard> card_ = std::make_unique<EmulatedCard>();
};

TEST_F(CardUnits, CommandsRunOnTheCardsClock) {
    CardState s;
    s.cd.images = {"a.iso", "b.iso"};
    make_card(s);
    select(0x63);
    begin(0x61);
    EXPECT_EQ(0x01, data()) << "no time has passed";
    // The list takes exactly 300 ms: still busy at 299, done one millisecond later.
    card_->delay_ms(299);
    EXPECT_EQ(0x01, data());
    card_->delay_ms(1);
    EXPECT_EQ(0x00, data());
    select(0x64);
    // Image numbers count from 1, so 2 is "b.iso". The write starts the load, and the loaded
    // number changes when the load ends, on the fifth poll.
    put(2);
    EXPECT_EQ(0, state().cd.loaded) << "the load has not finished";
    EXPECT_EQ(std::make_pair(uint8_t(0x00), 5), wait());
    EXPECT_EQ(2, state().cd.loaded);
    EXPECT_EQ("b.iso", read_text(0x65));
}

TEST_F(CardUnits, DriveFolderGivesItsImagesSortedByName) {
    std::string dir = make_temp_folder("korvset-usb");
    // The last three must be left out: "cue" has no dot before it, "x.iso.bak" ends in something
    // else and "notes.txt" is no image. The folder named folder.iso below is skipped too, as it is
    // not a file.
    for (const char* name : {"zork.cue", "Alpha.ISO", "beta.iso", "notes.txt", "cue", "x.iso.bak"})
        write_file(dir + "/" + name, "");
    std::filesystem::create_directory(dir + "/folder.iso");
    CardState s;
    s.cd.drive = dir;
    // With a drive folder set, this list must not show up in the answers.
    s.cd.images = {"not used.iso"};
    make_card(s);
    EXPECT_EQ((std::vector<std::string>{"Alpha.ISO", "beta.iso", "zork.cue"}), list());
    write_text(0x65, "ZORK.CUE");
    EXPECT_EQ(0x00, wait().first);
    EXPECT_EQ(3, state().cd.loaded);
    EXPECT_EQ("zork.cue", read_text(0x65));
    remove_folder(dir);
}

// A folder made in reverse name order, in mixed case: the list is in the names' byte order
// whatever the folder's own, and a name loads the first image that bears it in any case.
TEST_F(CardUnits, DriveFolderMadeInReverseOrderAndMixedCase) {
    // In byte order capitals come before small letters, so "Yankee.cue" stands before "alpha.iso".
    const std::vector<std::string> sorted = {"ALPHA.iso", "Whiskey.Cue", "Yankee.cue", "alpha.iso", "x-ray.iso",
                                             "zulu.ISO"};
    std::string dir = make_temp_folder("korvset-usb");
    for (auto name = sorted.rbegin(); name != sorted.rend(); ++name) write_file(dir + "/" + *name, "");
    CardState s;
    s.cd.drive = dir;
    make_card(s);
    EXPECT_EQ(sorted, list());
    const struct {
        const char* typed;
        uint32_t loaded;
    } loads[] = {{"Alpha.Iso", 1}, {"whiskey.cue", 2}, {"ZULU.iso", 6}, {"X-RAY.ISO", 5}};
    for (const auto& load : loads) {
        SCOPED_TRACE(load.typed);
        write_text(0x65, load.typed);
        EXPECT_EQ(0x00, wait().first);
        EXPECT_EQ(load.loaded, state().cd.loaded);
        EXPECT_EQ(sorted[load.loaded - 1], read_text(0x65));
    }
    remove_folder(dir);
}

TEST_F(CardUnits, FailuresCarryTheCardsText) {
    CardState s;
    s.cd.images = {"a.iso"};
    s.cd.loaded = 1;
    make_card(s);
    select(0x64);
    put(2);
    EXPECT_EQ(0xFF, wait().first);
    EXPECT_EQ("there is no image 2 on the USB drive", read_text(0x62));
    write_text(0x65, "b.iso");
    EXPECT_EQ(0xFF, wait().first);
    EXPECT_EQ("no image named \"b.iso\" on the USB drive", read_text(0x62));
    EXPECT_EQ(1, state().cd.loaded) << "a failed load keeps the image";

    // A drive error makes the list and the load fail alike, with this text in 0x62 in place of one
    // about the image.
    s.cd.error = "drive not ready";
    make_card(s);
    select(0x63);
    EXPECT_EQ(0xFF, wait().first);
    EXPECT_EQ("drive not ready", read_text(0x62));
    select(0x64);
    put(0);
    EXPECT_EQ(0xFF, wait().first);
    EXPECT_EQ(1, state().cd.loaded);
}

TEST_F(CardUnits, LoadedNumberReadsBackAsItStands) {
    CardState s;
    s.cd.images = {"a.iso"};
    // Number 9 is beyond the single image. The card neither corrects nor clears it, and both ways
    // of opening 0x64 read it back.
    s.cd.loaded = 9;
    make_card(s);
    begin(0x64);
    EXPECT_EQ(9, data());
    select(0x64);
    EXPECT_EQ(9, data());
    EXPECT_EQ("", read_text(0x65)) << "no image bears that number";
}

TEST_F(CardUnits, TimeoutHoldsForTheNextCommandOnly) {
    CardState s;
    s.cd.images = {"a.iso"};
    s.faults.cd_timeout = true;
    make_card(s);
    select(0x64);
    put(1);
    EXPECT_EQ(std::make_pair(uint8_t(0x01), 256), wait());
    card_->delay_ms(1000000);
    begin(0x61);
    EXPECT_EQ(0x01, data()) << "it never finishes";
    EXPECT_EQ(0, state().cd.loaded);
    // The fault is used up in the state to be saved, although this card stays busy for good.
    EXPECT_FALSE(card_state_to_json(state())["faults"].contains("cd")) << "the next run's card behaves";
}

TEST_F(CardUnits, CdRegistersAnswerOnlyWhenOpenedTheirWay) {
    CardState s;
    s.cd.images = {"a.iso"};
    s.cd.loaded = 1;
    make_card(s);
    select(0x61);  // the status needs the prefix
    EXPECT_EQ(0xFF, data());
    select(0x65);
    EXPECT_EQ(0xFF, data());
    begin(0x63);  // the list needs a plain select: no request was made
    begin(0x61);
    EXPECT_EQ(0x00, data());
    // Had the prefixed 0x63 started a list, the status would have been 0x01 just before this; the
    // second passes to show that nothing turns up late.
    card_->delay_ms(1000);
    EXPECT_EQ(0x00, data());
    select(0x63);
    begin(0x61);
    EXPECT_EQ(0x01, data()) << "a plain select asks for the list";
}

// Both texts at one below, at and one past what the card keeps of each.
TEST_F(CardUnits, WifiTextsOnBothSidesOfTheirBuffers) {
    // The name keeps 32 bytes and the password 63, so a length of 33 cuts the name and leaves the
    // password whole, and 64 cuts both.
    for (size_t length : {31, 32, 33, 62, 63, 64}) {
        SCOPED_TRACE(length);
        write_text(0x51, std::string(length, 'n'));
        write_text(0x52, std::string(length, 'p'));
        EXPECT_EQ(std::string(std::min<size_t>(length, 32), 'n'), state().wifi.ssid);
        EXPECT_EQ(std::string(std::min<size_t>(length, 63), 'p'), state().wifi.password);
    }
}

TEST_F(CardUnits, WifiKeepsTheTextsAsReceivedCutToItsBuffers) {
    write_text(0x51, std::string(40, 'n'));
    write_text(0x52, std::string(70, 'p'));
    EXPECT_EQ(std::string(32, 'n'), state().wifi.ssid);
    EXPECT_EQ(std::string(63, 'p'), state().wifi.password);
    // Bytes above 0x7F, even 0xFF, which is never valid in UTF-8, must be stored unchanged.
    write_text(0x51, "caf\xc3\xa9 \xff");
    EXPECT_EQ("caf\xc3\xa9 \xff", state().wifi.ssid);
    // A lone zero is a complete, empty text, and so clears the password.
    write_text(0x52, "");
    EXPECT_EQ("", state().wifi.password);
    // A text that never ended is not taken.
    begin(0x51);
    put('x');
    select(0x53);
    EXPECT_EQ("caf\xc3\xa9 \xff", state().wifi.ssid);
    // Without the prefix nothing is taken.
    select(0x51);
    put('y');
    put(0);
    EXPECT_EQ("caf\xc3\xa9 \xff", state().wifi.ssid);
}

TEST_F(CardUnits, WifiStatusTextFollowsTheState) {
    // Unlike read_text(), this writes a byte after opening 0x54: that write is the request, and
    // the register answers 0xFF until it is made.
    auto status = [this] {
        begin(0x54);
        put(0);
        std::string text;
        for (uint8_t c; (c = data()) != 0 && text.size() < 1000;) text += char(c);
        return text;
    };
    EXPECT_EQ("not connected, no network name set", status());
    write_text(0x51, "home");
    EXPECT_EQ("not connected, new settings for home not applied", status());
    // A new name or password takes effect when a byte is written to 0x53. With no password the
    // network is reported as open.
    select(0x53);
    put(0);
    EXPECT_EQ("connected to home (open network)", status());
    write_text(0x52, "pw");
    select(0x53);
    put(0);
    EXPECT_EQ("connected to home", status());

    CardState s;
    s.wifi.status = "";
    s.faults.wifi_not_ready = 3;
    make_card(s);
    begin(0x54);
    EXPECT_EQ(0xFF, data()) << "nothing before the request";
    put(0);
    // The fault value of 3 gives three reads of 0xFF after a request before the text starts.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(0xFF, data());
    EXPECT_EQ(0x00, data());
    EXPECT_EQ(0x00, data());
    put(0);  // every request waits again
    EXPECT_EQ(0xFF, data());
}

// --- The trace hides the password ---

TEST(TracePassword, BytesOfThePasswordShowAsStars) {
    std::string dir = make_temp_folder("korvset-trace");
    std::string path = dir + "/trace.txt";
    EmulatedCard card;
    std::string error;
    auto trace = TraceBus::open(card, path, &error);
    ASSERT_NE(trace, nullptr) << error;
    // Writes through the trace instead of straight to the card, so each access is both recorded
    // and passed on.
    auto write_text = [&](uint8_t reg, const std::string& text) {
        trace->write8(CONTROL, 0xCC);
        trace->write8(CONTROL, reg);
        for (unsigned char c : text) trace->write8(DATA_BYTE, c);
        trace->write8(DATA_BYTE, 0);
    };
    write_text(0x52, "abca");
    write_text(0x51, "ab");
    trace->write8(CONTROL, 0x52);  // a plain select of the register: still the password's
    trace->write8(DATA_BYTE, 'z');
    trace->write8(CONTROL, 0xCC);
    // The second 0xCC is taken as the register number, so the 'q' that follows belongs to register
    // 0xCC and is shown as 71.
    trace->write8(CONTROL, 0xCC);  // the prefix as a register number
    trace->write8(DATA_BYTE, 'q');
    ASSERT_TRUE(trace->finish(&error)) << error;
    // Equal neighbouring lines are folded into one with a count. The four password bytes differ,
    // but masked they look the same and become "** x4"; the closing zero stays visible.
    EXPECT_EQ(read_file(path),
              "out8 1d0 cc\nout8 1d0 52\nout8 1d2 ** x4\nout8 1d2 00\n"
              "out8 1d0 cc\nout8 1d0 51\nout8 1d2 61\nout8 1d2 62\nout8 1d2 00\n"
              "out8 1d0 52\nout8 1d2 **\n"
              "out8 1d0 cc x2\nout8 1d2 71\n");
    // The 'z' sent after the plain select was masked in the trace, yet the card did not take it.
    EXPECT_EQ("abca", card.state().wifi.password) << "the card itself gets the password";
    remove_folder(dir);
}

}  // namespace
