// The command processor of every pre-R600 chip: microcode, ring 0 and its
// operations (pointers, IBs, fences, ring and IB tests, lockup), the 2D
// engine's page copy and the soft reset of the R100 and R200 groups.
#include "asic/r100/r100.h"

#include <array>

#include "asic/r100/cs_regs.h"
#include "asic/r100/ib_start.h"
#include "asic/r100/regs.h"
#include "device/ib.h"
#include "device/ttm.h"
#include "host/firmware.h"
#include "host/lib/byte_reader.h"
#include "host/lib/errno.h"
#include "host/log.h"
#include "host/time.h"

using namespace r100;

namespace {

// Bring-up runs from r100_cp_init: it loads the microcode, uploads it, sizes the ring, programs
// its pointers and starts the CP, then proves it with the ring operations before marking the ring
// ready. From then on the emitters for IBs, fences and page copies only append dwords to ring 0,
// and the CP sees them when the write pointer is committed. Teardown goes the other way:
// r100_cp_fini waits for the command stream, disables the CP, then frees the ring. The firmware in
// me_fw outlives a teardown, so a later init uploads it again without loading it. The register in
// rptr_save_reg is shared state too, and zero there means none is held.
constexpr uint32_t RING_ALIGN_MASK = 15;
constexpr uint32_t RPTR_WB_OFFSET = 1024;
constexpr uint32_t RB_BLKSZ_VALUE = 9;
constexpr uint32_t RB_MAX_FETCH_VALUE = 1;
constexpr uint32_t RB_WPTR_DELAY_START = 64;
constexpr uint32_t CP_SETTLE_US = 10;
constexpr uint32_t IB_TEST_DWORDS = 8;
// One packet header and its nine payload dwords. This must match what the loop in r100_copy_blit
// writes, or the ring reservation comes out wrong.
constexpr uint32_t COPY_DWORDS_PER_LOOP = 10;
// Room for what follows the blits: four dwords of flush and wait, then the fence. r100_fence_emit
// writes seven register pairs, 14 dwords, so 18 of the 64 are used with it.
constexpr uint32_t COPY_EXTRA_DWORDS = 64;

// The CP image of a family group, as the built-in table names it.
struct ucode_row {
    uint8_t first, last;
    const char* name;
};
// Both ends of a row are inclusive, and ucode_name takes the first row that matches. A family in
// no row makes r100_cp_init fail with -EINVAL.
constexpr ucode_row UCODE[] = {
    {CHIP_R100, CHIP_RS200, "vazodu/R100_cp.bin"},  {CHIP_R200, CHIP_RV280, "vazodu/R200_cp.bin"},
    {CHIP_R300, CHIP_RV380, "vazodu/R300_cp.bin"},  {CHIP_R420, CHIP_RV410, "vazodu/R420_cp.bin"},
    {CHIP_RS400, CHIP_RS480, "vazodu/R300_cp.bin"}, {CHIP_RS600, CHIP_RS600, "vazodu/RS600_cp.bin"},
    {CHIP_RS690, CHIP_RS740, "vazodu/RS690_cp.bin"}, {CHIP_RV515, CHIP_R580, "vazodu/R520_cp.bin"},
};

const char* ucode_name(uint32_t family)
{
    for (const ucode_row& row : UCODE)
        if (family >= row.first && family <= row.last)
            return row.name;
    return nullptr;
}

// The smallest order whose power of two is at least v: 5 gives 3, 8 gives 3, and both 0 and 1 give
// 0.
uint32_t order_base_2(uint32_t v)
{
    uint32_t order = 0;
    while ((1u << order) < v)
        ++order;
    return order;
}

// The image must fill the microcode RAM exactly: a longer one would run
// past it, a shorter one leave stale words.
int load_microcode(vazodu_device* rdev)
{
    const char* name = ucode_name(rdev->family);
    if (!name) {
        print_log("DRM Error Failed to load firmware!\n");
        return -EINVAL;
    }
    int r = load_firmware(&rdev->me_fw, name, rdev);
    if (r) {
        print_log("<3>vazodu_cp: Failed to load firmware \"%s\"\n", name);
        print_log("DRM Error Failed to load firmware!\n");
        // r100_cp_init takes a non-null me_fw as a loaded image, so each failure here must leave
        // it null for the next init to try again.
        rdev->me_fw = nullptr;
        return r;
    }
    if (rdev->me_fw->size != CP_UCODE_BYTES) {
        print_log("<3>vazodu_cp: Bogus length %u in firmware \"%s\"\n", static_cast<uint32_t>(rdev->me_fw->size),
                  name);
        free_firmware(rdev->me_fw);
        rdev->me_fw = nullptr;
        print_log("DRM Error Failed to load firmware!\n");
        return -EINVAL;
    }
    return 0;
}

void upload_microcode(vazodu_device* rdev)
{
    // The engine should be idle before its microcode is replaced; a timeout is only logged and the
    // upload goes ahead.
    if (r100_gui_wait_for_idle(rdev))
        print_log("<4>Failed to wait GUI idle while programming pipes. Bad things might happen.\n");
    if (!rdev->me_fw)
        return;
    const uint8_t* words = rdev->me_fw->data;
    // The address is set once and the loop never writes it again, so the RAM must be filled in
    // order from word 0. Each eight bytes of the image are two big-endian words, the high one
    // first.
    wreg(rdev, CP_ME_RAM_ADDR, 0);
    for (uint32_t i = 0; i < rdev->me_fw->size; i += 8) {
        wreg(rdev, CP_ME_RAM_DATAH, load_be32(words + i));
        wreg(rdev, CP_ME_RAM_DATAL, load_be32(words + i + 4));
    }
}


}  // namespace

