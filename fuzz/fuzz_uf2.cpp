// Fuzz target: the UF2 file checks of the firmware update. The input is the file that /flash
// names. A file that the reference below refuses must end the run with the status of the first
// fault it finds (too short, bad magic, block mismatch) and leave the card untouched; a file it
// accepts, and that the emulated card's boot loader takes as well, must be programmed: status 0
// and the card running the new image. (A file that passes the program's checks but that the
// boot loader refuses costs a full wait of the program on every run, and is not run.)
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "emucard/flash_unit.h"
#include "fuzz/fuzz_platform.h"
#include "runtime/exit_status.h"
#include "support/uf2_builder.h"  // kUf2Magic*

namespace {

constexpr size_t BLOCK_SIZE = 512;
constexpr uint32_t PAYLOAD_MAX = 476;

void check(bool ok) {
    if (!ok) abort();
}

uint32_t field(const std::string& file, size_t block, size_t offset) {
    uint32_t value;
    memcpy(&value, file.data() + block * BLOCK_SIZE + offset, 4);
    return value;  // the fuzzing hosts are little-endian, as UF2 is
}

// The program's verdict on the file: the status of its first fault, or EXIT_OK.
int reference_status(const std::string& file, uint32_t* total_out) {
    uint32_t total = 1;
    for (uint32_t index = 0; index < total; ++index) {
        if (file.size() < (index + 1) * BLOCK_SIZE) return EXIT_FLASH_SHORT_FILE;
        if (field(file, index, 0) != kUf2MagicStart0 || field(file, index, 4) != kUf2MagicStart1 ||
            field(file, index, 508) != kUf2MagicEnd) {
            return EXIT_FLASH_BAD_MAGIC;
        }
        if (index == 0) total = field(file, 0, 24) & 0xFFFF;
        if (total == 0 || field(file, index, 20) != index) return EXIT_FLASH_BLOCK_MISMATCH;
    }
    *total_out = total;
    return EXIT_OK;
}

// Whether the boot loader takes the total blocks the program sends.
bool card_takes(const std::string& file, uint32_t total) {
    for (uint32_t index = 0; index < total; ++index) {
        uint32_t address = field(file, index, 12), payload = field(file, index, 16);
        if (field(file, index, 24) != total || payload > PAYLOAD_MAX) return false;
        uint64_t flash_end = uint64_t(FIRMWARE_FLASH_BASE) + FIRMWARE_FLASH_SIZE;
        if (address < FIRMWARE_FLASH_BASE || uint64_t(address) + payload > flash_end) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string file(reinterpret_cast<const char*>(data), size);
    uint32_t total = 0;
    int expected = reference_status(file, &total);
    if (expected == EXIT_OK && !card_takes(file, total)) return 0;

    FuzzMachine machine;
    machine.words = {"/flash", "FW.UF2"};
    machine.files = {{"FW.UF2", file}};
    FuzzRun run = run_program(machine);
    check(run.exit_status == expected);
    const CardState factory;
    bool updated = run.card.firmware.compare(0, strlen(UPDATED_FIRMWARE), UPDATED_FIRMWARE) == 0;
    check(updated == (expected == EXIT_OK));
    if (expected != EXIT_OK) check(run.card.firmware == factory.firmware && run.card.flash == factory.flash);
    return 0;
}
