// The driver hooks of TTM: memory types, where evicted buffers go, moves by
// GPU copy with the CPU copy as the fallback for every failure, bus windows
// of VRAM, and page arrays bound into the GART.
#include "device/ttm.h"

#include "device/vazodu.h"
#include "host/lib/errno.h"
#include "host/lib/heap.h"
#include "host/lib/list.h"
#include "host/log.h"
#include "host/scatterlist.h"

namespace {

// Supplies the callbacks that TTM reaches through vazodu_bo_driver and, for page arrays, through
// vazodu_backend_ops. A move enters at vazodu_ttm_move, which hands the region over when nothing
// has to be copied, otherwise tries gpu_move and turns to ttm_bo_move_memcpy if that returns an
// error. The copy engine is given VRAM and GTT addresses, so a move between VRAM and system memory
// passes through a temporary GTT region. A page array is created, populated with page and bus
// addresses, bound at its region's offset and unbound with the offset that the bind stored.
constexpr uint32_t PAGE_SHIFT = 12;
constexpr uint32_t PAGE_BYTES = 4096;
constexpr uint32_t PLACE_SYSTEM_ANY = TTM_PLACE_SYSTEM | TTM_PLACE_CACHING_MASK;
constexpr uint32_t PLACE_TT_ANY = TTM_PLACE_TT | TTM_PLACE_CACHING_MASK;

// The cast holds only while the ttm_tt sits at offset zero, so ttm must stay the first member of
// vazodu_ttm_tt and ttm_tt the first of ttm_dma_tt.
vazodu_ttm_tt* to_gtt(ttm_tt* ttm) { return reinterpret_cast<vazodu_ttm_tt*>(ttm); }

bool copy_ring_ready(const vazodu_device* rdev)
{
    const uint32_t ring = rdev->asic->copy.copy_ring_index;
    // The index is tested before it is used, so an ASIC entry with a ring number out of range
    // counts as not ready.
    return ring < VAZODU_NUM_RINGS && rdev->ring[ring].ready;
}

// The GPU address of a region the copy engine can reach.
int gpu_address_of(const vazodu_device* rdev, const ttm_mem_region* mem, uint64_t* addr)
{
    // Regions count in pages. Widening before the shift keeps high addresses whole: page 0x100000
    // becomes 0x100000000, which 32 bits cannot hold.
    const uint64_t offset = static_cast<uint64_t>(mem->start) << PAGE_SHIFT;
    switch (mem->mem_type) {
    case TTM_MEM_TT:
        *addr = offset + rdev->mc.gtt_start;
        return 0;
    case TTM_MEM_VRAM:
        *addr = offset + rdev->mc.vram_start;
        return 0;
    // System memory ends up here as well, since it has no address until its pages are bound into
    // the GART. The output is left unwritten.
    default:
        print_log("DRM Error Unknown placement %d\n", static_cast<int>(mem->mem_type));
        return -EINVAL;
    }
}

// The temporary GTT region of a move between VRAM and plain system memory.
struct gtt_bounce {
    // Starts as a copy of the final target, so the page count and other request fields carry over
    // to the temporary region.
    ttm_mem_region mem;
    ttm_place place{0, 0, PLACE_TT_ANY};
    // Points at the place member of the same object, so a copied gtt_bounce would still refer to
    // the original. One entry serves as both the normal and the busy choice.
    ttm_placement placement{1, &place, 1, &place};

