// Requests recorded during the argument walk, and the handlers that record them.
#include "cli/requests.h"

#include "card/modes.h"
#include "cli/handlers.h"
#include "runtime/rt.h"

uint8_t requested_mode;
uint8_t save_requested;
uint8_t env_apply;
uint8_t wifi_changed;

bool set_env_apply(const char*, uint16_t, uint16_t, uint16_t) {
    env_apply = 1;
    return true;
}

bool request_save(const char*, uint16_t, uint16_t, uint16_t) {
    save_requested = 1;
    return true;
}

// The modes a user may switch to: GUS to USB by name, and PSG by either of its chips.
bool request_mode(const char* value, uint16_t, uint16_t, uint16_t) {
    if (rt_strcasecmp(value, "TANDY") == 0 || rt_strcasecmp(value, "CMS") == 0) {
        requested_mode = MODE_PSG;
        return true;
    }
    for (uint8_t mode = MODE_GUS; mode <= MODE_USB; ++mode) {
        if (rt_strcasecmp(value, mode_names[mode]) == 0) {
            requested_mode = mode;
            return true;
        }
    }
    rt_eprintf("Invalid mode %s. Valid modes: gus, sb, mpu, psg, adlib, usb\n", value);
    return false;
}
