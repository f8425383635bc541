/*
 * Serves user space requests on buffer objects: creating them, mapping them into the calling
 * process, waiting for the GPU, tiling, and placing them in a GPU address space. A typical request
 * copies the caller's block, turns the handle into a referenced buffer, works on it and writes the
 * block back. The buffer's reservation guards its user mapping, while the device's gem mutex
 * guards the lists of objects and orphaned maps. That mutex may be taken inside a reservation, so
 * code holding it must not reserve a buffer. A mapping can be freed only by the process that owns
 * it, so create, map and close first reap what other processes left behind for the caller.
 */
#include "device/gem.h"

#include "device/vazodu.h"
#include "device/vazodu_ioctl.h"
#include "device/vm.h"
#include "framework/drm/core/drm_device.h"
#include "framework/drm/fence/drm_reservation.h"
#include "framework/drm/gem/drm_gem.h"
#include "host/lib/errno.h"
#include "host/lib/heap.h"
#include "host/lib/list.h"
#include "host/log.h"
#include "host/memory.h"
#include "host/mutex.h"

namespace {

constexpr uint32_t PAGE_BYTES = 4096;
constexpr int ERESTARTSYS_CODE = 512;
constexpr long WAIT_TICKS = 3000;   // 30 s
constexpr uint32_t MAP_UNCACHED = 0x21f;
constexpr uint32_t MAP_CACHED = 0x207;
// A request with either of these bits is refused by vazodu_gem_va_ioctl.
constexpr uint32_t VA_FLAGS_DRIVER_ONLY = VAZODU_VM_PAGE_VALID | VAZODU_VM_PAGE_SYSTEM;

// A user mapping left behind by a close from another process.
struct orphaned_map {
    list_links link;
    vazodu_bo* bo;        // holds a reference and one pin
    void* address;
    // The process whose address space holds the block; only its own calls may free it.
    uint32_t pid;
};

// Only a DRM device the driver's load made carries a vazodu device, and only
// its handles name vazodu buffers.
vazodu_device* device_of(drm_device* dev) { return dev ? vazodu_get_device(dev) : nullptr; }

// A GPU lockup met by a request runs the reset; the caller is asked to retry.
int handle_lockup(vazodu_device* rdev, int r)
{
    // Codes other than -35 pass through unchanged. After a successful reset the request has still
    // not been done, hence -EAGAIN and not 0. Callers that hold exclusive_lock for reading let go
    // of it before they come here.
    if (r != -EDEADLK)
        return r;
    r = vazodu_gpu_reset(rdev);
    return r ? r : -EAGAIN;
}

// The looked-up buffer of a handle, with the lookup's reference.
class gem_ref {
public:
    // A failed lookup leaves the pointer null, so the object must be tested before bo() is used.
    gem_ref(drm_device* dev, drm_file* file, uint32_t handle) : obj_(drm_gem_object_lookup(dev, file, handle)) {}
    ~gem_ref()
    {
        if (obj_)
            drm_gem_object_unreference_unlocked(obj_);
    }
    gem_ref(const gem_ref&) = delete;
    gem_ref& operator=(const gem_ref&) = delete;
    explicit operator bool() const { return obj_ != nullptr; }
    vazodu_bo* bo() const { return vazodu_bo_from_gem(obj_); }

private:
    drm_gem_object* obj_;
};

// Holds a buffer's reservation for a scope, so early returns release it too. The buffer needs a
// reference that outlives the guard, because the destructor still uses it.
class reserved {
public:
    explicit reserved(vazodu_bo* bo) : bo_(bo) { vazodu_bo_reserve(bo_); }
    ~reserved() { vazodu_bo_unreserve(bo_); }
    reserved(const reserved&) = delete;
    reserved& operator=(const reserved&) = delete;

private:
    vazodu_bo* bo_;
};

class read_locked {
public:
    explicit read_locked(host_rwsem& s) : s_(s) { DownRead(&s_); }
    ~read_locked() { UpRead(&s_); }
    read_locked(const read_locked&) = delete;
    read_locked& operator=(const read_locked&) = delete;

private:
    host_rwsem& s_;
};

// Reads the block, looks its handle up and runs fn(block, buffer) while the
// lookup's reference is held: fn's result, -2 for an unknown handle.
template <typename Block, typename Fn>
int buffer_request(drm_device* dev, void* data, drm_file* file, Fn fn)
{
    // Tested before the lookup, since a handle of another driver's device would not name a vazodu
    // buffer.
    if (!device_of(dev))
        return -ENODEV;
    Block args;
    const int r = read_user_block(data, &args);
    if (r)
        return r;
    gem_ref ref(dev, file, args.handle);
    if (!ref)
        return -ENOENT;
    // The block goes to fn by reference, but it is a local copy: an fn with results to report must
    // write it back itself, as the tiling query does.
    return fn(args, ref.bo());
}

// Waits for every fence of the buffer: 0, -16 when the wait timed out, or
// the wait's error (an interrupted wait counts as done).
int wait_all_fences(vazodu_bo* bo, const char* for_what)
{
    // The wait returns the ticks left. With 2990 left the result is 0, with 0 left it is -16, and
    // -35 passes through so that handle_lockup can start a reset.
    const long r = reservation_object_wait_timeout(bo->tbo.resv, true, true, WAIT_TICKS);
    if (r > 0 || r == -EINTR)
        return 0;
    const int code = r == 0 ? -EBUSY : static_cast<int>(r);
    // A null for_what keeps the failure out of the log, as the idle wait wants for its callers.
    if (for_what)
        print_log("<3>Failed to wait for object: %li\n", static_cast<long>(code));
    return code;
}

void user_unmap_pages(void* address, uint32_t pages)
{
    for (uint32_t i = 0; i < pages; i++)
        MapPage(static_cast<uint8_t*>(address) + i * PAGE_BYTES, 0, 0);
}

// Maps the pinned buffer's pages into the block at `address`: 0 or -22.
int user_map_pages(vazodu_bo* bo, void* address)
{
    // Both kinds of memory are checked in full before the first page is mapped. After a failure
    // the caller therefore has only the block to free and the pin to drop.
    vazodu_device* rdev = bo->rdev;
    const uint32_t pages = bo->tbo.num_pages;
    auto* block = static_cast<uint8_t*>(address);
    if (bo->tbo.mem.mem_type == TTM_MEM_VRAM) {
        // The start counts pages and is widened before the multiplication: page 0x100000 already
        // lies at 4 GiB, which 32 bits would turn into 0.
        const uint64_t offset = uint64_t(bo->tbo.mem.start) * PAGE_BYTES;
        // The CPU reaches VRAM only through the aperture, so the buffer's end, not just its start,
        // must lie in the visible part.
        if (offset + vazodu_bo_size(bo) > rdev->mc.visible_vram_size)
            return -EINVAL;
        for (uint32_t i = 0; i < pages; i++)
            MapPage(block + i * PAGE_BYTES, static_cast<uint32_t>(rdev->mc.aper_base + offset + i * PAGE_BYTES),
                    MAP_UNCACHED);
        return 0;
    }
    const ttm_tt* ttm = bo->tbo.ttm;
    if (!ttm || !ttm->pages || ttm->state == TTM_TT_UNPOPULATED)
        return -EINVAL;
    // The CPU mapping takes its caching from the buffer's placement, so that both views of the
    // same pages agree.
    const uint32_t flags = (bo->tbo.mem.placement & TTM_PLACE_CACHED) ? MAP_CACHED : MAP_UNCACHED;
    for (uint32_t i = 0; i < pages; i++)
        MapPage(block + i * PAGE_BYTES, ttm->pages[i], flags);
    return 0;
}

// The mapping's block and its pin; the caller holds the reservation.
void release_user_map(vazodu_bo* bo, void* address)
{
    // The order matters: the pages leave the block before the block is freed, and the pin goes
    // last, because an unpinned buffer may move while the block still shows its old pages. It must
    // run in the process that owns the address.
    user_unmap_pages(address, bo->tbo.num_pages);
    UserFree(address);
    vazodu_bo_unpin(bo);
}

}  // namespace

