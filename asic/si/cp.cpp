// The command processor's rings as SI drives them: the start that sets the
// default context state, the fence at the end of the pipe, and the IBs run
// under their VM id with the constant engine's IBs ahead of them.
#include "asic/si/si.h"

#include <array>

#include "asic/r600/regs.h"
#include "device/fence.h"
#include "device/ring.h"
#include "device/vm.h"
#include "host/log.h"

namespace {

using r600::packet3;

uint32_t lo32(uint64_t v) { return static_cast<uint32_t>(v); }

constexpr uint32_t SET_CONFIG_REG = 0x68, SURFACE_SYNC = 0x43, EVENT_WRITE_EOP = 0x47, WRITE_DATA = 0x37;
constexpr uint32_t ME_INITIALIZE = 0x44, SET_BASE = 0x11, PREAMBLE_CNTL = 0x4a, CONTEXT_CONTROL = 0x28;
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
