// The command processor of the R600 group and its successors: microcode,
// CP start and stop, ring sizing, ring pointers, the ring and IB tests,
// fences, semaphores, IB execution, the CP DMA copy and the HDP flush.
#include "asic/r600/r600.h"

#include "asic/r600/cs.h"
#include "asic/r600/ib_start.h"
#include "asic/r600/regs.h"
#include "device/ib.h"
#include "device/sync.h"
#include "host/firmware.h"
#include "host/lib/byte_reader.h"
#include "host/lib/errno.h"
#include "host/lib/format.h"
#include "host/log.h"
#include "host/time.h"

using namespace r600;

namespace {

// Runs the R600 graphics command processor. Firmware images are fetched into device slots by
// r600_init_microcode and copied to the chip by r600_cp_load_microcode, which leaves the CP
// halted. r600_cp_resume then programs the ring buffer, calls r600_cp_start and tests the ring.
// After that, fences, semaphores, IBs and copies are packets written to the ring, and space for
// them must be reserved beforehand. Whether writeback is enabled decides where the read pointer is
// found and how progress is reported.
constexpr uint32_t SCRATCH_COUNT = 7;
constexpr uint32_t RING_ALIGN_MASK = 15;
constexpr uint32_t CP_RESET_SETTLE_US = 15000;
constexpr uint32_t CP_RESUME_SETTLE_US = 1000;
constexpr uint32_t RB_BLKSZ_4K = 9;   // log2(4096 / 8)
constexpr uint32_t CP_DMA_MAX_BYTES = 0x1FFFFF;
// One header and five payload words, as r600_copy_cpdma writes for each piece. It must change
// along with that packet.
constexpr uint32_t CP_DMA_DWORDS = 6;
// Room for what surrounds the pieces: two register writes of 3 dwords each, the ring syncs and the
// fence, which takes up to 15 dwords in r600_fence_emit.
constexpr uint32_t COPY_EXTRA_DWORDS = 24;
constexpr uint32_t COHER_R600 = 0x09800000;
constexpr uint32_t COHER_RV770 = 0x09900000;
constexpr uint32_t SURFACE_SYNC_POLL = 10;
constexpr uint32_t FIRMWARE_NAME_BYTES = 30;

uint32_t lo32(uint64_t v) { return static_cast<uint32_t>(v); }
// The upper address bits are placed in their packet field, so callers can OR flags into the same
// dword.
uint32_t hi8(uint64_t v) { return PACKET_ADDRESS_HI.make(static_cast<uint32_t>(v >> 32)); }

// Rounds up to a power of two and returns its exponent: 1000 and 1024 both give 10, while 0 and 1
// give 0. The value must not exceed 0x80000000, or the shift would run past 31.
uint32_t order_base_2(uint32_t v)
{
    uint32_t order = 0;
    while ((1u << order) < v)
        ++order;
    return order;
}

// ---- microcode ----

struct microcode_row {
    // Both ends are inclusive.
    uint8_t first, last;
    const char* chip;   // pfp and me
    const char* rlc;
    const char* smc;    // NULL: none
    uint32_t smc_bytes;
};

// The first matching row wins. Chips may borrow images: RV740 uses the RV730 pfp and me but has
// its own SMC image, and PALM takes the SUMO rlc.
constexpr microcode_row MICROCODE[] = {
    {CHIP_R600, CHIP_R600, "R600", "R600", nullptr, 0},
    {CHIP_RV610, CHIP_RV610, "RV610", "R600", nullptr, 0},
    {CHIP_RV630, CHIP_RV630, "RV630", "R600", nullptr, 0},
    {CHIP_RV670, CHIP_RV670, "RV670", "R600", nullptr, 0},
    {CHIP_RV620, CHIP_RV620, "RV620", "R600", nullptr, 0},
    {CHIP_RV635, CHIP_RV635, "RV635", "R600", nullptr, 0},
    {CHIP_RS780, CHIP_RS880, "RS780", "R600", nullptr, 0},
    {CHIP_RV770, CHIP_RV770, "RV770", "R700", "RV770", 16656},
    {CHIP_RV730, CHIP_RV730, "RV730", "R700", "RV730", 16684},
    {CHIP_RV710, CHIP_RV710, "RV710", "R700", "RV710", 16160},
    {CHIP_RV740, CHIP_RV740, "RV730", "R700", "RV740", 16840},
    {CHIP_CEDAR, CHIP_CEDAR, "CEDAR", "CEDAR", "CEDAR", 23888},
    {CHIP_REDWOOD, CHIP_REDWOOD, "REDWOOD", "REDWOOD", "REDWOOD", 24332},
    {CHIP_JUNIPER, CHIP_JUNIPER, "JUNIPER", "JUNIPER", "JUNIPER", 24352},
    {CHIP_CYPRESS, CHIP_HEMLOCK, "CYPRESS", "CYPRESS", "CYPRESS", 25080},
    {CHIP_PALM, CHIP_PALM, "PALM", "SUMO", nullptr, 0},
    {CHIP_SUMO, CHIP_SUMO, "SUMO", "SUMO", nullptr, 0},
    {CHIP_SUMO2, CHIP_SUMO2, "SUMO2", "SUMO", nullptr, 0},
};

struct microcode_sizes {
    uint32_t pfp, me, rlc;
};

// Sizes in bytes, which an image must match exactly. The newest families are tested first because
// each test has only a lower bound. r600_cp_load_microcode copies the fixed dword counts of the
// last case.
microcode_sizes sizes_for(uint32_t family)
{
    if (family >= CHIP_CEDAR)
        return {4480, 5504, 3072};
    if (family >= CHIP_RV770)
        return {3392, 5440, 4096};
    return {PFP_UCODE_DWORDS * 4, ME_UCODE_DWORDS * 4, 3072};
}

const microcode_row* microcode_for(uint32_t family)
{
    for (const microcode_row& row : MICROCODE) {
        if (family >= row.first && family <= row.last)
            return &row;
    }
    return nullptr;
}

// Clearing the slot keeps a later release or load from freeing the same image again.
void free_slot(const firmware_blob** slot)
{
    free_firmware(*slot);
    *slot = nullptr;
}

// The caller sets the start address once, and every word then goes to the same data register. The
// image is big-endian: bytes 12 34 56 78 are written as 0x12345678. The caller must make sure the
// image holds at least 4 * dwords bytes.
void write_be_words(vazodu_device* rdev, reg32 data, const firmware_blob* fw, uint32_t dwords)
{
    for (uint32_t i = 0; i < dwords; i++)
        wreg(rdev, data, load_be32(fw->data + 4 * i));
}

// The read-back pushes the reset write out to the chip, so the delay counts from when the reset
// really took hold.
void soft_reset_cp(vazodu_device* rdev)
{
    wreg(rdev, GRBM_SOFT_RESET, SOFT_RESET_CP.mask());
    (void)rreg(rdev, GRBM_SOFT_RESET);
    delay_us(CP_RESET_SETTLE_US);
    wreg(rdev, GRBM_SOFT_RESET, 0);
}

// Takes 3 dwords of ring space, which callers count on when they reserve room or work out a read
// pointer. The register is given as a dword index from the base: base + 0x10 becomes 4.
void emit_config_reg(vazodu_ring* ring, uint32_t reg, uint32_t value)
{
    vazodu_ring_write(ring, packet3(PACKET3_SET_CONFIG_REG, 2));
    vazodu_ring_write(ring, (reg - SET_CONFIG_REG_BASE) >> 2);
    vazodu_ring_write(ring, value);
}

// Polls the scratch register for the test value: the last value read, and
// whether it arrived.

}  // namespace

