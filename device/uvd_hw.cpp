// The UVD block in its generations: the cache windows through which the VCPU
// sees its firmware, stack and heap, the VCPU's start with its reset
// handshake and its stop, the ring buffer controller, and ring 5's
// operations (fences, semaphores, IBs, ring and IB tests).
#include "device/ib.h"
#include "device/sync.h"
#include "host/firmware.h"
#include "device/uvd.h"
#include "device/uvd_regs.h"
#include "device/vazodu.h"
#include "host/lib/errno.h"
#include "host/log.h"
#include "host/time.h"

namespace {

using namespace uvd;

// Firmware sizes are rounded up to this many bytes before they become window lengths.
constexpr uint32_t PAGE = 4096;
// Each round polls up to 100 times at 10 ms, about 1 s, then pulses the VCPU reset for 2 x 10 ms.
// Ten failed rounds therefore hold the caller for roughly 10.2 s.
constexpr uint32_t BOOT_ROUNDS = 10;
constexpr uint32_t BOOT_POLLS = 100;
constexpr uint32_t BOOT_POLL_US = 10000;
constexpr uint32_t RESET_PULSE_US = 10000;
constexpr uint32_t STALL_SETTLE_US = 1000;
constexpr uint32_t RESET_SETTLE_US = 5000;
constexpr uint32_t VCPU_START_US = 10000;
// Five register writes in uvd_hw_init at two dwords each. Adding a write there means raising this
// reservation too.
constexpr uint32_t SEMA_SETUP_DWORDS = 10;
constexpr uint32_t RING_TEST_DWORDS = 3;
// The older engines run their own tests at a lower clock.
constexpr uint32_t SLOW_TEST_CLOCK = 10000;

uint32_t lo32(uint64_t v) { return static_cast<uint32_t>(v); }
uint32_t hi32(uint64_t v) { return static_cast<uint32_t>(v >> 32); }

// Plain arithmetic without saturation, unlike the checker's helper of the same name: v + to - 1
// must fit in 64 bits and to must not be zero. Rounding 5000 to 4096 gives 8192; an exact multiple
// stays as it is.
uint64_t round_up(uint64_t v, uint64_t to)
{
    return (v + to - 1) / to * to;
}

// Finds the smallest order whose power of two is not below v: 4096 gives 12, 4097 gives 13, and
// both 0 and 1 give 0. The shift is done in 64 bits so that a v above 2^31 ends the loop at order
// 32 instead of overflowing.
uint32_t order_base_2(uint32_t v)
{
    uint32_t order = 0;
    while ((uint64_t(1) << order) < v)
        ++order;
    return order;
}

struct chip_id {
    uint32_t family;
    uint32_t id;
};
// Looked up by family in rv770_uvd_resume. Several families share an id, such as Cypress and
// Hemlock, so the id can't be mapped back to a family. CHIP_RV770 needs no entry because it takes
// the rv6xx path before the lookup.
constexpr chip_id CHIP_IDS[] = {
    {CHIP_RV730, 0x1000006}, {CHIP_RV710, 0x1000005},   {CHIP_RV740, 0x1000007}, {CHIP_CEDAR, 0x100000b},
    {CHIP_REDWOOD, 0x100000a}, {CHIP_JUNIPER, 0x1000009}, {CHIP_CYPRESS, 0x1000008}, {CHIP_HEMLOCK, 0x1000008},
    {CHIP_PALM, 0x100000e},  {CHIP_SUMO, 0x100000c},    {CHIP_SUMO2, 0x100000c}, {CHIP_BARTS, 0x1000010},
    {CHIP_TURKS, 0x1000011}, {CHIP_CAICOS, 0x1000012},  {CHIP_CAYMAN, 0x100000f}, {CHIP_ARUBA, 0x1000017},
    {CHIP_TAHITI, 0x1000014}, {CHIP_PITCAIRN, 0x1000016}, {CHIP_VERDE, 0x1000015}, {CHIP_OLAND, 0x1000016},
};

// The first window holds the firmware; stack and heap follow it. The
// windows count in 8-byte units.
void program_windows(vazodu_device* rdev, const cache_windows& w, uint32_t start, uint32_t fw_units)
{
    // The three windows lie back to back, and a is the running start of the next one. With start
    // 0x4000000 and 1024 firmware units, the stack begins at 0x4000400 and the heap STACK_SIZE
    // units after that. Each length must be added in the same unit as it is written, or the
    // windows overlap.
    uint32_t a = start;
    wreg(rdev, w.offset0, a);
    wreg(rdev, w.size0, fw_units);
    a += fw_units;
    wreg(rdev, w.offset1, a);
    wreg(rdev, w.size1, STACK_SIZE);
    a += STACK_SIZE;
    wreg(rdev, w.offset2, a);
    wreg(rdev, w.size2, HEAP_SIZE);
    const uint64_t gpu = rdev->uvd.gpu_addr;
    // The address bits above the window offsets go into separate registers: bits 28 to 31 here,
    // bits 32 and up through LMI_EXT40_ADDR. For a buffer at 0x120000000 the shift gives 0x12, the
    // mask leaves 2, and hi32 gives 1.
    const uint32_t bits_28_31 = static_cast<uint32_t>(gpu >> 28) & 0xF;
    wreg(rdev, LMI_ADDR_EXT, LMI_ADDR_EXT_HIGH.make(bits_28_31) | LMI_ADDR_EXT_LOW.make(bits_28_31));
    wreg(rdev, LMI_EXT40_ADDR,
         EXT40_ADDR.make(hi32(gpu)) | EXT40_SELECT.make(EXT40_SELECT_VCPU) | EXT40_WRITE.mask());
}

uint32_t window_start(const vazodu_device* rdev)
{
    return lo32(rdev->uvd.gpu_addr >> 3);
}

uint32_t firmware_units(const vazodu_device* rdev)
{
    // The four extra bytes count before rounding, so an image of exactly 4096 bytes takes two
    // pages, 1024 units, while one of 4092 bytes still fits in one page, 512 units.
    return static_cast<uint32_t>(round_up(uint64_t(rdev->uvd.fw->size) + 4, PAGE) >> 3);
}

int set_clocks(vazodu_device* rdev, uint32_t vclk, uint32_t dclk)
{
    // A chip without a clock callback reports success, so callers carry on at whatever clock it
    // has.
    return rdev->asic->pm.set_uvd_clocks ? rdev->asic->pm.set_uvd_clocks(rdev, vclk, dclk) : 0;
}

// Whoever raises the clocks has to drop them again with set_clocks(rdev, 0, 0), as uvd_hw_init and
// uvd_ib_test do.
int raise_clocks(vazodu_device* rdev)
{
    if (rdev->family <= CHIP_RV730)
        return set_clocks(rdev, SLOW_TEST_CLOCK, SLOW_TEST_CLOCK);
    return set_clocks(rdev, VAZODU_UVD_BUSY_VCLK, VAZODU_UVD_BUSY_DCLK);
}

// Takes two ring dwords, a one-register packet header and its value. The caller must have reserved
// the room.
void write_reg(vazodu_ring* ring, reg32 reg, uint32_t value)
{
    vazodu_ring_write(ring, packet0(reg));
    vazodu_ring_write(ring, value);
}

// The VCPU's trap after a fence: the interrupt that wakes the fence's waiters.
void emit_trap(vazodu_ring* ring)
{
    // The VCPU registers keep their last values, so the pair is zeroed first; otherwise the trap
    // command would still see the address the fence left there.
    write_reg(ring, GPCOM_VCPU_DATA0, 0);
    write_reg(ring, GPCOM_VCPU_DATA1, 0);
    write_reg(ring, GPCOM_VCPU_CMD, VCPU_CMD.make(CMD_TARGET));
}

void emit_semaphore(vazodu_ring* ring, vazodu_semaphore* semaphore, uint32_t cmd)
{
    const uint64_t addr = semaphore->gpu_addr;
    // The address is split into two pieces, the second starting 20 bits above the first: bit 3
    // upwards in the low register, bit 23 upwards in the high one. The lowest three bits are
    // dropped, so the semaphore must be 8-byte aligned.
    write_reg(ring, SEMA_ADDR_LOW, SEMA_ADDR.make(lo32(addr >> 3)));
    write_reg(ring, SEMA_ADDR_HIGH, SEMA_ADDR.make(lo32(addr >> 23)));
    write_reg(ring, SEMA_CMD, cmd);
}

}  // namespace

