// WiFi control: the network name and password, and the card's WiFi status text.
#pragma once
#include <stdint.h>

constexpr int16_t WIFI_SSID_SEND_MAX = 32;  // characters of a network name sent
constexpr int16_t WIFI_PASS_SEND_MAX = 63;  // characters of a WPA/WPA2 password sent
// Reads of "no character ready" allowed for one status text, over the whole text.
constexpr uint16_t WIFI_STATUS_NOT_READY_MAX = 10000;
// Reads of one status text in all: a card that never ends its text is given up on.
constexpr uint32_t WIFI_STATUS_READS_MAX = 65536;

// Ask the card for its WiFi status and print it as one line.
void print_wifi_status();
