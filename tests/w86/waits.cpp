// The byte wait (port_wait8) at its edge counts, against the emulated card rebooting: after a
// reboot the card answers BOOT_READS reads with 0xFF, then the card's ID from then on. Each
// row reboots the card, makes the plain reads it asks for, waits, marks the trace, then
// counts the plain reads up to the ID: so a wait that read one byte too many or too few
// shows in the count left, and in the trace. Every row runs twice: with its count and byte
// constant where the wait is made, and with both read from the table. The same source is
// built for the 386 and through the 8086 code generator; both must pass every row and leave
// the same trace. Then the same for the byte sender (port_send8), whose writes the booting
// card drops but the trace shows: each byte's wait is port_wait8's, no byte follows a wait
// that ran out, and a wait that ends keeps the count of bytes where it was. Then the text
// read (port_read_text8) cut by its count, whose control-character stop the CD list's
// end-to-end rows take on every processor. Last, the byte scans the output and the
// environment reading go through (platform/bytes.h), at their edges.
#include "card/registers.h"
#include "platform/bytes.h"
#include "platform/platform.h"
#include "platform/port_io.h"

namespace {

// As the state file of the run sets it: past 2 x 65,536, so that the wait's count of turns
// steps its high word.
constexpr uint32_t BOOT_READS = 140000;
constexpr uint16_t MARK_PORT = 0x80;  // decoded by nothing: only the trace sees the write

template <uint8_t EXPECTED, uint32_t READS>
__attribute__((noinline)) bool constant_wait() {
    return port_wait8(PORT_DATA_BYTE, EXPECTED, READS);
}

__attribute__((noinline)) bool variable_wait(uint8_t expected, uint32_t reads) {
    return port_wait8(PORT_DATA_BYTE, expected, reads);
}

struct WaitRow {
    const char* name;
    uint8_t expected;
    uint32_t reads;
    bool (*constant)();
    bool found;
    uint32_t left;    // plain reads after the wait up to and including the first ID
    uint32_t before;  // plain reads between the reboot and the wait
};
#define ROW(name, expected, reads, found, left) {name, expected, reads, constant_wait<expected, reads>, found, left, 0}

constexpr uint8_t BOOTING = 0xFF;
constexpr uint8_t NEVER = 0x00;
const WaitRow ROWS[] = {
    ROW("no reads", BOOTING, 0, false, BOOT_READS + 1),
    ROW("one read, found", BOOTING, 1, true, BOOT_READS),
    ROW("two reads, found on the first", BOOTING, 2, true, BOOT_READS),
    ROW("three reads, found on the first", BOOTING, 3, true, BOOT_READS),
    ROW("one read, not found", CARD_ID, 1, false, BOOT_READS),
    ROW("two reads, not found", CARD_ID, 2, false, BOOT_READS - 1),
    ROW("65535 reads", CARD_ID, 65535, false, BOOT_READS + 1 - 65535),
    ROW("65536 reads", CARD_ID, 65536, false, BOOT_READS + 1 - 65536),
    ROW("65537 reads", CARD_ID, 65537, false, BOOT_READS + 1 - 65537),
    ROW("131071 reads", CARD_ID, 131071, false, BOOT_READS + 1 - 131071),
    ROW("131072 reads", CARD_ID, 131072, false, BOOT_READS + 1 - 131072),
    ROW("131073 reads", CARD_ID, 131073, false, BOOT_READS + 1 - 131073),
    ROW("one read short", CARD_ID, BOOT_READS, false, 1),
    ROW("found on the last read", CARD_ID, BOOT_READS + 1, true, 1),
    ROW("found on the last but one", CARD_ID, BOOT_READS + 2, true, 1),
    ROW("found well inside the count", CARD_ID, WAIT_READ_LIMIT, true, 1),
    ROW("never found", NEVER, BOOT_READS + 5, false, 1),
};

template <uint8_t EXPECTED, uint32_t READS, uint16_t COUNT>
__attribute__((noinline)) bool constant_send() {
    static const uint8_t bytes[] = {0x11, 0x22, 0x33, 0x44};
    return port_send8(PORT_DATA_BYTE, bytes, COUNT, EXPECTED, READS);
}

#define SEND_ROW(name, expected, reads, count, found, left, before) \
    {name, expected, reads, constant_send<expected, reads, count>, found, left, before}
// Bytes go two to a turn on the 8086, an odd count entering at the second: so the rows take
// odd and even counts, and waits that end or run out at either byte of a turn. The rows with
// plain reads before the send have the card answer BOOTING up to a byte, CARD_ID after it.
const WaitRow SEND_ROWS[] = {
    SEND_ROW("send no byte", BOOTING, 1, 0, true, BOOT_READS + 1, 0),
    SEND_ROW("send 1 byte, answered at once", BOOTING, 1, 1, true, BOOT_READS, 0),
    SEND_ROW("send 3 bytes, each answered at once", BOOTING, 1, 3, true, BOOT_READS - 2, 0),
    SEND_ROW("send 4 bytes, each answered at once", BOOTING, 1, 4, true, BOOT_READS - 3, 0),
    SEND_ROW("send 3, the first wait of two reads runs out", CARD_ID, 2, 3, false, BOOT_READS - 1, 0),
    SEND_ROW("send 3, the first wait of 65537 reads runs out", CARD_ID, 65537, 3, false, BOOT_READS + 1 - 65537, 0),
    SEND_ROW("send 3, the second wait runs out", BOOTING, 2, 3, false, 1, BOOT_READS - 1),
    SEND_ROW("send 4, the second wait runs out", BOOTING, 2, 4, false, 1, BOOT_READS - 1),
    SEND_ROW("send 4, the third wait runs out", BOOTING, 3, 4, false, 1, BOOT_READS - 2),
    SEND_ROW("send 2, answered on the last read of the first wait", CARD_ID, BOOT_READS + 1, 2, true, 1, 0),
    SEND_ROW("send 3, the first wait ends on its last read", CARD_ID, 3, 3, true, 1, BOOT_READS - 2),
    SEND_ROW("send 4, the first wait ends on its last read", CARD_ID, 3, 4, true, 1, BOOT_READS - 2),
};

void reboot_card() {
    port_write8(PORT_CONTROL, REG_REBOOT);
    port_write8(PORT_DATA_BYTE, COMMAND_TRIGGER);
}

uint32_t reads_up_to_id() {
    uint32_t reads = 0;
    while (reads <= BOOT_READS + 1) {
        ++reads;
        if (port_read8(PORT_DATA_BYTE) == CARD_ID) break;
    }
    return reads;
}

void print(const char* text) {
    uint16_t length = 0;
    while (text[length]) ++length;
    plat_write(PLAT_STDOUT, text, length);
}

void print_number(uint32_t value) {
    char digits[11];
    int at = sizeof digits;
    digits[--at] = 0;
    do {
        digits[--at] = char('0' + value % 10);
        value /= 10;
    } while (value);
    print(digits + at);
}

// One run of a row: its line, and whether it came out as the row says.
bool run_row(const WaitRow& row, bool constant) {
    reboot_card();
    for (uint32_t read = 0; read < row.before; ++read) port_read8(PORT_DATA_BYTE);
    bool found = constant ? row.constant() : variable_wait(row.expected, row.reads);
    port_write8(MARK_PORT, found);
    uint32_t left = reads_up_to_id();
    bool right = found == row.found && left == row.left;
    print(right ? "pass " : "FAIL ");
    print(constant ? "constant " : "variable ");
    print(row.name);
    print(found ? ": found, " : ": not found, ");
    print_number(left);
    print(" reads left\r\n");
    return right;
}

struct ScanRow {
    const char* name;
    const char* text;
    char value;
    uint16_t count;
    uint16_t find, skip;  // bytes_find's and bytes_skip's answers
};
const ScanRow SCAN_ROWS[] = {
    {"scan of no byte", "aaab", 'a', 0, 0, 0},
    {"scan, the first byte", "abbb", 'a', 4, 0, 1},
    {"scan, the last byte", "bbba", 'a', 4, 3, 0},
    {"scan, past the count", "bbba", 'a', 3, 3, 0},
    {"scan, all the same", "aaaa", 'a', 4, 0, 4},
    {"scan for a line end", "ab\ncd", '\n', 5, 2, 0},
};

// The scans and the copies of the rows (bytes_copy_line with and without line ends).
bool scans_right() {
    bool right = true;
    for (const ScanRow& row : SCAN_ROWS) {
        bool row_right = bytes_find(row.text, row.value, row.count) == row.find &&
                         bytes_skip(row.text, row.value, row.count) == row.skip;
        print(row_right ? "pass " : "FAIL ");
        print(row.name);
        print("\r\n");
        right = right && row_right;
    }
    char copy[8] = "-------";
    bool copies = bytes_copy_line(copy, "ab\ncd", 5, true) == 3 && copy[2] == '\n' && copy[3] == '-' &&
                  bytes_copy_line(copy, "xy\nz", 4, false) == 4 && copy[3] == 'z' && copy[4] == '-';
    bool spans = bytes_span("ab\ncd", '\n' + 1, 0x80) == 2 && bytes_span("abc", '\n' + 1, 0x80) == 3 &&
                 bytes_span("a\x80", '\n' + 1, 0x80) == 1 && bytes_span("\x7f\x7f\x01", 0x7F, 0x80) == 2 &&
                 bytes_span("", '\n' + 1, 0x80) == 0;
    print(spans ? "pass spans\r\n" : "FAIL spans\r\n");
    bytes_copy(copy, "0123456", 0);
    copies = copies && copy[0] == 'x';
    print(copies ? "pass copies\r\n" : "FAIL copies\r\n");
    return right && copies && spans;
}

__attribute__((noinline)) uint16_t read_text(uint8_t* bytes, uint16_t count) {
    return port_read_text8(PORT_DATA_BYTE, bytes, count);
}

// No read for a count of 0; the booting card's plain bytes up to the count, and no more.
bool text_reads_right() {
    uint8_t bytes[4] = {0, 0, 0, 0};
    reboot_card();
    bool right = read_text(bytes, 0) == 0 && bytes[0] == 0 && reads_up_to_id() == BOOT_READS + 1;
    reboot_card();
    right = right && read_text(bytes, 3) == 3 && bytes[2] == BOOTING && bytes[3] == 0 &&
            reads_up_to_id() == BOOT_READS - 2;
    print(right ? "pass text reads\r\n" : "FAIL text reads\r\n");
    return right;
}

}  // namespace

uint8_t korvset_main(int, char**) {
    uint8_t status = 0;
    for (const WaitRow& row : ROWS) {
        if (!run_row(row, true)) status = 1;
        if (!run_row(row, false)) status = 1;
    }
    for (const WaitRow& row : SEND_ROWS)
        if (!run_row(row, true)) status = 1;
    if (!text_reads_right()) status = 1;
    if (!scans_right()) status = 1;
    return status;
}
