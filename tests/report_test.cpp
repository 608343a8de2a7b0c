// The report's sections on the fake machine: the lines for the values the card holds, and
// exactly the registers each section reads.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "card/detect.h"
#include "emucard/emulated_board.h"
#include "report/report.h"
#include "runtime/rt.h"
#include "runtime/run_state.h"
#include "support/fake_platform.h"

namespace {

using Log = std::vector<std::string>;

// A card whose registers hold what the test puts in regs; the others read all ones.
std::map<unsigned, uint16_t> regs;

// Stands in for the card's bus reads. The bus log itself serves as the memory of which register is
// selected, so no separate state has to be kept in step: after "out8 1d0 20" a read of 0x1D1 or
// 0x1D2 gives regs[0x20]. Other ports read all ones.
uint16_t register_file(uint16_t port, int width) {
    if (port != 0x1D1 && port != 0x1D2) return 0xFFFF;
    // Searched from the newest entry back, so the latest selection wins over earlier ones still in
    // the log.
    for (auto it = fake.bus_log.rbegin(); it != fake.bus_log.rend(); ++it) {
        if (it->rfind("out8 1d0 ", 0) != 0) continue;
        auto found = regs.find(std::stoul(it->substr(9), nullptr, 16));
        if (found == regs.end()) return 0xFFFF;
        // An 8-bit read gets the low byte: 0x330 comes back as 0x30.
        return width == 8 ? found->second & 0xFF : found->second;
    }
    return 0xFFFF;
}

// The registers a section selected, in order.
std::vector<unsigned> selected() {
    // Repeated selections are kept, and a register selected for a write counts like one selected
    // for a read.
    std::vector<unsigned> out;
    for (const std::string& line : fake.bus_log)
        if (line.rfind("out8 1d0 ", 0) == 0) out.push_back(std::stoul(line.substr(9), nullptr, 16));
    return out;
}

// Fixture for running one report section at a time. regs and run_state outlive a single run, so a
// loop must set again whatever its next case depends on.
class Report : public FakePlatformTest {
protected:
    void SetUp() override {
        FakePlatformTest::SetUp();
        regs.clear();
        // Installed after the base class's SetUp, so nothing done there can replace it.
        fake.on_read = register_file;
    }
    std::string run(void (*section)()) {
        // Emptying the log limits selected() to this section and also forgets the last selection:
        // a section that reads before selecting gets all ones.
        fake.bus_log.clear();
        fake.out.clear();
        section();
        // The runtime can still hold text, such as half a line, and it must reach fake.out before
        // the comparison.
        rt_flush();
        return fake.out;
    }
};

TEST_F(Report, WavetableVolumeOnlyOnHardwareType1) {
    regs = {{0x0F, 1}, {0x20, 80}, {0x07, 0}};
    for (uint8_t hw : {0, 1, 2}) {
        run_state.hardware_type = hw;
        std::string out = run(report_common);
        bool wavetable = hw == 1;
        EXPECT_EQ(std::string("USB joystick support enabled\n") + (wavetable ? "Wavetable volume set to 80\n" : "") +
                      "MPU-401 disabled\n",
                  out);
        // For types 0 and 2 register 0x20 must not even be selected, though it holds a printable
        // 80.
        EXPECT_EQ(wavetable ? (std::vector<unsigned>{0x0F, 0x20, 0x07}) : (std::vector<unsigned>{0x0F, 0x07}),
                  selected());
    }
}

TEST_F(Report, MpuLineReadsItsSwitchesOnlyWhenEnabled) {
    // The 2 in 0x22 checks that a switch value other than 1 also prints as on.
    regs = {{0x0F, 0}, {0x07, 0x330}, {0x21, 0}, {0x22, 2}};
    EXPECT_EQ("USB joystick support disabled\nMPU-401: port 330; sysex delay: off, fake all notes off: on\n",
              run(report_common));
    EXPECT_EQ((std::vector<unsigned>{0x0F, 0x07, 0x21, 0x22}), selected());
}

TEST_F(Report, VolumeLineHoldsTheEntriesOfTheMode) {
    // The values all differ, so an entry taken from the wrong register shows up in the text. In
    // mode 5 the order is 0x72, 0x71, 0x73, hence SB: 2, OPL: 1, CD: 3.
    regs = {{0x70, 100}, {0x71, 1}, {0x72, 2}, {0x73, 3}, {0x74, 4}, {0x75, 255}};
    const struct {
        uint8_t mode;
        const char* line;
        std::vector<unsigned> reads;
    } cases[] = {
        {0, "Volume: Main: 100    \n", {0x70}},
        {1, "Volume: Main: 100    GUS: 4     \n", {0x70, 0x74}},
        {2, "Volume: Main: 100    OPL: 1    \n", {0x70, 0x71}},
        {3, "Volume: Main: 100    \n", {0x70}},
        {4, "Volume: Main: 100    PSG: 255     \n", {0x70, 0x75}},
        {5, "Volume: Main: 100    SB: 2    OPL: 1    CD: 3    \n", {0x70, 0x72, 0x71, 0x73}},
        {6, "Volume: Main: 100    CD: 3    \n", {0x70, 0x73}},
        {7, "Volume: Main: 100    \n", {0x70}},
        {200, "Volume: Main: 100    \n", {0x70}},
    };
    for (const auto& c : cases) {
        run_state.current_mode = c.mode;
        EXPECT_EQ(c.line, run(report_volumes)) << "mode " << int(c.mode);
        EXPECT_EQ(c.reads, selected()) << "mode " << int(c.mode);
    }
}

// The Sound Blaster lines for values that no setting option writes; /sbenv gets past the check.
TEST_F(Report, SoundBlasterLinesNameWhatTheCardHolds) {
    fake.env["BLASTER"] = "A220 I5 D1 T4";
    run_state.env_apply = 1;
    // In these rows bit 0 of flags is the Time Constant fix and bits 1 and 2 give the mixer lock:
    // 0x03 is enabled with lock 1, 0x06 is disabled with lock 3, which is invalid. The wait
    // follows bit 0 of opl_wait: 3 prints it, 2 does not.
    const struct {
        uint16_t type, flags, opl_port, opl_wait;
        const char* lines;
    } cases[] = {
        {6, 0x00, 0x388, 0, "Running in Sound Blaster 16 mode on port 220, IRQ 5, DMA 1\n"
                            "SB Time Constant fix: disabled, SB mixer: unlocked\nAdLib port 388\n"},
        {0, 0x03, 0x388, 3, "Running in Sound Blaster (invalid) mode on port 220, IRQ 5, DMA 1\n"
                            "SB Time Constant fix: enabled, SB mixer: locked except Voice Volume\n"
                            "AdLib port 388, wait on\n"},
        {5, 0x04, 0, 1, "Running in Sound Blaster (invalid) mode on port 220, IRQ 5, DMA 1\n"
                        "SB Time Constant fix: disabled, SB mixer: locked\nAdLib port disabled\n"},
        {7, 0x06, 0x38A, 2, "Running in Sound Blaster (invalid) mode on port 220, IRQ 5, DMA 1\n"
                            "SB Time Constant fix: disabled, SB mixer: (invalid)\nAdLib port 38a\n"},
        {255, 0xFF, 0xFFFF, 0xFF, "Running in Sound Blaster (invalid) mode on port 220, IRQ 5, DMA 1\n"
                                  "SB Time Constant fix: enabled, SB mixer: (invalid)\nAdLib port ffff, wait on\n"},
    };
    for (const auto& c : cases) {
        // The section's own writes do not change regs, so the lines show the row's type even
        // though BLASTER says T4.
        regs = {{0x06, 0x220}, {0x32, 5}, {0x33, 1}, {0x31, c.type}, {0x34, c.flags}, {0x05, c.opl_port},
                {0x30, c.opl_wait}, {0x66, 0}, {0x60, 0x250}, {0x64, 0}};
        EXPECT_EQ(std::string(c.lines) + "CD-ROM emulation on port 250, image auto-advance disabled\nNo CD image loaded.\n",
                  run(report_sb));
        // The first four are the apply's writes. The reads then take DMA, IRQ and port in the
        // reverse of their printed order.
        std::vector<unsigned> reads = {0x06, 0x32, 0x33, 0x31, 0x33, 0x32, 0x06, 0x31, 0x34, 0x05};
        // A zero port prints as disabled and its wait register is left unread, even in the row
        // where the wait is 1.
        if (c.opl_port != 0) reads.push_back(0x30);
        reads.insert(reads.end(), {0x66, 0x60, 0x64});
        EXPECT_EQ(reads, selected()) << "the apply writes, then the reads of the lines";
    }
}

// On the emulated card, with the GUS beside it answering the probe.
TEST_F(Report, GusLinesAtTheEndsOfTheirRanges) {
    fake.env["ULTRASND"] = "260,1,1,5,5";
    const struct {
        uint16_t buffer, dma, rate44k;
        const char* line;
    } cases[] = {
        {0, 0, 0, "GUS mode: Audio buffer: 1 samples; DMA interval: default; Sample rate: variable\n"},
        {3, 1, 2, "GUS mode: Audio buffer: 4 samples; DMA interval: 1 us; Sample rate: fixed 44.1k\n"},
        {255, 255, 255, "GUS mode: Audio buffer: 256 samples; DMA interval: 255 us; Sample rate: fixed 44.1k\n"},
    };
    // The buffer prints as one more than its register, so 255 gives 256 samples. A DMA interval of
    // 0 prints as default, and a nonzero rate44k as fixed.
    for (const auto& c : cases) {
        CardState state;
        state.registers[setting_index_by_name("gus_port")] = 0x260;
        state.registers[setting_index_by_name("gus_buffer")] = c.buffer;
        state.registers[setting_index_by_name("gus_dma")] = c.dma;
        state.registers[setting_index_by_name("gus_44k")] = c.rate44k;
        EmulatedBoard board(state);
        fake.bus = &board.bus();
        EXPECT_EQ(std::string("GUS-like card detected on port 260...\n") + c.line + "Running in GUS mode on port 260\n",
                  run(report_gus));
        // 0x04 holds the port, which is read again for the closing line.
        EXPECT_EQ((std::vector<unsigned>{0x04, 0x10, 0x11, 0x12, 0x04}), selected());
        EXPECT_EQ(0x08, board.gus().mix_control());
        EXPECT_EQ(0x01, board.gus().reset_register());
        // The board dies at the end of this pass, so the fake must let go of its bus first.
        fake.bus = nullptr;
    }
    // run() does not clear fake.err, so this covers all the rows at once.
    EXPECT_EQ("", fake.err);
}

TEST_F(Report, MouseLines) {
    run_state.current_mode = 2;
    const struct {
        // Sensitivity prints as 256ths cut to two decimals, not rounded: 300 / 256 = 1.171 gives
        // 1.17, and 255 / 256 = 0.996 gives 0.99.
        uint16_t port, rate, proto, sens;
        const char* lines;
    } cases[] = {
        {0, 60, 0, 256, "Serial Mouse disabled (enable with /mousecom n option)\n"},
        {0x3F8, 60, 0, 256,
         "Serial Mouse enabled on COM1\nMouse report rate: 60 Hz, protocol: Microsoft\nMouse sensitivity: 256 (1.00)\n"},
        {0x2F8, 20, 1, 128,
         "Serial Mouse enabled on COM2\nMouse report rate: 20 Hz, protocol: Logitech\nMouse sensitivity: 128 (0.50)\n"},
        {0x3E8, 200, 2, 300,
         "Serial Mouse enabled on COM3\nMouse report rate: 200 Hz, protocol: IntelliMouse\n"
         "Mouse sensitivity: 300 (1.17)\n"},
        {0x2E8, 0, 3, 255,
         "Serial Mouse enabled on COM4\nMouse report rate: 0 Hz, protocol: Mouse Systems\n"
         "Mouse sensitivity: 255 (0.99)\n"},
        {0x2F9, 255, 4, 1024,
         "Serial Mouse enabled on IO port 2f9\nMouse report rate: 255 Hz, protocol: (invalid)\n"
         "Mouse sensitivity: 1024 (4.00)\n"},
        {0xFFFF, 255, 255, 0xFFFF,
         "Serial Mouse enabled on IO port ffff\nMouse report rate: 255 Hz, protocol: (invalid)\n"
         "Mouse sensitivity: 65535 (255.99)\n"},
    };
    for (const auto& c : cases) {
        regs = {{0x40, c.port}, {0x42, c.rate}, {0x41, c.proto}, {0x43, c.sens}};
        EXPECT_EQ(c.lines, run(report_mouse));
        // A port of 0 means disabled, and the section stops after that one read.
        EXPECT_EQ(c.port ? (std::vector<unsigned>{0x40, 0x42, 0x41, 0x43}) : (std::vector<unsigned>{0x40}), selected());
    }
}

TEST_F(Report, MouseLinesOnlyInTheModesWithTheSerialMouse) {
    regs = {{0x40, 0x3F8}};
    for (uint8_t mode = 0; mode < 10; ++mode) {
        run_state.current_mode = mode;
        bool mouse = mode == 2 || mode == 4 || mode == 6;
        EXPECT_EQ(mouse, !run(report_mouse).empty()) << "mode " << int(mode);
        // In the other modes the section must leave the bus alone altogether, not just print
        // nothing.
        EXPECT_EQ(mouse, !fake.bus_log.empty()) << "mode " << int(mode);
    }
}

TEST_F(Report, ModeSectionByRunningMode) {
    // 0x71 and 0x40 are left out on purpose of the lines below: they read all ones, which gives
    // OPL: 255 from an 8-bit read and mouse port ffff from a 16-bit one.
    regs = {{0x0F, 0}, {0x20, 100}, {0x07, 0}, {0x70, 50}, {0x50, 0x340}, {0x05, 0x388}, {0x30, 0}};
    run_state.hardware_type = 0;
    const struct {
        uint8_t mode;
        const char* section;
    } cases[] = {
        {0, "Running in unknown mode (maybe upgrade korvset?)\n"},
        {2, "Running in AdLib/OPL2 mode on port 388\n"},
        {3, "Running in MPU-401 only mode (with IRQ)\n"},
        {7, "Running in NE2000 mode on port 340\n"},
        {8, "Running in unknown mode (maybe upgrade korvset?)\n"},
        {255, "Running in unknown mode (maybe upgrade korvset?)\n"},
    };
    for (const auto& c : cases) {
        run_state.current_mode = c.mode;
        std::string volume = "Volume: Main: 50    " + std::string(c.mode == 2 ? "OPL: 255    " : "") + "\n";
        std::string mouse = c.mode == 2 ? "Serial Mouse enabled on IO port ffff\n" : "";
        std::string out = run(report_status);
        // Position 0 means the output begins with this text; what follows, such as the mouse rate
        // line in mode 2, is not compared.
        EXPECT_EQ(0u, out.find("USB joystick support disabled\nMPU-401 disabled\n" + volume + c.section + mouse))
            << out;
    }
}

}  // namespace