// ---- ring pointers ----

uint32_t uvd_get_rptr(vazodu_device* rdev, vazodu_ring*)
{
    return rreg(rdev, RBC_RB_RPTR);
}

uint32_t uvd_get_wptr(vazodu_device* rdev, vazodu_ring*)
{
    return rreg(rdev, RBC_RB_WPTR);
}

// Publishes the software write pointer; dwords placed in the ring before this are not announced to
// the engine until it runs.
void uvd_set_wptr(vazodu_device* rdev, vazodu_ring* ring)
{
    wreg(rdev, RBC_RB_WPTR, ring->wptr);
}

// ---- cache windows ----

int rv6xx_uvd_resume(vazodu_device* rdev)
{
    int r = vazodu_uvd_resume(rdev);
    if (r)
        return r;
    // The first generation's firmware window skips the image's header.
    program_windows(rdev, RV6XX_WINDOWS, window_start(rdev) + RV6XX_FW_WINDOW_SKIP,
                    static_cast<uint32_t>(round_up(rdev->uvd.fw->size, PAGE) >> 3));
    // The first word of the buffer, read through its CPU mapping, is handed to the engine as the
    // firmware start value.
    wreg(rdev, RV6XX_FW_START, *static_cast<const uint32_t*>(rdev->uvd.cpu_addr));
    return 0;
}

