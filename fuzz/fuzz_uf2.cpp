// Fuzz target: the UF2 file checks of the firmware update. The input is the file that /flash
// names. A file that the reference below refuses must end the run with the status of the first
// fault it finds (too short, bad magic, block mismatch) and leave the card untouched; a file it
// accepts must be programmed: status 0 and the card running the new image. The card's boot
// loader judges what the program judges, so whatever header fields else the file holds.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "emucard/flash_unit.h"  // the UF2 block
#include "fuzz/fuzz_platform.h"
#include "status/exit_status.h"

namespace {

void check(bool ok) {
    if (!ok) abort();
}

uint32_t field(const std::string& file, size_t block, size_t offset) {
    uint32_t value;
    memcpy(&value, file.data() + block * UF2_BLOCK_SIZE + offset, 4);
    return value;  // the fuzzing hosts are little-endian, as UF2 is
}

// The program's verdict on the file: the status of its first fault, or EXIT_OK.
int reference_status(const std::string& file, uint32_t* total_out) {
    uint32_t total = 1;
    for (uint32_t index = 0; index < total; ++index) {
        if (file.size() < (index + 1) * UF2_BLOCK_SIZE) return EXIT_FLASH_SHORT_FILE;
        if (field(file, index, 0) != UF2_MAGIC_START0 || field(file, index, 4) != UF2_MAGIC_START1 ||
            field(file, index, UF2_BLOCK_SIZE - 4) != UF2_MAGIC_END) {
            return EXIT_FLASH_BAD_MAGIC;
        }
        if (index == 0) total = field(file, 0, 24) & 0xFFFF;
        if (total == 0 || field(file, index, 20) != index) return EXIT_FLASH_BLOCK_MISMATCH;
    }
    *total_out = total;
    return EXIT_OK;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string file(reinterpret_cast<const char*>(data), size);
    uint32_t total = 0;
    int expected = reference_status(file, &total);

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
