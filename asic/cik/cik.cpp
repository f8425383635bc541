// Bring-up of the Sea Islands chips (BONAIRE, HAWAII and the integrated
// KAVERI, KABINI, MULLINS): the software half (BIOS, golden registers,
// memory layout, microcode, ring sizes and doorbells, GART table), then the
// hardware start, whose failure only turns acceleration off; the resume and
// the teardown.
#include <initializer_list>

#include "asic/cik/cik.h"
#include "asic/cik/regs.h"
#include "asic/evergreen/evergreen.h"
#include "asic/ni/ni.h"
#include "asic/r600/r600.h"
#include "asic/rv770/rv770.h"
#include "asic/si/si.h"
#include "device/fence.h"
#include "device/gart.h"
#include "device/gem.h"
#include "device/ib.h"
#include "device/uvd.h"
#include "device/vce.h"
#include "device/vm.h"
#include "display/atom/atom.h"
#include "display/atom/atombios_init.h"
#include "display/clocks.h"
#include "host/lib/errno.h"
#include "host/lib/heap.h"
#include "host/log.h"
#include "host/mutex.h"

namespace {

const char* const INIT = "cik_init";
const char* const STARTUP = "cik_startup";

constexpr uint32_t CP_NOP = 0xFFFF1000;          // one filler dword
constexpr uint32_t CP_LEGACY_NOP = 0x80000000;   // HAWAII's legacy microcode takes a type-2 filler
constexpr uint32_t SDMA_NOP = 0;
constexpr uint32_t CP_RING_BYTES = 1024 * 1024;
constexpr uint32_t SDMA_RING_BYTES = 256 * 1024;
constexpr uint32_t SCRATCH_BASE = 0x30100;
constexpr uint32_t SCRATCH_COUNT = 7;
constexpr uint32_t CP_TABLE_BYTES = CIK_CP_TABLE_BYTES;

// A zero wptr_offset acts as a flag, so a compute queue cannot keep its write pointer at offset 0:
// init_rings would skip its queue fields.
struct ring_start {
    uint32_t ring, rptr_offset, wptr_offset, queue;   // wptr_offset 0: no queue fields
};
constexpr ring_start RINGS[] = {
    {VAZODU_RING_GFX, 1024, 0, 0},
    {VAZODU_RING_CP1, 1280, 3328, 0},
    {VAZODU_RING_CP2, 1536, 3584, 1},
    {VAZODU_RING_DMA, 1792, 0, 0},
    {VAZODU_RING_DMA1, 2304, 0, 0},
};

bool discrete(const vazodu_device* rdev)
{
    return rdev->family == CHIP_BONAIRE || rdev->family == CHIP_HAWAII;
}

// The filler depends on new_fw, so the firmware form must be settled first; init_rings asks during
// start-up, after cik_init has dealt with the images.
uint32_t cp_nop(const vazodu_device* rdev)
{
    return rdev->family == CHIP_HAWAII && !rdev->new_fw ? CP_LEGACY_NOP : CP_NOP;
}

// Hands out consecutive dword registers, all free at first: with seven of them, i = 6 gives
// 0x30100 + 24 = 0x30118 as the last.
void scratch_init(vazodu_device* rdev)
{
    vazodu_scratch& s = rdev->scratch;
    s.num_reg = SCRATCH_COUNT;
    s.reg_base = SCRATCH_BASE;
    for (uint32_t i = 0; i < s.num_reg; i++) {
        s.free[i] = true;
        s.reg[i] = s.reg_base + 4 * i;
    }
}

// Lets cik_init keep images that are already loaded; one missing image is enough to make it call
// the loader. The MC image counts only on discrete chips.
bool firmware_complete(const vazodu_device* rdev)
{
    const bool common = rdev->me_fw && rdev->pfp_fw && rdev->ce_fw && rdev->mec_fw && rdev->rlc_fw && rdev->sdma_fw;
    return common && (!discrete(rdev) || rdev->mc_fw);
}

// Must run before start-up, since init_rings reads ring_size from the same records. Comparing with
// VAZODU_RING_DMA relies on both SDMA indices lying above the three CP ones.
int size_rings(vazodu_device* rdev)
{
    for (const ring_start& s : RINGS) {
        vazodu_ring* ring = &rdev->ring[s.ring];
        ring->ring_obj = nullptr;
        r600_ring_init(rdev, ring, s.ring >= VAZODU_RING_DMA ? SDMA_RING_BYTES : CP_RING_BYTES);
        if (s.ring == VAZODU_RING_CP1 || s.ring == VAZODU_RING_CP2) {
            const int r = vazodu_doorbell_get(rdev, &ring->doorbell_index);
            if (r)
                return r;
        }
    }
    si_size_video_rings(rdev);
    return 0;
}

int uvd_resume(vazodu_device* rdev)
{
    // The chip's own step runs only when the common resume returned 0; otherwise that first error
    // is passed on.
    const int r = vazodu_uvd_resume(rdev);
    return r ? r : cik_uvd_resume(rdev);
}

int init_rings(vazodu_device* rdev)
{
    for (const ring_start& s : RINGS) {
        vazodu_ring* ring = &rdev->ring[s.ring];
        const uint32_t nop = s.ring >= VAZODU_RING_DMA ? SDMA_NOP : cp_nop(rdev);
        const int r = vazodu_ring_init(rdev, ring, ring->ring_size, s.rptr_offset, nop);
        if (r)
            return r;
        // Only CP1 and CP2 pass this test; they become queues 0 and 1 of me 1, pipe 0, with write
        // pointers at 3328 and 3584.
        if (s.wptr_offset) {
            ring->me = 1;
            ring->pipe = 0;
            ring->queue = s.queue;
            ring->wptr_offs = s.wptr_offset;
        }
    }
    return 0;
}

// Stops at the first error and undoes nothing itself; teardown_acceleration, which cik_init hands
// to r600_finish_init beside this function, takes the finished steps down. A step added here that
// allocates something needs its counterpart there.
int startup(vazodu_device* rdev)
{
    cik_pcie_gen3_enable(rdev);
    cik_program_aspm(rdev);

    int r = r600_vram_scratch_init(rdev);
    if (r)
        return r;
    cik_mc_program(rdev);
    if (discrete(rdev)) {
        r = ni_startup_mc_microcode(rdev, cik_mc_load_microcode);
        if (r)
            return r;
    }
    r = cik_pcie_gart_enable(rdev);
    if (r)
        return r;
    cik_gpu_init(rdev);

    vazodu_rlc& rlc = rdev->rlc;
    // These must be in the record before sumo_rlc_init_with, which gets no callbacks as arguments
    // and can reach them only through rdev.
    rlc.get_csb_size = cik_get_csb_size;
    rlc.get_csb_buffer = cik_get_csb_buffer;
    rlc.init_cp_pg_table = cik_init_cp_pg_table;
    rlc.cp_table_size = CP_TABLE_BYTES;
    // The integrated chips' save/restore register lists are not at hand;
    // only power gating would give the RLC one, and no CIK chip power-gates,
    // so no chip gets a save/restore buffer.
    r = sumo_rlc_init_with(rdev, nullptr, 0, ci_cs_data);
    if (r)
        return r;

    r = vazodu_wb_init(rdev);
    if (r)
        return r;
    r = cik_mec_init(rdev);
    if (r) {
        print_log("DRM Error Failed to init MEC BOs!\n");
        return r;
    }
    r = si_start_fences(rdev, STARTUP);
    if (r)
        return r;
    // No result is taken from the UVD and VCE resumes, so trouble with either does not end
    // start-up here.
    rv770_resume_uvd(rdev, STARTUP, uvd_resume);
    cayman_resume_vce(rdev, STARTUP, cik_vce_resume);

    // The interrupt ring's start also resumes the RLC.
    r = rv770_start_interrupts(rdev, cik_irq_set, cik_irq_init);
    if (r)
        return r;
    r = init_rings(rdev);
    if (r)
        return r;

    // No idle interrupts while the engines are loaded and started.
    wreg_mask(rdev, cik::CP_INT_CNTL_RING0, cik::CNTX_IDLE_INTS, 0);
    r = cik_cp_gfx_load_microcode(rdev);
    if (!r)
        r = cik_cp_compute_load_microcode(rdev);
    if (r)
        return r;
    r = cik_cp_gfx_resume(rdev);
    if (r)
        return r;
    r = cik_cp_compute_resume(rdev);
    if (r)
        return r;
    // Reached only when both CP resumes returned 0; after an earlier return the bits stay clear,
    // and cik_irq_disable in the teardown turns every source off.
    wreg_mask(rdev, cik::CP_INT_CNTL_RING0, 0, cik::CNTX_IDLE_INTS);
    r = cik_sdma_resume(rdev);
    if (r)
        return r;

    rv770_start_uvd_ring(rdev, "failed");
    cayman_start_vce_rings(rdev);
    return cayman_finish_startup(rdev, STARTUP, false);
}

// What start-up brought up, taken down again when it fails part way.
void teardown_acceleration(vazodu_device* rdev)
{
    // The CP and SDMA engines go first because they use buffers released further down. The fence
    // driver, buffer manager and BIOS stay, as the device carries on without acceleration.
    cik_cp_fini(rdev);
    cik_sdma_fini(rdev);
    cik_irq_disable(rdev);
    cik_rlc_stop(rdev);
    r600_ih_ring_fini(rdev);
    sumo_rlc_fini(rdev);
    cik_mec_fini(rdev);
    vazodu_wb_fini(rdev);
    vazodu_ib_pool_fini(rdev);
    vazodu_vm_manager_fini(rdev);
    vazodu_irq_kms_fini(rdev);
    // Unpins the GART table, which has to happen before the next call frees it.
    cik_pcie_gart_disable(rdev);
    vazodu_gart_table_vram_free(rdev);
    vazodu_gart_fini(rdev);
}

}  // namespace

