// CD-ROM image control.
#include "cdrom/cdrom.h"

#include "card/card_io.h"
#include "card/registers.h"
#include "console/paging.h"
#include "platform/bytes.h"
#include "platform/platform.h"
#include "platform/port_io.h"
#include "status/exit_status.h"
#include "runtime/rt.h"

namespace {

constexpr uint8_t CD_LIST_END = 0x04;    // ends the image list
constexpr uint8_t CD_NAME_END = 0x00;    // ends one name of it

// An entry's line: its mark, a blank, the number right-aligned in two columns or more, ": "
// and the name. The name is read into the line itself, after the widest number (65,536: each
// entry takes a byte of the list), and the number is kept as text there and counted up in
// place: no division for each entry, whose line goes out as it stands.
constexpr uint16_t NUMBER_END = 7;          // past the number's last digit
constexpr uint16_t NARROW_FIRST = NUMBER_END - 2;  // the first digit's place when two or fewer
constexpr uint16_t NAME_AT = NUMBER_END + 2;
constexpr char BEFORE_FIRST_ENTRY[] = "      0: ";  // NAME_AT bytes: the number, one less

// The line's number one up: the last digit up, the nines before it carried; returns the first
// digit's place, first as it was or one further left.
uint16_t count_up(char* line, uint16_t first) {
    uint16_t at = NUMBER_END - 1;
    for (; line[at] == '9'; --at) line[at] = '0';
    if (at < first) {
        line[at] = '1';
        return at;
    }
    ++line[at];
    return first;
}

// Read the names after the second select of REG_CD_LIST. A name is cut to its first
// CARD_STRING_MAX bytes, shown as card_text_shown shows them; bytes of a name the card never
// ended are dropped. False when the card does not end the list within CD_LIST_BYTES_MAX bytes.
// The plain bytes of a name come in a run, into the name as they are; the byte that ends a run
// (a control character, or the last that fits) is looked at alone.
bool print_cd_entries(uint8_t loaded) {
    // The number and ": ", the name so far, then the byte that ended the run, or "\n" and 0.
    char line[NAME_AT + CARD_STRING_MAX + 2];
    char* name = line + NAME_AT;
    constexpr uint16_t NAME_ROOM = CARD_STRING_MAX + 1;
    bytes_copy(line, BEFORE_FIRST_ENTRY, NAME_AT);
    uint16_t first = NUMBER_END - 1;
    uint16_t length = 0;  // at most CARD_STRING_MAX
    uint32_t number = 0;
    for (uint32_t left = CD_LIST_BYTES_MAX; left;) {
        uint16_t room = uint16_t(NAME_ROOM - length);
        uint16_t reads = port_read_text8(PORT_DATA_BYTE, reinterpret_cast<uint8_t*>(name + length),
                                         left < room ? uint16_t(left) : room);
        left -= reads;
        length = uint16_t(length + reads - 1);
        uint8_t byte = uint8_t(name[length]);
        if (byte == CD_LIST_END) return true;
        if (byte == CD_NAME_END) {
            first = count_up(line, first);
            uint16_t start = uint16_t((first < NARROW_FIRST ? first : NARROW_FIRST) - 2);
            // Numbers past 255 cannot be the 8-bit loaded number, so they are never marked.
            line[start] = ++number == loaded ? '*' : ' ';
            line[start + 1] = ' ';  // a mark of a shorter number may have stood here
            name[length] = '\n';
            name[length + 1] = 0;
            print_paged(line + start);
            length = 0;
        } else if (length < CARD_STRING_MAX) {
            name[length++] = card_text_shown(byte);
        }
    }
    return false;
}

}  // namespace

uint8_t wait_cd_status() {
    card_begin(REG_CD_STATUS);
    uint8_t status = CD_STATUS_BUSY;
    for (uint16_t poll = 0; poll < CD_STATUS_POLLS && status == CD_STATUS_BUSY; ++poll) {
        plat_delay_ms(CD_STATUS_POLL_MS);
        status = port_read8(PORT_DATA_BYTE);
    }
    return status;
}

uint8_t list_cd_images() {
    card_begin(REG_CD_LOAD);
    uint8_t loaded = port_read8(PORT_DATA_BYTE);  // read before the request changes anything
    print_paged("Listing CD images on USB drive:\n");
    card_select(REG_CD_LIST);
    uint8_t status = wait_cd_status();
    if (status == CD_STATUS_BUSY) {
        put_text("Timeout getting CD image list\n");
        return EXIT_CARD_LOST;
    }
    if (status == CD_STATUS_FAILED) {
        put_text("Error getting CD image list: ");
        card_print_string(REG_CD_ERROR);
        return EXIT_CARD_LOST;
    }
    card_select(REG_CD_LIST);
    if (!print_cd_entries(loaded)) {
        put_text("Error getting CD image list: list too long\n");
        return EXIT_CARD_LOST;
    }
    put_text(loaded ? "Currently loaded image marked with \"*\".\n" : "No image currently loaded.\n");
    put_text("Run \"korvset /cdload n\" to load the nth image in the above list, 0 to unload.\n");
    return EXIT_OK;
}

uint8_t print_cd_loaded() {
    if (card_read8(REG_CD_LOAD) == 0) {
        put_text("No CD image loaded.\n");
        return EXIT_CD_NONE_LOADED;
    }
    put_text("CD image loaded: ");
    card_print_string(REG_CD_NAME);
    return EXIT_OK;
}

uint8_t finish_cd_load() {
    uint8_t status = wait_cd_status();
    if (status == CD_STATUS_BUSY) {
        put_text("Timeout loading CD image.\n");
        return EXIT_CARD_LOST;
    }
    if (status == CD_STATUS_FAILED) {
        put_text("Error loading CD image: ");
        card_print_string(REG_CD_ERROR);
        return EXIT_CD_LOAD_FAILED;
    }
    return print_cd_loaded();
}

void report_cdrom() {
    uint8_t auto_advance = card_read8(REG_CD_AUTO);
    uint16_t port = card_read16(REG_CD_PORT);
    rt_outf("CD-ROM emulation on port %x, image auto-advance %s\n", (unsigned)port,
              auto_advance ? "enabled" : "disabled");
    print_cd_loaded();
}
