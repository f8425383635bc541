// The command processor's rings as SI drives them: the start that sets the
// default context state, the fence at the end of the pipe, and the IBs run
// under their VM id with the constant engine's IBs ahead of them.
#include "asic/si/si.h"

#include <array>
#include <bit>

#include "asic/r600/r600.h"
#include "asic/r600/regs.h"
#include "asic/si/regs.h"
#include "device/fence.h"
#include "device/ring.h"
#include "device/ttm.h"
#include "device/vm.h"
#include "host/lib/byte_reader.h"
#include "host/lib/errno.h"
#include "host/log.h"
#include "host/time.h"

namespace {

using r600::packet3;

uint32_t lo32(uint64_t v) { return static_cast<uint32_t>(v); }

constexpr uint32_t SET_CONFIG_REG = 0x68, SURFACE_SYNC = 0x43, EVENT_WRITE_EOP = 0x47, WRITE_DATA = 0x37;
constexpr uint32_t ME_INITIALIZE = 0x44, SET_BASE = 0x11, CONTEXT_CONTROL = 0x28;
constexpr uint32_t CLEAR_STATE = 0x12, SET_CONTEXT_REG = 0x69, SWITCH_BUFFER = 0x8b;
constexpr uint32_t INDIRECT_BUFFER_CONST = 0x31, INDIRECT_BUFFER = 0x32;
constexpr uint32_t SET_CONFIG_REG_BASE = 0x8000;
constexpr uint32_t CP_COHER_CNTL2 = 0x85e8;   // the VM id the next cache flush covers

// The default context state, 196 dwords of SET_CONTEXT_REG packets.
constexpr std::array<uint32_t, 196> DEFAULT_STATE = {
    0xc0066900, 0x0, 0x60, 0x0, 0x0, 0x2a, 0x0, 0x0, 0xc0046900, 0x8, 0x0, 0x0, 0x0, 0x0, 0xc0036900, 0xf, 0x0,
    0x0, 0x0, 0xc0016900, 0x80, 0x0, 0xc00d6900, 0x83, 0xffff, 0x0, 0x20002000, 0x0, 0x20002000, 0x0,
    0x20002000, 0x0, 0x20002000, 0xaaaaaaaa, 0x0, 0xf, 0xf, 0xc0226900, 0x94, 0x80000000, 0x20002000,
    0x80000000, 0x20002000, 0x80000000, 0x20002000, 0x80000000, 0x20002000, 0x80000000, 0x20002000, 0x80000000,
    0x20002000, 0x80000000, 0x20002000, 0x80000000, 0x20002000, 0x80000000, 0x20002000, 0x80000000, 0x20002000,
    0x80000000, 0x20002000, 0x80000000, 0x20002000, 0x80000000, 0x20002000, 0x80000000, 0x20002000, 0x80000000,
    0x20002000, 0x80000000, 0x20002000, 0x0, 0x3f800000, 0xc0026900, 0xd9, 0x0, 0x0, 0xc0046900, 0x100,
    0xffffffff, 0x0, 0x0, 0x0, 0xc0046900, 0x105, 0x0, 0x0, 0x0, 0x0, 0xc0016900, 0x1e0, 0x0, 0xc00e6900, 0x200,
    0x0, 0x0, 0xcc0010, 0x210, 0x10000, 0x4, 0x100, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0, 0xc0116900, 0x280, 0x0,
    0x0, 0x8, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0, 0xc0026900, 0x292, 0x0, 0x0,
    0xc0016900, 0x2a1, 0x0, 0xc0016900, 0x2a5, 0x0, 0xc0026900, 0x2a8, 0x0, 0x0, 0xc0026900, 0x2ad, 0x0, 0x0,
    0xc0016900, 0x2d5, 0x0, 0xc0016900, 0x2dc, 0xaa00, 0xc0066900, 0x2de, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0,
    0xc0026900, 0x2e5, 0x0, 0x0, 0xc01b6900, 0x2f5, 0x76543210, 0xfedcba98, 0x0, 0x0, 0x5, 0x3f800000,
    0x3f800000, 0x3f800000, 0x3f800000, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0,
    0x0, 0x0, 0xffffffff, 0xffffffff, 0xc0026900, 0x316, 0xe, 0x10,
};

// ME initialisation (7) and the constant engine's partition (4).
constexpr uint32_t ME_INIT_DWORDS = 11;
// Around the default state: begin clear state (2), context control (3), end
// clear state (2), CLEAR_STATE (2) and the two vertex-reuse registers (4).
// Every dword written is reserved: a count short of it overruns the lock.
constexpr uint32_t CP_START_DWORDS = DEFAULT_STATE.size() + 13;

constexpr uint32_t SHADER_TYPE_COMPUTE = 0x2;   // header bit of a compute-shader packet
constexpr uint32_t CP_RINGS = 3;
constexpr uint32_t CP_ENABLE_SETTLE_US = 50;
constexpr uint32_t CP_RESUME_SETTLE_US = 1000;
constexpr uint32_t COMPUTE_CLEAR_STATE_DWORDS = 2;

// Flush the texture and shader caches over the whole address space, for the
// VM id given.
void flush_read_caches(vazodu_ring* ring, uint32_t vmid)
{
    vazodu_ring_write(ring, packet3(SET_CONFIG_REG, 2));
    vazodu_ring_write(ring, (CP_COHER_CNTL2 - SET_CONFIG_REG_BASE) >> 2);
    vazodu_ring_write(ring, vmid);
    vazodu_ring_write(ring, packet3(SURFACE_SYNC, 4));
    vazodu_ring_write(ring, 0x28c00000);
    vazodu_ring_write(ring, 0xffffffff);
    vazodu_ring_write(ring, 0);
    vazodu_ring_write(ring, 10);
}

}  // namespace

