// The GUS that the card emulates in GUS mode: a device of its own on the bus, at the card's
// GUS base port, answering the GF1 ports that reach its DRAM and its reset and mix controls.
#pragma once
#include <stdint.h>

#include <unordered_map>

#include "emucard/card_state.h"
#include "hostbus/device_bus.h"

class EmulatedGus : public BusDevice {
public:
    // GF1 ports, relative to the base port.
    static constexpr uint16_t MIX_CONTROL = 0x000;
    static constexpr uint16_t REGISTER_SELECT = 0x103;
    static constexpr uint16_t DATA_LOW = 0x104;   // low byte of a 16-bit register
    static constexpr uint16_t DATA_HIGH = 0x105;  // high byte, or an 8-bit register
    static constexpr uint16_t DRAM_IO = 0x107;

    // GF1 global registers it keeps.
    static constexpr uint8_t DRAM_ADDRESS_LOW = 0x43;   // 16 bits
    static constexpr uint8_t DRAM_ADDRESS_HIGH = 0x44;  // 8 bits: address bits 16 to 19
    static constexpr uint8_t RESET = 0x4C;              // 8 bits

    static constexpr uint32_t DRAM_SIZE = 1u << 20;

    // The card's state decides where and whether the GUS answers: the card present and
    // running in GUS mode, "gus": {"answers": true}, at the live gus_port setting.
    explicit EmulatedGus(const CardState& card);

    bool decodes(uint16_t port) const override;
    uint8_t read8(uint16_t port) override;
    // A 16-bit access is two byte accesses, at port and port + 1, as the GF1 decodes it.
    uint16_t read16(uint16_t port) override;
    void write8(uint16_t port, uint8_t value) override;
    void write16(uint16_t port, uint16_t value) override;
    void delay_ms(uint32_t) override {}

    uint8_t mix_control() const { return mix_control_; }
    uint8_t reset_register() const { return reset_; }
    uint32_t dram_address() const { return dram_address_; }

private:
    bool answers() const;
    uint16_t base() const;
    void write_register_byte(bool high, uint8_t value);

    const CardState& card_;
    int gus_port_row_;  // gus_port in the card's settings

    uint8_t selected_ = 0;
    uint32_t dram_address_ = 0;
    uint8_t mix_control_ = 0;
    uint8_t reset_ = 0;
    std::unordered_map<uint32_t, uint8_t> dram_;  // written bytes; the rest reads 0
};
