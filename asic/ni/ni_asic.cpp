// The dispatch tables of the BTC chips, CAYMAN and ARUBA. Slots left empty
// are operations this build does not offer for these families yet: page flips
// and backlight.
#include "asic/ni/ni.h"

#include "asic/evergreen/cypress_dpm.h"
#include "asic/evergreen/evergreen_table.h"
#include "asic/ni/btc_dpm.h"
#include "asic/ni/dce6.h"
#include "asic/ni/ni_dpm.h"
#include "asic/ni/ni_dpm_sequences.h"
#include "asic/ni/trinity_dpm.h"
#include "asic/rv770/dpm.h"
#include "host/lib/errno.h"

#include "device/uvd.h"
#include "device/vce.h"

namespace {

// BTC: the Cypress scheme with the BTC rules applied to a requested state
// before the switch, ULV and the SMC reset at disable.
constexpr vazodu_asic_ops btc_table()
{
    vazodu_asic_ops o = evergreen_table();
    o.pm.init_profile = btc_pm_init_profile;
    o.dpm.init = btc_dpm_init;
    o.dpm.setup_asic = btc_dpm_setup_asic;
    o.dpm.enable = btc_dpm_enable;
    o.dpm.late_enable = rv770_dpm_late_enable;
    o.dpm.disable = btc_dpm_disable;
    o.dpm.pre_set_power_state = btc_dpm_pre_set_power_state;
    o.dpm.set_power_state = btc_dpm_set_power_state;
    o.dpm.post_set_power_state = btc_dpm_post_set_power_state;
    o.dpm.display_configuration_changed = cypress_dpm_display_configuration_changed;
    o.dpm.fini = btc_dpm_fini;
    o.dpm.get_sclk = btc_dpm_get_sclk;
    o.dpm.get_mclk = btc_dpm_get_mclk;
    o.dpm.print_power_state = rv770_dpm_print_power_state;
    o.dpm.print_performance_level = btc_dpm_print_performance_level;
    o.dpm.force_performance_level = rv770_dpm_force_performance_level;
    o.dpm.vblank_too_short = btc_dpm_vblank_too_short;
    o.dpm.get_current_sclk = btc_dpm_get_current_sclk;
    o.dpm.get_current_mclk = btc_dpm_get_current_mclk;
    return o;
}

// The Evergreen group's table with Cayman's bring-up, reset, CP and DMA
// rings, VM and GART flush, and BTC's profiles.
constexpr vazodu_asic_ops cayman_table()
{
    vazodu_asic_ops o = evergreen_table();
    o.init = cayman_init;
    o.fini = cayman_fini;
    o.asic_reset = cayman_asic_reset;
    o.read_info_register = cayman_read_info_register;
    o.gart.tlb_flush = cayman_pcie_gart_tlb_flush;
    o.vm.init = cayman_vm_init;
    o.vm.fini = cayman_vm_fini;
    o.vm.copy_pages = cayman_dma_vm_copy_pages;
    o.vm.write_pages = cayman_dma_vm_write_pages;
    o.vm.set_pages = cayman_dma_vm_set_pages;
    o.vm.pad_ib = cayman_dma_vm_pad_ib;
    o.ring[VAZODU_RING_GFX] = &cayman_gfx_ring_ops;
    o.ring[VAZODU_RING_CP1] = &cayman_gfx_ring_ops;
    o.ring[VAZODU_RING_CP2] = &cayman_gfx_ring_ops;
    o.ring[VAZODU_RING_DMA] = &cayman_dma_ring_ops;
    o.ring[VAZODU_RING_DMA1] = &cayman_dma_ring_ops;
    o.ring[VAZODU_RING_UVD] = &cayman_uvd_ring_ops;
    o.pm.init_profile = btc_pm_init_profile;
    return o;
}

// CAYMAN itself: its DPM on the SMC, with Cypress's display notification.
constexpr vazodu_asic_ops cayman_dpm_table()
{
    vazodu_asic_ops o = cayman_table();
    o.dpm.init = ni_dpm_init;
    o.dpm.setup_asic = ni_dpm_setup_asic;
    o.dpm.enable = ni_dpm_enable;
    o.dpm.late_enable = rv770_dpm_late_enable;
    o.dpm.disable = ni_dpm_disable;
    o.dpm.pre_set_power_state = ni_dpm_pre_set_power_state;
    o.dpm.set_power_state = ni_dpm_set_power_state;
    o.dpm.post_set_power_state = ni_dpm_post_set_power_state;
    o.dpm.display_configuration_changed = cypress_dpm_display_configuration_changed;
    o.dpm.fini = ni_dpm_fini;
    o.dpm.get_sclk = ni_dpm_get_sclk;
    o.dpm.get_mclk = ni_dpm_get_mclk;
    o.dpm.print_power_state = ni_dpm_print_power_state;
    o.dpm.print_performance_level = ni_dpm_print_performance_level;
    o.dpm.force_performance_level = [](vazodu_device* rdev, int level) {
        return level < 0 ? -EINVAL : ni_dpm_force_performance_level(rdev, uint32_t(level));
    };
    o.dpm.vblank_too_short = ni_dpm_vblank_too_short;
    o.dpm.get_current_sclk = ni_dpm_get_current_sclk;
    o.dpm.get_current_mclk = ni_dpm_get_current_mclk;
    return o;
}

// Integrated: the VCE rings and clocks, the SMC's sensor, no memory clock of
// its own, no PCIe lanes, SUMO's profiles and UVD clocks; the DCE6 display's
// watermarks (its audio tables come with the family); the family's DPM on its
// SMU.
constexpr vazodu_asic_ops trinity_table()
{
    vazodu_asic_ops o = cayman_table();
    o.ring[VAZODU_RING_VCE1] = &si_vce_ring_ops;
    o.ring[VAZODU_RING_VCE2] = &si_vce_ring_ops;
    o.display.bandwidth_update = si_bandwidth_update;
    o.pm.init_profile = sumo_pm_init_profile;
    o.pm.get_memory_clock = nullptr;
    o.pm.set_memory_clock = nullptr;
    o.pm.get_pcie_lanes = nullptr;
    o.pm.set_pcie_lanes = nullptr;
    o.pm.set_uvd_clocks = sumo_set_uvd_clocks;
    o.pm.set_vce_clocks = trinity_set_vce_clocks;
    o.pm.get_temperature = trinity_get_temperature;
    o.dpm.init = trinity_dpm_init;
    o.dpm.setup_asic = trinity_dpm_setup_asic;
    o.dpm.enable = trinity_dpm_enable;
    o.dpm.late_enable = trinity_dpm_late_enable;
    o.dpm.disable = trinity_dpm_disable;
    o.dpm.pre_set_power_state = trinity_dpm_pre_set_power_state;
    o.dpm.set_power_state = trinity_dpm_set_power_state;
    o.dpm.post_set_power_state = trinity_dpm_post_set_power_state;
    o.dpm.display_configuration_changed = trinity_dpm_display_configuration_changed;
    o.dpm.fini = trinity_dpm_fini;
    o.dpm.get_sclk = trinity_dpm_get_sclk;
    o.dpm.get_mclk = trinity_dpm_get_mclk;
    o.dpm.print_power_state = trinity_dpm_print_power_state;
    o.dpm.print_performance_level = trinity_dpm_print_performance_level;
    o.dpm.force_performance_level = trinity_dpm_force_performance_level;
    o.dpm.enable_bapm = trinity_dpm_enable_bapm;
    o.dpm.get_current_sclk = trinity_dpm_get_current_sclk;
    o.dpm.get_current_mclk = trinity_dpm_get_current_mclk;
    return o;
}

}  // namespace

constinit vazodu_asic_ops btc_asic_ops = btc_table();
constinit vazodu_asic_ops cayman_asic_ops = cayman_dpm_table();
constinit vazodu_asic_ops trinity_asic_ops = trinity_table();
