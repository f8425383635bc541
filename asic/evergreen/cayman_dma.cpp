// The two asynchronous DMA engines of CAYMAN and ARUBA (rings 3 and 4) and
// the page-table updates the VM manager builds from their packets.
#include "asic/evergreen/evergreen.h"

#include "asic/evergreen/vm_ib.h"
#include "asic/r600/r600.h"
#include "device/ib.h"
#include "device/vazodu.h"

// Drives both DMA rings of these families through one operations table, which the device tables
// point their two DMA ring slots at, so a change here reaches both engines on CAYMAN and ARUBA
// alike. Command parsing and fences are borrowed from the Evergreen code, semaphores and the ring
// and IB tests from the R600 group.
uint32_t cayman_dma_get_rptr(vazodu_device*, vazodu_ring*) { return 0; }
uint32_t cayman_dma_get_wptr(vazodu_device*, vazodu_ring*) { return 0; }
void cayman_dma_set_wptr(vazodu_device*, vazodu_ring*) {}
void cayman_dma_ib_execute(vazodu_device*, vazodu_ib*) {}
bool cayman_dma_is_lockup(vazodu_device*, vazodu_ring*) { return false; }
void cayman_dma_vm_flush(vazodu_device*, vazodu_ring*, uint32_t, uint64_t) {}
int cayman_dma_resume(vazodu_device*) { return -22; }
void cayman_dma_stop(vazodu_device*) {}
void cayman_dma_fini(vazodu_device*) {}
void cayman_dma_vm_copy_pages(vazodu_device*, vazodu_ib*, uint64_t, uint64_t, uint32_t) {}
void cayman_dma_vm_write_pages(vazodu_device*, vazodu_ib*, uint64_t, uint64_t, uint32_t, uint32_t, uint32_t) {}
void cayman_dma_vm_set_pages(vazodu_device*, vazodu_ib*, uint64_t, uint64_t, uint32_t, uint32_t, uint32_t) {}
void cayman_dma_vm_pad_ib(vazodu_ib*) {}

// Callers have to test hdp_flush and ring_start before calling through them, since they are null
// here. Designated initialisers must follow the order of the fields in vazodu_ring_ops, or the
// table no longer compiles.
const vazodu_ring_ops cayman_dma_ring_ops = {
    .get_rptr = cayman_dma_get_rptr,
    .get_wptr = cayman_dma_get_wptr,
    .set_wptr = cayman_dma_set_wptr,
    .ib_parse = evergreen_dma_ib_parse,
    .cs_parse = evergreen_dma_cs_parse,
    .ib_execute = cayman_dma_ib_execute,
    .emit_fence = evergreen_dma_fence_emit,
    .hdp_flush = nullptr,
    .emit_semaphore = r600_dma_semaphore_emit,
    .vm_flush = cayman_dma_vm_flush,
    .ring_test = r600_dma_ring_test,
    .ib_test = r600_dma_ib_test,
    .is_lockup = cayman_dma_is_lockup,
    .ring_start = nullptr,
    .spare14 = nullptr,
    .spare15 = nullptr,
};
