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
// The two link-control-2 masks are complements (0xF1EF ^ 0x0E10 = 0xFFFF), so each restored bit
// has exactly one source. Bits 4 and 9 to 11 come from the saved word, the rest from the register
// as it now stands.
constexpr uint16_t LNKCTL2_KEEP = 0xF1EF;          // what a retry keeps of the link-control-2 word...
constexpr uint16_t LNKCTL2_RESTORE = 0x0E10;       // ...and what it restores from before
constexpr uint16_t DEVSTA_TRANSACTIONS_PENDING = 1u << 5;
constexpr uint32_t LINK_CAP_CLOCK_PM = 1u << 18;

// A read-modify-write that writes only a changed value.
void update(vazodu_device* rdev, const si_reg_space& space, uint32_t reg, uint32_t clear, uint32_t set)
{
    const uint32_t old = space.read(rdev, reg);
    // Clearing comes before setting, so a bit named in both masks ends up set. With clear 0xFF and
    // set 0x124, the low byte becomes 0x24, bit 8 is set, and the other bits stay.
    const uint32_t v = (old & ~clear) | set;
    if (v != old)
        space.write(rdev, reg, v);
}

// Both PHYs alike.
void phy_update(vazodu_device* rdev, const si_pcie_link& link, uint32_t reg, uint32_t clear, uint32_t set)
{
    // Each PHY gets its own read-modify-write, so bits outside the masks may differ between the
    // two and are kept.
    update(rdev, link.phy0, reg, clear, set);
    update(rdev, link.phy1, reg, clear, set);
}

// These wrappers give the direct registers the same signature as the indexed spaces, so that the
// clock registers fit the link's table and go through update() too.
uint32_t mmio_read(vazodu_device* rdev, uint32_t reg) { return rreg(rdev, reg); }
void mmio_write(vazodu_device* rdev, uint32_t reg, uint32_t value) { wreg(rdev, reg, value); }

constexpr si_pcie_link SI_LINK = {
    {rreg_pcie_port, wreg_pcie_port},
    {rv370_pcie_rreg, rv370_pcie_wreg},
    {rv370_pcie_rreg, rv370_pcie_wreg},
    {evergreen_pif_phy0_rreg, evergreen_pif_phy0_wreg},
    {evergreen_pif_phy1_rreg, evergreen_pif_phy1_wreg},
    {mmio_read, mmio_write},
    {si::THM_CLK_CNTL.offset, si::MISC_CLK_CNTL.offset, si::CG_CLKPIN_CNTL.offset, si::CG_CLKPIN_CNTL_2.offset,
     si::MPLL_BYPASSCLK_SEL.offset, si::SPLL_CNTL_MODE.offset},
    true,
};

uint16_t read_word(pci_device* dev, reg16 r)
{
    uint16_t v = 0;
    pcie_read_cap_word(dev, r.offset, &v);
    return v;
}

void write_word(pci_device* dev, reg16 r, uint16_t v) { pcie_write_cap_word(dev, r.offset, v); }

