// The command processor of the Evergreen group: microcode load, ring set-up,
// the CP start with its default context state, and IB execution on the gfx
// ring. Ring pointers, fences, semaphores and the tests are the R600 group's.
#include <array>

#include "asic/evergreen/cs.h"
#include "asic/evergreen/evergreen.h"
#include "asic/evergreen/regs.h"
#include "asic/r600/ib_start.h"
#include "asic/r600/r600.h"
#include "device/ib.h"
#include "host/firmware.h"
#include "host/lib/byte_reader.h"
#include "host/log.h"
#include "host/time.h"
#include "host/lib/errno.h"

using namespace evergreen;

namespace {

// Brings up the gfx ring's command processor and feeds it indirect buffers. Loading stops the CP
// and fills its two microcode memories; resume then resets it and programs an empty ring; start
// queues the initialisation packet, lets the micro engine run and sends the default context state.
// That state is a table of dwords built at compile time, which start also publishes through the
// device's rlc record. Start writes to the ring, so it has to come after resume, which zeroes the
// ring pointers.
constexpr uint32_t CP_RESET_SETTLE_MS = 15;
constexpr uint32_t CP_RESUME_SETTLE_US = 1000;
constexpr uint32_t RB_BLKSZ_DEFAULT = 9;   // log2(4096 / 8)
// One header and six payload dwords; the packet's count field holds the payload less one, hence 5
// in evergreen_cp_start.
constexpr uint32_t ME_INIT_DWORDS = 7;
// Everything evergreen_cp_start sends around the state table: 2 + 2 for the preamble marks, 2 for
// CLEAR_STATE, 4 + 5 for the constants and 4 for the vertex reuse registers. Adding a packet there
// means raising this.
constexpr uint32_t CLEAR_STATE_EXTRA_DWORDS = 19;

uint32_t lo32(uint64_t v) { return static_cast<uint32_t>(v); }
// Bits 32 to 39 of a 40-bit GPU address: 0x1234567890 gives 0x12.
uint32_t hi8(uint64_t v) { return static_cast<uint32_t>(v >> 32) & 0xFF; }

// Rounds the base 2 logarithm up: 8 gives 3, 9 gives 4, and both 0 and 1 give 0. The argument must
// not exceed 1 << 31, as the shift cannot go further.
uint32_t order_base_2(uint32_t v)
{
    uint32_t order = 0;
    while ((1u << order) < v)
        ++order;
    return order;
}

// ---- the default context state ----

struct state_packet {
    uint32_t first_reg;   // byte offset
    uint32_t count;
};

struct state_value {
    uint32_t reg, value;
};

// Runs of consecutive registers, sent in this order. The run at 0x28250 has 34 registers: 32 for
// the scissors, then 0x282D0, which is zero, and 0x282D4, which is 1.0f.
constexpr state_packet STATE_PACKETS[] = {
    {0x288EC, 1},  {0x28900, 6},  {0x2891C, 4},  {0x28040, 2}, {0x28800, 1},  {0x28000, 6},  {0x28028, 2},
    {0x28B70, 1},  {0x28200, 1},  {0x2820C, 13}, {0x28250, 34}, {0x28350, 1}, {0x28A48, 2},  {0x28C00, 16},
    {0x28808, 13}, {0x28B78, 6},  {0x288A4, 1},  {0x288A8, 1}, {0x28400, 9},  {0x28AA0, 2},  {0x28AB4, 2},
    {0x28A00, 17}, {0x28A84, 1},  {0x28A94, 1},  {0x28B54, 1}, {0x28B94, 2},  {0x28780, 1},  {0x286C4, 1},
    {0x2861C, 1},  {0x28644, 1},  {0x286CC, 11}, {0x28C58, 2},
};

constexpr uint32_t ONE_F = 0x3F800000;   // 1.0f
constexpr uint32_t SCISSOR_MAX = 0x20002000;

// An entry in the fixed table wins, then the scissor rule, then zero. In the scissor range 0x28258
// is 8 bytes in and gets 0x80000000, while 0x2825C is 12 bytes in and gets the maximum. A value
// listed here reaches the hardware only if a run in STATE_PACKETS covers its register.
constexpr uint32_t state_value_of(uint32_t reg)
{
    constexpr state_value fixed[] = {
        {0x28000, 0x60},       {0x2800C, 0x2A},       {0x28B70, 0xAA00},     {0x2820C, 0xFFFF},
        {0x28214, SCISSOR_MAX}, {0x2821C, SCISSOR_MAX}, {0x28224, SCISSOR_MAX}, {0x2822C, SCISSOR_MAX},
        {0x28230, 0xAAAAAAAA}, {0x28238, 0xF},        {0x2823C, 0xF},        {0x282D4, ONE_F},
        {0x28C08, 5},          {0x28C0C, ONE_F},      {0x28C10, ONE_F},      {0x28C14, ONE_F},
        {0x28C18, ONE_F},      {0x28C3C, 0xFFFFFFFF}, {0x28808, 0xCC0010},   {0x2880C, 0x210},
        {0x28810, 0x10000},    {0x28814, 4},          {0x28818, 0x100},      {0x28400, 0xFFFFFF},
        {0x28A08, 8},          {0x28644, 0x100},      {0x286CC, 0x20000001}, {0x286E0, 0x100000},
        {0x28C58, 14},         {0x28C5C, 16},
    };
    for (const state_value& v : fixed) {
        if (v.reg == reg)
            return v.value;
    }
    // The sixteen viewport scissors: top-left window offset, bottom-right maximum.
    if (reg >= 0x28250 && reg < 0x28250 + 16 * 8)
        return (reg - 0x28250) % 8 == 0 ? 0x80000000 : SCISSOR_MAX;
    return 0;
}

constexpr size_t default_state_dwords()
{
    size_t n = 0;
    for (const state_packet& p : STATE_PACKETS)
        n += 2 + p.count;
    return n;
}

constexpr auto build_default_state()
{
    std::array<uint32_t, default_state_dwords()> s{};
    size_t at = 0;
    for (const state_packet& p : STATE_PACKETS) {
        // The payload is the register index plus p.count values, so the payload less one is
        // p.count itself.
        s[at++] = packet3(PACKET3_SET_CONTEXT_REG, p.count);
        s[at++] = (p.first_reg - SET_CONTEXT_REG_BASE) >> 2;
        for (uint32_t i = 0; i < p.count; ++i)
            s[at++] = state_value_of(p.first_reg + 4 * i);
    }
    return s;
}

constexpr auto DEFAULT_STATE = build_default_state();
// 32 packets of 2 leading dwords each, plus 163 register values, make 227.
static_assert(DEFAULT_STATE.size() == 227, "32 packets of the default context state");

// The blob is big-endian and must hold at least 4 * dwords bytes. All words go to the same data
// register, so the caller has to set the matching address register to 0 first.
void write_be_words(vazodu_device* rdev, reg32 data, const firmware_blob* fw, uint32_t dwords)
{
    for (uint32_t i = 0; i < dwords; i++)
        wreg(rdev, data, load_be32(fw->data + 4 * i));
}

}  // namespace

