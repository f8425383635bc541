// Bring-up of the R600 group: the software half (BIOS, clocks, memory
// layout, buffers, microcode, ring sizes, GART table), then the hardware
// start, whose failure only turns acceleration off.
#include "asic/r600/r600.h"

#include "asic/common/avivo_mc.h"
#include "asic/r600/regs.h"
#include "asic/common/igp_info.h"
#include "device/gem.h"
#include "device/ib.h"
#include "device/uvd.h"
#include "display/atom/atom.h"
#include "display/atom/atombios_init.h"
#include "display/atom/output_info.h"
#include "display/clocks.h"
#include "framework/drm/core/drm_device.h"
#include "host/lib/errno.h"
#include "host/lib/heap.h"
#include "host/log.h"
#include "host/time.h"

using namespace r600;

namespace {

constexpr uint64_t VRAM_LIMIT = 0xE0000000;
constexpr uint32_t VRAM_SCRATCH_BYTES = 4096;
constexpr uint32_t K8_WINDOW_LIMIT_SHIFT = 32;

void mc_init(vazodu_device* rdev)
{
    vazodu_mc& mc = rdev->mc;
    mc.vram_is_ddr = true;
    const uint32_t ramcfg = rreg(rdev, RAMCFG);
    uint32_t chansize = 32;
    if (RAMCFG_CHANSIZE_OVERRIDE.get(ramcfg))
        chansize = 16;
    else if (RAMCFG_CHANSIZE.get(ramcfg))
        chansize = 64;
    // The register holds the channel count as a power of two: a value of 2 means 4 channels, and
    // with 64-bit channels a width of 256.
    const uint32_t channels = 1u << NOOFCHAN.get(rreg(rdev, CHMAP));
    mc.vram_width = channels * chansize;
    mc.aper_base = drm_device_resource_start(rdev->ddev, 0);
    mc.aper_size = drm_device_resource_len(rdev->ddev, 0);
    mc.mc_vram_size = mc.real_vram_size = rreg(rdev, CONFIG_MEMSIZE);
    mc.visible_vram_size = mc.aper_size;
    // The limit is 3.5 GiB, which leaves 512 MiB of a 4 GiB range. It has to be applied before the
    // two location calls below, since they receive mc with these sizes.
    if (mc.mc_vram_size > VRAM_LIMIT) {
        print_log("Warning %s limiting VRAM\n", "r600_vram_gtt_location");
        mc.mc_vram_size = mc.real_vram_size = VRAM_LIMIT;
    }
    // An IGP keeps the start address already programmed in the memory controller, so this read
    // must come before mc_program rewrites the same register. Other chips start at 0.
    const uint64_t base = vazodu_is_igp(rdev)
                              ? uint64_t(FB_LOCATION_START.get(rreg(rdev, MC_VM_FB_LOCATION))) << FB_LOCATION_SHIFT
                              : 0;
    vazodu_vram_location(rdev, &mc, base);
    mc.gtt_base_align = 0;
    vazodu_gtt_location(rdev, &mc);

    if (vazodu_is_igp(rdev)) {
        rs690_get_integrated_system_info(rdev);
        mc.igp_sideport_enabled = vazodu_atom_sideport_present(rdev);
    }
    if (rdev->family == CHIP_RS780 || rdev->family == CHIP_RS880) {
        rdev->fastfb_working = false;
        // The low byte of MC_MISC_UMA_CNTL supplies address bits 32 to 39. If it is 1, the address
        // is at least 4 GiB and the test below fails, so the later cast to 32 bits drops nothing.
        // The sideport flag must already be set, because a board with sideport memory keeps its
        // normal aperture.
        const uint64_t k8 = uint64_t(rreg_mc(rdev, MC_MISC_UMA_CNTL) & 0xFF) << 32 | rreg_mc(rdev, MC_MISC_FB_BASE);
        if (k8 + mc.visible_vram_size < (uint64_t(1) << K8_WINDOW_LIMIT_SHIFT) && !mc.igp_sideport_enabled
            && vazodu_fastfb == 1) {
            mc.aper_base = static_cast<uint32_t>(k8);
            rdev->fastfb_working = true;
        }
    }
    vazodu_update_bandwidth_info(rdev);
}

uint32_t lo32(uint64_t v) { return static_cast<uint32_t>(v); }

void mc_program(vazodu_device* rdev)
{
    for (uint32_t i = 0; i < HDP_SURFACE_COUNT; i++) {
        for (uint32_t j = 0; j < 5; j++)
            wreg(rdev, HDP_SURFACE_BASE + HDP_SURFACE_STRIDE * i + 4 * j, 0);
    }
    wreg(rdev, HDP_REG_COHERENCY_FLUSH_CNTL, 0);

    rv515_mc_save save;
    // The location registers are changed between this stop and the matching resume, with a wait
    // for idle on each side of the writes. A timeout is only logged, and programming goes on.
    rv515_mc_stop(rdev, &save);
    if (r600_wait_mc_idle(rdev))
        print_log("Warning %s Wait for MC idle timedout !\n", "r600_mc_program");
    wreg(rdev, VGA_HDP_CONTROL, VGA_MEMORY_DISABLE.mask());
    const vazodu_mc& mc = rdev->mc;
    // Each register takes its address in its own unit: 4 KiB pages here, 16 MiB steps for the
    // framebuffer location, 256 bytes for the HDP base. With VRAM from 0 to 0x1FFFFFFF, the high
    // aperture becomes 0x1FFFF and the framebuffer top 0x1F.
    wreg(rdev, MC_VM_SYSTEM_APERTURE_LOW_ADDR, lo32(mc.vram_start >> 12));
    wreg(rdev, MC_VM_SYSTEM_APERTURE_HIGH_ADDR, lo32(mc.vram_end >> 12));
    wreg(rdev, MC_VM_SYSTEM_APERTURE_DEFAULT_ADDR, lo32(rdev->vram_scratch.gpu_addr >> 12));
    wreg(rdev, MC_VM_FB_LOCATION,
         FB_LOCATION_TOP.make(lo32(mc.vram_end >> 24)) | FB_LOCATION_START.make(lo32(mc.vram_start >> 24)));
    wreg(rdev, HDP_NONSURFACE_BASE, lo32(mc.vram_start >> 8));
    wreg(rdev, HDP_NONSURFACE_INFO, 0x100);
    wreg(rdev, HDP_NONSURFACE_SIZE, 0x3FFFFFFF);
    wreg(rdev, MC_VM_AGP_BASE, 0);
    wreg(rdev, MC_VM_AGP_TOP, 0x0FFFFFFF);
    wreg(rdev, MC_VM_AGP_BOT, 0x0FFFFFFF);
    if (r600_wait_mc_idle(rdev))
        print_log("Warning %s Wait for MC idle timedout !\n", "r600_mc_program");
    rv515_mc_resume(rdev, &save);
    rv515_vga_render_disable(rdev);
}

// The decoder's failures only leave it out: its ring size says whether it
// is there, and every later step skips a ring of size 0.
void resume_uvd(vazodu_device* rdev)
{
    vazodu_ring& ring = rdev->ring[VAZODU_RING_UVD];
    if (!ring.ring_size)
        return;
    int r = rv6xx_uvd_resume(rdev);
    if (!r) {
        r = vazodu_fence_driver_start_ring(rdev, VAZODU_RING_UVD);
        if (r)
            print_log("Error %s failed initializing UVD fences (%d).\n", "r600_startup", r);
    }
    // Clearing the size is the only failure signal, as nothing is returned: start_uvd sees 0 and
    // leaves the ring alone.
    if (r)
        ring.ring_size = 0;
}

void start_uvd(vazodu_device* rdev)
{
    vazodu_ring& ring = rdev->ring[VAZODU_RING_UVD];
    if (!ring.ring_size)
        return;
    int r = vazodu_ring_init(rdev, &ring, ring.ring_size, 0, PACKET2_FILLER);
    if (!r)
        r = uvd_hw_init(rdev);
    if (r)
        print_log("DRM Error vazodu: failed initializing UVD (%d).\n", r);
}

// What start-up brought up, taken down again when it fails part way.
void teardown_acceleration(vazodu_device* rdev)
{
    // Runs whichever step of startup failed, even the first, so each call here has to cope with a
    // part that never came up. The VRAM scratch page is kept; r600_fini releases it.
    r600_cp_fini(rdev);
    r600_irq_fini(rdev);
    vazodu_wb_fini(rdev);
    vazodu_ib_pool_fini(rdev);
    vazodu_irq_kms_fini(rdev);
    vazodu_gart_fini(rdev);
    r600_pcie_gart_disable(rdev);
    vazodu_gart_table_vram_free(rdev);
}

int startup(vazodu_device* rdev)
{
    // The steps below depend on their order, and the first error returns at once without undoing
    // the earlier ones; r600_start_acceleration calls the teardown for that. Only the decoder
    // steps cannot fail the start.
    r600_pcie_gen2_enable(rdev);
    int r = r600_vram_scratch_init(rdev);
    if (r)
        return r;
    // Needs the scratch page pinned first, because its GPU address becomes the default address of
    // the system aperture.
    mc_program(rdev);
    r = r600_pcie_gart_enable(rdev);
    if (r)
        return r;
    r600_gpu_init(rdev);
    r = vazodu_wb_init(rdev);
    if (r)
        return r;
    r = vazodu_fence_driver_start_ring(rdev, VAZODU_RING_GFX);
    if (r) {
        print_log("Error %s failed initializing CP fences (%d).\n", "r600_startup", r);
        return r;
    }
    resume_uvd(rdev);
    // The handler may still be installed from an earlier start, in which case it is not installed
    // twice.
    if (!rdev->irq.installed) {
        r = vazodu_irq_kms_init(rdev);
        if (r)
            return r;
    }
    r = r600_irq_init(rdev);
    if (r) {
        print_log("DRM Error vazodu: IH init failed (%d).\n", r);
        vazodu_irq_kms_fini(rdev);
        return r;
    }
    r600_irq_set(rdev);

    vazodu_ring* ring = &rdev->ring[VAZODU_RING_GFX];
    r = vazodu_ring_init(rdev, ring, ring->ring_size, R600_CP_RPTR_WB_OFFSET, PACKET2_FILLER);
    if (r)
        return r;
    r = r600_cp_load_microcode(rdev);
    if (r)
        return r;
    r = r600_cp_resume(rdev);
    if (r)
        return r;
    start_uvd(rdev);
    r = vazodu_ib_pool_init(rdev);
    if (r) {
        print_log("Error %s IB initialization failed (%d).\n", "r600_startup", r);
        return r;
    }
    r = r600_audio_init(rdev);
    if (r) {
        print_log("DRM Error vazodu: audio init failed\n");
        return r;
    }
    return 0;
}

}  // namespace

