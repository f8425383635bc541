// Bring-up of the Southern Islands chips (TAHITI to HAINAN): the software
// half (BIOS, golden registers, clocks, memory layout, buffers, microcode,
// ring sizes, GART table), then the hardware start, whose failure only turns
// acceleration off; the resume and the teardown.
#include "asic/si/si.h"

#include <initializer_list>

#include "asic/evergreen/evergreen.h"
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
#include "display/atom/atom.h"
#include "display/atom/atombios_init.h"
#include "display/audio.h"
#include "display/clocks.h"
#include "host/lib/errno.h"
#include "host/lib/heap.h"
#include "host/log.h"

namespace {

// Two paths end in startup(): si_init hands it to r600_finish_init together with
// teardown_acceleration, and si_resume calls it directly. si_init first fills the device record
// that both paths rely on, above all the ring sizes, which startup() reads back when it creates
// the rings. The order inside startup() matters, since microcode goes in before the engine that
// runs it starts, and the rings exist before the CP and DMA engines resume. si_fini halts the
// engines first and then releases what the other functions set up, ending with the BIOS image.
const char* const INIT = "si_init";
const char* const STARTUP = "si_startup";

constexpr uint32_t CP_NOP = 0x80000000;   // a type-2 filler
constexpr uint32_t DMA_NOP = 0xF0000000;
constexpr uint32_t VCE_RING_BYTES = 4096;

// One row per ring that startup() creates in its loop; the video rings are started by their own
// helpers instead. The rptr_offset and nop values go to vazodu_ring_init unchanged.
struct ring_start {
    uint32_t ring, rptr_offset, nop;
};
constexpr ring_start RINGS[] = {
    {VAZODU_RING_GFX, 0x400, CP_NOP},
    {VAZODU_RING_CP1, 0x500, CP_NOP},
    {VAZODU_RING_CP2, 0x600, CP_NOP},
    {VAZODU_RING_DMA, CAYMAN_DMA0_RPTR_WB_OFFSET, DMA_NOP},
    {VAZODU_RING_DMA1, CAYMAN_DMA1_RPTR_WB_OFFSET, DMA_NOP},
};

// Handed to rv770_start_interrupts as a callback. The ring's memory has to exist before
// si_irq_init turns the ring on; if the RLC then fails to start, si_irq_init itself releases that
// memory.
int irq_init(vazodu_device* rdev)
{
    const int r = r600_ih_ring_alloc(rdev);
    return r ? r : si_irq_init(rdev);
}

int startup(vazodu_device* rdev)
{
    si_pcie_gen3_enable(rdev);
    si_program_aspm(rdev);

    int r = r600_vram_scratch_init(rdev);
    if (r)
        return r;
    si_mc_program(rdev);
    r = ni_startup_mc_microcode(rdev, si_mc_load_microcode);
    if (r)
        return r;
    r = si_pcie_gart_enable(rdev);
    if (r)
        return r;
    si_gpu_init(rdev);

    // Only VERDE power-gates the graphics engine and needs the save/restore
    // list.
    const bool verde = rdev->family == CHIP_VERDE;
    // Both callbacks are in place before the RLC set-up below, which receives the section table
    // they work from.
    rdev->rlc.get_csb_size = si_get_csb_size;
    rdev->rlc.get_csb_buffer = si_get_csb_buffer;
    // Chips other than VERDE pass a null list of length 0, but they still get the clear-state
    // sections.
    r = sumo_rlc_init_with(rdev, verde ? si_verde_rlc_save_restore_register_list : nullptr,
                           verde ? si_verde_rlc_save_restore_register_list_size : 0, si_cs_data);
    if (r)
        return r;

    r = vazodu_wb_init(rdev);
    if (r)
        return r;
    r = si_start_fences(rdev, STARTUP);
    if (r)
        return r;
    // No result is taken from either video call, so a video engine that fails to resume does not
    // end the start-up.
    if (rdev->has_uvd)
        rv770_resume_uvd(rdev, STARTUP);
    cayman_resume_vce(rdev, STARTUP);

    r = rv770_start_interrupts(rdev, si_irq_set, irq_init);
    if (r)
        return r;

    // ring_size comes from size_rings. The first failure returns at once and leaves the rings
    // already created for the caller to deal with.
    for (const ring_start& s : RINGS) {
        vazodu_ring* ring = &rdev->ring[s.ring];
        r = vazodu_ring_init(rdev, ring, ring->ring_size, s.rptr_offset, s.nop);
        if (r)
            return r;
    }
    // This halts the CP for the upload, so it must precede si_cp_resume, which starts the rings
    // and tests them.
    r = si_cp_load_microcode(rdev);
    if (r)
        return r;
    r = si_cp_resume(rdev);
    if (r)
        return r;
    r = cayman_dma_resume(rdev);
    if (r)
        return r;

    if (rdev->has_uvd)
        rv770_start_uvd_ring(rdev, "failed");
    cayman_start_vce_rings(rdev);

    return cayman_finish_startup(rdev, STARTUP);
}

// What start-up brought up, taken down again when it fails part way.
void teardown_acceleration(vazodu_device* rdev)
{
    // Engines, interrupts and the RLC stop before the memory they use is released. The scratch
    // page, the fence driver and the buffer manager are left alone here; si_fini releases them.
    si_cp_fini(rdev);
    cayman_dma_fini(rdev);
    si_irq_disable(rdev);
    si_rlc_stop(rdev);
    r600_ih_ring_fini(rdev);
    sumo_rlc_fini(rdev);
    vazodu_wb_fini(rdev);
    vazodu_ib_pool_fini(rdev);
    vazodu_vm_manager_fini(rdev);
    vazodu_irq_kms_fini(rdev);
    // The GART is switched off before its table is freed, so the hardware does not go on
    // translating through released memory.
    si_pcie_gart_disable(rdev);
    vazodu_gart_table_vram_free(rdev);
    vazodu_gart_fini(rdev);
}

// Only sizes are set here, with ring_obj cleared to show that no buffer exists yet; startup()
// creates the rings later.
void size_rings(vazodu_device* rdev)
{
    for (uint32_t i : {VAZODU_RING_GFX, VAZODU_RING_CP1, VAZODU_RING_CP2}) {
        rdev->ring[i].ring_obj = nullptr;
        r600_ring_init(rdev, &rdev->ring[i], R600_CP_RING_BYTES);
    }
    for (uint32_t i : {VAZODU_RING_DMA, VAZODU_RING_DMA1}) {
        rdev->ring[i].ring_obj = nullptr;
        r600_ring_init(rdev, &rdev->ring[i], R600_DMA_RING_BYTES);
    }
    si_size_video_rings(rdev);
}

}  // namespace

