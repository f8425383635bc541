// The disabled-ROM read of each generation: the registers it changes for the
// read, in order, and every one of them put back afterwards, also when the
// read finds nothing; RV730's wait on its engine PLL is bounded.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device/vazodu.h"
#include "register_file_fixture.h"

namespace {

using namespace regfile_test;

// A value per register that no sequence leaves unchanged by accident.
constexpr uint32_t preset(uint32_t reg)
{
    return 0x9E3779B9u * (reg + 1);
}

struct dance_case {
    const char* name;
    uint32_t family;
    uint32_t flags;
    uint16_t device;
    std::vector<uint32_t> saved;          // the registers, in the order they are put back
    std::vector<reg_access> changes;      // the writes before the ROM read
    std::vector<uint32_t> untouched;
};

std::vector<dance_case> cases()
{
    auto v = preset;
    return {
        {"northern islands",
         CHIP_BARTS,
         0,
         0x6738,
         {0x5420, 0x330, 0x338, 0x300, 0x1600},
         {wr(0x5420, v(0x5420) & ~2u), wr(0x330, v(0x330) & ~0x101u), wr(0x338, v(0x338) & ~0x101u),
          wr(0x300, v(0x300) & ~0x30000u), wr(0x1600, v(0x1600) | 2u)},
         {}},
        {"HAINAN has no VGA to keep off",
         CHIP_HAINAN,
         0,
         0x6660,
         {0x5420, 0x1600},
         {wr(0x5420, v(0x5420) & ~2u), wr(0x1600, v(0x1600) | 2u)},
         {0x330, 0x338, 0x300}},
        {"R700",
         CHIP_RV770,
         0,
         0x9440,
         {0xC40, 0x5420, 0x330, 0x338, 0x300, 0x1600},
         {wr(0xC40, v(0xC40) & ~0x00200000u), wr(0x5420, v(0x5420) & ~2u), wr(0x330, v(0x330) & ~0x101u),
          wr(0x338, v(0x338) & ~0x101u), wr(0x300, v(0x300) & ~0x30000u), wr(0x1600, v(0x1600) | 2u)},
         {0x600}},
        {"RV730 bypasses its engine PLL",
         CHIP_RV730,
         0,
         0x9487,
         {0xC40, 0x5420, 0x330, 0x338, 0x300, 0x1600},
         {wr(0xC40, v(0xC40) & ~0x00200000u), wr(0x5420, v(0x5420) & ~2u), wr(0x330, v(0x330) & ~0x101u),
          wr(0x338, v(0x338) & ~0x101u), wr(0x300, v(0x300) & ~0x30000u), wr(0x600, v(0x600) | 8u),
          wr(0x1600, v(0x1600) & ~2u), wr(0x600, v(0x600))},
         {}},
        {"R600",
         CHIP_R600,
         0,
         0x9400,
         {0xC40, 0x5420, 0x330, 0x338, 0x300, 0x1600, 0x618, 0x724, 0x720, 0x71C, 0x718, 0x710},
         {wr(0xC40, v(0xC40) & ~0x00200000u), wr(0x5420, v(0x5420) & ~2u), wr(0x330, v(0x330) & ~0x101u),
          wr(0x338, v(0x338) & ~0x101u), wr(0x300, v(0x300) & ~0x30000u),
          wr(0x1600, (v(0x1600) & 0x0FFFFFFDu) | 0x10000002u), wr(0x618, v(0x618) & ~0x800u),
          wr(0x724, v(0x724) & ~0x400u), wr(0x720, v(0x720) & ~0x400u), wr(0x71C, v(0x71C) & ~0x400u),
          wr(0x718, v(0x718) & ~0x400u), wr(0x710, v(0x710) | 0x400u)},
         {}},
        {"AVIVO",
         CHIP_RV515,
         0,
         0x7140,
         {0x1C0, 0xC40, 0x4C, 0x330, 0x338, 0x300, 0x19C, 0x1A0, 0x198},
         {wr(0x1C0, (v(0x1C0) & 0x00FFFFFFu) | 0x0C000000u), wr(0x19C, 0), wr(0x1A0, 0), wr(0x198, 0),
          wr(0xC40, v(0xC40) & ~0x00200000u), wr(0x4C, v(0x4C) & ~4u), wr(0x330, v(0x330) & ~0x101u),
          wr(0x338, v(0x338) & ~0x101u), wr(0x300, v(0x300) & ~0x30000u)},
         {}},
        {"legacy PCI board with two CRTCs and the second panel",
         CHIP_RV100,
         0,
         0x5159,
         {0x1C0, 0xC40, 0x30, 0x50, 0x54, 0x3F8, 0x288},
         {wr(0x1C0, (v(0x1C0) & 0x00FFFFFFu) | 0x0C000000u), wr(0xC40, v(0xC40) & ~0x00200000u),
          wr(0x30, v(0x30) & ~0x1000u), wr(0x50, (v(0x50) & 0xF8FFFFFFu) | 0x05000000u),
          wr(0x3F8, (v(0x3F8) & 0xF9FFFFFFu) | 0x04000000u), wr(0x54, (v(0x54) & 0xFFFF73FFu) | 0x0C00u),
          wr(0x288, v(0x288) & ~4u)},
         {0x4C}},
        {"legacy PCI Express board with one CRTC",
         CHIP_RV380,
         VAZODU_IS_PCIE | VAZODU_SINGLE_CRTC,
         0x5460,
         {0x1C0, 0xC40, 0x4C, 0x50, 0x54},
         {wr(0x1C0, (v(0x1C0) & 0x00FFFFFFu) | 0x0C000000u), wr(0xC40, v(0xC40) & ~0x00200000u),
          wr(0x4C, v(0x4C) & ~4u), wr(0x50, (v(0x50) & 0xF8FFFFFFu) | 0x05000000u),
          wr(0x54, (v(0x54) & 0xFFFF73FFu) | 0x0C00u)},
         {0x30, 0x3F8, 0x288}},
    };
}

constexpr uint32_t TOUCHABLE[] = {0x30,  0x4C,  0x50,  0x54,  0x198, 0x19C, 0x1A0, 0x1C0, 0x288, 0x300, 0x330, 0x338,
                                  0x3F8, 0x600, 0x618, 0x710, 0x718, 0x71C, 0x720, 0x724, 0xC40, 0x1600, 0x5420};
constexpr uint32_t SPLL_STATUS = 0x60C;

class DisabledRom : public device_fixture {
protected:
    void preset_all()
    {
        for (uint32_t reg : TOUCHABLE)
            regs.set(reg, preset(reg));
        // The engine PLL acknowledges at once.
        regs.stick(SPLL_STATUS, 0x2, 0x2);
    }
    std::vector<reg_access> writes()
    {
        std::vector<reg_access> w;
        for (const reg_access& a : regs.log())
            if (a.write)
                w.push_back(a);
        return w;
    }
};

TEST_F(DisabledRom, EachGenerationOpensTheRomAndPutsEverythingBack)
{
    for (const dance_case& c : cases()) {
        SCOPED_TRACE(c.name);
        make_device(c.family, c.flags, c.device);
        preset_all();

        // No ROM behind the board: the read fails and still restores.
        EXPECT_FALSE(vazodu_read_disabled_bios(rdev.get()));

        std::vector<reg_access> want = c.changes;
        for (uint32_t reg : c.saved)
            want.push_back(wr(reg, preset(reg)));
        EXPECT_EQ(writes(), want);
        for (uint32_t reg : TOUCHABLE)
            EXPECT_EQ(regs.get(reg), preset(reg)) << std::hex << "register 0x" << reg;
        for (uint32_t reg : c.untouched)
            EXPECT_FALSE(regs.touched(reg)) << std::hex << "register 0x" << reg;
        TearDown();
    }
}

// A chip whose PLL never acknowledges costs the device timeout per wait, not
// a hang, and the registers still come back.
TEST_F(DisabledRom, Rv730WaitOnThePllIsBounded)
{
    make_device(CHIP_RV730, 0, 0x9487);
    preset_all();
    regs.stick(SPLL_STATUS, 0x2, 0x0);
    const uint64_t start = m->now_ns();

    EXPECT_FALSE(vazodu_read_disabled_bios(rdev.get()));

    // Two waits (bypass on, bypass off), each polling for the timeout's
    // worth of microseconds and no more.
    EXPECT_GE((m->now_ns() - start) / 1000, 2ull * VAZODU_USEC_TIMEOUT);
    EXPECT_LE(regs.reads_of(SPLL_STATUS), 2 * (VAZODU_USEC_TIMEOUT + 1));
    const std::string board = m->board();
    EXPECT_NE(board.find("Error r700_read_disabled_bios engine PLL did not acknowledge the bypass\n"),
              std::string::npos)
        << board;
    for (uint32_t reg : TOUCHABLE)
        EXPECT_EQ(regs.get(reg), preset(reg)) << std::hex << "register 0x" << reg;
}

}  // namespace