int cik_init(vazodu_device* rdev)
{
    int r = r600_init_bios(rdev, INIT, "cayman");
    if (r)
        return r;
    {
        // cik_init_golden_registers expects its caller to hold this mutex; the inner braces drop
        // it again straight afterwards.
        mutex_guard lock(rdev->grbm_idx_mutex);
        cik_init_golden_registers(rdev);
    }
    scratch_init(rdev);
    vazodu_surface_init(rdev);
    vazodu_get_clock_info(rdev);
    r = vazodu_fence_driver_init(rdev);
    if (r)
        return r;
    // VRAM and GTT have to be placed before vazodu_bo_init sets up the buffer manager. The result
    // can be ignored because cik_mc_init always returns 0.
    cik_mc_init(rdev);
    r = vazodu_bo_init(rdev);
    if (r)
        return r;
    if (!firmware_complete(rdev)) {
        r = cik_load_firmware(rdev);
        if (r) {
            print_log("DRM Error Failed to load firmware!\n");
            return r;
        }
    }
    vazodu_pm_init(rdev);
    r = size_rings(rdev);
    if (r)
        return r;

    r = r600_finish_init(rdev, INIT, startup, teardown_acceleration);
    if (r)
        return r;
    // The memory controller's program is what makes the memory usable at all.
    if (discrete(rdev) && !rdev->mc_fw) {
        // A discrete chip can come here even after r600_finish_init returned 0, so cik_init may
        // fail although start-up has already been tried.
        print_log("DRM Error vazodu: MC ucode required for NI+.\n");
        return -EINVAL;
    }
    return 0;
}

