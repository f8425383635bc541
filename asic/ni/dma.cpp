// The two asynchronous DMA engines of CAYMAN and ARUBA and the page-table
// updates the VM manager builds from their packets. Engine 0 serves ring 3,
// engine 1 (its registers 0x800 above) every other ring. The engines run the
// Evergreen packets with a 20-bit count; fences, semaphores and the ring and
// IB tests are the Evergreen and R600 engine's.
#include "asic/ni/ni.h"

#include "asic/ni/regs.h"
#include "asic/evergreen/dma_packets.h"
#include "asic/evergreen/regs.h"
#include "asic/ni/vm_ib.h"
#include "asic/r600/dma_regs.h"
#include "asic/r600/r600.h"
#include "asic/r600/reset.h"
#include "device/ib.h"
#include "device/ttm.h"
#include "device/vazodu.h"
#include "device/vm.h"

namespace {

using namespace evergreen_dma;

using evergreen::DMA1_REGISTER_OFFSET;
constexpr uint32_t IB_CONTROL = 0x80000001;   // IBs enabled, with their VM id honoured
constexpr field DMA_IB_VMID{20, 4};
constexpr uint32_t DMA_NOP = dma_packet(DMA_PACKET_NOP, 0, 0);
constexpr uint32_t IB_ALIGN_MASK = DMA_IB_END_ALIGN_DWORDS - 1;

// Page-table updates: 8-byte entries, at most 0xffffe dwords (0x7ffff
// entries) a packet. The engine generates entries for the WRITE packet's
// PTE sub-command from a first value, an increment and the flags.
constexpr uint32_t MAX_PTE_DWORDS = 0xFFFFE;
constexpr uint32_t DMA_WRITE_PTE = 0x42;

// The register poll: the SRBM packet with sub-command bit 7; the register
// (dword index) with bits 27-20 set beside it, then a mask and a reference.
// The engine holds at the packet until the masked register equals the
// reference.
constexpr uint32_t DMA_SRBM_POLL = 0x80;
constexpr field DMA_POLL_SELECT{20, 8};

uint32_t lo32(uint64_t v) { return static_cast<uint32_t>(v); }
uint32_t hi8(uint64_t v) { return static_cast<uint32_t>(v >> 32) & 0xFF; }

uint32_t engine_offset(const vazodu_ring* ring)
{
    return ring->idx == VAZODU_RING_DMA ? 0 : DMA1_REGISTER_OFFSET;
}

bool copies_on_dma(const vazodu_device* rdev)
{
    const uint32_t copy = rdev->asic->copy.copy_ring_index;
    return copy == VAZODU_RING_DMA || copy == VAZODU_RING_DMA1;
}

uint32_t vm_id_of(const vazodu_ib* ib)
{
    return ib->vm ? ib->vm->ids[ib->ring].id : 0;
}

void ib_write(vazodu_ib* ib, uint32_t v)
{
    ib->ptr[ib->length_dw++] = v;
}

void srbm_write(vazodu_ring* ring, reg32 reg, uint32_t value)
{
    vazodu_ring_write(ring, dma_packet(DMA_PACKET_SRBM_WRITE, 0, 0));
    vazodu_ring_write(ring, DMA_SRBM_BYTE_ENABLE.make(DMA_SRBM_ALL_BYTES) | DMA_SRBM_REGISTER.make(reg.offset >> 2));
    vazodu_ring_write(ring, value);
}

// The dwords of the next packet of a page-table update of `count` entries.
uint32_t packet_dwords(uint32_t count)
{
    const uint64_t dwords = uint64_t(count) * 2;
    return dwords > MAX_PTE_DWORDS ? MAX_PTE_DWORDS : static_cast<uint32_t>(dwords);
}

}  // namespace

uint32_t cayman_dma_get_rptr(vazodu_device* rdev, vazodu_ring* ring)
{
    const uint32_t v = rdev->wb.enabled ? rdev->wb.wb[ring->rptr_offs / 4]
                                        : rreg(rdev, r600::DMA_RB_RPTR.at(engine_offset(ring)));
    return r600::DMA_RB_PTR.get(v);
}

uint32_t cayman_dma_get_wptr(vazodu_device* rdev, vazodu_ring* ring)
{
    return r600::DMA_RB_PTR.get(rreg(rdev, r600::DMA_RB_WPTR.at(engine_offset(ring))));
}

void cayman_dma_set_wptr(vazodu_device* rdev, vazodu_ring* ring)
{
    wreg(rdev, r600::DMA_RB_WPTR.at(engine_offset(ring)), r600::DMA_RB_PTR.make(ring->wptr));
}

void cayman_dma_ib_execute(vazodu_device* rdev, vazodu_ib* ib)
{
    r600_dma_emit_ib(rdev, ib, DMA_IB_LENGTH, DMA_IB_VMID.make(vm_id_of(ib) & 0xF));
}

bool cayman_dma_is_lockup(vazodu_device* rdev, vazodu_ring* ring)
{
    const uint32_t engine = ring->idx == VAZODU_RING_DMA ? VAZODU_RESET_DMA : VAZODU_RESET_DMA1;
    return evergreen_ring_lockup(rdev, ring, cayman_gpu_check_soft_reset(rdev) & engine);
}

