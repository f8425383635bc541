// The two SDMA engines of the CIK chips (being filled in).
#include "asic/cik/cik.h"

#include "host/lib/errno.h"

uint32_t cik_sdma_get_rptr(vazodu_device*, vazodu_ring*) { return 0; }
uint32_t cik_sdma_get_wptr(vazodu_device*, vazodu_ring*) { return 0; }
void cik_sdma_set_wptr(vazodu_device*, vazodu_ring*) {}
void cik_sdma_ib_execute(vazodu_device*, vazodu_ib*) {}
void cik_sdma_fence_emit(vazodu_device*, vazodu_fence*) {}
bool cik_sdma_semaphore_emit(vazodu_device*, vazodu_ring*, vazodu_semaphore*, bool) { return true; }
void cik_sdma_vm_flush(vazodu_device*, vazodu_ring*, uint32_t, uint64_t) {}
void cik_sdma_emit_hdp_flush(vazodu_device*, uint32_t) {}
int cik_sdma_ring_test(vazodu_device*, vazodu_ring*) { return -EINVAL; }
int cik_sdma_ib_test(vazodu_device*, vazodu_ring*) { return -EINVAL; }
bool cik_sdma_is_lockup(vazodu_device*, vazodu_ring*) { return false; }
vazodu_fence* cik_copy_dma(vazodu_device*, uint64_t, uint64_t, uint32_t, reservation_object*)
{
    return ERR_PTR<vazodu_fence>(-EINVAL);
}
void cik_sdma_vm_copy_pages(vazodu_device*, vazodu_ib*, uint64_t, uint64_t, uint32_t) {}
void cik_sdma_vm_write_pages(vazodu_device*, vazodu_ib*, uint64_t, uint64_t, uint32_t, uint32_t, uint32_t) {}
void cik_sdma_vm_set_pages(vazodu_device*, vazodu_ib*, uint64_t, uint64_t, uint32_t, uint32_t, uint32_t) {}
void cik_sdma_vm_pad_ib(vazodu_ib*) {}
void cik_sdma_enable(vazodu_device*, bool) {}
int cik_sdma_resume(vazodu_device*) { return -EINVAL; }
void cik_sdma_fini(vazodu_device*) {}

constinit const vazodu_ring_ops cik_sdma_ring_ops = {
    .get_rptr = cik_sdma_get_rptr,
    .get_wptr = cik_sdma_get_wptr,
    .set_wptr = cik_sdma_set_wptr,
    .ib_parse = nullptr,
    .cs_parse = nullptr,
    .ib_execute = cik_sdma_ib_execute,
    .emit_fence = cik_sdma_fence_emit,
    .hdp_flush = nullptr,
    .emit_semaphore = cik_sdma_semaphore_emit,
    .vm_flush = cik_sdma_vm_flush,
    .ring_test = cik_sdma_ring_test,
    .ib_test = cik_sdma_ib_test,
    .is_lockup = cik_sdma_is_lockup,
    .ring_start = nullptr,
    .spare14 = nullptr,
    .spare15 = nullptr,
};