const uint32_t* const si_default_state = DEFAULT_STATE.data();
const uint32_t si_default_size = DEFAULT_STATE.size();

int si_cp_start(vazodu_device* rdev, uint32_t max_hw_contexts)
{
    vazodu_ring* ring = &rdev->ring[VAZODU_RING_GFX];
    int r = vazodu_ring_lock(rdev, ring, ME_INIT_DWORDS);
    if (r) {
        print_log("DRM Error vazodu: cp failed to lock ring (%d).\n", r);
        return r;
    }
    vazodu_ring_write(ring, packet3(ME_INITIALIZE, 6));
    vazodu_ring_write(ring, 0x1);
    vazodu_ring_write(ring, 0x0);
    vazodu_ring_write(ring, max_hw_contexts - 1);
    vazodu_ring_write(ring, 0x10000);
    vazodu_ring_write(ring, 0);
    vazodu_ring_write(ring, 0);
    // The constant engine's partition of its RAM.
    vazodu_ring_write(ring, packet3(SET_BASE, 3));
    vazodu_ring_write(ring, 3);
    vazodu_ring_write(ring, 0xc000);
    vazodu_ring_write(ring, 0xe000);
    vazodu_ring_unlock_commit(rdev, ring, false);
    // The engines run the initialisation before the state that follows.
    si_cp_enable(rdev, true);

    r = vazodu_ring_lock(rdev, ring, CP_START_DWORDS);
    if (r) {
        print_log("DRM Error vazodu: cp failed to lock ring (%d).\n", r);
        return r;
    }
    vazodu_ring_write(ring, 0xc0004a00);   // begin clear state
    vazodu_ring_write(ring, 0x20000000);
    vazodu_ring_write(ring, packet3(CONTEXT_CONTROL, 2));
    vazodu_ring_write(ring, 0x80000000);
    vazodu_ring_write(ring, 0x80000000);
    for (uint32_t v : DEFAULT_STATE)
        vazodu_ring_write(ring, v);
    vazodu_ring_write(ring, 0xc0004a00);   // end clear state
    vazodu_ring_write(ring, 0x30000000);
    vazodu_ring_write(ring, packet3(CLEAR_STATE, 1));
    vazodu_ring_write(ring, 0);
    vazodu_ring_write(ring, packet3(SET_CONTEXT_REG, 3));
    vazodu_ring_write(ring, 0x316);
    vazodu_ring_write(ring, 0xe);
    vazodu_ring_write(ring, 0x10);
    vazodu_ring_unlock_commit(rdev, ring, false);
    return 0;
}

