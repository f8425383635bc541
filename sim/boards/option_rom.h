// PCI option ROM images: one or more images, each with its 0x55 0xAA header
// and "PCIR" data structure.
#pragma once

#include <cstdint>
#include <vector>

namespace sim::boards {

struct rom_image_part {
    uint16_t vendor;
    uint16_t device;
    uint32_t size;      // bytes, a multiple of 512
    uint8_t code_type;  // 0 x86, 3 EFI
};

// Where each image's PCI data structure starts (host/pci_rom_regs.h has the
// offsets inside it), for tests that spoil a header.
inline constexpr uint32_t ROM_PCIR_OFFSET = 0x40;

// Parts in order; the last one is marked as the last image.
std::vector<uint8_t> build_option_rom(const std::vector<rom_image_part>& parts);

// Writes one image's ROM header and PCI data structure into `img` (part.size
// bytes whose other contents the caller chose) and makes the image sum to 0
// with its last byte.
void finish_rom_image(uint8_t* img, const rom_image_part& part, bool last, uint32_t pcir_offset = ROM_PCIR_OFFSET);

}  // namespace sim::boards
