// The dispatch table of the RV7xx chips: their own bring-up, clocks, sensors
// and DMA copy, dynamic power management through the SMC, the rest from the
// R600 group.
#include "asic/common/avivo_bandwidth.h"
#include "asic/common/avivo_display.h"
#include "asic/r600/dpm.h"
#include "asic/r600/r600.h"
#include "asic/rv770/dpm.h"
#include "asic/rv770/rv770.h"
#include "device/uvd.h"
#include "display/atom/clock_control.h"
#include "display/atombios_encoder.h"

namespace {

// Builds the table through which the rest of the driver reaches this chip family, so a caller
// needs only the device's asic pointer and not the chip's function names. The table starts out
// zeroed and is filled group by group: bring-up, GART, rings, interrupts, display, copies, hotplug
// and power. Routines from older families stand beside the RV770 ones wherever the hardware
// behaves alike. An entry not assigned here stays null, so whoever adds a call through a new slot
// must either fill it or check it first.
constexpr vazodu_asic_ops rv770_table()
{
    vazodu_asic_ops o{};
    o.init = rv770_init;
    o.fini = rv770_fini;
    o.asic_reset = r600_asic_reset;
    o.flush_hdp = r600_flush_hdp;
    o.is_gui_idle = r600_is_gui_idle;
    o.wait_mc_idle = r600_wait_mc_idle;
    o.get_ref_clock = rv770_get_ref_clock;
    o.get_gpu_clock_counter = r600_get_gpu_clock_counter;
    o.read_info_register = r600_read_info_register;
    // The three entries are positional: flush the TLB, build a page entry, store a page entry.
    // Their order must match the member order of the structure.
    o.gart = {r600_pcie_gart_tlb_flush, rs600_gart_get_page_entry, rs600_gart_set_page};
    // Only these three ring slots are filled; the others keep the null from the zeroed table.
    o.ring[VAZODU_RING_GFX] = &r600_gfx_ring_ops;
    o.ring[VAZODU_RING_DMA] = &r600_dma_ring_ops;
    o.ring[VAZODU_RING_UVD] = &rv770_uvd_ring_ops;
    o.irq.set = r600_irq_set;
    o.irq.process = r600_irq_process;
    o.display.bandwidth_update = rv515_bandwidth_update;
    o.display.get_vblank_counter = rs600_get_vblank_counter;
    o.display.wait_for_vblank = rs600_wait_for_vblank;
    o.display.set_backlight_level = atombios_set_backlight_level;
    o.display.get_backlight_level = atombios_get_backlight_level;
    o.copy.blit = r600_copy_cpdma;
    // Each copy routine is paired with the ring it emits on, so the two must be changed together.
    o.copy.blit_ring_index = VAZODU_RING_GFX;
    o.copy.dma = rv770_copy_dma;
    o.copy.dma_ring_index = VAZODU_RING_DMA;
    // General copies take the DMA engine, which leaves the gfx ring free for rendering; the CP
    // blit above remains available by name.
    o.copy.copy = rv770_copy_dma;
    o.copy.copy_ring_index = VAZODU_RING_DMA;
    o.surface.set_reg = r600_set_surface_reg;
    o.surface.clear_reg = r600_clear_surface_reg;
    o.hpd.init = r600_hpd_init;
    o.hpd.fini = r600_hpd_fini;
    o.hpd.sense = r600_hpd_sense;
    o.hpd.set_polarity = r600_hpd_set_polarity;
    // The voltage of the requested state: the R600 routine does exactly this.
    o.pm.misc = r600_pm_misc;
    o.pm.prepare = rs600_pm_prepare;
    o.pm.finish = rs600_pm_finish;
    o.pm.init_profile = r600_pm_init_profile;
    o.pm.get_dynpm_state = r600_pm_get_dynpm_state;
    // The four clock entries go through AtomBIOS command tables instead of programming the PLLs
    // directly.
    o.pm.get_engine_clock = vazodu_atom_get_engine_clock;
    o.pm.set_engine_clock = vazodu_atom_set_engine_clock;
    o.pm.get_memory_clock = vazodu_atom_get_memory_clock;
    o.pm.set_memory_clock = vazodu_atom_set_memory_clock;
    o.pm.get_pcie_lanes = r600_get_pcie_lanes;
    o.pm.set_pcie_lanes = r600_set_pcie_lanes;
    o.pm.set_clock_gating = vazodu_atom_set_clock_gating;
    o.pm.set_uvd_clocks = rv770_set_uvd_clocks;
    o.pm.get_temperature = rv770_get_temperature;
    o.dpm.init = rv770_dpm_init;
    o.dpm.setup_asic = rv770_dpm_setup_asic;
    o.dpm.enable = rv770_dpm_enable;
    o.dpm.late_enable = rv770_dpm_late_enable;
    o.dpm.disable = rv770_dpm_disable;
    // The steps around a state change come from R600, while the change itself is RV770 code; the
    // three run as one sequence.
    o.dpm.pre_set_power_state = r600_dpm_pre_set_power_state;
    o.dpm.set_power_state = rv770_dpm_set_power_state;
    o.dpm.post_set_power_state = r600_dpm_post_set_power_state;
    o.dpm.display_configuration_changed = rv770_dpm_display_configuration_changed;
    o.dpm.fini = rv770_dpm_fini;
    o.dpm.get_sclk = rv770_dpm_get_sclk;
    o.dpm.get_mclk = rv770_dpm_get_mclk;
    o.dpm.print_power_state = rv770_dpm_print_power_state;
    o.dpm.print_performance_level = rv770_dpm_print_performance_level;
    o.dpm.force_performance_level = rv770_dpm_force_performance_level;
    o.dpm.vblank_too_short = rv770_dpm_vblank_too_short;
    o.dpm.get_current_sclk = rv770_dpm_get_current_sclk;
    o.dpm.get_current_mclk = rv770_dpm_get_current_mclk;
    return o;
}

}  // namespace

// Being constinit, the table is complete before any code runs, so its address and contents do not
// depend on the order of static initialisers. It is not const, so entries can still be replaced at
// run time.
constinit vazodu_asic_ops rv770_asic_ops = rv770_table();