// ---- the CP ----

int r100_cp_init(vazodu_device* rdev, uint32_t ring_size)
{
    vazodu_ring* ring = &rdev->ring[VAZODU_RING_GFX];
    if (!rdev->me_fw) {
        const int r = load_microcode(rdev);
        if (r)
            return r;
    }
    // The size field counts in powers of two of 8 bytes, so the size is rounded up before the ring
    // is allocated, keeping buffer and register in step. A request of 1000000 bytes gives 125000
    // units, order 17, and a ring of 4 << 18 = 1048576 bytes.
    const uint32_t rb_bufsz = order_base_2(ring_size / 8);
    ring_size = 4u << (rb_bufsz + 1);
    upload_microcode(rdev);
    int r = vazodu_ring_init(rdev, ring, ring_size, RPTR_WB_OFFSET, PACKET2_NOP);
    if (r)
        return r;
    ring->align_mask = RING_ALIGN_MASK;
    wreg(rdev, CP_RB_WPTR_DELAY, RB_WPTR_DELAY_START);

    const uint32_t ctl = RB_BUFSZ.make(rb_bufsz) | RB_BLKSZ.make(RB_BLKSZ_VALUE) | RB_MAX_FETCH.make(RB_MAX_FETCH_VALUE);
    // Read pointer updates to memory stay off while the base and pointers change. The read pointer
    // can be written only under RB_RPTR_WR_ENA, which the final control value leaves out again.
    wreg(rdev, CP_RB_CNTL, ctl | RB_NO_UPDATE.mask());
    wreg(rdev, CP_RB_BASE, static_cast<uint32_t>(ring->gpu_addr));
    wreg(rdev, CP_RB_CNTL, ctl | RB_NO_UPDATE.mask() | RB_RPTR_WR_ENA.mask());
    wreg(rdev, CP_RB_RPTR_WR, 0);
    // Both pointers start at zero, so the CP finds an empty ring and fetches nothing until the
    // first commit.
    ring->wptr = 0;
    wreg(rdev, CP_RB_WPTR, ring->wptr);
    wreg(rdev, CP_RB_RPTR_ADDR, static_cast<uint32_t>(rdev->wb.gpu_addr + RPTR_WB_OFFSET) & ~3u);
    wreg(rdev, SCRATCH_ADDR, static_cast<uint32_t>(rdev->wb.gpu_addr));
    uint32_t final_ctl = ctl;
    if (rdev->wb.enabled) {
        wreg(rdev, SCRATCH_UMSK, 0xFF);
    } else {
        // Without write-back the CP must not write the read pointer or scratch registers to
        // memory; r100_gfx_get_rptr then reads the register instead.
        final_ctl |= RB_NO_UPDATE.mask();
        wreg(rdev, SCRATCH_UMSK, 0);
    }
    wreg(rdev, CP_RB_CNTL, final_ctl);
    delay_us(CP_SETTLE_US);
    wreg(rdev, CP_CSQ_MODE, CSQ_MODE_START_INDIRECT);
    wreg(rdev, CP_RB_WPTR_DELAY, 0);
    wreg(rdev, CP_CSQ_MODE, CSQ_MODE_RUN);
    wreg(rdev, CP_CSQ_CNTL, CSQ_PRIBM_INDBM);

    const vazodu_ring_ops* ops = rdev->asic->ring[VAZODU_RING_GFX];
    // The start packet goes in before the test, so the test also shows that the CP got past it.
    ops->ring_start(rdev, ring);
    r = ops->ring_test(rdev, ring);
    if (r) {
        print_log("DRM Error vazodu: cp isn't working (%d).\n", r);
        return r;
    }
    // Set only after the test has passed. The whole of VRAM is opened at the same point, since
    // r100_cp_disable cuts it back to the CPU-visible part whenever the CP stops.
    ring->ready = true;
    vazodu_ttm_set_active_vram_size(rdev, rdev->mc.real_vram_size);
    // A register kept from an earlier init is reused. Failing to get one is not fatal: zero makes
    // r100_ib_execute leave out the read pointer record.
    if (!ring->rptr_save_reg && vazodu_ring_supports_scratch_reg(rdev, ring)) {
        r = vazodu_scratch_get(rdev, &ring->rptr_save_reg);
        if (r) {
            print_log("DRM Error failed to get scratch reg for rptr save (%d).\n", r);
            ring->rptr_save_reg = 0;
        }
    }
    return 0;
}

