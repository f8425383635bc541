// The command processor of CAYMAN and ARUBA (one CP serving rings 0, 1 and
// 2), its ring operations, and the eight VM contexts: context 0 maps the
// GART, contexts 1-7 the address spaces of user submissions.
#include <array>

#include "asic/ni/regs.h"
#include "asic/ni/ni.h"
#include "asic/evergreen/cs.h"
#include "asic/evergreen/regs.h"
#include "asic/ni/vm_ib.h"
#include "asic/r600/ib_start.h"
#include "asic/r600/r600.h"
#include "asic/r600/regs.h"
#include "asic/rv770/rv770.h"
#include "device/fence.h"
#include "device/gart.h"
#include "device/ib.h"
#include "device/vm.h"
#include "host/firmware.h"
#include "host/lib/byte_reader.h"
#include "host/lib/errno.h"
#include "host/log.h"
#include "host/time.h"

using evergreen::packet3;

namespace {

// Milliseconds the soft reset is held in cayman_cp_resume, spent as 15 one-millisecond delays.
constexpr uint32_t CP_RESET_SETTLE_MS = 15;
constexpr uint32_t CP_RESUME_SETTLE_US = 1000;
// The ME_INITIALIZE header plus its six payload dwords. cayman_cp_start reserves exactly this
// much, so the two must change together.
constexpr uint32_t ME_INIT_DWORDS = 7;
constexpr uint32_t CP_RINGS = 3;

uint32_t lo32(uint64_t v) { return static_cast<uint32_t>(v); }
// Bits 32-39 of an address. The packets and pointer registers here take 40-bit addresses as a low
// dword and this byte, so anything above bit 39 is dropped.
uint32_t hi8(uint64_t v) { return static_cast<uint32_t>(v >> 32) & 0xFF; }
// The 4 KiB page number the VM registers take, for example 0x40000000 becomes 0x40000. The result
// is cut to 32 bits, so addresses must stay below 2^44.
uint32_t page(uint64_t addr) { return static_cast<uint32_t>(addr >> 12); }

// Rings 0 and 1 have their own registers; any other index the third set.
const cayman::cp_ring_regs& ring_regs(uint32_t idx) { return cayman::CP_RING[idx < 2 ? idx : 2]; }

// The smallest order with 2^order >= v: 0 and 1 give 0, 5 gives 3, 131072 gives 17. `v` must not
// exceed 2^31, as the loop would otherwise shift a 32-bit one by 32, which is undefined.
uint32_t order_base_2(uint32_t v)
{
    uint32_t order = 0;
    while ((1u << order) < v)
        ++order;
    return order;
}

// A type-0 write of one register.
constexpr uint32_t packet0(uint32_t reg) { return r600::packet0(reg32{reg}, 1); }

// ---- the default context state: SET_CONTEXT_REG packets built from runs ----

struct run {
    // With `pair` set, `n` counts pairs, so the run yields 2 * n values, alternating `a` and `b`;
    // otherwise it yields `a` n times and `b` is ignored.
    uint32_t n;   // values, or pairs of values
    uint32_t a, b;
    bool pair;
};
constexpr run rep(uint32_t n, uint32_t v) { return {n, v, 0, false}; }
constexpr run pairs(uint32_t n, uint32_t a, uint32_t b) { return {n, a, b, true}; }

// One SET_CONTEXT_REG packet: consecutive registers starting at `first_reg`, filled by the runs in
// order. Runs a row does not list are zero-initialised, so their `n` of 0 adds nothing to the size
// or to the packet.
struct state_row {
    uint32_t first_reg;   // byte offset
    run runs[8];
};

constexpr uint32_t ONE_F = 0x3F800000;   // 1.0f
constexpr uint32_t SCISSOR_MAX = 0x20002000;
constexpr uint32_t ALL = 0xFFFFFFFF;

// Each value lands four bytes after the one before, so a wrong run length shifts the rest of its
// row onto other registers. In the row at 0x28250 the 16 pairs fill 0x28250-0x282CC, the single 0
// goes to 0x282D0 and 1.0f to 0x282D4. Registers between two rows are not written at all.
constexpr state_row STATE_ROWS[] = {
    {0x28000, {rep(1, 0x60), rep(2, 0), rep(1, 0x2A), rep(2, 0)}},
    {0x28028, {rep(2, 0)}},
    {0x2803C, {rep(3, 0)}},
    {0x28200, {rep(1, 0)}},
    {0x2820C, {rep(1, 0xFFFF), pairs(4, 0, SCISSOR_MAX), rep(1, 0xAAAAAAAA), rep(1, 0), rep(2, 0xF)}},
    {0x28250, {pairs(16, 0x80000000, SCISSOR_MAX), rep(1, 0), rep(1, ONE_F)}},
    {0x28350, {rep(1, 0)}},
    {0x28364, {rep(2, 0)}},
    {0x28400, {rep(1, 0xFFFFFF), rep(8, 0)}},
    {0x2861C, {rep(1, 0x100)}},
    {0x28644, {rep(1, 0x100), rep(1, 0x101)}},
    {0x286C4, {rep(1, 0)}},
    {0x286CC, {rep(1, 0x20000001), rep(4, 0), rep(1, 0x100000), rep(10, 0)}},
    {0x28780, {rep(1, 0)}},
    {0x28800, {rep(2, 0), rep(1, 0xCC0010), rep(1, 0x210), rep(1, 0x10000), rep(1, 4), rep(1, 0x100), rep(7, 0)}},
    {0x288A4, {rep(2, 0)}},
    {0x288EC, {rep(1, 0)}},
    {0x28900, {rep(6, 0)}},
    {0x2891C, {rep(4, 0)}},
    {0x28A00, {rep(2, 0), rep(1, 8), rep(14, 0)}},
    {0x28A48, {rep(2, 0)}},
    {0x28A84, {rep(1, 0)}},
    {0x28A94, {rep(1, 0)}},
    {0x28AA0, {rep(2, 0)}},
    {0x28AB4, {rep(2, 0)}},
    {0x28B54, {rep(1, 0)}},
    {0x28B70, {rep(1, 0xAA00)}},
    {0x28B78, {rep(6, 0)}},
    {0x28B94, {rep(2, 0)}},
    {0x28BD4, {rep(1, 0x76543210), rep(1, 0xFEDCBA98), rep(2, 0), rep(1, 5), rep(4, ONE_F), rep(16, 0), rep(2, ALL)}},
    {0x28C58, {rep(1, 0xE), rep(1, 0x10)}},
};

// Register values in a row, which is also the packet's count field: the payload is one index dword
// plus the values, and the field holds the payload length minus one. The row at 0x2820C gives 1 +
// 2 * 4 + 1 + 1 + 2 = 13.
constexpr uint32_t row_values(const state_row& row)
{
    uint32_t n = 0;
    for (const run& r : row.runs)
        n += r.pair ? 2 * r.n : r.n;
    return n;
}

// Two dwords per row, for the packet header and the register index, plus the row's values: 31 * 2
// + 183 = 245. It sizes the array that build_default_state fills, so both must count runs the same
// way.
constexpr size_t default_state_dwords()
{
    size_t n = 0;
    for (const state_row& row : STATE_ROWS)
        n += 2 + row_values(row);
    return n;
}

// Expands the rows into ready-made packets at compile time, so cayman_cp_start only has to copy
// dwords. A write past the computed size fails to compile, since it happens in a constant
// expression.
constexpr auto build_default_state()
{
    std::array<uint32_t, default_state_dwords()> s{};
    size_t at = 0;
    for (const state_row& row : STATE_ROWS) {
        s[at++] = packet3(evergreen::PACKET3_SET_CONTEXT_REG, row_values(row));
        // The packet wants a dword index relative to the start of the context register space, not
        // a byte offset.
        s[at++] = (row.first_reg - evergreen::SET_CONTEXT_REG_BASE) >> 2;
        for (const run& r : row.runs) {
            for (uint32_t i = 0; i < r.n; ++i) {
                s[at++] = r.a;
                if (r.pair)
                    s[at++] = r.b;
            }
        }
    }
    return s;
}

constexpr auto DEFAULT_STATE = build_default_state();
// These two checks pin the table's shape: an edit that adds a row or changes a run's length stops
// the build until the numbers are updated on purpose.
static_assert(sizeof STATE_ROWS / sizeof STATE_ROWS[0] == 31);
static_assert(DEFAULT_STATE.size() == 245, "31 packets of the default context state");

// Around the default state: the clear-state preamble (2 + 2), CLEAR_STATE
// (2), the two control constants (4 + 5) and the vertex-reuse pair (4).
constexpr uint32_t CP_START_DWORDS = DEFAULT_STATE.size() + 19;

// Feeds the microcode to one data register word by word; the engine's address register, set by the
// caller, moves on with each write. The blob is big-endian and must hold at least 4 * `dwords`
// bytes, as its length is not looked at here.
void write_be_words(vazodu_device* rdev, reg32 data, const firmware_blob* fw, uint32_t dwords)
{
    for (uint32_t i = 0; i < dwords; i++)
        wreg(rdev, data, load_be32(fw->data + 4 * i));
}

// Takes five dwords of ring space, which the caller must already have reserved. `vmid` goes into
// bits 24 and up of the last dword, next to the poll interval, and picks the address space the
// flush applies to.
void surface_sync(vazodu_ring* ring, uint32_t vmid)
{
    // Flush and invalidate the texture, shader and colour caches over the
    // whole address space, polling every 10 clocks.
    vazodu_ring_write(ring, packet3(r600::PACKET3_SURFACE_SYNC, 3));
    vazodu_ring_write(ring, 0x88900000);
    vazodu_ring_write(ring, 0xFFFFFFFF);
    vazodu_ring_write(ring, 0);
    vazodu_ring_write(ring, vmid << 24 | 10);
}

// Client names of the VM fault report by memory client id.
const char* client_name(uint32_t id)
{
    // Eight blocks of clients share one layout of 11 names, each block starting at the id listed
    // here. Id 152 lies in the block at 144, so it is GROUP[8], "TC_TFETCH". The blocks do not
    // overlap and none covers an id of the switch below, so the search order does not matter.
    static constexpr uint32_t GROUP_FIRST[] = {16, 32, 80, 96, 144, 160, 208, 224};
    static constexpr const char* GROUP[] = {"CB", "CB_FMASK", "CB_CMASK",  "CB_IMMED",  "DB", "DB_HTILE",
                                            "SX", "DB_STEN",  "TC_TFETCH", "TC_VFETCH", "VC"};
    for (uint32_t first : GROUP_FIRST) {
        if (id >= first && id < first + 11)
            return GROUP[id - first];
    }
    switch (id) {
    case 51: return "RLC";
    case 55: return "DMA";
    case 56: return "HDP";
    case 112: return "CP";
    case 113:
    case 114: return "SH";
    case 115: return "VGT";
    case 178: return "IH";
    default: return "unknown";
    }
}

}  // namespace

