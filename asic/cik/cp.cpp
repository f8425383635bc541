// The graphics command processor of the CIK chips and its ring 0: microcode,
// the start with the default context state, and the packets every CP ring
// (gfx and compute) shares: tests, fences, semaphores, IBs and the CP-DMA
// copy.
#include <array>

#include "asic/cik/cik.h"
#include "asic/cik/regs.h"
#include "asic/r600/r600.h"
#include "device/fence.h"
#include "device/ring.h"
#include "device/sync.h"
#include "device/ttm.h"
#include "device/vazodu_ucode.h"
#include "device/vm.h"
#include "host/lib/byte_reader.h"
#include "host/lib/errno.h"
#include "host/log.h"
#include "host/time.h"

namespace {

using namespace cik;

// The two halves of a 64-bit GPU address, as packets and register pairs take them.
uint32_t lo32(uint64_t v) { return static_cast<uint32_t>(v); }
uint32_t hi32(uint64_t v) { return static_cast<uint32_t>(v >> 32); }

// The default context state: SET_CONTEXT_REG packets of 190 dwords.
constexpr std::array<uint32_t, 190> DEFAULT_STATE = {
    0xc0066900, 0x0, 0x60, 0x0, 0x0, 0x2a, 0x0, 0x0, 0xc0046900, 0x8, 0x0, 0x0, 0x0, 0x0, 0xc0036900, 0xf, 0x0,
    0x0, 0x0, 0xc0016900, 0x80, 0x0, 0xc00d6900, 0x83, 0xffff, 0x0, 0x20002000, 0x0, 0x20002000, 0x0,
    0x20002000, 0x0, 0x20002000, 0xaaaaaaaa, 0x0, 0xf, 0xf, 0xc0226900, 0x94, 0x80000000, 0x20002000,
    0x80000000, 0x20002000, 0x80000000, 0x20002000, 0x80000000, 0x20002000, 0x80000000, 0x20002000, 0x80000000,
    0x20002000, 0x80000000, 0x20002000, 0x80000000, 0x20002000, 0x80000000, 0x20002000, 0x80000000, 0x20002000,
    0x80000000, 0x20002000, 0x80000000, 0x20002000, 0x80000000, 0x20002000, 0x80000000, 0x20002000, 0x80000000,
    0x20002000, 0x80000000, 0x20002000, 0x0, 0x3f800000, 0xc0026900, 0xd9, 0x0, 0x0, 0xc0046900, 0x100,
    0xffffffff, 0x0, 0x0, 0x0, 0xc0026900, 0x105, 0x0, 0x0, 0xc0016900, 0x1e0, 0x0, 0xc00e6900, 0x200,
    0x0, 0x0, 0xcc0010, 0x210, 0x10000, 0x4, 0x100, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0, 0xc0116900, 0x280, 0x0,
    0x0, 0x8, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0, 0xc0026900, 0x292, 0x0, 0x0,
    0xc0016900, 0x2a1, 0x0, 0xc0016900, 0x2a5, 0x0, 0xc0026900, 0x2a8, 0x0, 0x0, 0xc0026900, 0x2ad, 0x0, 0x0,
    0xc0016900, 0x2d5, 0x0, 0xc0016900, 0x2dc, 0xaa00, 0xc0066900, 0x2de, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0,
    0xc0026900, 0x2e5, 0x0, 0x0, 0xc01b6900, 0x2f5, 0x76543210, 0xfedcba98, 0x0, 0x0, 0x5, 0x3f800000,
    0x3f800000, 0x3f800000, 0x3f800000, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0,
    0x0, 0x0, 0xffffffff, 0xffffffff,
};

// Each packet's header counts exactly the words up to the next one.
constexpr bool packets_tile(const std::array<uint32_t, 190>& words)
{
    // The count field in bits 16 to 29 holds the body's words less one, so a packet spans count +
    // 2 words. The first header, 0xc0066900, has count 6 and spans 8 words, which puts the next
    // header, 0xc0046900, at index 8; its count of 4 leads on to index 14.
    size_t at = 0;
    while (at < words.size()) {
        if ((words[at] & 0xC000FF00) != 0xC0006900)
            return false;
        at += 2 + ((words[at] >> 16) & 0x3FFF);
    }
    // A last packet whose count runs past the table ends beyond its size and is refused too.
    return at == words.size();
}
// Checked at compile time: an edit that adds or drops a word without correcting its header stops
// the build.
static_assert(packets_tile(DEFAULT_STATE));

// SET_BASE (4), begin clear state (2), CONTEXT_CONTROL (3), the default
// state, end clear state (2), CLEAR_STATE (2), the two vertex-reuse
// registers (4).
constexpr uint32_t CP_START_DWORDS = DEFAULT_STATE.size() + 17;
// The 190 table words and 4 + 2 + 3 + 2 + 2 + 4 = 17 others. cik_cp_gfx_resume reserves this many
// dwords, so a packet added there must be counted here.
static_assert(CP_START_DWORDS == 207);
constexpr uint32_t VGT_VERTEX_REUSE_BLOCK_CNTL = 790;   // context-register index
constexpr uint32_t CE_PARTITION_BASE = 0x8000;

// Waited after every halt or start of the CP.
constexpr uint32_t CP_SETTLE_US = 50;
constexpr uint32_t CP_RESUME_SETTLE_US = 1000;
// Applies to legacy images; new-format ones carry their size in the header.
constexpr uint32_t CP_UCODE_DWORDS = 2144;   // PFP, ME and CE
constexpr uint32_t CP_JT_DWORD = 2048;       // where a legacy image's jump table starts
// cik_gfx_get_rptr finds the same slot through ring 0's rptr_offs, so that field must agree with
// this offset: byte 1024 is dword 256 of the page.
constexpr uint32_t RPTR_WB_OFFSET = 1024;    // ring 0's read pointer in the writeback page
constexpr uint32_t MAX_HW_CONTEXTS = 8;

// Rounds up to the next power of two: a 1 MiB ring divided by 8 is 131072, which gives 17. It
// holds for v up to 2^31.
uint32_t order_base_2(uint32_t v)
{
    uint32_t order = 0;
    while ((1u << order) < v)
        ++order;
    return order;
}

// The words that store the test value into a scratch register.
uint32_t fill_scratch_test(uint32_t* words, uint32_t scratch)
{
    // The second argument of packet3 is the number of words that follow the header, here two.
    words[0] = packet3(PACKET3_SET_UCONFIG_REG, 2);
    // Registers are addressed in dwords from the start of the UCONFIG range: one 0x100 bytes above
    // the base becomes 0x40.
    words[1] = (scratch - UCONFIG_REG_BASE) >> 2;
    words[2] = VAZODU_TEST_DONE;
    // The number of words filled in, so it must follow any change to the packet.
    return 3;
}

// Every word goes to the same data register, so the address must be set beforehand, as upload
// does. The byte order depends on the image's format: legacy is big-endian, new is little-endian.
void write_ucode(vazodu_device* rdev, reg32 data, const cik_ucode& u)
{
    for (uint32_t i = 0; i < u.dwords; i++) {
        const uint8_t* w = u.words + size_t(i) * 4;
        wreg(rdev, data, u.big_endian ? load_be32(w) : load_le32(w));
    }
}

// One engine's upload through its address/data pair: the address set to 0,
// the words, then the version (legacy: 0 again).
void upload(vazodu_device* rdev, reg32 addr, reg32 data, const cik_ucode& u)
{
    wreg(rdev, addr, 0);
    write_ucode(rdev, data, u);
    wreg(rdev, addr, u.version);
}

// Six dwords per call. The write happens once the earlier work has reached the end of the pipe,
// and data_sel chooses between a plain 32-bit write and one that also raises an interrupt.
void emit_eop(vazodu_ring* ring, uint64_t addr, uint32_t data_sel, uint32_t seq)
{
    vazodu_ring_write(ring, packet3(PACKET3_EVENT_WRITE_EOP, 5));
    vazodu_ring_write(ring, EOP_EVENT);
    vazodu_ring_write(ring, lo32(addr) & ~3u);
    // The upper address bits share this word with data_sel, so the address is cut to 48 bits to
    // keep it out of the selector's field.
    vazodu_ring_write(ring, (hi32(addr) & 0xFFFF) | data_sel);
    vazodu_ring_write(ring, seq);
    // The upper half of the data, not needed for a 32-bit write.
    vazodu_ring_write(ring, 0);
}

// Seven dwords: the header and six more. Source and destination are full 64-bit addresses; the
// byte count must not exceed DMA_DATA_MAX_BYTES, a limit the caller has to keep.
void emit_dma_data(vazodu_ring* ring, uint64_t src, uint64_t dst, uint32_t bytes, uint32_t control)
{
    vazodu_ring_write(ring, packet3(PACKET3_DMA_DATA, 6));
    vazodu_ring_write(ring, control);
    vazodu_ring_write(ring, lo32(src));
    vazodu_ring_write(ring, hi32(src));
    vazodu_ring_write(ring, lo32(dst));
    vazodu_ring_write(ring, hi32(dst));
    vazodu_ring_write(ring, bytes);
}

// Chunks of at most 0x1FFFFF bytes; only the last waits for the copy to
// land (CP sync) before the CP goes on.
constexpr r600_dma_copy_form CPDMA_FORM{
    DMA_DATA_MAX_BYTES,
    7,
    18,
    [](vazodu_ring* ring, uint64_t src, uint64_t dst, uint32_t n) { emit_dma_data(ring, src, dst, n, 0); },
    1,
    [](vazodu_ring* ring, uint64_t src, uint64_t dst, uint32_t n) {
        emit_dma_data(ring, src, dst, n, DMA_DATA_CP_SYNC);
    },
    true,
};

}  // namespace

