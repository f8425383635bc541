// The PCI Express link of the Southern Islands chips: the speed raised to the
// fastest both ends support (with the 8 GT/s equalisation retried first),
// and active-state power management.
#include "asic/si/si.h"

#include <initializer_list>

#include "asic/evergreen/evergreen.h"
#include "asic/r600/r600.h"
#include "asic/si/regs.h"
#include "framework/drm/core/drm_device.h"
#include "host/pci.h"
#include "host/pci_regs.h"
#include "host/time.h"

namespace {

constexpr uint32_t SPEED_5_0 = 1u << 1;   // in the slot's speed mask
constexpr uint32_t SPEED_8_0 = 1u << 2;
constexpr uint32_t EQUALISATION_ROUNDS = 10;
constexpr uint32_t EQUALISATION_SETTLE_MS = 100;
constexpr uint16_t LNKCTL_HAWD = 1u << 9;          // hardware autonomous width disable
constexpr uint16_t LNKCTL2_KEEP = 0xF1EF;          // what a retry keeps of the link-control-2 word...
constexpr uint16_t LNKCTL2_RESTORE = 0x0E10;       // ...and what it restores from before
constexpr uint16_t DEVSTA_TRANSACTIONS_PENDING = 1u << 5;
constexpr uint32_t LINK_CAP_CLOCK_PM = 1u << 18;

// A read-modify-write that writes only a changed value.
template <typename Read, typename Write>
void update(Read read, Write write, uint32_t reg, uint32_t clear, uint32_t set)
{
    const uint32_t old = read(reg);
    const uint32_t v = (old & ~clear) | set;
    if (v != old)
        write(reg, v);
}

void port_update(vazodu_device* rdev, uint32_t reg, uint32_t clear, uint32_t set)
{
    update([&](uint32_t r) { return rreg_pcie_port(rdev, r); },
           [&](uint32_t r, uint32_t v) { wreg_pcie_port(rdev, r, v); }, reg, clear, set);
}

void pcie_update(vazodu_device* rdev, uint32_t reg, uint32_t clear, uint32_t set)
{
    update([&](uint32_t r) { return rv370_pcie_rreg(rdev, r); },
           [&](uint32_t r, uint32_t v) { rv370_pcie_wreg(rdev, r, v); }, reg, clear, set);
}

void mmio_update(vazodu_device* rdev, reg32 reg, uint32_t clear, uint32_t set)
{
    update([&](uint32_t r) { return rreg(rdev, r); }, [&](uint32_t r, uint32_t v) { wreg(rdev, r, v); },
           reg.offset, clear, set);
}

// Both PHYs alike.
void phy_update(vazodu_device* rdev, uint32_t reg, uint32_t clear, uint32_t set)
{
    update([&](uint32_t r) { return evergreen_pif_phy0_rreg(rdev, r); },
           [&](uint32_t r, uint32_t v) { evergreen_pif_phy0_wreg(rdev, r, v); }, reg, clear, set);
    update([&](uint32_t r) { return evergreen_pif_phy1_rreg(rdev, r); },
           [&](uint32_t r, uint32_t v) { evergreen_pif_phy1_wreg(rdev, r, v); }, reg, clear, set);
}

uint16_t read_word(pci_device* dev, reg16 r)
{
    uint16_t v = 0;
    pcie_read_cap_word(dev, r.offset, &v);
    return v;
}

void write_word(pci_device* dev, reg16 r, uint16_t v) { pcie_write_cap_word(dev, r.offset, v); }

// Redo the link's equalisation before asking for 8 GT/s: up to ten rounds,
// ending early once the GPU has transactions pending.
void retry_equalisation(vazodu_device* rdev, pci_device* bridge, pci_device* gpu)
{
    for (pci_device* d : {bridge, gpu})
        write_word(d, PCI_EXP_LNKCTL, read_word(d, PCI_EXP_LNKCTL) | LNKCTL_HAWD);

    const uint32_t status = rv370_pcie_rreg(rdev, si::PCIE_LC_STATUS1);
    const uint32_t detected = si::LC_DETECTED_LINK_WIDTH.get(status);
    if (detected > si::LC_OPERATING_LINK_WIDTH.get(status)) {
        const uint32_t width = rreg_pcie_port(rdev, si::PCIE_LC_LINK_WIDTH_CNTL);
        if (si::LC_RENEGOTIATE_EN.get(width))
            wreg_pcie_port(rdev, si::PCIE_LC_LINK_WIDTH_CNTL, (width & 0xFFFFDFF8) | detected | 0x1500);
    }

    for (uint32_t round = 0; round < EQUALISATION_ROUNDS; round++) {
        if (read_word(gpu, PCI_EXP_DEVSTA) & DEVSTA_TRANSACTIONS_PENDING)
            break;
        const uint16_t bridge_ctl = read_word(bridge, PCI_EXP_LNKCTL), gpu_ctl = read_word(gpu, PCI_EXP_LNKCTL);
        const uint16_t bridge_ctl2 = read_word(bridge, PCI_EXP_LNKCTL2), gpu_ctl2 = read_word(gpu, PCI_EXP_LNKCTL2);

        uint32_t cntl4 = rreg_pcie_port(rdev, si::PCIE_LC_CNTL4) | si::LC_SET_QUIESCE.mask();
        wreg_pcie_port(rdev, si::PCIE_LC_CNTL4, cntl4);
        cntl4 = rreg_pcie_port(rdev, si::PCIE_LC_CNTL4) | si::LC_REDO_EQ.mask();
        wreg_pcie_port(rdev, si::PCIE_LC_CNTL4, cntl4);
        sleep_ms(EQUALISATION_SETTLE_MS);

        const struct {
            pci_device* dev;
            uint16_t ctl, ctl2;
        } saved[] = {{bridge, bridge_ctl, bridge_ctl2}, {gpu, gpu_ctl, gpu_ctl2}};
        for (const auto& s : saved) {
            write_word(s.dev, PCI_EXP_LNKCTL,
                       uint16_t((read_word(s.dev, PCI_EXP_LNKCTL) & ~LNKCTL_HAWD) | (s.ctl & LNKCTL_HAWD)));
            write_word(s.dev, PCI_EXP_LNKCTL2,
                       uint16_t((read_word(s.dev, PCI_EXP_LNKCTL2) & LNKCTL2_KEEP) | (s.ctl2 & LNKCTL2_RESTORE)));
        }
        wreg_pcie_port(rdev, si::PCIE_LC_CNTL4, rreg_pcie_port(rdev, si::PCIE_LC_CNTL4) & ~si::LC_SET_QUIESCE.mask());
    }
}

}  // namespace