void r600_free_microcode(vazodu_device* rdev)
{
    free_slot(&rdev->pfp_fw);
    free_slot(&rdev->me_fw);
    free_slot(&rdev->rlc_fw);
    free_slot(&rdev->ce_fw);
    free_slot(&rdev->smc_fw);
    free_slot(&rdev->mc_fw);
    free_slot(&rdev->mec_fw);
    free_slot(&rdev->mec2_fw);
    free_slot(&rdev->sdma_fw);
}

// On a wrong length the image stays in its slot, and r600_init_microcode releases it with the
// others. -EINVAL from the loader is passed on without a message.
int r600_load_microcode_image(vazodu_device* rdev, const firmware_blob** slot, const char* chip, const char* kind,
                              uint32_t bytes, const char* engine, const char* loader)
{
    // The longest names of the table fit: "vazodu/REDWOOD_pfp.bin" takes 23 bytes with its
    // terminator. A longer chip name needs this size checked.
    char name[FIRMWARE_NAME_BYTES];
    ksnprintf(name, sizeof name, "vazodu/%s_%s.bin", chip, kind);
    // A second load into a filled slot would lose the record it holds.
    free_slot(slot);
    int r = load_firmware(slot, name, rdev);
    if (r) {
        if (r != -EINVAL)
            print_log("<3>%s: Failed to load firmware \"%s\"\n", loader, name);
        return r;
    }
    if ((*slot)->size != bytes) {
        print_log("<3>%s: Bogus length %u in firmware \"%s\"\n", engine, static_cast<uint32_t>((*slot)->size), name);
        return -EINVAL;
    }
    return 0;
}

