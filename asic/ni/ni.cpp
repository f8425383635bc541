// Bring-up of CAYMAN and ARUBA: the software half (BIOS, golden registers,
// clocks, memory layout, buffers, microcode, ring sizes, GART table), then the
// hardware start, whose failure only turns acceleration off; the teardown;
// and the registers the information request may read.
#include <initializer_list>

#include "asic/ni/ni.h"

#include "asic/r600/r600.h"
#include "asic/rv770/rv770.h"
#include "device/fence.h"
#include "device/gart.h"
#include "device/gem.h"
#include "device/ib.h"
#include "device/uvd.h"
#include "device/vce.h"
#include "device/vm.h"
#include "display/atom/atombios_init.h"
#include "display/audio.h"
#include "display/clocks.h"
#include "host/lib/errno.h"
#include "host/lib/heap.h"
#include "host/log.h"

namespace {

// Both strings only label messages. startup() also hands STARTUP to the helpers it calls, so their
// errors carry this family's name.
const char* const INIT = "cayman_init";
const char* const STARTUP = "cayman_startup";

constexpr uint32_t CP_NOP = 0x80000000;    // a type-2 filler
constexpr uint32_t DMA_NOP = 0xF0000000;
constexpr uint32_t VCE_NOP = 0;
// The same two offsets stand in ni.h as CAYMAN_DMA0_RPTR_WB_OFFSET and CAYMAN_DMA1_RPTR_WB_OFFSET.
// Change both pairs together, or a DMA ring is set up with one place for its read pointer and read
// at another.
constexpr uint32_t DMA0_RPTR_WB_OFFSET = 1792;
constexpr uint32_t DMA1_RPTR_WB_OFFSET = 2304;
constexpr uint32_t VCE_RING_BYTES = 4096;

bool is_aruba(const vazodu_device* rdev) { return rdev->family == CHIP_ARUBA; }

int start_fence_ring(vazodu_device* rdev, uint32_t ring, const char* what)
{
    const int r = vazodu_fence_driver_start_ring(rdev, ring);
    if (r)
        print_log("Error %s failed initializing %s fences (%d).\n", STARTUP, what, r);
    return r;
}

// Ring 0 with the CP's microcode and default state; rings 1 and 2 get their
// registers but no buffer, so they stay not ready.
int start_cp(vazodu_device* rdev)
{
    int r = cayman_cp_load_microcode(rdev);
    if (r)
        return r;
    cayman_cp_resume(rdev);
    cayman_cp_start(rdev);
    rdev->ring[VAZODU_RING_CP1].ready = false;
    rdev->ring[VAZODU_RING_CP2].ready = false;
    return vazodu_ring_start_test(rdev, VAZODU_RING_GFX);
}

// The hardware half, run by r600_finish_init. The first failing step returns its error at once and
// undoes nothing here; teardown_acceleration, registered beside it, does the releasing.
int startup(vazodu_device* rdev)
{
    evergreen_pcie_gen2_enable(rdev);
    evergreen_aspm_if_enabled(rdev);

    int r = r600_vram_scratch_init(rdev);
    if (r)
        return r;
    evergreen_mc_program(rdev);

    // An integrated chip has no memory controller image: ARUBA's row in NI_IMAGES gives it size 0
    // and ni_init_microcode skips it.
    if (!vazodu_is_igp(rdev)) {
        r = ni_startup_mc_microcode(rdev);
        if (r)
            return r;
    }

    r = cayman_pcie_gart_enable(rdev);
    if (r)
        return r;
    cayman_gpu_init(rdev);

    if (vazodu_is_igp(rdev)) {
        r = sumo_rlc_init_with(rdev, aruba_rlc_save_restore_register_list, aruba_rlc_save_restore_register_list_size,
                               aruba_cs_data);
        if (r)
            return r;
    }

    // The rings set up below are given offsets into this page for their read pointers, so the page
    // has to come first.
    r = vazodu_wb_init(rdev);
    if (r)
        return r;
    r = start_fence_ring(rdev, VAZODU_RING_GFX, "CP");
    if (r)
        return r;
    // Neither the decoder nor the encoder hands back a result, so trouble there does not end the
    // start-up. A failed encoder shows only in its ring sizes, which cayman_start_vce_rings looks
    // at later.
    rv770_resume_uvd(rdev, STARTUP);
    if (is_aruba(rdev))
        cayman_resume_vce(rdev, STARTUP);
    for (uint32_t ring : {VAZODU_RING_CP1, VAZODU_RING_CP2}) {
        r = start_fence_ring(rdev, ring, "CP");
        if (r)
            return r;
    }
    for (uint32_t ring : {VAZODU_RING_DMA, VAZODU_RING_DMA1}) {
        r = start_fence_ring(rdev, ring, "DMA");
        if (r)
            return r;
    }

    r = rv770_start_interrupts(rdev, evergreen_irq_set, r600_irq_init);
    if (r)
        return r;

    vazodu_ring* gfx = &rdev->ring[VAZODU_RING_GFX];
    r = vazodu_ring_init(rdev, gfx, gfx->ring_size, R600_CP_RPTR_WB_OFFSET, CP_NOP);
    if (r)
        return r;
    vazodu_ring* dma0 = &rdev->ring[VAZODU_RING_DMA];
    r = vazodu_ring_init(rdev, dma0, dma0->ring_size, DMA0_RPTR_WB_OFFSET, DMA_NOP);
    if (r)
        return r;
    vazodu_ring* dma1 = &rdev->ring[VAZODU_RING_DMA1];
    r = vazodu_ring_init(rdev, dma1, dma1->ring_size, DMA1_RPTR_WB_OFFSET, DMA_NOP);
    if (r)
        return r;

    // start_cp loads both images into the CP, so a missing one ends the start-up before the engine
    // is touched.
    if (!rdev->me_fw || !rdev->pfp_fw)
        return -EINVAL;
    r = start_cp(rdev);
    if (r)
        return r;
    // This tests the DMA rings as well as starting the engines, so it must follow the two DMA ring
    // set-ups above.
    r = cayman_dma_resume(rdev);
    if (r)
        return r;

    rv770_start_uvd_ring(rdev, "failed");
    if (is_aruba(rdev))
        cayman_start_vce_rings(rdev);

    return cayman_finish_startup(rdev, STARTUP);
}

// What start-up brought up, taken down again when it fails part way.
void teardown_acceleration(vazodu_device* rdev)
{
    // The engines stop before the writeback page, the IB pool and the GART they use are released.
    // The fence driver, buffer manager and BIOS come from cayman_init and are left for
    // cayman_fini.
    cayman_cp_fini(rdev);
    cayman_dma_fini(rdev);
    r600_irq_fini(rdev);
    if (vazodu_is_igp(rdev))
        sumo_rlc_fini(rdev);
    vazodu_wb_fini(rdev);
    vazodu_ib_pool_fini(rdev);
    vazodu_vm_manager_fini(rdev);
    vazodu_irq_kms_fini(rdev);
    cayman_pcie_gart_disable(rdev);
    vazodu_gart_table_vram_free(rdev);
    vazodu_gart_fini(rdev);
}

// Only sizes are recorded here; startup() reads them back when it sets the rings up, so this has
// to run before r600_finish_init.
void size_rings(vazodu_device* rdev)
{
    // Rings 0 and 3, the decoder's when it can be set up, and the IH ring.
    r600_size_rings(rdev, true);
    vazodu_ring* dma1 = &rdev->ring[VAZODU_RING_DMA1];
    dma1->ring_obj = nullptr;
    r600_ring_init(rdev, dma1, R600_DMA_RING_BYTES);
    // vazodu_vce_init returns 0 on success, so a failure skips the sizing and the driver goes on
    // without the encoder.
    if (is_aruba(rdev) && !vazodu_vce_init(rdev)) {
        for (uint32_t i : {VAZODU_RING_VCE1, VAZODU_RING_VCE2}) {
            vazodu_ring* ring = &rdev->ring[i];
            ring->ring_obj = nullptr;
            r600_ring_init(rdev, ring, VCE_RING_BYTES);
        }
    }
}

// A zero size is the mark of an absent encoder: cayman_resume_vce returns at once when both are
// zero, and cayman_start_vce_rings passes over such a ring.
void unsize_vce(vazodu_device* rdev)
{
    rdev->ring[VAZODU_RING_VCE1].ring_size = 0;
    rdev->ring[VAZODU_RING_VCE2].ring_size = 0;
}

}  // namespace

