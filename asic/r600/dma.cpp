// Ring 3: the asynchronous DMA engine's ring operations, its start and stop,
// its ring and IB tests, fences and semaphores, and the page copy over it.
#include "asic/r600/r600.h"

#include <bit>

#include "asic/r600/dma_regs.h"
#include "asic/r600/reset.h"
#include "device/asic.h"
#include "device/fence.h"
#include "device/ib.h"
#include "device/sync.h"
#include "device/ttm.h"
#include "device/vazodu.h"
#include "host/lib/errno.h"
#include "host/log.h"
#include "host/time.h"

namespace {

using namespace r600;

// The CPU puts this in the slot before a ring test, so a RING_TEST_DONE left by an earlier test
// cannot pass for a new one.
constexpr uint32_t RING_TEST_START = 0xCAFEDEAD;
constexpr uint32_t RING_TEST_DONE = 0xDEADBEEF;
// The length of the packet test_words builds: header, two address dwords and one data dword.
constexpr uint32_t TEST_DWORDS = 4;
constexpr uint32_t IB_TEST_BYTES = 256;
// The IB packet ends on an 8-dword boundary: it starts at 5 of 8.
constexpr uint32_t RING_ALIGN_MASK = 7;
// The IB packet's three dwords then fill slots 5, 6 and 7.
constexpr uint32_t IB_PACKET_SLOT = 5;
constexpr uint32_t NEXT_RPTR_DWORDS = 4;
constexpr uint32_t COPY_PACKET_DWORDS = 4;
// Ring space reserved beyond the copy packets: r600_dma_fence_emit writes five dwords and one
// semaphore packet takes three, 5 + 3 = 8.
constexpr uint32_t COPY_FENCE_DWORDS = 8;
constexpr uint32_t DMA_NOP = dma_packet(DMA_PACKET_NOP, false, false, 0);

uint32_t lo32(uint64_t v) { return static_cast<uint32_t>(v); }
// Bits 39-32 of an address, so what goes through here is limited to 40 bits.
uint32_t hi8(uint64_t v) { return static_cast<uint32_t>(v >> 32) & 0xFF; }

void write_address(vazodu_ring* ring, uint64_t addr)
{
    vazodu_ring_write(ring, lo32(addr) & DMA_ADDRESS_LO_MASK);
    vazodu_ring_write(ring, hi8(addr));
}

// A byte offset into the writeback page, which users divide by 4 to index wb.wb. Each engine has
// its own slot, so a test of one cannot satisfy a test of the other.
uint32_t test_slot(const vazodu_ring* ring)
{
    return ring->idx == VAZODU_RING_DMA ? DMA_RING_TEST_WB_OFFSET : DMA1_RING_TEST_WB_OFFSET;
}

// The test value lands in the writeback page by a one-dword write packet.
void test_words(vazodu_device* rdev, const vazodu_ring* ring, uint32_t* w)
{
    const uint64_t addr = rdev->wb.gpu_addr + test_slot(ring);
    w[0] = dma_packet(DMA_PACKET_WRITE, false, false, 1);
    w[1] = lo32(addr) & DMA_ADDRESS_LO_MASK;
    w[2] = hi8(addr);
    w[3] = RING_TEST_DONE;
}

// Polls the test slot: 0 when the value arrived, else -EINVAL with the last
// value read in *last.
int poll_test_slot(vazodu_device* rdev, const vazodu_ring* ring, uint32_t* last)
{
    // The engine changes this memory behind the compiler's back; without volatile the loop could
    // keep testing one stale read.
    volatile uint32_t* slot = &rdev->wb.wb[test_slot(ring) / 4];
    // With a usec_timeout of 0 the loop never runs and *last stays untouched, so callers must
    // initialise it.
    for (uint32_t i = 0; i < rdev->usec_timeout; i++) {
        *last = *slot;
        if (*last == RING_TEST_DONE)
            return 0;
        delay_us(1);
    }
    return -EINVAL;
}

// The base-2 logarithm of the ring's size in dwords, rounded up: 65536 bytes are 16384 dwords, and
// bit_width(16383) gives 14. Sizes of 0 or 1 dword return 0 early, as 0 - 1 would wrap and yield
// 32.
uint32_t ring_size_order(const vazodu_ring* ring)
{
    const uint32_t dwords = ring->ring_size / 4;
    return dwords <= 1 ? 0 : static_cast<uint32_t>(std::bit_width(dwords - 1));
}

}  // namespace

