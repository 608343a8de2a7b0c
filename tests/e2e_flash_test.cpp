// Firmware update end to end on both programs: the exchange of every protocol version against
// the emulated card's boot loader, files refused before the card is touched, the card's
// faults, and what the card runs afterwards.
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "e2e/e2e.h"
#include "emucard/flash_unit.h"  // updated_firmware_text, FIRMWARE_FLASH_BASE
#include "support/test_files.h"
#include "support/uf2_builder.h"

namespace {

const std::string kProgrammed = "\nProgramming complete. Waiting for the card to reboot...\n";
const std::string kBootPoll = "in8 1d2 ff x1000\nin8 1d2 dd\n";
const std::string kEnterProgramming = "out8 1d0 cc\nout8 1d0 ff\ndelay 100\nin8 1d2 00\n";
const std::string kNoAnswer = "in8 1d2 ff x6000000\n";  // a wait that gives up

std::string hex_line(const char* op, unsigned value) {
    char line[32];
    std::snprintf(line, sizeof line, "%s 1d2 %02x\n", op, value);
    return line;
}

// The card's state file for a protocol and whatever else the case needs.
std::string card(int protocol, const std::string& more = "") {
    return "{\"protocol\": " + std::to_string(protocol) + (more.empty() ? "" : ", " + more) + "}";
}

// Standard output up to the program's own lines: banner, detection, and for an old protocol the
// compatibility notice.
std::string start_out(int protocol) {
    if (protocol == 4) return std::string(kBanner) + detected();
    std::string out = std::string(kBanner) + "Korvane detected: Firmware version: " + kFactoryFirmware + "\n";
    if (protocol < 4) {
        out += "Older fw protocol version " + std::to_string(protocol) +
               " detected, upgrading firmware in compatibility mode\n";
    }
    return out;
}

std::string start_err(int protocol) {
    if (protocol == 4) return "";
    return "ERROR: Korvane card using protocol " + std::to_string(protocol) +
           ", needs 4\n"
           "Please run the latest Korvane firmware and korvset.exe versions together!\n"
           "To flash new firmware, run korvset /flash korvane.uf2\n";
}

// Detection (cut short at the protocol on a mismatch), then the protocol read of the update.
std::string start_trace(int protocol, int mode = 1) {
    std::string t = detection_trace(kFactoryFirmware, mode);
    if (protocol != 4) t = t.substr(0, t.find("in8 1d2 04\n")) + hex_line("in8", protocol);
    return t + "out8 1d0 01\n" + hex_line("in8", protocol);
}

std::string firmware_read(const std::string& firmware) {
    std::string t = "out8 1d0 cc\nout8 1d0 02\n";
    for (unsigned char c : firmware) t += hex_line("in8", c);
    return t + "in8 1d2 00\n";
}

// The bytes of the image as the protocol sends them, up to and with the closing exchange.
// With stop_after_block set, the card answers that block's last byte and no byte after it.
std::string exchange_trace(int protocol, const std::vector<Uf2Block>& blocks, int stop_after_block = -1) {
    std::string t = kEnterProgramming;
    for (size_t n = 0; n < blocks.size(); ++n) {
        std::string bytes = blocks[n].bytes();
        bool last = n + 1 == blocks.size();
        for (size_t i = 0; i < 511; ++i) t += hex_line("out8", (uint8_t)bytes[i]) + "in8 1d2 01\n";
        t += hex_line("out8", (uint8_t)bytes[511]);
        if (protocol == 1) t += n == 0 ? "delay 5000\n" : "delay 25\n";
        if ((int)n == stop_after_block) {
            if (last) return t + "in8 1d2 01 x6000000\n";  // the wait for 0xFE gives up
            return t + "in8 1d2 01\n" + hex_line("out8", (uint8_t)blocks[n + 1].bytes()[0]) + kNoAnswer;
        }
        if (!last) t += "in8 1d2 01\n";
        else if (protocol >= 2) t += "in8 1d2 fe\nout8 1d0 cc\nout8 1d0 ff\n";
    }
    return t;
}

// A progress line: the figure and the bar.
std::string bar(int percent, int cells) {
    char figure[16];
    std::snprintf(figure, sizeof figure, "\r%3d%% [", percent);
    return figure + std::string(cells, '=') + std::string(50 - cells, ' ') + "]";
}

std::string preparing(int blocks) { return "Preparing to program " + std::to_string(blocks) + " blocks..."; }

const std::string kFull = bar(100, 50);
const std::string kThreeBlocks = preparing(3) + bar(1, 1) + bar(2, 2) + kFull;

std::string updated(const std::vector<Uf2Block>& blocks) { return updated_firmware_text(uf2_payload_crc(blocks)); }

// A successful update of a card of this protocol with the image in FW.UF2.
E2eCase success(const std::string& name, int protocol, const std::vector<Uf2Block>& blocks,
                const std::string& progress) {
    std::string firmware = updated(blocks);
    return {name,
            {"/flash", "FW.UF2"},
            card(protocol),
            start_out(protocol) + kProgrammed + "Korvane detected: Firmware version: " + firmware + "\n",
            start_err(protocol) + progress,
            0,
            compress_trace(start_trace(protocol) + exchange_trace(protocol, blocks) + kBootPoll + firmware_read(firmware)),
            "{\"protocol\": 4, \"firmware\": \"" + firmware + "\", \"mode\": 1}",
            0,
            "",
            {},
            {{"FW.UF2", uf2_file(blocks)}}};
}

// A file refused before programming mode: the message, the status, and a card that saw nothing
// but the protocol read.
E2eCase refused(const std::string& name, const std::string& file, const std::string& err, int status) {
    return {name, {"/flash", "FW.UF2"}, "", start_out(4), err, status, start_trace(4), "", 0, "", {},
            {{"FW.UF2", file}}};
}

std::string bad_file(const char* problem) {
    return std::string("ERROR: file FW.UF2 is not a valid UF2 file - ") + problem + "\n";
}

// Images with one thing wrong.
std::vector<Uf2Block> with(std::vector<Uf2Block> blocks, size_t n, void (*spoil)(Uf2Block&)) {
    spoil(blocks[n]);
    return blocks;
}

const std::vector<Uf2Block> kOne = uf2_image(1);
const std::vector<Uf2Block> kTwo = uf2_image(2, 476);
const std::vector<Uf2Block> kThree = uf2_image(3);

const std::vector<E2eCase> kUpdates = {
    success("protocol_4_one_block", 4, kOne, preparing(1) + kFull),
    success("protocol_4_three_blocks", 4, kThree, kThreeBlocks),
    success("protocol_5_as_4_without_notice", 5, kThree, kThreeBlocks),
    success("protocol_3_notice_then_as_4", 3, kThree, kThreeBlocks),
    success("protocol_2", 2, kThree, kThreeBlocks),
    success("protocol_1_pauses_no_closing", 1, kTwo, preparing(2) + bar(1, 1) + kFull),
    success("protocol_0_no_pauses_no_closing", 0, kTwo, preparing(2) + bar(1, 1) + kFull),
    success("protocol_1_one_block", 1, kOne, preparing(1) + kFull),
};
KORVSET_E2E_SUITE(FlashUpdate, kUpdates);

// /flash of a device's name, with a key for the keyboard: refused after the detection.
E2eCase device_named(const std::string& name, const std::string& file) {
    E2eCase c{"device_" + name, {"/flash", file}, "", start_out(4), "ERROR: unable to open firmware file " + file + "\n",
              10, detection_trace()};
    c.keys = "x";
    c.files = {{"FIRMWARE/X", "x"}};
    return c;
}

const std::vector<E2eCase> kFiles = {
    refused("empty_file", "", bad_file("too short"), 11),
    refused("511_bytes", uf2_file(kOne).substr(0, 511), bad_file("too short"), 11),
    refused("512_bytes_of_text", std::string(512, 'x'), bad_file("bad magic"), 12),
    refused("first_magic_wrong", uf2_file(with(kThree, 0, [](Uf2Block& b) { b.magic_start0 ^= 1; })),
            bad_file("bad magic"), 12),
    refused("second_magic_wrong", uf2_file(with(kThree, 0, [](Uf2Block& b) { b.magic_start1 = 0; })),
            bad_file("bad magic"), 12),
    refused("end_magic_wrong", uf2_file(with(kThree, 0, [](Uf2Block& b) { b.magic_end = 0x0AB16F31; })),
            bad_file("bad magic"), 12),
    refused("bad_magic_in_the_middle", uf2_file(with(kThree, 1, [](Uf2Block& b) { b.magic_end = 0; })),
            bad_file("bad magic"), 12),
    refused("block_out_of_place_in_the_middle", uf2_file(with(kThree, 1, [](Uf2Block& b) { b.number = 2; })),
            "\n" + bad_file("block mismatch"), 14),
    refused("first_block_not_0", uf2_file(with(kThree, 0, [](Uf2Block& b) { b.number = 1; })),
            "\n" + bad_file("block mismatch"), 14),
    refused("shorter_than_announced", uf2_file(kThree).substr(0, 1024), bad_file("too short"), 11),
    refused("last_block_cut", uf2_file(kThree).substr(0, 1535), bad_file("too short"), 11),
    refused("announces_0_blocks", uf2_file(with(kOne, 0, [](Uf2Block& b) { b.total = 0; })),
            "\n" + bad_file("block mismatch"), 14),
    refused("total_only_in_the_high_16_bits", uf2_file(with(kOne, 0, [](Uf2Block& b) { b.total = 0x10000; })),
            "\n" + bad_file("block mismatch"), 14),
    {"missing_file", {"/flash", "NONE.UF2"}, "", start_out(4), "ERROR: unable to open firmware file NONE.UF2\n", 10,
     detection_trace()},
    {"folder_as_the_file", {"/flash", "FOLDER"}, "", start_out(4), "ERROR: unable to open firmware file FOLDER\n",
     10, detection_trace(), "", 0, "", {}, {{"FOLDER/X", "x"}}},
    // Nor is anything else that is not a file, and none of them holds the program up.
    [] {
        E2eCase c{"fifo_as_the_file", {"/flash", "PIPE.UF2"}, "", start_out(4),
                  "ERROR: unable to open firmware file PIPE.UF2\n", 10, detection_trace()};
        c.fifos = {"PIPE.UF2"};
        return c;
    }(),
    [] {
        E2eCase c{"device_as_the_file", {"/flash", "ZERO.UF2"}, "", start_out(4),
                  "ERROR: unable to open firmware file ZERO.UF2\n", 10, detection_trace()};
        c.links = {{"ZERO.UF2", "/dev/zero"}};
        return c;
    }(),
    {"file_in_a_folder", {"/flash", "FIRMWARE/NEW.UF2"}, "",
     start_out(4) + kProgrammed + "Korvane detected: Firmware version: " + updated(kOne) + "\n", preparing(1) + kFull,
     0, "", "", 0, "", {}, {{"FIRMWARE/NEW.UF2", uf2_file(kOne)}}},
    {"default_is_korvane_uf2", {"/flash", "default"}, "", start_out(4),
     "ERROR: unable to open firmware file korvane.uf2\n", 10, detection_trace()},
    // On DOS a device name names the device in every folder and with any extension: none is a
    // firmware file, and none is read (CON would wait for the keyboard). On Linux no such file
    // is there.
    device_named("console", "CON"),
    device_named("nul_with_an_extension", "nul.uf2"),
    device_named("clock", "CLOCK$"),
    device_named("serial_port", "COM1.BIN"),
    device_named("printer_in_a_folder", "FIRMWARE/LPT1.UF2"),
    device_named("nul_in_a_missing_folder", "NOFOLDER/NUL"),
};
KORVSET_E2E_SUITE(FlashFile, kFiles);

// DOS's names and paths: the name cut to 8 characters and the extension to 3, in any letter
// case, and at most 64 characters from the root on; ".." goes up one folder, never past the root.
TEST(FlashDosPath, NamesAndPathsAsDosHasThem) {
    if (!KORVSET_DOS_BUILD) GTEST_SKIP() << "the DOS build is off";
    const std::string folders = "C:\\FOLDER01\\FOLDER02\\FOLDER03\\FOLDER04\\FOLDER05\\FOLDER06\\";
    const std::string host_folders = "FOLDER01/FOLDER02/FOLDER03/FOLDER04/FOLDER05/FOLDER06/";
    const struct {
        const char* name;
        std::string typed;      // the file the user names
        std::string host_file;  // the file in the run's folder
        bool found;
    } cases[] = {
        {"long_name_on_the_host", "VERYLONGNAME.UF2", "VERYLONGNAME.UF2", false},
        {"long_name_typed_cut_to_8", "VERYLONGNAME.UF2", "VERYLONG.UF2", true},
        {"long_extension_typed_cut_to_3", "new.uf2x", "NEW.UF2", true},
        {"long_extension_on_the_host", "NEW.UF2", "NEW.UF2X", false},
        {"path_of_64_characters", folders + "ABCDE.UF2", host_folders + "ABCDE.UF2", true},
        {"path_of_65_characters", folders + "ABCDEF.UF2", host_folders + "ABCDEF.UF2", false},
        {"up_a_folder", "FIRMWARE\\..\\NEW.UF2", "NEW.UF2", true},
        {"up_past_the_root", "..\\NEW.UF2", "NEW.UF2", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        E2eCase run{c.name, {"/flash", c.typed}, "", start_out(4), "ERROR: unable to open firmware file " + c.typed + "\n",
                    10, detection_trace(), "", 0, "", {}, {{c.host_file, uf2_file(kOne)}, {"FIRMWARE/X", "x"}}};
        if (c.found) {
            run.out = start_out(4) + kProgrammed + "Korvane detected: Firmware version: " + updated(kOne) + "\n";
            run.err = preparing(1) + kFull;
            run.status = 0;
            run.trace = "";
        }
        check_case(Build::Dos, run);
    }
}

// A DOS path with its drive and folders, as the user types it.
TEST(FlashDosPath, DriveAndFolders) {
    if (!KORVSET_DOS_BUILD) GTEST_SKIP() << "the DOS build is off";
    check_case(Build::Dos, {"dos_path", {"/flash", "C:\\FIRMWARE\\NEW.UF2"}, "",
                            start_out(4) + kProgrammed + "Korvane detected: Firmware version: " + updated(kOne) + "\n",
                            preparing(1) + kFull, 0, "", "", 0, "", {}, {{"FIRMWARE/NEW.UF2", uf2_file(kOne)}}});
}

// --- The card misbehaves, or refuses what it was sent ---

E2eCase faulty(const std::string& name, const std::string& state, const std::vector<Uf2Block>& blocks,
               const std::string& out, const std::string& err, int status, const std::string& trace,
               const std::string& state_after) {
    return {name, {"/flash", "FW.UF2"}, state, out, err, status, compress_trace(trace), state_after, 0, "", {},
            {{"FW.UF2", uf2_file(blocks)}}};
}

const std::string kWritingMode = "\nERROR: Card is not in firmware writing mode?\n";
const std::string kNotDone = "\nERROR: Card has written last firmware byte but is not done\n";
const std::string kNotAlive = "ERROR: card is not alive after programming firmware\n";
const std::string kClosing = "in8 1d2 fe\nout8 1d0 cc\nout8 1d0 ff\n";

// The trace of a whole image whose closing exchange went otherwise.
std::string without_closing(const std::vector<Uf2Block>& blocks) {
    std::string t = exchange_trace(4, blocks);
    return t.substr(0, t.size() - kClosing.size());
}

// Live settings that differ from the saved ones: a card left mid-update is power cycled, and
// comes back with the saved ones.
const std::string kUnsavedSetting = R"("registers": {"sb_port": 576})";
const std::string kOldFirmwareBack =
    R"({"protocol": 4, "firmware": "4.0.2 emulated", "registers": {"sb_port": 544}})";

const std::vector<E2eCase> kFaults = {
    faulty("never_in_programming_mode", card(4, R"("faults": {"flash": "no_programming_mode"})"), kThree,
           start_out(4), "ERROR: Card is not in programming mode?\n", 13,
           start_trace(4) + "out8 1d0 cc\nout8 1d0 ff\ndelay 100\n" + kNoAnswer, kOldFirmwareBack),
    // Block 0 is taken whole and its progress shown; the first byte of block 1 is never answered.
    faulty("stops_acking_after_block_0", card(4, kUnsavedSetting + R"(, "faults": {"flash": "stop_acking"})"),
           kThree, start_out(4), preparing(3) + bar(1, 1) + kWritingMode, 15,
           start_trace(4) + exchange_trace(4, kThree, 0), kOldFirmwareBack),
    faulty("stops_acking_one_block", card(4, R"("faults": {"flash": "stop_acking"})"), kOne, start_out(4),
           preparing(1) + kNotDone, 15, start_trace(4) + exchange_trace(4, kOne, 0), kOldFirmwareBack),
    faulty("never_done", card(4, kUnsavedSetting + R"(, "faults": {"flash": "not_done"})"), kThree, start_out(4),
           preparing(3) + bar(1, 1) + bar(2, 2) + kNotDone, 15,
           start_trace(4) + without_closing(kThree) + "in8 1d2 01 x6000000\n", kOldFirmwareBack),
    faulty("old_protocol_never_done", card(0, R"("faults": {"flash": "not_done"})"), kTwo,
           start_out(0) + kProgrammed, start_err(0) + preparing(2) + bar(1, 1) + kFull + kNotAlive, 99,
           start_trace(0) + exchange_trace(0, kTwo) + kNoAnswer, R"({"protocol": 0, "firmware": "4.0.2 emulated"})"),
    faulty("dead_after_its_reboot", card(4, R"("faults": {"reboot": "dead"})"), kThree, start_out(4) + kProgrammed,
           kThreeBlocks + kNotAlive, 99, start_trace(4) + exchange_trace(4, kThree) + kNoAnswer,
           "{\"protocol\": 4, \"firmware\": \"" + updated(kThree) + "\"}"),
    faulty("boots_on_the_last_read", card(4, R"("faults": {"boot_reads": 5999999})"), kOne,
           start_out(4) + kProgrammed + "Korvane detected: Firmware version: " + updated(kOne) + "\n",
           preparing(1) + kFull, 0,
           start_trace(4) + exchange_trace(4, kOne) + "in8 1d2 ff x5999999\nin8 1d2 dd\n" + firmware_read(updated(kOne)),
           ""),
    faulty("boots_one_read_too_late", card(4, R"("faults": {"boot_reads": 6000000})"), kOne,
           start_out(4) + kProgrammed, preparing(1) + kFull + kNotAlive, 99,
           start_trace(4) + exchange_trace(4, kOne) + kNoAnswer, ""),
};
KORVSET_E2E_SUITE(FlashCardFault, kFaults);

// --- Header fields that neither the program nor the card judges ---

// Images as encoders write them: any target address, flags, family and payload size; only
// block 0's total counts, in its low 16 bits. A payload size past 476 counts as 476 where the
// updated card names its image.
std::vector<Uf2Block> with_all(std::vector<Uf2Block> blocks, void (*change)(Uf2Block&)) {
    for (Uf2Block& b : blocks) change(b);
    return blocks;
}

const std::vector<E2eCase> kHeaders = {
    success("at_0x10000000_payload_256", 4, with_all(kThree, [](Uf2Block& b) {
                b.address = 0x10000000 + 256 * b.number;
                b.payload_size = 256;
            }), kThreeBlocks),
    success("at_0x00100000", 4, with_all(kThree, [](Uf2Block& b) { b.address = 0x00100000 + 256 * b.number; }),
            kThreeBlocks),
    success("at_0_and_at_the_top", 4, with(with(kThree, 0, [](Uf2Block& b) { b.address = 0; }), 2,
                                           [](Uf2Block& b) { b.address = 0xFFFFFF00; }),
            kThreeBlocks),
    success("flags_and_family", 4, with_all(kThree, [](Uf2Block& b) {
                b.flags = 0x00002000;
                b.family = 0xE48BFF56;
            }), kThreeBlocks),
    success("payload_size_477_counts_476", 4, with(kThree, 1, [](Uf2Block& b) { b.payload_size = 477; }),
            kThreeBlocks),
    success("payload_size_huge", 4, with(kThree, 0, [](Uf2Block& b) { b.payload_size = 0xFFFFFFFF; }),
            kThreeBlocks),
    success("total_0x00010002_is_2_blocks", 4, with_all(uf2_image(2), [](Uf2Block& b) { b.total = 0x00010002; }),
            preparing(2) + bar(1, 1) + kFull),
    success("later_totals_not_read", 4, with(kThree, 2, [](Uf2Block& b) { b.total = 7; }), kThreeBlocks),
    success("protocol_1_payload_size_600", 1, with(kTwo, 1, [](Uf2Block& b) { b.payload_size = 600; }),
            preparing(2) + bar(1, 1) + kFull),
};
KORVSET_E2E_SUITE(FlashHeaders, kHeaders);

// --- What the card runs afterwards ---

const std::vector<E2eCase> kAfterwards = {
    // The mode it ran before, and the saved settings.
    {"keeps_its_mode_settings_from_flash", {"/flash", "FW.UF2"}, R"({"mode": 5, "registers": {"sb_port": 576}})",
     start_out(4) + kProgrammed + "Korvane detected: Firmware version: " + updated(kThree) + "\n", kThreeBlocks, 0,
     compress_trace(start_trace(4, 5) + exchange_trace(4, kThree) + kBootPoll + firmware_read(updated(kThree))),
     R"({"protocol": 4, "mode": 5, "registers": {"sb_port": 544}})", 0, "", {},
     {{"FW.UF2", uf2_file(kThree)}}},
    // Blocks past the announced total are never read.
    {"blocks_past_the_total_unread", {"/flash", "FW.UF2"}, "",
     start_out(4) + kProgrammed + "Korvane detected: Firmware version: " + updated(kThree) + "\n", kThreeBlocks, 0,
     "", "", 0, "", {}, {{"FW.UF2", uf2_file(kThree) + "not a block"}}},
};
KORVSET_E2E_SUITE(FlashAfterwards, kAfterwards);

// A card left mid-update runs its old firmware at the next run, and a later /flash programs it.
TEST(FlashMidUpdate, CardLeftMidUpdateIsProgrammedAgain) {
    for (Build b : {Build::Host, Build::Dos}) {
        if (b == Build::Dos && !KORVSET_DOS_BUILD) continue;
        E2eResult failed = run_case(b, kFaults[1]);
        ASSERT_EQ(15, failed.status);
        std::string state = failed.state;
        size_t fault = state.find("\"flash\": \"stop_acking\"");
        ASSERT_NE(std::string::npos, fault) << state;
        state.replace(fault, std::string("\"flash\": \"stop_acking\"").size(), "\"boot_reads\": 1000");
        E2eCase again = success("again", 4, kThree, kThreeBlocks);
        again.state = state;
        check_case(b, again);
    }
}

// --- A file made by others ---

// The npm package uf2 encodes 600 bytes of payload into three blocks, and both programs
// program the card with them.
TEST(FlashOthersImage, ImageEncodedByTheUf2Package) {
    std::string dir = make_temp_folder("korvset-uf2js");
    ASSERT_FALSE(dir.empty());
    std::string file = dir + "/OTHERS.UF2";
    std::string command = std::string("node '") + KORVSET_UF2_ENCODER + "' '" + file + "' 600 " +
                          std::to_string(FIRMWARE_FLASH_BASE) + " 2>&1";
    std::string said;
    FILE* node = popen(command.c_str(), "r");
    ASSERT_NE(nullptr, node);
    char buf[256];
    while (fgets(buf, sizeof buf, node)) said += buf;
    int status = pclose(node);
    std::string image = read_file(file);
    remove_folder(dir);
    if (WIFEXITED(status) && (WEXITSTATUS(status) == 3 || WEXITSTATUS(status) == 127)) {
        GTEST_SKIP() << "no UF2 image from the npm package uf2: " << (said.empty() ? "node is not installed" : said);
    }
    ASSERT_EQ(0, status) << said;
    ASSERT_EQ(3u * 512, image.size());

    std::string payloads;  // as the encoder laid them out
    for (size_t at = 0; at < image.size(); at += 512) {
        uint32_t size = 0;
        for (int i = 0; i < 4; ++i) size |= uint32_t((uint8_t)image[at + 16 + i]) << (8 * i);
        payloads += image.substr(at + 32, size);
    }
    ASSERT_EQ(600u, payloads.size());
    std::string firmware = updated_firmware_text(crc32_of(payloads));
    E2eCase c{"others_image", {"/flash", "OTHERS.UF2"}, "",
              start_out(4) + kProgrammed + "Korvane detected: Firmware version: " + firmware + "\n", kThreeBlocks, 0,
              "", "{\"protocol\": 4, \"firmware\": \"" + firmware + "\"}", 0, "", {}, {{"OTHERS.UF2", image}}};
    for (Build b : {Build::Host, Build::Dos}) {
        SCOPED_TRACE(program_name(b));
        check_case(b, c);
    }
}

}  // namespace

namespace {

// Damaged files, made at random from a fixed seed: neither program crashes or hangs, each
// ends with a status of the update, and both agree on every output, the trace and the card.
TEST(FlashDamagedFiles, BothProgramsAgreeOnEveryOutcome) {
    if (!KORVSET_DOS_BUILD) GTEST_SKIP() << "the DOS build is off";
    uint32_t seed = 20261222;
    auto next = [&seed](uint32_t below) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % below;
    };
    const std::vector<int> statuses = {0, 11, 12, 13, 14, 15, 99};
    for (int run = 0; run < 40; ++run) {
        std::string file = uf2_file(uf2_image(1 + next(3)));
        switch (next(4)) {
        case 0:  // a header or end byte changed
            file[512 * next((uint32_t)file.size() / 512) + (next(2) ? next(32) : 508 + next(4))] ^= char(1 << next(8));
            break;
        case 1:  // cut anywhere
            file.resize(next((uint32_t)file.size()));
            break;
        case 2:  // a block twice
            file += file.substr(0, 512);
            file = file.substr(512);
            break;
        default:  // a payload byte changed: the image is still well formed
            file[32 + next(256)] ^= 0x5A;
            break;
        }
        E2eCase c{"damaged", {"/flash", "FW.UF2"}, "", "", "", 0, "", "", 0, "", {}, {{"FW.UF2", file}}};
        E2eResult host = run_case(Build::Host, c), dos = run_case(Build::Dos, c);
        SCOPED_TRACE("run " + std::to_string(run) + ", status " + std::to_string(host.status) + ": " + host.err);
        EXPECT_NE(statuses.end(), std::find(statuses.begin(), statuses.end(), host.status));
        EXPECT_EQ(host.status, dos.status);
        EXPECT_EQ(host.out, dos.out);
        EXPECT_EQ(host.err, dos.err);
        EXPECT_EQ(host.trace, dos.trace);
        EXPECT_EQ(host.state, dos.state);
    }
}

}  // namespace

