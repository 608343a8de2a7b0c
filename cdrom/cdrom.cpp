// CD-ROM image control.
#include "cdrom/cdrom.h"

#include "card/card_io.h"
#include "card/registers.h"
#include "console/paging.h"
#include "platform/platform.h"
#include "platform/port_io.h"
#include "status/exit_status.h"
#include "runtime/rt.h"

namespace {

constexpr uint8_t CD_LIST_END = 0x04;    // ends the image list
constexpr uint8_t CD_NAME_END = 0x00;    // ends one name of it

// One entry of the list, its mark included, as one paged line. Numbers past 255 cannot be the
// 8-bit loaded number, so they are never marked.
void print_cd_entry(uint32_t number, uint8_t loaded, const char* name) {
    print_paged("%s %2d: %s\n", number == loaded ? "*" : " ", (int)number, name);
}

// Read the names after the second select of REG_CD_LIST. A name is cut to its first
// CARD_STRING_MAX bytes, shown as card_text_shown shows them; bytes of a name the card never
// ended are dropped. False when the
// card does not end the list within CD_LIST_BYTES_MAX bytes.
bool print_cd_entries(uint8_t loaded) {
    char name[CARD_STRING_MAX + 1];
    uint16_t length = 0;
    uint32_t number = 1;
    for (uint32_t reads = 0; reads < CD_LIST_BYTES_MAX; ++reads) {
        uint8_t byte = port_read8(PORT_DATA_BYTE);
        if (byte == CD_LIST_END) return true;
        if (byte == CD_NAME_END) {
            name[length] = 0;
            print_cd_entry(number++, loaded, name);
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
    rt_printf("CD-ROM emulation on port %x, image auto-advance %s\n", (unsigned)port,
              auto_advance ? "enabled" : "disabled");
    print_cd_loaded();
}
