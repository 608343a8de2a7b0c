// Building UF2 files for the tests.
#include "support/uf2_builder.h"

#include "emucard/flash_unit.h"

namespace {

void put32(std::string& s, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + i] = char(v >> (8 * i));
}

}  // namespace

std::string Uf2Block::bytes() const {
    std::string s(UF2_BLOCK_SIZE, '\0');
    const uint32_t header[] = {magic_start0, magic_start1, flags, address, payload_size, number, total, family};
    for (size_t i = 0; i < 8; ++i) put32(s, 4 * i, header[i]);
    for (size_t i = 0; i < payload.size() && i < UF2_PAYLOAD_MAX; ++i) s[UF2_PAYLOAD_AT + i] = char(payload[i]);
    put32(s, UF2_BLOCK_SIZE - 4, magic_end);
    return s;
}

std::vector<Uf2Block> uf2_image(uint32_t count, uint32_t payload_size) {
    std::vector<Uf2Block> blocks(count);
    uint32_t seed = 0x12345678;
    for (uint32_t n = 0; n < count; ++n) {
        Uf2Block& b = blocks[n];
        b.address = FIRMWARE_FLASH_BASE + n * payload_size;
        b.payload_size = payload_size;
        b.number = n;
        b.total = count;
        b.payload.resize(payload_size);
        for (uint8_t& byte : b.payload) {
            seed = seed * 1103515245u + 12345u;
            byte = uint8_t(seed >> 16);
        }
    }
    return blocks;
}

std::string uf2_file(const std::vector<Uf2Block>& blocks) {
    std::string s;
    for (const Uf2Block& b : blocks) s += b.bytes();
    return s;
}

uint32_t uf2_payload_crc(const std::vector<Uf2Block>& blocks) {
    uint32_t crc = 0;
    for (const Uf2Block& b : blocks) {
        // A payload size past the block's room counts as the room.
        std::string block = b.bytes();
        size_t size = b.payload_size < UF2_PAYLOAD_MAX ? b.payload_size : UF2_PAYLOAD_MAX;
        crc = crc32_update(crc, reinterpret_cast<const uint8_t*>(block.data()) + UF2_PAYLOAD_AT, size);
    }
    return crc;
}

uint32_t crc32_of(const std::string& bytes) {
    return crc32_update(0, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}
