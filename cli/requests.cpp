// The handlers that record requests in the run state, for the driver to act on after the
// argument walk.
#include "card/modes.h"
#include "cli/handlers.h"
#include "runtime/rt.h"
#include "runtime/run_state.h"  // requested_mode, save_requested, env_apply

bool set_env_apply(const char*, uint8_t, uint8_t, uint8_t) {
    run_state.env_apply = 1;
    return true;
}

bool request_save(const char*, uint8_t, uint8_t, uint8_t) {
    run_state.save_requested = 1;
    return true;
}

// The modes a user may switch to: GUS to USB by name, and PSG by either of its chips.
bool request_mode(const char* value, uint8_t, uint8_t, uint8_t) {
    if (rt_strcasecmp(value, "TANDY") == 0 || rt_strcasecmp(value, "CMS") == 0) {
        run_state.requested_mode = MODE_PSG;
        return true;
    }
    for (uint8_t mode = MODE_GUS; mode <= MODE_USB; ++mode) {
        if (rt_strcasecmp(value, mode_names[mode]) == 0) {
            run_state.requested_mode = mode;
            return true;
        }
    }
    rt_errf("Invalid mode %s. Valid modes: gus, sb, mpu, psg, adlib, usb\n", value);
    return false;
}
