// The Evergreen generation's PCI Express port (link speed negotiation with
// the partner), its RCU, clock-gating and PIF PHY index/data pairs, and the
// integrated chips' UVD clock dividers.
#include "asic/evergreen/pcie_pm_regs.h"
#include "sim/gpu/device.h"
#include "sim/gpu/evergreen/dce4.h"

namespace sim::gpu {

namespace {

using namespace evergreen_pm;

constexpr uint32_t PALM = 44, SUMO2 = 46, ARUBA = 51;
// Bits of the link-speed control the link itself reports.
constexpr uint32_t PARTNER_GEN2 = LC_OTHER_SIDE_EVER_SENT_GEN2.mask() | LC_OTHER_SIDE_SUPPORTS_GEN2.mask();
constexpr uint32_t LINK_OWNED = PARTNER_GEN2 | LC_CURRENT_DATA_RATE.mask();

constexpr index_pair PAIRS[] = {
    {{RCU_PAIR.index, RCU_PAIR.data}, space::rcu, RCU_INDEX_MASK, 0},
    {{CG_PAIR.index, CG_PAIR.data}, space::cg, PAIR_INDEX_MASK, 0},
    {{PIF_PHY0_PAIR.index, PIF_PHY0_PAIR.data}, space::pif_phy0, PAIR_INDEX_MASK, 0},
    {{PIF_PHY1_PAIR.index, PIF_PHY1_PAIR.data}, space::pif_phy1, PAIR_INDEX_MASK, 0},
};

struct uvd_divider {
    reg32 control, status;
};
constexpr uvd_divider UVD_DIVIDERS[] = {{CG_VCLK_CNTL, CG_VCLK_STATUS}, {CG_DCLK_CNTL, CG_DCLK_STATUS}};

}  // namespace

void install_evergreen_pcie(device& d)
{
    register_file& r = d.regs();
    for (const index_pair& p : PAIRS)
        r.add_pair(p);

    // A strap change retrains the link: at gen2 when the partner offers it.
    r.set(space::pcie_port, PCIE_LC_SPEED_CNTL, PARTNER_GEN2);
    r.on_write(space::pcie_port, PCIE_LC_SPEED_CNTL, [&r](uint32_t v) {
        const uint32_t old = r.get(space::pcie_port, PCIE_LC_SPEED_CNTL);
        uint32_t now = (v & ~LINK_OWNED) | (old & LINK_OWNED);
        if (LC_GEN2_EN_STRAP.get(v) && !LC_GEN2_EN_STRAP.get(old) && (old & PARTNER_GEN2))
            now |= LC_CURRENT_DATA_RATE.mask();
        r.set(space::pcie_port, PCIE_LC_SPEED_CNTL, now);
    });

    const uint32_t family = d.family();
    if ((family >= PALM && family <= SUMO2) || family == ARUBA) {
        for (const uvd_divider& u : UVD_DIVIDERS)
            r.on_write(u.control, [&r, u](uint32_t v) {
                r.set(u.control, v);
                r.set(u.status, UVD_CLOCK_STATUS.set(r.get(u.status), 1));
            });
    }
}

void set_pcie_partner_gen2(device& d, bool supported)
{
    const auto lock = d.model_lock();
    register_file& r = d.regs();
    const uint32_t v = r.get(space::pcie_port, PCIE_LC_SPEED_CNTL) & ~PARTNER_GEN2;
    r.set(space::pcie_port, PCIE_LC_SPEED_CNTL, v | (supported ? PARTNER_GEN2 : 0));
}

void withhold_uvd_clock_lock(device& d)
{
    const auto lock = d.model_lock();
    for (const uvd_divider& u : UVD_DIVIDERS)
        d.stick(u.status, UVD_CLOCK_STATUS.mask(), 0);
}

}  // namespace sim::gpu