int rv770_uvd_resume(vazodu_device* rdev)
{
    if (rdev->family == CHIP_RV770)
        return rv6xx_uvd_resume(rdev);
    int r = vazodu_uvd_resume(rdev);
    if (r)
        return r;
    program_windows(rdev, RV770_WINDOWS, window_start(rdev), firmware_units(rdev));
    // The windows are already programmed at this point; a family missing from the table still
    // fails the resume, so a new chip on this path needs an entry.
    for (const chip_id& c : CHIP_IDS) {
        if (c.family == rdev->family) {
            wreg(rdev, CHIP_ID, c.id);
            return 0;
        }
    }
    return -EINVAL;
}

// Programs only the windows, with neither the common resume step nor a chip id. Without the VCPU
// buffer there is no address to point them at, hence the early refusal.
int cik_uvd_resume(vazodu_device* rdev)
{
    if (!rdev->uvd.vcpu_bo)
        return -EINVAL;
    program_windows(rdev, CIK_WINDOWS, window_start(rdev), firmware_units(rdev));
    return 0;
}

// ---- start and stop ----

int uvd_hw_start(vazodu_device* rdev)
{
    vazodu_ring* ring = &rdev->ring[VAZODU_RING_UVD];

    // Stall the memory interface while the units are reset.
    wreg(rdev, CGC_GATE, 0);
    // The third argument of wreg_mask holds the bits to clear and the fourth the bits to set. Here
    // the VCPU interrupt goes off until the boot handshake has succeeded.
    wreg_mask(rdev, MASTINT_EN, MASTINT_VCPU_EN.mask(), 0);
    wreg_mask(rdev, LMI_CTRL2, 0, LMI_CTRL2_STALL_ARB.mask());
    wreg_mask(rdev, RB_ARB_CTRL, 0, RB_ARB_STALL.mask());
    delay_us(STALL_SETTLE_US);

    wreg(rdev, SOFT_RESET, SOFT_RESET_ALL_UNITS);
    delay_us(RESET_SETTLE_US);
    wreg_mask(rdev, SRBM_SOFT_RESET, SOFT_RESET_UVD.mask(), 0);
    delay_us(RESET_SETTLE_US);

    wreg(rdev, LMI_CTRL, LMI_CTRL_VALUE);
    wreg(rdev, LMI_SWAP_CNTL, 0);
    wreg(rdev, MP_SWAP_CNTL, 0);
    wreg(rdev, MPC_SET_MUXA0, MPC_MUXA_VALUE);
    wreg(rdev, MPC_SET_MUXA1, 0);
    wreg(rdev, MPC_SET_MUXB0, MPC_MUXA_VALUE);
    wreg(rdev, MPC_SET_MUXB1, 0);
    wreg(rdev, MPC_SET_ALU, 0);
    wreg(rdev, MPC_SET_MUX, MPC_MUX_VALUE);

    // Everything but the VCPU out of reset, then the VCPU clocked and let go.
    wreg(rdev, SOFT_RESET, SOFT_RESET_VCPU.mask());
    delay_us(RESET_SETTLE_US);
    wreg(rdev, VCPU_CNTL, VCPU_CLK_EN.mask());
    wreg_mask(rdev, LMI_CTRL2, LMI_CTRL2_STALL_ARB.mask(), 0);
    wreg_mask(rdev, RB_ARB_CTRL, RB_ARB_STALL.mask(), 0);
    // Releasing the VCPU comes last: its clock must run and the memory stalls must be lifted
    // before it fetches firmware. The cache windows must therefore be programmed by the resume
    // function before this start.
    wreg(rdev, SOFT_RESET, 0);
    delay_us(VCPU_START_US);

    bool running = false;
    for (uint32_t round = 0; round < BOOT_ROUNDS && !running; ++round) {
        for (uint32_t poll = 0; poll < BOOT_POLLS && !running; ++poll) {
            running = STATUS_VCPU_RUNNING.get(rreg(rdev, STATUS));
            if (!running)
                delay_us(BOOT_POLL_US);
        }
        if (running)
            break;
        print_log("DRM Error UVD not responding, trying to reset the VCPU!!!\n");
        // Only the VCPU is pulsed through reset between rounds; the memory interface and the other
        // units keep the setup made above.
        wreg_mask(rdev, SOFT_RESET, 0, SOFT_RESET_VCPU.mask());
        delay_us(RESET_PULSE_US);
        wreg_mask(rdev, SOFT_RESET, SOFT_RESET_VCPU.mask(), 0);
        delay_us(RESET_PULSE_US);
    }
    if (!running) {
        print_log("DRM Error UVD not responding, giving up!!!\n");
        return -1;
    }

    wreg_mask(rdev, MASTINT_EN, 0, MASTINT_VCPU_EN.mask() | MASTINT_SYS_EN.mask());
    wreg(rdev, RBC_RB_CNTL, RB_CNTL_IDLE);
    wreg(rdev, RBC_RB_WPTR_CNTL, 0);
    // The same register that gave the VCPU its upper address bits now gets the ring's, told apart
    // by the select field. RBC_RB_BASE below carries only the low 32 bits.
    wreg(rdev, LMI_EXT40_ADDR,
         EXT40_ADDR.make(hi32(ring->gpu_addr)) | EXT40_SELECT.make(EXT40_SELECT_RING) | EXT40_WRITE.mask());
    wreg(rdev, RBC_RB_RPTR, 0);
    // The write pointer is taken from the read pointer just reset, so both sides agree that the
    // ring starts empty.
    ring->wptr = rreg(rdev, RBC_RB_RPTR);
    wreg(rdev, RBC_RB_WPTR, ring->wptr);
    wreg(rdev, RBC_RB_BASE, lo32(ring->gpu_addr));
    // The size is written as a power-of-two exponent: a ring_size of 4096 gives 12. Only the size
    // field is replaced, which leaves the other control bits written above untouched.
    const uint32_t size = RB_CNTL_BLKSZ_ONE | order_base_2(ring->ring_size);
    wreg_mask(rdev, RBC_RB_CNTL, RB_CNTL_SIZE_MASK, size);
    return 0;
}

