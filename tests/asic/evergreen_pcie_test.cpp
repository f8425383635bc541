// The Evergreen generation's PCI Express link (gen2 against the model's
// link partner, ASPM on the port and PIF PHY registers, the read-request
// repair in the GPU's configuration space), its index/data pairs, and the
// power hooks: temperatures, profiles, the voltage steps and the display
// read-request gate around clock switches.
#include <gtest/gtest.h>

#include "asic/evergreen/pcie_pm.h"
#include "asic/evergreen/pcie_pm_regs.h"
#include "asic/r600/r600.h"
#include "device/asic.h"
#include "display/crtc_regs.h"
#include "display/vazodu_mode.h"
#include "host/pci.h"
#include "host/pci_regs.h"
#include "sim/boards/board.h"
#include "sim/gpu/evergreen/dce4.h"
#include "sim/gpu/pcie_link.h"
#include "tests/display/model_fixture.h"

namespace {

using namespace evergreen_pm;
using sim::gpu::space;

class EvergreenPcie : public model_test::model_fixture {
protected:
    void SetUp() override
    {
        boot("cypress", CHIP_CYPRESS, VAZODU_IS_PCIE);
        pdev.busnr = sim::boards::GPU_BUS;
        pdev.devfn = sim::boards::GPU_DEVFN;
        pdev.device = 0x6898;
        rdev->pciep_rreg = r600_pciep_rreg;
        rdev->pciep_wreg = r600_pciep_wreg;
    }