void si_fence_emit(vazodu_device* rdev, vazodu_fence* fence)
{
    vazodu_ring* ring = &rdev->ring[fence->ring];
    const uint64_t addr = rdev->fence_drv[fence->ring].gpu_addr;
    flush_read_caches(ring, 0);
    // End of pipe: write the low 32 bits of the sequence number and interrupt.
    vazodu_ring_write(ring, packet3(EVENT_WRITE_EOP, 5));
    vazodu_ring_write(ring, 0x514);
    vazodu_ring_write(ring, lo32(addr));
    vazodu_ring_write(ring, (static_cast<uint32_t>(addr >> 32) & 0xff) | 0x22000000);
    vazodu_ring_write(ring, lo32(fence->seq));
    vazodu_ring_write(ring, 0);
}

void si_ib_execute(vazodu_device* rdev, vazodu_ib* ib)
{
    vazodu_ring* ring = &rdev->ring[ib->ring];
    const uint32_t vmid = ib->vm ? ib->vm->ids[ib->ring].id : 0;
    uint32_t header;
    if (ib->is_const_ib) {
        // The constant engine switches to its other buffer first.
        vazodu_ring_write(ring, packet3(SWITCH_BUFFER, 1));
        vazodu_ring_write(ring, 0);
        header = packet3(INDIRECT_BUFFER_CONST, 3);
    } else {
        // Where the ring will be once this submission is fetched, for the
        // lockup test's progress
        // (this packet, the IB's 4 and the flush's 8 dwords on).
        const uint32_t wptr = ring->wptr;
        if (ring->rptr_save_reg) {
            vazodu_ring_write(ring, packet3(SET_CONFIG_REG, 2));
            vazodu_ring_write(ring, (ring->rptr_save_reg - SET_CONFIG_REG_BASE) >> 2);
            vazodu_ring_write(ring, wptr + 3 + 4 + 8);
        } else if (rdev->wb.enabled) {
            vazodu_ring_write(ring, packet3(WRITE_DATA, 4));
            vazodu_ring_write(ring, 0x100);
            vazodu_ring_write(ring, lo32(ring->next_rptr_gpu_addr) & ~3u);
            vazodu_ring_write(ring, static_cast<uint32_t>(ring->next_rptr_gpu_addr >> 32));
            vazodu_ring_write(ring, wptr + 5 + 4 + 8);
        }
        header = packet3(INDIRECT_BUFFER, 3);
    }
    vazodu_ring_write(ring, header);
    vazodu_ring_write(ring, lo32(ib->gpu_addr) & ~3u);
    vazodu_ring_write(ring, static_cast<uint32_t>(ib->gpu_addr >> 32) & 0xffff);
    vazodu_ring_write(ring, ib->length_dw | vmid << 24);
    if (!ib->is_const_ib)
        flush_read_caches(ring, vmid);
}

// ---- microcode ----

int si_ucode_image_words(const firmware_blob* fw, bool new_fw, uint32_t legacy_dwords,
                         void (*print_hdr)(const common_firmware_header*), si_ucode_words* words)
{
    if (!fw || !fw->data)
        return -EINVAL;
    const byte_reader image(fw->data, fw->size);
    if (!new_fw) {
        // A short legacy image would upload whatever lies beyond it.
        if (!image.has(0, uint64_t(legacy_dwords) * 4))
            return -EINVAL;
        *words = {fw->data, legacy_dwords, true};
        return 0;
    }
    if (!image.has(0, sizeof(common_firmware_header)))
        return -EINVAL;
    print_hdr(reinterpret_cast<const common_firmware_header*>(fw->data));
    const uint32_t size = image.le32(offsetof(common_firmware_header, ucode_size_bytes));
    const uint32_t offset = image.le32(offsetof(common_firmware_header, ucode_array_offset_bytes));
    if (!image.has(offset, size))
        return -EINVAL;
    *words = {fw->data + offset, size / 4, false};
    return 0;
}

