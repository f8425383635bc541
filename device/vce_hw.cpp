// The VCE block in its two generations: the ring pointers, the first
// generation's firmware placement with its signature, the cache windows and
// memory interface, the ECPU's start with its reset handshake, and clock
// gating.
#include <cstring>

#include "device/vazodu.h"
#include "device/vce.h"
#include "device/vce_regs.h"
#include "host/firmware.h"
#include "host/lib/byte_reader.h"
#include "host/lib/errno.h"
#include "host/log.h"
#include "host/time.h"

namespace {

using namespace vce;

// Brings the VCE block up and hands its rings to the rest of the driver. For the first generation,
// si_vce_load_fw checks and lays out the image and saves the key select that si_vce_resume later
// writes, so it has to run first. A resume function sets clocks, memory interface and cache
// windows; vce_hw_start then programs both rings and boots the ECPU, and vce_hw_init adds the ring
// tests. The clock gating functions rewrite the same gating registers that resume sets up. Both
// generations share the ring operations.
constexpr uint32_t SI_BO_BYTES = 0x70680;
// The sum of the three windows cik_vce_resume maps: 0x40000 + 0x10000 + 0x5C000 = 0xAC000. A
// change to a window size has to be matched here.
constexpr uint32_t CIK_BO_BYTES = 0xAC000;
constexpr uint32_t RESET_PULSE_US = 100000;
constexpr uint32_t RETRY_PULSE_US = 10000;
// Rounds, polls and poll interval multiply: 10 rounds of 100 polls at 10 ms let a dead ECPU hold
// vce_hw_start for about 10 seconds, plus the reset pulses.
constexpr uint32_t BOOT_ROUNDS = 10;
constexpr uint32_t BOOT_POLLS = 100;
constexpr uint32_t POLL_US = 10000;
constexpr uint32_t FW_CHECK_POLLS = 10;
constexpr uint32_t VCE_MGCG = 0x4000;   // the device's clock-gating flag of VCE

// Maps a device family to the id its signature entry carries in the firmware image. Two families
// may share an id, but no id may be 0, which si_vce_load_fw takes to mean an unlisted family.
struct chip_id {
    uint32_t family;
    uint32_t id;
};
constexpr chip_id CHIP_IDS[] = {
    {CHIP_ARUBA, 0x1000017}, {CHIP_TAHITI, 0x1000014}, {CHIP_PITCAIRN, 0x1000016},
    {CHIP_VERDE, 0x1000015}, {CHIP_OLAND, 0x1000016},
};

uint32_t lo32(uint64_t v) { return static_cast<uint32_t>(v); }
uint32_t hi32(uint64_t v) { return static_cast<uint32_t>(v >> 32); }

// Any index other than VAZODU_RING_VCE1 selects RING2, so callers must pass one of the two VCE
// rings.
const ring_regs& regs_of(const vazodu_ring* ring)
{
    return ring->idx == VAZODU_RING_VCE1 ? RING1 : RING2;
}

// Read and write pointers both get the ring's current wptr, so the engine starts with an empty
// ring and does not replay old contents. The size register counts dwords: 4096 bytes are written
// as 1024.
void program_ring(vazodu_device* rdev, const vazodu_ring& ring, const ring_regs& r)
{
    wreg(rdev, r.rptr, ring.wptr);
    wreg(rdev, r.wptr, ring.wptr);
    wreg(rdev, r.base_lo, lo32(ring.gpu_addr));
    wreg(rdev, r.base_hi, hi32(ring.gpu_addr));
    wreg(rdev, r.size, ring.ring_size / 4);
}

// Polls the firmware status until `bit` reads `set`, 10 ms apart.
bool wait_fw_status(vazodu_device* rdev, field bit, bool set)
{
    // The delay comes before the read, so even a ready status costs 10 ms; ten polls give up after
    // about 100 ms.
    for (uint32_t i = 0; i < FW_CHECK_POLLS; ++i) {
        delay_us(POLL_US);
        if (bit.get(rreg(rdev, SI_LMI_FW_STATUS)) == uint32_t(set))
            return true;
    }
    return false;
}

}  // namespace

