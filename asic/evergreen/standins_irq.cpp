// Stand-ins for the interrupt, RLC and DMA-ring code of the Evergreen group
// until it joins the build: no interrupt sources, no RLC, and the R600 DMA
// ring's packets.
#include "asic/evergreen/evergreen.h"
#include "asic/r600/r600.h"
#include "host/lib/errno.h"

// Setting up interrupts or the RLC fails with -EINVAL, processing reports 0, and the remaining
// interrupt and RLC calls do nothing or return 0. The DMA calls pass their arguments unchanged to
// the R600 functions and hand back their results. evergreen_dma_ring_ops gathers these wrappers
// and further R600 functions into the table that a DMA ring is driven through.
int evergreen_irq_set(vazodu_device*)
{
    return -EINVAL;
}

int evergreen_irq_process(vazodu_device*)
{
    return 0;
}

void evergreen_disable_interrupt_state(vazodu_device*) {}

void evergreen_irq_ack(vazodu_device*) {}

uint32_t evergreen_get_ih_wptr(vazodu_device*)
{
    return 0;
}

void evergreen_irq_suspend(vazodu_device*) {}

int sumo_rlc_init(vazodu_device*)
{
    return -EINVAL;
}

void sumo_rlc_fini(vazodu_device*) {}

int evergreen_rlc_resume(vazodu_device*)
{
    return -EINVAL;
}

void evergreen_dma_fence_emit(vazodu_device* rdev, vazodu_fence* fence)
{
    r600_dma_fence_emit(rdev, fence);
}

void evergreen_dma_ib_execute(vazodu_device* rdev, vazodu_ib* ib)
{
    r600_dma_ib_execute(rdev, ib);
}

vazodu_fence* evergreen_copy_dma(vazodu_device* rdev, uint64_t src, uint64_t dst, uint32_t num_gpu_pages,
                                 reservation_object* resv)
{
    return r600_copy_dma(rdev, src, dst, num_gpu_pages, resv);
}

bool evergreen_dma_is_lockup(vazodu_device* rdev, vazodu_ring* ring)
{
    return r600_dma_is_lockup(rdev, ring);
}

// Built at compile time from a value-initialised table, so an operation not assigned here keeps
// its default. The pointer, semaphore and test entries go straight to R600.
constinit const vazodu_ring_ops evergreen_dma_ring_ops = [] {
    vazodu_ring_ops o{};
    o.get_rptr = r600_dma_get_rptr;
    o.get_wptr = r600_dma_get_wptr;
    o.set_wptr = r600_dma_set_wptr;
    o.cs_parse = evergreen_dma_cs_parse;
    o.ib_execute = evergreen_dma_ib_execute;
    o.emit_fence = evergreen_dma_fence_emit;
    o.emit_semaphore = r600_dma_semaphore_emit;
    o.ring_test = r600_dma_ring_test;
    o.ib_test = r600_dma_ib_test;
    o.is_lockup = evergreen_dma_is_lockup;
    return o;
}();
