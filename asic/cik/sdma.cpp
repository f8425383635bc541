// The two SDMA engines of the CIK chips: engine 0 serves ring 3, engine 1
// (its registers 0x800 above) every other ring. Their ring operations, the
// buffer copy, the page-table updates the VM manager builds from their
// packets, and the start, halt and teardown of both engines. The engines keep
// their pointers in bytes; the rings keep dwords.
#include "asic/cik/cik.h"

#include <bit>

#include "asic/cik/regs.h"
#include "asic/evergreen/evergreen.h"
#include "asic/evergreen/regs.h"
#include "asic/r600/r600.h"
#include "asic/r600/reset.h"
#include "asic/si/regs.h"
#include "asic/si/si.h"
#include "device/asic.h"
#include "device/fence.h"
#include "device/ib.h"
#include "device/ring.h"
#include "device/sync.h"
#include "device/ttm.h"
#include "device/vazodu.h"
#include "device/vazodu_ucode.h"
#include "device/vm.h"
#include "host/lib/errno.h"
#include "host/log.h"
#include "host/time.h"

namespace {

using namespace cik;

constexpr uint32_t RING_TEST_START = 0xCAFEDEAD;
constexpr uint32_t RING_TEST_DONE = 0xDEADBEEF;
constexpr uint32_t TEST_DWORDS = 5;
constexpr uint32_t IB_TEST_BYTES = 256;
constexpr long IB_TEST_TIMEOUT_TICKS = 100;   // one second
constexpr uint32_t RESET_DELAY_US = 50;

// The IB packet (4 dwords) starts at 4 of 8, so it ends on an 8-dword
// boundary.
constexpr uint32_t RING_ALIGN_MASK = SDMA_IB_END_ALIGN_DWORDS - 1;
// A packet at slot 4 fills dwords 4 to 7 of its group of eight. cik_sdma_ib_execute both predicts
// and produces this position.
constexpr uint32_t IB_PACKET_SLOT = 4;
constexpr uint32_t IB_PACKET_DWORDS = 4;
// The length of the write packet that records the next read pointer: header, two address dwords,
// count and value.
constexpr uint32_t NEXT_RPTR_DWORDS = 5;

constexpr uint32_t COPY_PACKET_DWORDS = 7;
// The fence, the trap and the HDP flush: 4 + 1 + 6 dwords; the copy reserves
// 14, as the semaphore waits before the copies share the reservation.
constexpr uint32_t COPY_FENCE_DWORDS = 14;

constexpr uint32_t SDMA_NOP = sdma_packet(SDMA_OPCODE_NOP, 0, 0);

uint32_t lo32(uint64_t v) { return static_cast<uint32_t>(v); }
uint32_t hi32(uint64_t v) { return static_cast<uint32_t>(v >> 32); }

// Ties a ring index to its engine's register offset and to the byte offset of its read pointer in
// the write-back page. Registers are named for engine 0, and the offset moves them to the other
// engine.
struct sdma_engine {
    uint32_t ring;
    uint32_t reg_offset;
    uint32_t rptr_wb_offset;
};
constexpr sdma_engine ENGINES[] = {
    {VAZODU_RING_DMA, SDMA0_REGISTER_OFFSET, SDMA0_RPTR_WB_OFFSET},
    {VAZODU_RING_DMA1, SDMA1_REGISTER_OFFSET, SDMA1_RPTR_WB_OFFSET},
};

uint32_t engine_offset(uint32_t ring_index)
{
    return ring_index == VAZODU_RING_DMA ? SDMA0_REGISTER_OFFSET : SDMA1_REGISTER_OFFSET;
}

uint32_t test_slot(const vazodu_ring* ring)
{
    // A byte offset into the write-back page. Each engine has its own slot, so a test of one
    // cannot pass on the value written by the other.
    return ring->idx == VAZODU_RING_DMA ? SDMA0_TEST_WB_OFFSET : SDMA1_TEST_WB_OFFSET;
}

uint32_t vm_id_of(const vazodu_ib* ib)
{
    // Work without a VM runs in VMID 0. Otherwise the id is the one the VM holds for this very
    // ring, as a VM has a separate id per ring.
    return ib->vm ? ib->vm->ids[ib->ring].id : 0;
}

bool copies_on_sdma(const vazodu_device* rdev)
{
    const uint32_t copy = rdev->asic->copy.copy_ring_index;
    return copy == VAZODU_RING_DMA || copy == VAZODU_RING_DMA1;
}

// Appends without a bounds check, so whoever builds a page-table update must have sized the IB for
// the packets it will hold.
void ib_write(vazodu_ib* ib, uint32_t v)
{
    ib->ptr[ib->length_dw++] = v;
}

void write_address(vazodu_ring* ring, uint64_t addr, uint32_t lo_mask = 0xFFFFFFFF)
{
    // The mask applies to the low dword alone. Callers use it to drop low address bits the packet
    // does not take as address.
    vazodu_ring_write(ring, lo32(addr) & lo_mask);
    vazodu_ring_write(ring, hi32(addr));
}

void srbm_write(vazodu_ring* ring, reg32 reg, uint32_t value)
{
    vazodu_ring_write(ring, sdma_packet(SDMA_OPCODE_SRBM_WRITE, 0, SDMA_SRBM_WRITE_EXTRA));
    // The packet wants the register as a dword index, while reg32 holds a byte offset.
    vazodu_ring_write(ring, reg.offset >> 2);
    vazodu_ring_write(ring, value);
}

// One dword to `addr`: the ring test's packet and the IB test's IB.
void test_words(vazodu_device* rdev, const vazodu_ring* ring, volatile uint32_t* w)
{
    // The caller resets the slot to RING_TEST_START before the packet runs, or an earlier test's
    // RING_TEST_DONE would count as success.
    const uint64_t addr = rdev->wb.gpu_addr + test_slot(ring);
    w[0] = sdma_packet(SDMA_OPCODE_WRITE, SDMA_WRITE_SUB_OPCODE_LINEAR, 0);
    w[1] = lo32(addr) & ~3u;
    w[2] = hi32(addr);
    w[3] = 1;
    w[4] = RING_TEST_DONE;
}

// 0 when the test's value arrived, else -EINVAL with the last value read.
int poll_test_slot(vazodu_device* rdev, const vazodu_ring* ring, uint32_t* last)
{
    // The pointer is volatile because the engine changes the memory behind the compiler's back.
    // Without it the loop could keep testing one stale value.
    volatile uint32_t* slot = &rdev->wb.wb[test_slot(ring) / 4];
    // With a timeout of 0 the loop body never runs and `last` is not written, which is why both
    // tests initialise it before the call.
    for (uint32_t i = 0; i < rdev->usec_timeout; i++) {
        *last = *slot;
        if (*last == RING_TEST_DONE)
            return 0;
        delay_us(1);
    }
    return -EINVAL;
}

uint32_t ring_size_order(const vazodu_ring* ring)
{
    const uint32_t dwords = ring->ring_size / 4;
    // The base-2 logarithm of the ring size in dwords, rounded up. 65536 bytes are 16384 dwords,
    // and bit_width(16383) is 14. Sizes of 0 and 1 dword are caught first, as 0 - 1 would wrap.
    return dwords <= 1 ? 0 : static_cast<uint32_t>(std::bit_width(dwords - 1));
}

void emit_copy(vazodu_ring* ring, uint64_t src, uint64_t dst, uint32_t bytes)
{
    // Seven dwords, matching COPY_PACKET_DWORDS: header, byte count, a zero and two addresses.
    // Source comes before destination.
    vazodu_ring_write(ring, sdma_packet(SDMA_OPCODE_COPY, SDMA_COPY_SUB_OPCODE_LINEAR, 0));
    vazodu_ring_write(ring, bytes);
    vazodu_ring_write(ring, 0);
    write_address(ring, src);
    write_address(ring, dst);
}

// Bytes per copy packet; a page count is carried in 64 bits, so a copy of
// 1 Mi pages and more never wraps.
constexpr r600_dma_copy_form COPY_FORM{SDMA_MAX_COPY_BYTES, COPY_PACKET_DWORDS, COPY_FENCE_DWORDS, emit_copy, 1};

// The microcode of one engine: the image's payload, then the version word.
void load_microcode(vazodu_device* rdev, uint32_t offset, const si_ucode_words& words)
{
    // The upload starts at address 0, and the words then go through the data register in order.
    // The engine has to be halted, which cik_sdma_resume sees to.
    wreg(rdev, SDMA0_UCODE_ADDR.at(offset), 0);
    si_ucode_write(rdev, SDMA0_UCODE_DATA.at(offset).offset, words);
    wreg(rdev, SDMA0_UCODE_DATA.at(offset), SDMA_UCODE_VERSION);
}

// Programs one ring while it is still disabled, enables it, then enables IBs and runs the ring
// test. The result is the test's, so 0 means the engine has executed a packet.
int start_engine(vazodu_device* rdev, const sdma_engine& e)
{
    vazodu_ring* ring = &rdev->ring[e.ring];
    const auto reg = [&e](reg32 r) { return r.at(e.reg_offset); };
    wreg(rdev, reg(SDMA0_SEM_INCOMPLETE_TIMER_CNTL), 0);
    wreg(rdev, reg(SDMA0_SEM_WAIT_FAIL_TIMER_CNTL), 0);
    uint32_t cntl = SDMA_RB_SIZE.make(ring_size_order(ring));
    // Only the size is set here. The write-back and enable bits are collected in `cntl` and
    // written once the pointers and the base address are in place.
    wreg(rdev, reg(SDMA0_GFX_RB_CNTL), cntl);
    wreg(rdev, reg(SDMA0_GFX_RB_RPTR), 0);
    wreg(rdev, reg(SDMA0_GFX_RB_WPTR), 0);
    const uint64_t rptr_addr = rdev->wb.gpu_addr + e.rptr_wb_offset;
    wreg(rdev, reg(SDMA0_GFX_RB_RPTR_ADDR_HI), hi32(rptr_addr));
    wreg(rdev, reg(SDMA0_GFX_RB_RPTR_ADDR_LO), lo32(rptr_addr) & ~3u);
    if (rdev->wb.enabled)
        cntl = SDMA_RPTR_WRITEBACK_ENABLE.set(cntl, 1);
    wreg(rdev, reg(SDMA0_GFX_RB_BASE), lo32(ring->gpu_addr >> SDMA_RB_BASE_SHIFT));
    wreg(rdev, reg(SDMA0_GFX_RB_BASE_HI), lo32(ring->gpu_addr >> SDMA_RB_BASE_HI_SHIFT));
    // The driver's copy of the write pointer must match the register, or the first submission
    // would land at one position and be announced at another.
    ring->wptr = 0;
    wreg(rdev, reg(SDMA0_GFX_RB_WPTR), 0);
    wreg(rdev, reg(SDMA0_GFX_RB_CNTL), SDMA_RB_ENABLE.set(cntl, 1));
    wreg(rdev, reg(SDMA0_GFX_IB_CNTL), SDMA_IB_ENABLE.mask());

    return vazodu_ring_start_test(rdev, e.ring);
}

}  // namespace