// ---- ring pointers ----

uint32_t vce_get_rptr(vazodu_device* rdev, vazodu_ring* ring)
{
    return rreg(rdev, regs_of(ring).rptr);
}

uint32_t vce_get_wptr(vazodu_device* rdev, vazodu_ring* ring)
{
    return rreg(rdev, regs_of(ring).wptr);
}

void vce_set_wptr(vazodu_device* rdev, vazodu_ring* ring)
{
    wreg(rdev, regs_of(ring).wptr, ring->wptr);
}

// ---- firmware ----

uint32_t si_vce_bo_size()
{
    return SI_BO_BYTES;
}

uint32_t cik_vce_bo_size()
{
    return CIK_BO_BYTES;
}

// All checks come before the first write, so a refused image leaves both the buffer and the saved
// key select untouched.
int si_vce_load_fw(vazodu_device* rdev, void* data)
{
    uint32_t chip = 0;
    for (const chip_id& c : CHIP_IDS)
        if (c.family == rdev->family)
            chip = c.id;
    const firmware_blob* fw = rdev->vce.fw;
    if (!chip || !fw)
        return -EINVAL;
    // The image is untrusted: the header's count and length decide where
    // the copies go, so each is held against the image and the buffer.
    const byte_reader image(fw->data, fw->size);
    if (image.size() < SIG_BODY)
        return -EINVAL;
    const uint32_t length = image.le32(SIG_LENGTH);
    // Read as signed, so a count with its top bit set, such as 0xFFFFFFFF (-1), fails the test for
    // a positive count.
    const int32_t count = static_cast<int32_t>(image.le32(SIG_COUNT));
    if (count <= 0 || count > static_cast<int32_t>(SIG_MAX_ENTRIES))
        return -EINVAL;
    // Byte offset of the matching entry in the image, with -1 for none; the first match ends the
    // search.
    int64_t entry = -1;
    for (int32_t i = 0; i < count && entry < 0; ++i) {
        const uint64_t at = SIG_ENTRIES + uint64_t(i) * SIG_ENTRY_BYTES;
        if (image.le32(at + SIG_ENTRY_CHIP_ID) == chip)
            entry = static_cast<int64_t>(at);
    }
    if (entry < 0)
        return -EINVAL;
    const uint64_t buffer = si_vce_bo_size();
    // Cannot wrap below zero, because images shorter than SIG_BODY were refused above.
    const uint64_t body = image.size() - SIG_BODY;
    // Widened to 64 bits so a length near UINT32_MAX grows past 32 bits and is refused below
    // instead of wrapping to a small value.
    const uint64_t placed_length = uint64_t(length) + FW_LENGTH_SLACK;
    // Rounded down to a dword boundary: a sum of 0x1237 places the signature at 0x1234.
    const uint64_t signature_at = (FW_NONCE_AT + placed_length) & ~uint64_t(3);
    if (FW_BODY_AT + body > buffer || signature_at + SIG_BLOCK_BYTES > buffer || placed_length > UINT32_MAX)
        return -EINVAL;

    auto* out = static_cast<uint8_t*>(data);
    image.copy(entry + SIG_ENTRY_NONCE, out + FW_NONCE_AT, SIG_BLOCK_BYTES);
    store_le32(out + FW_LENGTH_AT, static_cast<uint32_t>(placed_length));
    memset(out + FW_ZERO_AT, 0, FW_ZERO_BYTES);
    image.copy(SIG_BODY, out + FW_BODY_AT, body);
    // The signature's place follows the header's length, not the number of body bytes copied, so
    // the two ranges can overlap. Writing it after the body keeps it whole.
    image.copy(entry + SIG_ENTRY_SIGVAL, out + signature_at, SIG_BLOCK_BYTES);
    rdev->vce.keyselect = image.le32(entry + SIG_ENTRY_KEYSELECT);
    return 0;
}

// ---- resume ----

