// The emulated GUS.
#include "emucard/emulated_gus.h"

namespace {

// Claims ports only while the card's live state allows it. The program writes a register number to
// the select port, then its value through the data ports; the DRAM address built that way picks
// the byte that DRAM accesses reach, and it does not advance by itself.
constexpr uint8_t MODE_GUS = 1;
constexpr uint32_t DRAM_HIGH_BITS = 0x0F0000;

}  // namespace

EmulatedGus::EmulatedGus(const CardState& card)
    : card_(card), gus_port_row_(setting_index_by_name("gus_port")) {}

bool EmulatedGus::answers() const { return card_.present && card_.mode == MODE_GUS && card_.gus.answers; }

uint16_t EmulatedGus::base() const { return card_.registers[gus_port_row_]; }

bool EmulatedGus::decodes(uint16_t port) const {
    if (!answers()) return false;
    // Wraps in 16 bits: port 0x23F at base 0x240 gives 0xFFFF, which matches nothing.
    uint16_t offset = (uint16_t)(port - base());
    return offset == MIX_CONTROL || offset == REGISTER_SELECT || offset == DATA_LOW || offset == DATA_HIGH ||
           offset == DRAM_IO;
}

uint8_t EmulatedGus::read8(uint16_t port) {
    switch ((uint16_t)(port - base())) {
    case REGISTER_SELECT: return selected_;
    case DRAM_IO: {
        // Looking up with find adds no entry for an unwritten byte.
        auto it = dram_.find(dram_address_);
        return it == dram_.end() ? 0 : it->second;
    }
    default: return 0xFF;
    }
}

uint16_t EmulatedGus::read16(uint16_t port) {
    uint8_t high = decodes((uint16_t)(port + 1)) ? read8((uint16_t)(port + 1)) : 0xFF;
    return (uint16_t)(read8(port) | high << 8);
}

void EmulatedGus::write8(uint16_t port, uint8_t value) {
    switch ((uint16_t)(port - base())) {
    case MIX_CONTROL: mix_control_ = value; break;
    case REGISTER_SELECT: selected_ = value; break;
    case DATA_LOW: write_register_byte(false, value); break;
    case DATA_HIGH: write_register_byte(true, value); break;
    case DRAM_IO: dram_[dram_address_] = value; break;
    default: break;
    }
}

void EmulatedGus::write16(uint16_t port, uint16_t value) {
    // The low byte goes first: 0x1243 at the select port selects 0x43, then puts 0x12 in the
    // address's low byte.
    write8(port, (uint8_t)value);
    if (decodes((uint16_t)(port + 1))) write8((uint16_t)(port + 1), (uint8_t)(value >> 8));
}

// A byte of the selected register through the data-low or data-high port. The 8-bit
// registers take their value from the data-high port only.
void EmulatedGus::write_register_byte(bool high, uint8_t value) {
    switch (selected_) {
    case DRAM_ADDRESS_LOW:
        // Each half keeps the other bits: high byte 0xAB turns 0x51234 into 0x5AB34.
        dram_address_ = high ? (dram_address_ & ~0xFF00u) | (uint32_t)value << 8 : (dram_address_ & ~0xFFu) | value;
        break;
    case DRAM_ADDRESS_HIGH:
        // Only the value's low four bits count, so 0x25 sets bits 16 to 19 to 5.
        if (high) dram_address_ = (dram_address_ & ~DRAM_HIGH_BITS) | ((uint32_t)value << 16 & DRAM_HIGH_BITS);
        break;
    case RESET:
        if (high) reset_ = value;
        break;
    default:
        break;
    }
}
