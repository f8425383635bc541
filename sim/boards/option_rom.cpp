/*
 * Builds a PCI expansion ROM by laying images end to end, each with its own header, PCI data
 * structure and checksum. Only the final image carries the last-image indicator.
 */
#include "sim/boards/option_rom.h"

#include "host/lib/byte_reader.h"
#include "host/pci_regs.h"
#include "host/pci_rom_regs.h"

namespace sim::boards {

namespace {

constexpr uint32_t DISPLAY_CLASS = PCI_CLASS_DISPLAY_VGA << 8;

}  // namespace

// Expects img to hold part.size bytes, a nonzero multiple of PCI_ROM_IMAGE_UNIT, since the
// division drops any remainder.
void finish_rom_image(uint8_t* img, const rom_image_part& part, bool last, uint32_t pcir_offset)
{
    const uint16_t units = static_cast<uint16_t>(part.size / PCI_ROM_IMAGE_UNIT);
    img[PCI_ROM_SIGNATURE_0.offset] = PCI_ROM_SIGNATURE_0_VALUE;
    img[PCI_ROM_SIGNATURE_1.offset] = PCI_ROM_SIGNATURE_1_VALUE;
    img[PCI_ROM_INIT_SIZE.offset] = static_cast<uint8_t>(units);
    store_le16(img + PCI_ROM_PCIR_POINTER.offset, static_cast<uint16_t>(pcir_offset));
    uint8_t* pcir = img + pcir_offset;
    store_le32(pcir + PCIR_SIGNATURE.offset, PCIR_SIGNATURE_VALUE);
    store_le16(pcir + PCIR_VENDOR.offset, part.vendor);
    store_le16(pcir + PCIR_DEVICE.offset, part.device);
    store_le16(pcir + PCIR_LENGTH.offset, PCIR_STRUCTURE_LENGTH);
    // The class code is stored low byte first: 0x030000 becomes 00, 00, 03.
    for (uint32_t b = 0; b < PCIR_CLASS_CODE.count; ++b)
        pcir[PCIR_CLASS_CODE[b].offset] = static_cast<uint8_t>(DISPLAY_CLASS >> (8 * b));
    store_le16(pcir + PCIR_IMAGE_LENGTH.offset, units);
    pcir[PCIR_CODE_TYPE.offset] = part.code_type;
    pcir[PCIR_INDICATOR.offset] = static_cast<uint8_t>(PCIR_INDICATOR_LAST_IMAGE.make(last));
    // An x86 image sums to 0.
    uint8_t sum = 0;
    // The last byte is left out of the sum and then set to its negative: a sum of 0x35 gives 0xCB.
    // This must follow every other write to the image.
    for (uint32_t b = 0; b + 1 < part.size; ++b)
        sum = static_cast<uint8_t>(sum + img[b]);
    img[part.size - 1] = static_cast<uint8_t>(-sum);
}

std::vector<uint8_t> build_option_rom(const std::vector<rom_image_part>& parts)
{
    std::vector<uint8_t> rom;
    for (size_t i = 0; i < parts.size(); ++i) {
        // An offset is kept, not a pointer, because resize may move the buffer.
        const size_t at = rom.size();
        rom.resize(at + parts[i].size);
        finish_rom_image(rom.data() + at, parts[i], i + 1 == parts.size());
    }
    return rom;
}

}  // namespace sim::boards