int r600_vram_scratch_init(vazodu_device* rdev)
{
    vazodu_vram_scratch& s = rdev->vram_scratch;
    int r;
    // An object left from an earlier call is used again, so a repeated start only reserves, pins
    // and maps it.
    if (!s.robj) {
        r = vazodu_bo_create(rdev, VRAM_SCRATCH_BYTES, VAZODU_GPU_PAGE_SIZE, true, VAZODU_GEM_DOMAIN_VRAM, 0, nullptr,
                             nullptr, &s.robj);
        if (r)
            return r;
    }
    r = vazodu_bo_reserve(s.robj);
    if (r)
        return r;
    r = vazodu_bo_pin(s.robj, VAZODU_GEM_DOMAIN_VRAM, &s.gpu_addr);
    if (r) {
        vazodu_bo_unreserve(s.robj);
        return r;
    }
    void* ptr = nullptr;
    // Pinning and mapping need the reservation held, so every path past this point unreserves. A
    // failed mapping also undoes the pin but keeps the object.
    r = vazodu_bo_kmap(s.robj, &ptr);
    if (r)
        vazodu_bo_unpin(s.robj);
    else
        s.ptr = static_cast<volatile uint32_t*>(ptr);
    vazodu_bo_unreserve(s.robj);
    return r;
}

