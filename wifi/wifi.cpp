// WiFi control.
#include "wifi/wifi.h"

void print_wifi_status() {}