    uint32_t port(uint32_t reg) { return gpu->get(space::pcie_port, reg); }
    uint32_t phy(int n, uint32_t reg) { return gpu->get(n ? space::pif_phy1 : space::pif_phy0, reg); }
};

TEST_F(EvergreenPcie, Gen2FollowsTheLinkPartner)
{
    struct gen2_case {
        const char* name;
        bool partner;
        uint32_t flags;
        uint16_t device;
        int option;
        bool gen2, upconfigure_disabled;
    };
    constexpr gen2_case cases[] = {
        {"partner offers gen2", true, VAZODU_IS_PCIE, 0x6898, -1, true, false},
        {"partner never offered it", false, VAZODU_IS_PCIE, 0x6898, -1, false, true},
        {"option off", true, VAZODU_IS_PCIE, 0x6898, 0, false, false},
        {"integrated", true, VAZODU_IS_PCIE | VAZODU_IS_IGP, 0x6898, -1, false, false},
        {"not PCI Express", true, 0, 0x6898, -1, false, false},
        {"board kept at its strap", true, VAZODU_IS_PCIE, 0x9441, -1, false, false},
    };
    for (const gen2_case& c : cases) {
        SetUp();
        sim::gpu::set_pcie_partner_gen2(*gpu, c.partner);
        rdev->flags = CHIP_CYPRESS | c.flags;
        pdev.device = c.device;
        vazodu_pcie_gen2 = c.option;
        evergreen_pcie_gen2_enable(rdev.get());
        vazodu_pcie_gen2 = -1;
        EXPECT_EQ(bool(LC_CURRENT_DATA_RATE.get(port(PCIE_LC_SPEED_CNTL))), c.gen2) << c.name;
        EXPECT_EQ(bool(LC_GEN2_EN_STRAP.get(port(PCIE_LC_SPEED_CNTL))), c.gen2) << c.name;
        EXPECT_EQ(bool(LC_UPCONFIGURE_DIS.get(port(PCIE_LC_LINK_WIDTH_CNTL))), c.upconfigure_disabled) << c.name;
    }
    // A link already at gen2 is left alone.
    const uint32_t before = port(PCIE_LC_SPEED_CNTL);
    wreg_pcie_port(rdev.get(), PCIE_LC_LINK_WIDTH_CNTL, LC_UPCONFIGURE_DIS.mask());
    evergreen_pcie_gen2_enable(rdev.get());
    EXPECT_EQ(port(PCIE_LC_SPEED_CNTL), before);
    EXPECT_TRUE(LC_UPCONFIGURE_DIS.get(port(PCIE_LC_LINK_WIDTH_CNTL)));
}

TEST_F(EvergreenPcie, AspmByFamily)
{
    struct aspm_case {
        uint32_t family, flags;
        uint32_t lc_inactivity;   // bits 15:8 of the link control
        bool pmi_l1_disabled, multi_pif, ni;
    };
    constexpr aspm_case cases[] = {
        {CHIP_CYPRESS, 0, 0x80, true, true, false},
        {CHIP_SUMO, VAZODU_IS_IGP, 0x80, true, false, false},
        {CHIP_BARTS, 0, 0x77, false, true, true},
        {CHIP_CAYMAN, 0, 0x77, false, true, true},
        {CHIP_ARUBA, VAZODU_IS_IGP, 0x70, false, false, true},
    };
    for (const aspm_case& c : cases) {
        SetUp();
        rdev->family = c.family;
        rdev->flags = c.family | VAZODU_IS_PCIE | c.flags;
        gpu->regs().set(space::pif_phy0, PB_PIF_PAIRING, c.multi_pif ? 0 : MULTI_PIF.mask());
        evergreen_aspm_if_enabled(rdev.get());
        const uint32_t lc = port(PCIE_LC_CNTL);
        EXPECT_EQ(lc >> 8 & 0xFF, c.lc_inactivity) << c.family;
        EXPECT_EQ(bool(LC_PMI_TO_L1_DIS.get(lc)), c.pmi_l1_disabled) << c.family;
        EXPECT_EQ(LC_DYN_LANES_PWR_STATE.get(port(PCIE_LC_LINK_WIDTH_CNTL)), 3u) << c.family;
        for (int n : {0, 1}) {
            EXPECT_EQ(bool(MULTI_PIF.get(phy(n, PB_PIF_PAIRING))), c.multi_pif) << c.family;
            for (uint32_t reg : {PB_PIF_PWRDOWN_0, PB_PIF_PWRDOWN_1}) {
                EXPECT_EQ(PLL_POWER_STATE_IN_OFF.get(phy(n, reg)), 0x3Fu) << c.family;
                EXPECT_EQ(PLL_RAMP_UP_TIME.get(phy(n, reg)), c.ni ? 4u : 0u) << c.family;
            }
            EXPECT_EQ(LS2_EXIT_TIME.get(phy(n, PB_PIF_CNTL)), c.ni ? 1u : 0u) << c.family;
        }
    }
    SetUp();
    vazodu_aspm = 0;
    evergreen_aspm_if_enabled(rdev.get());
    vazodu_aspm = -1;
    EXPECT_EQ(port(PCIE_LC_CNTL), 0u) << "option off";
}

TEST_F(EvergreenPcie, ReadRequestSizeRepair)
{
    sim::pci_function& fn = *m->find_pci(sim::boards::GPU_BUS, sim::boards::GPU_DEVFN);
    const int cap = pci_lookup_capability(&pdev, PCI_CAP_ID_EXP);
    ASSERT_GT(cap, 0);
    const reg16 devctl = PCI_EXP_DEVCTL.at(uint32_t(cap));
    struct size_case {
        uint32_t code, after;   // 128 << code bytes
    };
    constexpr size_case cases[] = {{0, 2}, {2, 2}, {5, 5}, {6, 2}, {7, 2}};
    for (const size_case& c : cases) {
        fn.set(devctl, PCI_EXP_DEVCTL_READRQ.set(fn.get(devctl.offset, 2), c.code));
        evergreen_fix_pci_max_read_req_size(rdev.get());
        EXPECT_EQ(PCI_EXP_DEVCTL_READRQ.get(fn.get(devctl.offset, 2)), c.after) << (128 << c.code);
    }
}

TEST_F(EvergreenPcie, IndexedSpacesAndInfoRegisters)
{
    evergreen_cg_wreg(rdev.get(), 0x10023, 5);
    evergreen_pif_phy0_wreg(rdev.get(), 0x11, 6);
    evergreen_pif_phy1_wreg(rdev.get(), 0x11, 7);
    EXPECT_EQ(gpu->get(space::cg, 0x23), 5u) << "the index keeps its low 16 bits";
    EXPECT_EQ(evergreen_cg_rreg(rdev.get(), 0x23), 5u);
    EXPECT_EQ(phy(0, 0x11), 6u);
    EXPECT_EQ(evergreen_pif_phy1_rreg(rdev.get(), 0x11), 7u);

    gpu->set(reg32{0xF6BC}, 0x1234);
    uint32_t value = 0;
    EXPECT_EQ(evergreen_read_info_register(rdev.get(), 0xF6BC, &value), 0);
    EXPECT_EQ(value, 0x1234u);
    EXPECT_EQ(evergreen_read_info_register(rdev.get(), 0x8020, &value), -22);

    uint32_t bw, bh, aspect, split;
    evergreen_tiling_fields(0x0A048800, &bw, &bh, &aspect, &split);
    EXPECT_EQ(bw, 3u);
    EXPECT_EQ(bh, 3u);
    EXPECT_EQ(aspect, 2u);
    EXPECT_EQ(split, 10u);
}

TEST_F(EvergreenPcie, Temperatures)
{
    struct sensor_case {
        uint32_t family;
        reg32 reg;
        uint32_t value;
        int millidegrees;
    };
    const sensor_case cases[] = {
        {CHIP_CYPRESS, CG_MULT_THERMAL_STATUS, ASIC_T.make(0x1F0), -8000},
        {CHIP_CYPRESS, CG_MULT_THERMAL_STATUS, ASIC_T.make(0x5A), 45000},
        {CHIP_CYPRESS, CG_MULT_THERMAL_STATUS, ASIC_T.make(0x200), 127500},
        {CHIP_CYPRESS, CG_MULT_THERMAL_STATUS, ASIC_T.make(0x400), -128000},
        {CHIP_JUNIPER, CG_TS0_STATUS, TS0_ADC_DOUT.make(60), 62000},   // offset 2
        {CHIP_SUMO, SUMO_CG_THERMAL_STATUS, 100, 51000},
    };
    gpu->set(TOFFSET_REG, TOFFSET.make(2));
    for (const sensor_case& c : cases) {
        rdev->family = c.family;
        gpu->set(c.reg, c.value);
        const int t = c.family == CHIP_SUMO ? sumo_get_temperature(rdev.get()) : evergreen_get_temperature(rdev.get());
        EXPECT_EQ(t, c.millidegrees) << c.family << " " << c.value;
    }
    rdev->family = CHIP_JUNIPER;
    gpu->set(TOFFSET_REG, TOFFSET.make(500));   // the offset's sign bit set: 512 below
    EXPECT_EQ(evergreen_get_temperature(rdev.get()), (500 + 60 - 512) * 1000);
}

// ---- power profiles and the voltage step ----

class EvergreenPm : public EvergreenPcie {
protected:
    void SetUp() override
    {
        EvergreenPcie::SetUp();
        // default, battery (2 modes), performance (3 modes)
        const uint32_t types[3] = {POWER_STATE_TYPE_DEFAULT, POWER_STATE_TYPE_BATTERY, POWER_STATE_TYPE_PERFORMANCE};
        for (uint32_t i = 0; i < 3; i++) {
            states[i].type = types[i];
            states[i].clock_info = modes[i];
            states[i].num_clock_modes = i + 1;
        }
        rdev->pm.power_state = states;
        rdev->pm.num_power_states = 3;
        rdev->pm.default_power_state_index = 0;
    }