// Start, ring test and semaphore setup run at raised clocks and are chained through r instead of
// returning early, so a failure in one of them still reaches the call that lowers the clocks.
int uvd_hw_init(vazodu_device* rdev)
{
    vazodu_ring* ring = &rdev->ring[VAZODU_RING_UVD];
    raise_clocks(rdev);
    int r = uvd_hw_start(rdev);
    if (!r)
        r = vazodu_ring_start_test(rdev, VAZODU_RING_UVD);
    if (!r) {
        r = vazodu_ring_lock(rdev, ring, SEMA_SETUP_DWORDS);
        if (r) {
            print_log("DRM Error vazodu: ring failed to lock UVD ring (%d).\n", r);
        } else {
            write_reg(ring, SEMA_WAIT_INCOMPLETE_TIMEOUT_CNTL, SEMA_TIMEOUT_MAX);
            write_reg(ring, SEMA_WAIT_FAULT_TIMEOUT_CNTL, SEMA_TIMEOUT_MAX);
            write_reg(ring, SEMA_SIGNAL_INCOMPLETE_TIMEOUT_CNTL, SEMA_TIMEOUT_MAX);
            write_reg(ring, SEMA_TIMEOUT_STATUS, SEMA_TIMEOUT_CLEAR);
            write_reg(ring, SEMA_CNTL, SEMA_ENABLE);
            vazodu_ring_unlock_commit(rdev, ring, false);
        }
    }
    set_clocks(rdev, 0, 0);
    if (r)
        return r;
    // The oldest engines reach memory only once their bus interface is set.
    const uint32_t f = rdev->family;
    if (f == CHIP_RV610 || f == CHIP_RV630 || f == CHIP_RV620) {
        wreg(rdev, RV6XX_BIF_CNTL, 0);
        wreg(rdev, RV6XX_BIF_CNTL, 0x10);
        wreg(rdev, RV6XX_BIF_CNTL2, 0x3F);
        wreg(rdev, RV6XX_BIF_CNTL, 0x1F);
    }
    // This has to follow uvd_hw_start, which writes VCPU_CNTL as a whole and would wipe the bit.
    // The range test relies on the order of the family enumerators.
    if (f >= CHIP_RV610 && f <= CHIP_RV635)
        wreg_mask(rdev, VCPU_CNTL, 0, VCPU_DBG_EN.mask());
    return 0;
}

