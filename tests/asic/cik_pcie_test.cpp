// The CIK PCI Express link on bonaire's model: the speed change from the
// slot's speed mask (given through the seam in place of the framework) with
// the 8 GT/s equalisation, and ASPM by chip kind, judged from the model's
// PCIe-port and SMC registers and the configuration spaces of the GPU and its
// bridge.
#include <gtest/gtest.h>

#include "asic/cik/cik.h"
#include "asic/cik/regs.h"
#include "asic/r600/r600.h"
#include "host/pci.h"
#include "host/pci_regs.h"
#include "sim/host/machine.h"
#include "tests/asic/cik_fixture.h"

namespace {

using sim::gpu::space;

constexpr uint32_t LC_SPEED_CNTL = 0x100100A4, LC_CNTL4 = 0x100100B6, LC_CNTL = 0x100100A0;
constexpr uint32_t LC_N_FTS_CNTL = 0x100100A3, LC_LINK_WIDTH_CNTL = 0x100100A2, LC_CNTL2 = 0x100100B1;
constexpr uint32_t LC_CNTL3 = 0x100100B5, P_CNTL = 0x01400040, PCIE_CNTL2 = 0x1001001C;
// Each of these must end at 0x1F80 (bits 7 to 12 set) on a chip that gets programmed, and stay 0
// on one that does not.
constexpr uint32_t PHY_PWRDOWN[] = {0x01100012, 0x01100013, 0x02100012, 0x02100013};
constexpr uint32_t SI_ONLY_PHY[] = {0x01100017, 0x02100018, 0x01100010};   // the SI PLL ramp-up and LS2 exit
// These two are addressed through space::smc; the indexes above all go through space::pcie_port.
constexpr uint32_t SMC_THM_CLK = 0xC05001A8, SMC_MPLL_BYPASS = 0xC050019C;
// The current rate code is one less than the generation: code 1 is gen2 and sits in the register
// as 0x2000.
constexpr uint32_t RATE_SHIFT = 13, INITIATE = 1u << 9;
constexpr uint32_t LINK_CAP_CLOCK_PM = 1u << 18;

// Kept at file scope because the seam takes a plain function pointer, which cannot carry per-case
// data. Both must be set before each call that uses fake_speed_cap.
uint32_t speed_mask = 0;
bool query_fails = false;

// Replaces the framework's speed query. On failure it also clears the mask, so a caller sees no
// usable speed whichever of the two results it looks at.
int fake_speed_cap(drm_device*, uint32_t* mask)
{
    *mask = query_fails ? 0 : speed_mask;
    return query_fails ? -22 : 0;
}

// Adds both ends of the link to the bonaire fixture: the model's PCI functions for the GPU and its
// upstream bridge, with the offsets of their PCI Express capabilities. A test seeds registers with
// put(), runs one driver call, then reads the model back with get().
class CikPcie : public cik_test::bonaire {
protected:
    void SetUp() override
    {
        bonaire::SetUp();
        // A fatal assertion leaves SetUp at once, so each pointer is checked before it is
        // dereferenced further down.
        ASSERT_NE(rdev, nullptr);
        saved_timeout = rdev->usec_timeout;
        // The model's link never reports a started change as done: keep
        // the poll for it short.
        rdev->usec_timeout = 50;
        gpu_fn = b.m().find_pci(uint8_t(rdev->pdev->busnr), uint8_t(rdev->pdev->devfn));
        pci_device bridge;
        ASSERT_EQ(pci_upstream_bridge(rdev->pdev, &bridge), 0);
        bridge_fn = b.m().find_pci(uint8_t(bridge.busnr), uint8_t(bridge.devfn));
        ASSERT_NE(gpu_fn, nullptr);
        ASSERT_NE(bridge_fn, nullptr);
        gpu_cap = gpu_fn->capability(PCI_CAP_ID_EXP);
        bridge_cap = bridge_fn->capability(PCI_CAP_ID_EXP);
        ASSERT_NE(gpu_cap, 0u);
        ASSERT_NE(bridge_cap, 0u);
    }
    void TearDown() override
    {
        // TearDown also runs after a failed SetUp, when rdev may be null. The timeout goes back
        // before the base class tears down.
        if (rdev)
            rdev->usec_timeout = saved_timeout;
        bonaire::TearDown();
    }
    uint32_t get(space s, uint32_t reg) { return b.gpu().get(s, reg); }
    void put(space s, uint32_t reg, uint32_t v)
    {
        // The lock is held until the method returns, so the register write happens under it.
        const auto lock = b.gpu().model_lock();
        b.gpu().regs().set(s, reg, v);
    }
    // The low four bits of Link Control 2 are the target link speed: 1 for 2.5 GT/s, 2 for 5 GT/s,
    // 3 for 8 GT/s.
    uint16_t target_speed() { return uint16_t(gpu_fn->get(gpu_cap + PCI_EXP_LNKCTL2.offset, 2) & 0xF); }

