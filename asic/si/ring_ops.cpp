// The operations of the CP's three rings: SI's own fence, IB and lockup
// test beside Cayman's pointer operations and the R600 ring and IB tests.
#include "asic/evergreen/evergreen.h"
#include "asic/ni/ni.h"
#include "asic/r600/r600.h"
#include "asic/si/si.h"
#include "device/ring.h"

namespace {

// Soft-reset mask bits that mean the CP's own rings are hung: graphics,
// compute and the CP.
constexpr uint32_t CP_HANG_MASK = 0x1 | 0x2 | 0x8;

}  // namespace

bool si_gfx_is_lockup(vazodu_device* rdev, vazodu_ring* ring)
{
    if (!(si_gpu_check_soft_reset(rdev) & CP_HANG_MASK)) {
        vazodu_ring_lockup_update(rdev, ring);
        return false;
    }
    return vazodu_ring_test_lockup(rdev, ring);
}

constinit const vazodu_ring_ops si_gfx_ring_ops = {
    .get_rptr = cayman_gfx_get_rptr,
    .get_wptr = cayman_gfx_get_wptr,
    .set_wptr = cayman_gfx_set_wptr,
    .ib_parse = si_ib_parse,
    .cs_parse = nullptr,
    .ib_execute = si_ib_execute,
    .emit_fence = si_fence_emit,
    .hdp_flush = nullptr,
    .emit_semaphore = r600_semaphore_emit,
    .vm_flush = si_vm_flush,
    .ring_test = r600_ring_test,
    .ib_test = r600_ib_test,
    .is_lockup = si_gfx_is_lockup,
    .ring_start = nullptr,
    .spare14 = nullptr,
    .spare15 = nullptr,
};