// The same words cik_cp_gfx_resume writes to the ring. The size that goes with them counts dwords,
// not bytes.
const uint32_t* const cik_default_state = DEFAULT_STATE.data();
const uint32_t cik_default_size = DEFAULT_STATE.size();

// ---- microcode ----

int cik_ucode_parse(const firmware_blob* fw, bool new_fw, uint32_t legacy_dwords, uint32_t legacy_jt_dword,
                    cik_ucode* out)
{
    // On success out points into the firmware blob instead of holding a copy, so the blob must
    // stay loaded while out is used. On failure out may be partly filled and must not be used.
    if (!fw || !fw->data)
        return -EINVAL;
    const byte_reader image(fw->data, fw->size);
    if (!new_fw) {
        // A short legacy image would upload, or copy into the CP table,
        // whatever lies beyond it.
        if (!image.has(0, uint64_t(legacy_dwords) * 4))
            return -EINVAL;
        *out = {fw->data, legacy_dwords, nullptr, 0, true, 0};
        // A zero legacy_jt_dword means the caller wants no jump table, in either format. Otherwise
        // it is the table's place in a legacy image: dword 2048 is byte 8192.
        if (legacy_jt_dword) {
            if (!image.has(uint64_t(legacy_jt_dword) * 4, uint64_t(CIK_JT_DWORDS) * 4))
                return -EINVAL;
            out->jt = fw->data + size_t(legacy_jt_dword) * 4;
            out->jt_dwords = CIK_JT_DWORDS;
        }
        return 0;
    }
    // The end of the jump table's size field in bytes: its dword index plus one, times 4.
    constexpr uint64_t JT_FIELDS_END = (CIK_GFX_HDR_JT_SIZE_DWORD + 1) * 4;
    // The header fields read below must lie inside the image, so its length is checked before any
    // of them.
    if (!image.has(0, legacy_jt_dword ? JT_FIELDS_END : sizeof(common_firmware_header)))
        return -EINVAL;
    const uint32_t size = image.le32(offsetof(common_firmware_header, ucode_size_bytes));
    const uint32_t offset = image.le32(offsetof(common_firmware_header, ucode_array_offset_bytes));
    // The microcode's offset and size come from the image itself and are checked before a pointer
    // is built from them. The dword count rounds down, so up to three odd trailing bytes are not
    // uploaded.
    if (!image.has(offset, size))
        return -EINVAL;
    *out = {fw->data + offset, size / 4, nullptr, 0, false, image.le32(offsetof(common_firmware_header, ucode_version))};
    if (legacy_jt_dword) {
        // Offset and size in dwords, from outside: checked in 64 bits.
        const uint64_t jt_offset = uint64_t(image.le32(CIK_GFX_HDR_JT_OFFSET_DWORD * 4)) * 4;
        const uint64_t jt_bytes = uint64_t(image.le32(CIK_GFX_HDR_JT_SIZE_DWORD * 4)) * 4;
        // The table must fit the CP table it is copied into and lie inside the image. A count of
        // 0x40000000 dwords would wrap to 0 bytes in 32 bits and pass; in 64 bits it is 4 GiB and
        // fails.
        if (jt_bytes > CIK_CP_TABLE_BYTES || !image.has(jt_offset, jt_bytes))
            return -EINVAL;
        out->jt = fw->data + jt_offset;
        out->jt_dwords = static_cast<uint32_t>(jt_bytes / 4);
    }
    return 0;
}