void si_pcie_gen3_enable_for(vazodu_device* rdev, int (*speed_cap_mask)(drm_device* dev, uint32_t* mask))
{
    if (vazodu_pcie_gen2 == 0 || vazodu_is_igp(rdev) || !(rdev->flags & VAZODU_IS_PCIE))
        return;
    uint32_t mask = 0;
    if (speed_cap_mask(rdev->ddev, &mask) || !(mask & (SPEED_5_0 | SPEED_8_0)))
        return;
    const uint32_t speed_cntl = rreg_pcie_port(rdev, si::PCIE_LC_SPEED_CNTL);
    const uint32_t rate = si::LC_CURRENT_DATA_RATE.get(speed_cntl);
    if ((mask & SPEED_8_0) ? rate == 2 : rate == 1)
        return;

    pci_device* gpu = rdev->pdev;
    pci_device bridge;
    if (pci_upstream_bridge(gpu, &bridge) || !pcie_find_capability(&bridge) || !pcie_find_capability(gpu))
        return;
    if (mask & SPEED_8_0)
        retry_equalisation(rdev, &bridge, gpu);

    wreg_pcie_port(rdev, si::PCIE_LC_SPEED_CNTL, (speed_cntl & ~0x40u) | 0x120);
    const uint16_t target = (mask & SPEED_8_0) ? 3 : (mask & SPEED_5_0) ? 2 : 1;
    write_word(gpu, PCI_EXP_LNKCTL2, uint16_t(PCI_EXP_LNKCTL2_TLS.set(read_word(gpu, PCI_EXP_LNKCTL2), target)));

    wreg_pcie_port(rdev, si::PCIE_LC_SPEED_CNTL,
                   rreg_pcie_port(rdev, si::PCIE_LC_SPEED_CNTL) | si::LC_INITIATE_LINK_SPEED_CHANGE.mask());
    for (uint32_t i = 0; i < rdev->usec_timeout; i++) {
        if (!si::LC_INITIATE_LINK_SPEED_CHANGE.get(rreg_pcie_port(rdev, si::PCIE_LC_SPEED_CNTL)))
            break;
        delay_us(1);
    }
}

