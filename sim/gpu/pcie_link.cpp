#include "sim/gpu/pcie_link.h"

#include "asic/evergreen/pcie_pm_regs.h"
#include "asic/r600/dpm_regs.h"
#include "device/mmio_regs.h"
#include "sim/gpu/device.h"

namespace sim::gpu {

namespace {

using namespace evergreen_pm;

constexpr uint32_t FIRST_TARGET_GATED = 28, LAST_TARGET_GATED = 38;
// Bits of the link-speed control the link itself reports.
constexpr uint32_t PARTNER_GEN2 = LC_OTHER_SIDE_EVER_SENT_GEN2.mask() | LC_OTHER_SIDE_SUPPORTS_GEN2.mask();
constexpr uint32_t LINK_OWNED = PARTNER_GEN2 | LC_CURRENT_DATA_RATE.mask();

// The configuration-space mirror: link control 2 and the register that
// opens the mirror to writes.
constexpr reg32 LINK_CNTL2{0x4088};
constexpr field TARGET_LINK_SPEED{0, 4};
constexpr reg32 CFG_MIRROR_CNTL{0x544C};
constexpr uint32_t CFG_MIRROR_WRITABLE = 8;
constexpr uint32_t GEN1 = 1, GEN2 = 2;

// The PCIE register space: its index names 11 bits. The PHY control powers
// the PLL and its buffer in every link state at power-on; its lane-mode bits
// are strapped and read as strapped whatever is written.
constexpr uint32_t PCIE_REGISTER_MASK = 0x7FF;
constexpr uint32_t P_CNTL_STRAPPED = 0x3;
constexpr uint32_t P_CNTL_POWER_ON =
    P_CNTL_STRAPPED | r600_dpm::P_PLL_BUF_PDNB.mask() | r600_dpm::P_PLL_PDNB.mask();

void install_phy_controls(register_file& r)
{
    r.add_pair({vazodu_regs::PCIE, space::pcie, PCIE_REGISTER_MASK, 0});
    r.set(space::pcie, r600_dpm::PCIE_P_CNTL, P_CNTL_POWER_ON);
    r.on_write(space::pcie, r600_dpm::PCIE_P_CNTL,
               [&r](uint32_t v) { r.set(space::pcie, r600_dpm::PCIE_P_CNTL, v | P_CNTL_STRAPPED); });
}

}  // namespace

void install_pcie_link(device& d)
{
    register_file& r = d.regs();
    install_phy_controls(r);
    const bool target_gated = d.family() >= FIRST_TARGET_GATED && d.family() <= LAST_TARGET_GATED;
    r.set(space::pcie_port, PCIE_LC_SPEED_CNTL, PARTNER_GEN2);
    // A rising enable retrains the link: at gen2 when the partner offers it
    // and the target speed allows it.
    r.on_write(space::pcie_port, PCIE_LC_SPEED_CNTL, [&r, target_gated](uint32_t v) {
        const uint32_t old = r.get(space::pcie_port, PCIE_LC_SPEED_CNTL);
        uint32_t now = (v & ~LINK_OWNED) | (old & LINK_OWNED);
        const bool allowed = !target_gated || TARGET_LINK_SPEED.get(r.get(LINK_CNTL2)) >= GEN2;
        if (LC_GEN2_EN_STRAP.get(v) && !LC_GEN2_EN_STRAP.get(old) && (old & PARTNER_GEN2) && allowed)
            now |= LC_CURRENT_DATA_RATE.mask();
        r.set(space::pcie_port, PCIE_LC_SPEED_CNTL, now);
    });
    if (!target_gated)
        return;
    r.set(LINK_CNTL2, TARGET_LINK_SPEED.make(GEN1));
    r.on_write(LINK_CNTL2, [&r](uint32_t v) {
        if (r.get(CFG_MIRROR_CNTL) & CFG_MIRROR_WRITABLE)
            r.set(LINK_CNTL2, v);
    });
}

pcie_l1_power pcie_l1_power_state(device& d)
{
    using namespace r600_dpm;
    const auto lock = d.model_lock();
    const uint32_t v = d.regs().get(space::pcie, PCIE_P_CNTL);
    // Each PDNB bit keeps its part powered, whatever the L1 request says.
    const bool pll_off = P_PLL_PWRDN_IN_L1L23.get(v) && !P_PLL_PDNB.get(v) && !P_PLL_BUF_PDNB.get(v);
    return {pll_off, P_ALLOW_PRX_FRONTEND_SHUTOFF.get(v) != 0};
}

void set_pcie_partner_gen2(device& d, bool supported)
{
    const auto lock = d.model_lock();
    register_file& r = d.regs();
    const uint32_t v = r.get(space::pcie_port, PCIE_LC_SPEED_CNTL) & ~PARTNER_GEN2;
    r.set(space::pcie_port, PCIE_LC_SPEED_CNTL, v | (supported ? PARTNER_GEN2 : 0));
}

}  // namespace sim::gpu
