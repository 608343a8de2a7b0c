// Requests that options record during the argument walk; the driver acts on them after it.
#pragma once
#include <stdint.h>

extern uint8_t requested_mode;  // 0: none; else the mode to switch to
extern uint8_t save_requested;  // /save
extern uint8_t env_apply;       // /gusenv, /sbenv
extern uint8_t wifi_changed;    // /wifissid, /wifipass, /wifinopass