void cik_cp_gfx_enable(vazodu_device* rdev, bool enable)
{
    if (enable) {
        wreg(rdev, CP_ME_CNTL, 0);
    } else {
        // If buffer copies run on ring 0, halting it takes away the way to move data into VRAM the
        // CPU can't reach. Allocation is therefore limited to the visible part until
        // cik_cp_gfx_resume lifts the limit.
        if (rdev->asic->copy.copy_ring_index == VAZODU_RING_GFX)
            vazodu_ttm_set_active_vram_size(rdev, rdev->mc.visible_vram_size);
        wreg(rdev, CP_ME_CNTL, CP_ME_HALT_ALL);
        rdev->ring[VAZODU_RING_GFX].ready = false;
    }
    delay_us(CP_SETTLE_US);
}

int cik_cp_gfx_load_microcode(vazodu_device* rdev)
{
    // Every image is checked before the CP is halted: a refused one leaves
    // the CP as it was.
    cik_ucode pfp, ce, me;
    if (cik_ucode_parse(rdev->pfp_fw, rdev->new_fw, CP_UCODE_DWORDS, CP_JT_DWORD, &pfp)
        || cik_ucode_parse(rdev->ce_fw, rdev->new_fw, CP_UCODE_DWORDS, CP_JT_DWORD, &ce)
        || cik_ucode_parse(rdev->me_fw, rdev->new_fw, CP_UCODE_DWORDS, CP_JT_DWORD, &me))
        return -EINVAL;
    // Only new-format images begin with this header; a legacy image is bare microcode.
    if (rdev->new_fw) {
        for (const firmware_blob* fw : {rdev->pfp_fw, rdev->ce_fw, rdev->me_fw})
            vazodu_ucode_print_gfx_hdr(reinterpret_cast<const common_firmware_header*>(fw->data));
    }
    // The engines must not run while their microcode is replaced. They stay halted after this
    // function, until cik_cp_gfx_resume starts them.
    cik_cp_gfx_enable(rdev, false);
    upload(rdev, CP_PFP_UCODE_ADDR, CP_PFP_UCODE_DATA, pfp);
    upload(rdev, CP_CE_UCODE_ADDR, CP_CE_UCODE_DATA, ce);
    upload(rdev, CP_ME_RAM_WADDR, CP_ME_RAM_DATA, me);
    // With a new-format image the ME's read address is given the version as well.
    if (rdev->new_fw)
        wreg(rdev, CP_ME_RAM_RADDR, me.version);
    return 0;
}

