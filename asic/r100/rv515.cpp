// Bring-up of RV515 (family 21) and the pieces the R520 group shares with
// it: the MC idle wait and channel configuration, the MC programming with the
// display stopped around it, the clock start-up and the ring's start.
#include "asic/r100/rv515.h"

#include "asic/r100/cs.h"
#include "asic/r100/r100.h"
#include "asic/r100/r420.h"
#include "asic/r100/regs.h"
#include "asic/r100/ring_start.h"
#include "asic/common/rv515_regs.h"
#include "device/gart.h"
#include "device/ring.h"
#include "display/atom/atom.h"
#include "display/atom/atombios_init.h"
#include "display/clocks.h"
#include "host/log.h"
#include "host/time.h"

// Brings up an RV515-class GPU in two stages. rv515_init_with does the one-time work: BIOS and
// clock data, VRAM size and placement, fence and GART storage. It then passes a start-up callback
// to r100_start_acceleration. That callback reaches rv515_startup_with, which programs the memory
// controller, starts the clocks, sets up the pipes, enables the PCIE GART and starts the rings, in
// that order. Both stages read a rv515_bring_up record, so a group with other registers or names
// can share the code.
int rv515_wait_mc_idle_on(vazodu_device* rdev, const rv515::mc_layout& mc)
{
    for (uint32_t i = 0; i < rdev->usec_timeout; i++) {
        if (mc.status_idle.get(rreg_mc(rdev, mc.status)))
            return 0;
        delay_us(1);
    }
    return -1;
}

int rv515_wait_mc_idle(vazodu_device* rdev)
{
    return rv515_wait_mc_idle_on(rdev, rv515::RV515_MC);
}

uint32_t rv515_vram_width(vazodu_device* rdev)
{
    return rv515::RV515_MEM_NUM_CHANNELS.get(rreg_mc(rdev, rv515::RV515_MC_CNTL)) ? 128 : 64;
}

// The display is stopped first and resumed last, because the framebuffer's address may move under
// it. The idle wait goes through the dispatch table, so each group polls its own status register.
// A timeout only warns and the windows are still written.
void rv515_mc_program_with(vazodu_device* rdev, const rv515::mc_layout& mc, const char* who)
{
    using namespace rv515;
    rv515_mc_save save;
    rv515_mc_stop(rdev, &save);
    if (rdev->asic->wait_mc_idle(rdev))
        print_log("Warning %s Wait MC idle timeout before updating MC.\n", who);
    const vazodu_mc& m = rdev->mc;
    wreg(rdev, CONFIG_MEMSIZE, static_cast<uint32_t>(m.real_vram_size));
    wreg_mc(rdev, mc.fb_location, r100_mc_location(m.vram_start, m.vram_end));
    // The host path gets the same VRAM start as the MC, in units of 64 KiB. The two must agree, or
    // CPU accesses would land at other addresses than the GPU's.
    wreg(rdev, HDP_FB_LOCATION, MC_LOCATION_START.get(static_cast<uint32_t>(m.vram_start >> 16)));
    if (rdev->flags & VAZODU_IS_AGP) {
        wreg_mc(rdev, mc.agp_location, r100_mc_location(m.gtt_start, m.gtt_end));
        wreg_mc(rdev, mc.agp_base, m.agp_base);
    } else {
        // Without AGP the window is written as absent and its base cleared, so no earlier setting
        // stays in force.
        wreg_mc(rdev, mc.agp_location, MC_AGP_LOCATION_NONE);
        wreg_mc(rdev, mc.agp_base, 0);
    }
    wreg_mc(rdev, mc.agp_base_2, 0);
    rv515_mc_resume(rdev, &save);
}

void rv515_set_safe_registers(vazodu_device* rdev)
{
    rdev->r100.reg_safe_bm = rv515_reg_safe_bm.data();
    rdev->r100.reg_safe_bm_size = RV515_REG_SAFE_BM_WORDS;
}

void rv515_ring_start(vazodu_device* rdev, vazodu_ring* ring)
{
    using namespace r100;
    // SU_REG_DEST takes one bit per pipe: with 4 pipes the value is 0xF. num_gb_pipes must be set
    // before the ring starts.
    const r100_reg_write setup[] = {
        {ISYNC_CNTL, ISYNC_ALL},
        {WAIT_UNTIL, WAIT_2D_IDLECLEAN | WAIT_3D_IDLECLEAN},
        {DST_PIPE_CONFIG, PIPE_AUTO_CONFIG.mask()},
        {GB_SELECT, 0},
        {GB_ENABLE, 0},
        {rv515::SU_REG_DEST, (1u << rdev->num_gb_pipes) - 1},
        {rv515::VAP_INDEX_OFFSET, 0},
    };
    constexpr r100_reg_write vap_reset[] = {{rv515::VAP_STATE_RESET, 0}};
    r300_ring_start_runs(rdev, ring, {setup, R300_RING_START_3D, vap_reset});
}