    uint32_t saved_timeout = 0;
    sim::pci_function* gpu_fn = nullptr;
    sim::pci_function* bridge_fn = nullptr;
    uint32_t gpu_cap = 0, bridge_cap = 0;
};

TEST_F(CikPcie, SpeedFromTheSlotMask)
{
    struct gen3_case {
        const char* name;
        uint32_t mask;
        bool fails;
        uint32_t rate;   // the link's current rate code
        uint32_t flags;
        int option;
        uint16_t target;   // 0: the link left alone
        bool equalised;
    };
    // The link is expected to change only when the mask offers more than the current rate. Mask
    // 0x6 at rate 1 gives target 3 with equalisation, while mask 0x2 at rate 1 gives target 0,
    // nothing to do.
    constexpr gen3_case cases[] = {
        {"gen3 from gen1", 0x6, false, 0, VAZODU_IS_PCIE, -1, 3, true},
        {"gen3 from gen2", 0x6, false, 1, VAZODU_IS_PCIE, -1, 3, true},
        {"gen2 only", 0x2, false, 0, VAZODU_IS_PCIE, -1, 2, false},
        {"already at gen3", 0x6, false, 2, VAZODU_IS_PCIE, -1, 0, false},
        {"gen2 slot already at gen2", 0x2, false, 1, VAZODU_IS_PCIE, -1, 0, false},
        {"gen1 slot", 0x1, false, 0, VAZODU_IS_PCIE, -1, 0, false},
        {"query fails", 0x6, true, 0, VAZODU_IS_PCIE, -1, 0, false},
        {"option off", 0x6, false, 0, VAZODU_IS_PCIE, 0, 0, false},
        {"integrated", 0x6, false, 0, VAZODU_IS_PCIE | VAZODU_IS_IGP, -1, 0, false},
        {"not PCI Express", 0x6, false, 0, 0, -1, 0, false},
    };
    for (const gen3_case& c : cases) {
        SCOPED_TRACE(c.name);
        // Bit 6 is seeded set so that its clearing shows on a started change, and its survival on
        // a link left alone.
        put(space::pcie_port, LC_SPEED_CNTL, c.rate << RATE_SHIFT | 0x40);
        put(space::pcie_port, LC_CNTL4, 0);
        // Target speed starts at 1 in each round; otherwise the 3 left by an earlier case would
        // hide a missing write.
        gpu_fn->set(gpu_cap + PCI_EXP_LNKCTL2.offset, 1, 2);
        rdev->flags = (rdev->flags & ~(VAZODU_IS_PCIE | VAZODU_IS_IGP)) | c.flags;
        speed_mask = c.mask;
        query_fails = c.fails;
        vazodu_pcie_gen2 = c.option;
        cik_pcie_gen3_enable_for(rdev, fake_speed_cap);
        vazodu_pcie_gen2 = -1;

        const uint32_t speed = get(space::pcie_port, LC_SPEED_CNTL);
        if (!c.target) {
            // The whole register must match its seed: for the gen3 case, 2 << 13 | 0x40 is 0x4040.
            EXPECT_EQ(speed, c.rate << RATE_SHIFT | 0x40);
            EXPECT_EQ(target_speed(), 1);
        } else {
            EXPECT_EQ(target_speed(), c.target);
            // Of bits 5, 6 and 8, the change must set 5 and 8 and clear the seeded 6, hence 0x120
            // under mask 0x160.
            EXPECT_EQ(speed & 0x160, 0x120u) << std::hex << speed;
            EXPECT_TRUE(speed & INITIATE) << "the change started";
        }
        const uint32_t cntl4 = get(space::pcie_port, LC_CNTL4);
        // LC_CNTL4 was zeroed before the call, so bit 5 can only come from this round's
        // equalisation.
        EXPECT_EQ(bool(cntl4 & (1u << 5)), c.equalised) << std::hex << cntl4;
        EXPECT_FALSE(cntl4 & (1u << 13)) << "every round ends unquiesced";
    }
}

// Discrete chips get the port and PHY settings; the bypass clocks (SMC) only
// when the bridge may stop the reference clock; the SI PHY timings never;
// integrated chips and the option off leave everything.
TEST_F(CikPcie, AspmByChipKind)
{
    struct aspm_case {
        const char* name;
        uint32_t family, flags;
        int option;
        bool clock_pm;
        bool programmed;
    };
    // The last two cases keep clock PM on, so an unchanged bypass clock there is due to the chip
    // kind or the option, not to the bridge.
    constexpr aspm_case cases[] = {
        {"bonaire", CHIP_BONAIRE, VAZODU_IS_PCIE, -1, false, true},
        {"bonaire, bridge with clock PM", CHIP_BONAIRE, VAZODU_IS_PCIE, -1, true, true},
        {"hawaii, bridge with clock PM", CHIP_HAWAII, VAZODU_IS_PCIE, -1, true, true},
        {"kaveri", CHIP_KAVERI, VAZODU_IS_PCIE | VAZODU_IS_IGP, -1, true, false},
        {"option off", CHIP_BONAIRE, VAZODU_IS_PCIE, 0, true, false},
    };
    // Saved once, so each round derives its clock PM bit from the original value and the end of
    // the test can restore it.
    const uint32_t lnkcap = bridge_fn->get(bridge_cap + PCI_EXP_LNKCAP.offset, 4);
    for (const aspm_case& c : cases) {
        SCOPED_TRACE(c.name);
        for (uint32_t reg : {LC_SPEED_CNTL, LC_CNTL, LC_N_FTS_CNTL, LC_LINK_WIDTH_CNTL, LC_CNTL2, LC_CNTL3, P_CNTL,
                             PCIE_CNTL2})
            put(space::pcie_port, reg, 0);
        for (uint32_t reg : PHY_PWRDOWN)
            put(space::pcie_port, reg, 0);
        // Seeded with set bits, not zero, so that a write clearing these two fields would be
        // noticed.
        for (uint32_t reg : SI_ONLY_PHY)
            put(space::pcie_port, reg, 0x7u << 24 | 0x7u << 17);
        // Starting from all ones exposes the cleared bits: the bypass turns the low half of the
        // first into 0x0101 and bits 8 to 15 of the second into 0x04.
        put(space::smc, SMC_THM_CLK, 0xFFFFFFFF);
        put(space::smc, SMC_MPLL_BYPASS, 0xFFFFFFFF);
        bridge_fn->set(bridge_cap + PCI_EXP_LNKCAP.offset,
                       c.clock_pm ? lnkcap | LINK_CAP_CLOCK_PM : lnkcap & ~LINK_CAP_CLOCK_PM, 4);
        rdev->family = c.family;
        rdev->flags = (rdev->flags & ~(VAZODU_IS_PCIE | VAZODU_IS_IGP)) | c.flags;
        vazodu_aspm = c.option;
        cik_program_aspm(rdev);
        vazodu_aspm = -1;

        const bool bypass = c.programmed && c.clock_pm;
        EXPECT_EQ(get(space::pcie_port, LC_N_FTS_CNTL), c.programmed ? 0x124u : 0u);
        EXPECT_EQ(get(space::pcie_port, LC_CNTL3), c.programmed ? 1u << 30 : 0u);
        EXPECT_EQ(get(space::pcie_port, P_CNTL), c.programmed ? 1u << 6 : 0u);
        // 0x7700 is a 7 in bits 8 to 11 and another in bits 12 to 15; the reversed-link test
        // expects only the upper one.
        EXPECT_EQ(get(space::pcie_port, LC_CNTL), c.programmed ? 0x7700u : 0u);
        EXPECT_EQ(get(space::pcie_port, LC_LINK_WIDTH_CNTL), c.programmed ? 0x3u << 21 : 0u);
        EXPECT_EQ(get(space::pcie_port, PCIE_CNTL2), c.programmed ? 0xD0000u : 0u);
        for (uint32_t reg : PHY_PWRDOWN)
            EXPECT_EQ(get(space::pcie_port, reg), c.programmed ? 0x1F80u : 0u) << std::hex << reg;
        for (uint32_t reg : SI_ONLY_PHY)
            EXPECT_EQ(get(space::pcie_port, reg), 0x7u << 24 | 0x7u << 17) << std::hex << reg;
        EXPECT_EQ(get(space::pcie_port, LC_CNTL2), bypass ? 0x60000u : 0u);
        EXPECT_EQ(get(space::smc, SMC_THM_CLK), bypass ? 0xFFFF0101u : 0xFFFFFFFFu);
        EXPECT_EQ(get(space::smc, SMC_MPLL_BYPASS), bypass ? 0xFFFF04FFu : 0xFFFFFFFFu);
    }
    bridge_fn->set(bridge_cap + PCI_EXP_LNKCAP.offset, lnkcap, 4);
}

// Both ends of the link reversed (the port's N_FTS reads all ones above bit
// 24 and the core's status bits 0-1 set): L0s stays off.
TEST_F(CikPcie, ReversedLinkKeepsL0sOff)
{
    put(space::pcie_port, LC_N_FTS_CNTL, 0xFF000000);
    put(space::pcie_port, 0x01400028, 0x3);
    // Bits 8 to 11 start set, so the expected 0x7000 shows that the call clears the L0s field and
    // still programs bits 12 to 15.
    put(space::pcie_port, LC_CNTL, 0xF00);
    cik_program_aspm(rdev);
    EXPECT_EQ(get(space::pcie_port, LC_CNTL), 0x7000u) << std::hex << get(space::pcie_port, LC_CNTL);
}

}  // namespace