// ---- resume ----

int cik_cp_gfx_resume(vazodu_device* rdev)
{
    // Expects the microcode to be loaded and the CP halted. The ring registers are set first, then
    // the CP is started, the start packets are queued, and the ring test decides whether the start
    // succeeded.
    vazodu_ring* ring = &rdev->ring[VAZODU_RING_GFX];
    wreg(rdev, CP_SEM_WAIT_TIMER, 0);
    if (rdev->family != CHIP_HAWAII)
        wreg(rdev, CP_SEM_INCOMPLETE_TIMER_CNTL, 0);
    wreg(rdev, CP_RB_WPTR_DELAY, 0);
    wreg(rdev, CP_RB_VMID, 0);
    wreg(rdev, SCRATCH_ADDR, lo32(rdev->wb.gpu_addr >> SCRATCH_ADDR_SHIFT));

    // The size field holds the log2 of the ring's bytes over 8, ORed in below the block size.
    uint32_t cntl = RB_BLKSZ_DEFAULT | order_base_2(ring->ring_size / 8);
    // The extra bit lets the read pointer be written while the pointers are reset. The second
    // write of CP_RB0_CNTL, after the delay, leaves it out again.
    wreg(rdev, CP_RB0_CNTL, cntl | RB_RPTR_WR_ENA.mask());
    ring->wptr = 0;
    wreg(rdev, CP_RB0_WPTR, ring->wptr);
    const uint64_t rptr_addr = rdev->wb.gpu_addr + RPTR_WB_OFFSET;
    wreg(rdev, CP_RB0_RPTR_ADDR, lo32(rptr_addr) & ~3u);
    wreg(rdev, CP_RB0_RPTR_ADDR_HI, hi32(rptr_addr) & 0xFF);
    // With an empty mask no scratch register is mirrored to memory.
    wreg(rdev, SCRATCH_UMSK, 0);
    // Without writeback the hardware is told not to report its read pointer to memory, and
    // cik_gfx_get_rptr reads the register instead.
    if (!rdev->wb.enabled)
        cntl |= RB_NO_UPDATE.mask();
    delay_us(CP_RESUME_SETTLE_US);
    wreg(rdev, CP_RB0_CNTL, cntl);
    // The ring's base is given in 256-byte units, so the ring must start on such a boundary.
    wreg(rdev, CP_RB0_BASE, lo32(ring->gpu_addr >> 8));
    wreg(rdev, CP_RB0_BASE_HI, hi32(ring->gpu_addr >> 8));
    // The register takes the highest context number, so 8 contexts are written as 7.
    wreg(rdev, CP_MAX_CONTEXT, MAX_HW_CONTEXTS - 1);
    wreg(rdev, CP_ENDIAN_SWAP, 0);
    wreg(rdev, CP_DEVICE_ID, 1);

    cik_cp_gfx_enable(rdev, true);
    // A failed lock is only logged: the start packets are then left out and the ring test below
    // still determines the result.
    int r = vazodu_ring_lock(rdev, ring, CP_START_DWORDS);
    if (r) {
        print_log("DRM Error vazodu: cp failed to lock ring (%d).\n", r);
    } else {
        // The constant engine's partition of its RAM.
        vazodu_ring_write(ring, packet3(PACKET3_SET_BASE, 3));
        vazodu_ring_write(ring, 3);
        vazodu_ring_write(ring, CE_PARTITION_BASE);
        vazodu_ring_write(ring, CE_PARTITION_BASE);
        vazodu_ring_write(ring, packet3(PACKET3_PREAMBLE_CNTL, 1));
        // The context registers set between this marker and the end marker make up the clear
        // state, which the CLEAR_STATE packet after them loads.
        vazodu_ring_write(ring, PREAMBLE_BEGIN_CLEAR_STATE);
        vazodu_ring_write(ring, packet3(PACKET3_CONTEXT_CONTROL, 2));
        vazodu_ring_write(ring, 0x80000000);
        vazodu_ring_write(ring, 0x80000000);
        for (uint32_t v : DEFAULT_STATE)
            vazodu_ring_write(ring, v);
        vazodu_ring_write(ring, packet3(PACKET3_PREAMBLE_CNTL, 1));
        vazodu_ring_write(ring, PREAMBLE_END_CLEAR_STATE);
        vazodu_ring_write(ring, packet3(PACKET3_CLEAR_STATE, 1));
        vazodu_ring_write(ring, 0);
        vazodu_ring_write(ring, packet3(PACKET3_SET_CONTEXT_REG, 3));
        // One start index followed by two values writes two neighbouring registers: 790 gets 0x0E
        // and 791 gets 0x10.
        vazodu_ring_write(ring, VGT_VERTEX_REUSE_BLOCK_CNTL);
        vazodu_ring_write(ring, 0x0E);
        vazodu_ring_write(ring, 0x10);
        vazodu_ring_unlock_commit(rdev, ring, false);
    }

    r = vazodu_ring_start_test(rdev, VAZODU_RING_GFX);
    // A failed test returns before the VRAM limit is lifted, so memory stays restricted to the
    // visible part when ring 0 was to do the copies.
    if (r)
        return r;
    if (rdev->asic->copy.copy_ring_index == VAZODU_RING_GFX)
        vazodu_ttm_set_active_vram_size(rdev, rdev->mc.real_vram_size);
    return 0;
}

