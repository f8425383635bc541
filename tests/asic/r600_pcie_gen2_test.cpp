// The RV6xx gen2 switch against the model's link: it retrains at 5.0 GT/s
// only when the partner offers it and the driver raised the target speed
// through the configuration mirror; otherwise the link keeps gen1 (and stops
// widening when the partner cannot run gen2).
#include <gtest/gtest.h>

#include "asic/r600/r600.h"
#include "device/asic.h"
#include "host/pci.h"
#include "sim/boards/board.h"
#include "sim/gpu/pcie_link.h"
#include "tests/display/model_fixture.h"

namespace {

using sim::gpu::space;

// The port and mirror registers at their hardware offsets (not the driver's names).
constexpr uint32_t LC_CNTL2 = 0xA1, LC_LINK_WIDTH_CNTL = 0xA2, LC_SPEED_CNTL = 0xA4;
constexpr uint32_t UPCONFIGURE_DIS = 1u << 13, CURRENT_RATE_GEN2 = 1u << 11, INITIATE_CHANGE = 1u << 1;
constexpr uint32_t HW_VOLTAGE_IF = 1u << 6;
constexpr reg32 LINK_CNTL2{0x4088}, CFG_MIRROR_CNTL{0x544C};

class R600PcieGen2 : public model_test::model_fixture {
protected:
    // The r600 board's model as another member of the generation.
    void boot_as(uint32_t family, uint16_t device, uint32_t flags)
    {
        board = *sim::boards::find_board("r600");
        board.family = family;
        board.device_id = device;
        boot(board, family, flags);
        pdev.busnr = sim::boards::GPU_BUS;
        pdev.devfn = sim::boards::GPU_DEVFN;
        pdev.device = device;
        rdev->pciep_rreg = r600_pciep_rreg;
        rdev->pciep_wreg = r600_pciep_wreg;
    }
    uint32_t port(uint32_t reg) { return gpu->get(space::pcie_port, reg); }

    sim::boards::board board{};
};

TEST_F(R600PcieGen2, TheLinkRetrainsOnlyWhereBothEndsAndTheTargetAllow)
{
    struct gen2_case {
        const char* name;
        uint32_t family;
        uint16_t device;
        uint32_t flags;
        bool partner;
        int option;
        bool gen2, upconfigure_disabled;
    };
    constexpr uint32_t PCIE = VAZODU_IS_PCIE;
    const gen2_case cases[] = {
        // The model's port cannot renegotiate its width: the RV670 class stops widening.
        {"RV670", CHIP_RV670, 0x9501, PCIE, true, -1, true, true},
        {"RV610", CHIP_RV610, 0x94C1, PCIE, true, -1, true, false},
        {"partner without gen2", CHIP_RV670, 0x9501, PCIE, false, -1, false, true},
        {"R600 never", CHIP_R600, 0x9400, PCIE, true, -1, false, false},
        {"option off", CHIP_RV670, 0x9501, PCIE, true, 0, false, false},
        {"integrated", CHIP_RV610, 0x94C1, PCIE | VAZODU_IS_IGP, true, -1, false, false},
        {"dual-GPU board", CHIP_RV670, 0x9506, PCIE, true, -1, false, false},
    };
    for (const gen2_case& c : cases) {
        SCOPED_TRACE(c.name);
        boot_as(c.family, c.device, c.flags);
        sim::gpu::set_pcie_partner_gen2(*gpu, c.partner);
        vazodu_pcie_gen2 = c.option;
        r600_pcie_gen2_enable(rdev.get());
        vazodu_pcie_gen2 = -1;
        EXPECT_EQ(bool(port(LC_SPEED_CNTL) & CURRENT_RATE_GEN2), c.gen2);
        EXPECT_EQ(bool(port(LC_LINK_WIDTH_CNTL) & UPCONFIGURE_DIS), c.upconfigure_disabled);
        if (!c.gen2)
            continue;
        EXPECT_EQ(gpu->get(LINK_CNTL2) & 0xF, 2u) << "target speed gen2";
        EXPECT_EQ(gpu->get(CFG_MIRROR_CNTL), 0u) << "the mirror is closed again";
        if (c.family == CHIP_RV670)
            EXPECT_EQ(port(LC_CNTL2) & HW_VOLTAGE_IF, 0u);
        else
            EXPECT_EQ(port(LC_SPEED_CNTL) & INITIATE_CHANGE, 0u);
    }
}

TEST_F(R600PcieGen2, ALinkAtGen2OrAFixedDeemphasisIsLeftAlone)
{
    // Already at gen2 (as the model trains it when the driver asks).
    boot_as(CHIP_RV670, 0x9501, VAZODU_IS_PCIE);
    r600_pcie_gen2_enable(rdev.get());
    ASSERT_TRUE(port(LC_SPEED_CNTL) & CURRENT_RATE_GEN2);
    wreg_pcie_port(rdev.get(), LC_LINK_WIDTH_CNTL, UPCONFIGURE_DIS);
    const uint32_t speed = port(LC_SPEED_CNTL);
    r600_pcie_gen2_enable(rdev.get());
    EXPECT_EQ(port(LC_SPEED_CNTL), speed);
    EXPECT_TRUE(port(LC_LINK_WIDTH_CNTL) & UPCONFIGURE_DIS);

    // Link control 2 asks for the selectable de-emphasis: the RV670 class stays at gen1.
    boot_as(CHIP_RV670, 0x9501, VAZODU_IS_PCIE);
    wreg(rdev.get(), CFG_MIRROR_CNTL, 8);
    wreg(rdev.get(), LINK_CNTL2, gpu->get(LINK_CNTL2) | (1u << 6));
    wreg(rdev.get(), CFG_MIRROR_CNTL, 0);
    r600_pcie_gen2_enable(rdev.get());
    EXPECT_FALSE(port(LC_SPEED_CNTL) & CURRENT_RATE_GEN2);
    EXPECT_EQ(gpu->get(LINK_CNTL2) & 0xF, 1u);
}

}  // namespace