void r600_vram_scratch_fini(vazodu_device* rdev)
{
    vazodu_vram_scratch& s = rdev->vram_scratch;
    if (!s.robj)
        return;
    if (!vazodu_bo_reserve(s.robj)) {
        vazodu_bo_kunmap(s.robj);
        vazodu_bo_unpin(s.robj);
        vazodu_bo_unreserve(s.robj);
    }
    s.ptr = nullptr;
    vazodu_bo_unref(&s.robj);
}

int r600_wait_mc_idle(vazodu_device* rdev)
{
    // Polls once per microsecond, so usec_timeout is both the number of reads and roughly the wait
    // in microseconds; with 0 the register is never read and the result is a timeout. The -1 is no
    // errno value, and callers only test it for non-zero.
    for (uint32_t i = 0; i < rdev->usec_timeout; i++) {
        if (!(rreg(rdev, SRBM_STATUS) & SRBM_STATUS_MC_BUSY_MASK))
            return 0;
        delay_us(1);
    }
    return -1;
}

int r600_init_bios(vazodu_device* rdev, const char* init_name, const char* gpu)
{
    if (!vazodu_get_bios(rdev))
        return -EINVAL;
    if (!rdev->is_atom_bios) {
        print_log("Error %s Expecting atombios for %s GPU\n", init_name, gpu);
        return -EINVAL;
    }
    int r = vazodu_atombios_init(rdev);
    if (r)
        return r;
    // A card already posted by the system firmware skips the ATOM init tables; running them needs
    // the BIOS image and the context made above.
    if (!vazodu_card_posted(rdev)) {
        if (!rdev->bios) {
            print_log("Error %s Card not posted and no BIOS - ignoring\n", init_name);
            return -EINVAL;
        }
        atom_asic_init(rdev->mode_info.atom_context);
    }
    return 0;
}