// Both are constant-initialised, so other code may read them even during static initialisation.
// The pointer refers to a static array that nobody may free.
constinit const uint32_t* const cayman_default_state = DEFAULT_STATE.data();
constinit const uint32_t cayman_default_size = DEFAULT_STATE.size();

// ---- microcode, resume, start ----

int cayman_cp_load_microcode(vazodu_device* rdev)
{
    // Both images are required before anything is touched: on failure the CP is left in the state
    // it was in.
    if (!rdev->me_fw || !rdev->pfp_fw)
        return -EINVAL;
    // The CP must be halted while its instruction memory is rewritten.
    r700_cp_stop(rdev);
    wreg(rdev, evergreen::CP_PFP_UCODE_ADDR, 0);
    write_be_words(rdev, evergreen::CP_PFP_UCODE_DATA, rdev->pfp_fw, cayman::CP_UCODE_DWORDS);
    wreg(rdev, evergreen::CP_PFP_UCODE_ADDR, 0);
    wreg(rdev, evergreen::CP_ME_RAM_WADDR, 0);
    write_be_words(rdev, evergreen::CP_ME_RAM_DATA, rdev->me_fw, cayman::CP_UCODE_DWORDS);
    // The uploads left the address registers past the last word; they go back to 0 before the
    // engines are started.
    wreg(rdev, evergreen::CP_PFP_UCODE_ADDR, 0);
    wreg(rdev, evergreen::CP_ME_RAM_WADDR, 0);
    wreg(rdev, evergreen::CP_ME_RAM_RADDR, 0);
    return 0;
}

