// The emulated ISA bus.
#include "hostbus/device_bus.h"

// Searches in attach order and keeps no result between accesses, so a device's changed base port
// takes effect at the next one.
BusDevice* DeviceBus::decoder(uint16_t port) const {
    for (BusDevice* device : devices_) {
        if (device->decodes(port)) return device;
    }
    return nullptr;
}

uint8_t DeviceBus::read8(uint16_t port) {
    BusDevice* device = decoder(port);
    return device ? device->read8(port) : 0xFF;
}

uint16_t DeviceBus::read16(uint16_t port) {
    BusDevice* device = decoder(port);
    // The whole word goes to the device decoding port; port + 1 is not looked up separately.
    return device ? device->read16(port) : 0xFFFF;
}

void DeviceBus::write8(uint16_t port, uint8_t value) {
    if (BusDevice* device = decoder(port)) device->write8(port, value);
}

void DeviceBus::write16(uint16_t port, uint16_t value) {
    if (BusDevice* device = decoder(port)) device->write16(port, value);
}

void DeviceBus::delay_ms(uint32_t ms) {
    for (BusDevice* device : devices_) device->delay_ms(ms);
}
