// Handlers of the CD-ROM and WiFi options: thin steps over cdrom/ and wifi/. The CD actions and
// /wifistatus end the program with the status of what they did.
#include "cdrom/cdrom.h"
#include "card/card_io.h"
#include "cli/handlers.h"
#include "status/exit_status.h"
#include "runtime/rt.h"
#include "runtime/run_state.h"  // wifi_changed
#include "wifi/wifi.h"

bool run_cd_list(const char*, uint8_t, uint8_t, uint8_t) { rt_exit(list_cd_images()); }

// A refused number was never sent, so there is no command to wait for: the run ends as for
// any refused value.
bool run_cd_load(const char* value, uint8_t reg, uint8_t, uint8_t) {
    if (!set_byte(value, reg, 0, CD_LOAD_NUMBER_MAX)) return false;
    rt_exit(finish_cd_load());
}

bool run_cd_load_name(const char* value, uint8_t reg, uint8_t, uint8_t) {
    card_write_string(reg, value, CD_NAME_SEND_MAX);
    rt_exit(finish_cd_load());
}

bool set_wifi_ssid(const char* value, uint8_t reg, uint8_t, uint8_t) {
    run_state.wifi_changed = 1;
    card_write_string(reg, value, WIFI_SSID_SEND_MAX);
    return true;
}

bool set_wifi_password(const char* value, uint8_t reg, uint8_t, uint8_t) {
    run_state.wifi_changed = 1;
    card_write_string(reg, value, WIFI_PASS_SEND_MAX);
    return true;
}

// The empty password: only the terminating 0 goes out.
bool clear_wifi_password(const char*, uint8_t reg, uint8_t, uint8_t) {
    run_state.wifi_changed = 1;
    card_write_string(reg, "", 1);
    return true;
}

bool run_wifi_status(const char*, uint8_t, uint8_t, uint8_t) {
    print_wifi_status();
    rt_exit(EXIT_OK);
}