uint32_t cik_sdma_get_rptr(vazodu_device* rdev, vazodu_ring* ring)
{
    // With write-back on, the pointer comes from memory the engine updates, which saves a register
    // read. Both sources hold bytes, and the field extraction turns them into dwords.
    const uint32_t v = rdev->wb.enabled ? rdev->wb.wb[ring->rptr_offs / 4]
                                        : rreg(rdev, SDMA0_GFX_RB_RPTR.at(engine_offset(ring->idx)));
    return SDMA_RB_PTR_BYTES.get(v);
}

uint32_t cik_sdma_get_wptr(vazodu_device* rdev, vazodu_ring* ring)
{
    return SDMA_RB_PTR_BYTES.get(rreg(rdev, SDMA0_GFX_RB_WPTR.at(engine_offset(ring->idx))));
}

void cik_sdma_set_wptr(vazodu_device* rdev, vazodu_ring* ring)
{
    const reg32 wptr = SDMA0_GFX_RB_WPTR.at(engine_offset(ring->idx));
    // Converts the ring's dword position to the engine's byte form. The read that follows pushes
    // the posted write out to the device before returning.
    wreg(rdev, wptr, SDMA_RB_PTR_BYTES.make(ring->wptr));
    (void)rreg(rdev, wptr);
}

