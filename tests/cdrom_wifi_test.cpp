// CD image control and WiFi over the fake machine: the bounds of the card's streams, long
// names, the poll and the not-ready budget counted read by read, and the report's lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cdrom/cdrom.h"
#include "cli/commands.h"
#include "emucard/emulated_card.h"
#include "runtime/rt.h"
#include "runtime/run_state.h"
#include "support/fake_platform.h"
#include "wifi/wifi.h"

namespace {

using Log = std::vector<std::string>;

class CdWifi : public FakePlatformTest {
protected:
    // Dispatch the words against main_commands; true when the handler ended the program.
    bool run(std::vector<std::string> words) {
        words.insert(words.begin(), "KORVSET.EXE");
        std::vector<char*> argv;
        for (std::string& w : words) argv.push_back(w.data());
        int16_t index = 1;
        bool exited = run_to_exit(
            [&] { returned_ = dispatch_argument((int)argv.size(), argv.data(), &index, main_commands); });
        rt_flush();
        return exited;
    }
    void use_card(CardState state) {
        card_ = std::make_unique<EmulatedCard>(std::move(state));
        fake.bus = card_.get();
    }
    long count(const std::string& line) const { return std::count(fake.bus_log.begin(), fake.bus_log.end(), line); }

    std::unique_ptr<EmulatedCard> card_;
    bool returned_ = false;
};

// A name of 127 characters goes out whole, one of 128 loses its last character; the card
// loads the image the name it received names.
TEST_F(CdWifi, LoadNameIsCutAt127Characters) {
    const std::string name127 = std::string(123, 'n') + ".iso";
    for (const std::string& typed : {name127, name127 + "x"}) {
        SCOPED_TRACE(typed.size());
        fake.reset();
        CardState state;
        state.cd.images = {"a.iso", name127};
        use_card(state);
        ASSERT_TRUE(run({"/cdloadname", typed}));
        EXPECT_EQ(0, fake.exit_status);
        EXPECT_EQ("CD image loaded: " + name127 + "\n", fake.out);
        EXPECT_EQ(2, card_->state().cd.loaded);
        ASSERT_GE(fake.bus_log.size(), 6u);
        EXPECT_EQ((Log{"out8 1d0 cc", "out8 1d0 65", "out8 1d2 6e x123", "out8 1d2 2e", "out8 1d2 69",
                       "out8 1d2 73", "out8 1d2 6f", "out8 1d2 00"}),
                  Log(fake.bus_log.begin(), fake.bus_log.begin() + 8));
    }
}

// The poll: 256 reads, each 100 ms after the last, and nothing after them.
TEST_F(CdWifi, TimeoutAfterExactly256Polls) {
    CardState state;
    state.cd.images = {"a.iso"};
    state.faults.cd_timeout = true;
    use_card(state);
    ASSERT_TRUE(run({"/cdload", "1"}));
    EXPECT_EQ(99, fake.exit_status);
    EXPECT_EQ("Timeout loading CD image.\n", fake.out);
    EXPECT_EQ(256, count("delay 100"));
    EXPECT_EQ(256, count("in8 1d2 01"));
    EXPECT_EQ("in8 1d2 01", fake.bus_log.back());
    EXPECT_EQ(25600u, card_->clock_ms());
}

// A card that never ends the list (a stuck bus reads 0xFF for ever) is read 65,536 times.
TEST_F(CdWifi, ListReadIsBounded) {
    fake.on_read = [](uint16_t, int) -> uint16_t {
        const std::string& last = fake.bus_log.empty() ? "" : fake.bus_log.back();
        return last == "out8 1d0 61" || last == "delay 100" ? 0x00 : 0xFF;  // status: finished
    };
    ASSERT_TRUE(run({"/cdlist"}));
    EXPECT_EQ(99, fake.exit_status);
    EXPECT_EQ("Listing CD images on USB drive:\nError getting CD image list: list too long\n", fake.out);
    EXPECT_EQ("in8 1d2 ff x65536", fake.bus_log.back());
}

// A list that fills the bound exactly, its 0x04 as the 65,536th byte, is a list.
TEST_F(CdWifi, ListOfExactlyTheBoundIsWhole) {
    long reads = 0;
    fake.on_read = [&reads](uint16_t, int) -> uint16_t {
        const std::string& last = fake.bus_log.empty() ? "" : fake.bus_log.back();
        if (last == "out8 1d0 61" || last == "delay 100") return 0x00;
        if (fake.bus_log.size() < 8) return 0x00;  // the loaded number
        return ++reads == 65536 ? 0x04 : 'a';
    };
    ASSERT_TRUE(run({"/cdlist"}));
    EXPECT_EQ(0, fake.exit_status);
    EXPECT_EQ("Listing CD images on USB drive:\nNo image currently loaded.\n"
              "Run \"korvset /cdload n\" to load the nth image in the above list, 0 to unload.\n",
              fake.out)
        << "the name never ended, so it is dropped";
}

// Each entry's line is the mark, a blank, the number in two columns or more, ": " and the
// name, whatever digits the number has gained and wherever the mark stood on the line before.
TEST_F(CdWifi, EntryLinesAsTheNumbersGrow) {
    for (uint8_t loaded : {9, 10, 99, 100, 255}) {
        SCOPED_TRACE(int(loaded));
        fake.reset();
        CardState state;
        std::string expected = "Listing CD images on USB drive:\n";
        for (int i = 1; i <= 1000; ++i) {
            state.cd.images.push_back(std::to_string(i) + ".iso");
            std::string number = std::to_string(i);
            expected += std::string(i == loaded ? "* " : "  ") + (i < 10 ? " " : "") + number + ": " + number + ".iso\n";
        }
        state.cd.loaded = loaded;
        use_card(state);
        ASSERT_TRUE(run({"/cdlist"}));
        EXPECT_EQ(0, fake.exit_status);
        EXPECT_EQ(expected, fake.out.substr(0, expected.size()));
    }
}

// A list of nothing but name ends, never ended, numbers its entries up to the bound.
TEST_F(CdWifi, EmptyNamesAreNumberedUpToTheBound) {
    fake.on_read = [](uint16_t, int) -> uint16_t { return 0x00; };  // finished, none loaded, empty names
    ASSERT_TRUE(run({"/cdlist"}));
    EXPECT_EQ(99, fake.exit_status);
    EXPECT_NE(std::string::npos, fake.out.find("\n   9: \n  10: \n"));
    EXPECT_NE(std::string::npos, fake.out.find("\n  9999: \n  10000: \n"));
    const std::string end = "\n  65536: \nError getting CD image list: list too long\n";
    EXPECT_EQ(end, fake.out.substr(fake.out.size() - end.size()));
}

// Names past 255 bytes are cut; entries past the 255th are numbered on and never marked,
// even where their number would wrap to the loaded one in 8 bits.
TEST_F(CdWifi, LongNamesAndEntriesPastThe255th) {
    CardState state;
    for (int i = 1; i <= 257; ++i) state.cd.images.push_back("image" + std::to_string(i) + ".iso");
    state.cd.images[1] = std::string(300, 'L');
    state.cd.loaded = 1;
    use_card(state);
    ASSERT_TRUE(run({"/cdlist"}));
    EXPECT_EQ(0, fake.exit_status);
    const std::string cut = std::string(255, 'L');
    EXPECT_NE(std::string::npos, fake.out.find("*  1: image1.iso\n   2: " + cut + "\n   3: image3.iso\n"));
    EXPECT_NE(std::string::npos, fake.out.find("  255: image255.iso\n  256: image256.iso\n  257: image257.iso\n"));
    EXPECT_EQ(1, std::count(fake.out.begin(), fake.out.end(), '*') - 1) << "one mark besides the closing line's";
}

// /cdloadname reaches images past the 255th, which no number can.
TEST_F(CdWifi, LoadByNamePastThe255th) {
    CardState state;
    for (int i = 1; i <= 300; ++i) state.cd.images.push_back("image" + std::to_string(i) + ".iso");
    use_card(state);
    ASSERT_TRUE(run({"/cdloadname", "image300.iso"}));
    EXPECT_EQ(0, fake.exit_status);
    EXPECT_EQ("CD image loaded: image300.iso\n", fake.out);
}

TEST_F(CdWifi, RefusedLoadNumberTouchesNoCdRegister) {
    use_card(CardState());
    for (const char* refused : {"abc", "256", "-1", "2x", "1 ", ""}) {
        SCOPED_TRACE(refused);
        fake.out.clear();
        fake.bus_log.clear();
        EXPECT_FALSE(run({"/cdload", refused}));
        EXPECT_FALSE(returned_);
        EXPECT_EQ(0u, fake.out.find("Usage:\n"));
        EXPECT_EQ(Log{}, fake.bus_log);
    }
}

TEST_F(CdWifi, ReportLines) {
    const struct {
        uint16_t port;
        uint8_t auto_advance, loaded;
        const char* out;
    } cases[] = {
        {0x250, 1, 2, "CD-ROM emulation on port 250, image auto-advance enabled\nCD image loaded: b.iso\n"},
        {0, 0, 0, "CD-ROM emulation on port 0, image auto-advance disabled\nNo CD image loaded.\n"},
        {0x3ff, 7, 9, "CD-ROM emulation on port 3ff, image auto-advance enabled\nCD image loaded: \n"},
    };
    for (const auto& c : cases) {
        fake.reset();
        CardState state;
        state.cd.images = {"a.iso", "b.iso"};
        state.cd.loaded = c.loaded;
        state.registers[setting_index_by_name("cd_port")] = c.port;
        state.registers[setting_index_by_name("cd_auto")] = c.auto_advance;
        use_card(state);
        report_cdrom();
        rt_flush();
        EXPECT_EQ(c.out, fake.out);
        EXPECT_EQ("out8 1d0 66", fake.bus_log[0]);
        EXPECT_EQ("out8 1d0 60", fake.bus_log[2]);
        EXPECT_EQ("out8 1d0 64", fake.bus_log[4]);
    }
}

// --- WiFi ---

// The budget is 10,000 reads of 0xFF over the whole text, not per character.
TEST_F(CdWifi, NotReadyBudgetCountsOverTheWholeText) {
    long reads = 0;
    fake.on_read = [&reads](uint16_t, int) -> uint16_t {
        ++reads;
        return reads == 6000 ? 'o' : reads == 9000 ? 'k' : 0xFF;
    };
    ASSERT_TRUE(run({"/wifistatus"}));
    EXPECT_EQ(0, fake.exit_status);
    EXPECT_EQ("WiFi status: okError getting WiFI status\n\n", fake.out);
    EXPECT_EQ(10002, reads);
    EXPECT_EQ((Log{"out8 1d0 cc", "out8 1d0 54", "out8 1d2 00"}), Log(fake.bus_log.begin(), fake.bus_log.begin() + 3));
}

// A card that sends characters for ever is given up on after 65,536 reads in all, "not ready"
// bytes among them; the text read so far is printed, then the error line.
TEST_F(CdWifi, StatusThatNeverEndsStopsAfter65536Reads) {
    long reads = 0;
    fake.on_read = [&reads](uint16_t, int) -> uint16_t { return ++reads % 7 == 0 ? 0xFF : 'a'; };
    ASSERT_TRUE(run({"/wifistatus"}));
    EXPECT_EQ(0, fake.exit_status);
    EXPECT_EQ(65536, reads);
    long shown = 65536 - 65536 / 7;
    EXPECT_EQ("WiFi status: " + std::string(shown, 'a') + "Error getting WiFI status\n\n", fake.out);
}

TEST_F(CdWifi, StatusEndsAtOnceOnAZero) {
    fake.on_read = [](uint16_t, int) -> uint16_t { return 0; };
    print_wifi_status();
    rt_flush();
    EXPECT_EQ("WiFi status: \n", fake.out);
    EXPECT_EQ((Log{"out8 1d0 cc", "out8 1d0 54", "out8 1d2 00", "in8 1d2 00"}), fake.bus_log);
}

TEST_F(CdWifi, SettingsMarkTheApplyAndPrintNothing) {
    const struct {
        std::vector<std::string> words;
        Log writes;
    } cases[] = {
        {{"/wifissid", "a b"},
         {"out8 1d0 cc", "out8 1d0 51", "out8 1d2 61", "out8 1d2 20", "out8 1d2 62", "out8 1d2 00"}},
        {{"/wifipass", "\xff\x80"}, {"out8 1d0 cc", "out8 1d0 52", "out8 1d2 ff", "out8 1d2 80", "out8 1d2 00"}},
        {{"/wifinopass"}, {"out8 1d0 cc", "out8 1d0 52", "out8 1d2 00"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.words[0]);
        fake.reset();
        EXPECT_FALSE(run(c.words));
        EXPECT_TRUE(returned_);
        EXPECT_EQ(1, run_state.wifi_changed);
        EXPECT_EQ(c.writes, fake.bus_log);
        EXPECT_EQ("", fake.out);
    }
}

}  // namespace