    // The copied node belongs to the target region; clearing it keeps the release of the temporary
    // region from giving that node back.
    explicit gtt_bounce(const ttm_mem_region& target) : mem(target) { mem.mm_node = nullptr; }
};

int move_vram_ram(ttm_buffer_object* tbo, bool intr, bool no_wait_gpu, ttm_mem_region* new_mem)
{
    // Without a page array there is nothing to bind into the GART; the error sends vazodu_ttm_move
    // to the CPU copy.
    if (!tbo->ttm)
        return -EINVAL;
    ttm_mem_region* old_mem = &tbo->mem;
    gtt_bounce tmp(*new_mem);
    int r = ttm_bo_find_space(tbo, &tmp.placement, &tmp.mem, intr, no_wait_gpu);
    if (r)
        return r;
    // Caching is settled before the bind, because vazodu_ttm_backend_bind reads caching_state to
    // decide whether the GART entries snoop.
    r = ttm_tt_set_caching(tbo->ttm, tmp.mem.placement);
    if (!r)
        r = ttm_tt_bind(tbo->ttm, &tmp.mem);
    // The pages are bound by now, so the GART range leads to them and the blit out of VRAM lands
    // in the buffer's own system pages.
    if (!r)
        r = vazodu_move_blit(tbo, true, no_wait_gpu, &tmp.mem, old_mem);
    // The data already sits in the system pages, so the last step is a change of binding from GTT
    // to the system region, with no second copy.
    if (!r)
        r = ttm_bo_move_rebind(tbo, true, no_wait_gpu, new_mem);
    // A page array left bound to the range given back below would keep
    // GART entries that the next user of the range owns.
    if (r && tbo->mem.mem_type == TTM_MEM_VRAM)
        ttm_tt_unbind(tbo->ttm);
    ttm_bo_mem_put(tbo, &tmp.mem);
    return r;
}

int move_ram_vram(ttm_buffer_object* tbo, bool intr, bool no_wait_gpu, ttm_mem_region* new_mem)
{
    gtt_bounce tmp(*new_mem);
    int r = ttm_bo_find_space(tbo, &tmp.placement, &tmp.mem, intr, no_wait_gpu);
    if (r)
        return r;
    // The reverse order of move_vram_ram: the pages are bound into GTT first, which makes tbo->mem
    // the GTT region that the blit below takes as its source.
    r = ttm_bo_move_rebind(tbo, true, no_wait_gpu, &tmp.mem);
    if (!r)
        r = vazodu_move_blit(tbo, true, no_wait_gpu, new_mem, &tbo->mem);
    ttm_bo_mem_put(tbo, &tmp.mem);
    return r;
}

int gpu_move(vazodu_device* rdev, ttm_buffer_object* tbo, bool evict, bool intr, bool no_wait_gpu,
             ttm_mem_region* new_mem)
{
    // An error from here is not fatal to the move, as vazodu_ttm_move answers it with the CPU
    // copy.
    if (!copy_ring_ready(rdev) || !rdev->asic->copy.copy)
        return -EINVAL;
    const uint32_t from = tbo->mem.mem_type;
    const uint32_t to = new_mem->mem_type;
    if (from == TTM_MEM_VRAM && to == TTM_MEM_SYSTEM)
        return move_vram_ram(tbo, intr, no_wait_gpu, new_mem);
    if (from == TTM_MEM_SYSTEM && to == TTM_MEM_VRAM)
        return move_ram_vram(tbo, intr, no_wait_gpu, new_mem);
    // Both sides are expected to be VRAM or GTT here; another memory type is refused by
    // gpu_address_of.
    return vazodu_move_blit(tbo, evict, no_wait_gpu, new_mem, &tbo->mem);
}

}  // namespace

// Filled by position, so the entries must keep the order of the fields in ttm_driver_ops. The two
// null entries are hooks left unset.
ttm_driver_ops vazodu_bo_driver = {
    vazodu_ttm_tt_create,
    vazodu_ttm_tt_populate,
    vazodu_ttm_tt_unpopulate,
    vazodu_ttm_invalidate_caches,
    vazodu_ttm_init_mem_type,
    vazodu_ttm_evict_flags,
    vazodu_ttm_move,
    vazodu_ttm_verify_access,
    vazodu_bo_move_notify,
    nullptr,
    nullptr,
    vazodu_ttm_io_mem_reserve,
    vazodu_ttm_io_mem_free,
};

const ttm_tt_backend_ops vazodu_backend_ops = {
    vazodu_ttm_backend_bind,
    vazodu_ttm_backend_unbind,
    vazodu_ttm_backend_destroy,
};