int si_vce_resume(vazodu_device* rdev)
{
    const uint32_t a = lo32(rdev->vce.gpu_addr);
    wreg_mask(rdev, CLOCK_GATING_A, CGC_DYN_CLOCK_MODE.mask(), 0);
    // Keeps bits 0-11 and 21-22, sets bits 12-20 and clears the rest. The matching write at the
    // end of this function clears bits 12-20 again.
    wreg(rdev, UENC_CLOCK_GATING, (rreg(rdev, UENC_CLOCK_GATING) & 0x600FFF) | 0x1FF000);
    wreg_mask(rdev, UENC_REG_CLOCK_GATING, 0, 0x3F);
    wreg(rdev, CLOCK_GATING_B, 0);

    wreg_mask(rdev, SI_LMI_CTRL2, 0, 1u << 2);
    wreg(rdev, SI_LMI_CTRL, LMI_CTRL_VALUE);
    wreg_mask(rdev, SI_LMI_VM_CTRL, 1, 0);
    wreg(rdev, SI_LMI_SWAP_CNTL, 0);
    wreg(rdev, SI_LMI_SWAP_CNTL1, 0);
    wreg(rdev, SI_LMI_CACHE_CTRL, 0);
    wreg(rdev, SYS_ENCODER_HANDLES, VAZODU_VCE_MAX_HANDLES);

    // Each window starts where the one before it ends. Only the low 32 bits of the buffer address
    // take part, cut further by the offset mask.
    wreg(rdev, VCPU_CACHE_OFFSET0, (a + 0x100) & WINDOW_OFFSET_MASK);
    wreg(rdev, VCPU_CACHE_SIZE0, 0x40000);
    wreg(rdev, VCPU_CACHE_OFFSET1, (a + 0x40100) & WINDOW_OFFSET_MASK);
    wreg(rdev, VCPU_CACHE_SIZE1, 0x10000);
    wreg(rdev, VCPU_CACHE_OFFSET2, (a + 0x50100) & WINDOW_OFFSET_MASK);
    wreg(rdev, VCPU_CACHE_SIZE2, 0x20680);

    wreg_mask(rdev, SI_LMI_VCPU_CACHE_CTRL, 1u << 8, 0);
    // Comes after the windows are set, and the status polls below follow it. The value is the one
    // si_vce_load_fw took from the chip's signature entry.
    wreg(rdev, SI_LMI_FW_START_KEYSEL, rdev->vce.keyselect);

    // Three separate outcomes: no completion in time gives -ETIMEDOUT, completion without the pass
    // bit gives -EINVAL, and a busy bit that stays set gives -ETIMEDOUT again.
    if (!wait_fw_status(rdev, FW_STATUS_DONE, true))
        return -ETIMEDOUT;
    if (!FW_STATUS_PASS.get(rreg(rdev, SI_LMI_FW_STATUS)))
        return -EINVAL;
    if (!wait_fw_status(rdev, FW_STATUS_BUSY, false))
        return -ETIMEDOUT;

    wreg_mask(rdev, CLOCK_GATING_A, 0, CGC_DYN_CLOCK_MODE.mask());
    wreg(rdev, CLOCK_GATING_B, (rreg(rdev, CLOCK_GATING_B) & 0xFF1EFF1E) | 0x1E);
    wreg(rdev, UENC_CLOCK_GATING, rreg(rdev, UENC_CLOCK_GATING) & 0x600FFF);
    wreg_mask(rdev, UENC_REG_CLOCK_GATING, 0x3FF, 0);
    return 0;
}