// Resets the CP and programs the three rings as empty, but starts nothing: the first packets come
// from cayman_cp_start. The ring buffers and the writeback page must already have their GPU
// addresses.
void cayman_cp_resume(vazodu_device* rdev)
{
    // Reset the CP and the blocks that hold its state before it restarts.
    wreg(rdev, evergreen::GRBM_SOFT_RESET, evergreen::CP_RESUME_SOFT_RESET);
    (void)rreg(rdev, evergreen::GRBM_SOFT_RESET);
    for (uint32_t i = 0; i < CP_RESET_SETTLE_MS; i++)
        delay_us(1000);
    wreg(rdev, evergreen::GRBM_SOFT_RESET, 0);
    (void)rreg(rdev, evergreen::GRBM_SOFT_RESET);

    wreg(rdev, evergreen::CP_SEM_WAIT_TIMER, 0);
    wreg(rdev, evergreen::CP_SEM_INCOMPLETE_TIMER_CNTL, 0);
    wreg(rdev, evergreen::CP_RB_WPTR_DELAY, 0);
    wreg(rdev, cayman::CP_DEBUG, cayman::CP_DEBUG_DEFAULT);

    // The register takes the address in 256-byte units, so the writeback page must be aligned to
    // that; the ring bases below follow the same rule.
    wreg(rdev, evergreen::SCRATCH_ADDR, lo32(rdev->wb.gpu_addr >> 8));
    wreg(rdev, evergreen::SCRATCH_UMSK, 0xFF);

    // The three rings share one read-pointer writeback slot.
    const uint64_t rptr_wb = rdev->wb.gpu_addr + R600_CP_RPTR_WB_OFFSET;
    for (uint32_t i = 0; i < CP_RINGS; i++) {
        const cayman::cp_ring_regs& r = cayman::CP_RING[i];
        // The size field is the base-2 logarithm of the ring size in 8-byte units: a 1 MiB ring
        // gives 131072 units and the value 17.
        wreg(rdev, r.cntl, order_base_2(rdev->ring[i].ring_size / 8) | cayman::RB_CNTL_BLOCK);
        wreg(rdev, r.rptr_addr, lo32(rptr_wb) & ~3u);
        wreg(rdev, r.rptr_addr_hi, hi8(rptr_wb));
    }
    for (uint32_t i = 0; i < CP_RINGS; i++)
        wreg(rdev, cayman::CP_RING[i].base, lo32(rdev->ring[i].gpu_addr >> 8));
    for (uint32_t i = 0; i < CP_RINGS; i++) {
        const cayman::cp_ring_regs& r = cayman::CP_RING[i];
        vazodu_ring* ring = &rdev->ring[i];
        // The read pointer can be written only while this enable bit is set, so the bit is held
        // just for the reset. The read-modify-write keeps the ring size and block size programmed
        // by the first loop.
        wreg(rdev, r.cntl, rreg(rdev, r.cntl) | cayman::RB_RPTR_WR_ENA.mask());
        // Equal read and write pointers mean an empty ring. The software copy is cleared too, or
        // the next commit would hand the CP stale contents.
        ring->wptr = 0;
        wreg(rdev, r.rptr, 0);
        wreg(rdev, r.wptr, ring->wptr);
        delay_us(CP_RESUME_SETTLE_US);
        wreg(rdev, r.cntl, rreg(rdev, r.cntl) & ~cayman::RB_RPTR_WR_ENA.mask());
    }
}