// ---- life ----

int vazodu_gem_init(vazodu_device* rdev)
{
    list_init(&rdev->gem.objects);
    list_init(&rdev->gem.orphaned_maps);
    return 0;
}

void vazodu_gem_fini(vazodu_device*) {}

int vazodu_gem_object_create(vazodu_device* rdev, uint64_t size, uint64_t alignment, uint32_t initial_domain,
                             uint32_t flags, bool kernel, drm_gem_object** obj)
{
    *obj = nullptr;
    // An alignment of 0 or 256 becomes 4096, while 8192 stays as it is.
    if (alignment < PAGE_BYTES)
        alignment = PAGE_BYTES;
    // Compared whole: a size that does not fit a buffer object is never
    // cut down to one that does.
    const uint64_t gtt_free =
        rdev->mc.gtt_size > rdev->mman.gart_pin_size ? rdev->mc.gtt_size - rdev->mman.gart_pin_size : 0;
    // Refused before any placement is tried, with the line of a failed one
    // (in 64 bits: the values are the caller's, whole).
    const int refused = size > gtt_free || size > UINT32_MAX ? -ENOMEM : alignment > UINT32_MAX ? -EINVAL : 0;
    // Size is judged before alignment, so a request wrong in both gets -12. The limit of free GTT
    // space holds for VRAM requests too, as their second try below may use GTT.
    if (refused) {
        print_log("DRM Error Failed to allocate GEM object (%llu, %d, %llu, %d)\n", static_cast<unsigned long long>(size),
                  static_cast<int>(initial_domain), static_cast<unsigned long long>(alignment), refused);
        return refused;
    }

    vazodu_bo* bo = nullptr;
    uint32_t domain = initial_domain;
    // Runs at most twice. A request for VRAM alone that fails is tried again with GTT allowed; the
    // domain then no longer equals VRAM, so a second failure ends the loop.
    for (;;) {
        const int r = vazodu_bo_create(rdev, static_cast<uint32_t>(size), static_cast<uint32_t>(alignment), kernel,
                                       domain, flags, nullptr, nullptr, &bo);
        if (!r)
            break;
        // An interrupted call is no allocation failure, so it returns without a log line or a
        // second try.
        if (r == -ERESTARTSYS_CODE)
            return r;
        if (domain == VAZODU_GEM_DOMAIN_VRAM) {
            domain |= VAZODU_GEM_DOMAIN_GTT;
            continue;
        }
        print_log("DRM Error Failed to allocate GEM object (%ld, %d, %u, %d)\n", static_cast<long>(size),
                  static_cast<int>(initial_domain), static_cast<uint32_t>(alignment), r);
        return r;
    }
    *obj = &bo->gem_base;
    // The mutex covers only the list. The buffer is complete by now, so whoever walks the list
    // finds no half-made object.
    mutex_guard lock(rdev->gem.mutex);
    list_add_tail(&bo->list, &rdev->gem.objects);
    return 0;
}

