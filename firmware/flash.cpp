// Firmware update from a UF2 file. The card takes the file's blocks whole, headers and magic
// numbers included, one byte per write, and answers each byte before it takes the next.
#include "firmware/flash.h"

#include "card/card_io.h"
#include "card/detect.h"
#include "card/registers.h"
#include "console/usage.h"
#include "platform/platform.h"
#include "platform/port_io.h"
#include "status/exit_status.h"
#include "runtime/rt.h"
#include "runtime/run_state.h"  // flash_progress

namespace {

// The UF2 block: 512 bytes, little-endian 32-bit fields.
constexpr uint16_t UF2_BLOCK_SIZE = 512;
constexpr uint16_t UF2_MAGIC_START0_AT = 0;
constexpr uint16_t UF2_MAGIC_START1_AT = 4;
constexpr uint16_t UF2_BLOCK_NUMBER_AT = 20;
constexpr uint16_t UF2_TOTAL_BLOCKS_AT = 24;
constexpr uint16_t UF2_MAGIC_END_AT = 508;
constexpr uint32_t UF2_MAGIC_START0 = 0x0A324655;
constexpr uint32_t UF2_MAGIC_START1 = 0x9E5D5157;
constexpr uint32_t UF2_MAGIC_END = 0x0AB16F30;

// What the card answers on the byte port while it is programmed.
constexpr uint8_t ANSWER_PROGRAMMING = 0x00;  // in programming mode
constexpr uint8_t ANSWER_TAKEN = 0x01;        // byte taken, ready for the next
constexpr uint8_t ANSWER_WRITTEN = 0xFE;      // whole image written (protocol 2 and above)

constexpr uint16_t FILE_NAME_MAX = 255;
constexpr uint16_t PROGRAMMING_SETTLE_MS = 100;
// Protocol 1 gives no sign of its flash writes: the program waits them out. The first block
// takes long because the card erases its flash then.
constexpr uint8_t PROTOCOL_TIMED_WRITES = 1;
constexpr uint16_t FIRST_BLOCK_WRITE_MS = 5000;
constexpr uint16_t BLOCK_WRITE_MS = 25;
// Protocol 2 and above confirm the image and wait for a closing command.
constexpr uint8_t PROTOCOL_CLOSING_EXCHANGE = 2;

constexpr uint8_t BAR_CELLS = 50;
constexpr uint8_t PERCENT_FULL = 100;

enum Failure : uint8_t {
    FAILURE_NONE,
    FAILURE_NO_FILE,
    FAILURE_TOO_SHORT,
    FAILURE_BAD_MAGIC,
    FAILURE_NOT_PROGRAMMING,
    FAILURE_BLOCK_MISMATCH,
    FAILURE_NOT_WRITING,
    FAILURE_NOT_DONE,
    FAILURE_NOT_ALIVE,
};

// Message (on standard error, %s the file name as given) and exit status of each failure.
const struct {
    const char* message;
    uint8_t status;
} FAILURES[] = {
    {"", EXIT_OK},
    {"ERROR: unable to open firmware file %s\n", EXIT_FLASH_NO_FILE},
    {"ERROR: file %s is not a valid UF2 file - too short\n", EXIT_FLASH_SHORT_FILE},
    {"ERROR: file %s is not a valid UF2 file - bad magic\n", EXIT_FLASH_BAD_MAGIC},
    {"ERROR: Card is not in programming mode?\n", EXIT_FLASH_NOT_PROGRAMMING},
    {"\nERROR: file %s is not a valid UF2 file - block mismatch\n", EXIT_FLASH_BLOCK_MISMATCH},
    {"\nERROR: Card is not in firmware writing mode?\n", EXIT_FLASH_WRITE_FAILED},
    {"\nERROR: Card has written last firmware byte but is not done\n", EXIT_FLASH_WRITE_FAILED},
    {"ERROR: card is not alive after programming firmware\n", EXIT_CARD_LOST},
};

uint8_t block[UF2_BLOCK_SIZE];  // the one block in memory

uint16_t fail(Failure failure, const char* name) {
    rt_errf(FAILURES[failure].message, name);
    return FAILURES[failure].status;
}

// A field of the block, least significant byte first; where the machine's order is the file's,
// one load (two word loads on the 8086 build, not four byte loads and their shifts).
uint32_t block_field(uint16_t offset) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    uint32_t value;
    __builtin_memcpy(&value, block + offset, sizeof value);
    return value;
#else
    return uint32_t(block[offset]) | uint32_t(block[offset + 1]) << 8 | uint32_t(block[offset + 2]) << 16 |
           uint32_t(block[offset + 3]) << 24;
#endif
}