// The CP is halted before its ring buffer is freed, because it would otherwise go on fetching from
// it. The compute side halts its own engine in cik_cp_compute_fini.
void cik_cp_fini(vazodu_device* rdev)
{
    cik_cp_gfx_enable(rdev, false);
    vazodu_ring_fini(rdev, &rdev->ring[VAZODU_RING_GFX]);
    cik_cp_compute_fini(rdev);
}

// ---- ring operations ----

uint32_t cik_gfx_get_rptr(vazodu_device* rdev, vazodu_ring* ring)
{
    if (rdev->wb.enabled)
        return rdev->wb.wb[ring->rptr_offs / 4];
    return rreg(rdev, CP_RB0_RPTR);
}

// Read from the register even with writeback on, unlike the compute rings, whose write pointer
// lives in a writeback slot.
uint32_t cik_gfx_get_wptr(vazodu_device* rdev, vazodu_ring*) { return rreg(rdev, CP_RB0_WPTR); }

void cik_gfx_set_wptr(vazodu_device* rdev, vazodu_ring* ring)
{
    // PCI writes are posted, so the read that follows pushes this one out to the chip before the
    // function returns.
    wreg(rdev, CP_RB0_WPTR, ring->wptr);
    (void)rreg(rdev, CP_RB0_WPTR);
}