// ---- the user mapping ----

void vazodu_qyn_gem_unmap(vazodu_bo* bo)
{
    // A quick way out without the reservation. The test is repeated once it is held, because
    // another close may have taken the mapping in between.
    if (!bo->user_address)
        return;
    reserved hold(bo);
    if (!bo->user_address)
        return;
    void* const address = bo->user_address;
    const uint32_t owner = bo->pid;
    // Cleared while the reservation is held, so only one caller gets to release this mapping, and
    // a later map request sees none and makes a new one.
    bo->user_address = nullptr;
    bo->pid = 0;
    if (owner == GetPid()) {
        release_user_map(bo, address);
        return;
    }
    print_log("Error %s user mapping %p of pid %u dropped by pid %u\n", "vazodu_qyn_gem_unmap",
              address, owner, GetPid());
    // The block lies in the owner's address space, which only the owner can
    // free: until it calls again its pages stay this buffer's, pinned.
    auto* orphan = kzalloc_record<orphaned_map>();
    if (!orphan) {
        // Without a record nobody frees them later: keep the buffer for good
        // rather than hand mapped pages to another one.
        vazodu_bo_ref(bo);
        return;
    }
    orphan->bo = vazodu_bo_ref(bo);
    orphan->address = address;
    orphan->pid = owner;
    vazodu_device* rdev = bo->rdev;
    // Taken with the reservation still held; this sets the lock order that the reaper has to
    // respect.
    mutex_guard lock(rdev->gem.mutex);
    list_add_tail(&orphan->link, &rdev->gem.orphaned_maps);
}

