// Ring 3 of the Evergreen chips: the packets the driver writes there itself
// (fences, IBs, page copies) and the lockup test. The engine's start, stop,
// pointers, tests and semaphores are the R600 engine's.
#include "asic/evergreen/evergreen.h"

#include "asic/evergreen/dma_packets.h"
#include "asic/r600/dma_regs.h"
#include "asic/r600/r600.h"
#include "asic/r600/regs.h"
#include "asic/r600/reset.h"
#include "device/fence.h"
#include "device/ib.h"
#include "device/vazodu.h"

namespace {

using namespace evergreen_dma;

uint32_t lo32(uint64_t v) { return static_cast<uint32_t>(v); }
uint32_t hi8(uint64_t v) { return static_cast<uint32_t>(v >> 32) & 0xFF; }

constexpr uint32_t HDP_FLUSH_WRITE = DMA_SRBM_BYTE_ENABLE.make(DMA_SRBM_ALL_BYTES)
                                     | DMA_SRBM_REGISTER.make(r600::HDP_MEM_COHERENCY_FLUSH_CNTL.offset >> 2);

void emit_copy(vazodu_ring* ring, uint64_t src, uint64_t dst, uint32_t n)
{
    vazodu_ring_write(ring, dma_packet(DMA_PACKET_COPY, DMA_COPY_LINEAR, n));
    vazodu_ring_write(ring, lo32(dst) & r600::DMA_ADDRESS_LO_MASK);
    vazodu_ring_write(ring, lo32(src) & r600::DMA_ADDRESS_LO_MASK);
    vazodu_ring_write(ring, hi8(dst));
    vazodu_ring_write(ring, hi8(src));
}

// The copy's reservation: its packets, and 11 dwords for the fence (which
// takes 8).
constexpr uint32_t COPY_FENCE_DWORDS = 11;
constexpr r600_dma_copy_form COPY_FORM{DMA_MAX_COUNT, dma_copy_dwords(DMA_COPY_LINEAR, false), COPY_FENCE_DWORDS,
                                       emit_copy};

}  // namespace

void evergreen_dma_fence_emit(vazodu_device* rdev, vazodu_fence* fence)
{
    // The R600 fence and trap, then the HDP flush so the CPU sees what the
    // engine wrote to VRAM.
    r600_dma_fence_emit(rdev, fence);
    vazodu_ring* ring = &rdev->ring[fence->ring];
    vazodu_ring_write(ring, dma_packet(DMA_PACKET_SRBM_WRITE, 0, 0));
    vazodu_ring_write(ring, HDP_FLUSH_WRITE);
    vazodu_ring_write(ring, 1);
}

void evergreen_dma_ib_execute(vazodu_device* rdev, vazodu_ib* ib)
{
    r600_dma_emit_ib(rdev, ib, DMA_IB_LENGTH);
}

vazodu_fence* evergreen_copy_dma(vazodu_device* rdev, uint64_t src, uint64_t dst, uint32_t num_gpu_pages,
                                 reservation_object* resv)
{
    return r600_dma_copy_pages(rdev, src, dst, num_gpu_pages, resv, COPY_FORM);
}

bool evergreen_dma_is_lockup(vazodu_device* rdev, vazodu_ring* ring)
{
    return evergreen_ring_lockup(rdev, ring, evergreen_gpu_check_soft_reset(rdev) & VAZODU_RESET_DMA);
}

const vazodu_ring_ops evergreen_dma_ring_ops = {
    .get_rptr = r600_dma_get_rptr,
    .get_wptr = r600_dma_get_wptr,
    .set_wptr = r600_dma_set_wptr,
    .ib_parse = nullptr,
    .cs_parse = evergreen_dma_cs_parse,
    .ib_execute = evergreen_dma_ib_execute,
    .emit_fence = evergreen_dma_fence_emit,
    .hdp_flush = nullptr,
    .emit_semaphore = r600_dma_semaphore_emit,
    .vm_flush = nullptr,
    .ring_test = r600_dma_ring_test,
    .ib_test = r600_dma_ib_test,
    .is_lockup = evergreen_dma_is_lockup,
    .ring_start = nullptr,
    .spare14 = nullptr,
    .spare15 = nullptr,
};