int r600_load_smc_image(vazodu_device* rdev, const char* chip, uint32_t bytes)
{
    char name[FIRMWARE_NAME_BYTES];
    ksnprintf(name, sizeof name, "vazodu/%s_smc.bin", chip);
    free_slot(&rdev->smc_fw);
    if (load_firmware(&rdev->smc_fw, name, rdev)) {
        // The SMC is optional.
        print_log("<3>smc: error loading firmware \"%s\"\n", name);
        free_slot(&rdev->smc_fw);
        return 0;
    }
    // A missing image leaves the slot empty and counts as success, but one of the wrong length is
    // an error and makes r600_init_microcode drop the whole set.
    if (rdev->smc_fw->size != bytes) {
        print_log("<3>smc: Bogus length %u in firmware \"%s\"\n", static_cast<unsigned>(rdev->smc_fw->size), name);
        return -EINVAL;
    }
    return 0;
}

// Each load runs only if those before it succeeded. Any failure empties all slots, so the caller
// ends up with a complete set, perhaps without the SMC image, or with nothing.
int r600_init_microcode(vazodu_device* rdev)
{
    const microcode_row* row = microcode_for(rdev->family);
    if (!row) {
        // Only the families of the table reach this loader.
        print_log("DRM Error vazodu: no microcode for family %u\n", rdev->family);
        return -EINVAL;
    }
    const microcode_sizes sizes = sizes_for(rdev->family);
    int r = r600_load_microcode_image(rdev, &rdev->pfp_fw, row->chip, "pfp", sizes.pfp, "r600_cp", "r600_cp");
    if (!r)
        r = r600_load_microcode_image(rdev, &rdev->me_fw, row->chip, "me", sizes.me, "r600_cp", "r600_cp");
    if (!r)
        r = r600_load_microcode_image(rdev, &rdev->rlc_fw, row->rlc, "rlc", sizes.rlc, "r600_rlc", "r600_cp");
    if (!r && row->smc)
        r = r600_load_smc_image(rdev, row->smc, row->smc_bytes);
    if (r)
        r600_free_microcode(rdev);
    return r;
}

// The CP is halted and reset before its instruction memory is overwritten. It stays halted on
// return, until r600_cp_start lets it run.
int r600_cp_load_microcode(vazodu_device* rdev)
{
    if (!rdev->me_fw || !rdev->pfp_fw)
        return -EINVAL;
    r600_cp_stop(rdev);
    wreg(rdev, CP_RB_CNTL, CP_RB_CNTL_LOADING);
    soft_reset_cp(rdev);
    wreg(rdev, CP_ME_RAM_WADDR, 0);
    write_be_words(rdev, CP_ME_RAM_DATA, rdev->me_fw, ME_UCODE_DWORDS);
    wreg(rdev, CP_PFP_UCODE_ADDR, 0);
    write_be_words(rdev, CP_PFP_UCODE_DATA, rdev->pfp_fw, PFP_UCODE_DWORDS);
    // The loads have moved the addresses on, so they are set back to the start.
    wreg(rdev, CP_PFP_UCODE_ADDR, 0);
    wreg(rdev, CP_ME_RAM_WADDR, 0);
    wreg(rdev, CP_ME_RAM_RADDR, 0);
    return 0;
}