// Frees the blocks that closes from other processes left in the calling process. The search starts
// at the head again after each find, because the list may change while the mutex is free.
void vazodu_gem_reap_orphaned_maps(vazodu_device* rdev)
{
    const uint32_t pid = GetPid();
    for (;;) {
        orphaned_map* found = nullptr;
        {
            mutex_guard lock(rdev->gem.mutex);
            for (list_links* l = rdev->gem.orphaned_maps.next; l != &rdev->gem.orphaned_maps; l = l->next) {
                auto* o = container_of(l, orphaned_map, link);
                if (o->pid == pid) {
                    // Unlinking under the mutex makes this thread the record's only owner, so two
                    // threads of one process cannot free the same block.
                    list_del_init(&o->link);
                    found = o;
                    break;
                }
            }
        }
        if (!found)
            return;
        {
            // The mutex has been released by now. Reserving under it would reverse the order used
            // in vazodu_qyn_gem_unmap and could deadlock. The scope ends before the unref, which
            // may free the buffer.
            reserved hold(found->bo);
            release_user_map(found->bo, found->address);
        }
        vazodu_bo_unref(&found->bo);
        kfree(found);
    }
}

// ---- hooks ----

void vazodu_gem_object_free(drm_gem_object* obj)
{
    vazodu_bo* bo = vazodu_bo_from_gem(obj);
    // Drops one reference only: an orphaned map holds its own and keeps the buffer alive until its
    // owner reaps it.
    vazodu_bo_unref(&bo);
}

int vazodu_gem_object_open(drm_gem_object* obj, drm_file* file)
{
    vazodu_bo* bo = vazodu_bo_from_gem(obj);
    vazodu_device* rdev = bo->rdev;
    vazodu_vm* vm = vazodu_file_vm(file);
    if (rdev->family < CHIP_CAYMAN || !rdev->accel_working || !vm)
        return 0;
    reserved hold(bo);
    // A VM has one entry per buffer, however many handles the file opens. Further opens only raise
    // its count, and the close that brings it to 0 removes the entry.
    vazodu_bo_va* va = vazodu_vm_bo_find(vm, bo);
    if (va)
        ++va->ref_count;
    else
        vazodu_vm_bo_add(rdev, vm, bo);
    return 0;
}

void vazodu_gem_object_close(drm_gem_object* obj, drm_file* file)
{
    vazodu_bo* bo = vazodu_bo_from_gem(obj);
    vazodu_device* rdev = bo->rdev;
    vazodu_gem_reap_orphaned_maps(rdev);
    // Comes before the family test because user mappings exist without VMs too. It also has to
    // precede the guard below, since it reserves the buffer itself. The mapping belongs to the
    // buffer and not to a handle, so closing any handle drops it.
    vazodu_qyn_gem_unmap(bo);
    vazodu_vm* vm = vazodu_file_vm(file);
    if (rdev->family < CHIP_CAYMAN || !rdev->accel_working || !vm)
        return;
    reserved hold(bo);
    vazodu_bo_va* va = vazodu_vm_bo_find(vm, bo);
    if (va && --va->ref_count == 0)
        vazodu_vm_bo_rmv(rdev, va);
}

int vazodu_mode_dumb_mmap(drm_file* file, drm_device* dev, uint32_t handle, uint64_t* offset)
{
    if (!device_of(dev))
        return -ENODEV;
    // The offset handed out is the buffer's place in the device's mmap range, kept in pages and
    // returned in bytes: page 0x100 becomes 0x100000. No mapping is made here.
    gem_ref ref(dev, file, handle);
    if (!ref)
        return -ENOENT;
    *offset = ref.bo()->tbo.mmap_node.page_range.start * PAGE_BYTES;
    return 0;
}

// ---- requests ----

int vazodu_gem_info_ioctl(drm_device* dev, void* data, drm_file*)
{
    vazodu_device* rdev = device_of(dev);
    if (!rdev)
        return -ENODEV;
    const vazodu_mman& mman = rdev->mman;
    const ttm_mem_manager& vram = rdev->mman.bdev.man[TTM_MEM_VRAM];
    vazodu_gem_info args{};
    // Pinned memory is not available to new buffers, so 512 MiB with 16 MiB pinned reports 496
    // MiB. The comparison keeps the unsigned result from wrapping when more is pinned than there
    // is.
    args.gart_size = rdev->mc.gtt_size > mman.gart_pin_size ? rdev->mc.gtt_size - mman.gart_pin_size : 0;
    args.vram_size = rdev->mc.real_vram_size;
    const uint64_t usable = vram.size * PAGE_BYTES;
    args.vram_visible = usable > mman.vram_pin_size ? usable - mman.vram_pin_size : 0;
    return write_user_block(data, args);
}