// Queues ME_INITIALIZE, releases the CP and then sends the default context state, all on the
// graphics ring. It needs the rings set up by cayman_cp_resume. Nothing is returned: a failed ring
// lock is only logged, and if the first one fails the CP stays halted.
void cayman_cp_start(vazodu_device* rdev)
{
    vazodu_ring* ring = &rdev->ring[VAZODU_RING_GFX];
    int r = vazodu_ring_lock(rdev, ring, ME_INIT_DWORDS);
    if (r) {
        print_log("DRM Error vazodu: cp failed to lock ring (%d).\n", r);
        return;
    }
    vazodu_ring_write(ring, packet3(evergreen::PACKET3_ME_INITIALIZE, 5));
    vazodu_ring_write(ring, 1);
    vazodu_ring_write(ring, 0);
    // The packet takes the highest context number, not the count, so 8 contexts are passed as 7.
    vazodu_ring_write(ring, rdev->cayman.max_hw_contexts - 1);
    vazodu_ring_write(ring, evergreen::ME_INITIALIZE_DEVICE_ID);
    vazodu_ring_write(ring, 0);
    vazodu_ring_write(ring, 0);
    vazodu_ring_unlock_commit(rdev, ring, false);

    // Clears the halt bits. ME_INITIALIZE is already committed by now, so it is the first packet
    // the engine meets.
    wreg(rdev, evergreen::CP_ME_CNTL, 0);

    // The space must match the writes up to the commit: 245 dwords of state and 19 around them,
    // 264 in all. A packet added below needs CP_START_DWORDS raised.
    r = vazodu_ring_lock(rdev, ring, CP_START_DWORDS);
    if (r) {
        print_log("DRM Error vazodu: cp failed to lock ring (%d).\n", r);
        return;
    }
    vazodu_ring_write(ring, packet3(evergreen::PACKET3_PREAMBLE_CNTL, 0));
    vazodu_ring_write(ring, evergreen::PREAMBLE_BEGIN_CLEAR_STATE);
    for (uint32_t v : DEFAULT_STATE)
        vazodu_ring_write(ring, v);
    vazodu_ring_write(ring, packet3(evergreen::PACKET3_PREAMBLE_CNTL, 0));
    vazodu_ring_write(ring, evergreen::PREAMBLE_END_CLEAR_STATE);
    // The RLC side gets the same static array that was just sent, borrowed and not copied, so it
    // must not be freed or changed there.
    rdev->rlc.cp_clear_state = DEFAULT_STATE.data();
    rdev->rlc.cp_clear_state_dwords = DEFAULT_STATE.size();
    vazodu_ring_write(ring, packet3(evergreen::PACKET3_CLEAR_STATE, 0));
    vazodu_ring_write(ring, 0);
    // The vertex-grouping and primitive-restart constants.
    vazodu_ring_write(ring, packet3(evergreen::PACKET3_SET_CTL_CONST, 2));
    vazodu_ring_write(ring, 0);
    vazodu_ring_write(ring, 0);
    vazodu_ring_write(ring, 0);
    vazodu_ring_write(ring, packet3(evergreen::PACKET3_SET_CTL_CONST, 3));
    vazodu_ring_write(ring, 0xBC4);
    vazodu_ring_write(ring, 0xFFFFFFFF);
    vazodu_ring_write(ring, 0xFFFFFFFF);
    vazodu_ring_write(ring, 0xFFFFFFFF);
    // The geometry-shader vertex counts the default state holds, once more.
    vazodu_ring_write(ring, packet3(evergreen::PACKET3_SET_CONTEXT_REG, 2));
    vazodu_ring_write(ring, (evergreen::VGT_VERTEX_REUSE_BLOCK_CNTL.offset - evergreen::SET_CONTEXT_REG_BASE) >> 2);
    vazodu_ring_write(ring, evergreen::VERTEX_REUSE_DEPTH_DEFAULT);
    vazodu_ring_write(ring, evergreen::DEALLOC_DIST_DEFAULT);
    vazodu_ring_unlock_commit(rdev, ring, false);
}