void r600_cp_stop(vazodu_device* rdev)
{
    // When this ring also does the buffer copies, VRAM beyond the CPU's view can't be reached by
    // copy once it stops. The usable size is therefore cut to the visible part first.
    if (rdev->asic->copy.copy_ring_index == VAZODU_RING_GFX)
        vazodu_ttm_set_active_vram_size(rdev, rdev->mc.visible_vram_size);
    wreg(rdev, CP_ME_CNTL, CP_ME_HALT.mask());
    wreg(rdev, SCRATCH_UMSK, 0);
    rdev->ring[VAZODU_RING_GFX].ready = false;
}

int r600_cp_start(vazodu_device* rdev)
{
    vazodu_ring* ring = &rdev->ring[VAZODU_RING_GFX];
    // Seven dwords: the packet header and its six payload words.
    const int r = vazodu_ring_lock(rdev, ring, 7);
    if (r) {
        print_log("DRM Error vazodu: cp failed to lock ring (%d).\n", r);
        return r;
    }
    vazodu_ring_write(ring, packet3(PACKET3_ME_INITIALIZE, 6));
    vazodu_ring_write(ring, 1);
    vazodu_ring_write(ring, rdev->family >= CHIP_RV770 ? 0 : 3);
    // The field holds the highest context number, so 8 contexts give 7. max_hw_contexts must
    // already be set and not zero.
    vazodu_ring_write(ring, rdev->r600.max_hw_contexts - 1);
    vazodu_ring_write(ring, ME_INITIALIZE_DEVICE_ID);
    vazodu_ring_write(ring, 0);
    vazodu_ring_write(ring, 0);
    vazodu_ring_unlock_commit(rdev, ring, false);
    // The micro engine is released only after the initialization packet is committed, so that is
    // the first thing it finds.
    wreg(rdev, CP_ME_CNTL, CP_ME_RUN);
    return 0;
}

void r600_ring_init(vazodu_device* rdev, vazodu_ring* ring, uint32_t ring_size)
{
    const uint32_t order = order_base_2(ring_size / 8);
    // The size is rounded up to a power of two, as 8 << order bytes. A request of 100000 gives
    // 12500 units, order 14 and a ring of 131072 bytes, while 1 MiB stays as it is.
    ring->ring_size = 4u << (order + 1);
    ring->align_mask = RING_ALIGN_MASK;
    if (vazodu_ring_supports_scratch_reg(rdev, ring)) {
        const int r = vazodu_scratch_get(rdev, &ring->rptr_save_reg);
        if (r) {
            print_log("DRM Error failed to get scratch reg for rptr save (%d).\n", r);
            // Zero means no save register. r600_ib_execute then reports the read pointer through
            // writeback memory, if that is enabled.
            ring->rptr_save_reg = 0;
        }
    }
}

int r600_cp_resume(vazodu_device* rdev)
{
    vazodu_ring* ring = &rdev->ring[VAZODU_RING_GFX];
    soft_reset_cp(rdev);
    // The buffer size is encoded as the log2 of its 8-byte units: 17 for a 1 MiB ring. ring_size
    // must already be a power of two, as r600_ring_init makes it.
    uint32_t cntl = RB_BLKSZ.make(RB_BLKSZ_4K) | RB_BUFSZ.make(order_base_2(ring->ring_size / 8));
    wreg(rdev, CP_RB_CNTL, cntl);
    wreg(rdev, CP_SEM_WAIT_TIMER, 0);
    wreg(rdev, CP_RB_WPTR_DELAY, 0);
    // The read pointer can be written only while this bit is set. Both pointers are zeroed, so the
    // ring starts empty, and the later write of cntl without the bit locks it again.
    wreg(rdev, CP_RB_CNTL, cntl | RB_RPTR_WR_ENA.mask());
    wreg(rdev, CP_RB_RPTR_WR, 0);
    ring->wptr = 0;
    wreg(rdev, CP_RB_WPTR, 0);
    const uint64_t rptr_wb = rdev->wb.gpu_addr + R600_CP_RPTR_WB_OFFSET;
    wreg(rdev, CP_RB_RPTR_ADDR, lo32(rptr_wb) & ~3u);
    wreg(rdev, CP_RB_RPTR_ADDR_HI, hi8(rptr_wb));
    wreg(rdev, SCRATCH_ADDR, lo32(rdev->wb.gpu_addr >> SCRATCH_ADDR_SHIFT));
    if (rdev->wb.enabled) {
        wreg(rdev, SCRATCH_UMSK, 0xFF);
    } else {
        // Without writeback the CP must not store its read pointer in memory; r600_gfx_get_rptr
        // reads the register instead.
        cntl |= RB_NO_UPDATE.mask();
        wreg(rdev, SCRATCH_UMSK, 0);
    }
    delay_us(CP_RESUME_SETTLE_US);
    wreg(rdev, CP_RB_CNTL, cntl);
    // The register takes a shifted address, so the ring must be aligned to that granularity.
    wreg(rdev, CP_RB_BASE, lo32(ring->gpu_addr >> CP_RB_BASE_SHIFT));
    wreg(rdev, CP_DEBUG, CP_DEBUG_VALUE);
    r600_cp_start(rdev);
    const int r = vazodu_ring_start_test(rdev, VAZODU_RING_GFX);
    if (r)
        return r;
    // Undoes the limit set by r600_cp_stop, and only once the ring test has shown that copies can
    // run.
    if (rdev->asic->copy.copy_ring_index == VAZODU_RING_GFX)
        vazodu_ttm_set_active_vram_size(rdev, rdev->mc.real_vram_size);
    return 0;
}

