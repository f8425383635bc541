// The video BIOS fetch at bring-up, from each place a board can hold the
// image: a copy in VRAM, the legacy shadow, the ROM BAR, and a ROM the system
// firmware left disabled in the chip. Images that lie are refused.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/pci_rom_regs.h"
#include "device/bios_regs.h"
#include "sim/boards/board.h"
#include "sim/boards/option_rom.h"
#include "tests/device/test_family.h"

namespace {

constexpr uint32_t HEADER_POINTER = 0x48;   // the image's BIOS header offset
constexpr uint32_t HEADER = 0x100;
constexpr uint32_t TAG = 0x200;
constexpr uint32_t SHADOW_BYTES = 128 << 10;
constexpr uint16_t R600_DEVICE = 0x9400;

bool contains(const std::string& s, const std::string& part)
{
    return s.find(part) != std::string::npos;
}

void put16(std::vector<uint8_t>& image, uint32_t at, uint16_t v)
{
    image[at] = static_cast<uint8_t>(v);
    image[at + 1] = static_cast<uint8_t>(v >> 8);
}

// An AtomBIOS-style image that names where it came from.
std::vector<uint8_t> bios_image(const char* tag)
{
    std::vector<uint8_t> image = sim::boards::build_option_rom({{0x1002, R600_DEVICE, 4096, 0}});
    put16(image, HEADER_POINTER, HEADER);
    std::memcpy(&image[0x30], " 761295520", 10);
    std::memcpy(&image[HEADER + 4], "ATOM", 4);
    std::memcpy(&image[TAG], tag, std::strlen(tag) + 1);
    return image;
}

std::vector<uint8_t> lying_length(const char* tag, uint16_t units)
{
    std::vector<uint8_t> image = bios_image(tag);
    put16(image, sim::boards::ROM_PCIR_OFFSET + PCIR_IMAGE_LENGTH.offset, units);
    return image;
}

enum class place { vram, shadow, rom_bar, disabled_rom };

struct fetch_case {
    const char* name;
    place where;
    std::vector<uint8_t> image;
    const char* tag;        // of the image fetched; NULL: refused
    const char* message;    // in the log
};

// Puts the image where the case says; the other places hold nothing usable.
void place_image(test_family::board& b, const fetch_case& c)
{
    uint8_t* shadow = b.m().ram() + sim::boards::VGA_SHADOW;
    std::memset(shadow, 0, SHADOW_BYTES);
    switch (c.where) {
    case place::vram:
        std::memcpy(b.gpu().vram(), c.image.data(), c.image.size());
        break;
    case place::shadow:
        std::memcpy(shadow, c.image.data(), c.image.size());
        break;
    case place::rom_bar:
        b.gpu().set_rom(c.image);
        break;
    case place::disabled_rom:
        b.gpu().set_rom(c.image);
        b.gpu().set_rom_disabled(true);
        break;
    }
}

TEST(BoardBios, FetchedFromEachSourceAndRefusedWhenItLies)
{
    const fetch_case cases[] = {
        {"copy in VRAM", place::vram, bios_image("vram"), "vram", nullptr},
        {"legacy shadow", place::shadow, bios_image("shadow"), "shadow", nullptr},
        {"ROM BAR", place::rom_bar, bios_image("rom"), "rom", nullptr},
        {"disabled ROM", place::disabled_rom, bios_image("disabled"), "disabled", nullptr},
        {"bad signature", place::rom_bar, [] { auto i = bios_image("bad"); i[1] = 0xAB; return i; }(), nullptr,
         "DRM Error Unable to locate a BIOS ROM\n"},
        {"length beyond the VRAM copy", place::vram, lying_length("long", 0x400), nullptr,
         "BIOS image length 524288 does not fit the 262144 bytes read\n"},
        {"length beyond the ROM", place::rom_bar, lying_length("long", 0x200), nullptr,
         "BIOS image length 262144 does not fit the 131072 bytes read\n"},
    };
    for (const fetch_case& c : cases) {
        test_family::board b;
        place_image(b, c);
        vazodu_device* rdev = b.load();
        ASSERT_NE(rdev, nullptr) << c.name;
        if (c.tag) {
            ASSERT_NE(rdev->bios, nullptr) << c.name << "\n" << b.log();
            EXPECT_STREQ(reinterpret_cast<const char*>(rdev->bios + TAG), c.tag) << c.name;
            EXPECT_TRUE(rdev->is_atom_bios) << c.name;
            EXPECT_EQ(rdev->bios_header_start, HEADER) << c.name;
        } else {
            EXPECT_EQ(rdev->bios, nullptr) << c.name;
        }
        if (c.message)
            EXPECT_TRUE(contains(b.log(), c.message)) << c.name << "\n" << b.log();
    }
}

// The read of a disabled ROM exposes it through the chip's registers for the
// read only: afterwards every register it touched holds its old value and the
// ROM is hidden again.
TEST(BoardBios, DisabledRomReadPutsTheRegistersBack)
{
    using namespace bios_regs;
    struct reg_value {
        reg32 reg;
        uint32_t value;
    };
    const reg_value before[] = {
        {VIPH_CONTROL, VIPH_EN.mask()},
        {D1VGA_CONTROL, DVGA_CONTROL_MODE_ENABLE.mask() | DVGA_CONTROL_TIMING_SELECT.mask()},
        {D2VGA_CONTROL, DVGA_CONTROL_MODE_ENABLE.mask()},
        {VGA_RENDER_CONTROL, VGA_VSTATUS_CNTL.mask()},
        {ROM_CNTL, 0x00000100},
        {GENERAL_PWRMGT, OPEN_DRAIN_PADS.mask()},
        {LOW_VID_LOWER_GPIO_CNTL, VID_LOWER_GPIO_PIN10.mask()},
        {MEDIUM_VID_LOWER_GPIO_CNTL, VID_LOWER_GPIO_PIN10.mask()},
        {HIGH_VID_LOWER_GPIO_CNTL, VID_LOWER_GPIO_PIN10.mask()},
        {CTXSW_VID_LOWER_GPIO_CNTL, VID_LOWER_GPIO_PIN10.mask()},
        {LOWER_GPIO_ENABLE, 0},
    };
    test_family::board b;
    for (const reg_value& r : before)
        b.gpu().set(r.reg, r.value);
    place_image(b, {"disabled ROM", place::disabled_rom, bios_image("disabled"), "disabled", nullptr});
    ASSERT_FALSE(b.gpu().rom_visible());
    vazodu_device* rdev = b.load();
    ASSERT_NE(rdev, nullptr);
    ASSERT_NE(rdev->bios, nullptr) << "the ROM answered while the driver had it enabled";

    for (const reg_value& r : before)
        EXPECT_EQ(b.gpu().get(r.reg), r.value) << std::hex << r.reg.offset;
    EXPECT_TRUE(R600_BIOS_ROM_DIS.get(b.gpu().get(R600_BUS_CNTL)));
    EXPECT_FALSE(b.gpu().rom_visible());
}

}  // namespace
