// The dispatch tables of the Evergreen group: the discrete Evergreen chips
// (with their dynamic power management on the SMC) and the integrated SUMO
// class; the BTC chips' table starts from it (asic/ni). Slots left empty are
// operations this build does not offer for these families (page flips and
// backlight).
#include "asic/evergreen/evergreen.h"
#include "asic/evergreen/evergreen_table.h"

#include "asic/evergreen/cypress_dpm.h"
#include "asic/evergreen/sumo_dpm.h"
#include "asic/r600/dpm.h"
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

// The discrete chips: Cypress DPM, with the RV7xx getters, printers and
// forced levels and R600's empty pre- and post-switch hooks.
constexpr vazodu_asic_ops cypress_table()
{
    vazodu_asic_ops o = evergreen_table();
    o.dpm.init = cypress_dpm_init;
    o.dpm.setup_asic = cypress_dpm_setup_asic;
    o.dpm.enable = cypress_dpm_enable;
    o.dpm.late_enable = rv770_dpm_late_enable;
    o.dpm.disable = cypress_dpm_disable;
    o.dpm.pre_set_power_state = r600_dpm_pre_set_power_state;
    o.dpm.set_power_state = cypress_dpm_set_power_state;
    o.dpm.post_set_power_state = r600_dpm_post_set_power_state;
    o.dpm.display_configuration_changed = cypress_dpm_display_configuration_changed;
    o.dpm.fini = cypress_dpm_fini;
    o.dpm.get_sclk = rv770_dpm_get_sclk;
    o.dpm.get_mclk = rv770_dpm_get_mclk;
    o.dpm.print_power_state = rv770_dpm_print_power_state;
    o.dpm.print_performance_level = rv770_dpm_print_performance_level;
    o.dpm.force_performance_level = rv770_dpm_force_performance_level;
    o.dpm.vblank_too_short = cypress_dpm_vblank_too_short;
    o.dpm.get_current_sclk = rv770_dpm_get_current_sclk;
    o.dpm.get_current_mclk = rv770_dpm_get_current_mclk;
    return o;
}

// Integrated: no memory clock of their own, no PCIe lanes, SUMO's sensor,
// profiles and UVD clocks; DPM on the clock generator and the SMU.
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
    o.dpm.init = sumo_dpm_init;
    o.dpm.setup_asic = sumo_dpm_setup_asic;
    o.dpm.enable = sumo_dpm_enable;
    o.dpm.late_enable = sumo_dpm_late_enable;
    o.dpm.disable = sumo_dpm_disable;
    o.dpm.pre_set_power_state = sumo_dpm_pre_set_power_state;
    o.dpm.set_power_state = sumo_dpm_set_power_state;
    o.dpm.post_set_power_state = sumo_dpm_post_set_power_state;
    o.dpm.display_configuration_changed = sumo_dpm_display_configuration_changed;
    o.dpm.fini = sumo_dpm_fini;
    o.dpm.get_sclk = sumo_dpm_get_sclk;
    o.dpm.get_mclk = sumo_dpm_get_mclk;
    o.dpm.print_power_state = sumo_dpm_print_power_state;
    o.dpm.print_performance_level = sumo_dpm_print_performance_level;
    o.dpm.force_performance_level = sumo_dpm_force_performance_level;
    o.dpm.get_current_sclk = sumo_dpm_get_current_sclk;
    o.dpm.get_current_mclk = sumo_dpm_get_current_mclk;
    return o;
}

}  // namespace

constinit vazodu_asic_ops evergreen_asic_ops = cypress_table();
constinit vazodu_asic_ops sumo_asic_ops = sumo_table();
