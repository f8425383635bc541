// The dispatch tables of the Sea Islands chips: ci_asic_ops for the discrete
// BONAIRE and HAWAII, kv_asic_ops for the integrated KAVERI, KABINI and
// MULLINS. Both start from the Evergreen group's display helpers and take
// CIK's bring-up, reset, CP, compute, SDMA, VM and interrupt code and the
// DCE8 watermarks. Both run dynamic power management: BONAIRE and HAWAII on
// their SMC (the record, enable and disable, the switch, forced levels, UVD
// gating, the fan and the running clocks), the integrated chips in their
// SMU's firmware (the same, with the video blocks' gating and BAPM).
#include "asic/cik/ci_dpm.h"
#include "asic/cik/ci_dpm_control.h"
#include "asic/cik/cik.h"
#include "asic/cik/kv_dpm.h"
#include "asic/evergreen/evergreen_table.h"
#include "asic/si/si.h"
#include "device/uvd.h"
#include "device/vce.h"

namespace {

constexpr vazodu_asic_ops cik_table()
{
    vazodu_asic_ops o = evergreen_table();
    o.init = cik_init;
    o.fini = cik_fini;
    o.asic_reset = cik_asic_reset;
    o.get_ref_clock = cik_get_ref_clock;
    o.get_gpu_clock_counter = cik_get_gpu_clock_counter;
    o.read_info_register = cik_read_info_register;
    o.gart.tlb_flush = cik_pcie_gart_tlb_flush;
    o.vm.init = cik_vm_init;
    o.vm.fini = cik_vm_fini;
    o.vm.copy_pages = cik_sdma_vm_copy_pages;
    o.vm.write_pages = cik_sdma_vm_write_pages;
    o.vm.set_pages = cik_sdma_vm_set_pages;
    o.vm.pad_ib = cik_sdma_vm_pad_ib;
    o.ring[VAZODU_RING_GFX] = &cik_gfx_ring_ops;
    o.ring[VAZODU_RING_CP1] = &cik_compute_ring_ops;
    o.ring[VAZODU_RING_CP2] = &cik_compute_ring_ops;
    o.ring[VAZODU_RING_DMA] = &cik_sdma_ring_ops;
    o.ring[VAZODU_RING_DMA1] = &cik_sdma_ring_ops;
    o.ring[VAZODU_RING_UVD] = &cayman_uvd_ring_ops;
    o.ring[VAZODU_RING_VCE1] = &cik_vce_ring_ops;
    o.ring[VAZODU_RING_VCE2] = &cik_vce_ring_ops;
    o.irq.set = cik_irq_set;
    o.irq.process = cik_irq_process;
    o.display.bandwidth_update = cik_bandwidth_update;
    o.copy.blit = cik_copy_cpdma;
    o.copy.dma = cik_copy_dma;
    o.copy.copy = cik_copy_dma;
    o.pm.init_profile = sumo_pm_init_profile;
    o.pm.get_pcie_lanes = nullptr;
    o.pm.set_pcie_lanes = nullptr;
    o.pm.set_uvd_clocks = cik_set_uvd_clocks;
    o.pm.set_vce_clocks = cik_set_vce_clocks;
    return o;
}

constexpr vazodu_asic_ops with_temperature(vazodu_asic_ops o, int (*get_temperature)(vazodu_device*))
{
    o.pm.get_temperature = get_temperature;
    return o;
}

// BONAIRE and HAWAII run DPM on their SMC.
constexpr vazodu_asic_ops ci_table()
{
    vazodu_asic_ops o = with_temperature(cik_table(), ci_get_temperature);
    o.dpm.init = ci_dpm_init;
    o.dpm.setup_asic = ci_dpm_setup_asic;
    o.dpm.enable = ci_dpm_enable;
    o.dpm.late_enable = ci_dpm_late_enable;
    o.dpm.disable = ci_dpm_disable;
    o.dpm.pre_set_power_state = ci_dpm_pre_set_power_state;
    o.dpm.set_power_state = ci_dpm_set_power_state;
    o.dpm.post_set_power_state = ci_dpm_post_set_power_state;
    o.dpm.display_configuration_changed = ci_dpm_display_configuration_changed;
    o.dpm.fini = ci_dpm_fini;
    o.dpm.get_sclk = ci_dpm_get_sclk;
    o.dpm.get_mclk = ci_dpm_get_mclk;
    o.dpm.print_power_state = ci_dpm_print_power_state;
    o.dpm.print_performance_level = ci_dpm_print_performance_level;
    o.dpm.force_performance_level = ci_dpm_force_performance_level;
    o.dpm.vblank_too_short = ci_dpm_vblank_too_short;
    o.dpm.powergate_uvd = ci_dpm_powergate_uvd;
    o.dpm.fan_ctrl_set_mode = ci_dpm_fan_ctrl_set_mode;
    o.dpm.fan_ctrl_get_mode = ci_dpm_fan_ctrl_get_mode;
    o.dpm.set_fan_speed_percent = ci_dpm_set_fan_speed_percent;
    o.dpm.get_fan_speed_percent = ci_dpm_get_fan_speed_percent;
    o.dpm.get_current_sclk = ci_dpm_get_current_sclk;
    o.dpm.get_current_mclk = ci_dpm_get_current_mclk;
    return o;
}

// KAVERI, KABINI and MULLINS run DPM in their SMU's firmware.
constexpr vazodu_asic_ops kv_table()
{
    vazodu_asic_ops o = with_temperature(cik_table(), kv_get_temperature);
    o.dpm.init = kv_dpm_init;
    o.dpm.setup_asic = kv_dpm_setup_asic;
    o.dpm.enable = kv_dpm_enable;
    o.dpm.late_enable = kv_dpm_late_enable;
    o.dpm.disable = kv_dpm_disable;
    o.dpm.pre_set_power_state = kv_dpm_pre_set_power_state;
    o.dpm.set_power_state = kv_dpm_set_power_state;
    o.dpm.post_set_power_state = kv_dpm_post_set_power_state;
    o.dpm.display_configuration_changed = kv_dpm_display_configuration_changed;
    o.dpm.fini = kv_dpm_fini;
    o.dpm.get_sclk = kv_dpm_get_sclk;
    o.dpm.get_mclk = kv_dpm_get_mclk;
    o.dpm.print_power_state = kv_dpm_print_power_state;
    o.dpm.print_performance_level = kv_dpm_print_performance_level;
    o.dpm.force_performance_level = kv_dpm_force_performance_level;
    o.dpm.powergate_uvd = kv_dpm_powergate_uvd;
    o.dpm.enable_bapm = kv_dpm_enable_bapm;
    o.dpm.get_current_sclk = kv_dpm_get_current_sclk;
    o.dpm.get_current_mclk = kv_dpm_get_current_mclk;
    return o;
}

}  // namespace

constinit vazodu_asic_ops ci_asic_ops = ci_table();
constinit vazodu_asic_ops kv_asic_ops = kv_table();