int cik_vce_resume(vazodu_device* rdev)
{
    const uint64_t g = rdev->vce.gpu_addr;
    wreg_mask(rdev, CLOCK_GATING_A, CGC_DYN_CLOCK_MODE.mask(), 0);
    wreg(rdev, CIK_UENC_CLOCK_GATING, (rreg(rdev, CIK_UENC_CLOCK_GATING) & 0x600FFF) | 0x1FF000);
    wreg_mask(rdev, CIK_UENC_REG_CLOCK_GATING, 0, 0x3F);
    wreg(rdev, CLOCK_GATING_B, 0xF7);

    wreg(rdev, CIK_LMI_CTRL, LMI_CTRL_VALUE);
    wreg_mask(rdev, CIK_LMI_VM_CTRL, 1, 0);
    wreg(rdev, CIK_LMI_SWAP_CNTL, 0);
    wreg(rdev, CIK_LMI_SWAP_CNTL1, 0);
    wreg(rdev, CIK_LMI_CACHE_CTRL, 0);

    // The base register holds the address in 256-byte units, and the remaining low 8 bits are
    // added to each window offset. For 0x123456700 the base is 0x1234567 and the offset 0.
    wreg(rdev, LMI_VCPU_CACHE_40BIT_BAR, lo32(g >> 8));
    const uint32_t o = lo32(g & 0xFF);
    wreg(rdev, VCPU_CACHE_OFFSET0, o);
    wreg(rdev, VCPU_CACHE_SIZE0, 0x40000);
    wreg(rdev, VCPU_CACHE_OFFSET1, o + 0x40000);
    wreg(rdev, VCPU_CACHE_SIZE1, 0x10000);
    wreg(rdev, VCPU_CACHE_OFFSET2, o + 0x50000);
    wreg(rdev, VCPU_CACHE_SIZE2, 0x5C000);

    wreg_mask(rdev, CIK_LMI_VCPU_CACHE_CTRL, 1u << 8, 0);
    wreg_mask(rdev, SYS_INT_EN, 0, SYS_INT_TRAP_EN.mask());

    wreg(rdev, CLOCK_GATING_A, (rreg(rdev, CLOCK_GATING_A) & 0xFFFFF000) | 0x40040);
    wreg(rdev, CIK_UENC_CLOCK_GATING, (rreg(rdev, CIK_UENC_CLOCK_GATING) & 0xFFFFF000) | 0x40);
    wreg(rdev, CLOCK_GATING_B, (rreg(rdev, CLOCK_GATING_B) & 0xFFEFFFFF) | 0x10);
    return 0;
}

// ---- start ----

int vce_hw_start(vazodu_device* rdev)
{
    // The busy bit is held from before the ring setup until the boot attempt ends, and is cleared
    // on success and failure alike.
    wreg_mask(rdev, STATUS, 0, STATUS_BUSY.mask());
    program_ring(rdev, rdev->ring[VAZODU_RING_VCE1], RING1);
    program_ring(rdev, rdev->ring[VAZODU_RING_VCE2], RING2);

    wreg_mask(rdev, VCPU_CNTL, 0, VCPU_CLK_EN.mask());
    const uint32_t resets = SOFT_RESET_ECPU.mask() | SOFT_RESET_FME.mask();
    wreg_mask(rdev, SOFT_RESET, 0, resets);
    delay_us(RESET_PULSE_US);
    wreg_mask(rdev, SOFT_RESET, resets, 0);

    bool loaded = false;
    // The status is read before each delay, so a loaded firmware ends both loops at once. A round
    // without an answer pulses the ECPU reset alone, while the first reset above also covers the
    // FME.
    for (uint32_t round = 0; round < BOOT_ROUNDS && !loaded; ++round) {
        for (uint32_t poll = 0; poll < BOOT_POLLS && !loaded; ++poll) {
            loaded = STATUS_FW_LOADED.get(rreg(rdev, STATUS));
            if (!loaded)
                delay_us(POLL_US);
        }
        if (loaded)
            break;
        print_log("DRM Error VCE not responding, trying to reset the ECPU!!!\n");
        wreg_mask(rdev, SOFT_RESET, 0, SOFT_RESET_ECPU.mask());
        delay_us(RETRY_PULSE_US);
        wreg_mask(rdev, SOFT_RESET, SOFT_RESET_ECPU.mask(), 0);
        delay_us(RETRY_PULSE_US);
    }
    wreg_mask(rdev, STATUS, STATUS_BUSY.mask(), 0);
    if (!loaded) {
        print_log("DRM Error VCE not responding, giving up!!!\n");
        return -1;
    }
    return 0;
}

// The first failure skips the remaining steps and its code is returned, so the second ring is
// tested only after the first one passes.
int vce_hw_init(vazodu_device* rdev)
{
    int r = vce_hw_start(rdev);
    if (!r)
        r = vazodu_ring_start_test(rdev, VAZODU_RING_VCE1);
    if (!r)
        r = vazodu_ring_start_test(rdev, VAZODU_RING_VCE2);
    return r;
}