// Steps outwards twice, from bdev to the vazodu_mman around it and from there to the device. It is
// valid only for the ttm_device embedded in a vazodu_device.
vazodu_device* vazodu_get_rdev(ttm_device* bdev)
{
    auto* mman = container_of(bdev, vazodu_mman, bdev);
    return container_of(mman, vazodu_device, mman);
}

// ---- page arrays ----

ttm_tt* vazodu_ttm_tt_create(ttm_device* bdev, uint32_t size, uint32_t page_flags, uint32_t dummy_read_page)
{
    auto* gtt = kzalloc_record<vazodu_ttm_tt>();
    if (!gtt)
        return nullptr;
    // The backend table must be in place before ttm_dma_tt_init, because a failed init frees the
    // record through vazodu_ttm_backend_destroy.
    gtt->ttm.ttm.func = &vazodu_backend_ops;
    gtt->rdev = vazodu_get_rdev(bdev);
    if (ttm_dma_tt_init(&gtt->ttm, bdev, size, page_flags, dummy_read_page))
        return nullptr;   // the failed init destroyed the record through the backend
    return &gtt->ttm.ttm;
}

int vazodu_ttm_sg_to_pages(const sg_table* sgt, uint32_t* pages, uint32_t* addrs, uint32_t max_pages)
{
    uint32_t index = 0;
    for (uint32_t e = 0; e < sgt->nents; ++e) {
        const scatterlist& sg = sgt->sgl[e];
        uint32_t page = sg.page;
        // Rounds a partial page up: a length of 5000 gives 9095 / 4096 = 2 pages, and a length of
        // 0 gives none. The 64-bit sum keeps a length close to 4 GiB from wrapping.
        const uint32_t count = static_cast<uint32_t>((static_cast<uint64_t>(sg.length) + PAGE_BYTES - 1) / PAGE_BYTES);
        for (uint32_t i = 0; i < count; ++i) {
            // Tested before each write, so the arrays are never overrun. The entries stored up to
            // that point remain when -1 is returned.
            if (index >= max_pages)
                return -1;
            pages[index] = page;
            if (addrs)
                addrs[index] = page;   // on this host a page is its bus address
            page += PAGE_BYTES;
            ++index;
        }
    }
    return 0;
}

int vazodu_ttm_tt_populate(ttm_tt* ttm)
{
    // A repeated call is harmless: an array that already has pages, bound or not, is left as it
    // is.
    if (ttm->state != TTM_TT_UNPOPULATED)
        return 0;
    vazodu_ttm_tt* gtt = to_gtt(ttm);
    if ((ttm->page_flags & TTM_PAGE_FLAG_SG) && ttm->sg) {
        vazodu_ttm_sg_to_pages(static_cast<const sg_table*>(ttm->sg), ttm->pages, gtt->ttm.dma_address,
                               ttm->num_pages);
        // This path does not go through ttm_tt_alloc_pages, so it records the new state itself,
        // and a later call then stops at the check above.
        ttm->state = TTM_TT_UNBOUND;
        return 0;
    }
    const int r = ttm_tt_alloc_pages(ttm);
    if (r)
        return r;
    // The GART bind takes a bus address for each page; here it equals the page address, as in
    // vazodu_ttm_sg_to_pages.
    for (uint32_t i = 0; i < ttm->num_pages; ++i)
        gtt->ttm.dma_address[i] = ttm->pages[i];
    return 0;
}

void vazodu_ttm_tt_unpopulate(ttm_tt* ttm)
{
    // Pages listed from an imported table did not come from ttm_tt_alloc_pages, so they must not
    // be handed to ttm_tt_free_pages.
    if (ttm->page_flags & TTM_PAGE_FLAG_SG)
        return;
    ttm_tt_free_pages(ttm);
}