constinit const uint32_t* const evergreen_default_state = DEFAULT_STATE.data();
constinit const uint32_t evergreen_default_size = DEFAULT_STATE.size();

int evergreen_cp_load_microcode(vazodu_device* rdev)
{
    // Checked before anything is touched, so a missing blob leaves the CP as it was.
    if (!rdev->me_fw || !rdev->pfp_fw)
        return -EINVAL;
    r700_cp_stop(rdev);
    wreg(rdev, CP_RB_CNTL, CP_RB_CNTL_LOADING);
    wreg(rdev, CP_PFP_UCODE_ADDR, 0);
    write_be_words(rdev, CP_PFP_UCODE_DATA, rdev->pfp_fw, PFP_UCODE_DWORDS);
    wreg(rdev, CP_PFP_UCODE_ADDR, 0);
    wreg(rdev, CP_ME_RAM_WADDR, 0);
    write_be_words(rdev, CP_ME_RAM_DATA, rdev->me_fw, ME_UCODE_DWORDS);
    wreg(rdev, CP_PFP_UCODE_ADDR, 0);
    wreg(rdev, CP_ME_RAM_WADDR, 0);
    wreg(rdev, CP_ME_RAM_RADDR, 0);
    return 0;
}

int evergreen_cp_start(vazodu_device* rdev)
{
    vazodu_ring* ring = &rdev->ring[VAZODU_RING_GFX];
    int r = vazodu_ring_lock(rdev, ring, ME_INIT_DWORDS);
    if (r) {
        print_log("DRM Error vazodu: cp failed to lock ring (%d).\n", r);
        return r;
    }
    vazodu_ring_write(ring, packet3(PACKET3_ME_INITIALIZE, 5));
    vazodu_ring_write(ring, 1);
    vazodu_ring_write(ring, 0);
    // The highest context number, not the count: 8 contexts give 7.
    vazodu_ring_write(ring, rdev->evergreen.max_hw_contexts - 1);
    vazodu_ring_write(ring, ME_INITIALIZE_DEVICE_ID);
    vazodu_ring_write(ring, 0);
    vazodu_ring_write(ring, 0);
    vazodu_ring_unlock_commit(rdev, ring, false);

    // The initialisation packet is already committed, so it is the first thing the engine finds.
    // If the first lock fails the engine is not started; if the second fails it is already
    // running.
    wreg(rdev, CP_ME_CNTL, CP_ME_RUN);

    r = vazodu_ring_lock(rdev, ring, evergreen_default_size + CLEAR_STATE_EXTRA_DWORDS);
    if (r) {
        print_log("DRM Error vazodu: cp failed to lock ring (%d).\n", r);
        return r;
    }
    // The state goes between the begin and end marks, which make it the state that the CLEAR_STATE
    // packet below loads.
    vazodu_ring_write(ring, packet3(PACKET3_PREAMBLE_CNTL, 0));
    vazodu_ring_write(ring, PREAMBLE_BEGIN_CLEAR_STATE);
    for (uint32_t i = 0; i < evergreen_default_size; i++)
        vazodu_ring_write(ring, evergreen_default_state[i]);
    vazodu_ring_write(ring, packet3(PACKET3_PREAMBLE_CNTL, 0));
    vazodu_ring_write(ring, PREAMBLE_END_CLEAR_STATE);
    // The table has static storage, so the device may keep the pointer without owning it.
    rdev->rlc.cp_clear_state = evergreen_default_state;
    rdev->rlc.cp_clear_state_dwords = evergreen_default_size;
    vazodu_ring_write(ring, packet3(PACKET3_CLEAR_STATE, 0));
    vazodu_ring_write(ring, 0);
    // The vertex-grouping and primitive-restart constants.
    vazodu_ring_write(ring, packet3(PACKET3_SET_CTL_CONST, 2));
    vazodu_ring_write(ring, 0);
    vazodu_ring_write(ring, 0);
    vazodu_ring_write(ring, 0);
    vazodu_ring_write(ring, packet3(PACKET3_SET_CTL_CONST, 3));
    vazodu_ring_write(ring, 0xBC4);
    vazodu_ring_write(ring, 0xFFFFFFFF);
    vazodu_ring_write(ring, 0xFFFFFFFF);
    vazodu_ring_write(ring, 0xFFFFFFFF);
    // The geometry-shader vertex counts the default state holds, once more.
    vazodu_ring_write(ring, packet3(PACKET3_SET_CONTEXT_REG, 2));
    vazodu_ring_write(ring, (VGT_VERTEX_REUSE_BLOCK_CNTL.offset - SET_CONTEXT_REG_BASE) >> 2);
    vazodu_ring_write(ring, VERTEX_REUSE_DEPTH_DEFAULT);
    vazodu_ring_write(ring, DEALLOC_DIST_DEFAULT);
    vazodu_ring_unlock_commit(rdev, ring, false);
    return 0;
}