// The CP is halted before the ring memory it fetches from is released.
void r600_cp_fini(vazodu_device* rdev)
{
    r600_cp_stop(rdev);
    r600_gfx_ring_fini(rdev);
}

void r600_gfx_ring_fini(vazodu_device* rdev)
{
    vazodu_ring* ring = &rdev->ring[VAZODU_RING_GFX];
    vazodu_ring_fini(rdev, ring);
    // Zeroing the register afterwards keeps a second call from freeing it twice.
    if (ring->rptr_save_reg) {
        vazodu_scratch_free(rdev, ring->rptr_save_reg);
        ring->rptr_save_reg = 0;
    }
}

// The scratch registers lie 4 bytes apart from the first one, so entry 3 is at the base plus 12.
// All start out free.
void r600_scratch_init(vazodu_device* rdev)
{
    vazodu_scratch& s = rdev->scratch;
    s.num_reg = SCRATCH_COUNT;
    s.reg_base = SCRATCH_REG[0].offset;
    for (uint32_t i = 0; i < s.num_reg; i++) {
        s.free[i] = true;
        s.reg[i] = s.reg_base + 4 * i;
    }
}

uint32_t r600_gfx_get_rptr(vazodu_device* rdev, vazodu_ring* ring)
{
    // rptr_offs is a byte offset and the writeback page is an array of dwords, hence the division:
    // offset 1024 is word 256.
    return rdev->wb.enabled ? rdev->wb.wb[ring->rptr_offs / 4] : rreg(rdev, CP_RB_RPTR);
}

uint32_t r600_gfx_get_wptr(vazodu_device* rdev, vazodu_ring*)
{
    return rreg(rdev, CP_RB_WPTR);
}

void r600_gfx_set_wptr(vazodu_device* rdev, vazodu_ring* ring)
{
    // The read-back makes sure the new pointer has reached the chip before the caller goes on.
    wreg(rdev, CP_RB_WPTR, ring->wptr);
    (void)rreg(rdev, CP_RB_WPTR);
}

namespace {

// The words that store the test value into a scratch register, for both tests.
uint32_t fill_scratch_test(uint32_t* words, uint32_t scratch)
{
    // The same three words serve the ring test, which writes them straight to the ring, and the IB
    // test, which runs them from an indirect buffer.
    words[0] = packet3(PACKET3_SET_CONFIG_REG, 2);
    words[1] = (scratch - SET_CONFIG_REG_BASE) >> 2;
    words[2] = VAZODU_TEST_DONE;
    return 3u;
}

}  // namespace

int r600_ring_test(vazodu_device* rdev, vazodu_ring* ring)
{
    return vazodu_scratch_ring_test(rdev, ring, fill_scratch_test);
}

int r600_ib_test(vazodu_device* rdev, vazodu_ring* ring)
{
    return vazodu_scratch_ib_test(rdev, ring->idx, fill_scratch_test);
}