void cayman_cp_fini(vazodu_device* rdev)
{
    r700_cp_fini(rdev);
}

// ---- ring operations ----

void cayman_fence_emit(vazodu_device* rdev, vazodu_fence* fence)
{
    // The packets are written without taking the ring lock, so the caller holds it and has
    // reserved the space, here five dwords of cache flush and six of event. The flush uses context
    // 0, the GART's.
    vazodu_ring* ring = &rdev->ring[fence->ring];
    const uint64_t addr = rdev->fence_drv[fence->ring].gpu_addr;
    surface_sync(ring, 0);
    // End of pipe: flush the caches, write the low 32 bits of the sequence
    // number and interrupt.
    vazodu_ring_write(ring, packet3(r600::PACKET3_EVENT_WRITE_EOP, 4));
    vazodu_ring_write(ring, 0x514);
    vazodu_ring_write(ring, lo32(addr));
    // The low byte holds address bits 32-39; the bits above select the 32-bit data write and the
    // interrupt.
    vazodu_ring_write(ring, hi8(addr) | 0x22000000);
    vazodu_ring_write(ring, lo32(fence->seq));
    vazodu_ring_write(ring, 0);
}

// Sends one indirect buffer into a ring the caller has locked. With a VM the buffer's address is
// resolved in that VM's context for this ring; without one, context 0 is used. The trailing cache
// flush runs in the same context as the buffer.
void cayman_ib_execute(vazodu_device* rdev, vazodu_ib* ib)
{
    vazodu_ring* ring = &rdev->ring[ib->ring];
    const uint32_t vmid = ib->vm ? ib->vm->ids[ib->ring].id : 0;
    // Back to the default mode control.
    vazodu_ring_write(ring, packet3(evergreen::PACKET3_MODE_CONTROL, 0));
    vazodu_ring_write(ring, 1);
    // The VM-mode checker leaves the engine's context to the IB.
    if (!ib->vm && ib->ring == VAZODU_RING_GFX)
        r600::ib_start_emit(ring, cayman_ib_start_state);
    // Where the ring will be once this submission is fetched, for the
    // lockup test's progress.
    if (ring->rptr_save_reg) {
        const uint32_t next_rptr = ring->wptr + 15;
        vazodu_ring_write(ring, packet3(evergreen::PACKET3_SET_CONFIG_REG, 1));
        vazodu_ring_write(ring, (ring->rptr_save_reg - evergreen::SET_CONFIG_REG_BASE) >> 2);
        vazodu_ring_write(ring, next_rptr);
    }
    vazodu_ring_write(ring, packet3(evergreen::PACKET3_INDIRECT_BUFFER, 2));
    vazodu_ring_write(ring, lo32(ib->gpu_addr) & ~3u);
    vazodu_ring_write(ring, hi8(ib->gpu_addr));
    // Length and context share the dword: 256 dwords in context 3 give 0x03000100. A length of
    // 2^24 or more would spill into the context number.
    vazodu_ring_write(ring, ib->length_dw | vmid << 24);
    // The caches of the IB's address space back to memory.
    surface_sync(ring, vmid);
}