int r600_init_fences(vazodu_device* rdev)
{
    r600_scratch_init(rdev);
    vazodu_surface_init(rdev);
    vazodu_get_clock_info(rdev);
    int r = vazodu_fence_driver_init(rdev);
    if (r)
        return r;
    if (rdev->flags & VAZODU_IS_AGP) {
        // A failed AGP setup is no error: AGP is switched off and the initialisation continues.
        if (vazodu_agp_init(rdev))
            vazodu_agp_disable(rdev);
    }
    return 0;
}

int r600_init_software(vazodu_device* rdev, void (*mc_init)(vazodu_device*))
{
    // The parameter hides this file's own mc_init, so each family supplies its own memory layout.
    // It runs before the buffer manager starts, which relies on the VRAM and GTT sizes it sets.
    mc_init(rdev);
    int r = vazodu_bo_init(rdev);
    if (r)
        return r;
    // One missing image is enough to load the whole set again.
    if (!rdev->me_fw || !rdev->pfp_fw || !rdev->rlc_fw) {
        r = r600_init_microcode(rdev);
        if (r) {
            print_log("DRM Error Failed to load firmware!\n");
            return r;
        }
    }
    vazodu_pm_init(rdev);
    return 0;
}

void r600_size_rings(vazodu_device* rdev, bool dma)
{
    vazodu_ring* ring = &rdev->ring[VAZODU_RING_GFX];
    ring->ring_obj = nullptr;
    r600_ring_init(rdev, ring, R600_CP_RING_BYTES);
    if (dma) {
        ring = &rdev->ring[VAZODU_RING_DMA];
        ring->ring_obj = nullptr;
        r600_ring_init(rdev, ring, R600_DMA_RING_BYTES);
    }
    // A decoder that cannot be set up leaves its ring unsized: the rest of
    // the GPU runs without it.
    if (rdev->has_uvd && !vazodu_uvd_init(rdev)) {
        ring = &rdev->ring[VAZODU_RING_UVD];
        ring->ring_obj = nullptr;
        r600_ring_init(rdev, ring, VAZODU_UVD_RING_BYTES);
    }
    rdev->ih.ring_obj = nullptr;
    r600_ih_ring_init(rdev, R600_IH_RING_BYTES);
}