void si_ucode_write(vazodu_device* rdev, uint32_t data_reg, const si_ucode_words& words)
{
    for (uint32_t i = 0; i < words.dwords; i++) {
        const uint8_t* w = words.data + size_t(i) * 4;
        wreg(rdev, data_reg, words.big_endian ? load_be32(w) : load_le32(w));
    }
}

// ---- enable, microcode, resume ----

void si_cp_enable(vazodu_device* rdev, bool enable)
{
    if (enable) {
        wreg(rdev, si::CP_ME_CNTL, 0);
    } else {
        if (rdev->asic->copy.copy_ring_index == VAZODU_RING_GFX)
            vazodu_ttm_set_active_vram_size(rdev, rdev->mc.visible_vram_size);
        wreg(rdev, si::CP_ME_CNTL, si::CP_ME_HALT_ALL);
        wreg(rdev, si::SCRATCH_UMSK, 0);
        for (uint32_t i = 0; i < CP_RINGS; i++)
            rdev->ring[i].ready = false;
    }
    delay_us(CP_ENABLE_SETTLE_US);
}

int si_cp_load_microcode(vazodu_device* rdev)
{
    // Every image is checked before the CP is halted: a refused one leaves
    // the CP as it was.
    si_ucode_words pfp, ce, me;
    if (si_ucode_image_words(rdev->pfp_fw, rdev->new_fw, si::PFP_UCODE_DWORDS, vazodu_ucode_print_gfx_hdr, &pfp)
        || si_ucode_image_words(rdev->ce_fw, rdev->new_fw, si::CE_UCODE_DWORDS, vazodu_ucode_print_gfx_hdr, &ce)
        || si_ucode_image_words(rdev->me_fw, rdev->new_fw, si::ME_UCODE_DWORDS, vazodu_ucode_print_gfx_hdr, &me))
        return -EINVAL;
    si_cp_enable(rdev, false);
    wreg(rdev, si::CP_PFP_UCODE_ADDR, 0);
    si_ucode_write(rdev, si::CP_PFP_UCODE_DATA.offset, pfp);
    wreg(rdev, si::CP_PFP_UCODE_ADDR, 0);
    wreg(rdev, si::CP_CE_UCODE_ADDR, 0);
    si_ucode_write(rdev, si::CP_CE_UCODE_DATA.offset, ce);
    wreg(rdev, si::CP_CE_UCODE_ADDR, 0);
    wreg(rdev, si::CP_ME_RAM_WADDR, 0);
    si_ucode_write(rdev, si::CP_ME_RAM_DATA.offset, me);
    wreg(rdev, si::CP_ME_RAM_WADDR, 0);

    wreg(rdev, si::CP_PFP_UCODE_ADDR, 0);
    wreg(rdev, si::CP_CE_UCODE_ADDR, 0);
    wreg(rdev, si::CP_ME_RAM_WADDR, 0);
    wreg(rdev, si::CP_ME_RAM_RADDR, 0);
    return 0;
}