void rv515_fini(vazodu_device* rdev)
{
    r100_teardown(rdev, rv370_pcie_gart_fini);
}

namespace {

constexpr rv515_bring_up RV515_BRING_UP{"rv515_init", "rv515_startup", "rv515_mc_program", rv515::RV515_MC,
                                        rv515_vram_width, true, false};

void gui_wait_for_idle(vazodu_device* rdev)
{
    if (r100_gui_wait_for_idle(rdev))
        print_log("<4>Failed to wait GUI idle while resetting GPU. Bad things might happen.\n");
}

void engine_setup(vazodu_device* rdev, const rv515_bring_up& b)
{
    using namespace rv515;
    if (b.gui_idle_waits)
        gui_wait_for_idle(rdev);
    rv515_vga_render_disable(rdev);
    if (rdev->family == CHIP_RV530)
        wreg(rdev, GB_PIPE_SELECT2, GB_PIPE_SELECT2_ALL);
    r420_pipes_init(rdev);
    // These reads must follow r420_pipes_init, which sets the pipes up. The selected pipe becomes
    // a single bit, so pipe 2 gives 0x4, and the enable bits are moved to their place in the clock
    // register.
    const uint32_t pipe = 1u << DST_PIPE_SELECT.get(rreg(rdev, r100::DST_PIPE_CONFIG));
    const uint32_t quads = SCLK_PIPE_ENABLES.make(GB_PIPE_ENABLES.get(rreg(rdev, GB_PIPE_SELECT)));
    wreg_pll(rdev, PLL_SCLK_PIPE_CNTL, pipe | quads);
    if (b.gui_idle_waits)
        gui_wait_for_idle(rdev);
    if (rdev->asic->wait_mc_idle(rdev))
        print_log("<4>Failed to wait MC idle while programming pipes. Bad things might happen.\n");
}

}  // namespace

int rv515_startup_with(vazodu_device* rdev, const rv515_bring_up& b)
{
    rv515_mc_program_with(rdev, b.mc, b.mc_program_name);
    rv515_clock_startup(rdev);
    engine_setup(rdev, b);
    // A failed GART enable ends the start-up before any ring runs.
    if (rdev->flags & VAZODU_IS_PCIE) {
        const int r = rv370_pcie_gart_enable(rdev);
        if (r)
            return r;
    }
    return r100_startup_rings(rdev, b.startup_name);
}

int rv515_init_with(vazodu_device* rdev, const rv515_bring_up& b, int (*startup)(vazodu_device*))
{
    int r = r100_init_prologue(rdev, b.init_name, {.vga_render_disable = false, .atom_only = "RV515"});
    if (r)
        return r;
    if (b.post_by_bios && !vazodu_card_posted(rdev) && rdev->bios)
        atom_asic_init(rdev->mode_info.atom_context);
    vazodu_get_clock_info(rdev);
    // A failing AGP set-up is not fatal: AGP is disabled and the bring-up goes on.
    if ((rdev->flags & VAZODU_IS_AGP) && vazodu_agp_init(rdev))
        vazodu_agp_disable(rdev);
    rdev->mc.vram_is_ddr = true;
    // Width and sizes come before r100_mc_place, which needs the VRAM size to lay out the address
    // space.
    rdev->mc.vram_width = b.vram_width(rdev);
    r100_vram_init_sizes(rdev);
    r100_mc_place(rdev, 0);
    r = r100_fence_bo_init(rdev);
    if (r)
        return r;
    r = rv370_pcie_gart_init(rdev);
    if (r)
        return r;
    rv515_set_safe_registers(rdev);
    vazodu_pm_init(rdev);
    return r100_start_acceleration(rdev, b.init_name, startup, rv370_pcie_gart_fini);
}

namespace {

int rv515_startup(vazodu_device* rdev)
{
    return rv515_startup_with(rdev, RV515_BRING_UP);
}

}  // namespace

int rv515_init(vazodu_device* rdev)
{
    return rv515_init_with(rdev, RV515_BRING_UP, rv515_startup);
}
