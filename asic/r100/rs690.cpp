// Bring-up of the RS690 group (families 19 and 20): integrated chips with
// the RV515-class display engine, the RS600 interrupts and reset, the IGP
// GART of the RS400, and a memory controller of their own behind the
// 0x78/0x7C pair that places the UMA carve-out (or the sideport memory) in
// the GPU's address space.
#include "asic/r100/rs690.h"
#include "asic/common/igp_info.h"

#include "asic/r100/r100.h"
#include "asic/r100/cs.h"
#include "asic/r100/r420.h"
#include "asic/r100/rs600.h"
#include "asic/r100/rv515.h"
#include "asic/r100/regs.h"
#include "asic/common/r600_audio.h"
#include "asic/r100/rs690_regs.h"
#include "device/bo.h"
#include "device/gart.h"
#include "display/atom/atombios_init.h"
#include "display/atom/output_info.h"
#include "display/clocks.h"
#include "framework/drm/core/drm_device.h"
#include "host/lib/errno.h"
#include "host/log.h"
#include "host/time.h"

namespace {

constexpr uint32_t VRAM_WIDTH = 128;
// With sideport memory a 384 MiB layout keeps its top 256 MiB only, 128 MiB
// further up.
constexpr uint64_t SIDEPORT_SPLIT_VRAM_BYTES = 0x18000000;
constexpr uint64_t SIDEPORT_SPLIT_SKIP = 0x8000000;
constexpr uint64_t SIDEPORT_SPLIT_KEPT = 0x10000000;
// The K8 window reaches the first 4 GiB of system memory only.
constexpr uint64_t K8_WINDOW_END = uint64_t(1) << 32;

uint32_t fb_location(uint64_t start, uint64_t end)
{
    return rs690::MC_FB_START.make(static_cast<uint32_t>(start >> 16) & 0xFFFF)
           | (static_cast<uint32_t>(end) & rs690::MC_FB_TOP.mask());
}

void mc_init(vazodu_device* rdev)
{
    vazodu_mc& mc = rdev->mc;
    mc.vram_is_ddr = true;
    mc.vram_width = VRAM_WIDTH;
    mc.real_vram_size = mc.mc_vram_size = rreg(rdev, r100::CONFIG_MEMSIZE);
    mc.aper_base = drm_device_resource_start(rdev->ddev, 0);
    mc.aper_size = drm_device_resource_len(rdev->ddev, 0);
    mc.visible_vram_size = mc.aper_size;
    uint64_t base = static_cast<uint32_t>(rreg_mc(rdev, rs690::MC_FB_LOCATION) << 16);
    mc.igp_sideport_enabled = vazodu_atom_sideport_present(rdev);
    if (mc.igp_sideport_enabled && mc.real_vram_size == SIDEPORT_SPLIT_VRAM_BYTES) {
        base += SIDEPORT_SPLIT_SKIP;
        mc.real_vram_size = mc.mc_vram_size = SIDEPORT_SPLIT_KEPT;
    }
    // The fast path: the CPU reaches the carve-out where the system memory
    // controller keeps it, not through the bus aperture.
    rdev->fastfb_working = false;
    const uint64_t k8 = uint64_t(rs690::MC_K8_FB_LOCATION_HI.get(rreg_mc(rdev, rs690::MC_MISC_UMA_CNTL))) << 32
                        | rreg_mc(rdev, rs690::MC_K8_FB_LOCATION);
    if (k8 + mc.visible_vram_size < K8_WINDOW_END && !mc.igp_sideport_enabled && vazodu_fastfb == 1) {
        mc.aper_base = static_cast<uint32_t>(k8);
        rdev->fastfb_working = true;
    }
    rs690_get_integrated_system_info(rdev);
    vazodu_vram_location(rdev, &mc, base);
    mc.gtt_base_align = mc.gtt_size - 1;
    vazodu_gtt_location(rdev, &mc);
    vazodu_update_bandwidth_info(rdev);
}

void mc_program(vazodu_device* rdev)
{
    rv515_mc_save save;
    rv515_mc_stop(rdev, &save);
    if (rs690_wait_mc_idle(rdev))
        print_log("Warning %s Wait MC idle timeout before updating MC.\n", "rs690_mc_program");
    wreg_mc(rdev, rs690::MC_FB_LOCATION, fb_location(rdev->mc.vram_start, rdev->mc.vram_end));
    wreg(rdev, rs690::HDP_FB_LOCATION, rs690::HDP_FB_START.make(static_cast<uint32_t>(rdev->mc.vram_start >> 16) & 0xFFFF));
    rv515_mc_resume(rdev, &save);
}

int startup(vazodu_device* rdev)
{
    mc_program(rdev);
    rv515_clock_startup(rdev);
    r420_pipes_init(rdev);
    if (rs690_wait_mc_idle(rdev))
        print_log("<4>Failed to wait MC idle while programming pipes. Bad things might happen.\n");
    int r = rs400_gart_enable(rdev);
    if (r)
        return r;
    r = r100_startup_rings(rdev, "rs690_startup");
    if (r)
        return r;
    // The audio core's R600-class tables are this display's too: their
    // register slots come with the R600 audio set-up.
    if (r600_audio_init(rdev))
        print_log("Error %s failed initializing audio\n", "rs690_startup");
    return 0;
}

}  // namespace

int rs690_wait_mc_idle(vazodu_device* rdev)
{
    for (uint32_t i = 0; i < rdev->usec_timeout; i++) {
        if (rs690::MC_STATUS_IDLE.get(rreg_mc(rdev, rs690::MC_STATUS)))
            return 0;
        delay_us(1);
    }
    return -1;
}

int rs690_init(vazodu_device* rdev)
{
    rv515_vga_render_disable(rdev);
    int r = r100_init_prologue(rdev, "rs690_init", {.vga_render_disable = false, .atom_only = "RV515"});
    if (r)
        return r;
    vazodu_get_clock_info(rdev);
    rs400_gart_adjust_size(rdev);
    mc_init(rdev);
    r = r100_fence_bo_init(rdev);
    if (r)
        return r;
    r = rs400_gart_init(rdev);
    if (r)
        return r;
    rs600_set_safe_registers(rdev);
    vazodu_pm_init(rdev);
    return r100_start_acceleration(rdev, "rs690_init", startup, rs400_gart_fini);
}

void rs690_fini(vazodu_device* rdev)
{
    r600_audio_fini(rdev);
    r100_teardown(rdev, rs400_gart_fini);
}