int vazodu_ttm_backend_bind(ttm_tt* ttm, ttm_mem_region* mem)
{
    vazodu_ttm_tt* gtt = to_gtt(ttm);
    // Kept in the record because the unbind hook receives no region and has to find the same GART
    // range again.
    gtt->offset = static_cast<uint64_t>(mem->start) << PAGE_SHIFT;
    uint32_t flags = VAZODU_GART_PAGE_VALID | VAZODU_GART_PAGE_READ | VAZODU_GART_PAGE_WRITE;
    // Cached pages may have newer data in the CPU caches than in memory, so GPU accesses to them
    // have to snoop.
    if (ttm->caching_state == TTM_TT_CACHED)
        flags |= VAZODU_GART_PAGE_SNOOP;
    const int r = vazodu_gart_bind(gtt->rdev, static_cast<uint32_t>(gtt->offset), ttm->num_pages, ttm->pages,
                                   gtt->ttm.dma_address, flags);
    if (r)
        print_log("DRM Error failed to bind %lu pages at 0x%08X\n", static_cast<unsigned long>(ttm->num_pages),
                  static_cast<unsigned>(gtt->offset));
    return r;
}

// Relies on an earlier bind, whose offset it uses; the page count must not have changed since
// then.
int vazodu_ttm_backend_unbind(ttm_tt* ttm)
{
    vazodu_ttm_tt* gtt = to_gtt(ttm);
    vazodu_gart_unbind(gtt->rdev, static_cast<uint32_t>(gtt->offset), ttm->num_pages);
    return 0;
}

// Ends a normal lifetime and also a failed vazodu_ttm_tt_create, so the caller must not touch the
// record afterwards.
void vazodu_ttm_backend_destroy(ttm_tt* ttm)
{
    vazodu_ttm_tt* gtt = to_gtt(ttm);
    ttm_dma_tt_fini(&gtt->ttm);
    kfree(gtt);
}

// ---- device hooks ----

int vazodu_ttm_invalidate_caches(ttm_device*, uint32_t) { return 0; }

int vazodu_ttm_init_mem_type(ttm_device* bdev, uint32_t type, ttm_mem_manager* man)
{
    vazodu_device* rdev = vazodu_get_rdev(bdev);
    switch (type) {
    // System memory gets no range manager and no GPU offset, because it is not a range of GPU
    // addresses.
    case TTM_MEM_SYSTEM:
        man->flags = TTM_MEMTYPE_FLAG_MAPPABLE;
        man->available_caching = TTM_PLACE_CACHING_MASK;
        man->default_caching = TTM_PLACE_CACHED;
        return 0;
    case TTM_MEM_TT:
        man->func = &ttm_range_manager_ops;
        // The same base that gpu_address_of adds, so TTM's offsets and the copy engine's addresses
        // agree.
        man->gpu_offset = rdev->mc.gtt_start;
        man->flags = TTM_MEMTYPE_FLAG_MAPPABLE | TTM_MEMTYPE_FLAG_CMA;
        man->available_caching = TTM_PLACE_CACHING_MASK;
        man->default_caching = TTM_PLACE_CACHED;
        return 0;
    case TTM_MEM_VRAM:
        man->func = &ttm_range_manager_ops;
        man->gpu_offset = rdev->mc.vram_start;
        man->flags = TTM_MEMTYPE_FLAG_FIXED | TTM_MEMTYPE_FLAG_MAPPABLE;
        // Cached mappings are not offered for VRAM; write-combining is the default.
        man->available_caching = TTM_PLACE_UNCACHED | TTM_PLACE_WC;
        man->default_caching = TTM_PLACE_WC;
        return 0;
    default:
        print_log("DRM Error Unsupported memory type %u\n", type);
        return -EINVAL;
    }
}