uint32_t r600_dma_get_rptr(vazodu_device* rdev, vazodu_ring* ring)
{
    // The written-back copy has the register's layout, so the same field extraction below serves
    // both sources.
    const uint32_t v = rdev->wb.enabled ? rdev->wb.wb[ring->rptr_offs / 4] : rreg(rdev, DMA_RB_RPTR);
    return DMA_RB_PTR.get(v);
}

// Reads the register without an engine offset, as r600_dma_set_wptr writes it, so both serve only
// the engine at offset 0.
uint32_t r600_dma_get_wptr(vazodu_device* rdev, vazodu_ring*)
{
    return DMA_RB_PTR.get(rreg(rdev, DMA_RB_WPTR));
}

void r600_dma_set_wptr(vazodu_device* rdev, vazodu_ring* ring)
{
    wreg(rdev, DMA_RB_WPTR, DMA_RB_PTR.make(ring->wptr));
}

void r600_dma_engine_stop(vazodu_device* rdev)
{
    // Buffer moves can no longer use the engine: keep VRAM to what the CPU reaches.
    if (rdev->asic->copy.copy_ring_index == VAZODU_RING_DMA)
        vazodu_ttm_set_active_vram_size(rdev, rdev->mc.visible_vram_size);
    // Only the enable bit is cleared; the size and writeback bits stay as r600_dma_start_engine
    // set them.
    wreg(rdev, DMA_RB_CNTL, DMA_RB_ENABLE.set(rreg(rdev, DMA_RB_CNTL), 0));
    rdev->ring[VAZODU_RING_DMA].ready = false;
}

// Programs one engine while its ring is disabled, enables it last, then returns the result of the
// start test. The engine argument carries what differs between engines: register offset, writeback
// slot, IB control value and whether the mode register is written.
int r600_dma_start_engine(vazodu_device* rdev, vazodu_ring* ring, const r600_dma_engine& engine)
{
    const auto reg = [&engine](reg32 r) { return r.at(engine.reg_offset); };
    wreg(rdev, reg(DMA_SEM_INCOMPLETE_TIMER_CNTL), 0);
    wreg(rdev, reg(DMA_SEM_WAIT_FAIL_TIMER_CNTL), 0);

    uint32_t cntl = DMA_RB_SIZE.make(ring_size_order(ring));
    // Sets the ring size with the enable bit still clear, so the engine fetches nothing while its
    // pointers and base change.
    wreg(rdev, reg(DMA_RB_CNTL), cntl);
    wreg(rdev, reg(DMA_RB_RPTR), 0);
    wreg(rdev, reg(DMA_RB_WPTR), 0);
    const uint64_t rptr_addr = rdev->wb.gpu_addr + engine.rptr_wb_offset;
    wreg(rdev, reg(DMA_RB_RPTR_ADDR_HI), hi8(rptr_addr));
    wreg(rdev, reg(DMA_RB_RPTR_ADDR_LO), lo32(rptr_addr) & DMA_ADDRESS_LO_MASK);
    // Changes only the local value; the hardware gets this bit with the enabling write at the end.
    if (rdev->wb.enabled)
        cntl = DMA_RPTR_WRITEBACK_ENABLE.set(cntl, 1);
    wreg(rdev, reg(DMA_RB_BASE), lo32(ring->gpu_addr >> DMA_RB_BASE_SHIFT));
    wreg(rdev, reg(DMA_IB_CNTL), engine.ib_cntl);
    wreg(rdev, reg(DMA_CNTL), DMA_CTXEMPTY_INT_ENABLE.set(rreg(rdev, reg(DMA_CNTL)), 0));
    if (engine.mode_write)
        wreg(rdev, reg(DMA_MODE), 1);

    // The driver's write pointer and the register must both match the zeroed read pointer, or the
    // enabled engine would see a ring with work in it and run stale dwords.
    ring->wptr = 0;
    wreg(rdev, reg(DMA_RB_WPTR), 0);
    wreg(rdev, reg(DMA_RB_CNTL), DMA_RB_ENABLE.set(cntl, 1));

    return vazodu_ring_start_test(rdev, ring->idx);
}

