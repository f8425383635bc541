// The UVD engine's family-independent side: its firmware and VCPU buffer,
// the session handles, the messages the driver sends itself, the UVD
// segment of user buffers, and the clocks while the engine is busy.
#include <cstring>

#include "device/ib.h"
#include "device/uvd.h"
#include "device/uvd_regs.h"
#include "device/vazodu.h"
#include "host/firmware.h"
#include "host/lib/errno.h"
#include "host/log.h"
#include "host/mutex.h"

namespace {

// Runs the software side of the video engine around one pinned and mapped VRAM buffer, which holds
// the firmware image, the fence word, the stack and heap, and a last page for driver messages.
// Init must succeed before the rest is of use, and a non-null vcpu_bo is the sign of that which
// the other entry points test. Messages are written to the last page and sent through a small IB,
// while sessions live in parallel arrays indexed by slot, where a zero handle means free. Use of
// the engine raises its clocks and postpones the idle work, which lowers them once no fences are
// outstanding.
constexpr uint32_t PAGE = 4096;
constexpr uint32_t FENCE_ALIGN = 8;
constexpr uint32_t MSG_IB_WORDS = 16;
// Room for 64 words, of which a message submission uses the first MSG_IB_WORDS.
constexpr uint32_t MSG_IB_BYTES = 64 * 4;
// The UVD engine addresses its buffers in 256 MiB segments of pages.
constexpr uint32_t SEGMENT_PAGES = 0x10000;
// Pictures of 720 x 576 and above decode as HD streams.
constexpr uint32_t HD_PICTURE_SIZE = 0x653FF;

// Both ends of the family range are inclusive.
struct firmware_choice {
    uint32_t first, last;
    const char* name;
};
constexpr firmware_choice FIRMWARE[] = {
    {CHIP_RV610, CHIP_RV635, "vazodu/R600_uvd.bin"},   {CHIP_RS780, CHIP_RS880, "vazodu/RS780_uvd.bin"},
    {CHIP_RV770, CHIP_RV770, "vazodu/RV770_uvd.bin"},  {CHIP_RV730, CHIP_RV740, "vazodu/RV710_uvd.bin"},
    {CHIP_CEDAR, CHIP_HEMLOCK, "vazodu/CYPRESS_uvd.bin"}, {CHIP_PALM, CHIP_CAYMAN, "vazodu/SUMO_uvd.bin"},
    {CHIP_ARUBA, CHIP_OLAND, "vazodu/TAHITI_uvd.bin"}, {CHIP_BONAIRE, CHIP_MULLINS, "vazodu/BONAIRE_uvd.bin"},
};

const char* firmware_name(uint32_t family)
{
    for (const firmware_choice& c : FIRMWARE)
        if (family >= c.first && family <= c.last)
            return c.name;
    // A family in none of the ranges has no image, and vazodu_uvd_init then gives up with -EINVAL.
    return nullptr;
}

uint64_t round_up(uint64_t v, uint64_t to)
{
    // Works for any nonzero step, not just powers of two: 5000 with a step of 4096 gives 9095 /
    // 4096 * 4096 = 8192.
    return (v + to - 1) / to * to;
}

// The VCPU buffer's last page carries the driver's own messages.
uint64_t message_offset(const vazodu_device* rdev)
{
    return vazodu_bo_size(rdev->uvd.vcpu_bo) - PAGE;
}

void set_clocks(vazodu_device* rdev, uint32_t vclk, uint32_t dclk)
{
    // The clock hook is optional; without it the request is silently dropped.
    if (rdev->asic->pm.set_uvd_clocks)
        rdev->asic->pm.set_uvd_clocks(rdev, vclk, dclk);
}

void idle_work(work_item* item)
{
    vazodu_uvd* uvd = container_of(item, vazodu_uvd, idle_work.work);
    vazodu_device* rdev = container_of(uvd, vazodu_device, uvd);
    // Held through the clock change, so vazodu_uvd_note_usage cannot mark the engine busy between
    // the fence check and the lowering.
    mutex_guard lock(uvd->busy_lock);
    // Work is still outstanding, so the busy mark and the clocks stay and the check is repeated
    // after another interval.
    if (vazodu_fence_count_emitted(rdev, VAZODU_RING_UVD)) {
        schedule_delayed_work_item(&uvd->idle_work, VAZODU_UVD_IDLE_TICKS);
        return;
    }
    uvd->busy = false;
    if (vazodu_dpm_in_use(rdev))
        vazodu_dpm_enable_uvd(rdev, false);
    else
        set_clocks(rdev, 0, 0);
}

// The open sessions by picture size, for the power state's choice; the DPM
// counts change only when they differ.
void count_sessions(vazodu_device* rdev)
{
    const vazodu_uvd& uvd = rdev->uvd;
    uint32_t sd = 0, hd = 0;
    for (uint32_t i = 0; i < VAZODU_UVD_MAX_HANDLES; ++i) {
        // Pairs with the release store that frees a slot in destroy_sessions.
        if (!__atomic_load_n(&uvd.handles[i], __ATOMIC_ACQUIRE))
            continue;
        // 720 x 576 is 414720, one above the limit, and counts as HD; 720 x 480 is 345600 and
        // counts as SD.
        if (uvd.img_size[i] > HD_PICTURE_SIZE)
            ++hd;
        else
            ++sd;
    }
    vazodu_dpm_info& dpm = rdev->pm.dpm;
    // Taken while vazodu_uvd_note_usage holds busy_lock, so the order is busy_lock first, then
    // pm.mutex. Code that nests them the other way round could deadlock.
    mutex_guard lock(rdev->pm.mutex);
    if (dpm.sd != sd || dpm.hd != hd) {
        dpm.sd = sd;
        dpm.hd = hd;
    }
}

int write_message(vazodu_device* rdev, uint32_t ring, const uint32_t* words, uint32_t count, vazodu_fence** fence)
{
    vazodu_uvd& uvd = rdev->uvd;
    // All driver messages share one page, so the reservation covers both filling it and submitting
    // it.
    int r = vazodu_bo_reserve(uvd.vcpu_bo);
    if (r)
        return r;
    const uint64_t offset = message_offset(rdev);
    auto* msg = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(uvd.cpu_addr) + offset);
    // Clears what a longer message left behind: a destroy message has 3 words, a create message
    // 11.
    memset(msg, 0, PAGE);
    memcpy(msg, words, count * sizeof(uint32_t));
    r = vazodu_uvd_send_msg(rdev, ring, uvd.gpu_addr + offset, fence);
    vazodu_bo_unreserve(uvd.vcpu_bo);
    return r;
}

