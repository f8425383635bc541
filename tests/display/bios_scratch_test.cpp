// The BIOS scratch registers follow the driver's display state: where they
// sit per family, which bits each output drives, and what the newer display
// engines leave alone.
#include <gtest/gtest.h>

#include "device/register_file_fixture.h"
#include "display/atom/bios_scratch.h"

namespace {

using namespace regfile_test;

// Seeds scratch registers in a register model, calls one ATOM helper and compares the resulting
// bits. The family passed to fresh() decides both the register offsets and whether a helper writes
// at all, so each case calls it before touching a register. State carries over between calls on
// one device, and several tests build on what the previous call left.
class BiosScratch : public device_fixture {
protected:
    // One machine at a time: the last one goes before the next is made.
    void fresh(uint32_t family)
    {
        // Also runs ahead of a test's first device; the test framework calls it once more at the
        // end for the last one.
        device_fixture::TearDown();
        make_device(family);
    }
};

constexpr uint32_t CRT1 = 0x1, TV1 = 0x4, DFP1 = 0x8, CV = 0x100;

TEST_F(BiosScratch, SetUpHandsSwitchingToTheDriver)
{
    struct init_case {
        uint32_t family;
        uint32_t s2, s6;      // offsets
        uint32_t s2_after;    // from 0xFFFFFFFF
    };
    const init_case cases[] = {
        {CHIP_RV515, 0x18, 0x28, 0xDFFFFFFF},
        {CHIP_R600, 0x172C, 0x173C, 0xDFFFFFFF},
        {CHIP_CEDAR, 0x172C, 0x173C, 0xDFFEFFFF},
    };
    for (const init_case& c : cases) {
        fresh(c.family);
        // Starting from all ones shows which bits are cleared: bit 29 everywhere, and bit 16 as
        // well on Cedar.
        regs.set(c.s2, 0xFFFFFFFF);
        vazodu_atom_init_bios_scratch(rdev.get());
        EXPECT_EQ(regs.get(c.s2), c.s2_after) << c.family;
        EXPECT_EQ(regs.get(c.s6), 0x20000000u) << c.family;
    }
}

TEST_F(BiosScratch, OutputLockPerFamily)
{
    fresh(CHIP_RS740);
    // Locking swaps bit 4 for bit 8, and unlocking swaps them back.
    regs.set(0x28, 0x10);
    vazodu_atom_output_lock(rdev.get(), true);
    EXPECT_EQ(regs.get(0x28), 0x100u);
    fresh(CHIP_R600);
    regs.set(0x173C, 0x100);
    vazodu_atom_output_lock(rdev.get(), false);
    EXPECT_EQ(regs.get(0x173C), 0x10u);
}

TEST_F(BiosScratch, ConnectedBitsOfTheDevicesBothServe)
{
    fresh(CHIP_R600);
    // The encoder serves CRT1 and DFP1, the connector DFP1 only.
    vazodu_atom_update_connected_scratch(rdev.get(), CRT1 | DFP1, DFP1, true);
    // Only DFP1 is in both masks, so its bits 16, 3 and 19 are set in the three registers and CRT1
    // adds none.
    EXPECT_EQ(regs.get(0x1724), 0x10000u);
    EXPECT_EQ(regs.get(0x1730), 0x8u);
    EXPECT_EQ(regs.get(0x173C), 0x80000u);

    regs.set(0x1724, 0x2);
    vazodu_atom_update_connected_scratch(rdev.get(), CRT1, CRT1 | DFP1, false);
    EXPECT_EQ(regs.get(0x1724), 0u) << "CRT1 clears bits 0 and 1";
    EXPECT_EQ(regs.get(0x1730), 0x8u);
}

TEST_F(BiosScratch, CrtcAndPowerBitsUntilTheEvergreenDisplay)
{
    fresh(CHIP_RV515);
    vazodu_atom_update_encoder_crtc_scratch(rdev.get(), TV1 | CV, 1);
    // Crtc 1 lands 16 places above the device's own bit: TV1 is bit 2, giving 18, and CV is bit 8,
    // giving 24.
    EXPECT_EQ(regs.get(0x1C), (1u << 18) | (1u << 24));
    vazodu_atom_update_encoder_dpms_scratch(rdev.get(), TV1 | DFP1, false);
    // Off sets a bit per device, 0x40000 for TV1 and 0x80000 for DFP1; on clears it again.
    EXPECT_EQ(regs.get(0x18), 0xC0000u);
    vazodu_atom_update_encoder_dpms_scratch(rdev.get(), DFP1, true);
    EXPECT_EQ(regs.get(0x18), 0x40000u);

    fresh(CHIP_CYPRESS);
    vazodu_atom_update_encoder_dpms_scratch(rdev.get(), TV1 | DFP1, false);
    vazodu_atom_update_encoder_crtc_scratch(rdev.get(), TV1, 1);
    // An empty log also rules out writes that leave a value unchanged.
    EXPECT_TRUE(regs.log().empty());
}

TEST_F(BiosScratch, SavedAndRestoredAroundAReset)
{
    fresh(CHIP_R600);
    // Each register gets its own value, so a restore into the wrong one would show.
    for (uint32_t i = 0; i < 8; i++)
        regs.set(0x1724 + 4 * i, 0x100 + i);
    vazodu_atom_save_bios_scratch(rdev.get());
    for (uint32_t i = 0; i < 8; i++)
        regs.set(0x1724 + 4 * i, 0);
    vazodu_atom_restore_bios_scratch(rdev.get());
    for (uint32_t i = 0; i < 8; i++)
        EXPECT_EQ(regs.get(0x1724 + 4 * i), 0x100 + i) << i;
}

}  // namespace