// Stops at the first ring that fails, leaving the earlier ones started. For example, if
// VAZODU_RING_DMA1 returns -22 during startup(), the line reads "Error si_startup failed
// initializing DMA fences (-22)." and -22 is returned.
int si_start_fences(vazodu_device* rdev, const char* startup)
{
    struct fence_group {
        std::initializer_list<uint32_t> rings;
        const char* what;
    };
    for (const fence_group& g : {fence_group{{VAZODU_RING_GFX, VAZODU_RING_CP1, VAZODU_RING_CP2}, "CP"},
                                 fence_group{{VAZODU_RING_DMA, VAZODU_RING_DMA1}, "DMA"}}) {
        for (uint32_t ring : g.rings) {
            const int r = vazodu_fence_driver_start_ring(rdev, ring);
            if (r) {
                print_log("Error %s failed initializing %s fences (%d).\n", startup, g.what, r);
                return r;
            }
        }
    }
    return 0;
}

void si_size_video_rings(vazodu_device* rdev)
{
    // A video engine that cannot be set up leaves its rings unsized: the rest
    // of the GPU runs without it.
    if (rdev->has_uvd && !vazodu_uvd_init(rdev)) {
        vazodu_ring* ring = &rdev->ring[VAZODU_RING_UVD];
        ring->ring_obj = nullptr;
        r600_ring_init(rdev, ring, VAZODU_UVD_RING_BYTES);
    }
    if (!vazodu_vce_init(rdev)) {
        for (uint32_t i : {VAZODU_RING_VCE1, VAZODU_RING_VCE2}) {
            rdev->ring[i].ring_obj = nullptr;
            r600_ring_init(rdev, &rdev->ring[i], VCE_RING_BYTES);
        }
    }
    // The interrupt ring is sized whatever became of the video engines.
    rdev->ih.ring_obj = nullptr;
    r600_ih_ring_init(rdev, R600_IH_RING_BYTES);
}