int r600_dma_resume(vazodu_device* rdev)
{
    const r600_dma_engine engine{0, DMA_RPTR_WB_OFFSET, DMA_IB_ENABLE.mask(), rdev->family >= CHIP_RV770};
    const int r = r600_dma_start_engine(rdev, &rdev->ring[VAZODU_RING_DMA], engine);
    if (r)
        return r;
    // Undoes the limit r600_dma_engine_stop set, and only after the engine has passed its start
    // test; on failure the early return leaves the VRAM size as it was.
    if (rdev->asic->copy.copy_ring_index == VAZODU_RING_DMA)
        vazodu_ttm_set_active_vram_size(rdev, rdev->mc.real_vram_size);
    return 0;
}

void r600_dma_fini(vazodu_device* rdev)
{
    // The engine must stop fetching before its ring is torn down.
    r600_dma_engine_stop(rdev);
    vazodu_ring_fini(rdev, &rdev->ring[VAZODU_RING_DMA]);
}

// A ring counts as locked up only if the reset check flags the DMA engine and the ring's own
// lockup test agrees. When the engine is not flagged, the ring's lockup tracking is refreshed
// instead.
bool r600_dma_is_lockup(vazodu_device* rdev, vazodu_ring* ring)
{
    if (!(r600_gpu_check_soft_reset(rdev) & VAZODU_RESET_DMA)) {
        vazodu_ring_lockup_update(rdev, ring);
        return false;
    }
    return vazodu_ring_test_lockup(rdev, ring);
}

int r600_dma_ring_test(vazodu_device* rdev, vazodu_ring* ring)
{
    rdev->wb.wb[test_slot(ring) / 4] = RING_TEST_START;
    int r = vazodu_ring_lock(rdev, ring, TEST_DWORDS);
    if (r) {
        print_log("DRM Error vazodu: dma failed to lock ring %d (%d).\n", static_cast<int>(ring->idx), r);
        return r;
    }
    uint32_t words[TEST_DWORDS];
    test_words(rdev, ring, words);
    for (uint32_t w : words)
        vazodu_ring_write(ring, w);
    vazodu_ring_unlock_commit(rdev, ring, false);

    uint32_t last = RING_TEST_START;
    r = poll_test_slot(rdev, ring, &last);
    if (r)
        print_log("DRM Error vazodu: ring %d test failed (0x%08X)\n", static_cast<int>(ring->idx), last);
    return r;
}

// Runs the ring test's write packet from an IB instead, which also exercises r600_dma_emit_ib and
// the fence path. Once vazodu_ib_get has succeeded, every way out frees the IB.
int r600_dma_ib_test(vazodu_device* rdev, vazodu_ring* ring)
{
    vazodu_ib ib{};
    int r = vazodu_ib_get(rdev, ring->idx, &ib, nullptr, IB_TEST_BYTES);
    if (r) {
        print_log("DRM Error vazodu: failed to get ib (%d).\n", r);
        return r;
    }
    test_words(rdev, ring, ib.ptr);
    ib.length_dw = TEST_DWORDS;
    r = vazodu_ib_schedule(rdev, &ib, nullptr, false);
    if (r) {
        vazodu_ib_free(rdev, &ib);
        print_log("DRM Error vazodu: failed to schedule ib (%d).\n", r);
        return r;
    }
    // The IB's memory must stay in place until the engine has run it, so the normal path waits
    // here before polling and freeing.
    r = vazodu_fence_wait(ib.fence, false);
    if (r) {
        print_log("DRM Error vazodu: fence wait failed (%d).\n", r);
        vazodu_ib_free(rdev, &ib);
        return r;
    }
    uint32_t last = 0;
    r = poll_test_slot(rdev, ring, &last);
    if (r)
        print_log("DRM Error vazodu: ib test failed (0x%08X)\n", last);
    vazodu_ib_free(rdev, &ib);
    return r;
}