// Redo the link's equalisation before asking for 8 GT/s: up to ten rounds,
// ending early once the GPU has transactions pending.
void retry_equalisation(vazodu_device* rdev, const si_pcie_link& link, pci_device* bridge, pci_device* gpu)
{
    const si_reg_space& port = link.port;
    for (pci_device* d : {bridge, gpu})
        write_word(d, PCI_EXP_LNKCTL, read_word(d, PCI_EXP_LNKCTL) | LNKCTL_HAWD);

    // The widths are compared as 3-bit codes. A status of 0xD0 gives detected 6 and operating 4,
    // so the link runs narrower than it could. The width register's bits 2:0 are then replaced by
    // 6, but only where renegotiation is enabled.
    const uint32_t status = link.core.read(rdev, si::PCIE_LC_STATUS1);
    const uint32_t detected = si::LC_DETECTED_LINK_WIDTH.get(status);
    if (detected > si::LC_OPERATING_LINK_WIDTH.get(status)) {
        const uint32_t width = port.read(rdev, si::PCIE_LC_LINK_WIDTH_CNTL);
        if (si::LC_RENEGOTIATE_EN.get(width))
            port.write(rdev, si::PCIE_LC_LINK_WIDTH_CNTL, (width & 0xFFFFDFF8) | detected | 0x1500);
    }

    for (uint32_t round = 0; round < EQUALISATION_ROUNDS; round++) {
        // This test comes before the round saves or quiesces anything, so leaving here has nothing
        // to undo. Ten full rounds sleep for one second in total.
        if (read_word(gpu, PCI_EXP_DEVSTA) & DEVSTA_TRANSACTIONS_PENDING)
            break;
        // Taken before the redo, because the loop below puts some of these bits back afterwards.
        const uint16_t bridge_ctl = read_word(bridge, PCI_EXP_LNKCTL), gpu_ctl = read_word(gpu, PCI_EXP_LNKCTL);
        const uint16_t bridge_ctl2 = read_word(bridge, PCI_EXP_LNKCTL2), gpu_ctl2 = read_word(gpu, PCI_EXP_LNKCTL2);

        // Quiesce goes in with a write of its own, and the redo request then re-reads the register
        // so that quiesce stays set beside it.
        port.write(rdev, si::PCIE_LC_CNTL4, port.read(rdev, si::PCIE_LC_CNTL4) | si::LC_SET_QUIESCE.mask());
        port.write(rdev, si::PCIE_LC_CNTL4, port.read(rdev, si::PCIE_LC_CNTL4) | si::LC_REDO_EQ.mask());
        sleep_ms(EQUALISATION_SETTLE_MS);

        const struct {
            pci_device* dev;
            uint16_t ctl, ctl2;
        } saved[] = {{bridge, bridge_ctl, bridge_ctl2}, {gpu, gpu_ctl, gpu_ctl2}};
        // Only the chosen bits go back. If link control 2 now reads 0x0003 and the saved word was
        // 0x0012, the result is 0x0013: the current target speed stays and bit 4 returns.
        for (const auto& s : saved) {
            write_word(s.dev, PCI_EXP_LNKCTL,
                       uint16_t((read_word(s.dev, PCI_EXP_LNKCTL) & ~LNKCTL_HAWD) | (s.ctl & LNKCTL_HAWD)));
            write_word(s.dev, PCI_EXP_LNKCTL2,
                       uint16_t((read_word(s.dev, PCI_EXP_LNKCTL2) & LNKCTL2_KEEP) | (s.ctl2 & LNKCTL2_RESTORE)));
        }
        // Quiesce is released only after both ends have their control bits back.
        port.write(rdev, si::PCIE_LC_CNTL4, port.read(rdev, si::PCIE_LC_CNTL4) & ~si::LC_SET_QUIESCE.mask());
    }
}

}  // namespace

// Raises the link speed in a fixed order: check the capabilities, redo equalisation if 8 GT/s is
// possible, set the target, then start the change and wait. Each early return comes before the
// first register write, so the link is then left as it was.
void si_pcie_link_gen3(vazodu_device* rdev, const si_pcie_link& link,
                       int (*speed_cap_mask)(drm_device* dev, uint32_t* mask))
{
    if (vazodu_pcie_gen2 == 0 || vazodu_is_igp(rdev) || !(rdev->flags & VAZODU_IS_PCIE))
        return;
    uint32_t mask = 0;
    if (speed_cap_mask(rdev->ddev, &mask) || !(mask & (SPEED_5_0 | SPEED_8_0)))
        return;
    const si_reg_space& port = link.port;
    const uint32_t speed_cntl = port.read(rdev, si::PCIE_LC_SPEED_CNTL);
    const uint32_t rate = si::LC_CURRENT_DATA_RATE.get(speed_cntl);
    // Rate code 1 is 5 GT/s and 2 is 8 GT/s. With mask 0x6 a link at code 1 still goes on, since
    // only the fastest supported rate counts as done.
    if ((mask & SPEED_8_0) ? rate == 2 : rate == 1)
        return;

    pci_device* gpu = rdev->pdev;
    pci_device bridge;
    // Both ends need the PCI Express capability, as the retry writes link-control words on the
    // bridge as well as on the GPU.
    if (pci_upstream_bridge(gpu, &bridge) || !pcie_find_capability(&bridge) || !pcie_find_capability(gpu))
        return;
    if (mask & SPEED_8_0)
        retry_equalisation(rdev, link, &bridge, gpu);

    port.write(rdev, si::PCIE_LC_SPEED_CNTL, (speed_cntl & ~0x40u) | 0x120);
    // Target codes are one above the current-rate codes: 3 is 8 GT/s and 2 is 5 GT/s. The mask
    // test above has already ruled out the final 1.
    const uint16_t target = (mask & SPEED_8_0) ? 3 : (mask & SPEED_5_0) ? 2 : 1;
    write_word(gpu, PCI_EXP_LNKCTL2, uint16_t(PCI_EXP_LNKCTL2_TLS.set(read_word(gpu, PCI_EXP_LNKCTL2), target)));

    // The target speed must be in place before this bit starts the change.
    port.write(rdev, si::PCIE_LC_SPEED_CNTL,
               port.read(rdev, si::PCIE_LC_SPEED_CNTL) | si::LC_INITIATE_LINK_SPEED_CHANGE.mask());
    // The start bit reading zero ends the wait. Running out of time also just returns, with
    // nothing reported to the caller.
    for (uint32_t i = 0; i < rdev->usec_timeout; i++) {
        if (!si::LC_INITIATE_LINK_SPEED_CHANGE.get(port.read(rdev, si::PCIE_LC_SPEED_CNTL)))
            break;
        delay_us(1);
    }
}