uint32_t cayman_gfx_get_rptr(vazodu_device* rdev, vazodu_ring* ring)
{
    if (rdev->wb.enabled)
        return rdev->wb.wb[ring->rptr_offs / 4];
    return rreg(rdev, ring_regs(ring->idx).rptr);
}

uint32_t cayman_gfx_get_wptr(vazodu_device* rdev, vazodu_ring* ring)
{
    return rreg(rdev, ring_regs(ring->idx).wptr);
}

void cayman_gfx_set_wptr(vazodu_device* rdev, vazodu_ring* ring)
{
    const uint32_t reg = ring_regs(ring->idx).wptr;
    // The read-back that follows forces the posted write out to the chip, so the CP sees the new
    // pointer without delay.
    wreg(rdev, reg, ring->wptr);
    (void)rreg(rdev, reg);
}

// Switches a context to a new page directory from within the ring, so the change takes effect in
// order with the submissions around it. The order matters: new base, host data flush,
// invalidation, and last the prefetcher sync before any packet that uses the new tables.
void cayman_vm_flush(vazodu_device* rdev, vazodu_ring* ring, uint32_t vm_id, uint64_t pd_addr)
{
    (void)rdev;
    vazodu_ring_write(ring, packet0(cayman::vm_context_base(vm_id)));
    vazodu_ring_write(ring, page(pd_addr));
    // The host data path first, so the new tables are in memory.
    vazodu_ring_write(ring, packet0(cayman::HDP_MEM_COHERENCY_FLUSH_CNTL.offset));
    vazodu_ring_write(ring, 1);
    vazodu_ring_write(ring, packet0(cayman::VM_INVALIDATE_REQUEST.offset));
    // The request is a mask with one bit per context, so context 3 is 8 and the other contexts
    // keep their cached translations.
    vazodu_ring_write(ring, 1u << vm_id);
    // Wait for the invalidation to finish.
    vazodu_ring_write(ring, packet3(r600::PACKET3_WAIT_REG_MEM, 5));
    vazodu_ring_write(ring, 0);   // always, register space
    vazodu_ring_write(ring, packet0(cayman::VM_INVALIDATE_REQUEST.offset));
    vazodu_ring_write(ring, 0);
    vazodu_ring_write(ring, 0);   // reference
    vazodu_ring_write(ring, 0);   // mask
    vazodu_ring_write(ring, 0x20);   // poll interval
    // The prefetcher must not read ahead of the switch.
    vazodu_ring_write(ring, packet3(r600::PACKET3_PFP_SYNC_ME, 0));
    vazodu_ring_write(ring, 0);
}

