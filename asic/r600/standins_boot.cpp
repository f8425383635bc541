// Temporary: the bring-up side of the R600 group, filled in next.
#include "asic/r600/r600.h"

#include "host/lib/errno.h"

// Gives the R600 bring-up entry points bodies that touch no hardware: arguments are ignored and
// each function returns a constant or nothing. Start-up is refused at the first step, since init
// returns -ENODEV, and the later steps that can fail mostly return -EINVAL. Teardown and stop
// calls do nothing, so they can be made in any order or repeatedly.
int r600_init(vazodu_device*) { return -ENODEV; }
void r600_fini(vazodu_device*) {}
int r600_vram_scratch_init(vazodu_device*) { return -ENODEV; }
void r600_vram_scratch_fini(vazodu_device*) {}
// A bare -1 rather than an errno name, so callers should test for nonzero.
int r600_wait_mc_idle(vazodu_device*) { return -1; }
int r600_init_microcode(vazodu_device*) { return -EINVAL; }
void r600_free_microcode(vazodu_device*) {}
int r600_cp_load_microcode(vazodu_device*) { return -EINVAL; }
void r600_cp_stop(vazodu_device*) {}
int r600_cp_start(vazodu_device*) { return -EINVAL; }
int r600_cp_resume(vazodu_device*) { return -EINVAL; }
void r600_cp_fini(vazodu_device*) {}
void r600_ring_init(vazodu_device*, vazodu_ring*, uint32_t) {}
void r600_scratch_init(vazodu_device*) {}
// Read and write pointers both report 0, which makes the ring look empty.
uint32_t r600_gfx_get_rptr(vazodu_device*, vazodu_ring*) { return 0; }
uint32_t r600_gfx_get_wptr(vazodu_device*, vazodu_ring*) { return 0; }
void r600_gfx_set_wptr(vazodu_device*, vazodu_ring*) {}
int r600_ring_test(vazodu_device*, vazodu_ring*) { return -EINVAL; }
int r600_ib_test(vazodu_device*, vazodu_ring*) { return -EINVAL; }
void r600_fence_emit(vazodu_device*, vazodu_fence*) {}
bool r600_semaphore_emit(vazodu_device*, vazodu_ring*, vazodu_semaphore*, bool) { return false; }
void r600_ib_execute(vazodu_device*, vazodu_ib*) {}
vazodu_fence* r600_copy_cpdma(vazodu_device*, uint64_t, uint64_t, uint32_t, reservation_object*)
{
    // The error travels inside the pointer, so a caller has to test it with IS_ERR; a null check
    // would let it through.
    return ERR_PTR<vazodu_fence>(-EINVAL);
}
void r600_flush_hdp(vazodu_device*) {}
int r600_pcie_gart_init(vazodu_device*) { return -EINVAL; }
int r600_pcie_gart_enable(vazodu_device*) { return -EINVAL; }
void r600_pcie_gart_disable(vazodu_device*) {}
void r600_pcie_gart_tlb_flush(vazodu_device*) {}
uint64_t rs600_gart_get_page_entry(uint64_t, uint32_t) { return 0; }
void rs600_gart_set_page(vazodu_device*, uint32_t, uint64_t) {}
void r600_gpu_init(vazodu_device*) {}
bool r600_hpd_sense(vazodu_device*, int) { return false; }
void r600_hpd_set_polarity(vazodu_device*, int) {}
void r600_hpd_init(vazodu_device*) {}
void r600_hpd_fini(vazodu_device*) {}
// Reporting idle lets a caller that polls for it finish at once.
bool r600_is_gui_idle(vazodu_device*) { return true; }
// The one int-returning function here that reports success.
int r600_set_surface_reg(vazodu_device*, int, uint32_t, uint32_t, uint32_t, uint32_t) { return 0; }
void r600_clear_surface_reg(vazodu_device*, int) {}
// The output word is left unwritten, so it must not be read after the error.
int r600_read_info_register(vazodu_device*, uint32_t, uint32_t*) { return -EINVAL; }
// A zero clock must not be used as a divisor.
uint32_t r600_get_ref_clock(vazodu_device*) { return 0; }
uint64_t r600_get_gpu_clock_counter(vazodu_device*) { return 0; }
uint32_t r600_rcu_rreg(vazodu_device*, uint32_t) { return 0; }
void r600_rcu_wreg(vazodu_device*, uint32_t, uint32_t) {}
uint32_t r600_uvd_ctx_rreg(vazodu_device*, uint32_t) { return 0; }
void r600_uvd_ctx_wreg(vazodu_device*, uint32_t, uint32_t) {}
void r600_program_fmt(drm_encoder*) {}