// ---- clock gating ----

void vce_set_clock_gating(vazodu_device* rdev, bool gate)
{
    // A request to gate on a device without the VCE flag takes the ungating path, so the registers
    // are written either way.
    if (gate && (rdev->cg_flags & VCE_MGCG)) {
        wreg_mask(rdev, CLOCK_GATING_A, 0, CGC_DYN_CLOCK_MODE.mask());
        // Gating clears bits 12-20 and sets bits 23-31; the other branch does the reverse. Bits
        // 0-11 and 21-22 survive both.
        wreg(rdev, UENC_CLOCK_GATING, (rreg(rdev, UENC_CLOCK_GATING) & 0xFFE00FFF) | 0xFF800000);
        wreg_mask(rdev, UENC_REG_CLOCK_GATING, 0x3FF, 0);
    } else {
        wreg_mask(rdev, CLOCK_GATING_A, CGC_DYN_CLOCK_MODE.mask(), 0);
        wreg(rdev, UENC_CLOCK_GATING, (rreg(rdev, UENC_CLOCK_GATING) & 0x7FFFFF) | 0x1FF000);
        wreg_mask(rdev, UENC_REG_CLOCK_GATING, 0, 0x3FF);
    }
}

void cik_vce_set_dyn_clock_gating(vazodu_device* rdev, bool gated)
{
    const uint32_t b = rreg(rdev, CLOCK_GATING_B);
    // Both directions clear bits 1-2 and 17-18. From 0xE1, gating gives 0xE100E1, and ungating
    // that gives 0xE1 again.
    wreg(rdev, CLOCK_GATING_B, gated ? (b & 0xFFF9FFF9) | 0xE10000 : (b & 0xFF18FFF9) | 0xE1);
    // Written only when they change.
    const uint32_t uenc = rreg(rdev, CIK_UENC_CLOCK_GATING);
    if ((uenc & 0xE01FFF) != uenc)
        wreg(rdev, CIK_UENC_CLOCK_GATING, uenc & 0xE01FFF);
    const uint32_t reg = rreg(rdev, CIK_UENC_REG_CLOCK_GATING);
    if ((reg & 0xFFFFFC03) != reg)
        wreg(rdev, CIK_UENC_REG_CLOCK_GATING, reg & 0xFFFFFC03);
    // Only the gated direction touches this register here; for ungating,
    // cik_vce_enable_clock_gating writes 7 to it before calling.
    if (gated)
        wreg(rdev, CIK_UENC_DMA_DCLK_CTRL, 0);
}

void cik_vce_enable_clock_gating(vazodu_device* rdev, bool enable)
{
    if (enable && (rdev->cg_flags & VCE_MGCG)) {
        cik_vce_set_dyn_clock_gating(rdev, true);
        return;
    }
    wreg(rdev, CIK_UENC_DMA_DCLK_CTRL, 7);
    cik_vce_set_dyn_clock_gating(rdev, false);
}

// ---- the tables ----

namespace {

// The table starts value-initialised, so an operation not assigned here stays null.
constexpr vazodu_ring_ops vce_ring_ops()
{
    vazodu_ring_ops o{};
    o.get_rptr = vce_get_rptr;
    o.get_wptr = vce_get_wptr;
    o.set_wptr = vce_set_wptr;
    o.cs_parse = vazodu_vce_cs_parse;
    o.ib_execute = vazodu_vce_ib_execute;
    o.emit_fence = vazodu_vce_fence_emit;
    o.emit_semaphore = vazodu_vce_semaphore_emit;
    o.ring_test = vazodu_vce_ring_test;
    o.ib_test = vazodu_vce_ib_test;
    o.is_lockup = vazodu_ring_test_lockup;
    return o;
}

}  // namespace

// The extern declarations in vce.h give these const tables external linkage; without them they
// would be local to this source.
const vazodu_ring_ops si_vce_ring_ops = vce_ring_ops();
const vazodu_ring_ops cik_vce_ring_ops = vce_ring_ops();