int r600_finish_init(vazodu_device* rdev, const char* init_name, int (*startup)(vazodu_device*),
                     void (*teardown)(vazodu_device*))
{
    // This is the last step that can fail the load. Once the table exists, r600_start_acceleration
    // takes over and returns 0 whatever happens.
    int r = r600_pcie_gart_init(rdev);
    if (r) {
        print_log("DRM Error vazodu: no GART table (%d).\n", r);
        // The device is not usable: what the GART and the decoder hold goes
        // back now, since nothing tears a failed load down.
        vazodu_gart_fini(rdev);
        vazodu_uvd_fini(rdev);
        r600_free_microcode(rdev);
        return r;
    }
    return r600_start_acceleration(rdev, init_name, startup, teardown);
}

int r600_init_with(vazodu_device* rdev, const r600_init_steps& steps)
{
    // The shared order for a family: BIOS, optional golden registers, fences, software, ring
    // sizes, hardware start. The ring sizes must be set before the last step, because startup
    // reads them when it creates the rings. An error returns at once and leaves earlier steps in
    // place.
    int r = r600_init_bios(rdev, steps.name);
    if (r)
        return r;
    if (steps.golden)
        steps.golden(rdev);
    r = r600_init_fences(rdev);
    if (r)
        return r;
    r = r600_init_software(rdev, steps.mc_init);
    if (r)
        return r;
    r600_size_rings(rdev, steps.dma);
    return r600_finish_init(rdev, steps.name, steps.startup, steps.teardown);
}

int r600_init(vazodu_device* rdev)
{
    return r600_init_with(rdev, {"r600_init", nullptr, mc_init, false, startup, teardown_acceleration});
}

int r600_start_acceleration(vazodu_device* rdev, const char* init_name, int (*startup)(vazodu_device*),
                            void (*teardown)(vazodu_device*))
{
    // The flag is raised before startup runs and taken back only if startup fails. That failure
    // still returns 0, so the device loads without acceleration. A failed ring test is only logged
    // and leaves the flag set.
    rdev->accel_working = true;
    int r = startup(rdev);
    if (r) {
        print_log("Error %s disabling GPU acceleration\n", init_name);
        teardown(rdev);
        rdev->accel_working = false;
        return 0;
    }
    // The indirect-buffer test of every ready ring, as the device core runs
    // it after a family's start-up.
    r = vazodu_ib_ring_tests(rdev);
    if (r)
        print_log("DRM Error ib ring test failed (%d).\n", r);
    return 0;
}

void r600_fini(vazodu_device* rdev)
{
    // The engines and interrupts stop before the memory they use goes away. Buffers such as the
    // GART table and the scratch page have to be released before vazodu_bo_fini ends the buffer
    // manager.
    vazodu_pm_fini(rdev);
    r600_audio_fini(rdev);
    r600_cp_fini(rdev);
    r600_irq_fini(rdev);
    if (rdev->has_uvd) {
        uvd_hw_fini(rdev);
        vazodu_uvd_fini(rdev);
    }
    vazodu_wb_fini(rdev);
    vazodu_ib_pool_fini(rdev);
    vazodu_irq_kms_fini(rdev);
    vazodu_gart_fini(rdev);
    r600_pcie_gart_disable(rdev);
    vazodu_gart_table_vram_free(rdev);
    r600_vram_scratch_fini(rdev);
    vazodu_agp_fini(rdev);
    vazodu_gem_fini(rdev);
    vazodu_fence_driver_fini(rdev);
    vazodu_bo_fini(rdev);
    vazodu_atombios_fini(rdev);
    // The image goes after the ATOM state that was set up from it, reversing the order in
    // r600_init_bios. kfree accepts null, so a missing BIOS needs no test.
    kfree(rdev->bios);
    rdev->bios = nullptr;
}