    static void set_voltage(vazodu_pm_clock_info& mode, uint16_t vddc, uint16_t vddci)
    {
        mode.voltage.type = VOLTAGE_SW;
        mode.voltage.voltage = vddc;
        mode.voltage.vddci = vddci;
    }

    vazodu_pm_clock_info modes[3][3]{};
    vazodu_power_state states[3]{};
};

TEST_F(EvergreenPm, Profiles)
{
    sumo_pm_init_profile(rdev.get());
    const vazodu_pm_profile* p = rdev->pm.profiles;
    EXPECT_EQ(p[PM_PROFILE_LOW_SH_IDX].dpms_on_ps_idx, 2) << "a desktop part runs low on the performance state";
    EXPECT_EQ(p[PM_PROFILE_HIGH_MH_IDX].dpms_on_ps_idx, 2);
    EXPECT_EQ(p[PM_PROFILE_HIGH_MH_IDX].dpms_on_cm_idx, 2) << "the state's last mode with displays on";
    EXPECT_EQ(p[PM_PROFILE_HIGH_MH_IDX].dpms_off_cm_idx, 0);

    rdev->flags |= VAZODU_IS_MOBILITY;
    btc_pm_init_profile(rdev.get());
    EXPECT_EQ(p[PM_PROFILE_DEFAULT_IDX].dpms_on_cm_idx, 2);
    for (uint32_t i = PM_PROFILE_LOW_SH_IDX; i <= PM_PROFILE_HIGH_MH_IDX; i++)
        EXPECT_EQ(p[i].dpms_on_ps_idx, 1) << "mobile: the battery state, profile " << i;
    EXPECT_EQ(p[PM_PROFILE_MID_MH_IDX].dpms_on_cm_idx, 1);
    EXPECT_EQ(p[PM_PROFILE_HIGH_SH_IDX].dpms_on_cm_idx, 2);
}

TEST_F(EvergreenPm, VoltageSteps)
{
    vazodu_pm& pm = rdev->pm;
    pm.requested_power_state_index = 2;
    pm.requested_clock_mode_index = 0;
    set_voltage(modes[2][0], 0xFF01, 1000);
    pm.current_vddc = 900;
    pm.current_vddci = 950;
    evergreen_pm_misc(rdev.get());
    EXPECT_EQ(pm.current_vddc, 900) << "a leakage id is no voltage";
    EXPECT_EQ(pm.current_vddci, 950) << "and ends the step";

    set_voltage(modes[2][0], 1100, 1000);
    evergreen_pm_misc(rdev.get());
    EXPECT_EQ(pm.current_vddc, 1100);
    EXPECT_EQ(pm.current_vddci, 1000);

    // Two heads on the low multi-head profile of a BARTS take the memory
    // voltage of the high multi-head profile's displays-on mode.
    rdev->family = CHIP_BARTS;
    pm.pm_method = VAZODU_PM_METHOD_PROFILE;
    pm.active_crtc_count = 2;
    pm.profile_index = PM_PROFILE_LOW_MH_IDX;
    pm.profiles[PM_PROFILE_HIGH_MH_IDX].dpms_on_cm_idx = 2;
    set_voltage(modes[2][2], 1150, 1050);
    evergreen_pm_misc(rdev.get());
    EXPECT_EQ(pm.current_vddci, 1050);
}

TEST_F(EvergreenPm, DisplaysStopReadingAcrossAClockSwitch)
{
    vazodu_crtc crtcs[2]{};
    for (int i = 0; i < 2; i++) {
        crtcs[i].crtc_id = i;
        crtcs[i].crtc_offset = dce4::CRTC_OFFSETS[i];
        rdev->mode_info.crtcs[i] = &crtcs[i];
    }
    rdev->num_crtc = 2;
    crtcs[1].base.enabled = true;
    const reg32 c0 = dce4::CRTC_CONTROL.at(crtcs[0].crtc_offset), c1 = dce4::CRTC_CONTROL.at(crtcs[1].crtc_offset);
    gpu->set(c1, crtc_regs::MASTER_EN.mask());
    const uint32_t c0_before = gpu->get(c0);   // the board's boot screen may run there
    evergreen_pm_prepare(rdev.get());
    EXPECT_EQ(gpu->get(c1), crtc_regs::MASTER_EN.mask() | crtc_regs::READ_REQUESTS_DISABLE.mask());
    EXPECT_EQ(gpu->get(c0), c0_before) << "a disabled CRTC is left alone";
    evergreen_pm_finish(rdev.get());
    EXPECT_EQ(gpu->get(c1), crtc_regs::MASTER_EN.mask());
    for (vazodu_crtc*& c : rdev->mode_info.crtcs)
        c = nullptr;
}

}  // namespace