void r600_fence_emit(vazodu_device* rdev, vazodu_fence* fence)
{
    vazodu_ring* ring = &rdev->ring[fence->ring];
    const vazodu_fence_driver& drv = rdev->fence_drv[fence->ring];
    vazodu_ring_write(ring, packet3(PACKET3_SURFACE_SYNC, 4));
    vazodu_ring_write(ring, rdev->family >= CHIP_RV770 ? COHER_RV770 : COHER_R600);
    // Full size and base zero make the sync cover the whole address range.
    vazodu_ring_write(ring, 0xFFFFFFFF);
    vazodu_ring_write(ring, 0);
    vazodu_ring_write(ring, SURFACE_SYNC_POLL);
    // With events, one packet flushes the caches, stores the sequence number and raises the
    // interrupt. Otherwise these are separate steps whose order matters: flush, wait for the 3D
    // engine, write the number to the scratch register, then raise the interrupt.
    if (rdev->wb.use_event) {
        vazodu_ring_write(ring, packet3(PACKET3_EVENT_WRITE_EOP, 5));
        vazodu_ring_write(ring, EVENT_TYPE.make(EVENT_CACHE_FLUSH_AND_INV_TS) | EVENT_INDEX.make(EVENT_INDEX_TS));
        vazodu_ring_write(ring, lo32(drv.gpu_addr) & ~3u);
        // The interrupt comes after the memory write, so its handler finds the new sequence number
        // there.
        vazodu_ring_write(ring, hi8(drv.gpu_addr) | EOP_DATA_SEL.make(EOP_DATA_SEL_32)
                                    | EOP_INT_SEL.make(EOP_INT_SEL_AFTER_WRITE));
        // Only the low 32 bits of the sequence number are stored.
        vazodu_ring_write(ring, lo32(fence->seq));
        vazodu_ring_write(ring, 0);
    } else {
        vazodu_ring_write(ring, packet3(PACKET3_EVENT_WRITE, 1));
        vazodu_ring_write(ring, EVENT_TYPE.make(EVENT_CACHE_FLUSH_AND_INV));
        emit_config_reg(ring, WAIT_UNTIL.offset, WAIT_3D_IDLECLEAN);
        emit_config_reg(ring, drv.scratch_reg, lo32(fence->seq));
        vazodu_ring_write(ring, packet0(CP_INT_STATUS, 1));
        vazodu_ring_write(ring, CP_INT_RB.mask());
    }
}

bool r600_semaphore_emit(vazodu_device* rdev, vazodu_ring* ring, vazodu_semaphore* semaphore, bool wait)
{
    uint32_t select = SEMAPHORE_SELECT.make(wait ? SEMAPHORE_WAIT : SEMAPHORE_SIGNAL);
    if (rdev->family <= CHIP_CAICOS)
        select |= SEMAPHORE_WAIT_ON_SIGNAL.mask();
    const uint64_t addr = semaphore->gpu_addr;
    vazodu_ring_write(ring, packet3(PACKET3_MEM_SEMAPHORE, 2));
    vazodu_ring_write(ring, lo32(addr));
    vazodu_ring_write(ring, hi8(addr) | select);
    // The prefetch parser runs ahead of the micro engine. After a wait it is held back, so it
    // doesn't fetch past a semaphore that is not yet signalled.
    if (wait && rdev->family > CHIP_RV740) {
        vazodu_ring_write(ring, packet3(PACKET3_PFP_SYNC_ME, 1));
        vazodu_ring_write(ring, 0);
    }
    return true;
}

void r600_ib_execute(vazodu_device* rdev, vazodu_ib* ib)
{
    vazodu_ring* ring = &rdev->ring[ib->ring];
    ib_start_emit(ring, r600_ib_start_state);
    if (ring->rptr_save_reg) {
        // The saved value is where the ring continues after the IB: 3 dwords for this write and 4
        // for the IB packet. With wptr at 100 it is 107. Any dword added in between must be
        // counted here.
        emit_config_reg(ring, ring->rptr_save_reg, ring->wptr + 3 + 4);
    } else if (rdev->wb.enabled) {
        // As above, but the memory write takes 5 dwords, so a wptr of 100 gives 109.
        const uint32_t next_rptr = ring->wptr + 5 + 4;
        vazodu_ring_write(ring, packet3(PACKET3_MEM_WRITE, 4));
        vazodu_ring_write(ring, lo32(ring->next_rptr_gpu_addr) & ~3u);
        vazodu_ring_write(ring, hi8(ring->next_rptr_gpu_addr) | MEM_WRITE_32_BITS.mask());
        vazodu_ring_write(ring, next_rptr);
        vazodu_ring_write(ring, 0);
    }
    vazodu_ring_write(ring, packet3(PACKET3_INDIRECT_BUFFER, 3));
    vazodu_ring_write(ring, lo32(ib->gpu_addr) & ~3u);
    vazodu_ring_write(ring, hi8(ib->gpu_addr));
    vazodu_ring_write(ring, ib->length_dw);
}