int si_cp_resume(vazodu_device* rdev)
{
    si_enable_gui_idle_interrupt(rdev, false);

    wreg(rdev, si::CP_SEM_WAIT_TIMER, 0);
    wreg(rdev, si::CP_SEM_INCOMPLETE_TIMER_CNTL, 0);
    wreg(rdev, si::CP_RB_WPTR_DELAY, 0);
    wreg(rdev, si::CP_DEBUG, 0);
    wreg(rdev, si::SCRATCH_ADDR, lo32(rdev->wb.gpu_addr >> 8));

    for (uint32_t i = 0; i < CP_RINGS; i++) {
        const si::cp_ring_regs& regs = si::CP_RING[i];
        vazodu_ring* ring = &rdev->ring[i];
        // The size code is log2 of the ring's 8-byte units, rounded up.
        const uint32_t units = ring->ring_size / 8;
        uint32_t cntl = (units > 1 ? std::bit_width(units - 1) : 0) | si::RB_CNTL_BLOCK;
        // Both pointers back to the start: a read pointer left where an
        // earlier run stopped would replay that run's words.
        wreg(rdev, regs.cntl, cntl | si::RB_RPTR_WR_ENA.mask());
        ring->wptr = 0;
        wreg(rdev, regs.rptr, 0);
        wreg(rdev, regs.wptr, ring->wptr);
        const uint64_t rptr_addr = rdev->wb.gpu_addr + regs.wb_offset;
        wreg(rdev, regs.rptr_addr, lo32(rptr_addr) & ~3u);
        wreg(rdev, regs.rptr_addr_hi, static_cast<uint32_t>(rptr_addr >> 32) & 0xff);
        // Only ring 0 owns the scratch writeback and its no-update bit.
        if (i == VAZODU_RING_GFX) {
            if (rdev->wb.enabled) {
                wreg(rdev, si::SCRATCH_UMSK, 0xff);
            } else {
                cntl |= si::RB_NO_UPDATE.mask();
                wreg(rdev, si::SCRATCH_UMSK, 0);
            }
        }
        delay_us(CP_RESUME_SETTLE_US);
        wreg(rdev, regs.cntl, cntl);
        wreg(rdev, regs.base, lo32(ring->gpu_addr >> 8));
    }

    int r = si_cp_start(rdev, rdev->si.max_hw_contexts);
    if (r)
        return r;
    for (uint32_t i = 0; i < CP_RINGS; i++) {
        vazodu_ring* ring = &rdev->ring[i];
        r = vazodu_ring_lock(rdev, ring, COMPUTE_CLEAR_STATE_DWORDS);
        if (r) {
            print_log("DRM Error vazodu: cp failed to lock ring (%d).\n", r);
            return r;
        }
        vazodu_ring_write(ring, packet3(CLEAR_STATE, 1) | SHADER_TYPE_COMPUTE);
        vazodu_ring_write(ring, 0);
        vazodu_ring_unlock_commit(rdev, ring, false);
    }

    for (uint32_t i = 0; i < CP_RINGS; i++)
        rdev->ring[i].ready = true;
    r = rdev->asic->ring[VAZODU_RING_GFX]->ring_test(rdev, &rdev->ring[VAZODU_RING_GFX]);
    if (r) {
        for (uint32_t i = 0; i < CP_RINGS; i++)
            rdev->ring[i].ready = false;
        return r;
    }
    // A compute ring that fails its test stays down alone.
    for (uint32_t i : {VAZODU_RING_CP1, VAZODU_RING_CP2}) {
        if (rdev->asic->ring[i]->ring_test(rdev, &rdev->ring[i]))
            rdev->ring[i].ready = false;
    }

    si_enable_gui_idle_interrupt(rdev, true);
    if (rdev->asic->copy.copy_ring_index == VAZODU_RING_GFX)
        vazodu_ttm_set_active_vram_size(rdev, rdev->mc.real_vram_size);
    return 0;
}

void si_cp_fini(vazodu_device* rdev)
{
    si_cp_enable(rdev, false);
    for (uint32_t i = 0; i < CP_RINGS; i++) {
        vazodu_ring* ring = &rdev->ring[i];
        vazodu_ring_fini(rdev, ring);
        if (ring->rptr_save_reg) {
            vazodu_scratch_free(rdev, ring->rptr_save_reg);
            ring->rptr_save_reg = 0;
        }
    }
}