int si_init(vazodu_device* rdev)
{
    int r = r600_init_bios(rdev, INIT, "cayman");
    if (r)
        return r;
    si_init_golden_registers(rdev);
    r600_scratch_init(rdev);
    vazodu_surface_init(rdev);
    vazodu_get_clock_info(rdev);
    r = vazodu_fence_driver_init(rdev);
    if (r)
        return r;
    si_mc_init(rdev);
    r = vazodu_bo_init(rdev);
    if (r)
        return r;
    // A single empty slot reloads the whole set, because a failed load empties every slot and the
    // images must share one format.
    if (!rdev->pfp_fw || !rdev->me_fw || !rdev->ce_fw || !rdev->rlc_fw || !rdev->mc_fw) {
        r = si_init_microcode(rdev);
        if (r)
            return r;
    }
    vazodu_pm_init(rdev);
    size_rings(rdev);

    // A failed startup() is not an error here: teardown_acceleration runs and the device carries
    // on without acceleration.
    r = r600_finish_init(rdev, INIT, startup, teardown_acceleration);
    if (r)
        return r;
    // The memory controller's program is what makes the memory usable at all.
    if (!rdev->mc_fw) {
        print_log("DRM Error vazodu: MC ucode required for NI+.\n");
        return -EINVAL;
    }
    return 0;
}

int si_resume(vazodu_device* rdev)
{
    // The BIOS tables initialise the chip again before the golden registers are rewritten. Memory
    // layout, buffers and ring sizes are still in the device record from si_init and are not
    // redone.
    atom_asic_init(rdev->mode_info.atom_context);
    si_init_golden_registers(rdev);
    if (rdev->pm.pm_method == VAZODU_PM_METHOD_DPM)
        vazodu_pm_resume(rdev);
    // Set before startup() runs and withdrawn if it fails, so the flag reads true throughout the
    // attempt.
    rdev->accel_working = true;
    const int r = startup(rdev);
    if (r) {
        print_log("DRM Error si startup failed on resume\n");
        rdev->accel_working = false;
    }
    return r;
}

void si_fini(vazodu_device* rdev)
{
    vazodu_pm_fini(rdev);
    // The audio pins start-up took.
    vazodu_audio_fini(rdev);
    si_cp_fini(rdev);
    cayman_dma_fini(rdev);
    if (rdev->pg_flags)
        si_fini_pg(rdev);
    si_fini_cg(rdev);
    si_irq_disable(rdev);
    si_rlc_stop(rdev);
    r600_ih_ring_fini(rdev);
    sumo_rlc_fini(rdev);
    vazodu_wb_fini(rdev);
    vazodu_vm_manager_fini(rdev);
    vazodu_ib_pool_fini(rdev);
    vazodu_irq_kms_fini(rdev);
    if (rdev->has_uvd) {
        uvd_hw_fini(rdev);
        vazodu_uvd_fini(rdev);
        vazodu_vce_fini(rdev);
    }
    si_pcie_gart_disable(rdev);
    vazodu_gart_table_vram_free(rdev);
    vazodu_gart_fini(rdev);
    r600_vram_scratch_fini(rdev);
    vazodu_gem_fini(rdev);
    vazodu_fence_driver_fini(rdev);
    vazodu_bo_fini(rdev);
    vazodu_atombios_fini(rdev);
    // Freed only after vazodu_atombios_fini, since the ATOM interpreter works from this image;
    // clearing the pointer keeps the freed memory from being reached through the record.
    kfree(rdev->bios);
    rdev->bios = nullptr;
}
