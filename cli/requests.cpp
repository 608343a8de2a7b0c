#include "cli/requests.h"

uint8_t requested_mode;
uint8_t save_requested;
uint8_t env_apply;
uint8_t wifi_changed;