int vazodu_gem_create_ioctl(drm_device* dev, void* data, drm_file* file)
{
    vazodu_device* rdev = device_of(dev);
    if (!rdev)
        return -ENODEV;
    vazodu_gem_create args;
    int r = read_user_block(data, &args);
    if (r)
        return r;
    vazodu_gem_reap_orphaned_maps(rdev);
    // Rounding up would wrap for sizes this close to 2^64 and turn a huge request into one of 0
    // bytes.
    if (args.size > UINT64_MAX - (PAGE_BYTES - 1))
        return -ENOMEM;
    // A size of 5000 becomes 8192; 4096 stays as it is.
    args.size = (args.size + PAGE_BYTES - 1) & ~uint64_t(PAGE_BYTES - 1);
    // Written once before anything is created: the caller sees the rounded size even if creation
    // fails, and a block that cannot be written is found while there is nothing to undo.
    r = write_user_block(data, args);
    if (r)
        return r;
    uint32_t handle = 0;
    {
        read_locked lock(rdev->exclusive_lock);
        drm_gem_object* obj = nullptr;
        r = vazodu_gem_object_create(rdev, args.size, args.alignment, args.initial_domain, args.flags, false, &obj);
        if (!r) {
            r = drm_gem_handle_create(file, obj, &handle);
            // Done on failure as well: without a handle this was the last reference, and the
            // object goes away.
            drm_gem_object_unreference_unlocked(obj);   // the handle keeps it
        }
    }
    // Tested outside the scope above, so the read lock is gone before a reset can start.
    if (r)
        return handle_lockup(rdev, r);
    args.handle = handle;
    return write_user_block(data, args);
}

int vazodu_gem_map_ioctl(drm_device* dev, void* data, drm_file* file)
{
    if (!device_of(dev))
        return -ENODEV;
    vazodu_gem_mmap args;
    int r = read_user_block(data, &args);
    if (r)
        return r;
    vazodu_gem_reap_orphaned_maps(device_of(dev));
    gem_ref ref(dev, file, args.handle);
    if (!ref)
        return -ENOENT;
    vazodu_bo* bo = ref.bo();
    void* address = nullptr;
    {
        reserved hold(bo);
        // A buffer has at most one user mapping. The owner gets the same address again, with its
        // offset and size not looked at, and another process gets -13.
        if (bo->user_address) {
            if (bo->pid != GetPid())
                return -EACCES;
            address = bo->user_address;
        } else {
            // The mapping starts at the buffer's first byte. A smaller size is accepted, but the
            // whole buffer is mapped all the same.
            if (args.offset != 0 || args.size > vazodu_bo_size(bo))
                return -EINVAL;
            // Pinned in VRAM if it is there now, which avoids a move; a buffer anywhere else is
            // pinned in GTT.
            const uint32_t domain =
                bo->tbo.mem.mem_type == TTM_MEM_VRAM ? VAZODU_GEM_DOMAIN_VRAM : VAZODU_GEM_DOMAIN_GTT;
            // This pin lasts as long as the mapping, since the block refers to fixed pages.
            // release_user_map gives it back.
            r = vazodu_bo_pin(bo, domain, nullptr);
            if (r)
                return r;
            void* block = UserAlloc(static_cast<uint32_t>(vazodu_bo_size(bo)));
            if (!block) {
                vazodu_bo_unpin(bo);
                return -ENOMEM;
            }
            address = block;
            r = user_map_pages(bo, address);
            if (r) {
                UserFree(block);
                vazodu_bo_unpin(bo);
                return r;
            }
            // Set only after all steps have succeeded, so the unmap path finds a complete mapping
            // or none.
            bo->user_address = address;
            bo->pid = GetPid();
        }
    }
    args.addr_ptr = reinterpret_cast<uintptr_t>(address);
    return write_user_block(data, args);
}