// Returns the fence that signals the end of the copy, or an error pointer. Zero pages copy nothing
// but still yield a fence.
vazodu_fence* r600_copy_cpdma(vazodu_device* rdev, uint64_t src, uint64_t dst, uint32_t num_gpu_pages,
                              reservation_object* resv)
{
    const uint32_t ring_index = rdev->asic->copy.blit_ring_index;
    vazodu_ring* ring = &rdev->ring[ring_index];
    vazodu_sync sync;
    vazodu_sync_create(&sync);
    // Widened before multiplying, since a large page count would overflow 32 bits.
    uint64_t left = uint64_t(num_gpu_pages) * VAZODU_GPU_PAGE_SIZE;
    // Rounded up: 0x200000 bytes is one more than a piece can hold and needs two, the second of a
    // single byte.
    const uint32_t loops = static_cast<uint32_t>((left + CP_DMA_MAX_BYTES - 1) / CP_DMA_MAX_BYTES);
    int r = vazodu_ring_lock(rdev, ring, loops * CP_DMA_DWORDS + COPY_EXTRA_DWORDS);
    if (r) {
        print_log("DRM Error vazodu: moving bo (%d).\n", r);
        vazodu_sync_free(rdev, &sync, nullptr);
        return ERR_PTR<vazodu_fence>(r);
    }
    if (resv)
        vazodu_sync_resv(rdev, &sync, resv, false);
    vazodu_sync_rings(rdev, &sync, ring_index);
    emit_config_reg(ring, WAIT_UNTIL.offset, WAIT_3D_IDLE);
    while (left) {
        const uint32_t piece = left > CP_DMA_MAX_BYTES ? CP_DMA_MAX_BYTES : static_cast<uint32_t>(left);
        left -= piece;
        vazodu_ring_write(ring, packet3(PACKET3_CP_DMA, 5));
        vazodu_ring_write(ring, lo32(src));
        // left is already reduced, so only the last piece carries the sync flag.
        vazodu_ring_write(ring, hi8(src) | CP_DMA_SYNC.make(left == 0));
        vazodu_ring_write(ring, lo32(dst));
        vazodu_ring_write(ring, hi8(dst));
        vazodu_ring_write(ring, piece);
        src += piece;
        dst += piece;
    }
    emit_config_reg(ring, WAIT_UNTIL.offset, WAIT_CP_DMA_IDLE);
    vazodu_fence* fence = nullptr;
    r = vazodu_fence_emit(rdev, &fence, ring_index);
    if (r) {
        // The undo drops everything written since the lock, so no copy runs without a fence to
        // track it.
        vazodu_ring_unlock_undo(rdev, ring);
        vazodu_sync_free(rdev, &sync, nullptr);
        return ERR_PTR<vazodu_fence>(r);
    }
    vazodu_ring_unlock_commit(rdev, ring, false);
    vazodu_sync_free(rdev, &sync, fence);
    return fence;
}

void r600_flush_hdp(vazodu_device* rdev)
{
    // These families flush by a register write followed by a read of VRAM. The value read is
    // dropped but the access itself is needed, which is why the scratch buffer must be mapped.
    // Everything else uses the flush register.
    if (rdev->family >= CHIP_RV770 && rdev->family <= CHIP_RV740 && rdev->vram_scratch.ptr
        && !(rdev->flags & VAZODU_IS_AGP)) {
        wreg(rdev, HDP_DEBUG1, 0);
        (void)rdev->vram_scratch.ptr[0];
        return;
    }
    wreg(rdev, HDP_MEM_COHERENCY_FLUSH_CNTL, 1);
}
