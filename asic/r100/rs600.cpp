// Bring-up of the RS600 integrated GPU (family 18): its memory controller
// behind the 0x70/0x74 pair, the GART the memory controller walks (64-bit
// entries in a VRAM table), the soft reset that families 18 to 26 share, and
// the safe-register bitmap of families 18 to 20.
#include "asic/r100/rs600.h"

#include "asic/r100/cs.h"
#include "asic/r100/regs.h"
#include "asic/r100/rs600_regs.h"
#include "asic/r100/rv515.h"
#include "asic/common/r600_audio.h"
#include "asic/common/regs.h"
#include "device/bo.h"
#include "device/gart.h"
#include "device/gem.h"
#include "device/ib.h"
#include "device/irq.h"
#include "display/atom/atombios_init.h"
#include "display/atom/output_info.h"
#include "display/clocks.h"
#include "host/lib/errno.h"
#include "host/lib/heap.h"
#include "host/log.h"
#include "host/pci.h"
#include "host/time.h"

using namespace rs600;

namespace {

constexpr uint32_t VRAM_WIDTH_BITS = 128;
constexpr const char* STARTUP = "rs600_startup";

uint32_t mc_location(uint64_t start, uint64_t end)
{
    return MC_FB_START.make(static_cast<uint32_t>(start >> 16)) | (static_cast<uint32_t>(end) & 0xFFFF0000u);
}

void mc_init(vazodu_device* rdev)
{
    vazodu_mc& mc = rdev->mc;
    mc.aper_base = drm_device_resource_start(rdev->ddev, 0);
    mc.aper_size = drm_device_resource_len(rdev->ddev, 0);
    mc.vram_width = VRAM_WIDTH_BITS;
    mc.vram_is_ddr = true;
    mc.real_vram_size = rreg(rdev, r100::CONFIG_MEMSIZE);
    mc.mc_vram_size = mc.real_vram_size;
    mc.visible_vram_size = mc.aper_size;
    rdev->mc.igp_sideport_enabled = vazodu_atom_sideport_present(rdev);
    const uint64_t base = static_cast<uint32_t>(rreg_mc(rdev, MC_FB_LOCATION) << 16);
    vazodu_vram_location(rdev, &mc, base);
    mc.gtt_base_align = 0;
    vazodu_gtt_location(rdev, &mc);
    vazodu_update_bandwidth_info(rdev);
}

void mc_program(vazodu_device* rdev)
{
    rv515_mc_save save;
    rv515_mc_stop(rdev, &save);
    if (rs600_wait_mc_idle(rdev))
        print_log("Warning %s Wait MC idle timeout before updating MC.\n", "rs600_mc_program");
    wreg_mc(rdev, MC_AGP_LOCATION, MC_AGP_LOCATION_NONE);
    wreg_mc(rdev, MC_AGP_BASE, 0);
    wreg_mc(rdev, MC_AGP_BASE_2, 0);
    wreg_mc(rdev, MC_FB_LOCATION, mc_location(rdev->mc.vram_start, rdev->mc.vram_end));
    wreg(rdev, HDP_FB_LOCATION, static_cast<uint32_t>(rdev->mc.vram_start >> 16) & 0xFFFF);
    rv515_mc_resume(rdev, &save);
}

int gart_init(vazodu_device* rdev)
{
    if (rdev->gart.robj)
        return 0;
    const int r = vazodu_gart_init(rdev);
    if (r)
        return r;
    rdev->gart.table_size = rdev->gart.num_gpu_pages * r600::GART_ENTRY_BYTES;
    return vazodu_gart_table_vram_alloc(rdev);
}

int gart_enable(vazodu_device* rdev)
{
    if (!rdev->gart.robj) {
        print_log("Error %s No VRAM object for PCIE GART.\n", "rs600_gart_enable");
        return -EINVAL;
    }
    const int r = vazodu_gart_table_vram_pin(rdev);
    if (r)
        return r;
    wreg_mask(rdev, BUS_CNTL, BUS_MASTER_DIS.mask(), 0);
    wreg_mc(rdev, MC_PT0_CNTL, PT0_CNTL_SETUP);
    for (uint32_t i = 0; i < PT0_CLIENTS; i++)
        wreg_mc(rdev, MC_PT0_CLIENT0_CNTL + i, PT0_CLIENT_SETUP);
    wreg_mc(rdev, MC_PT0_CONTEXT0_CNTL, PT0_CONTEXT0_ENABLE);
    for (uint32_t i = 0; i < PT0_OTHER_CONTEXTS; i++)
        wreg_mc(rdev, MC_PT0_CONTEXT1_CNTL + i, 0);
    const vazodu_mc& mc = rdev->mc;
    wreg_mc(rdev, MC_PT0_CONTEXT0_FLAT_BASE_ADDR, rdev->gart.table_addr);
    wreg_mc(rdev, MC_PT0_CONTEXT0_FLAT_START_ADDR, static_cast<uint32_t>(mc.gtt_start));
    wreg_mc(rdev, MC_PT0_CONTEXT0_FLAT_END_ADDR, static_cast<uint32_t>(mc.gtt_end));
    wreg_mc(rdev, MC_PT0_CONTEXT0_DEFAULT_READ_ADDR, 0);
    wreg_mc(rdev, MC_PT0_SYSTEM_APERTURE_LOW, static_cast<uint32_t>(mc.vram_start));
    wreg_mc(rdev, MC_PT0_SYSTEM_APERTURE_HIGH, static_cast<uint32_t>(mc.vram_end));
    wreg_mc(rdev, MC_PT0_CNTL, rreg_mc(rdev, MC_PT0_CNTL) | PT0_ENABLE.mask());
    wreg_mc(rdev, MC_CNTL1, rreg_mc(rdev, MC_CNTL1) | MC_CNTL1_ENABLE_PAGE_TABLES.mask());
    rs600_gart_tlb_flush(rdev);
    rdev->gart.ready = true;
    return 0;
}

void gart_fini(vazodu_device* rdev)
{
    vazodu_gart_fini(rdev);
    rs600_gart_disable(rdev);
    vazodu_gart_table_vram_free(rdev);
}

int startup(vazodu_device* rdev)
{
    mc_program(rdev);
    rv515_clock_startup(rdev);
    r420_pipes_init(rdev);
    if (rs600_wait_mc_idle(rdev))
        print_log("Warning %s Wait MC idle timeout before updating MC.\n", "rs600_gpu_init");
    int r = gart_enable(rdev);
    if (r)
        return r;
    r = r100_startup_rings(rdev, STARTUP);
    if (r)
        return r;
    // The audio core's R600-class tables are this display's too: their
    // register slots come with the R600 audio set-up.
    if (r600_audio_init(rdev))
        print_log("Error %s failed initializing audio\n", "rs600_startup");
    return 0;
}

}  // namespace