constinit const vazodu_ring_ops cayman_gfx_ring_ops = [] {
    vazodu_ring_ops o{};
    o.get_rptr = cayman_gfx_get_rptr;
    o.get_wptr = cayman_gfx_get_wptr;
    o.set_wptr = cayman_gfx_set_wptr;
    o.ib_parse = evergreen_ib_parse;
    o.cs_parse = evergreen_cs_parse;
    o.ib_execute = cayman_ib_execute;
    o.emit_fence = cayman_fence_emit;
    o.emit_semaphore = r600_semaphore_emit;
    o.vm_flush = cayman_vm_flush;
    o.ring_test = r600_ring_test;
    o.ib_test = r600_ib_test;
    o.is_lockup = cayman_gfx_is_lockup;
    return o;
}();

// CP_INT_CNTL is one address that reaches the ring chosen in SRBM_GFX_CNTL, so the selection must
// come first and no other selection may slip in between. The other fields of the select register
// are kept; the ring stays selected afterwards.
void cayman_cp_int_cntl_setup(vazodu_device* rdev, int ring, uint32_t cp_int_cntl)
{
    const uint32_t select = rreg(rdev, cayman::SRBM_GFX_CNTL);
    wreg(rdev, cayman::SRBM_GFX_CNTL, cayman::RINGID.set(select, static_cast<uint32_t>(ring) & 3));
    wreg(rdev, cayman::CP_INT_CNTL, cp_int_cntl);
}

// ---- GART and VM ----

void cayman_pcie_gart_tlb_flush(vazodu_device* rdev)
{
    wreg(rdev, cayman::HDP_MEM_COHERENCY_FLUSH_CNTL, 1);
    // Context 0 only: the user contexts are flushed from their rings.
    wreg(rdev, cayman::VM_INVALIDATE_REQUEST, 1);
}

namespace {

uint32_t cayman_context_base(uint32_t n) { return cayman::vm_context_base(n); }

// The two brace groups are the L1 TLB, L2, L2_CNTL2 and L2_CNTL3 values for the enabled and the
// disabled state. No hooks are named, so vm_block_enable uses cayman_pcie_gart_tlb_flush.
constexpr vm_block_form CAYMAN_VM_BLOCK = {
    "cayman_pcie_gart_enable", cayman::VM_CONTEXTS, true, cayman_context_base,
    {0x55B, 0x5C603, 3, 0x130006},
    {0x1A, 0x5C600, 0, 0x130000},
};

}  // namespace

int cayman_pcie_gart_enable(vazodu_device* rdev)
{
    return vm_block_enable(rdev, CAYMAN_VM_BLOCK);
}

void cayman_pcie_gart_disable(vazodu_device* rdev)
{
    vm_block_disable(rdev, CAYMAN_VM_BLOCK);
}

