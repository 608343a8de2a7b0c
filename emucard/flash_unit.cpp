// The boot loader of the emulated card.
#include "emucard/flash_unit.h"

#include <stdio.h>

namespace {

constexpr uint8_t ANSWER_PROGRAMMING = 0x00;
constexpr uint8_t ANSWER_TAKEN = 0x01;
constexpr uint8_t ANSWER_WRITTEN = 0xFE;
constexpr uint8_t ANSWER_NOTHING = 0xFF;

// Protocol 1 writes each block without telling when it is done: the first takes long, as
// the flash is erased then.
constexpr uint8_t PROTOCOL_TIMED_WRITES = 1;
constexpr uint64_t FIRST_BLOCK_WRITE_MS = 5000;
constexpr uint64_t BLOCK_WRITE_MS = 25;
// Protocol 2 and above say when the image is written and wait for a closing command.
constexpr uint8_t PROTOCOL_CLOSING_EXCHANGE = 2;

}  // namespace

uint32_t crc32_update(uint32_t crc, const uint8_t* data, size_t size) {
    crc = ~crc;
    for (size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

const char* const UPDATED_FIRMWARE = "4.1.0 emulated";

std::string updated_firmware_text(uint32_t payload_crc) {
    char text[64];
    snprintf(text, sizeof text, "%s, image %08x", UPDATED_FIRMWARE, payload_crc);
    return text;
}

void FlashUnit::select(uint8_t reg, bool prefixed) {
    if (reg != card_reg::FLASH || !prefixed) return;
    switch (stage_) {
    case Stage::IDLE:
        received_ = 0;
        blocks_taken_ = 0;
        total_ = 0;
        crc_ = 0;
        busy_until_ms_ = 0;
        answer_ = ANSWER_PROGRAMMING;
        stage_ = state_.faults.flash == FlashFault::NO_PROGRAMMING_MODE ? Stage::STUCK : Stage::RECEIVING;
        break;
    case Stage::WRITTEN: finish(); break;
    default: break;  // no command in the middle of an image
    }
}

uint8_t FlashUnit::read8(uint8_t) {
    switch (stage_) {
    case Stage::RECEIVING:
    case Stage::HALTING: return answer_;
    case Stage::WRITTEN: return state_.faults.flash == FlashFault::NOT_DONE ? ANSWER_TAKEN : ANSWER_WRITTEN;
    default: return ANSWER_NOTHING;
    }
}

void FlashUnit::write8(uint8_t, uint8_t value) {
    if (stage_ == Stage::HALTING) stage_ = Stage::STUCK;  // this byte is never answered
    if (stage_ != Stage::RECEIVING) return;
    if (state_.protocol == PROTOCOL_TIMED_WRITES && clock_ms_ < busy_until_ms_) return;  // lost
    block_[received_++] = value;
    answer_ = ANSWER_TAKEN;
    if (received_ == block_.size()) block_complete();
}

uint32_t FlashUnit::field(size_t offset) const {
    return uint32_t(block_[offset]) | uint32_t(block_[offset + 1]) << 8 | uint32_t(block_[offset + 2]) << 16 |
           uint32_t(block_[offset + 3]) << 24;
}

// As the loader checks a block, and as the program checks the file: the magic numbers, the
// block's place, and in block 0 a total of at least one block in its low 16 bits. Flags,
// address, payload size and family are the image's business, not the loader's.
bool FlashUnit::block_valid() const {
    return field(0) == UF2_MAGIC_START0 && field(4) == UF2_MAGIC_START1 && field(508) == UF2_MAGIC_END &&
           field(20) == blocks_taken_ && (blocks_taken_ > 0 || (field(24) & 0xFFFF) != 0);
}

void FlashUnit::block_complete() {
    received_ = 0;
    if (!block_valid()) {
        stage_ = Stage::STUCK;
        return;
    }
    if (blocks_taken_ == 0) total_ = field(24) & 0xFFFF;
    uint32_t payload = field(16) < UF2_PAYLOAD_MAX ? field(16) : UF2_PAYLOAD_MAX;
    crc_ = crc32_update(crc_, block_.data() + UF2_PAYLOAD_AT, payload);
    ++blocks_taken_;
    if (state_.faults.flash == FlashFault::STOP_ACKING) {
        stage_ = Stage::HALTING;  // block 0 is taken and answered; nothing after it is
        return;
    }
    if (state_.protocol == PROTOCOL_TIMED_WRITES) {
        busy_until_ms_ = clock_ms_ + (blocks_taken_ == 1 ? FIRST_BLOCK_WRITE_MS : BLOCK_WRITE_MS);
    }
    if (blocks_taken_ < total_) return;
    if (state_.protocol >= PROTOCOL_CLOSING_EXCHANGE) stage_ = Stage::WRITTEN;
    else if (state_.faults.flash == FlashFault::NOT_DONE) stage_ = Stage::STUCK;
    else finish();  // the old protocols restart by themselves
}

void FlashUnit::finish() {
    stage_ = Stage::IDLE;
    updated_(updated_firmware_text(crc_));
}