void si_pcie_gen3_enable(vazodu_device* rdev)
{
    si_pcie_gen3_enable_for(rdev, drm_pcie_get_speed_cap_mask);
}

void si_program_aspm(vazodu_device* rdev)
{
    if (vazodu_aspm == 0 || !(rdev->flags & VAZODU_IS_PCIE))
        return;
    const bool small = rdev->family == CHIP_OLAND || rdev->family == CHIP_HAINAN;

    port_update(rdev, si::PCIE_LC_N_FTS_CNTL, 0xFF, 0x124);
    port_update(rdev, si::PCIE_LC_CNTL3, 0, 1u << 30);
    pcie_update(rdev, si::PCIE_P_CNTL, 0, 1u << 6);
    // L0s and L1 inactivity 7, PMI-to-L1 allowed.
    port_update(rdev, si::PCIE_LC_CNTL, ~0xFFFE00FFu, 0x7700);

    for (uint32_t reg : {si::PB_PWRDOWN_0, si::PB_PWRDOWN_1})
        phy_update(rdev, reg, 0, 0x1F80);   // PLL power state in off and TXS2
    if (!small) {
        // The PLL ramp-up time: OLAND and HAINAN keep their own.
        for (uint32_t reg : {si::PB_PWRDOWN_0, si::PB_PWRDOWN_1, si::PB_PWRDOWN_2, si::PB_PWRDOWN_3})
            phy_update(rdev, reg, 0x7u << 24, 0);
    }
    port_update(rdev, si::PCIE_LC_LINK_WIDTH_CNTL, 0, 0x3u << 21);
    phy_update(rdev, si::PIF_PAIRING, 0x7u << 17, small ? 0xA0000 : 0);   // LS2 exit time

    pci_device bridge;
    uint32_t link_cap = 0;
    if (!pci_upstream_bridge(rdev->pdev, &bridge) && pcie_find_capability(&bridge))
        pcie_read_cap_dword(&bridge, PCI_EXP_LNKCAP.offset, &link_cap);
    if (link_cap & LINK_CAP_CLOCK_PM) {
        // The reference clock may stop in L1: run the PLLs and thermal
        // clocks from the bypass instead.
        port_update(rdev, si::PCIE_LC_CNTL2, 0, 0x60000);
        mmio_update(rdev, si::THM_CLK_CNTL, 0xFFFF, 0x101);
        mmio_update(rdev, si::MISC_CLK_CNTL, 0xFFFF, 0x101);
        mmio_update(rdev, si::CG_CLKPIN_CNTL, 1u << 2, 0);
        mmio_update(rdev, si::CG_CLKPIN_CNTL_2, 1u << 3, 0);
        mmio_update(rdev, si::MPLL_BYPASSCLK_SEL, 0xFF00, 0x400);
        mmio_update(rdev, si::SPLL_CNTL_MODE, 0x3u << 26, 0);
    }
    pcie_update(rdev, si::PCIE_CNTL2, 0, 0xD0000);   // memory light sleep of the PCIe block

    const uint32_t n_fts = rreg_pcie_port(rdev, si::PCIE_LC_N_FTS_CNTL);
    if ((n_fts >> 24) == 0xFF && (rv370_pcie_rreg(rdev, si::PCIE_LC_STATUS1) & 3) == 3)
        port_update(rdev, si::PCIE_LC_CNTL, 0xF00, 0);   // both ends reversed: no L0s
}
