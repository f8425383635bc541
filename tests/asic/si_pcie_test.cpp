// The SI PCI Express link: the speed change from the slot's speed mask (given
// through the seam in place of the framework), the 8 GT/s equalisation
// retry, and ASPM's chip-dependent PHY settings, judged from the model's port
// and PHY registers and the GPU's configuration space.
#include <gtest/gtest.h>

#include "asic/evergreen/evergreen.h"
#include "asic/r600/r600.h"
#include "asic/si/regs.h"
#include "asic/si/si.h"
#include "device/asic.h"
#include "host/pci.h"
#include "host/pci_regs.h"
#include "sim/boards/board.h"
#include "tests/display/model_fixture.h"

namespace {

using sim::gpu::space;

// Both globals are what fake_speed_cap answers from; they outlive a test, so each test that passes
// the fake sets both before the call.
uint32_t speed_mask = 0;
bool query_fails = false;

int fake_speed_cap(drm_device*, uint32_t* mask)
{
    *mask = query_fails ? 0 : speed_mask;
    return query_fails ? -22 : 0;
}

class SiPcie : public model_test::model_fixture {
protected:
    // Boots afresh, then looks up fn and cap on the machine just booted, so a test may call it
    // once per case; the accessors below are valid only after it.
    void start(uint32_t family, uint32_t flags = VAZODU_IS_PCIE)
    {
        boot("tahiti", family, flags);
        pdev.busnr = sim::boards::GPU_BUS;
        pdev.devfn = sim::boards::GPU_DEVFN;
        pdev.device = 0x6798;
        rdev->pciep_rreg = r600_pciep_rreg;
        rdev->pciep_wreg = r600_pciep_wreg;
        fn = m->find_pci(sim::boards::GPU_BUS, sim::boards::GPU_DEVFN);
        cap = fn->capability(PCI_CAP_ID_EXP);
    }
    uint32_t port(uint32_t reg) { return gpu->get(space::pcie_port, reg); }
    void set_port(uint32_t reg, uint32_t v)
    {
        const auto lock = gpu->model_lock();
        gpu->regs().set(space::pcie_port, reg, v);
    }
    uint32_t phy(int n, uint32_t reg) { return gpu->get(n ? space::pif_phy1 : space::pif_phy0, reg); }
    uint16_t link_control2() { return uint16_t(fn->get(cap + PCI_EXP_LNKCTL2.offset, 2)); }