void uvd_hw_stop(vazodu_device* rdev)
{
    // Ring fetching is idled first, then memory traffic is stalled, so that the VCPU is not reset
    // in the middle of an access. The stalls are lifted at the end, but the VCPU stays in reset
    // with its clock off until the next uvd_hw_start.
    wreg(rdev, RBC_RB_CNTL, RB_CNTL_IDLE);
    wreg_mask(rdev, LMI_CTRL2, 0, LMI_CTRL2_STALL_ARB.mask());
    wreg_mask(rdev, RB_ARB_CTRL, 0, RB_ARB_STALL.mask());
    delay_us(STALL_SETTLE_US);
    wreg(rdev, SOFT_RESET, SOFT_RESET_VCPU.mask());
    delay_us(RESET_SETTLE_US);
    wreg(rdev, VCPU_CNTL, 0);
    wreg_mask(rdev, LMI_CTRL2, LMI_CTRL2_STALL_ARB.mask(), 0);
    wreg_mask(rdev, RB_ARB_CTRL, RB_ARB_STALL.mask(), 0);
}

void uvd_hw_fini(vazodu_device* rdev)
{
    uvd_hw_stop(rdev);
    rdev->ring[VAZODU_RING_UVD].ready = false;
}

// ---- ring operations ----

void uvd_ib_execute(vazodu_device* rdev, vazodu_ib* ib)
{
    vazodu_ring* ring = &rdev->ring[ib->ring];
    // Four ring dwords: the low half of the IB's address, then its length in dwords, not bytes.
    write_reg(ring, RBC_IB_BASE, lo32(ib->gpu_addr));
    write_reg(ring, RBC_IB_SIZE, ib->length_dw);
}

// Here the sequence number travels in DATA1, next to the low 32 bits of the fence address, so no
// upper address bits are passed. With the trap it takes twelve ring dwords.
void rv6xx_uvd_fence_emit(vazodu_device* rdev, vazodu_fence* fence)
{
    vazodu_ring* ring = &rdev->ring[fence->ring];
    const uint64_t addr = rdev->fence_drv[fence->ring].gpu_addr;
    write_reg(ring, GPCOM_VCPU_DATA0, lo32(addr));
    write_reg(ring, GPCOM_VCPU_DATA1, lo32(fence->seq));
    write_reg(ring, GPCOM_VCPU_CMD, VCPU_CMD.make(CMD_MSG));
    emit_trap(ring);
}

void rv770_uvd_fence_emit(vazodu_device* rdev, vazodu_fence* fence)
{
    vazodu_ring* ring = &rdev->ring[fence->ring];
    const uint64_t addr = rdev->fence_drv[fence->ring].gpu_addr;
    // The sequence number goes through CONTEXT_ID, which frees DATA1 for address bits 32 to 39. It
    // must be written before the command that uses it. With the trap the fence takes fourteen
    // dwords.
    write_reg(ring, CONTEXT_ID, lo32(fence->seq));
    write_reg(ring, GPCOM_VCPU_DATA0, lo32(addr));
    write_reg(ring, GPCOM_VCPU_DATA1, hi32(addr) & 0xFF);
    write_reg(ring, GPCOM_VCPU_CMD, VCPU_CMD.make(CMD_MSG));
    emit_trap(ring);
}

// The first generation has no semaphores: the sync code waits on the CPU.
bool rv6xx_uvd_semaphore_emit(vazodu_device*, vazodu_ring*, vazodu_semaphore*, bool)
{
    return false;
}

// Returning true reports that the semaphore went into the ring, in contrast to the rv6xx variant,
// which emits nothing.
bool rv770_uvd_semaphore_emit(vazodu_device*, vazodu_ring* ring, vazodu_semaphore* semaphore, bool wait)
{
    emit_semaphore(ring, semaphore, wait ? SEMA_WAIT : SEMA_SIGNAL);
    return true;
}

