// The video BIOS fetch on a board's GPU model, beyond the sources themselves
// (board_bios_test.cpp): which source wins, what counts as AtomBIOS, and the
// checks of an image's structures before anything reads into it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/pci_rom_regs.h"
#include "device/bios_regs.h"
#include "device/mmio_regs.h"
#include "host/lib/heap.h"
#include "host/pci.h"
#include "sim/boards/option_rom.h"
#include "tests/device/test_family.h"

namespace {

// Runs the driver's BIOS fetch on a simulated board and checks which image ends up in the device.
// The fixture loads the device, empties VRAM, the VGA shadow and the ROM, and drops the image the
// device holds. A test then places built images in the sources it wants, calls vazodu_get_bios and
// reads the outcome from rdev: the bytes, their size and the AtomBIOS flag. A marker byte in the
// image shows which source won.
constexpr uint32_t ROM_IMAGE_BYTES = 64 << 10;
// The zero-length refusal below quotes this size: 256 << 10 is the 262144 in its message.
constexpr uint32_t VRAM_COPY_BYTES = 256 << 10;
constexpr uint32_t SHADOW_BYTES = 128 << 10;
constexpr uint32_t BIOS_HEADER = 0x100;
constexpr uint32_t MARKER = 0x200;
constexpr uint16_t DEVICE_ID = 0x9400;   // the r600 board's

struct rom_shape {
    const char* signature = "ATOM";   // at the BIOS header + 4; NULL for a legacy BIOS
    uint8_t marker = 0;                 // tells the sources apart
    uint8_t code_type = 0;
    uint32_t size = ROM_IMAGE_BYTES;
};

// Stores v low byte first: 0xFFFE at 0x48 becomes 0xFE at 0x48 and 0xFF at 0x49. Nothing checks
// the range, so at + 1 must lie inside rom.
void put16(std::vector<uint8_t>& rom, uint32_t at, uint16_t v)
{
    rom[at] = static_cast<uint8_t>(v);
    rom[at + 1] = static_cast<uint8_t>(v >> 8);
}

// Patches a plain option ROM: the word at 0x48 points to the BIOS header at 0x100, the signature
// goes to 0x104 and the marker to 0x200. The image must reach past 0x200, as these writes are not
// bounds-checked.
std::vector<uint8_t> make_rom(const rom_shape& shape)
{
    std::vector<uint8_t> rom =
        sim::boards::build_option_rom({{VAZODU_PCI_VENDOR_ID, DEVICE_ID, shape.size, shape.code_type}});
    put16(rom, 0x48, BIOS_HEADER);
    if (shape.signature)
        std::memcpy(&rom[BIOS_HEADER + 4], shape.signature, 4);
    rom[MARKER] = shape.marker;
    return rom;
}

class BiosFetch : public ::testing::Test {
protected:
    void SetUp() override
    {
        rdev = b.load();
        ASSERT_NE(rdev, nullptr) << b.log();
        // Every source empty; each test fills the ones it wants.
        std::memset(b.m().ram() + sim::boards::VGA_SHADOW, 0, SHADOW_BYTES);
        std::memset(b.gpu().vram(), 0, VRAM_COPY_BYTES);
        b.gpu().set_rom({});
        drop();
    }

    void drop()
    {
        kfree(rdev->bios);
        rdev->bios = nullptr;
        rdev->bios_size = 0;
        rdev->is_atom_bios = false;
    }
    void put_in_vram(const std::vector<uint8_t>& rom) { std::memcpy(b.gpu().vram(), rom.data(), rom.size()); }
    void put_in_shadow(const std::vector<uint8_t>& rom)
    {
        std::memcpy(b.m().ram() + sim::boards::VGA_SHADOW, rom.data(), rom.size());
    }
    // Zero means no image, or one too short to reach the marker, so a test must give its sources
    // nonzero markers.
    uint8_t marker() const { return rdev->bios && rdev->bios_size > MARKER ? rdev->bios[MARKER] : 0; }
    bool logged(const std::string& line) { return b.log().find(line) != std::string::npos; }