void cik_sdma_ib_execute(vazodu_device* rdev, vazodu_ib* ib)
{
    vazodu_ring* ring = &rdev->ring[ib->ring];
    if (rdev->wb.enabled) {
        // Where the read pointer will stand once the IB packet is taken.
        uint32_t next = ring->wptr + NEXT_RPTR_DWORDS;
        while ((next & RING_ALIGN_MASK) != IB_PACKET_SLOT)
            next++;
        next += IB_PACKET_DWORDS;
        vazodu_ring_write(ring, sdma_packet(SDMA_OPCODE_WRITE, SDMA_WRITE_SUB_OPCODE_LINEAR, 0));
        write_address(ring, ring->next_rptr_gpu_addr, ~3u);
        vazodu_ring_write(ring, 1);
        vazodu_ring_write(ring, next);
    }
    // From wptr 5 this adds seven NOPs and stops at 12, where 12 & 7 is 4. A pointer already at
    // slot 4 gets none.
    while ((ring->wptr & RING_ALIGN_MASK) != IB_PACKET_SLOT)
        vazodu_ring_write(ring, SDMA_NOP);
    vazodu_ring_write(ring, sdma_packet(SDMA_OPCODE_INDIRECT_BUFFER, 0, 0) | SDMA_IB_VMID.make(vm_id_of(ib)));
    write_address(ring, ib->gpu_addr, SDMA_IB_ADDRESS_LO_MASK);
    // The length is counted in dwords, as ib_write keeps it.
    vazodu_ring_write(ring, ib->length_dw);
}