bool cayman_uvd_semaphore_emit(vazodu_device*, vazodu_ring* ring, vazodu_semaphore* semaphore, bool wait)
{
    emit_semaphore(ring, semaphore, SEMA_CAYMAN_MODE | (wait ? SEMA_WAIT : SEMA_SIGNAL));
    return true;
}

int uvd_ring_test(vazodu_device* rdev, vazodu_ring* ring)
{
    // The start value is written directly and the done value through the ring, so reading back the
    // done value proves that the engine fetched and executed the packet.
    wreg(rdev, CONTEXT_ID, RING_TEST_START);
    int r = vazodu_ring_lock(rdev, ring, RING_TEST_DWORDS);
    if (r) {
        print_log("DRM Error vazodu: cp failed to lock ring %d (%d).\n", static_cast<int>(ring->idx), r);
        return r;
    }
    write_reg(ring, CONTEXT_ID, RING_TEST_DONE);
    vazodu_ring_unlock_commit(rdev, ring, false);
    uint32_t value = 0;
    // Polls about once per microsecond, up to usec_timeout times. The last value read goes into
    // the error message.
    for (uint32_t i = 0; i < rdev->usec_timeout; ++i) {
        value = rreg(rdev, CONTEXT_ID);
        if (value == RING_TEST_DONE)
            return 0;
        delay_us(1);
    }
    print_log("DRM Error vazodu: ring %d test failed (0x%08X)\n", static_cast<int>(ring->idx), value);
    return -EINVAL;
}

// Both messages use the same value 1, so the destroy refers to the session just created. Only the
// destroy asks for a fence: it is submitted second on the same ring, so waiting for it covers the
// create too.
int vazodu_video_ib_test(vazodu_device* rdev, uint32_t ring, video_msg_fn create, video_msg_fn destroy)
{
    vazodu_fence* fence = nullptr;
    int r = create(rdev, ring, 1, nullptr);
    if (r) {
        print_log("DRM Error vazodu: failed to get create msg (%d).\n", r);
    } else {
        r = destroy(rdev, ring, 1, &fence);
        if (r) {
            print_log("DRM Error vazodu: failed to get destroy ib (%d).\n", r);
        } else {
            r = vazodu_fence_wait(fence, false);
            if (r)
                print_log("DRM Error vazodu: fence wait failed (%d).\n", r);
        }
    }
    // Reached on each path, with fence still null when the create message failed.
    vazodu_fence_unref(&fence);
    return r;
}

int uvd_ib_test(vazodu_device* rdev, vazodu_ring* ring)
{
    int r = raise_clocks(rdev);
    if (r) {
        print_log("DRM Error vazodu: failed to raise UVD clocks (%d).\n", r);
        return r;
    }
    r = vazodu_video_ib_test(rdev, ring->idx, vazodu_uvd_get_create_msg, vazodu_uvd_get_destroy_msg);
    // The clocks drop again whether the test passed or not; its result is kept in r and returned
    // afterwards.
    set_clocks(rdev, 0, 0);
    return r;
}

// ---- the tables ----

namespace {

// Builds the table shared by the generations, which differ only in how they emit fences and
// semaphores. Operations not assigned here stay null through the value initialization.
constexpr vazodu_ring_ops uvd_ring_ops(void (*fence)(vazodu_device*, vazodu_fence*),
                             bool (*semaphore)(vazodu_device*, vazodu_ring*, vazodu_semaphore*, bool))
{
    vazodu_ring_ops o{};
    o.get_rptr = uvd_get_rptr;
    o.get_wptr = uvd_get_wptr;
    o.set_wptr = uvd_set_wptr;
    o.cs_parse = vazodu_uvd_cs_parse;
    o.ib_execute = uvd_ib_execute;
    o.emit_fence = fence;
    o.emit_semaphore = semaphore;
    o.ring_test = uvd_ring_test;
    o.ib_test = uvd_ib_test;
    o.is_lockup = vazodu_ring_test_lockup;
    return o;
}

}  // namespace

const vazodu_ring_ops rv6xx_uvd_ring_ops = uvd_ring_ops(rv6xx_uvd_fence_emit, rv6xx_uvd_semaphore_emit);
const vazodu_ring_ops rv770_uvd_ring_ops = uvd_ring_ops(rv770_uvd_fence_emit, rv770_uvd_semaphore_emit);
// Cayman keeps the rv770 fence and changes only the semaphore command, which carries an extra mode
// flag.
const vazodu_ring_ops cayman_uvd_ring_ops = uvd_ring_ops(rv770_uvd_fence_emit, cayman_uvd_semaphore_emit);
