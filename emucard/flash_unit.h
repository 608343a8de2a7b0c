// The card's boot loader behind REG_FLASH: it takes a UF2 image one byte per write in the
// exchange of the protocol version the card runs, checks every block as it completes, and
// runs the new image only once the whole image has arrived intact. Until then the old image
// stays in the card's flash.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <array>
#include <functional>
#include <string>

#include "emucard/card_state.h"
#include "emucard/register_unit.h"

// Where images for the card are usually linked to run: the flash as the card's processor maps
// it. The loader places the image by its block numbers and does not judge a block's address.
constexpr uint32_t FIRMWARE_FLASH_BASE = 0x10000000;
// The UF2 block as the boot loader reads it: its magic numbers, where its payload starts, and
// the payload a block can carry (a larger payload size in a header counts as this).
constexpr size_t UF2_BLOCK_SIZE = 512;
constexpr uint32_t UF2_MAGIC_START0 = 0x0A324655;
constexpr uint32_t UF2_MAGIC_START1 = 0x9E5D5157;
constexpr uint32_t UF2_MAGIC_END = 0x0AB16F30;
constexpr size_t UF2_PAYLOAD_AT = 32;
constexpr uint32_t UF2_PAYLOAD_MAX = 476;

// The firmware an update brings, as its version text begins.
extern const char* const UPDATED_FIRMWARE;

// The CRC-32 (the common reflected 0xEDB88320 one) of size more bytes after crc, which is 0
// for the first.
uint32_t crc32_update(uint32_t crc, const uint8_t* data, size_t size);

// The version text of an updated card: UPDATED_FIRMWARE and the CRC-32 of the image's
// payload bytes, in block order, so that a test sees that every byte arrived.
std::string updated_firmware_text(uint32_t payload_crc);

class FlashUnit : public RegisterUnit {
public:
    // clock_ms is the card's clock; updated is called with the new version text once a whole,
    // valid image has been written and the card is to run it.
    FlashUnit(const CardState& state, const uint64_t& clock_ms, std::function<void(const std::string&)> updated)
        : state_(state), clock_ms_(clock_ms), updated_(std::move(updated)) {}

    // The prefixed select enters programming; after the whole image it closes the update.
    void select(uint8_t reg, bool prefixed) override;
    uint8_t read8(uint8_t reg) override;
    void write8(uint8_t reg, uint8_t value) override;
    void reset() override { stage_ = Stage::IDLE; }

    // In the boot loader: from entering programming until the new image runs. The loader
    // decodes no register but its own.
    bool programming() const { return stage_ != Stage::IDLE; }

private:
    enum class Stage : uint8_t {
        IDLE,       // the firmware runs; not programming
        RECEIVING,  // taking bytes: 0x00 before the first, 0x01 after each
        HALTING,    // the "stop_acking" fault after block 0: 0x01 until the next byte comes
        WRITTEN,    // the whole image is written: 0xFE, waiting for the closing select
        STUCK,      // a fault or a bad block: the loader answers nothing any more
    };

    void block_complete();
    bool block_valid() const;
    uint32_t field(size_t offset) const;
    void finish();

    const CardState& state_;
    const uint64_t& clock_ms_;
    std::function<void(const std::string&)> updated_;

    Stage stage_ = Stage::IDLE;
    uint8_t answer_ = 0;
    std::array<uint8_t, 512> block_{};
    size_t received_ = 0;        // bytes of the current block
    uint32_t blocks_taken_ = 0;  // whole, valid blocks
    uint32_t total_ = 0;         // blocks of the image: the low 16 bits of block 0's total
    uint32_t crc_ = 0;           // of the payloads so far
    uint64_t busy_until_ms_ = 0; // protocol 1: writing a block; bytes sent meanwhile are lost
};