void cik_sdma_emit_hdp_flush(vazodu_device* rdev, uint32_t ring_index)
{
    vazodu_ring* ring = &rdev->ring[ring_index];
    // Each engine asks for and waits on its own bit. Reference and mask are the same value, so the
    // other engine's bit does not affect the comparison.
    const uint32_t engine_bit = ring_index == VAZODU_RING_DMA ? HDP_FLUSH_SDMA0 : HDP_FLUSH_SDMA1;
    vazodu_ring_write(ring, sdma_packet(SDMA_OPCODE_POLL_REG_MEM, 0, SDMA_POLL_HDP_EXTRA));
    vazodu_ring_write(ring, GPU_HDP_FLUSH_DONE.offset);
    vazodu_ring_write(ring, GPU_HDP_FLUSH_REQ.offset);
    vazodu_ring_write(ring, engine_bit);   // reference
    vazodu_ring_write(ring, engine_bit);   // mask
    vazodu_ring_write(ring, SDMA_POLL_RETRY_INTERVAL);
}

// The sequence number is written before the trap, so the interrupt it raises finds the new value
// in memory. Only the low 32 bits of the sequence are stored.
void cik_sdma_fence_emit(vazodu_device* rdev, vazodu_fence* fence)
{
    vazodu_ring* ring = &rdev->ring[fence->ring];
    vazodu_ring_write(ring, sdma_packet(SDMA_OPCODE_FENCE, 0, 0));
    write_address(ring, rdev->fence_drv[fence->ring].gpu_addr);
    vazodu_ring_write(ring, lo32(fence->seq));
    vazodu_ring_write(ring, sdma_packet(SDMA_OPCODE_TRAP, 0, 0));
    cik_sdma_emit_hdp_flush(rdev, fence->ring);
}

bool cik_sdma_semaphore_emit(vazodu_device*, vazodu_ring* ring, vazodu_semaphore* semaphore, bool emit_wait)
{
    // Signal and wait share one packet and differ in this extra field alone. The low address bits
    // are masked off.
    const uint32_t extra = emit_wait ? 0 : SDMA_SEMAPHORE_EXTRA_SIGNAL;
    vazodu_ring_write(ring, sdma_packet(SDMA_OPCODE_SEMAPHORE, 0, extra));
    write_address(ring, semaphore->gpu_addr, SDMA_SEMAPHORE_ADDRESS_LO_MASK);
    return true;
}

