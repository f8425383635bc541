// The dispatch tables of the R100, R200, R300, R420 and RS400 groups, as
// constexpr builders: each starts from the table of the group it extends and
// changes the slots that differ, and the later pre-R600 tables start from
// them in turn.
#pragma once

#include "asic/r100/bandwidth.h"
#include "asic/r100/r100.h"
#include "asic/r100/r420.h"
#include "device/vazodu.h"
#include "display/atom/clock_control.h"
#include "display/atombios_encoder.h"
#include "display/clocks.h"
#include "display/legacy_encoders.h"

// Each builder takes a copy of its base by value and then overwrites slots, so a change here
// reaches the groups built on top, R200 through RS400, unless they assign that slot themselves.
// The base has to be copied before the overrides, or it would wipe them out. Slots left unassigned
// keep the value-initialised state. The results are constant expressions, which lets the constinit
// tables be filled without start-up code.
constexpr vazodu_asic_ops r100_asic_table()
{
    vazodu_asic_ops o{};
    o.init = r100_init;
    o.fini = r100_fini;
    o.asic_reset = r100_asic_reset;
    o.is_gui_idle = r100_is_gui_idle;
    o.wait_mc_idle = r100_wait_mc_idle;
    o.read_info_register = vazodu_read_info_register_unsupported;
    o.gart = {r100_pci_gart_tlb_flush, r100_pci_gart_get_page_entry, r100_pci_gart_set_page};
    // Only the address is stored, so the extern ring table need not be visible here, and tables
    // copied from this one share the same ring operations.
    o.ring[VAZODU_RING_GFX] = &r100_gfx_ring_ops;
    o.irq.set = r100_irq_set;
    o.irq.process = r100_irq_process;
    o.display.bandwidth_update = r100_bandwidth_update;
    o.display.get_vblank_counter = r100_get_vblank_counter;
    o.display.wait_for_vblank = r100_wait_for_vblank;
    o.display.set_backlight_level = vazodu_legacy_set_backlight_level;
    o.display.get_backlight_level = vazodu_legacy_get_backlight_level;
    o.copy.blit = r100_copy_blit;
    o.copy.blit_ring_index = VAZODU_RING_GFX;
    // The general copy slot uses the blit too, and it stays that way in the R200 table, which adds
    // a DMA copy without changing this slot.
    o.copy.copy = r100_copy_blit;
    o.copy.copy_ring_index = VAZODU_RING_GFX;
    o.surface.set_reg = r100_set_surface_reg;
    o.surface.clear_reg = r100_clear_surface_reg;
    o.hpd.init = r100_hpd_init;
    o.hpd.fini = r100_hpd_fini;
    o.hpd.sense = r100_hpd_sense;
    o.hpd.set_polarity = r100_hpd_set_polarity;
    o.pm.misc = r100_pm_misc;
    o.pm.prepare = r100_pm_prepare;
    o.pm.finish = r100_pm_finish;
    o.pm.init_profile = r100_pm_init_profile;
    o.pm.get_dynpm_state = r100_pm_get_dynpm_state;
    o.pm.get_engine_clock = vazodu_legacy_get_engine_clock;
    o.pm.set_engine_clock = vazodu_legacy_set_engine_clock;
    o.pm.get_memory_clock = vazodu_legacy_get_memory_clock;
    o.pm.set_clock_gating = vazodu_legacy_set_clock_gating;
    return o;
}

constexpr vazodu_asic_ops r200_asic_table()
{
    vazodu_asic_ops o = r100_asic_table();
    o.copy.dma = r200_copy_dma;
    // The DMA copy is submitted on the graphics ring, the same ring index the blit uses.
    o.copy.dma_ring_index = VAZODU_RING_GFX;
    return o;
}

constexpr vazodu_asic_ops r300_asic_table()
{
    vazodu_asic_ops o = r200_asic_table();
    o.init = r300_init;
    o.fini = r300_fini;
    o.asic_reset = r300_asic_reset;
    o.wait_mc_idle = r300_wait_mc_idle;
    // Replaces the whole ring table: the checker, fence and ring start differ from R100, while the
    // other ring operations are the same functions.
    o.ring[VAZODU_RING_GFX] = &r300_gfx_ring_ops;
    o.pm.get_pcie_lanes = rv370_get_pcie_lanes;
    o.pm.set_pcie_lanes = rv370_set_pcie_lanes;
    return o;
}

constexpr vazodu_asic_ops r300_pcie_asic_table()
{
    vazodu_asic_ops o = r300_asic_table();
    // The three change together, because the entry that one function encodes is what another
    // writes into the table.
    o.gart = {rv370_pcie_gart_tlb_flush, rv370_pcie_gart_get_page_entry, rv370_pcie_gart_set_page};
    return o;
}

// What the ATOM BIOS serves from the R420 group on: the backlight, the
// clocks and clock gating, and power profiles of one clock mode per state.
constexpr void r420_atom_slots(vazodu_asic_ops& o)
{
    o.display.set_backlight_level = atombios_set_backlight_level;
    o.display.get_backlight_level = atombios_get_backlight_level;
    o.pm.init_profile = r420_pm_init_profile;
    o.pm.get_engine_clock = vazodu_atom_get_engine_clock;
    o.pm.set_engine_clock = vazodu_atom_set_engine_clock;
    o.pm.get_memory_clock = vazodu_atom_get_memory_clock;
    // The tables up to R300 leave this slot unassigned; r420_no_bios_patch sets it back to null.
    o.pm.set_memory_clock = vazodu_atom_set_memory_clock;
    o.pm.set_clock_gating = vazodu_atom_set_clock_gating;
}

constexpr vazodu_asic_ops r420_asic_table()
{
    vazodu_asic_ops o = r300_pcie_asic_table();
    o.init = r420_init;
    o.fini = r420_fini;
    r420_atom_slots(o);
    return o;
}

constexpr vazodu_asic_ops rs400_asic_table()
{
    // Starting from the plain R300 table keeps the legacy clock and backlight slots, since
    // r420_atom_slots is not applied.
    vazodu_asic_ops o = r300_asic_table();
    o.init = rs400_init;
    o.fini = rs400_fini;
    o.wait_mc_idle = rs400_wait_mc_idle;
    o.gart = {rs400_gart_tlb_flush, rs400_gart_get_page_entry, rs400_gart_set_page};
    // The R300 base has filled both lane slots, so they must be cleared explicitly.
    o.pm.get_pcie_lanes = nullptr;
    o.pm.set_pcie_lanes = nullptr;
    return o;
}