    sim::pci_function* fn = nullptr;
    // Config-space offset of the PCI Express capability, to which the LNKCTL2 and DEVSTA offsets
    // are added; 0 until start has run.
    uint32_t cap = 0;
};

TEST_F(SiPcie, SpeedFromTheSlotMask)
{
    struct gen3_case {
        const char* name;
        uint32_t mask;
        bool fails;
        uint32_t rate;       // the link's current rate code
        uint32_t flags;
        int option;
        // Compared with the low four bits of Link Control 2, where 2 stands for 5 GT/s and 3 for 8
        // GT/s.
        uint16_t target;     // 0: nothing written
        bool equalised;
    };
    // Mask bits 0, 1 and 2 stand for 2.5, 5 and 8 GT/s, so 0x6 offers the upper two; rate codes 0,
    // 1 and 2 run in the same order.
    constexpr gen3_case cases[] = {
        {"8 GT/s from 2.5", 0x6, false, 0, VAZODU_IS_PCIE, -1, 3, true},
        {"8 GT/s from 5", 0x6, false, 1, VAZODU_IS_PCIE, -1, 3, true},
        {"5 GT/s only", 0x2, false, 0, VAZODU_IS_PCIE, -1, 2, false},
        {"already at 8 GT/s", 0x6, false, 2, VAZODU_IS_PCIE, -1, 0, false},
        {"5 GT/s slot already at 5", 0x2, false, 1, VAZODU_IS_PCIE, -1, 0, false},
        {"slot of 2.5 GT/s only", 0x1, false, 0, VAZODU_IS_PCIE, -1, 0, false},
        {"query fails", 0x6, true, 0, VAZODU_IS_PCIE, -1, 0, false},
        {"option off", 0x6, false, 0, VAZODU_IS_PCIE, 0, 0, false},
        {"integrated", 0x6, false, 0, VAZODU_IS_PCIE | VAZODU_IS_IGP, -1, 0, false},
        {"not PCI Express", 0x6, false, 0, 0, -1, 0, false},
    };
    for (const gen3_case& c : cases) {
        SCOPED_TRACE(c.name);
        // The first two rows leave LC_REDO_EQ set and the later ones expect it clear, so each row
        // needs its own boot.
        start(CHIP_TAHITI, c.flags);
        ASSERT_NE(cap, 0u);
        // Bit 6 is set beforehand so that the check after the call can see it cleared.
        set_port(si::PCIE_LC_SPEED_CNTL, si::LC_CURRENT_DATA_RATE.make(c.rate) | 0x40);
        const uint32_t speed_before = port(si::PCIE_LC_SPEED_CNTL);
        const uint16_t lnkctl2_before = link_control2();
        speed_mask = c.mask;
        query_fails = c.fails;
        vazodu_pcie_gen2 = c.option;
        si_pcie_gen3_enable_for(rdev.get(), fake_speed_cap);
        // The option is a global, so it goes back to -1 before the checks and cannot reach the
        // next row or test.
        vazodu_pcie_gen2 = -1;

        const uint32_t speed = port(si::PCIE_LC_SPEED_CNTL);
        if (!c.target) {
            EXPECT_EQ(speed, speed_before);
            EXPECT_EQ(link_control2(), lnkctl2_before);
        } else {
            EXPECT_EQ(link_control2() & 0xF, c.target);
            // 0x160 covers bits 5, 6 and 8: the seeded bit 6 must have gone and bits 5 and 8 must
            // have been set, which gives 0x120.
            EXPECT_EQ(speed & 0x160, 0x120u) << std::hex << speed;
            EXPECT_FALSE(si::LC_INITIATE_LINK_SPEED_CHANGE.get(speed)) << "the change completed";
        }
        const uint32_t cntl4 = port(si::PCIE_LC_CNTL4);
        EXPECT_EQ(bool(si::LC_REDO_EQ.get(cntl4)), c.equalised);
        EXPECT_FALSE(si::LC_SET_QUIESCE.get(cntl4)) << "every round ends unquiesced";
    }
}

// The GPU reporting pending transactions ends the equalisation before its
// first round; the speed change still follows.
TEST_F(SiPcie, PendingTransactionsEndTheEqualisation)
{
    start(CHIP_TAHITI);
    // Bit 5 of Device Status is Transactions Pending; it is set after start, which finds cap, and
    // before the call that has to see it.
    fn->set(cap + PCI_EXP_DEVSTA.offset, 1u << 5, 2);
    speed_mask = 0x6;
    query_fails = false;
    si_pcie_gen3_enable_for(rdev.get(), fake_speed_cap);
    EXPECT_FALSE(si::LC_REDO_EQ.get(port(si::PCIE_LC_CNTL4)));
    EXPECT_EQ(link_control2() & 0xF, 3);
}

// OLAND and HAINAN keep their PLL ramp-up bits and get an LS2 exit time of
// 5; the others clear the ramp-up bits and the exit time.
TEST_F(SiPcie, AspmByChip)
{
    struct aspm_case {
        uint32_t family;
        bool small;
    };
    constexpr aspm_case cases[] = {{CHIP_TAHITI, false}, {CHIP_VERDE, false}, {CHIP_OLAND, true}, {CHIP_HAINAN, true}};
    for (const aspm_case& c : cases) {
        SCOPED_TRACE(c.family);
        start(c.family);
        for (int n = 0; n < 2; n++) {
            // The lock ends with each pass, so it is not held when si_program_aspm runs.
            const auto lock = gpu->model_lock();
            // Fields start as all ones, so a cleared field reads 0, a kept one 7, and the exit
            // time of 5 differs from both.
            for (uint32_t reg : {si::PB_PWRDOWN_0, si::PB_PWRDOWN_1, si::PB_PWRDOWN_2, si::PB_PWRDOWN_3})
                gpu->regs().set(n ? space::pif_phy1 : space::pif_phy0, reg, 0x7u << 24);
            gpu->regs().set(n ? space::pif_phy1 : space::pif_phy0, si::PIF_PAIRING, 0x7u << 17);
        }
        si_program_aspm(rdev.get());
        for (int n = 0; n < 2; n++) {
            EXPECT_EQ(phy(n, si::PB_PWRDOWN_2) >> 24 & 7, c.small ? 7u : 0u) << n;
            // The seed left bits 7 to 12 clear, so finding all six set shows that the call wrote
            // them.
            EXPECT_EQ(phy(n, si::PB_PWRDOWN_0) & 0x1F80, 0x1F80u) << n;
            EXPECT_EQ(phy(n, si::PIF_PAIRING) >> 17 & 7, c.small ? 5u : 0u) << n;
        }
        EXPECT_EQ(port(si::PCIE_LC_CNTL) & 0x1FF00, 0x7700u);
        EXPECT_EQ(port(si::PCIE_LC_N_FTS_CNTL) & 0xFF, 0x24u);
    }
    // The option off leaves the port alone.
    start(CHIP_TAHITI);
    const uint32_t before = port(si::PCIE_LC_CNTL);
    vazodu_aspm = 0;
    si_program_aspm(rdev.get());
    vazodu_aspm = -1;
    EXPECT_EQ(port(si::PCIE_LC_CNTL), before);
}

}  // namespace