void cik_fini(vazodu_device* rdev)
{
    vazodu_pm_fini(rdev);
    cik_cp_fini(rdev);
    cik_sdma_fini(rdev);
    cik_pg_fini(rdev);
    cik_cg_fini(rdev);
    cik_irq_disable(rdev);
    cik_rlc_stop(rdev);
    r600_ih_ring_fini(rdev);
    sumo_rlc_fini(rdev);
    cik_mec_fini(rdev);
    vazodu_wb_fini(rdev);
    vazodu_vm_manager_fini(rdev);
    vazodu_ib_pool_fini(rdev);
    vazodu_irq_kms_fini(rdev);
    uvd_hw_fini(rdev);
    vazodu_uvd_fini(rdev);
    vazodu_vce_fini(rdev);
    cik_pcie_gart_disable(rdev);
    vazodu_gart_table_vram_free(rdev);
    vazodu_gart_fini(rdev);
    // The scratch buffer is released here, like the GART table above, while the buffer manager
    // still exists; vazodu_bo_fini must stay behind them.
    r600_vram_scratch_fini(rdev);
    vazodu_gem_fini(rdev);
    vazodu_fence_driver_fini(rdev);
    vazodu_bo_fini(rdev);
    vazodu_atombios_fini(rdev);
    kfree(rdev->bios);
    // Cleared so that no later code reads or frees the old BIOS copy through rdev, which outlives
    // this call.
    rdev->bios = nullptr;
}
