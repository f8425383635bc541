// The RS600 integrated GPU (family 18), and the routines of the display
// engine generation of families 18 to 26 that the RS690 group, RV515, R520
// and the R600 group reuse: the interrupt set-up and handler, vblank,
// hot-plug, the power-state hooks, the soft reset and the outputs'
// bit-depth reduction.
#pragma once

#include <cstdint>

#include "asic/r100/r100.h"
#include "asic/r100/r100_asic.h"
#include "asic/r100/r420.h"
#include "asic/common/avivo_bandwidth.h"
#include "asic/common/avivo_display.h"
#include "asic/common/gart.h"
#include "device/vazodu.h"
#include "display/atom/clock_control.h"
#include "display/atombios_encoder.h"

struct drm_encoder;

// ---- dispatch table ----
extern vazodu_asic_ops rs600_asic_ops;

// ---- bring-up, memory controller, GART, reset ----
int rs600_init(vazodu_device* rdev);
void rs600_fini(vazodu_device* rdev);
// 0 or -1 when the engine stays busy.
int rs600_asic_reset(vazodu_device* rdev);
// 0, or -1 when the memory controller never reported idle.
int rs600_wait_mc_idle(vazodu_device* rdev);
void rs600_gart_tlb_flush(vazodu_device* rdev);
void rs600_gart_disable(vazodu_device* rdev);
// Families 18 to 20: their safe-register bitmap into the checker's set-up.
void rs600_set_safe_registers(vazodu_device* rdev);

// ---- interrupts of families 18 to 26 ----
// 0, or -EINVAL (every source off) when no handler is installed.
int rs600_irq_set(vazodu_device* rdev);
// 1 when the interrupt was the device's.
int rs600_irq_process(vazodu_device* rdev);

// ---- hot-plug, power, bit depth (vblank and the request hold: asic/common/avivo_display.h) ----
bool rs600_hpd_sense(vazodu_device* rdev, int hpd);
void rs600_hpd_set_polarity(vazodu_device* rdev, int hpd);
void rs600_hpd_init(vazodu_device* rdev);
void rs600_hpd_fini(vazodu_device* rdev);
void rs600_pm_misc(vazodu_device* rdev);
// rs600_program_fmt, which the encoders' prepare step runs, is declared with
// it (display/atombios_encoder.h).

// The table of family 18, for the tables of the later families that start
// from it: the RS400 table with the RS600 bring-up, GART, reset, interrupts
// and display, and the ATOM BIOS's clocks and backlight.
constexpr vazodu_asic_ops rs600_asic_table()
{
    vazodu_asic_ops o = rs400_asic_table();
    o.init = rs600_init;
    o.fini = rs600_fini;
    o.asic_reset = rs600_asic_reset;
    o.wait_mc_idle = rs600_wait_mc_idle;
    o.gart = {rs600_gart_tlb_flush, rs600_gart_get_page_entry, rs600_gart_set_page};
    o.irq.set = rs600_irq_set;
    o.irq.process = rs600_irq_process;
    o.display.get_vblank_counter = rs600_get_vblank_counter;
    o.display.wait_for_vblank = rs600_wait_for_vblank;
    o.display.bandwidth_update = rs600_bandwidth_update;
    o.hpd.init = rs600_hpd_init;
    o.hpd.fini = rs600_hpd_fini;
    o.hpd.sense = rs600_hpd_sense;
    o.hpd.set_polarity = rs600_hpd_set_polarity;
    o.pm.misc = rs600_pm_misc;
    o.pm.prepare = rs600_pm_prepare;
    o.pm.finish = rs600_pm_finish;
    r420_atom_slots(o);
    return o;
}