void r100_cp_disable(vazodu_device* rdev)
{
    // Placement is limited to CPU-visible VRAM and the ring marked not ready before the queues are
    // switched off, so that new work is turned away first.
    vazodu_ttm_set_active_vram_size(rdev, rdev->mc.visible_vram_size);
    rdev->ring[VAZODU_RING_GFX].ready = false;
    wreg(rdev, CP_CSQ_MODE, 0);
    wreg(rdev, CP_CSQ_CNTL, 0);
    wreg(rdev, SCRATCH_UMSK, 0);
    if (r100_gui_wait_for_idle(rdev))
        print_log("<4>Failed to wait GUI idle while programming pipes. Bad things might happen.\n");
}

void r100_cp_fini(vazodu_device* rdev)
{
    bool idle = false;
    // Polls about once a microsecond for at most usec_timeout rounds. A busy CP is reported but
    // does not stop the teardown.
    for (uint32_t i = 0; i < rdev->usec_timeout; i++) {
        if (!RBBM_CP_CMDSTRM_BUSY.get(rreg(rdev, RBBM_STATUS))) {
            idle = true;
            break;
        }
        delay_us(1);
    }
    if (!idle)
        print_log("DRM Error Wait for CP idle timeout, shutting down CP.\n");
    r100_cp_disable(rdev);
    vazodu_ring* ring = &rdev->ring[VAZODU_RING_GFX];
    vazodu_scratch_free(rdev, ring->rptr_save_reg);
    ring->rptr_save_reg = 0;
    vazodu_ring_fini(rdev, ring);
}

// ---- ring operations ----

uint32_t r100_gfx_get_rptr(vazodu_device* rdev, vazodu_ring* ring)
{
    // rptr_offs is in bytes and the write-back page is indexed in dwords, hence the division:
    // offset 1024 is entry 256.
    return rdev->wb.enabled ? rdev->wb.wb[ring->rptr_offs / 4] : rreg(rdev, CP_RB_RPTR);
}

uint32_t r100_gfx_get_wptr(vazodu_device* rdev, vazodu_ring*)
{
    return rreg(rdev, CP_RB_WPTR);
}

// Reading the register back pushes the posted write out to the chip before the function returns.
void r100_gfx_set_wptr(vazodu_device* rdev, vazodu_ring* ring)
{
    wreg(rdev, CP_RB_WPTR, ring->wptr);
    (void)rreg(rdev, CP_RB_WPTR);
}

void r100_ib_execute(vazodu_device* rdev, vazodu_ib* ib)
{
    vazodu_ring* ring = &rdev->ring[VAZODU_RING_GFX];
    // Every table entry costs two ring dwords, a header and a value, so a table that outgrows the
    // limit fails to compile.
    static_assert(2 * std::size(IB_START_2D) <= VAZODU_IB_START_MAX_DW);
    r100_ring_write_regs(ring, IB_START_2D);
    if (ring->rptr_save_reg) {
        // Where the read pointer will be once this IB's packets are read.
        const uint32_t next_rptr = ring->wptr + 2 + 3;
        // This packet takes two dwords and the IB packet three. With wptr at 100 here they fill
        // 100 to 104, and the value saved is 105. Adding a dword to either packet means changing
        // that sum.
        vazodu_ring_write(ring, packet0(reg32{ring->rptr_save_reg}));
        vazodu_ring_write(ring, next_rptr);
    }
    // One packet writes two consecutive registers, the base and then the length in dwords.
    vazodu_ring_write(ring, packet0(CP_IB_BASE, 2));
    vazodu_ring_write(ring, static_cast<uint32_t>(ib->gpu_addr));
    vazodu_ring_write(ring, ib->length_dw);
}