void evergreen_cp_resume(vazodu_device* rdev)
{
    vazodu_ring* ring = &rdev->ring[VAZODU_RING_GFX];
    // Reset the CP and the blocks that hold its state before it restarts.
    wreg(rdev, GRBM_SOFT_RESET, CP_RESUME_SOFT_RESET);
    (void)rreg(rdev, GRBM_SOFT_RESET);
    // The read back pushes the posted write out to the chip, so these 15 waits of 1 ms count from
    // the reset itself.
    for (uint32_t i = 0; i < CP_RESET_SETTLE_MS; i++)
        delay_us(1000);
    wreg(rdev, GRBM_SOFT_RESET, 0);
    (void)rreg(rdev, GRBM_SOFT_RESET);

    // The ring size is given as a logarithm of 8-byte units: a 1 MiB ring has 131072 of them,
    // which gives 17. The size should be a power of two, as any other is rounded up past the
    // ring's end.
    uint32_t cntl = RB_BLKSZ.make(RB_BLKSZ_DEFAULT) | RB_BUFSZ.make(order_base_2(ring->ring_size / 8));
    wreg(rdev, CP_RB_CNTL, cntl);
    wreg(rdev, CP_SEM_WAIT_TIMER, 0);
    wreg(rdev, CP_SEM_INCOMPLETE_TIMER_CNTL, 0);
    wreg(rdev, CP_RB_WPTR_DELAY, 0);

    // The read pointer accepts a write only while this bit is set; the last write of cntl below
    // drops it again.
    wreg(rdev, CP_RB_CNTL, cntl | RB_RPTR_WR_ENA.mask());
    wreg(rdev, CP_RB_RPTR_WR, 0);
    ring->wptr = 0;
    wreg(rdev, CP_RB_WPTR, ring->wptr);

    const uint64_t rptr_wb = rdev->wb.gpu_addr + R600_CP_RPTR_WB_OFFSET;
    wreg(rdev, CP_RB_RPTR_ADDR, lo32(rptr_wb) & ~3u);
    wreg(rdev, CP_RB_RPTR_ADDR_HI, hi8(rptr_wb));
    wreg(rdev, SCRATCH_ADDR, lo32(rdev->wb.gpu_addr >> 8));
    if (rdev->wb.enabled) {
        wreg(rdev, SCRATCH_UMSK, 0xFF);
    } else {
        // With no write-back page the CP must not store its read pointer in memory. The bit takes
        // effect with the final CP_RB_CNTL write.
        cntl |= RB_NO_UPDATE.mask();
        wreg(rdev, SCRATCH_UMSK, 0);
    }
    delay_us(CP_RESUME_SETTLE_US);
    wreg(rdev, CP_RB_CNTL, cntl);
    // The base is in 256-byte units, 0x100000 becoming 0x1000, so the ring must be aligned to 256
    // bytes or its low bits are lost.
    wreg(rdev, CP_RB_BASE, lo32(ring->gpu_addr >> 8));
    wreg(rdev, CP_DEBUG, CP_DEBUG_DEFAULT);
}

