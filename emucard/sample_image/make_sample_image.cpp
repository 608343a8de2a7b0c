// make_sample_image FILE: writes a small, valid firmware image for the emulated card, so that
// a firmware update can be tried without a real image. Its blocks are laid out as firmware
// images usually are: 256 payload bytes each, one after the other from the address the card's
// flash is mapped at. The payload is a fixed text, so the updated card's version text (which
// names the payload's CRC-32) is the same on every build.
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "emucard/flash_unit.h"  // FIRMWARE_FLASH_BASE, the UF2 block

namespace {

constexpr uint32_t PAYLOAD_SIZE = 256;
constexpr uint32_t BLOCK_COUNT = 4;

const char* const PAYLOAD_TEXT = "Korvane sample firmware for the emulated card. ";

void put32(std::string& block, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) block[at + i] = char(value >> (8 * i));
}

std::string block(uint32_t number, const std::string& payload) {
    std::string b(UF2_BLOCK_SIZE, '\0');
    const uint32_t header[] = {UF2_MAGIC_START0, UF2_MAGIC_START1, 0, FIRMWARE_FLASH_BASE + number * PAYLOAD_SIZE,
                               PAYLOAD_SIZE, number, BLOCK_COUNT, 0};
    for (size_t i = 0; i < 8; ++i) put32(b, 4 * i, header[i]);
    b.replace(UF2_PAYLOAD_AT, PAYLOAD_SIZE, payload.substr(number * PAYLOAD_SIZE, PAYLOAD_SIZE));
    put32(b, UF2_BLOCK_SIZE - 4, UF2_MAGIC_END);
    return b;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: make_sample_image FILE\n");
        return 2;
    }
    std::string payload;
    while (payload.size() < BLOCK_COUNT * PAYLOAD_SIZE) payload += PAYLOAD_TEXT;
    std::string image;
    for (uint32_t n = 0; n < BLOCK_COUNT; ++n) image += block(n, payload);
    FILE* out = fopen(argv[1], "wb");
    bool ok = out && fwrite(image.data(), 1, image.size(), out) == image.size();
    if (out && fclose(out) != 0) ok = false;
    if (!ok) {
        fprintf(stderr, "make_sample_image: %s: %s\n", argv[1], strerror(errno));
        return 1;
    }
    return 0;
}