namespace {

// The sample image the build makes programs the card, from the README's try-it line, on both
// programs; the README shows the firmware line the user then sees.
// The CRC that names an updated card's image is the common CRC-32, and runs on across calls.
TEST(FlashImageCrc, IsTheCommonCrc32) {
    const struct {
        std::string bytes;
        uint32_t crc;
    } cases[] = {{"", 0}, {"a", 0xE8B7BE43}, {"123456789", 0xCBF43926}, {std::string(3, '\0'), 0xFF41D912}};
    for (const auto& c : cases) EXPECT_EQ(c.crc, crc32_of(c.bytes)) << c.bytes.size() << " bytes";
    const uint8_t* digits = reinterpret_cast<const uint8_t*>("123456789");
    EXPECT_EQ(0xCBF43926u, crc32_update(crc32_update(0, digits, 4), digits + 4, 5));
}

// The sample image byte by byte against the layout written out here, not the card's own
// constants: per block the magic numbers "UF2\n" and 0x9E5D5157, no flags, the address, 256
// payload bytes, the block number and the total, no family; the payload at 32, zeros to the
// end magic 0x0AB16F30 in the last four bytes, every number little-endian.
TEST(FlashSampleImage, EveryByteAsTheLayoutHasIt) {
    std::string image = read_file(std::string(KORVSET_BIN_DIR) + "/korvane.uf2");
    std::string payload;
    while (payload.size() < 4 * 256) payload += "Korvane sample firmware for the emulated card. ";
    std::string expected;
    for (uint32_t n = 0; n < 4; ++n) {
        std::string block = std::string("UF2\n") + "\x57\x51\x5D\x9E" + std::string(4, '\0');
        for (uint32_t word : {0x10000000 + 256 * n, 256u, n, 4u, 0u}) {
            for (int i = 0; i < 4; ++i) block += char(word >> (8 * i));
        }
        block += payload.substr(256 * n, 256) + std::string(512 - 32 - 256 - 4, '\0') + "\x30\x6F\xB1\x0A";
        expected += block;
    }
    ASSERT_EQ(expected.size(), image.size());
    for (size_t at = 0; at < image.size(); ++at) {
        ASSERT_EQ((int)(uint8_t)expected[at], (int)(uint8_t)image[at]) << "byte " << at % 512 << " of block " << at / 512;
    }
}

TEST(FlashSampleImage, ProgramsFromTheReadmeLine) {
    std::string image = read_file(std::string(KORVSET_BIN_DIR) + "/korvane.uf2");
    ASSERT_EQ(4u * 512, image.size()) << "the build makes build/korvane.uf2";
    std::string payloads;
    for (size_t at = 0; at < image.size(); at += 512) {
        uint32_t address = 0;
        for (int i = 0; i < 4; ++i) address |= uint32_t((uint8_t)image[at + 12 + i]) << (8 * i);
        EXPECT_EQ(0x10000000u + at / 2, address);
        payloads += image.substr(at + 32, 256);
    }
    std::string updated_line = "Korvane detected: Firmware version: " + updated_firmware_text(crc32_of(payloads)) + "\n";
    E2eCase c{"sample_image", {"/flash", "build/korvane.uf2"}, "", start_out(4) + kProgrammed + updated_line,
              preparing(4) + bar(1, 1) + bar(2, 2) + bar(3, 3) + kFull, 0, "", "", 0, "", {},
              {{"build/korvane.uf2", image}}};
    for (Build b : {Build::Host, Build::Dos}) {
        SCOPED_TRACE(program_name(b));
        check_case(b, c);
    }
    std::string source = __FILE__;
    std::string readme = read_file(source.substr(0, source.rfind("/tests/")) + "/README.md");
    EXPECT_NE(std::string::npos, readme.find("build/korvset /flash build/korvane.uf2\n"));
    EXPECT_NE(std::string::npos, readme.find(updated_line)) << "the README shows: " << updated_line;
}

}  // namespace