int cik_ring_test(vazodu_device* rdev, vazodu_ring* ring)
{
    // fill_scratch_test supplies the packet, and the shared helper passes it the scratch register
    // to write. The IB test below uses the same words.
    return vazodu_scratch_ring_test(rdev, ring, fill_scratch_test);
}

int cik_ib_test(vazodu_device* rdev, vazodu_ring* ring)
{
    constexpr long IB_TEST_TICKS = 100;   // one second
    return vazodu_scratch_ib_test(rdev, ring->idx, fill_scratch_test, IB_TEST_TICKS);
}

void cik_gfx_fence_emit(vazodu_device* rdev, vazodu_fence* fence)
{
    vazodu_ring* ring = &rdev->ring[fence->ring];
    const uint64_t addr = rdev->fence_drv[fence->ring].gpu_addr;
    // The first end-of-pipe write (the number before, no interrupt) flushes
    // the caches the second one's value must not overtake.
    emit_eop(ring, addr, EOP_DATA_32, lo32(fence->seq - 1));
    // For fence 42 the address first receives 41 and then 42 with the interrupt, so a reader
    // between the two still sees a number below this fence's. Together the two packets take 12
    // dwords.
    emit_eop(ring, addr, EOP_DATA_32_INT, lo32(fence->seq));
}

// The compute rings use RELEASE_MEM, seven dwords, and a single write. The data selector has a
// word of its own here, so the upper address half needs no masking as it does in emit_eop.
void cik_compute_fence_emit(vazodu_device* rdev, vazodu_fence* fence)
{
    vazodu_ring* ring = &rdev->ring[fence->ring];
    const uint64_t addr = rdev->fence_drv[fence->ring].gpu_addr;
    vazodu_ring_write(ring, packet3(PACKET3_RELEASE_MEM, 6));
    vazodu_ring_write(ring, EOP_EVENT);
    vazodu_ring_write(ring, EOP_DATA_32_INT);
    vazodu_ring_write(ring, lo32(addr) & ~3u);
    vazodu_ring_write(ring, hi32(addr));
    vazodu_ring_write(ring, lo32(fence->seq));
    vazodu_ring_write(ring, 0);
}