// Runs on the ring itself, so it takes effect in order with the work around it: first the new page
// directory, then the apertures, then the HDP flush and the invalidation.
void cik_sdma_vm_flush(vazodu_device* rdev, vazodu_ring* ring, uint32_t vm_id, uint64_t pd_addr)
{
    srbm_write(ring, si::vm_page_table_base(vm_id), lo32(pd_addr >> si::GPU_PAGE_SHIFT));
    // The shader memory apertures of the context, behind its selection.
    srbm_write(ring, SRBM_GFX_CNTL, SRBM_GFX_VMID.make(vm_id));
    srbm_write(ring, SH_MEM_BASES, 0);
    srbm_write(ring, SH_MEM_CONFIG, 0);
    // A base of 1 above a limit of 0 leaves the APE1 range empty.
    srbm_write(ring, SH_MEM_APE1_BASE, 1);
    srbm_write(ring, SH_MEM_APE1_LIMIT, 0);
    srbm_write(ring, SRBM_GFX_CNTL, SRBM_GFX_VMID.make(0));
    // The flush precedes the invalidation so that page-table writes still in the host path have
    // landed before the translations are fetched again.
    cik_sdma_emit_hdp_flush(rdev, ring->idx);
    // One bit per VMID: id 3 requests 0x8 and leaves the cached translations of the other contexts
    // alone.
    srbm_write(ring, si::VM_INVALIDATE_REQUEST, 1u << vm_id);
    // Holds the engine only for the time the request register takes to read
    // back (mask and reference 0).
    vazodu_ring_write(ring, sdma_packet(SDMA_OPCODE_POLL_REG_MEM, 0, 0));
    vazodu_ring_write(ring, si::VM_INVALIDATE_REQUEST.offset >> 2);
    vazodu_ring_write(ring, 0);
    vazodu_ring_write(ring, 0);
    vazodu_ring_write(ring, 0);
    vazodu_ring_write(ring, SDMA_POLL_RETRY_INTERVAL);
}