// Sends the destroy message of every session `owned` picks and frees its
// slot; a session whose message cannot be sent stays.
template <typename Pick>
void destroy_sessions(vazodu_device* rdev, Pick owned)
{
    vazodu_uvd& uvd = rdev->uvd;
    for (uint32_t i = 0; i < VAZODU_UVD_MAX_HANDLES; ++i) {
        const uint32_t handle = __atomic_load_n(&uvd.handles[i], __ATOMIC_ACQUIRE);
        if (!handle || !owned(i))
            continue;
        // Raises the clocks and restarts the idle interval before the engine is given the destroy
        // message.
        vazodu_uvd_note_usage(rdev);
        vazodu_fence* fence = nullptr;
        const int r = vazodu_uvd_get_destroy_msg(rdev, VAZODU_RING_UVD, handle, &fence);
        if (r) {
            print_log("DRM Error Error destroying UVD (%d)!\n", r);
            continue;
        }
        // The slot is freed after the engine has finished with the session, so the handle stays
        // listed until then.
        vazodu_fence_wait(fence, false);
        vazodu_fence_unref(&fence);
        // The owner is cleared before the handle. A zero handle offers the slot for reuse, so
        // clearing the owner afterwards could wipe out that of a new session.
        uvd.filp[i] = nullptr;
        __atomic_store_n(&uvd.handles[i], 0, __ATOMIC_RELEASE);
    }
}

}  // namespace

uint64_t vazodu_uvd_vcpu_bo_size(uint32_t fw_bytes)
{
    // The added 8 bytes leave room for the fence word behind the image. An image of 200000 bytes
    // gives 200704 after rounding, plus 0x201000, so 2301952 in total.
    return round_up(uint64_t(fw_bytes) + FENCE_ALIGN, PAGE) + VAZODU_UVD_STACK_HEAP_BYTES;
}

uint32_t vazodu_uvd_fence_offset(const vazodu_device* rdev)
{
    // The first 8-byte boundary at or after the end of the image: a size of 200001 puts the fence
    // at 200008. The firmware must be loaded.
    return static_cast<uint32_t>(round_up(rdev->uvd.fw->size, FENCE_ALIGN));
}

