// The VCE engine's family-independent side: its firmware and the version the
// image carries, the VCPU buffer, the session handles, the IBs the driver
// builds itself, the operations of both VCE rings, and the clocks while the
// engine is busy.
#include <cstring>
#include <initializer_list>

#include "device/ib.h"
#include "device/sync.h"
#include "device/uvd.h"
#include "device/vazodu.h"
#include "device/vce.h"
#include "device/vce_regs.h"
#include "host/firmware.h"
#include "host/lib/byte_reader.h"
#include "host/lib/errno.h"
#include "host/log.h"
#include "host/mutex.h"
#include "host/time.h"

namespace {

using namespace vce;

constexpr uint32_t PAGE = 4096;
// Counted in dwords: 1024 of them make the 4096-byte allocation that send_session_ib asks for.
constexpr uint32_t MSG_IB_DWORDS = 1024;
// Counted in bytes, so it falls on dword 256 of the IB. The longest command sequence built here is
// 20 dwords (80 bytes), which leaves the feedback area clear of the commands.
constexpr uint32_t DUMMY_FEEDBACK_OFFSET = 1024;
constexpr uint32_t RING_TEST_DWORDS = 16;

// The closing comma matters: without it this marker would also match at the start of STATS_MARKER.
// Searches pass sizeof - 1 so that the terminating NUL is not compared.
constexpr char VERSION_MARKER[] = "[VZD LIB=VCEFW,";
constexpr char STATS_MARKER[] = "[VZD LIB=VCEFWSTATS,";
// The shortest image that can carry a version marker with its numbers.
constexpr uint32_t MIN_IMAGE_BYTES = 25;
// Packed as parse_versions builds them, major.minor.sub from the top byte down with the low byte
// zero: 0x28020200 is 40.2.2, 0x32000100 is 50.0.1 and 0x32010200 is 50.1.2.
constexpr uint32_t ACCEPTED_VERSIONS[] = {0x28020200, 0x32000100, 0x32010200};

uint32_t lo32(uint64_t v) { return static_cast<uint32_t>(v); }
uint32_t hi32(uint64_t v) { return static_cast<uint32_t>(v >> 32); }

// Maps two ranges of families to one image each. Any other family gets a null name, which makes
// vazodu_vce_init give up with -EINVAL before it loads anything.
const char* firmware_name(uint32_t family)
{
    if (family >= CHIP_ARUBA && family <= CHIP_OLAND)
        return "vazodu/TAHITI_vce.bin";
    if (family >= CHIP_BONAIRE && family <= CHIP_MULLINS)
        return "vazodu/BONAIRE_vce.bin";
    return nullptr;
}

// The first place the marker starts in the image, or -1.
int64_t find_marker(const byte_reader& image, const char* marker, size_t length)
{
    if (image.size() < length)
        return -1;
    // The bound keeps the whole compared window inside the image, so a marker cut off by the
    // image's end is not found.
    for (size_t at = 0; at + length <= image.size(); ++at)
        if (std::memcmp(image.ptr(at, length), marker, length) == 0)
            return static_cast<int64_t>(at);
    return -1;
}

bool is_space(uint8_t c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// A number of at most two characters (a sign counts) after optional white
// space, read only inside the image; false when there is none.
bool parse_number(const byte_reader& image, uint64_t& at, bool allow_sign, int32_t& out)
{
    while (image.has(at) && is_space(image.u8(at)))
        ++at;
    // The sign uses up one of the two characters: "40" gives 40, "-5" gives -5, and "-12" gives -1
    // with the position left on the '2'.
    uint32_t width = 2;
    bool negative = false;
    if (allow_sign && image.has(at) && (image.u8(at) == '-' || image.u8(at) == '+')) {
        negative = image.u8(at) == '-';
        ++at;
        --width;
    }
    int32_t value = 0;
    uint32_t digits = 0;
    while (digits < width && image.has(at) && image.u8(at) >= '0' && image.u8(at) <= '9') {
        value = value * 10 + (image.u8(at) - '0');
        ++at;
        ++digits;
    }
    out = negative ? -value : value;
    // The position may have moved past white space or a sign even when this is false, so callers
    // stop at the first failure instead of trying again from there.
    return digits > 0;
}

// Steps over one expected character. The position moves only on a match.
bool parse_literal(const byte_reader& image, uint64_t& at, char c)
{
    if (!image.has(at) || image.u8(at) != static_cast<uint8_t>(c))
        return false;
    ++at;
    return true;
}

// Finds both markers and reads the numbers behind them: "[VZD LIB=VCEFW,40.2.2" yields 0x28020200.
// Both outputs are written only after every number has parsed, so a malformed image leaves them
// untouched.
int parse_versions(const firmware_blob* fw, uint32_t* fw_version, uint32_t* fb_version)
{
    const byte_reader image(fw->data, fw->size);
    if (image.size() < MIN_IMAGE_BYTES)
        return -EINVAL;
    int64_t found = find_marker(image, VERSION_MARKER, sizeof VERSION_MARKER - 1);
    if (found < 0)
        return -EINVAL;
    uint64_t at = uint64_t(found) + sizeof VERSION_MARKER - 1;
    int32_t major, minor, sub;
    if (!parse_number(image, at, true, major) || !parse_literal(image, at, '.') || !parse_number(image, at, true, minor)
        || !parse_literal(image, at, '.') || !parse_number(image, at, true, sub))
        return -EINVAL;
    // This search starts again from the beginning of the image, so the two markers may come in
    // either order.
    found = find_marker(image, STATS_MARKER, sizeof STATS_MARKER - 1);
    if (found < 0)
        return -EINVAL;
    at = uint64_t(found) + sizeof STATS_MARKER - 1;
    int32_t stats;
    // No sign is accepted here, so the feedback version lies between 0 and 99.
    if (!parse_number(image, at, false, stats))
        return -EINVAL;
    *fw_version = uint32_t(uint8_t(major)) << 24 | uint32_t(uint8_t(minor)) << 16 | uint32_t(uint8_t(sub)) << 8;
    *fb_version = static_cast<uint32_t>(stats);
    return 0;
}

// The split at CHIP_HAINAN has to agree with the one in vazodu_vce_resume, which picks the
// matching way to fill this buffer.
uint32_t vcpu_bo_size(uint32_t family)
{
    return family <= CHIP_HAINAN ? si_vce_bo_size() : cik_vce_bo_size();
}

// The family's clock hook is optional; without one the request is silently dropped.
void set_clocks(vazodu_device* rdev, uint32_t evclk, uint32_t ecclk)
{
    if (rdev->asic->pm.set_vce_clocks)
        rdev->asic->pm.set_vce_clocks(rdev, evclk, ecclk);
}

// Runs when the idle delay expires and lowers the clocks again. The work item is embedded in the
// VCE state, and that in the device, so two container_of steps recover both.
void idle_work(work_item* item)
{
    vazodu_vce* vce = container_of(item, vazodu_vce, idle_work.work);
    vazodu_device* rdev = container_of(vce, vazodu_device, vce);
    mutex_guard lock(vce->busy_lock);
    // Work still outstanding on either ring means the engine is not idle yet: the check is put off
    // by another full delay and the clocks stay up.
    if (vazodu_fence_count_emitted(rdev, VAZODU_RING_VCE1) || vazodu_fence_count_emitted(rdev, VAZODU_RING_VCE2)) {
        schedule_delayed_work_item(&vce->idle_work, VAZODU_VCE_IDLE_TICKS);
        return;
    }
    vce->busy = false;
    if (vazodu_dpm_in_use(rdev))
        vazodu_dpm_enable_vce(rdev, false);
    else
        set_clocks(rdev, 0, 0);
}

// The unpin needs the reservation. If that cannot be had, the unpin is skipped but the reference
// is still dropped.
void release_vcpu_bo(vazodu_vce& vce)
{
    if (!vazodu_bo_reserve(vce.vcpu_bo)) {
        vazodu_bo_unpin(vce.vcpu_bo);
        vazodu_bo_unreserve(vce.vcpu_bo);
    }
    vazodu_bo_unref(&vce.vcpu_bo);
}

// The session command, the feedback buffer the engine reports into (a dummy
// inside the IB's own allocation) and, for a destroy, the destroy command.
int send_session_ib(vazodu_device* rdev, uint32_t ring, uint32_t handle, bool destroy, vazodu_fence** fence)
{
    // Builds and submits one message: 20 dwords for a create, 10 for a destroy. On success the
    // caller receives its own fence reference if it passed a place for one; on failure that place
    // is not written.
    vazodu_ib ib{};
    int r = vazodu_ib_get(rdev, ring, &ib, nullptr, MSG_IB_DWORDS * 4);
    if (r) {
        print_log("DRM Error vazodu: failed to get ib (%d).\n", r);
        return r;
    }
    const uint64_t dummy = ib.gpu_addr + DUMMY_FEEDBACK_OFFSET;
    uint32_t n = 0;
    const auto put = [&ib, &n](std::initializer_list<uint32_t> words) {
        for (uint32_t w : words)
            ib.ptr[n++] = w;
    };
    // Each command opens with its own length in bytes, that word included: 0x0c covers these three
    // dwords and 0x30 the twelve of the create. Adding or removing a word means changing the
    // length too.
    put({0x0c, IB_SESSION, handle});
    if (!destroy)
        put({0x30, IB_CREATE, 0x0, 0x42, 0xa, 0x1, 0x80, 0x60, 0x100, 0x100, 0x0c, 0x0});
    put({0x14, IB_FEEDBACK_BUFFER, hi32(dummy), lo32(dummy), 0x1});
    if (destroy)
        put({0x08, IB_DESTROY});
    // Only the commands count towards the submitted length. The rest of the allocation is zeroed,
    // which also clears the dummy feedback area.
    ib.length_dw = n;
    for (uint32_t i = n; i < MSG_IB_DWORDS; ++i)
        ib.ptr[i] = 0;
    r = vazodu_ib_schedule(rdev, &ib, nullptr, false);
    if (r)
        print_log("DRM Error vazodu: failed to schedule ib (%d).\n", r);
    else if (fence)
        *fence = vazodu_fence_ref(ib.fence);
    // Reached whether or not scheduling worked. The fence reference has to be taken before this,
    // since ib.fence is read from the IB being given up.
    vazodu_ib_free(rdev, &ib);
    return r;
}

}  // namespace

// Parses the versions, then accepts only those in the list. A well-formed but unlisted version
// also gives -EINVAL, though by then both outputs have been written.
int vazodu_vce_firmware_version(const firmware_blob* fw, uint32_t* fw_version, uint32_t* fb_version)
{
    const int r = parse_versions(fw, fw_version, fb_version);
    if (r)
        return r;
    for (uint32_t v : ACCEPTED_VERSIONS)
        if (*fw_version == v)
            return 0;
    return -EINVAL;
}

// Loads and checks the firmware, then creates and pins the VRAM buffer. Each failure after the
// load frees the image and clears its pointer. The image itself is copied into the buffer later,
// by vazodu_vce_resume.
int vazodu_vce_init(vazodu_device* rdev)
{
    vazodu_vce& vce = rdev->vce;
    MutexInit(&vce.busy_lock);
    init_delayed_work_item(&vce.idle_work, idle_work);
    const char* name = firmware_name(rdev->family);
    if (!name)
        return -EINVAL;
    int r = load_firmware(&vce.fw, name, rdev);
    if (r) {
        print_log("Error %s vazodu_vce: Can't load firmware \"%s\"\n", "vazodu_vce_init", name);
        return r;
    }
    r = vazodu_vce_firmware_version(vce.fw, &vce.fw_version, &vce.fb_version);
    if (r) {
        free_firmware(vce.fw);
        vce.fw = nullptr;
        return r;
    }
    rdev->vce_fw_version = vce.fw_version;
    rdev->vce_fb_version = vce.fb_version;

    r = vazodu_bo_create(rdev, vcpu_bo_size(rdev->family), PAGE, true, VAZODU_GEM_DOMAIN_VRAM, 0, nullptr, nullptr,
                         &vce.vcpu_bo);
    if (r) {
        print_log("Error %s (%d) failed to allocate VCE bo\n", "vazodu_vce_init", r);
        free_firmware(vce.fw);
        vce.fw = nullptr;
        return r;
    }
    vazodu_bo_reserve(vce.vcpu_bo);
    r = vazodu_bo_pin(vce.vcpu_bo, VAZODU_GEM_DOMAIN_VRAM, &vce.gpu_addr);
    vazodu_bo_unreserve(vce.vcpu_bo);
    if (r) {
        vazodu_bo_unref(&vce.vcpu_bo);
        print_log("Error %s (%d) VCE bo pin failed\n", "vazodu_vce_init", r);
        free_firmware(vce.fw);
        vce.fw = nullptr;
        return r;
    }
    // A handle of 0 marks a free slot, so 0 cannot stand for an open session.
    for (uint32_t i = 0; i < VAZODU_VCE_MAX_HANDLES; ++i) {
        vce.handles[i] = 0;
        vce.filp[i] = nullptr;
        vce.img_size[i] = 0;
    }
    vce.busy = false;
    return 0;
}

void vazodu_vce_fini(vazodu_device* rdev)
{
    vazodu_vce& vce = rdev->vce;
    // The buffer pointer tells whether there is an engine to tear down; resume, suspend and
    // vazodu_vce_note_usage test it the same way.
    if (!vce.vcpu_bo)
        return;
    // Comes before the rings are torn down, because idle_work looks at the fences of both.
    cancel_delayed_work_item(&vce.idle_work);
    release_vcpu_bo(vce);
    // As the UVD's: the rings go with the engine, so that a start-up after
    // this teardown finds them down and builds them again.
    for (uint32_t i : {VAZODU_RING_VCE1, VAZODU_RING_VCE2})
        vazodu_ring_fini(rdev, &rdev->ring[i]);
    free_firmware(vce.fw);
    vce.fw = nullptr;
}

// Refills the VCPU buffer from the firmware image kept in system memory, so vazodu_vce_init must
// have succeeded first. Errors from placing the image still pass through the unmap and unreserve
// below.
int vazodu_vce_resume(vazodu_device* rdev)
{
    vazodu_vce& vce = rdev->vce;
    if (!vce.vcpu_bo)
        return -EINVAL;
    int r = vazodu_bo_reserve(vce.vcpu_bo);
    if (r)
        return r;
    void* cpu = nullptr;
    r = vazodu_bo_kmap(vce.vcpu_bo, &cpu);
    if (r) {
        vazodu_bo_unreserve(vce.vcpu_bo);
        print_log("Error %s (%d) VCE map failed\n", "vazodu_vce_resume", r);
        return r;
    }
    const uint64_t size = vazodu_bo_size(vce.vcpu_bo);
    // Clears the whole buffer, so that no bytes of an earlier run remain behind an image shorter
    // than the buffer.
    memset(cpu, 0, static_cast<size_t>(size));
    if (rdev->family <= CHIP_HAINAN)
        r = si_vce_load_fw(rdev, cpu);
    else if (vce.fw->size > size)
        r = -EINVAL;   // an image larger than the engine's buffer cannot be placed
    else
        memcpy(cpu, vce.fw->data, vce.fw->size);
    vazodu_bo_kunmap(vce.vcpu_bo);
    vazodu_bo_unreserve(vce.vcpu_bo);
    return r;
}

// Refuses with -EINVAL while any session handle is open; it neither waits for sessions nor closes
// them. With no buffer there is nothing to suspend, which counts as success.
int vazodu_vce_suspend(vazodu_device* rdev)
{
    const vazodu_vce& vce = rdev->vce;
    if (!vce.vcpu_bo)
        return 0;
    for (uint32_t i = 0; i < VAZODU_VCE_MAX_HANDLES; ++i)
        if (__atomic_load_n(&vce.handles[i], __ATOMIC_ACQUIRE))
            return -EINVAL;
    return 0;
}

// Closes the sessions that belong to one client by sending a destroy message for each on the first
// VCE ring. Slots of other clients are left alone.
void vazodu_vce_free_handles(vazodu_device* rdev, drm_file* filp)
{
    vazodu_vce& vce = rdev->vce;
    for (uint32_t i = 0; i < VAZODU_VCE_MAX_HANDLES; ++i) {
        const uint32_t handle = __atomic_load_n(&vce.handles[i], __ATOMIC_ACQUIRE);
        if (!handle || vce.filp[i] != filp)
            continue;
        // Raises the clocks, if they are down, before the destroy message is submitted, and
        // restarts the idle delay.
        vazodu_vce_note_usage(rdev);
        const int r = vazodu_vce_get_destroy_msg(rdev, VAZODU_RING_VCE1, handle, nullptr);
        if (r)
            print_log("DRM Error Error destroying VCE handle (%d)!\n", r);
        // The slot is released even if the destroy message failed. The owner is cleared before the
        // handle: once the handle reads 0 the slot counts as free, and the release store makes the
        // cleared owner visible to whoever sees that 0 with an acquire load.
        vce.filp[i] = nullptr;
        __atomic_store_n(&vce.handles[i], 0, __ATOMIC_RELEASE);
    }
}

int vazodu_vce_get_create_msg(vazodu_device* rdev, uint32_t ring, uint32_t handle, vazodu_fence** fence)
{
    return send_session_ib(rdev, ring, handle, false, fence);
}

int vazodu_vce_get_destroy_msg(vazodu_device* rdev, uint32_t ring, uint32_t handle, vazodu_fence** fence)
{
    return send_session_ib(rdev, ring, handle, true, fence);
}

// Called ahead of engine work. The first call after an idle spell raises the clocks; later ones
// only push the idle check back.
void vazodu_vce_note_usage(vazodu_device* rdev)
{
    vazodu_vce& vce = rdev->vce;
    // Without its buffer the engine never came up (its idle work was never
    // set up either): there are no clocks to raise.
    if (!vce.vcpu_bo)
        return;
    // The same lock is held by idle_work, so the busy flag and the clocks change together and a
    // raise cannot interleave with a lowering.
    mutex_guard lock(vce.busy_lock);
    cancel_delayed_work_item(&vce.idle_work);
    schedule_delayed_work_item(&vce.idle_work, VAZODU_VCE_IDLE_TICKS);
    if (vce.busy)
        return;
    vce.busy = true;
    if (vazodu_dpm_in_use(rdev))
        vazodu_dpm_enable_vce(rdev, true);
    else
        set_clocks(rdev, VAZODU_VCE_BUSY_EVCLK, VAZODU_VCE_BUSY_ECCLK);
}

// ---- ring operations ----

bool vazodu_vce_semaphore_emit(vazodu_device*, vazodu_ring* ring, vazodu_semaphore* semaphore, bool wait)
{
    // The address goes out in two parts, from bit 3 and from bit 23. Its low three bits are lost,
    // so the semaphore must lie on an 8-byte boundary.
    const uint64_t addr = semaphore->gpu_addr;
    vazodu_ring_write(ring, CMD_SEMAPHORE);
    vazodu_ring_write(ring, lo32(addr >> 3) & SEMAPHORE_ADDR_MASK);
    vazodu_ring_write(ring, lo32(addr >> 23) & SEMAPHORE_ADDR_MASK);
    vazodu_ring_write(ring, wait ? SEMAPHORE_WAIT : SEMAPHORE_SIGNAL);
    // A signal is closed with CMD_END, five words in all; a wait stays at four.
    if (!wait)
        vazodu_ring_write(ring, CMD_END);
    return true;
}

void vazodu_vce_ib_execute(vazodu_device* rdev, vazodu_ib* ib)
{
    vazodu_ring* ring = &rdev->ring[ib->ring];
    vazodu_ring_write(ring, CMD_IB);
    vazodu_ring_write(ring, lo32(ib->gpu_addr));
    vazodu_ring_write(ring, hi32(ib->gpu_addr));
    // The length is in dwords, not bytes. No CMD_END follows here; vazodu_vce_fence_emit writes
    // one after its fence.
    vazodu_ring_write(ring, ib->length_dw);
}

void vazodu_vce_fence_emit(vazodu_device* rdev, vazodu_fence* fence)
{
    vazodu_ring* ring = &rdev->ring[fence->ring];
    const uint64_t addr = rdev->fence_drv[fence->ring].gpu_addr;
    vazodu_ring_write(ring, CMD_FENCE);
    vazodu_ring_write(ring, lo32(addr));
    vazodu_ring_write(ring, hi32(addr));
    // Only the low half of the sequence number reaches memory: 0x100000005 is written as 5.
    vazodu_ring_write(ring, lo32(fence->seq));
    // The trap follows the fence command, so the new value is queued ahead of the notification.
    vazodu_ring_write(ring, CMD_TRAP);
    vazodu_ring_write(ring, CMD_END);
}

int vazodu_vce_ring_test(vazodu_device* rdev, vazodu_ring* ring)
{
    // Read before anything is submitted; taken after the commit, it might already include the
    // engine's progress and the loop would wait for a change that had happened.
    const uint32_t rptr = vce_get_rptr(rdev, ring);
    int r = vazodu_ring_lock(rdev, ring, RING_TEST_DWORDS);
    if (r) {
        print_log("DRM Error vazodu: vce failed to lock ring %d (%d).\n", static_cast<int>(ring->idx), r);
        return r;
    }
    vazodu_ring_write(ring, CMD_END);
    vazodu_ring_unlock_commit(rdev, ring, false);
    // Any movement of the read pointer passes the test. The wait is bounded by usec_timeout polls
    // about a microsecond apart, and the ring lock has already been given up.
    for (uint32_t i = 0; i < rdev->usec_timeout; ++i) {
        if (vce_get_rptr(rdev, ring) != rptr)
            return 0;
        delay_us(1);
    }
    print_log("DRM Error vazodu: ring %d test failed\n", static_cast<int>(ring->idx));
    return -ETIMEDOUT;
}

int vazodu_vce_ib_test(vazodu_device* rdev, vazodu_ring* ring)
{
    // Both message builders are passed as callbacks, so their parameter lists have to stay alike.
    return vazodu_video_ib_test(rdev, ring->idx, vazodu_vce_get_create_msg, vazodu_vce_get_destroy_msg);
}