    test_family::board b;
    vazodu_device* rdev = nullptr;
};

TEST_F(BiosFetch, CardNotPostedSkipsVramForTheRom)
{
    b.gpu().set(vazodu_regs::R600_CONFIG_MEMSIZE, 0);
    // This image is intact, so a marker of 2 below shows that VRAM was skipped, not that it was
    // found empty.
    put_in_vram(make_rom({.marker = 1}));
    b.gpu().set_rom(make_rom({.signature = nullptr, .marker = 2}));

    ASSERT_TRUE(vazodu_get_bios(rdev)) << b.log();
    EXPECT_EQ(marker(), 2);
    EXPECT_EQ(rdev->bios_size, ROM_IMAGE_BYTES) << "the image, not the whole BAR";
    EXPECT_FALSE(rdev->is_atom_bios) << "a legacy BIOS is accepted as one";
}

TEST_F(BiosFetch, IntegratedChipWithoutImageInStolenMemoryFallsBackToTheRom)
{
    rdev->flags |= VAZODU_IS_IGP;
    b.gpu().set(vazodu_regs::R600_CONFIG_MEMSIZE, 0);
    b.gpu().set_rom(make_rom({.signature = "MOTA", .marker = 2}));

    ASSERT_TRUE(vazodu_get_bios(rdev)) << b.log();
    EXPECT_EQ(marker(), 2);
    EXPECT_TRUE(rdev->is_atom_bios) << "MOTA counts as AtomBIOS";
}

TEST_F(BiosFetch, NoSourceIsReported)
{
    b.gpu().set_rom_disabled(true);
    EXPECT_FALSE(vazodu_get_bios(rdev));
    EXPECT_EQ(rdev->bios, nullptr);
    EXPECT_TRUE(logged("DRM Error Unable to locate a BIOS ROM\n")) << b.log();
}

// Each case breaks one thing in an intact image. The image still counts as found, so the "Unable
// to locate" line must not appear: the exact comparison rules it out where a message is given, the
// search for "BIOS" where none is.
struct refusal_case {
    const char* name;
    bool from_vram;                               // else from the ROM BAR
    void (*spoil)(std::vector<uint8_t>& rom);
    const char* message;                          // NULL: refused silently
};

const refusal_case refusal_cases[] = {
    {"image length zero", true, [](std::vector<uint8_t>& rom) { put16(rom, sim::boards::ROM_PCIR_OFFSET + 0x10, 0); },
     "DRM Error vazodu: BIOS image length 0 does not fit the 262144 bytes read\n"},
    {"no PCI data structure where the pointer says", true,
     [](std::vector<uint8_t>& rom) { put16(rom, PCI_ROM_PCIR_POINTER.offset, 0x80); },
     "DRM Error vazodu: BIOS image without a PCI data structure inside it\n"},
    {"BIOS header beyond the image", false, [](std::vector<uint8_t>& rom) { put16(rom, 0x48, 0xFFFE); },
     "DRM Error vazodu: BIOS header at 0xfffe lies outside the image\n"},
    {"BIOS header offset zero", true, [](std::vector<uint8_t>& rom) { put16(rom, 0x48, 0); }, nullptr},
    {"not an x86 image", true, [](std::vector<uint8_t>& rom) { rom[sim::boards::ROM_PCIR_OFFSET + 0x14] = 1; },
     nullptr},
};

TEST_F(BiosFetch, LyingImagesAreRefusedAndFreed)
{
    // One device serves all the cases without drop(), so a refusal that kept its image would
    // disturb the cases after it.
    for (const refusal_case& c : refusal_cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> rom = make_rom({.marker = 2});
        c.spoil(rom);
        // Otherwise a case that uses the ROM could still find the previous case's image in VRAM.
        std::memset(b.gpu().vram(), 0, VRAM_COPY_BYTES);
        if (c.from_vram) {
            put_in_vram(rom);
            b.gpu().set_rom({});
        } else {
            b.gpu().set_rom(rom);
        }
        const size_t log_before = b.log().size();

        EXPECT_FALSE(vazodu_get_bios(rdev));
        EXPECT_EQ(rdev->bios, nullptr);
        EXPECT_EQ(rdev->bios_size, 0u);
        const std::string printed = b.log().substr(log_before);
        if (c.message)
            EXPECT_EQ(printed, c.message);
        else
            EXPECT_EQ(printed.find("BIOS"), std::string::npos) << printed;
    }
}

}  // namespace