// The order matters: caches are flushed and the engines waited for before the sequence number
// reaches the scratch register, and the interrupt is raised last. A CPU woken by it thus finds the
// number already written and the rendering finished.
void r100_fence_emit(vazodu_device* rdev, vazodu_fence* fence)
{
    vazodu_ring* ring = &rdev->ring[fence->ring];
    const uint32_t hdp = rdev->r100.hdp_cntl;
    const r100_reg_write writes[] = {
        {RB3D_DSTCACHE_CTLSTAT, RB3D_DC_FLUSH_ALL},
        {RB3D_ZCACHE_CTLSTAT, RB3D_ZC_FLUSH_ALL},
        {WAIT_UNTIL, WAIT_2D_IDLECLEAN | WAIT_3D_IDLECLEAN},
        {HOST_PATH_CNTL, hdp | HDP_READ_BUFFER_INVALIDATE.mask()},
        {HOST_PATH_CNTL, hdp},
        {reg32{rdev->fence_drv[fence->ring].scratch_reg}, static_cast<uint32_t>(fence->seq)},
        {GEN_INT_STATUS, INT_SW_INT_FIRE.mask()},
    };
    r100_ring_write_regs(ring, writes);
}

void r100_ring_write_regs(vazodu_ring* ring, std::span<const r100_reg_write> writes)
{
    for (const r100_reg_write& w : writes) {
        vazodu_ring_write(ring, packet0(w.reg));
        vazodu_ring_write(ring, w.value);
    }
}

bool r100_semaphore_emit(vazodu_device*, vazodu_ring*, vazodu_semaphore*, bool)
{
    // No semaphores before R600: the device core waits on the CPU instead.
    return false;
}

void r100_ring_start(vazodu_device* rdev, vazodu_ring* ring)
{
    // A failed lock is not reported from here; r100_cp_init goes on to the ring test, which takes
    // the lock itself and returns its own error.
    if (vazodu_ring_lock(rdev, ring, 2))
        return;
    vazodu_ring_write(ring, packet0(ISYNC_CNTL));
    vazodu_ring_write(ring, ISYNC_ALL);
    vazodu_ring_unlock_commit(rdev, ring, false);
}

int r100_ring_test(vazodu_device* rdev, vazodu_ring* ring)
{
    uint32_t scratch;
    int r = vazodu_scratch_get(rdev, &scratch);
    if (r) {
        print_log("DRM Error vazodu: cp failed to get scratch reg (%d).\n", r);
        return r;
    }
    // The start value is written by the CPU and the done value by the CP, so seeing the latter
    // proves that the CP fetched and ran the packet. Every exit after this point must free the
    // scratch register.
    wreg(rdev, scratch, VAZODU_TEST_START);
    r = vazodu_ring_lock(rdev, ring, 2);
    if (r) {
        print_log("DRM Error vazodu: cp failed to lock ring (%d).\n", r);
        vazodu_scratch_free(rdev, scratch);
        return r;
    }
    vazodu_ring_write(ring, packet0(reg32{scratch}));
    vazodu_ring_write(ring, VAZODU_TEST_DONE);
    vazodu_ring_unlock_commit(rdev, ring, false);
    uint32_t value = 0;
    if (!vazodu_wait_test_done(rdev, scratch, &value)) {
        print_log("DRM Error vazodu: ring test failed (scratch(0x%04X)=0x%08X)\n", scratch, value);
        r = -EINVAL;
    }
    vazodu_scratch_free(rdev, scratch);
    return r;
}

int r100_ib_test(vazodu_device* rdev, vazodu_ring* ring)
{
    return vazodu_scratch_ib_test(rdev, ring->idx, [](uint32_t* words, uint32_t scratch) {
        words[0] = packet0(reg32{scratch});
        words[1] = VAZODU_TEST_DONE;
        // The register write takes two dwords, and six no-ops fill the IB to its eight.
        for (uint32_t i = 2; i < IB_TEST_DWORDS; i++)
            words[i] = PACKET2_NOP;
        return IB_TEST_DWORDS;
    });
}