int cik_sdma_ring_test(vazodu_device* rdev, vazodu_ring* ring)
{
    // The slot is reset before the packet is submitted. Doing it later could overwrite the
    // engine's answer.
    rdev->wb.wb[test_slot(ring) / 4] = RING_TEST_START;
    // The lock reserves exactly the five dwords written below. When it fails nothing has been
    // queued, so the function can return at once.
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

// Runs the same write as the ring test, but from an indirect buffer, and so also covers the IB
// fetch and the fence. After vazodu_ib_get has succeeded, every way out frees the IB.
int cik_sdma_ib_test(vazodu_device* rdev, vazodu_ring* ring)
{
    rdev->wb.wb[test_slot(ring) / 4] = RING_TEST_START;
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
    // A positive result means the fence signalled, 0 means the time ran out and a negative one is
    // an error. The zero must become -ETIMEDOUT, since returning it as is would read as success.
    const long waited = vazodu_fence_wait_timeout(ib.fence, false, IB_TEST_TIMEOUT_TICKS);
    if (waited <= 0) {
        if (waited < 0)
            print_log("DRM Error vazodu: fence wait failed (%d).\n", static_cast<int>(waited));
        else
            print_log("DRM Error vazodu: fence wait timed out.\n");
        vazodu_ib_free(rdev, &ib);
        return waited < 0 ? static_cast<int>(waited) : -ETIMEDOUT;
    }
    uint32_t last = RING_TEST_START;
    // The fence shows that the IB has run, and the slot is checked separately to see that its
    // write arrived.
    r = poll_test_slot(rdev, ring, &last);
    if (r)
        print_log("DRM Error vazodu: ib test failed (0x%08X)\n", last);
    vazodu_ib_free(rdev, &ib);
    return r;
}

bool cik_sdma_is_lockup(vazodu_device* rdev, vazodu_ring* ring)
{
    const uint32_t engine = ring->idx == VAZODU_RING_DMA ? VAZODU_RESET_DMA : VAZODU_RESET_DMA1;
    // The soft-reset check reports a mask over several blocks. Only this ring's engine bit is
    // passed on, so a hang of the other engine is not blamed on this ring.
    return evergreen_ring_lockup(rdev, ring, cik_gpu_check_soft_reset(rdev) & engine);
}

vazodu_fence* cik_copy_dma(vazodu_device* rdev, uint64_t src, uint64_t dst, uint32_t num_gpu_pages,
                           reservation_object* resv)
{
    return r600_dma_copy_pages(rdev, src, dst, num_gpu_pages, resv, COPY_FORM);
}

// Copies existing page-table entries from `src` to `pe`, splitting at the packet limit. A count of
// 0 emits nothing.
void cik_sdma_vm_copy_pages(vazodu_device*, vazodu_ib* ib, uint64_t pe, uint64_t src, uint32_t count)
{
    while (count) {
        // The product is taken in 64 bits so that a large count cannot wrap before it is compared
        // with the limit.
        const uint64_t want = uint64_t(count) * si::PTE_BYTES;
        const uint32_t bytes = want > SDMA_MAX_PTE_COPY_BYTES ? SDMA_MAX_PTE_COPY_BYTES : lo32(want);
        ib_write(ib, sdma_packet(SDMA_OPCODE_COPY, SDMA_COPY_SUB_OPCODE_LINEAR, 0));
        ib_write(ib, bytes);
        ib_write(ib, 0);
        ib_write(ib, lo32(src));
        ib_write(ib, hi32(src));
        ib_write(ib, lo32(pe));
        ib_write(ib, hi32(pe));
        pe += bytes;
        src += bytes;
        // The count goes down by whole entries while the addresses move by bytes, so the limit has
        // to be a multiple of the entry size for the two to agree.
        count -= bytes / si::PTE_BYTES;
    }
}

// Writes the entries out one by one in the IB, which allows each to have its own address, as
// system pages do after the GART lookup.
void cik_sdma_vm_write_pages(vazodu_device* rdev, vazodu_ib* ib, uint64_t pe, uint64_t addr, uint32_t count,
                             uint32_t incr, uint32_t flags)
{
    while (count) {
        const uint64_t want = uint64_t(count) * 2;
        // An entry is two dwords, so the limit must be even. Three entries make ndw 6, the inner
        // loop runs three times, and `pe` moves on by 24 bytes.
        const uint32_t ndw = want > SDMA_MAX_WRITE_DWORDS ? SDMA_MAX_WRITE_DWORDS : lo32(want);
        ib_write(ib, sdma_packet(SDMA_OPCODE_WRITE, SDMA_WRITE_SUB_OPCODE_LINEAR, 0));
        ib_write(ib, lo32(pe));
        ib_write(ib, hi32(pe));
        ib_write(ib, ndw);
        for (uint32_t i = 0; i < ndw / 2; ++i) {
            uint64_t value = 0;
            // The system flag is tested first, so a system page is looked up whether or not it is
            // valid as well. With neither flag the entry holds the flags and no address.
            if (flags & VAZODU_PTE_SYSTEM)
                value = vazodu_vm_map_gart(rdev, addr) & ~uint64_t{0xFFF};
            else if (flags & VAZODU_PTE_VALID)
                value = addr;
            addr += incr;
            value |= flags;
            ib_write(ib, lo32(value));
            ib_write(ib, hi32(value));
        }
        pe += uint64_t(ndw) * 4;
        count -= ndw / 2;
    }
}

// The entry count times the increment in 64 bits: 0x7ffff entries of 2 MiB
// pages pass 4 GiB.
void cik_sdma_vm_set_pages(vazodu_device*, vazodu_ib* ib, uint64_t pe, uint64_t addr, uint32_t count,
                           uint32_t incr, uint32_t flags)
{
    // Ten dwords describe up to the limit of entries, with the engine stepping the address by
    // `incr`. That fits contiguous ranges only, and scattered pages need cik_sdma_vm_write_pages.
    while (count) {
        const uint32_t n = count > SDMA_MAX_GENERATE_ENTRIES ? SDMA_MAX_GENERATE_ENTRIES : count;
        // The flags travel in their own dword and are not merged into the value, unlike in
        // cik_sdma_vm_write_pages.
        const uint64_t value = (flags & VAZODU_PTE_VALID) ? addr : 0;
        ib_write(ib, sdma_packet(SDMA_OPCODE_GENERATE_PTE_PDE, 0, 0));
        ib_write(ib, lo32(pe));
        ib_write(ib, hi32(pe));
        ib_write(ib, flags);
        ib_write(ib, 0);
        ib_write(ib, lo32(value));
        ib_write(ib, hi32(value));
        ib_write(ib, incr);
        ib_write(ib, 0);
        ib_write(ib, n);
        pe += uint64_t(n) * si::PTE_BYTES;
        addr += uint64_t(n) * incr;
        count -= n;
    }
}

void cik_sdma_vm_pad_ib(vazodu_ib* ib)
{
    // Fills up to a multiple of eight dwords: a length of 10 grows to 16 with six NOPs, and 16
    // stays. The IB needs room for as many as seven more dwords.
    while (ib->length_dw & RING_ALIGN_MASK)
        ib_write(ib, SDMA_NOP);
}

// Always acts on both engines. Stopping also resets them, while enabling only releases the halt
// and turns on automatic context switching.
void cik_sdma_enable(vazodu_device* rdev, bool enable)
{
    if (!enable) {
        // Buffer moves can no longer use the engines: keep VRAM to what the
        // CPU reaches.
        if (copies_on_sdma(rdev))
            vazodu_ttm_set_active_vram_size(rdev, rdev->mc.visible_vram_size);
        for (const sdma_engine& e : ENGINES) {
            wreg_mask(rdev, SDMA0_GFX_RB_CNTL.at(e.reg_offset), SDMA_RB_ENABLE.mask(), 0);
            wreg(rdev, SDMA0_GFX_IB_CNTL.at(e.reg_offset), 0);
            // Marks the ring as unusable before the reset, so that the ready flag does not outlive
            // the engine's state.
            rdev->ring[e.ring].ready = false;
        }
        const uint32_t both = SOFT_RESET_SDMA | SOFT_RESET_SDMA1;
        // The reset bits of both engines share one register. The read back makes sure the write
        // has reached the chip before the delay starts.
        wreg(rdev, evergreen::SRBM_SOFT_RESET, both);
        (void)rreg(rdev, evergreen::SRBM_SOFT_RESET);
        delay_us(RESET_DELAY_US);
        wreg(rdev, evergreen::SRBM_SOFT_RESET, 0);
        (void)rreg(rdev, evergreen::SRBM_SOFT_RESET);
    }
    for (const sdma_engine& e : ENGINES)
        wreg(rdev, SDMA0_ME_CNTL.at(e.reg_offset), SDMA_HALT.set(rreg(rdev, SDMA0_ME_CNTL.at(e.reg_offset)), !enable));
    for (const sdma_engine& e : ENGINES)
        wreg(rdev, SDMA0_CNTL.at(e.reg_offset),
             SDMA_AUTO_CTXSW_ENABLE.set(rreg(rdev, SDMA0_CNTL.at(e.reg_offset)), enable));
}

int cik_sdma_resume(vazodu_device* rdev)
{
    si_ucode_words words{};
    // The image is checked before the engines are stopped, so a bad one changes nothing.
    if (si_ucode_image_words(rdev->sdma_fw, rdev->new_fw, SDMA_LEGACY_UCODE_DWORDS, vazodu_ucode_print_sdma_hdr,
                             &words))
        return -EINVAL;
    // The engines are halted and reset before their microcode is replaced. Both get the same
    // words, and their upload addresses go back to 0 before the halt is lifted.
    cik_sdma_enable(rdev, false);
    for (const sdma_engine& e : ENGINES)
        load_microcode(rdev, e.reg_offset, words);
    for (const sdma_engine& e : ENGINES)
        wreg(rdev, SDMA0_UCODE_ADDR.at(e.reg_offset), 0);
    cik_sdma_enable(rdev, true);

    for (const sdma_engine& e : ENGINES) {
        // The first failure ends the start. The wider VRAM range is then never granted, and the
        // limit set by the disable above remains.
        const int r = start_engine(rdev, e);
        if (r)
            return r;
    }
    // Once both rings have passed their test, buffer moves can reach all of VRAM again. This
    // undoes the limit cik_sdma_enable applied, under the same condition.
    if (copies_on_sdma(rdev))
        vazodu_ttm_set_active_vram_size(rdev, rdev->mc.real_vram_size);
    return 0;
}

void cik_sdma_fini(vazodu_device* rdev)
{
    // The engines are stopped first, as they must not fetch from ring memory that is being torn
    // down.
    cik_sdma_enable(rdev, false);
    for (const sdma_engine& e : ENGINES)
        vazodu_ring_fini(rdev, &rdev->ring[e.ring]);
}

// Every VM-mode stream runs unchecked: the engines' VM is the guard.
constinit const vazodu_ring_ops cik_sdma_ring_ops = {
    .get_rptr = cik_sdma_get_rptr,
    .get_wptr = cik_sdma_get_wptr,
    .set_wptr = cik_sdma_set_wptr,
    .ib_parse = cik_ib_parse,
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