bool cik_semaphore_emit(vazodu_device*, vazodu_ring* ring, vazodu_semaphore* semaphore, bool wait)
{
    const uint64_t addr = semaphore->gpu_addr;
    vazodu_ring_write(ring, packet3(PACKET3_MEM_SEMAPHORE, 2));
    vazodu_ring_write(ring, lo32(addr));
    // The wait or signal choice shares this word with address bits 32 to 47.
    vazodu_ring_write(ring, (wait ? SEMAPHORE_WAIT : SEMAPHORE_SIGNAL) | (hi32(addr) & 0xFFFF));
    // The PFP fetches ahead of the ME: on ring 0 it must wait too.
    if (wait && ring->idx == VAZODU_RING_GFX) {
        vazodu_ring_write(ring, packet3(PACKET3_PFP_SYNC_ME, 1));
        vazodu_ring_write(ring, 0);
    }
    // Reports the semaphore as emitted whatever the input; no case here refuses it.
    return true;
}

void cik_ib_execute(vazodu_device* rdev, vazodu_ib* ib)
{
    vazodu_ring* ring = &rdev->ring[ib->ring];
    // The VM's id is looked up for the ring this IB runs on. Without a VM it is 0.
    const uint32_t vmid = ib->vm ? ib->vm->ids[ib->ring].id : 0;
    uint32_t header;
    if (ib->is_const_ib) {
        // A constant IB is preceded by a buffer switch and leaves no progress note; that is
        // written only for the other IBs.
        vazodu_ring_write(ring, packet3(PACKET3_SWITCH_BUFFER, 1));
        vazodu_ring_write(ring, 0);
        header = packet3(PACKET3_INDIRECT_BUFFER_CONST, 3);
    } else {
        // Where the ring will be once this IB is fetched, for the lockup
        // test's progress: this note and the IB packet on.
        if (ring->rptr_save_reg) {
            vazodu_ring_write(ring, packet3(PACKET3_SET_UCONFIG_REG, 2));
            vazodu_ring_write(ring, (ring->rptr_save_reg - UCONFIG_REG_BASE) >> 2);
            vazodu_ring_write(ring, ring->wptr + 3 + 4);
        } else if (rdev->wb.enabled) {
            // Computed before any word of the note is written. The note takes 5 dwords and the IB
            // packet 4, so from write pointer 100 the value is 109, the position just past the IB
            // packet.
            const uint32_t next = ring->wptr + 5 + 4;
            vazodu_ring_write(ring, packet3(PACKET3_WRITE_DATA, 4));
            vazodu_ring_write(ring, WRITE_DATA_TO_MEMORY_CONFIRMED);
            vazodu_ring_write(ring, lo32(ring->next_rptr_gpu_addr) & ~3u);
            vazodu_ring_write(ring, hi32(ring->next_rptr_gpu_addr));
            vazodu_ring_write(ring, next);
        }
        header = packet3(PACKET3_INDIRECT_BUFFER, 3);
    }
    vazodu_ring_write(ring, header);
    vazodu_ring_write(ring, lo32(ib->gpu_addr) & ~3u);
    vazodu_ring_write(ring, hi32(ib->gpu_addr) & 0xFFFF);
    // The length in dwords shares this word with the VMID and the valid flag, so it must stay
    // below the VMID field's bits.
    vazodu_ring_write(ring, ib->length_dw | IB_VMID.make(vmid) | IB_VALID);
}

// Returns success without reading the IB.
int cik_ib_parse(vazodu_device*, vazodu_ib*) { return 0; }

vazodu_fence* cik_copy_cpdma(vazodu_device* rdev, uint64_t src, uint64_t dst, uint32_t num_gpu_pages,
                             reservation_object* resv)
{
    // The form supplies the packets and the chunk limit. With 4 KiB pages, 1024 pages are 4194304
    // bytes; two chunks of 0x1FFFFF cover only 4194302, so a third is needed.
    return r600_dma_copy_pages(rdev, src, dst, num_gpu_pages, resv, CPDMA_FORM);
}