// Neither locks nor commits: the caller holds the ring lock with room reserved for all these
// packets.
void evergreen_ib_execute(vazodu_device* rdev, vazodu_ib* ib)
{
    vazodu_ring* ring = &rdev->ring[ib->ring];
    // Back to the default mode control.
    vazodu_ring_write(ring, packet3(PACKET3_MODE_CONTROL, 0));
    vazodu_ring_write(ring, 1);
    r600::ib_start_emit(ring, evergreen_ib_start_state);
    // Where the ring will be once the IB packet is fetched, for the lockup
    // test's progress.
    if (ring->rptr_save_reg) {
        // Read before this packet is written: 3 dwords for it and 4 for the IB packet, so a write
        // pointer of 100 gives 107. A packet added in between has to be counted here and in the
        // other branch.
        const uint32_t next_rptr = ring->wptr + 3 + 4;
        vazodu_ring_write(ring, packet3(PACKET3_SET_CONFIG_REG, 1));
        vazodu_ring_write(ring, (ring->rptr_save_reg - SET_CONFIG_REG_BASE) >> 2);
        vazodu_ring_write(ring, next_rptr);
    } else if (rdev->wb.enabled) {
        // As above with a 5-dword packet: 200 gives 209.
        const uint32_t next_rptr = ring->wptr + 5 + 4;
        vazodu_ring_write(ring, packet3(PACKET3_MEM_WRITE, 3));
        vazodu_ring_write(ring, lo32(ring->next_rptr_gpu_addr) & ~3u);
        vazodu_ring_write(ring, hi8(ring->next_rptr_gpu_addr) | MEM_WRITE_32BIT);
        vazodu_ring_write(ring, next_rptr);
        vazodu_ring_write(ring, 0);
    }
    vazodu_ring_write(ring, packet3(PACKET3_INDIRECT_BUFFER, 2));
    vazodu_ring_write(ring, lo32(ib->gpu_addr) & ~3u);
    vazodu_ring_write(ring, hi8(ib->gpu_addr));
    vazodu_ring_write(ring, ib->length_dw);
}