// The number of blocks to send, from block 0: the low half of its total.
uint16_t announced_blocks() { return uint16_t(block_field(UF2_TOTAL_BLOCKS_AT)); }

// The next 512 bytes of the file into the block, and its magic numbers checked.
Failure read_block(int16_t file) {
    uint16_t have = 0;
    while (have < UF2_BLOCK_SIZE) {
        int16_t n = plat_read(file, block + have, uint16_t(UF2_BLOCK_SIZE - have));
        if (n <= 0) return FAILURE_TOO_SHORT;
        have = uint16_t(have + n);
    }
    bool magic = block_field(UF2_MAGIC_START0_AT) == UF2_MAGIC_START0 &&
                 block_field(UF2_MAGIC_START1_AT) == UF2_MAGIC_START1 &&
                 block_field(UF2_MAGIC_END_AT) == UF2_MAGIC_END;
    return magic ? FAILURE_NONE : FAILURE_BAD_MAGIC;
}

// The block stands at its place in the file, and the file announces at least one block: a
// total of 0 would make block 0 a block that is never the last.
bool block_in_place(uint16_t index, uint16_t total) {
    return total != 0 && block_field(UF2_BLOCK_NUMBER_AT) == index;
}

// Read the file through once with every check of programming, so that the card is never
// put into programming mode for a file that cannot be programmed to the end.
uint16_t check_file(int16_t file, const char* name) {
    uint16_t total = 1;
    for (uint16_t index = 0; index < total; ++index) {
        Failure failure = read_block(file);
        if (failure != FAILURE_NONE) return fail(failure, name);
        if (index == 0) total = announced_blocks();
        if (!block_in_place(index, total)) return fail(FAILURE_BLOCK_MISMATCH, name);
    }
    return EXIT_OK;
}

// Put the card into programming mode. From here until the card answers after its reboot,
// the user's break key cannot end the program.
bool enter_programming() {
    plat_hold_break();
    card_begin(REG_FLASH);
    plat_delay_ms(PROGRAMMING_SETTLE_MS);
    return card_wait_value(ANSWER_PROGRAMMING);
}

// Bytes 0 to 511 of the block, each answered by the card; after the last byte of the image,
// the closing exchange of the card's protocol. Kept out of line so that the byte loop has the
// registers to itself: it must touch no memory but the block.
Failure send_block(uint8_t protocol, uint16_t index, bool last) {
    if (!port_send8(PORT_DATA_BYTE, block, UF2_BLOCK_SIZE - 1, ANSWER_TAKEN, WAIT_READ_LIMIT))
        return FAILURE_NOT_WRITING;
    port_write8(PORT_DATA_BYTE, block[UF2_BLOCK_SIZE - 1]);
    if (protocol == PROTOCOL_TIMED_WRITES) plat_delay_ms(index == 0 ? FIRST_BLOCK_WRITE_MS : BLOCK_WRITE_MS);
    if (!last) return card_wait_value(ANSWER_TAKEN) ? FAILURE_NONE : FAILURE_NOT_WRITING;
    if (protocol < PROTOCOL_CLOSING_EXCHANGE) return FAILURE_NONE;
    if (!card_wait_value(ANSWER_WRITTEN)) return FAILURE_NOT_DONE;
    card_begin(REG_FLASH);
    return FAILURE_NONE;
}