// If the VM manager fails, the IB pool is left up; on the path through startup()
// teardown_acceleration releases it.
int cayman_finish_startup(vazodu_device* rdev, const char* startup, bool audio)
{
    int r = vazodu_ib_pool_init(rdev);
    if (r) {
        print_log("Error %s IB initialization failed (%d).\n", startup, r);
        return r;
    }
    r = vazodu_vm_manager_init(rdev);
    if (r) {
        print_log("Error %s vm manager initialization failed (%d).\n", startup, r);
        return r;
    }
    // The audio pins and their tables, as the Evergreen start-up ends: a
    // monitor with speakers then hears the outputs that light it.
    if (audio)
        vazodu_audio_init(rdev);
    return 0;
}

void cayman_resume_vce(vazodu_device* rdev, const char* startup, int (*resume)(vazodu_device*))
{
    // The encoder was never sized or has been given up, so this is no error and prints nothing.
    if (!rdev->ring[VAZODU_RING_VCE1].ring_size && !rdev->ring[VAZODU_RING_VCE2].ring_size)
        return;
    // Each step runs only while r is still 0, so the message below reports the first failure and
    // no later step touches a half-started encoder.
    int r = vazodu_vce_resume(rdev);
    if (!r)
        r = resume(rdev);
    if (!r)
        r = vazodu_fence_driver_start_ring(rdev, VAZODU_RING_VCE1);
    if (!r)
        r = vazodu_fence_driver_start_ring(rdev, VAZODU_RING_VCE2);
    if (r) {
        print_log("Error %s VCE init error (%d).\n", startup, r);
        unsize_vce(rdev);
    }
}

