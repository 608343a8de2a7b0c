// The firmware update on the fake machine: the progress display's worked figures, the file
// name limit of /flash, the break hold, and the emulated card's boot loader driven directly.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "cli/commands.h"
#include "emucard/emulated_card.h"
#include "firmware/flash.h"
#include "runtime/rt.h"
#include "support/fake_platform.h"
#include "support/test_files.h"
#include "support/uf2_builder.h"

namespace {

std::string bar(int percent, int cells) {
    char figure[16];
    std::snprintf(figure, sizeof figure, "\r%3d%% [", percent);
    return figure + std::string(cells, '=') + std::string(50 - cells, ' ') + "]";
}

std::string figure(int percent) {
    char text[16];
    std::snprintf(text, sizeof text, "\r%3d%%", percent);
    return text;
}

using FlashProgressDisplay = FakePlatformTest;

// Standard error after each call, for sent = 1 to total.
std::vector<std::string> progress_steps(uint16_t total) {
    std::vector<std::string> steps(1);
    for (uint16_t sent = 1; sent <= total; ++sent) {
        fake.err.clear();
        print_flash_progress(sent, total);
        steps.push_back(fake.err);
    }
    return steps;
}

TEST_F(FlashProgressDisplay, ThousandBlocks) {
    std::vector<std::string> steps = progress_steps(1000);
    EXPECT_EQ(bar(0, 0), steps[1]);  // the first call draws the empty bar
    EXPECT_EQ("", steps[9]);
    EXPECT_EQ(figure(1), steps[10]);  // a percent step rewrites only the figure
    EXPECT_EQ(bar(2, 1), steps[20]);  // a cell redraws the line
    EXPECT_EQ(bar(10, 5), steps[100]);
    EXPECT_EQ(figure(99), steps[990]);
    EXPECT_EQ(bar(100, 50), steps[1000]);
    EXPECT_EQ(58u, steps[1000].size());  // a carriage return and 57 characters, no line end
}

TEST_F(FlashProgressDisplay, HundredFiftyBlocks) {
    std::vector<std::string> steps = progress_steps(150);
    EXPECT_EQ(figure(1), steps[2]);  // steps of 2 blocks, cells of 3
    EXPECT_EQ(bar(1, 1), steps[3]);
    EXPECT_EQ(bar(73, 49), steps[147]);
    EXPECT_EQ(figure(74), steps[148]);
    EXPECT_EQ("", steps[149]);  // the figure reads 74 after block 149
    EXPECT_EQ(bar(100, 50), steps[150]);
}

TEST_F(FlashProgressDisplay, OneBlockGoesStraightToFull) {
    EXPECT_EQ(std::vector<std::string>({"", bar(100, 50)}), progress_steps(1));
}

// The first frame, after block 1, for totals about the cell and percent sizes' edges: cells
// of one block up to 50 blocks, percent steps of one block up to 100.
TEST_F(FlashProgressDisplay, FirstFrameOfEachTotal) {
    const struct {
        uint16_t total;
        std::string frame;
    } cases[] = {
        {2, bar(1, 1)},   {49, bar(1, 1)},  {50, bar(1, 1)},  {51, bar(1, 0)},      {99, bar(1, 0)},
        {100, bar(1, 0)}, {101, bar(0, 0)}, {150, bar(0, 0)}, {65535, bar(0, 0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.total);
        fake.reset();
        print_flash_progress(1, c.total);
        EXPECT_EQ(c.frame, fake.err);
    }
}

// The largest total: the steps neither wrap nor fill the bar early.
TEST_F(FlashProgressDisplay, LargestTotal) {
    print_flash_progress(1, 65535);
    fake.err.clear();
    print_flash_progress(65534, 65535);
    EXPECT_EQ(bar(99, 49), fake.err);
}

class FlashHandler : public FakePlatformTest {
protected:
    // /flash with name through the main table; true when the handler ended the program.
    bool flash(const std::string& name, bool* result) {
        std::string program = "KORVSET.EXE", option = "/flash", value = name;
        char* argv[] = {program.data(), option.data(), value.data()};
        int16_t index = 1;
        bool exited = run_to_exit([&] { *result = dispatch_argument(3, argv, &index, main_commands); });
        rt_flush();
        return exited;
    }
};

// A name of 255 characters is tried; one of 256 gets the usage text and nothing touches the card.
TEST_F(FlashHandler, NameOf255CharactersAcceptedAnd256Refused) {
    bool result = true;
    std::string name(255, 'n');
    ASSERT_TRUE(flash(name, &result));
    EXPECT_EQ(10, fake.exit_status);
    EXPECT_EQ("ERROR: unable to open firmware file " + name + "\n", fake.err);

    fake.reset();
    EXPECT_FALSE(flash(name + "n", &result));
    EXPECT_FALSE(result);
    EXPECT_EQ(0u, fake.out.find("Usage:\n"));
    EXPECT_EQ("", fake.err);
    EXPECT_TRUE(fake.bus_log.empty());
}

// The break is held from programming mode to the card's answer, and never for a refused file.
TEST_F(FlashHandler, BreakHeldOnlyWhileTheCardIsProgrammed) {
    std::string dir = make_temp_folder("korvset-flash");
    write_file(dir + "/good.uf2", uf2_file(uf2_image(2)));
    write_file(dir + "/bad.uf2", uf2_file(uf2_image(2)).substr(0, 1000));
    EmulatedCard card;
    fake.bus = &card;
    auto flash_path = [](const std::string& path) {
        return run_to_exit([&] { program_firmware(path.c_str(), 0, 0, 0); });
    };
    ASSERT_TRUE(flash_path(dir + "/bad.uf2"));
    EXPECT_EQ(11, fake.exit_status);
    EXPECT_EQ(0, fake.break_holds);

    ASSERT_TRUE(flash_path(dir + "/good.uf2"));
    EXPECT_EQ(0, fake.exit_status) << fake.err;
    EXPECT_EQ(1, fake.break_holds);
    EXPECT_FALSE(fake.break_held);
    remove_folder(dir);
}

// A file the user may not read is refused like a missing one, and the card is not touched.
TEST_F(FlashHandler, FileWithoutReadPermission) {
    if (geteuid() == 0) GTEST_SKIP() << "root reads any file";
    std::string dir = make_temp_folder("korvset-flash");
    write_file(dir + "/locked.uf2", uf2_file(uf2_image(1)));
    chmod((dir + "/locked.uf2").c_str(), 0);
    ASSERT_TRUE(run_to_exit([&] { program_firmware((dir + "/locked.uf2").c_str(), 0, 0, 0); }));
    EXPECT_EQ(10, fake.exit_status);
    EXPECT_EQ("ERROR: unable to open firmware file " + dir + "/locked.uf2\n", fake.err);
    EXPECT_TRUE(fake.bus_log.empty());
    remove_folder(dir);
}

// A card that stops answering after a number of firmware bytes, in the middle of a block.
class CardThatStops : public PortBus {
public:
    explicit CardThatStops(int bytes) : bytes_left_(bytes) {}
    uint8_t read8(uint16_t port) override { return bytes_left_ > 0 ? card_.read8(port) : 0xFF; }
    uint16_t read16(uint16_t port) override { return card_.read16(port); }
    void write8(uint16_t port, uint8_t value) override {
        if (port == 0x1D2) --bytes_left_;
        card_.write8(port, value);
    }
    void write16(uint16_t port, uint16_t value) override { card_.write16(port, value); }
    void delay_ms(uint32_t ms) override { card_.delay_ms(ms); }

private:
    EmulatedCard card_;
    int bytes_left_;
};

// The wait after a byte inside a block gives up after exactly WAIT_READ_LIMIT reads.
TEST_F(FlashHandler, CardStopsInTheMiddleOfABlock) {
    std::string dir = make_temp_folder("korvset-flash");
    std::vector<Uf2Block> image = uf2_image(2);
    write_file(dir + "/fw.uf2", uf2_file(image));
    CardThatStops card(600);
    fake.bus = &card;
    ASSERT_TRUE(run_to_exit([&] { program_firmware((dir + "/fw.uf2").c_str(), 0, 0, 0); }));
    EXPECT_EQ(15, fake.exit_status);
    EXPECT_EQ("Preparing to program 2 blocks..." + bar(1, 1) + "\nERROR: Card is not in firmware writing mode?\n",
              fake.err);
    char last_byte[32];
    std::snprintf(last_byte, sizeof last_byte, "out8 1d2 %02x", (uint8_t)image[1].bytes()[600 - 512 - 1]);
    ASSERT_GE(fake.bus_log.size(), 2u);
    EXPECT_EQ(last_byte, fake.bus_log[fake.bus_log.size() - 2]);
    EXPECT_EQ("in8 1d2 ff x6000000", fake.bus_log.back());
    EXPECT_FALSE(fake.break_held);
    remove_folder(dir);
}

// A file whose block 0 changed between the check and the second pass: the second pass checks
// block 0 before programming mode, so the card is never touched and the run ends with the
// status of block 0's fault.
TEST_F(FlashHandler, Block0ChangedAfterTheCheckLeavesTheCardUntouched) {
    std::string dir = make_temp_folder("korvset-flash");
    const std::string path = dir + "/fw.uf2";
    std::vector<Uf2Block> image = uf2_image(2), renumbered = image, not_uf2 = image;
    renumbered[0].number = 1;
    not_uf2[0].magic_start1 = 0;
    const struct {
        const char* change;
        std::string file_after;
        int status;
        const char* err;  // after "... is not a valid UF2 file"
    } cases[] = {
        {"cut inside block 0", uf2_file(image).substr(0, 511), 11, " - too short\n"},
        {"block 0 no longer UF2", uf2_file(not_uf2), 12, " - bad magic\n"},
        {"block 0 renumbered", uf2_file(renumbered), 14, " - block mismatch\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.change);
        fake.reset();
        EmulatedCard card{CardState{}};
        fake.bus = &card;
        write_file(path, uf2_file(image));
        fake.on_seek_start = [&] { write_file(path, c.file_after); };
        ASSERT_TRUE(run_to_exit([&] { program_firmware(path.c_str(), 0, 0, 0); }));
        EXPECT_EQ(c.status, fake.exit_status);
        const std::string line_end = c.status == 14 ? "\n" : "";  // the mismatch's text begins with one
        EXPECT_EQ(line_end + "ERROR: file " + path + " is not a valid UF2 file" + c.err, fake.err);
        EXPECT_EQ(0, fake.break_holds) << "programming mode was entered";
        for (const std::string& line : fake.bus_log) EXPECT_NE(0u, line.rfind("out8 1d2", 0)) << line;
    }
    remove_folder(dir);
}

// --- The boot loader, driven through the ports ---

class CardBootLoader : public ::testing::Test {
protected:
    void make_card(uint8_t protocol) {
        CardState state;
        state.protocol = protocol;
        card_ = std::make_unique<EmulatedCard>(state);
    }
    void begin_flash() {
        card_->write8(0x1D0, 0xCC);
        card_->write8(0x1D0, 0xFF);
    }
    // The bytes of the blocks, each followed by a read of the answer; pause after each block.
    // The answers after each block's last byte.
    std::vector<uint8_t> send(const std::vector<Uf2Block>& blocks, bool pause) {
        std::vector<uint8_t> answers;
        for (size_t n = 0; n < blocks.size(); ++n) {
            for (char c : blocks[n].bytes()) card_->write8(0x1D2, (uint8_t)c);
            if (pause) card_->delay_ms(n == 0 ? 5000 : 25);
            answers.push_back(card_->read8(0x1D2));
        }
        return answers;
    }
    std::unique_ptr<EmulatedCard> card_;
};

// Protocol 1 cannot take bytes while it writes a block: without the pauses bytes are lost, the
// next block is refused, and the card stays as it was.
TEST_F(CardBootLoader, Protocol1NeedsItsPauses) {
    std::vector<Uf2Block> image = uf2_image(3);
    make_card(1);
    begin_flash();
    EXPECT_EQ(0x00, card_->read8(0x1D2));
    send(image, false);
    card_->end_run();
    EXPECT_EQ(1, card_->state().protocol);

    make_card(1);
    begin_flash();
    send(image, true);
    EXPECT_EQ(4, card_->state().protocol);
    EXPECT_EQ(updated_firmware_text(uf2_payload_crc(image)), card_->state().firmware);
}

// Each check of the loader: a block that fails it gets no answer, and no later block counts.
TEST_F(CardBootLoader, RefusesBlocksAsARealLoaderWould) {
    const struct {
        const char* what;
        size_t block;
        void (*spoil)(Uf2Block&);
    } cases[] = {
        {"first start magic", 1, [](Uf2Block& b) { b.magic_start0 ^= 0x100; }},
        {"second start magic", 1, [](Uf2Block& b) { b.magic_start1 = 0; }},
        {"end magic", 1, [](Uf2Block& b) { b.magic_end = 0; }},
        {"number", 1, [](Uf2Block& b) { b.number = 2; }},
        {"total of 0 blocks", 0, [](Uf2Block& b) { b.total = 0; }},
        {"total only in the high 16 bits", 0, [](Uf2Block& b) { b.total = 0x30000; }},
    };
    for (const auto& c : cases) {
        std::vector<Uf2Block> image = uf2_image(3);
        c.spoil(image[c.block]);
        make_card(4);
        begin_flash();
        std::vector<uint8_t> answers = c.block == 0 ? std::vector<uint8_t>{0xFF, 0xFF, 0xFF}
                                                    : std::vector<uint8_t>{0x01, 0xFF, 0xFF};
        EXPECT_EQ(answers, send(image, false)) << c.what;
        begin_flash();
        EXPECT_EQ("4.0.2 emulated", card_->state().firmware) << c.what;
    }
}

// What the loader does not judge: the image programs whatever these fields hold, and a
// payload size past 476 counts as 476 in the image's name.
TEST_F(CardBootLoader, TakesWhatItDoesNotJudge) {
    const struct {
        const char* what;
        void (*change)(Uf2Block&);
    } cases[] = {
        {"flags", [](Uf2Block& b) { b.flags = 0xFFFFFFFF; }},
        {"address 0", [](Uf2Block& b) { b.address = 0; }},
        {"address at the top", [](Uf2Block& b) { b.address = 0xFFFFFFFF; }},
        {"payload size 0", [](Uf2Block& b) { b.payload_size = 0; }},
        {"payload size 477", [](Uf2Block& b) { b.payload_size = 477; }},
        {"payload size past 32 bits of room", [](Uf2Block& b) { b.payload_size = 0xFFFFFFFF; }},
        {"family", [](Uf2Block& b) { b.family = 0xE48BFF56; }},
        {"a later block's total", [](Uf2Block& b) { b.total = b.number == 0 ? 3 : 0; }},
        {"block 0's total past 16 bits", [](Uf2Block& b) { b.total = 0xABCD0003; }},
    };
    for (const auto& c : cases) {
        std::vector<Uf2Block> image = uf2_image(3);
        for (Uf2Block& b : image) c.change(b);
        make_card(4);
        begin_flash();
        EXPECT_EQ(std::vector<uint8_t>({0x01, 0x01, 0xFE}), send(image, false)) << c.what;
        begin_flash();
        EXPECT_EQ(updated_firmware_text(uf2_payload_crc(image)), card_->state().firmware) << c.what;
    }
}

// The "stop_acking" fault: block 0 is taken and its last byte answered, the next byte never.
TEST_F(CardBootLoader, StopAckingTakesBlock0Only) {
    std::vector<Uf2Block> image = uf2_image(2);
    CardState state;
    state.faults.flash = FlashFault::STOP_ACKING;
    card_ = std::make_unique<EmulatedCard>(state);
    begin_flash();
    EXPECT_EQ(std::vector<uint8_t>({0x01}), send({image[0]}, false));
    EXPECT_EQ(0x01, card_->read8(0x1D2)) << "the answer stands until the next byte";
    card_->write8(0x1D2, (uint8_t)image[1].bytes()[0]);
    EXPECT_EQ(0xFF, card_->read8(0x1D2));
    card_->end_run();
    EXPECT_EQ("4.0.2 emulated", card_->state().firmware);
}

// Programming starts only after the prefix: a plain select of REG_FLASH finds nothing.
TEST_F(CardBootLoader, PlainSelectDoesNotProgram) {
    std::vector<Uf2Block> image = uf2_image(1);
    make_card(4);
    card_->write8(0x1D0, 0xFF);
    EXPECT_EQ(0xFF, card_->read8(0x1D2));
    EXPECT_EQ(std::vector<uint8_t>({0xFF}), send(image, false));
    begin_flash();  // now the loader starts, with nothing received yet
    EXPECT_EQ(0x00, card_->read8(0x1D2));
    EXPECT_EQ("4.0.2 emulated", card_->state().firmware);
}

// In the loader the card decodes no register: a select of another one changes nothing.
TEST_F(CardBootLoader, DecodesOnlyItsOwnCommand) {
    std::vector<Uf2Block> image = uf2_image(2);
    make_card(4);
    begin_flash();
    send({image[0]}, false);
    card_->write8(0x1D0, 0x01);  // a plain select of REG_PROTOCOL
    EXPECT_EQ(0x01, card_->read8(0x1D2));
    EXPECT_EQ(std::vector<uint8_t>({0xFE}), send({image[1]}, false));
    begin_flash();
    EXPECT_EQ(4, card_->state().protocol);
    EXPECT_EQ(updated_firmware_text(uf2_payload_crc(image)), card_->state().firmware);
}

}  // namespace
