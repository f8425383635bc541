// Stand-ins for the UVD and VCE engines until their code lands: no engine.
#include "device/uvd.h"
#include "device/vce.h"

#include "device/ring.h"
#include "host/lib/errno.h"

// Answers the UVD and VCE entry points without touching hardware, arguments or shared state, so
// the calls may come in any order. Bring-up, test, message and parser calls return an error,
// suspend returns 0, and the void calls do nothing. Output pointers are never written, so a
// caller's fence or divider variables keep whatever they held before. The semaphore emitters
// return false, and the ring tables hold no hooks.
int vazodu_uvd_init(vazodu_device*) { return -ENODEV; }
void vazodu_uvd_fini(vazodu_device*) {}
// Zero lets a device suspend carry on: without an engine there is no state to save.
int vazodu_uvd_suspend(vazodu_device*) { return 0; }
int vazodu_uvd_resume(vazodu_device*) { return -EINVAL; }
void vazodu_uvd_free_handles(vazodu_device*, drm_file*) {}
int vazodu_uvd_get_create_msg(vazodu_device*, uint32_t, uint32_t, vazodu_fence**) { return -ENODEV; }
int vazodu_uvd_get_destroy_msg(vazodu_device*, uint32_t, uint32_t, vazodu_fence**) { return -ENODEV; }
int vazodu_uvd_send_msg(vazodu_device*, uint32_t, uint64_t, vazodu_fence**) { return -ENODEV; }
int vazodu_uvd_cs_parse(vazodu_cs_parser*) { return -EINVAL; }
void vazodu_uvd_note_usage(vazodu_device*) {}
void vazodu_uvd_force_into_uvd_segment(vazodu_bo*, uint32_t) {}
uint64_t vazodu_uvd_vcpu_bo_size(uint32_t) { return 0; }
uint32_t vazodu_uvd_fence_offset(const vazodu_device*) { return 0; }
// The three output dividers stay unset, so a caller must check the result before using them.
int vazodu_uvd_calc_upll_dividers(vazodu_device*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t,
                                  uint32_t, uint32_t, uint32_t*, uint32_t*, uint32_t*)
{
    return -EINVAL;
}
int vazodu_uvd_send_upll_ctlreq(vazodu_device*, reg32) { return -ETIMEDOUT; }
// Read and write pointers that are both 0 describe an empty ring, with nothing left to process.
uint32_t uvd_get_rptr(vazodu_device*, vazodu_ring*) { return 0; }
uint32_t uvd_get_wptr(vazodu_device*, vazodu_ring*) { return 0; }
void uvd_set_wptr(vazodu_device*, vazodu_ring*) {}
int rv6xx_uvd_resume(vazodu_device*) { return -EINVAL; }
int rv770_uvd_resume(vazodu_device*) { return -EINVAL; }
int cik_uvd_resume(vazodu_device*) { return -EINVAL; }
// A bare -1 where uvd_hw_init gives -ENODEV, so callers should rely on the sign and not on the
// code.
int uvd_hw_start(vazodu_device*) { return -1; }
int uvd_hw_init(vazodu_device*) { return -ENODEV; }
void uvd_hw_stop(vazodu_device*) {}
void uvd_hw_fini(vazodu_device*) {}
void uvd_ib_execute(vazodu_device*, vazodu_ib*) {}
void rv6xx_uvd_fence_emit(vazodu_device*, vazodu_fence*) {}
void rv770_uvd_fence_emit(vazodu_device*, vazodu_fence*) {}
// When a ring's semaphore hook returns false, vazodu_sync_rings undoes the source ring's
// reservation and waits for the fence on the CPU.
bool rv6xx_uvd_semaphore_emit(vazodu_device*, vazodu_ring*, vazodu_semaphore*, bool) { return false; }
bool rv770_uvd_semaphore_emit(vazodu_device*, vazodu_ring*, vazodu_semaphore*, bool) { return false; }
bool cayman_uvd_semaphore_emit(vazodu_device*, vazodu_ring*, vazodu_semaphore*, bool) { return false; }
int uvd_ring_test(vazodu_device*, vazodu_ring*) { return -ENODEV; }
int uvd_ib_test(vazodu_device*, vazodu_ring*) { return -ENODEV; }
// Value-initialised, so each hook is NULL. The emit() helper in device/semaphore.cpp tests
// emit_semaphore before calling it; a caller of another hook needs the same test.
const vazodu_ring_ops rv6xx_uvd_ring_ops{};
const vazodu_ring_ops rv770_uvd_ring_ops{};
const vazodu_ring_ops cayman_uvd_ring_ops{};

int vazodu_vce_init(vazodu_device*) { return -ENODEV; }
void vazodu_vce_fini(vazodu_device*) {}
int vazodu_vce_suspend(vazodu_device*) { return 0; }
int vazodu_vce_resume(vazodu_device*) { return -EINVAL; }
void vazodu_vce_free_handles(vazodu_device*, drm_file*) {}
int vazodu_vce_get_create_msg(vazodu_device*, uint32_t, uint32_t, vazodu_fence**) { return -ENODEV; }
int vazodu_vce_get_destroy_msg(vazodu_device*, uint32_t, uint32_t, vazodu_fence**) { return -ENODEV; }
int vazodu_vce_cs_reloc(vazodu_cs_parser*, uint32_t, uint32_t, uint64_t) { return -EINVAL; }
int vazodu_vce_cs_parse(vazodu_cs_parser*) { return -EINVAL; }
void vazodu_vce_note_usage(vazodu_device*) {}
bool vazodu_vce_semaphore_emit(vazodu_device*, vazodu_ring*, vazodu_semaphore*, bool) { return false; }
void vazodu_vce_ib_execute(vazodu_device*, vazodu_ib*) {}
void vazodu_vce_fence_emit(vazodu_device*, vazodu_fence*) {}
int vazodu_vce_ring_test(vazodu_device*, vazodu_ring*) { return -ENODEV; }
int vazodu_vce_ib_test(vazodu_device*, vazodu_ring*) { return -ENODEV; }
uint32_t vce_get_rptr(vazodu_device*, vazodu_ring*) { return 0; }
uint32_t vce_get_wptr(vazodu_device*, vazodu_ring*) { return 0; }
void vce_set_wptr(vazodu_device*, vazodu_ring*) {}
int si_vce_load_fw(vazodu_device*, void*) { return -EINVAL; }
// Both VCE sizes are non-zero, unlike vazodu_uvd_vcpu_bo_size, even though firmware loading and
// resume fail.
uint32_t si_vce_bo_size() { return 0x70680; }
uint32_t cik_vce_bo_size() { return 0xac000; }
int si_vce_resume(vazodu_device*) { return -EINVAL; }
int cik_vce_resume(vazodu_device*) { return -EINVAL; }
int vce_hw_start(vazodu_device*) { return -1; }
int vce_hw_init(vazodu_device*) { return -ENODEV; }
void vce_set_clock_gating(vazodu_device*, bool) {}
void cik_vce_enable_clock_gating(vazodu_device*, bool) {}
void cik_vce_set_dyn_clock_gating(vazodu_device*, bool) {}
const vazodu_ring_ops si_vce_ring_ops{};
const vazodu_ring_ops cik_vce_ring_ops{};
