// WiFi control.
#include "wifi/wifi.h"

#include "card/card_io.h"
#include "card/registers.h"
#include "platform/port_io.h"
#include "runtime/rt.h"

namespace {
constexpr uint8_t WIFI_STATUS_REQUEST = 0x00;
constexpr uint8_t WIFI_STATUS_END = 0x00;
constexpr uint8_t WIFI_STATUS_NOT_READY = 0xFF;
}  // namespace

void print_wifi_status() {
    card_begin(REG_WIFI_STATUS);
    port_write8(PORT_DATA_BYTE, WIFI_STATUS_REQUEST);
    rt_puts_out("WiFi status: ");
    uint16_t not_ready = 0;
    for (uint32_t reads = 0;; ++reads) {
        if (reads == WIFI_STATUS_READS_MAX) {
            rt_puts_out("Error getting WiFI status\n");
            break;
        }
        uint8_t byte = port_read8(PORT_DATA_BYTE);
        if (byte == WIFI_STATUS_END) break;
        if (byte != WIFI_STATUS_NOT_READY) {
            rt_putc_out(card_text_shown(byte));
        } else if (++not_ready >= WIFI_STATUS_NOT_READY_MAX) {
            rt_puts_out("Error getting WiFI status\n");
            break;
        }
    }
    rt_putc_out('\n');
}