int vazodu_uvd_init(vazodu_device* rdev)
{
    vazodu_uvd& uvd = rdev->uvd;
    MutexInit(&uvd.busy_lock);
    init_delayed_work_item(&uvd.idle_work, idle_work);
    const char* name = firmware_name(rdev->family);
    if (!name)
        return -EINVAL;
    int r = load_firmware(&uvd.fw, name, rdev);
    if (r) {
        print_log("Error %s vazodu_uvd: Can't load firmware \"%s\"\n", "vazodu_uvd_init", name);
        return r;
    }
    // Shared exit for failures after the firmware was loaded: it logs, frees the image, clears the
    // pointer and passes the code on.
    const auto fail = [&uvd](const char* what, int code) {
        print_log(what, "vazodu_uvd_init", code);
        free_firmware(uvd.fw);
        uvd.fw = nullptr;
        return code;
    };
    const uint64_t size = vazodu_uvd_vcpu_bo_size(uvd.fw->size);
    vazodu_bo* bo = nullptr;
    // vazodu_bo_create is given a 32-bit size, so a larger result is refused instead of being cut
    // short.
    r = size > UINT32_MAX ? -EINVAL
                          : vazodu_bo_create(rdev, static_cast<uint32_t>(size), PAGE, true, VAZODU_GEM_DOMAIN_VRAM, 0,
                                             nullptr, nullptr, &bo);
    if (r)
        return fail("Error %s (%d) failed to allocate UVD bo\n", r);
    vazodu_bo_reserve(bo);
    const char* failure = "Error %s (%d) UVD bo pin failed\n";
    // The engine and the driver keep using gpu_addr, so the buffer must stay where it is until
    // vazodu_uvd_fini unpins it.
    r = vazodu_bo_pin(bo, VAZODU_GEM_DOMAIN_VRAM, &uvd.gpu_addr);
    if (!r) {
        failure = "Error %s (%d) UVD map failed\n";
        r = vazodu_bo_kmap(bo, &uvd.cpu_addr);
        if (r)
            vazodu_bo_unpin(bo);
    }
    if (r) {
        vazodu_bo_unreserve(bo);
        vazodu_bo_unref(&bo);
        return fail(failure, r);
    }
    vazodu_bo_unreserve(bo);
    // Stored after pinning and mapping have succeeded, because other functions take a non-null
    // pointer to mean that both addresses can be used.
    uvd.vcpu_bo = bo;
    for (uint32_t i = 0; i < VAZODU_UVD_MAX_HANDLES; ++i) {
        uvd.handles[i] = 0;
        uvd.filp[i] = nullptr;
        uvd.img_size[i] = 0;
    }
    uvd.busy = false;
    return 0;
}

void vazodu_uvd_fini(vazodu_device* rdev)
{
    vazodu_uvd& uvd = rdev->uvd;
    if (!uvd.vcpu_bo)
        return;
    // The idle work is cancelled ahead of the teardown, as it reads the ring's fences and may
    // change clocks.
    cancel_delayed_work_item(&uvd.idle_work);
    // Unmapping and unpinning need the reservation; the reference is dropped below in either case.
    if (!vazodu_bo_reserve(uvd.vcpu_bo)) {
        vazodu_bo_kunmap(uvd.vcpu_bo);
        vazodu_bo_unpin(uvd.vcpu_bo);
        vazodu_bo_unreserve(uvd.vcpu_bo);
    }
    vazodu_bo_unref(&uvd.vcpu_bo);
    uvd.cpu_addr = nullptr;
    vazodu_ring_fini(rdev, &rdev->ring[VAZODU_RING_UVD]);
    free_firmware(uvd.fw);
    uvd.fw = nullptr;
}

int vazodu_uvd_resume(vazodu_device* rdev)
{
    vazodu_uvd& uvd = rdev->uvd;
    if (!uvd.vcpu_bo)
        return -EINVAL;
    auto* base = static_cast<uint8_t*>(uvd.cpu_addr);
    memcpy(base, uvd.fw->data, uvd.fw->size);
    // Zeroes everything behind the image, including the fence word, stack, heap and message page,
    // so whatever the engine had kept there is lost.
    memset(base + uvd.fw->size, 0, static_cast<size_t>(vazodu_bo_size(uvd.vcpu_bo) - uvd.fw->size));
    return 0;
}

int vazodu_uvd_suspend(vazodu_device* rdev)
{
    // Picks every open session whoever owns it. One whose destroy message fails keeps its slot,
    // and suspend still returns 0.
    if (rdev->uvd.vcpu_bo)
        destroy_sessions(rdev, [](uint32_t) { return true; });
    return 0;
}

void vazodu_uvd_free_handles(vazodu_device* rdev, drm_file* filp)
{
    // Ends only the sessions opened through this file, leaving those of other clients alone.
    if (rdev->uvd.vcpu_bo)
        destroy_sessions(rdev, [rdev, filp](uint32_t i) { return rdev->uvd.filp[i] == filp; });
}

