// The two DMA engines of the SI chips (rings 3 and 4): the Cayman engine's
// pointers, IBs and start, the Evergreen fence and R600 semaphores and
// tests, and SI's own VM flush (sixteen contexts), lockup test, byte-counted
// buffer copy and page-table updates.
#include "asic/si/si.h"

#include "asic/evergreen/evergreen.h"
#include "asic/ni/ni.h"
#include "asic/ni/vm_ib.h"
#include "asic/r600/r600.h"
#include "asic/r600/reset.h"
#include "asic/si/regs.h"
#include "device/ib.h"
#include "device/ring.h"
#include "device/vazodu.h"

namespace {

uint32_t lo32(uint64_t v) { return static_cast<uint32_t>(v); }
uint32_t hi8(uint64_t v) { return si::DMA_ADDRESS_HI.make(static_cast<uint32_t>(v >> 32)); }

void ib_write(vazodu_ib* ib, uint32_t v)
{
    ib->ptr[ib->length_dw++] = v;
}

void srbm_write(vazodu_ring* ring, reg32 reg, uint32_t value)
{
    vazodu_ring_write(ring, si::dma_packet(si::DMA_PACKET_SRBM_WRITE, 0, 0));
    vazodu_ring_write(ring,
                      si::DMA_SRBM_BYTE_ENABLE.make(si::DMA_SRBM_ALL_BYTES) | si::DMA_SRBM_REGISTER.make(reg.offset >> 2));
    vazodu_ring_write(ring, value);
}

// A linear copy counted in bytes: destination before source, low dwords
// first.
constexpr uint32_t COPY_PACKET_DWORDS = 5;
void emit_copy(vazodu_ring* ring, uint64_t src, uint64_t dst, uint32_t bytes)
{
    vazodu_ring_write(ring, si::dma_packet(si::DMA_PACKET_COPY, si::DMA_COPY_LINEAR_BYTES, bytes));
    vazodu_ring_write(ring, lo32(dst));
    vazodu_ring_write(ring, lo32(src));
    vazodu_ring_write(ring, hi8(dst));
    vazodu_ring_write(ring, hi8(src));
}

// A copy packet moves at most 0xfffff bytes; the fence after the copies
// takes at most 11 dwords.
constexpr uint32_t MAX_COPY_BYTES = 0xFFFFF;
constexpr uint32_t COPY_FENCE_DWORDS = 11;
constexpr r600_dma_copy_form COPY_FORM{MAX_COPY_BYTES, COPY_PACKET_DWORDS, COPY_FENCE_DWORDS, emit_copy, 1};

}  // namespace

vazodu_fence* si_copy_dma(vazodu_device* rdev, uint64_t src, uint64_t dst, uint32_t num_gpu_pages,
                          reservation_object* resv)
{
    return r600_dma_copy_pages(rdev, src, dst, num_gpu_pages, resv, COPY_FORM);
}

void si_dma_vm_copy_pages(vazodu_device*, vazodu_ib* ib, uint64_t pe, uint64_t src, uint32_t count)
{
    while (count) {
        // Whole entries, 8 bytes each.
        const uint64_t want = uint64_t(count) * si::PTE_BYTES;
        const uint32_t bytes = want > si::DMA_MAX_COPY_BYTES ? si::DMA_MAX_COPY_BYTES : static_cast<uint32_t>(want);
        ib_write(ib, si::dma_packet(si::DMA_PACKET_COPY, si::DMA_COPY_LINEAR_BYTES, bytes));
        ib_write(ib, lo32(pe));
        ib_write(ib, lo32(src));
        ib_write(ib, hi8(pe));
        ib_write(ib, hi8(src));
        pe += bytes;
        src += bytes;
        count -= bytes / si::PTE_BYTES;
    }
}

// The write and generate packets are the Cayman engine's.
void si_dma_vm_write_pages(vazodu_device* rdev, vazodu_ib* ib, uint64_t pe, uint64_t addr, uint32_t count,
                           uint32_t incr, uint32_t flags)
{
    cayman_dma_vm_write_pages(rdev, ib, pe, addr, count, incr, flags);
}

void si_dma_vm_set_pages(vazodu_device* rdev, vazodu_ib* ib, uint64_t pe, uint64_t addr, uint32_t count,
                         uint32_t incr, uint32_t flags)
{
    cayman_dma_vm_set_pages(rdev, ib, pe, addr, count, incr, flags);
}

void si_dma_vm_flush(vazodu_device*, vazodu_ring* ring, uint32_t vm_id, uint64_t pd_addr)
{
    srbm_write(ring, si::vm_page_table_base(vm_id), lo32(pd_addr >> si::GPU_PAGE_SHIFT));
    srbm_write(ring, si::HDP_MEM_COHERENCY_FLUSH_CNTL, 1);
    srbm_write(ring, si::VM_INVALIDATE_REQUEST, 1u << vm_id);
    // Hold the engine until the context's invalidate bit reads 0 again.
    vazodu_ring_write(ring, si::dma_packet(si::DMA_PACKET_POLL_REG_MEM, 0, 0));
    vazodu_ring_write(ring, si::VM_INVALIDATE_REQUEST.offset);
    vazodu_ring_write(ring, si::DMA_POLL_RETRY_COUNT.make(si::DMA_POLL_RETRIES));
    vazodu_ring_write(ring, 1u << vm_id);   // mask
    vazodu_ring_write(ring, 0);             // reference
    vazodu_ring_write(ring, si::WAIT_REG_MEM_POLL_INTERVAL);
}

bool si_dma_is_lockup(vazodu_device* rdev, vazodu_ring* ring)
{
    const uint32_t engine = ring->idx == VAZODU_RING_DMA ? VAZODU_RESET_DMA : VAZODU_RESET_DMA1;
    return evergreen_ring_lockup(rdev, ring, si_gpu_check_soft_reset(rdev) & engine);
}

const vazodu_ring_ops si_dma_ring_ops = {
    .get_rptr = cayman_dma_get_rptr,
    .get_wptr = cayman_dma_get_wptr,
    .set_wptr = cayman_dma_set_wptr,
    .ib_parse = evergreen_dma_ib_parse,
    .cs_parse = nullptr,
    .ib_execute = cayman_dma_ib_execute,
    .emit_fence = evergreen_dma_fence_emit,
    .hdp_flush = nullptr,
    .emit_semaphore = r600_dma_semaphore_emit,
    .vm_flush = si_dma_vm_flush,
    .ring_test = r600_dma_ring_test,
    .ib_test = r600_dma_ib_test,
    .is_lockup = si_dma_is_lockup,
    .ring_start = nullptr,
    .spare14 = nullptr,
    .spare15 = nullptr,
};
