// The Evergreen generation's PCI Express port (link speed negotiation with
// the partner), its RCU, clock-gating and PIF PHY index/data pairs, and the
// integrated chips' UVD clock dividers.
#include "asic/evergreen/pcie_pm_regs.h"
#include "sim/gpu/device.h"
#include "sim/gpu/evergreen/dce4.h"
#include "sim/gpu/pcie_link.h"

namespace sim::gpu {

namespace {

using namespace evergreen_pm;

constexpr uint32_t PALM = 44, SUMO2 = 46, ARUBA = 51;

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

    install_pcie_link(d);
    // Can be called for each family, since it returns at once outside 44 to 46.
    install_sumo_smu(d);

    const uint32_t family = d.family();
    // Families 44 to 46 and 51 get the divider hooks; the range alone would miss 51.
    if ((family >= PALM && family <= SUMO2) || family == ARUBA) {
        for (const uvd_divider& u : UVD_DIVIDERS)
            r.on_write(u.control, [&r, u](uint32_t v) {
                // A hook has to store the written value itself. The status field then goes to 1 in
                // the same write, so a driver polling it after programming a divider need not
                // wait.
                r.set(u.control, v);
                r.set(u.status, UVD_CLOCK_STATUS.set(r.get(u.status), 1));
            });
    }
}

void withhold_uvd_clock_lock(device& d)
{
    // Hands both dividers' status fields to stick() with the value 0, under the model lock and
    // without looking at the family.
    const auto lock = d.model_lock();
    for (const uvd_divider& u : UVD_DIVIDERS)
        d.stick(u.status, UVD_CLOCK_STATUS.mask(), 0);
}

}  // namespace sim::gpu