int vazodu_gem_pread_ioctl(drm_device*, void*, drm_file*)
{
    print_log("DRM Error unimplemented %s\n", "vazodu_gem_pread_ioctl");
    return -ENOSYS;
}

int vazodu_gem_pwrite_ioctl(drm_device*, void*, drm_file*)
{
    print_log("DRM Error unimplemented %s\n", "vazodu_gem_pwrite_ioctl");
    return -ENOSYS;
}

int vazodu_gem_userptr_ioctl(drm_device*, void*, drm_file*)
{
    return -ENOSYS;
}

int vazodu_gem_set_domain_ioctl(drm_device* dev, void* data, drm_file* file)
{
    vazodu_device* rdev = device_of(dev);
    if (!rdev)
        return -ENODEV;
    int r;
    {
        read_locked lock(rdev->exclusive_lock);
        r = buffer_request<vazodu_gem_set_domain>(dev, data, file, [](vazodu_gem_set_domain& args, vazodu_bo* bo) {
            // The write domain wins when both are given. Only the CPU domain on its own leads to a
            // wait; other domains return 0 at once.
            const uint32_t domain = args.write_domain ? args.write_domain : args.read_domains;
            if (!domain)
                print_log("<4>Set domain without domain !\n");
            else if (domain == VAZODU_GEM_DOMAIN_CPU)
                return wait_all_fences(bo, "set domain");
            return 0;
        });
    }
    // The read lock's scope has ended, so a reset can follow here.
    return handle_lockup(rdev, r);
}

int vazodu_gem_wait_idle_ioctl(drm_device* dev, void* data, drm_file* file)
{
    vazodu_device* rdev = device_of(dev);
    if (!rdev)
        return -ENODEV;
    const int r = buffer_request<vazodu_gem_wait_idle>(dev, data, file, [rdev](vazodu_gem_wait_idle&, vazodu_bo* bo) {
        const int waited = wait_all_fences(bo, nullptr);
        // Follows the wait whatever its result, but only for buffers in VRAM and on families that
        // supply the hook.
        if (rdev->asic->flush_hdp && bo->tbo.mem.mem_type == TTM_MEM_VRAM)
            rdev->asic->flush_hdp(rdev);
        return waited;
    });
    return handle_lockup(rdev, r);
}

int vazodu_gem_set_tiling_ioctl(drm_device* dev, void* data, drm_file* file)
{
    return buffer_request<vazodu_gem_tiling>(dev, data, file, [](vazodu_gem_tiling& args, vazodu_bo* bo) {
        return vazodu_bo_set_tiling_flags(bo, args.tiling_flags, args.pitch);
    });
}

int vazodu_gem_get_tiling_ioctl(drm_device* dev, void* data, drm_file* file)
{
    return buffer_request<vazodu_gem_tiling>(dev, data, file, [data](vazodu_gem_tiling& args, vazodu_bo* bo) {
        {
            // The scope ends the reservation before the caller's memory is written.
            reserved hold(bo);
            vazodu_bo_get_tiling_flags(bo, &args.tiling_flags, &args.pitch);
        }
        return write_user_block(data, args);
    });
}

int vazodu_gem_busy_ioctl(drm_device* dev, void* data, drm_file* file)
{
    return buffer_request<vazodu_gem_busy>(dev, data, file, [data](vazodu_gem_busy& args, vazodu_bo* bo) {
        // Only asks and does not wait. The domain is written back for a busy buffer too, so the
        // caller gets it along with -16; a failed write takes precedence over both results.
        const int busy = reservation_object_test_signaled(bo->tbo.resv, true) ? 0 : -EBUSY;
        args.domain = vazodu_mem_type_to_domain(bo->tbo.mem.mem_type);
        const int w = write_user_block(data, args);
        return w ? w : busy;
    });
}

int vazodu_gem_op_ioctl(drm_device* dev, void* data, drm_file* file)
{
    return buffer_request<vazodu_gem_op>(dev, data, file, [data](vazodu_gem_op& args, vazodu_bo* bo) {
        {
            reserved hold(bo);
            switch (args.op) {
            case VAZODU_GEM_OP_GET_INITIAL_DOMAIN:
                args.value = bo->initial_domain;
                break;
            case VAZODU_GEM_OP_SET_INITIAL_DOMAIN:
                // Bits outside the mask are dropped without an error. Nothing changes in the
                // block, so this case returns without writing it back.
                bo->initial_domain = static_cast<uint32_t>(args.value) & VAZODU_GEM_DOMAIN_MASK;
                return 0;
            default:
                return -EINVAL;
            }
        }
        return write_user_block(data, args);
    });
}