int vazodu_uvd_send_msg(vazodu_device* rdev, uint32_t ring, uint64_t addr, vazodu_fence** fence)
{
    using namespace uvd;
    vazodu_ib ib{};
    int r = vazodu_ib_get(rdev, ring, &ib, nullptr, MSG_IB_BYTES);
    if (r)
        return r;
    // Three register and value pairs: the low and high halves of the message address, then the
    // command that makes use of them.
    const uint32_t words[] = {packet0(GPCOM_VCPU_DATA0), static_cast<uint32_t>(addr),
                              packet0(GPCOM_VCPU_DATA1), static_cast<uint32_t>(addr >> 32),
                              packet0(GPCOM_VCPU_CMD),   VCPU_CMD.make(CMD_MSG)};
    uint32_t n = 0;
    for (uint32_t w : words)
        ib.ptr[n++] = w;
    // The pairs take 6 words, so 10 fillers bring the IB to its fixed length of 16.
    while (n < MSG_IB_WORDS)
        ib.ptr[n++] = FILLER;
    ib.length_dw = MSG_IB_WORDS;
    r = vazodu_ib_schedule(rdev, &ib, nullptr, false);
    // The caller's reference is taken before the IB is freed below, since the IB's own fence
    // cannot be relied on after that. Passing a null fence pointer means the caller does not want
    // to wait.
    if (!r && fence)
        *fence = vazodu_fence_ref(ib.fence);
    vazodu_ib_free(rdev, &ib);
    return r;
}

int vazodu_uvd_get_create_msg(vazodu_device* rdev, uint32_t ring, uint32_t handle, vazodu_fence** fence)
{
    using namespace uvd;
    // A 1920x1088 H264 session, as the engine's own test expects.
    const uint32_t msg[] = {MSG_SIZE, MSG_CREATE, handle, 0, 0, 0, 0, 0x780, 0x440, 0, 0x1b37000};
    // Sends the message without taking a slot in handles, so a session opened this way is neither
    // counted by count_sessions nor ended by destroy_sessions.
    return write_message(rdev, ring, msg, sizeof msg / sizeof msg[0], fence);
}

int vazodu_uvd_get_destroy_msg(vazodu_device* rdev, uint32_t ring, uint32_t handle, vazodu_fence** fence)
{
    using namespace uvd;
    const uint32_t msg[] = {MSG_SIZE, MSG_DESTROY, handle};
    return write_message(rdev, ring, msg, sizeof msg / sizeof msg[0], fence);
}

void vazodu_uvd_note_usage(vazodu_device* rdev)
{
    vazodu_uvd& uvd = rdev->uvd;
    // Without its buffer the engine never came up (its idle work was never
    // set up either): there are no clocks to raise.
    if (!uvd.vcpu_bo)
        return;
    mutex_guard lock(uvd.busy_lock);
    // Cancelling and queueing again measures the idle interval from the latest use, not from the
    // first.
    cancel_delayed_work_item(&uvd.idle_work);
    schedule_delayed_work_item(&uvd.idle_work, VAZODU_UVD_IDLE_TICKS);
    // Remembers whether this call starts a busy period, so further submissions within the period
    // do not raise the clocks again.
    const bool raise = !uvd.busy;
    uvd.busy = true;
    if (vazodu_dpm_in_use(rdev)) {
        // Refreshed on each use, even when already busy, and ahead of the enable call so that the
        // power state is chosen from current counts.
        count_sessions(rdev);
        if (raise)
            vazodu_dpm_enable_uvd(rdev, true);
    } else if (raise) {
        set_clocks(rdev, VAZODU_UVD_BUSY_VCLK, VAZODU_UVD_BUSY_DCLK);
    }
}

void vazodu_uvd_force_into_uvd_segment(vazodu_bo* bo, uint32_t allowed_domains)
{
    ttm_placement& placement = bo->placement;
    for (uint32_t i = 0; i < placement.num_placement; ++i) {
        // Restricts each place to pages 0 up to 0x10000, the first 256 MiB of its memory type.
        bo->placements[i].fpfn = 0;
        bo->placements[i].lpfn = SEGMENT_PAGES;
    }
    // A buffer that may also live in GTT may take the second segment too.
    if (allowed_domains == VAZODU_GEM_DOMAIN_VRAM || placement.num_placement > 1)
        return;
    // Adds pages 0x10000 to 0x20000, the range from 256 to 512 MiB, as a second choice with the
    // same flags. The placements array needs room for it, and raising the busy count as well
    // assumes that the busy list is this same array.
    bo->placements[1] = bo->placements[0];
    bo->placements[1].fpfn += SEGMENT_PAGES;
    bo->placements[1].lpfn += SEGMENT_PAGES;
    placement.num_placement++;
    placement.num_busy_placement++;
}
