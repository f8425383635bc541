// The dispatch tables of the R600 group: R600 itself, the RV6xx chips and
// the RS780 class.
#include "asic/r600/r600.h"

#include "asic/common/avivo_bandwidth.h"
#include "asic/common/avivo_display.h"
#include "asic/r600/dpm.h"
#include "asic/r600/rs780_dpm.h"
#include "asic/r600/rv6xx_dpm.h"

#include "device/uvd.h"
#include "display/atom/clock_control.h"
#include "display/atombios_encoder.h"

// Builds the operation tables through which the rest of the driver reaches this family group. The
// three chip tables are layered: the R600 table is filled from empty, the RV6xx table starts as a
// copy of it, and the RS780 table as a copy of the RV6xx one, so an entry changed in an earlier
// layer reaches the later ones unless they overwrite it. Ring operations are held by pointer, so
// all three chip tables share this one gfx ring table. Everything is evaluated at compile time,
// which leaves no initialisation order to keep.
constinit const vazodu_ring_ops r600_gfx_ring_ops = [] {
    vazodu_ring_ops o{};
    o.get_rptr = r600_gfx_get_rptr;
    o.get_wptr = r600_gfx_get_wptr;
    o.set_wptr = r600_gfx_set_wptr;
    o.cs_parse = r600_cs_parse;
    o.ib_execute = r600_ib_execute;
    o.emit_fence = r600_fence_emit;
    o.emit_semaphore = r600_semaphore_emit;
    o.ring_test = r600_ring_test;
    o.ib_test = r600_ib_test;
    o.is_lockup = r600_gfx_is_lockup;
    return o;
}();