// For the driver's own buffers the choice is built in bo->placement and copied out at the end. The
// copy still points into the buffer's placements array, so it stays valid only until that
// placement is rewritten.
void vazodu_ttm_evict_flags(ttm_buffer_object* tbo, ttm_placement* placement)
{
    // Static because the caller keeps pointers to this entry after the function has returned.
    static constexpr ttm_place system_place = {0, 0, PLACE_SYSTEM_ANY};
    if (!vazodu_ttm_bo_is_vazodu_bo(tbo)) {
        *placement = {1, &system_place, 1, &system_place};
        return;
    }
    vazodu_bo* bo = vazodu_bo_from_ttm(tbo);
    vazodu_device* rdev = bo->rdev;
    if (tbo->mem.mem_type == TTM_MEM_VRAM && copy_ring_ready(rdev)) {
        const auto visible = static_cast<uint32_t>(rdev->mc.visible_vram_size >> PAGE_SHIFT);
        // Both sides count in pages. With 256 MiB visible the limit is page 0x10000, so a buffer
        // starting at page 0x8000 takes this branch and one at 0x18000 goes to GTT.
        if (rdev->mc.visible_vram_size < rdev->mc.real_vram_size && tbo->mem.start < visible) {
            // Out of the CPU-visible part: invisible VRAM when it has room,
            // else GTT.
            vazodu_ttm_placement_from_domain(bo, VAZODU_GEM_DOMAIN_VRAM | VAZODU_GEM_DOMAIN_GTT);
            // The busy list names the places where TTM may evict others to make room. Leaving GTT
            // as its sole entry means that this buffer moves to invisible VRAM if there is free
            // space, without pushing other buffers out of it.
            bo->placement.num_busy_placement = 0;
            for (uint32_t i = 0; i < bo->placement.num_placement; ++i) {
                ttm_place& place = bo->placements[i];
                if (place.flags & TTM_PLACE_VRAM) {
                    if (place.fpfn < visible)
                        place.fpfn = visible;
                } else {
                    bo->placement.busy_placement = &place;
                    bo->placement.num_busy_placement = 1;
                }
            }
        } else {
            vazodu_ttm_placement_from_domain(bo, VAZODU_GEM_DOMAIN_GTT);
        }
    } else {
        // Reached for buffers outside VRAM, and for VRAM buffers when the copy ring is down and a
        // GPU copy is not possible.
        vazodu_ttm_placement_from_domain(bo, VAZODU_GEM_DOMAIN_CPU);
    }
    *placement = bo->placement;
}

int vazodu_ttm_move(ttm_buffer_object* tbo, bool evict, bool intr, bool no_wait_gpu, ttm_mem_region* new_mem)
{
    vazodu_device* rdev = vazodu_get_rdev(tbo->ttm_dev);
    // A pinned buffer's address may be in use by the hardware, so it must not change.
    if (vazodu_ttm_bo_is_vazodu_bo(tbo) && vazodu_bo_from_ttm(tbo)->pin_count)
        return -EINVAL;

    // Binding and unbinding are TTM's: nothing to copy for a buffer that
    // never had pages, nor between system memory and GTT.
    ttm_mem_region* old_mem = &tbo->mem;
    if ((old_mem->mem_type == TTM_MEM_SYSTEM && !tbo->ttm) ||
        (old_mem->mem_type == TTM_MEM_SYSTEM && new_mem->mem_type == TTM_MEM_TT) ||
        (old_mem->mem_type == TTM_MEM_TT && new_mem->mem_type == TTM_MEM_SYSTEM)) {
        *old_mem = *new_mem;
        // The node now belongs to the buffer's region. Were it left in new_mem too, two regions
        // would claim the same space and it could be released twice.
        new_mem->mm_node = nullptr;
        return 0;
    }

    const uint64_t size = static_cast<uint64_t>(tbo->num_pages) << PAGE_SHIFT;
    if (gpu_move(rdev, tbo, evict, intr, no_wait_gpu, new_mem)) {
        const int r = ttm_bo_move_memcpy(tbo, evict, no_wait_gpu, new_mem);
        if (r)
            return r;
    }
    // Adds up copied bytes only, by GPU or CPU: 256 pages add 1 MiB, while the handovers above add
    // nothing.
    __atomic_fetch_add(&rdev->mman.num_bytes_moved, size, __ATOMIC_RELAXED);
    return 0;
}