// ---- memory controller, GART ----

int rs600_wait_mc_idle(vazodu_device* rdev)
{
    for (uint32_t i = 0; i < rdev->usec_timeout; i++) {
        if (MC_STATUS_IDLE.get(rreg_mc(rdev, MC_STATUS)))
            return 0;
        delay_us(1);
    }
    return -1;
}

void rs600_gart_tlb_flush(vazodu_device* rdev)
{
    wreg_mc(rdev, MC_PT0_CNTL, rreg_mc(rdev, MC_PT0_CNTL) & ~PT0_INVALIDATE);
    wreg_mc(rdev, MC_PT0_CNTL, rreg_mc(rdev, MC_PT0_CNTL) | PT0_INVALIDATE);
    wreg_mc(rdev, MC_PT0_CNTL, rreg_mc(rdev, MC_PT0_CNTL) & ~PT0_INVALIDATE);
    (void)rreg_mc(rdev, MC_PT0_CNTL);
}

void rs600_gart_disable(vazodu_device* rdev)
{
    wreg_mc(rdev, MC_PT0_CNTL, 0);
    wreg_mc(rdev, MC_CNTL1, rreg_mc(rdev, MC_CNTL1) & ~MC_CNTL1_ENABLE_PAGE_TABLES.mask());
    rdev->gart.ready = false;
    vazodu_gart_table_vram_unpin(rdev);
}

void rs600_set_safe_registers(vazodu_device* rdev)
{
    rdev->r100.reg_safe_bm = rs600_reg_safe_bm.data();
    rdev->r100.reg_safe_bm_size = RV515_REG_SAFE_BM_WORDS;
}

// ---- soft reset ----

int rs600_asic_reset(vazodu_device* rdev)
{
    static constexpr const char* WHO = "rs600_asic_reset";
    const uint32_t status = rreg(rdev, r100::RBBM_STATUS);
    if (!r100::RBBM_GUI_ACTIVE.get(status))
        return 0;
    rv515_mc_save save;
    rv515_mc_stop(rdev, &save);
    print_log("Info %s (%s:%d) RBBM_STATUS=0x%08X\n", WHO, WHO, 421, status);
    r100_cp_stop_at_start(rdev);
    r100_delay_ms(1);
    struct pulse {
        uint32_t mask;
        int line;
    };
    constexpr pulse PULSES[] = {{SOFT_RESET_GA_VAP, 441}, {SOFT_RESET_CP, 449}, {SOFT_RESET_MC, 457}};
    uint32_t after = status;
    for (const pulse& p : PULSES)
        after = r100_soft_reset_pulse(rdev, p.mask, WHO, p.line);
    int result = 0;
    if (after & RESET_STILL_BUSY) {
        print_log("Error %s failed to reset GPU\n", WHO);
        result = -1;
    } else {
        print_log("Info %s GPU reset succeed\n", WHO);
    }
    rv515_mc_resume(rdev, &save);
    return result;
}

// ---- init and fini ----

int rs600_init(vazodu_device* rdev)
{
    rv515_vga_render_disable(rdev);
    int r = r100_init_prologue(rdev, "rs600_init", {.vga_render_disable = false, .atom_only = "RS600"});
    if (r)
        return r;
    vazodu_get_clock_info(rdev);
    mc_init(rdev);
    r = vazodu_fence_driver_init(rdev);
    if (r)
        return r;
    r = vazodu_bo_init(rdev);
    if (r)
        return r;
    r = gart_init(rdev);
    if (r)
        return r;
    rs600_set_safe_registers(rdev);
    vazodu_pm_init(rdev);
    return r100_start_acceleration(rdev, "rs600_init", startup, gart_fini);
}

void rs600_fini(vazodu_device* rdev)
{
    r600_audio_fini(rdev);
    r100_teardown(rdev, gart_fini);
}

constinit vazodu_asic_ops rs600_asic_ops = rs600_asic_table();