namespace {

// Entries not assigned here keep the defaults of the empty table. No UVD ring and no dpm hooks are
// set, so R600 itself has only the pm entries for power control.
constexpr vazodu_asic_ops r600_table()
{
    vazodu_asic_ops o{};
    o.init = r600_init;
    o.fini = r600_fini;
    o.asic_reset = r600_asic_reset;
    o.flush_hdp = r600_flush_hdp;
    o.is_gui_idle = r600_is_gui_idle;
    o.wait_mc_idle = r600_wait_mc_idle;
    o.get_ref_clock = r600_get_ref_clock;
    o.get_gpu_clock_counter = r600_get_gpu_clock_counter;
    o.read_info_register = r600_read_info_register;
    // Positional: the order has to match the member order of the gart struct.
    o.gart = {r600_pcie_gart_tlb_flush, rs600_gart_get_page_entry, rs600_gart_set_page};
    // Only the addresses are taken, so the DMA table may be defined in another source file and
    // this function still be a constant expression.
    o.ring[VAZODU_RING_GFX] = &r600_gfx_ring_ops;
    o.ring[VAZODU_RING_DMA] = &r600_dma_ring_ops;
    o.irq.set = r600_irq_set;
    o.irq.process = r600_irq_process;
    o.display.bandwidth_update = rv515_bandwidth_update;
    o.display.get_vblank_counter = rs600_get_vblank_counter;
    o.display.wait_for_vblank = rs600_wait_for_vblank;
    o.display.set_backlight_level = atombios_set_backlight_level;
    o.display.get_backlight_level = atombios_get_backlight_level;
    // Each copy routine is paired with the index of the ring it submits to; change the two
    // together. For example, the CP DMA copy emits packets for the gfx ring's command processor,
    // which the DMA ring does not run.
    o.copy.blit = r600_copy_cpdma;
    o.copy.blit_ring_index = VAZODU_RING_GFX;
    o.copy.dma = r600_copy_dma;
    o.copy.dma_ring_index = VAZODU_RING_DMA;
    // The general copy entry repeats the blit pair, so it goes through the gfx ring and not the
    // DMA ring.
    o.copy.copy = r600_copy_cpdma;
    o.copy.copy_ring_index = VAZODU_RING_GFX;
    o.surface.set_reg = r600_set_surface_reg;
    o.surface.clear_reg = r600_clear_surface_reg;
    o.hpd.init = r600_hpd_init;
    o.hpd.fini = r600_hpd_fini;
    o.hpd.sense = r600_hpd_sense;
    o.hpd.set_polarity = r600_hpd_set_polarity;
    o.pm.misc = r600_pm_misc;
    o.pm.prepare = rs600_pm_prepare;
    o.pm.finish = rs600_pm_finish;
    o.pm.init_profile = r600_pm_init_profile;
    o.pm.get_dynpm_state = r600_pm_get_dynpm_state;
    o.pm.get_engine_clock = vazodu_atom_get_engine_clock;
    o.pm.set_engine_clock = vazodu_atom_set_engine_clock;
    o.pm.get_memory_clock = vazodu_atom_get_memory_clock;
    o.pm.set_memory_clock = vazodu_atom_set_memory_clock;
    o.pm.get_pcie_lanes = r600_get_pcie_lanes;
    o.pm.set_pcie_lanes = r600_set_pcie_lanes;
    o.pm.get_temperature = r600_get_temperature;
    return o;
}

constexpr vazodu_asic_ops rv6xx_table()
{
    // A copy by value: the additions below leave the R600 table as it was.
    vazodu_asic_ops o = r600_table();
    o.ring[VAZODU_RING_UVD] = &rv6xx_uvd_ring_ops;
    o.pm.set_uvd_clocks = r600_set_uvd_clocks;
    o.dpm.init = rv6xx_dpm_init;
    o.dpm.setup_asic = rv6xx_dpm_setup_asic;
    o.dpm.enable = rv6xx_dpm_enable;
    // This hook and the ones before and after a state change are shared group code; the RS780
    // table names the same three.
    o.dpm.late_enable = r600_dpm_late_enable;
    o.dpm.disable = rv6xx_dpm_disable;
    o.dpm.pre_set_power_state = r600_dpm_pre_set_power_state;
    o.dpm.set_power_state = rv6xx_dpm_set_power_state;
    o.dpm.post_set_power_state = r600_dpm_post_set_power_state;
    o.dpm.display_configuration_changed = rv6xx_dpm_display_configuration_changed;
    o.dpm.fini = rv6xx_dpm_fini;
    o.dpm.get_sclk = rv6xx_dpm_get_sclk;
    o.dpm.get_mclk = rv6xx_dpm_get_mclk;
    o.dpm.print_power_state = rv6xx_dpm_print_power_state;
    o.dpm.print_performance_level = rv6xx_dpm_print_performance_level;
    o.dpm.force_performance_level = rv6xx_dpm_force_performance_level;
    o.dpm.get_current_sclk = rv6xx_dpm_get_current_sclk;
    o.dpm.get_current_mclk = rv6xx_dpm_get_current_mclk;
    return o;
}

// Keeps the UVD ring, the UVD clock hook, the engine clock and the temperature reading from the
// layers below.
constexpr vazodu_asic_ops rs780_table()
{
    vazodu_asic_ops o = rv6xx_table();
    o.display.bandwidth_update = rs690_bandwidth_update;
    o.pm.init_profile = rs780_pm_init_profile;
    // Clears inherited pointers, so code that calls these four through the table must check for
    // null first.
    o.pm.get_memory_clock = nullptr;
    o.pm.set_memory_clock = nullptr;
    o.pm.get_pcie_lanes = nullptr;
    o.pm.set_pcie_lanes = nullptr;
    // Drops every RV6xx hook before refilling. Without this, a hook added to the RV6xx table alone
    // would silently run on RS780 too.
    o.dpm = {};
    o.dpm.init = rs780_dpm_init;
    o.dpm.setup_asic = rs780_dpm_setup_asic;
    o.dpm.enable = rs780_dpm_enable;
    o.dpm.late_enable = r600_dpm_late_enable;
    o.dpm.disable = rs780_dpm_disable;
    o.dpm.pre_set_power_state = r600_dpm_pre_set_power_state;
    o.dpm.set_power_state = rs780_dpm_set_power_state;
    o.dpm.post_set_power_state = r600_dpm_post_set_power_state;
    o.dpm.display_configuration_changed = rs780_dpm_display_configuration_changed;
    o.dpm.fini = rs780_dpm_fini;
    o.dpm.get_sclk = rs780_dpm_get_sclk;
    o.dpm.get_mclk = rs780_dpm_get_mclk;
    o.dpm.print_power_state = rs780_dpm_print_power_state;
    o.dpm.print_performance_level = rs780_dpm_print_performance_level;
    o.dpm.force_performance_level = rs780_dpm_force_performance_level;
    o.dpm.get_current_sclk = rs780_dpm_get_current_sclk;
    o.dpm.get_current_mclk = rs780_dpm_get_current_mclk;
    return o;
}

}  // namespace

// The build fails if a table stops being a constant expression. The tables are writable, and a
// run-time change to one does not reach the other two.
constinit vazodu_asic_ops r600_asic_ops = r600_table();
constinit vazodu_asic_ops rv6xx_asic_ops = rv6xx_table();
constinit vazodu_asic_ops rs780_asic_ops = rs780_table();