void r600_dma_fence_emit(vazodu_device* rdev, vazodu_fence* fence)
{
    vazodu_ring* ring = &rdev->ring[fence->ring];
    // The fence packet stores the sequence number at the fence driver's address, and the trap
    // follows it so that the value is written before the interrupt asks for it to be read.
    vazodu_ring_write(ring, dma_packet(DMA_PACKET_FENCE, false, false, 0));
    write_address(ring, rdev->fence_drv[fence->ring].gpu_addr);
    vazodu_ring_write(ring, lo32(fence->seq));
    // The trap's interrupt makes the fence code read the value.
    vazodu_ring_write(ring, dma_packet(DMA_PACKET_TRAP, false, false, 0));
}

bool r600_dma_semaphore_emit(vazodu_device*, vazodu_ring* ring, vazodu_semaphore* semaphore, bool emit_wait)
{
    // One packet type serves both directions: the third argument is set for a signal and clear for
    // a wait.
    vazodu_ring_write(ring, dma_packet(DMA_PACKET_SEMAPHORE, false, !emit_wait, 0));
    write_address(ring, semaphore->gpu_addr);
    return true;
}

// Places an IB packet on the ring, padded to its slot. The length field and extra header bits are
// parameters so that other callers can vary the packet's format.
void r600_dma_emit_ib(vazodu_device* rdev, vazodu_ib* ib, field length, uint32_t header_bits)
{
    vazodu_ring* ring = &rdev->ring[ib->ring];
    if (rdev->wb.enabled) {
        // Where the read pointer will be once the IB packet has been taken.
        uint32_t next = ring->wptr + NEXT_RPTR_DWORDS;
        // Must follow the same steps as the writes below. From wptr 0, next goes 4, then 5, then
        // 8: the write packet fills 0-3, one NOP fills 4 and the IB packet fills 5-7.
        while ((next & RING_ALIGN_MASK) != IB_PACKET_SLOT)
            next++;
        next += DMA_INDIRECT_BUFFER_DWORDS;
        vazodu_ring_write(ring, dma_packet(DMA_PACKET_WRITE, false, false, 1));
        write_address(ring, ring->next_rptr_gpu_addr);
        vazodu_ring_write(ring, next);
    }
    while ((ring->wptr & RING_ALIGN_MASK) != IB_PACKET_SLOT)
        vazodu_ring_write(ring, DMA_NOP);
    vazodu_ring_write(ring, dma_packet(DMA_PACKET_INDIRECT_BUFFER, false, false, 0) | header_bits);
    vazodu_ring_write(ring, lo32(ib->gpu_addr) & DMA_IB_ADDRESS_LO_MASK);
    // The last dword is shared: the IB's length sits in its own field above the address's high
    // byte.
    vazodu_ring_write(ring, length.make(ib->length_dw) | hi8(ib->gpu_addr));
}

void r600_dma_ib_execute(vazodu_device* rdev, vazodu_ib* ib)
{
    r600_dma_emit_ib(rdev, ib, DMA_IB_LENGTH);
}

