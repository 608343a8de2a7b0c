// The emulated ISA bus: a list of devices, each decoding the ports it claims. An access to a
// port that no device decodes finds nothing (reads all ones, writes vanish), as on a real bus.
#pragma once
#include <stdint.h>

#include <vector>

#include "hostbus/port_bus.h"

// A device on the bus: the card itself, or a device that the card emulates beside it.
class BusDevice : public PortBus {
public:
    // Whether the device answers on port. Asked on every access: a device whose base port is
    // a setting follows that setting at once.
    virtual bool decodes(uint16_t port) const = 0;
};

class DeviceBus : public PortBus {
public:
    // Put device on the bus; the first device attached that decodes a port gets its accesses.
    void attach(BusDevice* device) { devices_.push_back(device); }

    uint8_t read8(uint16_t port) override;
    uint16_t read16(uint16_t port) override;
    void write8(uint16_t port, uint8_t value) override;
    void write16(uint16_t port, uint16_t value) override;
    // Time passes for every device alike.
    void delay_ms(uint32_t ms) override;

private:
    BusDevice* decoder(uint16_t port) const;

    std::vector<BusDevice*> devices_;
};