bool r100_gfx_is_lockup(vazodu_device* rdev, vazodu_ring* ring)
{
    // An idle engine cannot be hung, so the lockup tracking is refreshed; otherwise time spent
    // idle could count against the next job.
    if (!RBBM_GUI_ACTIVE.get(rreg(rdev, RBBM_STATUS))) {
        vazodu_ring_lockup_update(rdev, ring);
        return false;
    }
    return vazodu_ring_test_lockup(rdev, ring);
}

// ---- soft reset ----

int r100_asic_reset(vazodu_device* rdev)
{
    return r100_soft_reset(rdev, {"r100_asic_reset", {2566, 2587, 2595}, R100_SOFT_RESET_3D, R100_RESET_STILL_BUSY});
}

// ---- the 2D engine's page copy ----

vazodu_fence* r100_copy_blit(vazodu_device* rdev, uint64_t src, uint64_t dst, uint32_t num_gpu_pages,
                             reservation_object*)
{
    vazodu_ring* ring = &rdev->ring[VAZODU_RING_GFX];
    // Rounded up, so a partial last chunk gets its own packet. Three chunks reserve 10 * 3 + 64 =
    // 94 dwords.
    const uint32_t loops = (num_gpu_pages + BLIT_MAX_ROWS - 1) / BLIT_MAX_ROWS;
    const uint32_t ndw = COPY_DWORDS_PER_LOOP * loops + COPY_EXTRA_DWORDS;
    int r = vazodu_ring_lock(rdev, ring, ndw);
    if (r) {
        print_log("DRM Error vazodu: moving bo (%d) asking for %u dw.\n", r, ndw);
        return ERR_PTR<vazodu_fence>(-EINVAL);
    }
    // Each page is one row at a 4K pitch. The shift drops the low address bits, so both addresses
    // must be aligned to that unit.
    const uint32_t src_po = PITCH_OFFSET_4K_PITCH | static_cast<uint32_t>(src >> PITCH_OFFSET_SHIFT);
    const uint32_t dst_po = PITCH_OFFSET_4K_PITCH | static_cast<uint32_t>(dst >> PITCH_OFFSET_SHIFT);
    uint32_t remaining = num_gpu_pages;
    while (remaining) {
        const uint32_t cur = remaining < BLIT_MAX_ROWS ? remaining : BLIT_MAX_ROWS;
        // Subtracted before the packet is written, so remaining is also the first row of this
        // chunk in both source and destination, and the copy runs from the end backwards. With
        // five pages more than BLIT_MAX_ROWS, the first packet copies a full chunk from row 5 and
        // the second copies five rows from row 0.
        remaining -= cur;
        vazodu_ring_write(ring, packet3(PACKET3_BITBLT_MULTI, 9));
        vazodu_ring_write(ring, GMC_PAGE_COPY);
        vazodu_ring_write(ring, src_po);
        vazodu_ring_write(ring, dst_po);
        vazodu_ring_write(ring, BLIT_CLIP_MAX);
        vazodu_ring_write(ring, 0);
        vazodu_ring_write(ring, BLIT_CLIP_MAX);
        vazodu_ring_write(ring, remaining);
        vazodu_ring_write(ring, remaining);
        vazodu_ring_write(ring, cur | BLIT_PAGE_WIDTH);
    }
    // Written even when no pages were asked for. The flush and wait come before the fence, so its
    // signal means the copied data has landed.
    vazodu_ring_write(ring, packet0(DSTCACHE_CTLSTAT));
    vazodu_ring_write(ring, DSTCACHE_FLUSH_ALL);
    vazodu_ring_write(ring, packet0(WAIT_UNTIL));
    vazodu_ring_write(ring, WAIT_2D_IDLECLEAN | WAIT_HOST_IDLECLEAN | WAIT_DMA_GUI_IDLE);
    vazodu_fence* fence = nullptr;
    r = vazodu_fence_emit(rdev, &fence, VAZODU_RING_GFX);
    if (r) {
        // Nothing has been committed yet, so undoing the ring writes drops the whole copy and the
        // CP never sees it.
        vazodu_ring_unlock_undo(rdev, ring);
        return ERR_PTR<vazodu_fence>(r);
    }
    vazodu_ring_unlock_commit(rdev, ring, false);
    return fence;
}
