// The emulated bus: each device gets the accesses of the ports it decodes, nothing answers
// elsewhere, and time passes for every device.
#include <gtest/gtest.h>

#include "emucard/emulated_card.h"
#include "hostbus/device_bus.h"

namespace {

// A device at 0x300 to 0x30F that answers with the low byte of the port and keeps what it
// is sent.
class ProbeDevice : public BusDevice {
public:
    bool decodes(uint16_t port) const override { return port >= 0x300 && port <= 0x30F; }
    uint8_t read8(uint16_t port) override { return (uint8_t)port; }
    uint16_t read16(uint16_t port) override { return (uint16_t)(0xAB00 | (port & 0xFF)); }
    void write8(uint16_t port, uint8_t value) override { last = (uint32_t)port << 16 | value; }
    void write16(uint16_t port, uint16_t value) override { last = (uint32_t)port << 16 | value; }
    void delay_ms(uint32_t ms) override { clock += ms; }
    uint32_t last = 0;
    uint64_t clock = 0;
};

TEST(DeviceBus, EachDeviceAnswersOnItsOwnPortsOnly) {
    EmulatedCard card;
    ProbeDevice probe;
    DeviceBus bus;
    bus.attach(&card);
    bus.attach(&probe);

    bus.write8(0x1D0, 0xCC);
    bus.write8(0x1D0, 0x00);
    EXPECT_EQ(0xDD, bus.read8(0x1D2));
    EXPECT_EQ(0x0F, bus.read8(0x30F));
    EXPECT_EQ(0xAB05, bus.read16(0x305));
    bus.write16(0x300, 0x1234);
    EXPECT_EQ(0x03001234u, probe.last);

    // Nothing decodes these: all ones, and a write reaches no one.
    for (uint16_t port : {0x1CF, 0x1D3, 0x2FF, 0x310, 0x388}) {
        SCOPED_TRACE(port);
        EXPECT_EQ(0xFF, bus.read8(port));
        EXPECT_EQ(0xFFFF, bus.read16(port));
        bus.write8(port, 0x55);
    }
    EXPECT_EQ(0x03001234u, probe.last);

    bus.delay_ms(100);
    EXPECT_EQ(100u, card.clock_ms());
    EXPECT_EQ(100u, probe.clock);
}

TEST(DeviceBus, AnEmptyBusAnswersNothing) {
    DeviceBus bus;
    EXPECT_EQ(0xFF, bus.read8(0x1D2));
    EXPECT_EQ(0xFFFF, bus.read16(0x1D1));
}

}  // namespace
