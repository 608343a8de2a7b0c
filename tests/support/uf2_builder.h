// UF2 files as the tests build them: valid images for the emulated card's flash, and blocks
// with any field set wrong on purpose.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "emucard/flash_unit.h"  // the UF2 block's magic numbers and layout

struct Uf2Block {
    uint32_t magic_start0 = UF2_MAGIC_START0;
    uint32_t magic_start1 = UF2_MAGIC_START1;
    uint32_t flags = 0;
    uint32_t address = 0;
    uint32_t payload_size = 0;  // as the header says; payload holds the bytes
    uint32_t number = 0;
    uint32_t total = 0;
    uint32_t family = 0;
    std::vector<uint8_t> payload;  // at most 476 bytes
    uint32_t magic_end = UF2_MAGIC_END;

    std::string bytes() const;  // the 512 bytes of the block
};

// A valid image of count blocks, each with payload_size bytes of made-up firmware, written
// one after the other into the card's flash.
std::vector<Uf2Block> uf2_image(uint32_t count, uint32_t payload_size = 256);
std::string uf2_file(const std::vector<Uf2Block>& blocks);

// CRC-32 of the payloads in block order, as the updated card names its image.
uint32_t uf2_payload_crc(const std::vector<Uf2Block>& blocks);
uint32_t crc32_of(const std::string& bytes);