void cayman_start_vce_rings(vazodu_device* rdev)
{
    int r = 0;
    // Tells "no ring is sized" from "every ring succeeded", since r is 0 in both cases and the
    // engine must start only in the second.
    bool any = false;
    for (uint32_t i : {VAZODU_RING_VCE1, VAZODU_RING_VCE2}) {
        vazodu_ring& ring = rdev->ring[i];
        if (!ring.ring_size)
            continue;
        any = true;
        // After one ring fails the other is no longer initialised, and the first error is kept for
        // the message.
        if (!r)
            r = vazodu_ring_init(rdev, &ring, ring.ring_size, 0, VCE_NOP);
    }
    if (any && !r)
        r = vce_hw_init(rdev);
    if (r)
        print_log("DRM Error vazodu: failed initializing VCE (%d).\n", r);
}

int cayman_init(vazodu_device* rdev)
{
    int r = r600_init_bios(rdev, INIT, "cayman");
    if (r)
        return r;
    if (is_aruba(rdev))
        aruba_init_golden_registers(rdev);
    else
        evergreen_init_golden_registers(rdev);
    r600_scratch_init(rdev);
    vazodu_surface_init(rdev);
    vazodu_get_clock_info(rdev);
    r = vazodu_fence_driver_init(rdev);
    if (r)
        return r;
    r = evergreen_mc_init(rdev);
    if (r)
        return r;
    r = vazodu_bo_init(rdev);
    if (r)
        return r;

    // Decides twice below whether the memory controller's image is demanded.
    const bool discrete = !vazodu_is_igp(rdev);
    // One missing image calls the loader for the whole set. If that fails, ni_init_microcode
    // releases what it had loaded.
    if (!rdev->me_fw || !rdev->pfp_fw || !rdev->rlc_fw || (discrete && !rdev->mc_fw)) {
        r = ni_init_microcode(rdev);
        if (r) {
            print_log("DRM Error Failed to load firmware!\n");
            return r;
        }
    }
    vazodu_pm_init(rdev);
    size_rings(rdev);

    // A failure inside startup() is handled by r600_finish_init, which turns acceleration off and
    // still yields 0, so an error returned here is of another kind.
    r = r600_finish_init(rdev, INIT, startup, teardown_acceleration);
    if (r)
        return r;
    // The memory controller's program is what makes a discrete chip's
    // memory usable at all.
    if (discrete && !rdev->mc_fw) {
        print_log("DRM Error vazodu: MC ucode required for NI+.\n");
        return -EINVAL;
    }
    return 0;
}

void cayman_fini(vazodu_device* rdev)
{
    vazodu_pm_fini(rdev);
    vazodu_audio_fini(rdev);
    cayman_cp_fini(rdev);
    cayman_dma_fini(rdev);
    r600_irq_fini(rdev);
    if (vazodu_is_igp(rdev))
        sumo_rlc_fini(rdev);
    vazodu_wb_fini(rdev);
    vazodu_vm_manager_fini(rdev);
    vazodu_ib_pool_fini(rdev);
    vazodu_irq_kms_fini(rdev);
    uvd_hw_fini(rdev);
    vazodu_uvd_fini(rdev);
    // Matches size_rings, which sets the encoder up on ARUBA alone.
    if (is_aruba(rdev))
        vazodu_vce_fini(rdev);
    // The GART is switched off before its table is freed, so the hardware cannot walk memory that
    // has been given back.
    cayman_pcie_gart_disable(rdev);
    vazodu_gart_table_vram_free(rdev);
    vazodu_gart_fini(rdev);
    r600_vram_scratch_fini(rdev);
    vazodu_gem_fini(rdev);
    vazodu_fence_driver_fini(rdev);
    vazodu_bo_fini(rdev);
    vazodu_atombios_fini(rdev);
    kfree(rdev->bios);
    // Cleared so that nothing later takes the freed image for a loaded one.
    rdev->bios = nullptr;
}

int cayman_read_info_register(vazodu_device* rdev, uint32_t reg, uint32_t* val)
{
    // The status registers of the bus managers, the graphics engine, both
    // DMA engines and the UVD block.
    static constexpr uint32_t READABLE[] = {0xE50, 0xEC4, 0x8010, 0x8014, 0x8018, 0xD034, 0xD834, 0xF6BC};
    // Only registers in the list can be read this way, so adding one exposes it to whoever makes
    // the information request.
    return read_whitelisted(rdev, READABLE, reg, val);
}
