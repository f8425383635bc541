// The operation tables of the CP's rings: the gfx ring 0 and the compute
// queues 1 and 2 share the packets and differ in pointers and fence.
#include "asic/cik/cik.h"
#include "device/ring.h"

constinit const vazodu_ring_ops cik_gfx_ring_ops = {
    .get_rptr = cik_gfx_get_rptr,
    .get_wptr = cik_gfx_get_wptr,
    .set_wptr = cik_gfx_set_wptr,
    .ib_parse = cik_ib_parse,
    .cs_parse = nullptr,
    .ib_execute = cik_ib_execute,
    .emit_fence = cik_gfx_fence_emit,
    .hdp_flush = nullptr,
    .emit_semaphore = cik_semaphore_emit,
    .vm_flush = cik_vm_flush,
    .ring_test = cik_ring_test,
    .ib_test = cik_ib_test,
    .is_lockup = cik_gfx_is_lockup,
    .ring_start = nullptr,
    .spare14 = nullptr,
    .spare15 = nullptr,
};

constinit const vazodu_ring_ops cik_compute_ring_ops = {
    .get_rptr = cik_compute_get_rptr,
    .get_wptr = cik_compute_get_wptr,
    .set_wptr = cik_compute_set_wptr,
    .ib_parse = cik_ib_parse,
    .cs_parse = nullptr,
    .ib_execute = cik_ib_execute,
    .emit_fence = cik_compute_fence_emit,
    .hdp_flush = nullptr,
    .emit_semaphore = cik_semaphore_emit,
    .vm_flush = cik_vm_flush,
    .ring_test = cik_ring_test,
    .ib_test = cik_ib_test,
    .is_lockup = cik_gfx_is_lockup,
    .ring_start = nullptr,
    .spare14 = nullptr,
    .spare15 = nullptr,
};