int vazodu_gem_va_ioctl(drm_device* dev, void* data, drm_file* file)
{
    constexpr const char* NAME = "vazodu_gem_va_ioctl";
    vazodu_device* rdev = device_of(dev);
    if (!rdev)
        return -ENODEV;
    vazodu_gem_va args;
    int r = read_user_block(data, &args);
    if (r)
        return r;
    // Once the block has been read, failures report twice: as a result in the operation field and
    // as the return code. If the block cannot be written, that error is returned instead.
    auto fail = [&](int code) {
        args.operation = VAZODU_VA_RESULT_ERROR;
        const int w = write_user_block(data, args);
        return w ? w : code;
    };
    if (!rdev->vm_manager.enabled)
        return fail(-ENOTTY);
    if (args.vm_id != 0)
        return fail(-EINVAL);
    // This test and the flag test come before the operations part, so an unmap must also carry an
    // offset outside the reserved area.
    if (args.offset < VAZODU_VA_RESERVED_SIZE) {
        print_log("Error %s offset 0x%lX is in reserved area 0x%X\n", NAME, static_cast<unsigned long>(args.offset),
                  VAZODU_VA_RESERVED_SIZE);
        return fail(-EINVAL);
    }
    if (args.flags & VA_FLAGS_DRIVER_ONLY) {
        print_log("Error %s invalid flags 0x%08X vs 0x%08X\n", NAME, args.flags, VA_FLAGS_DRIVER_ONLY);
        return fail(-EINVAL);
    }
    if (args.operation != VAZODU_VA_MAP && args.operation != VAZODU_VA_UNMAP) {
        print_log("Error %s unsupported operation %d\n", NAME, static_cast<int>(args.operation));
        return fail(-EINVAL);
    }
    // The page tables map whole GPU pages from the first one the offset
    // falls in: an offset inside a page would map the page after the buffer
    // too, and with it whatever object lies there.
    if (args.operation == VAZODU_VA_MAP && args.offset % VAZODU_GPU_PAGE_SIZE) {
        print_log("Error %s offset 0x%lX is not a multiple of the GPU page 0x%X\n", NAME,
                  static_cast<unsigned long>(args.offset), VAZODU_GPU_PAGE_SIZE);
        return fail(-EINVAL);
    }
    vazodu_vm* vm = vazodu_file_vm(file);
    gem_ref ref(dev, file, args.handle);
    if (!ref || !vm)
        return fail(-ENOENT);
    vazodu_bo* bo = ref.bo();
    // Reserved by hand and not with the guard, because vazodu_vm_bo_set_addr releases the
    // reservation and a guard would do so a second time. Returns before that call must therefore
    // unreserve themselves.
    vazodu_bo_reserve(bo);
    vazodu_bo_va* va = vazodu_vm_bo_find(vm, bo);
    // The entry is made when the file opens a handle, so without one there is no address to set or
    // clear.
    if (!va) {
        vazodu_bo_unreserve(bo);
        return fail(-ENOENT);
    }
    // A mapped buffer is not moved: the caller learns the present address and has to unmap first
    // to change it. The start counts pages, so 0x800 is reported as 0x800000.
    if (args.operation == VAZODU_VA_MAP && va->it.start) {
        args.operation = VAZODU_VA_RESULT_VA_EXIST;
        args.offset = uint64_t(va->it.start) * PAGE_BYTES;
        vazodu_bo_unreserve(bo);
        return write_user_block(data, args);
    }
    // Releases the reservation.
    r = args.operation == VAZODU_VA_MAP ? vazodu_vm_bo_set_addr(rdev, va, args.offset, args.flags)
                                        : vazodu_vm_bo_set_addr(rdev, va, 0, 0);
    // The reservation is gone on failure too, so nothing is left to release here.
    if (r)
        return fail(r);
    // Called without the reservation, so it has to take the locks it needs itself.
    vazodu_gem_va_update_vm(rdev, va);
    args.operation = VAZODU_VA_RESULT_OK;
    return write_user_block(data, args);
}