// The second pass: every block checked again (the file may have changed since) and sent.
// Block 0 is checked before the card is put into programming mode, so that a fault found
// there leaves the card untouched, with the status of the fault. A fault in a later block
// leaves the card in its boot loader, its image half sent, whatever the file's fault: the
// status of a card that stopped taking the firmware tells a batch file so.
uint16_t send_file(int16_t file, const char* name, uint8_t protocol) {
    uint16_t total = 1;
    for (uint16_t index = 0; index < total; ++index) {
        Failure failure = read_block(file);
        if (index == 0) total = announced_blocks();
        if (failure == FAILURE_NONE && !block_in_place(index, total)) failure = FAILURE_BLOCK_MISMATCH;
        if (failure != FAILURE_NONE) {
            if (index == 0) return fail(failure, name);
            rt_puts_err("\n");  // past the progress line
            fail(failure, name);
            return EXIT_FLASH_WRITE_FAILED;
        }
        if (index == 0) {
            if (!enter_programming()) return fail(FAILURE_NOT_PROGRAMMING, name);
            rt_flush();
            rt_errf("Preparing to program %d blocks...", total);
        }
        failure = send_block(protocol, index, index + 1 == total);
        if (failure != FAILURE_NONE) return fail(failure, name);
        print_flash_progress(uint16_t(index + 1), total);
    }
    return EXIT_OK;
}

}  // namespace

uint16_t flash_firmware(const char* name) {
    int16_t file = plat_open_read(name);
    if (file < 0) return fail(FAILURE_NO_FILE, name);
    uint8_t protocol = card_read8(REG_PROTOCOL);
    if (protocol < PROTOCOL_VERSION) {
        rt_outf("Older fw protocol version %d detected, upgrading firmware in compatibility mode\n", protocol);
    }
    uint16_t status = check_file(file, name);
    if (status == EXIT_OK && !plat_seek_start(file)) status = fail(FAILURE_NO_FILE, name);
    if (status == EXIT_OK) status = send_file(file, name, protocol);
    plat_close(file);
    if (status == EXIT_OK) {
        rt_puts_out("\nProgramming complete. Waiting for the card to reboot...\n");
        if (!card_wait_value(CARD_ID)) status = fail(FAILURE_NOT_ALIVE, name);
    }
    plat_release_break();
    if (status != EXIT_OK) return status;
    print_firmware_version();
    return EXIT_OK;
}

void print_flash_progress(uint16_t sent, uint16_t total) {
    FlashProgress& p = run_state.flash_progress;
    if (p.blocks_per_cell == 0) {
        // Rounded up, and in 32 bits so that the largest totals do not wrap.
        p.blocks_per_cell = uint16_t((uint32_t(total) + BAR_CELLS - 1) / BAR_CELLS);
        p.blocks_per_percent = uint16_t((uint32_t(total) + PERCENT_FULL - 1) / PERCENT_FULL);
        p.next_cell_at = p.blocks_per_cell;
        p.next_percent_at = p.blocks_per_percent;
    }
    if (sent == total) {
        p.cells = BAR_CELLS;
        p.percent = PERCENT_FULL;
    } else {
        for (; sent >= p.next_cell_at && p.cells < BAR_CELLS; ++p.cells) p.next_cell_at += p.blocks_per_cell;
        for (; sent >= p.next_percent_at && p.percent < PERCENT_FULL; ++p.percent) {
            p.next_percent_at += p.blocks_per_percent;
        }
    }
    bool bar = p.cells != p.shown_cells;
    if (!bar && p.percent == p.shown_percent) return;
    p.shown_cells = p.cells;
    p.shown_percent = p.percent;
    // "\r", the percentage in three columns and "%", then " [", the bar and "]" when it changed:
    // made here, not by the formatter, as it goes out at every percent of an update.
    char line[sizeof "\r100% [" - 1 + BAR_CELLS + sizeof "]"];
    line[0] = '\r';
    for (uint8_t at = 3, rest = p.percent; at; --at, rest = uint8_t(rest / 10))
        line[at] = rest || at == 3 ? char('0' + rest % 10) : ' ';
    line[4] = '%';
    char* end = line + 5;
    if (bar) {
        *end++ = ' ';
        *end++ = '[';
        rt_memset(end, '=', p.cells);
        rt_memset(end + p.cells, ' ', BAR_CELLS - p.cells);
        end += BAR_CELLS;
        *end++ = ']';
    }
    *end = 0;
    rt_puts_err(line);
}

bool program_firmware(const char* value, uint8_t, uint8_t, uint8_t) {
    if (rt_strlen(value) > FILE_NAME_MAX) {
        print_usage(0, false);
        return false;
    }
    rt_exit(uint8_t(flash_firmware(value)));
}