// Brings up the address translation for any chip described by a form. The GART table is pinned
// first, because its address is programmed below; until that succeeds no register is touched.
int vm_block_enable(vazodu_device* rdev, const vm_block_form& form)
{
    if (!rdev->gart.robj) {
        print_log("Error %s No VRAM object for PCIE GART.\n", form.who);
        return -EINVAL;
    }
    const int r = vazodu_gart_table_vram_pin(rdev);
    if (r)
        return r;
    // L1 TLB on, L2 cache with its fragment and bank settings.
    wreg(rdev, cayman::MC_VM_MX_L1_TLB_CNTL, form.on.l1_tlb);
    wreg(rdev, cayman::VM_L2_CNTL, form.on.l2);
    wreg(rdev, cayman::VM_L2_CNTL2, form.on.l2_2);
    wreg(rdev, cayman::VM_L2_CNTL3, form.on.l2_3);

    wreg(rdev, cayman::vm_context_start(0), page(rdev->mc.gtt_start));
    wreg(rdev, cayman::vm_context_end(0), page(rdev->mc.gtt_end));
    wreg(rdev, form.context_base(0), page(rdev->gart.table_addr));
    wreg(rdev, cayman::VM_CONTEXT0_PROTECTION_FAULT_DEFAULT_ADDR, page(rdev->dummy_page.addr));
    wreg(rdev, cayman::VM_CONTEXT0_CNTL2, 0);
    wreg(rdev, cayman::VM_CONTEXT0_CNTL, 0x11);   // enabled, one-level, range faults to the default page
    for (uint32_t reg : cayman::VM_CONTEXT_RANGE_REGS)
        wreg(rdev, reg, 0);

    // The user contexts keep the tables they had before a disable; the
    // submissions set them afresh through their flushes.
    const vazodu_vm_manager& vm = rdev->vm_manager;
    // Context 0 was set from the GART above, so the loop starts at 1. A form without a range per
    // context has only context 1's range written, while every context gets its table base.
    for (uint32_t i = 1; i < form.contexts; i++) {
        if (form.range_per_context || i == 1) {
            wreg(rdev, cayman::vm_context_start(i), 0);
            // `max_pfn` is a count of pages and the register takes the last page number, hence the
            // minus one.
            wreg(rdev, cayman::vm_context_end(i), vm.max_pfn - 1);
        }
        wreg(rdev, form.context_base(i), lo32(vm.saved_table_addr[i]));
    }
    wreg(rdev, cayman::VM_CONTEXT1_PROTECTION_FAULT_DEFAULT_ADDR, page(rdev->dummy_page.addr));
    wreg(rdev, cayman::VM_CONTEXT1_CNTL2, 4);
    // Two-level tables, every fault redirected to the default page and
    // interrupting; the block size as configured.
    const uint32_t block = static_cast<uint32_t>(vazodu_vm_block_size - 9) & 0xF;
    // The block size is encoded as the amount above 9 bits: a configured 12 gives 3 and the value
    // 0x030DB6DB. Values outside 9-24 do not fit the four-bit field and would be cut by the mask.
    wreg(rdev, cayman::VM_CONTEXT1_CNTL, block << 24 | 0xDB6DB);

    if (form.contexts_on)
        form.contexts_on(rdev);
    (form.tlb_flush ? form.tlb_flush : cayman_pcie_gart_tlb_flush)(rdev);
    // Set only after the flush, so whoever tests the flag finds the new tables in use; the error
    // returns above leave it as it was.
    rdev->gart.ready = true;
    return 0;
}

void vm_block_disable(vazodu_device* rdev, const vm_block_form& form)
{
    // The table bases are read back before translation is switched off, so that the next
    // vm_block_enable can restore them. Context 0 needs no copy, since enabling derives its base
    // from the GART table.
    for (uint32_t i = 1; i < form.contexts; i++)
        rdev->vm_manager.saved_table_addr[i] = rreg(rdev, form.context_base(i));
    wreg(rdev, cayman::VM_CONTEXT0_CNTL, 0);
    wreg(rdev, cayman::VM_CONTEXT1_CNTL, 0);
    wreg(rdev, cayman::MC_VM_MX_L1_TLB_CNTL, form.off.l1_tlb);
    wreg(rdev, cayman::VM_L2_CNTL, form.off.l2);
    wreg(rdev, cayman::VM_L2_CNTL2, form.off.l2_2);
    wreg(rdev, cayman::VM_L2_CNTL3, form.off.l2_3);
    // Comes last: while a context is still enabled the hardware may walk the table, so its memory
    // must not be released earlier.
    vazodu_gart_table_vram_unpin(rdev);
}

int cayman_vm_init(vazodu_device* rdev)
{
    vazodu_vm_manager& vm = rdev->vm_manager;
    vm.nvm = cayman::VM_CONTEXTS;
    // ARUBA's VRAM is a carve-out of system memory: page tables name it by
    // its bus address.
    vm.vram_base_offset = vazodu_is_igp(rdev) ? uint64_t(rreg(rdev, cayman::MC_VM_FB_OFFSET)) << 22 : 0;
    return 0;
}

// cayman_vm_init allocates nothing, so there is nothing to release.
void cayman_vm_fini(vazodu_device*) {}

// Splits the fault status into its fields and logs them. For example 0x07070004 is protection bits
// 0x4, client 112 (CP), a write, in context 3. The three-bit context field covers exactly the
// eight contexts.
void cayman_vm_decode_fault(vazodu_device*, uint32_t status, uint32_t addr)
{
    const uint32_t protections = status & 0xF;
    const uint32_t client = (status >> 12) & 0xFF;
    const bool write = (status >> 24) & 1;
    const uint32_t vmid = (status >> 25) & 7;
    print_log("VM fault (0x%02x, vmid %d) at page %u, %s from %s (%d)\n", protections, vmid, addr,
              write ? "write" : "read", client_name(client), client);
}
