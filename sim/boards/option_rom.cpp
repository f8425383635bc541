#include "sim/boards/option_rom.h"

#include <cstring>

namespace sim::boards {

namespace {

constexpr uint32_t ROM_UNIT = 512;
constexpr uint32_t PCIR_LENGTH = 0x18;
constexpr uint8_t LAST_IMAGE = 0x80;
constexpr uint32_t DISPLAY_CLASS = 0x030000;

void put16(uint8_t* p, uint16_t x)
{
    p[0] = static_cast<uint8_t>(x);
    p[1] = static_cast<uint8_t>(x >> 8);
}

}  // namespace

std::vector<uint8_t> build_option_rom(const std::vector<rom_image_part>& parts)
{
    std::vector<uint8_t> rom;
    for (size_t i = 0; i < parts.size(); ++i) {
        const rom_image_part& part = parts[i];
        const size_t at = rom.size();
        rom.resize(at + part.size);
        uint8_t* img = rom.data() + at;
        const uint16_t units = static_cast<uint16_t>(part.size / ROM_UNIT);
        img[0] = 0x55;
        img[1] = 0xAA;
        img[2] = static_cast<uint8_t>(units);
        put16(img + ROM_PCIR_POINTER, ROM_PCIR_OFFSET);
        uint8_t* pcir = img + ROM_PCIR_OFFSET;
        std::memcpy(pcir, "PCIR", 4);
        put16(pcir + 4, part.vendor);
        put16(pcir + 6, part.device);
        put16(pcir + 0x0A, PCIR_LENGTH);
        pcir[0x0D] = static_cast<uint8_t>(DISPLAY_CLASS);
        pcir[0x0E] = static_cast<uint8_t>(DISPLAY_CLASS >> 8);
        pcir[0x0F] = static_cast<uint8_t>(DISPLAY_CLASS >> 16);
        put16(pcir + PCIR_IMAGE_LENGTH, units);
        pcir[0x14] = part.code_type;
        pcir[PCIR_INDICATOR] = i + 1 == parts.size() ? LAST_IMAGE : 0;
        // An x86 image sums to 0.
        uint8_t sum = 0;
        for (uint32_t b = 0; b + 1 < part.size; ++b)
            sum = static_cast<uint8_t>(sum + img[b]);
        img[part.size - 1] = static_cast<uint8_t>(-sum);
    }
    return rom;
}

}  // namespace sim::boards