void si_pcie_link_aspm(vazodu_device* rdev, const si_pcie_link& link)
{
    if (vazodu_aspm == 0 || vazodu_is_igp(rdev) || !(rdev->flags & VAZODU_IS_PCIE))
        return;
    const bool small = rdev->family == CHIP_OLAND || rdev->family == CHIP_HAINAN;

    update(rdev, link.port, si::PCIE_LC_N_FTS_CNTL, 0xFF, 0x124);
    update(rdev, link.port, si::PCIE_LC_CNTL3, 0, 1u << 30);
    update(rdev, link.core, si::PCIE_P_CNTL, 0, 1u << 6);
    // L0s and L1 inactivity 7, PMI-to-L1 allowed.
    update(rdev, link.port, si::PCIE_LC_CNTL, ~0xFFFE00FFu, 0x7700);

    // Both fields in bits 12:7 are set to all ones, so nothing has to be cleared first.
    for (uint32_t reg : {si::PB_PWRDOWN_0, si::PB_PWRDOWN_1})
        phy_update(rdev, link, reg, 0, 0x1F80);   // PLL power state in off and TXS2
    if (link.si_phy && !small) {
        // The PLL ramp-up time: OLAND and HAINAN keep their own.
        for (uint32_t reg : {si::PB_PWRDOWN_0, si::PB_PWRDOWN_1, si::PB_PWRDOWN_2, si::PB_PWRDOWN_3})
            phy_update(rdev, link, reg, 0x7u << 24, 0);
    }
    update(rdev, link.port, si::PCIE_LC_LINK_WIDTH_CNTL, 0, 0x3u << 21);
    // 0xA0000 puts 5 in the 3-bit field at bit 17, for OLAND and HAINAN; the other chips get 0.
    if (link.si_phy)
        phy_update(rdev, link, si::PIF_PAIRING, 0x7u << 17, small ? 0xA0000 : 0);   // LS2 exit time

    pci_device bridge;
    // Zero stands for a bridge that is absent or lacks the capability, so the clock bypass below
    // is then skipped.
    uint32_t link_cap = 0;
    if (!pci_upstream_bridge(rdev->pdev, &bridge) && pcie_find_capability(&bridge))
        pcie_read_cap_dword(&bridge, PCI_EXP_LNKCAP.offset, &link_cap);
    if (link_cap & LINK_CAP_CLOCK_PM) {
        // The reference clock may stop in L1: run the PLLs and thermal
        // clocks from the bypass instead.
        const auto& c = link.clocks;
        update(rdev, link.port, si::PCIE_LC_CNTL2, 0, 0x60000);
        // The low half is replaced whole, leaving 1 in each of its two bytes.
        update(rdev, link.clock, c.thm_clk, 0xFFFF, 0x101);
        update(rdev, link.clock, c.misc_clk, 0xFFFF, 0x101);
        update(rdev, link.clock, c.clkpin, 1u << 2, 0);
        update(rdev, link.clock, c.clkpin_2, 1u << 3, 0);
        update(rdev, link.clock, c.mpll_bypass, 0xFF00, 0x400);
        // A zero offset means the link's table names no such register. SI_LINK supplies one.
        if (c.spll_mode)
            update(rdev, link.clock, c.spll_mode, 0x3u << 26, 0);
    }
    update(rdev, link.cntl2, si::PCIE_CNTL2, 0, 0xD0000);   // memory light sleep of the PCIe block

    const uint32_t n_fts = link.port.read(rdev, si::PCIE_LC_N_FTS_CNTL);
    // This takes back the L0s part of the inactivity set-up above: with bits 15:8 at 0x77,
    // clearing 0xF00 leaves 0x70, so L1 keeps its 7.
    if ((n_fts >> 24) == 0xFF && (link.core.read(rdev, si::PCIE_LC_STATUS1) & 3) == 3)
        update(rdev, link.port, si::PCIE_LC_CNTL, 0xF00, 0);   // both ends reversed: no L0s
}

// Lets the caller choose where the speed mask comes from while the register table stays SI_LINK; a
// non-zero return from the callback leaves the link alone.
void si_pcie_gen3_enable_for(vazodu_device* rdev, int (*speed_cap_mask)(drm_device* dev, uint32_t* mask))
{
    si_pcie_link_gen3(rdev, SI_LINK, speed_cap_mask);
}

void si_pcie_gen3_enable(vazodu_device* rdev)
{
    si_pcie_gen3_enable_for(rdev, drm_pcie_get_speed_cap_mask);
}

void si_program_aspm(vazodu_device* rdev)
{
    si_pcie_link_aspm(rdev, SI_LINK);
}