void cayman_dma_vm_flush(vazodu_device* rdev, vazodu_ring* ring, uint32_t vm_id, uint64_t pd_addr)
{
    srbm_write(ring, reg32{cayman::vm_context_base(vm_id)}, lo32(pd_addr >> 12));
    srbm_write(ring, cayman::HDP_MEM_COHERENCY_FLUSH_CNTL, 1);
    srbm_write(ring, cayman::VM_INVALIDATE_REQUEST, 1u << vm_id);
    // A poll of the invalidate request with mask and reference 0, which
    // holds the engine only for the time it takes to read the register back.
    vazodu_ring_write(ring, dma_packet(DMA_PACKET_SRBM_WRITE, DMA_SRBM_POLL, 0));
    vazodu_ring_write(ring,
                      DMA_POLL_SELECT.make(0xFF) | DMA_SRBM_REGISTER.make(cayman::VM_INVALIDATE_REQUEST.offset >> 2));
    vazodu_ring_write(ring, 0);   // mask
    vazodu_ring_write(ring, 0);   // reference
}

int cayman_dma_resume(vazodu_device* rdev)
{
    static constexpr struct {
        uint32_t ring;
        r600_dma_engine engine;
    } engines[] = {
        {VAZODU_RING_DMA, {0, CAYMAN_DMA0_RPTR_WB_OFFSET, IB_CONTROL, false}},
        {VAZODU_RING_DMA1, {DMA1_REGISTER_OFFSET, CAYMAN_DMA1_RPTR_WB_OFFSET, IB_CONTROL, false}},
    };
    for (const auto& e : engines) {
        const int r = r600_dma_start_engine(rdev, &rdev->ring[e.ring], e.engine);
        if (r)
            return r;
    }
    if (copies_on_dma(rdev))
        vazodu_ttm_set_active_vram_size(rdev, rdev->mc.real_vram_size);
    return 0;
}

void cayman_dma_stop(vazodu_device* rdev)
{
    // Buffer moves can no longer use the engines: keep VRAM to what the CPU reaches.
    if (copies_on_dma(rdev))
        vazodu_ttm_set_active_vram_size(rdev, rdev->mc.visible_vram_size);
    wreg_mask(rdev, r600::DMA_RB_CNTL, r600::DMA_RB_ENABLE.mask(), 0);
    wreg_mask(rdev, r600::DMA_RB_CNTL.at(DMA1_REGISTER_OFFSET), r600::DMA_RB_ENABLE.mask(), 0);
    rdev->ring[VAZODU_RING_DMA].ready = false;
    rdev->ring[VAZODU_RING_DMA1].ready = false;
}

void cayman_dma_fini(vazodu_device* rdev)
{
    cayman_dma_stop(rdev);
    vazodu_ring_fini(rdev, &rdev->ring[VAZODU_RING_DMA]);
    vazodu_ring_fini(rdev, &rdev->ring[VAZODU_RING_DMA1]);
}

void cayman_dma_vm_copy_pages(vazodu_device*, vazodu_ib* ib, uint64_t pe, uint64_t src, uint32_t count)
{
    while (count) {
        const uint32_t n = packet_dwords(count);
        ib_write(ib, dma_packet(DMA_PACKET_COPY, DMA_COPY_LINEAR, n));
        ib_write(ib, lo32(pe));
        ib_write(ib, lo32(src));
        ib_write(ib, hi8(pe));
        ib_write(ib, hi8(src));
        pe += uint64_t(n) * 4;
        src += uint64_t(n) * 4;
        count -= n / 2;
    }
}

void cayman_dma_vm_write_pages(vazodu_device* rdev, vazodu_ib* ib, uint64_t pe, uint64_t addr, uint32_t count,
                               uint32_t incr, uint32_t flags)
{
    while (count) {
        const uint32_t n = packet_dwords(count);
        ib_write(ib, dma_packet(DMA_PACKET_WRITE, DMA_WRITE_LINEAR, n));
        ib_write(ib, lo32(pe));
        ib_write(ib, hi8(pe));
        for (uint32_t i = 0; i < n / 2; ++i) {
            uint64_t value = 0;
            if (flags & VAZODU_PTE_SYSTEM)
                value = vazodu_vm_map_gart(rdev, addr);
            else if (flags & VAZODU_PTE_VALID)
                value = addr;
            addr += incr;
            ib_write(ib, lo32(value) | flags);
            ib_write(ib, static_cast<uint32_t>(value >> 32));
        }
        pe += uint64_t(n) * 4;
        count -= n / 2;
    }
}

void cayman_dma_vm_set_pages(vazodu_device*, vazodu_ib* ib, uint64_t pe, uint64_t addr, uint32_t count,
                             uint32_t incr, uint32_t flags)
{
    while (count) {
        const uint32_t n = packet_dwords(count);
        const uint64_t value = (flags & VAZODU_PTE_VALID) ? addr : 0;
        ib_write(ib, dma_packet(DMA_PACKET_WRITE, DMA_WRITE_PTE, n));
        ib_write(ib, lo32(pe));
        ib_write(ib, hi8(pe));
        ib_write(ib, flags);
        ib_write(ib, 0);
        ib_write(ib, lo32(value));
        ib_write(ib, static_cast<uint32_t>(value >> 32));
        ib_write(ib, incr);
        ib_write(ib, 0);
        pe += uint64_t(n) * 4;
        addr += uint64_t(incr) * (n / 2);
        count -= n / 2;
    }
}

void cayman_dma_vm_pad_ib(vazodu_ib* ib)
{
    while (ib->length_dw & IB_ALIGN_MASK)
        ib_write(ib, DMA_NOP);
}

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