int vazodu_move_blit(ttm_buffer_object* tbo, bool evict, bool no_wait_gpu, ttm_mem_region* new_mem,
                     ttm_mem_region* old_mem)
{
    vazodu_device* rdev = vazodu_get_rdev(tbo->ttm_dev);
    uint64_t src;
    uint64_t dst;
    // Both addresses are resolved before anything is submitted, so an unsupported memory type
    // fails with the buffer untouched.
    int r = gpu_address_of(rdev, old_mem, &src);
    if (!r)
        r = gpu_address_of(rdev, new_mem, &dst);
    if (r)
        return r;
    if (!copy_ring_ready(rdev)) {
        print_log("DRM Error Trying to move memory with ring turned off.\n");
        return -EINVAL;
    }
    vazodu_fence* fence = rdev->asic->copy.copy(rdev, src, dst, new_mem->num_pages, tbo->resv);
    // A null fence carries no error code, so it is reported as -EINVAL; an error pointer yields
    // its own code.
    if (IS_ERR_OR_NULL(fence))
        return fence ? PTR_ERR(fence) : -EINVAL;
    r = ttm_bo_move_after_copy(tbo, &fence->base, evict, no_wait_gpu, new_mem);
    // Drops the reference that came with the copy, whether or not ttm_bo_move_after_copy
    // succeeded.
    vazodu_fence_unref(&fence);
    return r;
}

int vazodu_ttm_verify_access(ttm_buffer_object*, drm_file*) { return 0; }

int vazodu_ttm_io_mem_reserve(ttm_device* bdev, ttm_mem_region* mem)
{
    const ttm_mem_manager* man = &bdev->man[mem->mem_type];
    vazodu_device* rdev = vazodu_get_rdev(bdev);
    // The window is reset before any check, so a refused request leaves no base from an earlier
    // reservation behind.
    mem->bus.addr = nullptr;
    mem->bus.base = 0;
    mem->bus.offset = 0;
    mem->bus.is_iomem = false;
    mem->bus.size = mem->num_pages << PAGE_SHIFT;
    if (!(man->flags & TTM_MEMTYPE_FLAG_MAPPABLE))
        return -EINVAL;
    switch (mem->mem_type) {
    case TTM_MEM_SYSTEM:
    // These types are reached through their pages, so the empty window with is_iomem false is the
    // complete answer.
    case TTM_MEM_TT:
        return 0;
    case TTM_MEM_VRAM:
        // An offset from the aperture base. With 256 MiB visible, one page at 0xFFFF ends exactly
        // at the limit and is accepted; two pages from there are refused.
        mem->bus.offset = mem->start << PAGE_SHIFT;
        // Only the CPU-visible part of VRAM has a window.
        if (static_cast<uint64_t>(mem->bus.offset) + mem->bus.size > rdev->mc.visible_vram_size)
            return -EINVAL;
        mem->bus.base = rdev->mc.aper_base;
        mem->bus.is_iomem = true;
        return 0;
    default:
        return -EINVAL;
    }
}

// Reserving only fills in fields of the region, so there is nothing to give back.
void vazodu_ttm_io_mem_free(ttm_device*, ttm_mem_region*) {}

int vazodu_ttm_mem_global_init(drm_global_ref* ref)
{
    return ttm_mem_accounting_init(static_cast<ttm_mem_accounting*>(ref->object));
}

void vazodu_ttm_mem_global_release(drm_global_ref* ref)
{
    ttm_mem_accounting_release(static_cast<ttm_mem_accounting*>(ref->object));
}

void vazodu_ttm_set_active_vram_size(vazodu_device* rdev, uint64_t size)
{
    if (!rdev->mman.initialized)
        return;
    // The manager counts in pages: 512 MiB becomes 0x20000, and a partial page is dropped.
    rdev->mman.bdev.man[TTM_MEM_VRAM].size = size >> PAGE_SHIFT;
}
