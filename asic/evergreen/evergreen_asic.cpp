// The dispatch tables of the Evergreen group: the discrete Evergreen chips,
// the integrated SUMO class and the BTC chips. Slots left empty are
// operations this build does not offer for these families (dynamic power
// management, page flips, backlight).
#include "asic/evergreen/evergreen.h"
#include "asic/evergreen/evergreen_table.h"

#include "asic/r600/r600.h"
#include "device/uvd.h"
#include "display/atom/clock_control.h"

constinit const vazodu_ring_ops evergreen_gfx_ring_ops = [] {
    vazodu_ring_ops o{};
    o.get_rptr = r600_gfx_get_rptr;
    o.get_wptr = r600_gfx_get_wptr;
    o.set_wptr = r600_gfx_set_wptr;
    o.cs_parse = evergreen_cs_parse;
    o.ib_execute = evergreen_ib_execute;
    o.emit_fence = r600_fence_emit;
    o.emit_semaphore = r600_semaphore_emit;
    o.ring_test = r600_ring_test;
    o.ib_test = r600_ib_test;
    o.is_lockup = evergreen_gfx_is_lockup;
    return o;
}();

namespace {

// Integrated: no memory clock of their own, no PCIe lanes, SUMO's sensor,
// profiles and UVD clocks.
constexpr vazodu_asic_ops sumo_table()
{
    vazodu_asic_ops o = evergreen_table();
    o.pm.init_profile = sumo_pm_init_profile;
    o.pm.get_memory_clock = nullptr;
    o.pm.set_memory_clock = nullptr;
    o.pm.get_pcie_lanes = nullptr;
    o.pm.set_pcie_lanes = nullptr;
    o.pm.set_uvd_clocks = sumo_set_uvd_clocks;
    o.pm.get_temperature = sumo_get_temperature;
    return o;
}

constexpr vazodu_asic_ops btc_table()
{
    vazodu_asic_ops o = evergreen_table();
    o.pm.init_profile = btc_pm_init_profile;
    return o;
}

}  // namespace

constinit vazodu_asic_ops evergreen_asic_ops = evergreen_table();
constinit vazodu_asic_ops sumo_asic_ops = sumo_table();
constinit vazodu_asic_ops btc_asic_ops = btc_table();