// Splits a copy into packets of at most form.max_dwords units and emits them under one ring lock,
// followed by a fence. Returns that fence, or an ERR_PTR that callers must test for.
vazodu_fence* r600_dma_copy_pages(vazodu_device* rdev, uint64_t src_offset, uint64_t dst_offset,
                                  uint32_t num_gpu_pages, reservation_object* resv, const r600_dma_copy_form& form)
{
    const uint32_t ring_index = form.blit_ring ? rdev->asic->copy.blit_ring_index : rdev->asic->copy.dma_ring_index;
    vazodu_ring* ring = &rdev->ring[ring_index];
    vazodu_sync sync;
    vazodu_sync_create(&sync);

    // 64-bit: a count of pages from a caller may reach 4 GiB and beyond.
    uint64_t units = uint64_t(num_gpu_pages) * VAZODU_GPU_PAGE_SIZE / form.unit_bytes;
    // Rounded up so a partial last packet is counted: 10 units at most 4 per packet need 3 loops,
    // which with 4-dword packets and 8 fence dwords reserve 20 dwords.
    const uint64_t loops = (units + form.max_dwords - 1) / form.max_dwords;
    const uint64_t dwords = loops * form.packet_dwords + form.fence_dwords;
    // A copy larger than the ring could ever hold fails here rather than in
    // the ring's lock.
    int r = dwords > ring->ring_size / 4 ? -ENOMEM : vazodu_ring_lock(rdev, ring, static_cast<uint32_t>(dwords));
    if (r) {
        print_log("DRM Error vazodu: moving bo (%d).\n", r);
        vazodu_sync_free(rdev, &sync, nullptr);
        return ERR_PTR<vazodu_fence>(r);
    }
    // The waits for earlier work must enter the ring ahead of the copy packets, or the copy could
    // overtake work still using the buffers.
    vazodu_sync_resv(rdev, &sync, resv, false);
    vazodu_sync_rings(rdev, &sync, ring_index);

    while (units) {
        // With 10 units and a limit of 4, n is 4, 4 and 2. Only the last has n == units, which
        // selects emit_last where the form supplies one.
        const uint32_t n = units > form.max_dwords ? form.max_dwords : static_cast<uint32_t>(units);
        (n == units && form.emit_last ? form.emit_last : form.emit)(ring, src_offset, dst_offset, n);
        src_offset += uint64_t(n) * form.unit_bytes;
        dst_offset += uint64_t(n) * form.unit_bytes;
        units -= n;
    }

    vazodu_fence* fence = nullptr;
    r = vazodu_fence_emit(rdev, &fence, ring_index);
    if (r) {
        // Drops the copy packets already written, since without a fence nobody could tell when
        // they finish.
        vazodu_ring_unlock_undo(rdev, ring);
        vazodu_sync_free(rdev, &sync, nullptr);
        return ERR_PTR<vazodu_fence>(r);
    }
    vazodu_ring_unlock_commit(rdev, ring, false);
    // The fence goes along because the copy is now queued behind the sync's waits; the failure
    // paths pass null, having submitted nothing.
    vazodu_sync_free(rdev, &sync, fence);
    return fence;
}

vazodu_fence* r600_copy_dma(vazodu_device* rdev, uint64_t src_offset, uint64_t dst_offset, uint32_t num_gpu_pages,
                            reservation_object* resv)
{
    static constexpr r600_dma_copy_form form{
        DMA_MAX_COPY_DWORDS, COPY_PACKET_DWORDS, COPY_FENCE_DWORDS,
        [](vazodu_ring* ring, uint64_t src, uint64_t dst, uint32_t n) {
            vazodu_ring_write(ring, dma_packet(DMA_PACKET_COPY, false, false, n));
            vazodu_ring_write(ring, lo32(dst) & DMA_ADDRESS_LO_MASK);
            vazodu_ring_write(ring, lo32(src) & DMA_ADDRESS_LO_MASK);
            // One dword holds both high bytes, the layout check_copy expects of linear copies on
            // families before RV770.
            vazodu_ring_write(ring, DMA_COPY_DST_HI.make(hi8(dst)) | DMA_COPY_SRC_HI.make(hi8(src)));
        }};
    return r600_dma_copy_pages(rdev, src_offset, dst_offset, num_gpu_pages, resv, form);
}

// User streams on this ring are checked by r600_dma_cs_parse; hooks left null have no DMA
// implementation here.
const vazodu_ring_ops r600_dma_ring_ops = {
    .get_rptr = r600_dma_get_rptr,
    .get_wptr = r600_dma_get_wptr,
    .set_wptr = r600_dma_set_wptr,
    .ib_parse = nullptr,
    .cs_parse = r600_dma_cs_parse,
    .ib_execute = r600_dma_ib_execute,
    .emit_fence = r600_dma_fence_emit,
    .hdp_flush = nullptr,
    .emit_semaphore = r600_dma_semaphore_emit,
    .vm_flush = nullptr,
    .ring_test = r600_dma_ring_test,
    .ib_test = r600_dma_ib_test,
    .is_lockup = r600_dma_is_lockup,
    .ring_start = nullptr,
    .spare14 = nullptr,
    .spare15 = nullptr,
};
