// WiFi control: the network name and password, and the card's WiFi status text.
#pragma once

// Ask the card for its WiFi status and print it as one line.
void print_wifi_status();
