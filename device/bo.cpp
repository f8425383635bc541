// Buffer objects: creation, placement from memory domains, pinning and its
// accounting, reservation, kernel mappings, tiling and the surface registers
// of the older families, list validation with its move budget, and the
// initialisation of the buffer layer.
#include "device/bo.h"

#include "device/vazodu.h"
#include "device/vm.h"
#include "host/lib/errno.h"
#include "host/lib/heap.h"
#include "host/log.h"
#include "host/mutex.h"

namespace {

constexpr uint32_t PAGE_SHIFT = 12;
constexpr uint32_t PAGE_BYTES = 4096;
constexpr uint32_t PLACE_VRAM = TTM_PLACE_WC | TTM_PLACE_UNCACHED | TTM_PLACE_VRAM;
constexpr uint64_t MIN_MOVE_THRESHOLD = 1024 * 1024;
// An interrupted validation: never retried.
constexpr int ERESTARTSYS_CODE = 512;

// Page numbers are what TTM places are limited by: 256 MiB of visible VRAM gives 65536.
uint32_t visible_pages(const vazodu_device* rdev)
{
    return static_cast<uint32_t>(rdev->mc.visible_vram_size >> PAGE_SHIFT);
}

// GTT and system places share the caching choice.
uint32_t caching_for(const vazodu_bo* bo)
{
    // Uncached wins when both flags are set, and either flag is looked at before the bus type.
    if (bo->flags & VAZODU_GEM_GTT_UC)
        return TTM_PLACE_UNCACHED;
    if ((bo->flags & VAZODU_GEM_GTT_WC) || (bo->rdev->flags & VAZODU_IS_AGP))
        return TTM_PLACE_WC | TTM_PLACE_UNCACHED;
    return TTM_PLACE_CACHED;
}

void add64(volatile uint64_t* counter, int64_t delta)
{
    // A negative delta wraps when cast, and the unsigned addition then subtracts: -4096 becomes
    // 2^64 - 4096. Relaxed order is enough for a counter that guards no other data.
    __atomic_fetch_add(counter, static_cast<uint64_t>(delta), __ATOMIC_RELAXED);
}

void drop_surface_reg(vazodu_bo* bo)
{
    vazodu_device* rdev = bo->rdev;
    if (bo->surface_reg < 0)
        return;
    // The register is cleared while the buffer still owns the slot; after that both directions of
    // the link are cut, the slot in the device and the number in the buffer.
    rdev->asic->surface.clear_reg(rdev, bo->surface_reg);
    rdev->surface_regs[bo->surface_reg] = nullptr;
    bo->surface_reg = -1;
}

// From CEDAR on, the bank and split fields of the tiling flags take only
// the values the hardware knows.
bool tiling_fields_valid(uint32_t flags)
{
    // Zero passes as well as 1, 2, 4 and 8. Flags of 0x300 give a bank width of 3 and are refused.
    auto power_of_two_upto_8 = [](uint32_t v) { return v == 0 || v == 1 || v == 2 || v == 4 || v == 8; };
    const uint32_t bankw = (flags >> 8) & 0xf;
    const uint32_t bankh = (flags >> 12) & 0xf;
    const uint32_t mtaspect = (flags >> 16) & 0xf;
    const uint32_t tilesplit = (flags >> 24) & 0xf;
    const uint32_t stilesplit = (flags >> 28) & 0xf;
    return power_of_two_upto_8(bankw) && power_of_two_upto_8(bankh) && power_of_two_upto_8(mtaspect) &&
           tilesplit <= 6 && stilesplit <= 6;
}

// Runs after vazodu_ttm_placement_from_domain() and overwrites the upper limits it set. With
// max_offset 0, VRAM places end at the visible part unless the buffer has
// VAZODU_GEM_NO_CPU_ACCESS, and other places get lpfn 0, which TTM takes as no limit. A max_offset
// of 128 MiB gives lpfn 32768.
void set_place_limits(vazodu_bo* bo, uint64_t max_offset)
{
    const vazodu_device* rdev = bo->rdev;
    for (uint32_t i = 0; i < bo->placement.num_placement; ++i) {
        ttm_place& place = bo->placements[i];
        if ((place.flags & TTM_PLACE_VRAM) && !(bo->flags & VAZODU_GEM_NO_CPU_ACCESS) &&
            (!max_offset || max_offset > rdev->mc.visible_vram_size))
            place.lpfn = visible_pages(rdev);
        else
            place.lpfn = static_cast<uint32_t>(max_offset >> PAGE_SHIFT);
        place.flags |= TTM_PLACE_NO_EVICT;
    }
}

}  // namespace

// Any other memory type gives 0, which matches no domain mask, so vazodu_bo_list_validate() will
// not choose to leave a buffer there for budget reasons.
uint32_t vazodu_mem_type_to_domain(uint32_t mem_type)
{
    switch (mem_type) {
    case TTM_MEM_SYSTEM:
        return VAZODU_GEM_DOMAIN_CPU;
    case TTM_MEM_TT:
        return VAZODU_GEM_DOMAIN_GTT;
    case TTM_MEM_VRAM:
        return VAZODU_GEM_DOMAIN_VRAM;
    default:
        return 0;
    }
}

// System memory is not counted. Callers pair a charge with a later discharge, so both must see the
// same buffer size.
void vazodu_update_memory_usage(vazodu_bo* bo, uint32_t mem_type, int sign)
{
    vazodu_mman& mman = bo->rdev->mman;
    const int64_t size = static_cast<int64_t>(vazodu_bo_size(bo));
    const int64_t delta = sign > 0 ? size : -size;
    if (mem_type == TTM_MEM_TT)
        add64(&mman.gtt_usage, delta);
    else if (mem_type == TTM_MEM_VRAM)
        add64(&mman.vram_usage, delta);
}

// ---- life ----

bool vazodu_ttm_bo_is_vazodu_bo(const ttm_buffer_object* tbo) { return tbo->destroy == vazodu_ttm_bo_destroy; }

// The hook TTM calls when the last reference goes, and also when ttm_bo_init() fails. Its address
// doubles as the mark by which vazodu_ttm_bo_is_vazodu_bo() knows the driver's own buffers.
void vazodu_ttm_bo_destroy(ttm_buffer_object* tbo)
{
    vazodu_bo* bo = vazodu_bo_from_ttm(tbo);
    vazodu_device* rdev = bo->rdev;
    // Takes back the charge of the last place; vazodu_bo_move_notify() leaves it standing when it
    // is called without a new place.
    vazodu_update_memory_usage(bo, tbo->mem.mem_type, -1);
    {
        mutex_guard lock(rdev->gem.mutex);
        list_del_init(&bo->list);
    }
    // Has to come before the free, or the device's surface table would keep a pointer to released
    // memory.
    drop_surface_reg(bo);
    drm_gem_object_release(&bo->gem_base);
    kfree(bo);
}

int vazodu_bo_create(vazodu_device* rdev, uint32_t size, uint32_t byte_align, bool kernel, uint32_t domain,
                     uint32_t flags, void* sg, reservation_object* resv, vazodu_bo** bo_ptr)
{
    *bo_ptr = nullptr;
    // Computed in 64 bits so the rounding cannot wrap: 5000 bytes become 8192, while 0xFFFFF001
    // would round to 4 GiB and is refused.
    const uint64_t rounded = (static_cast<uint64_t>(size) + PAGE_BYTES - 1) & ~static_cast<uint64_t>(PAGE_BYTES - 1);
    if (rounded > UINT32_MAX)
        return -EINVAL;
    size = static_cast<uint32_t>(rounded);
    // The alignment in pages, rounded up: 4096 gives 1, 4097 gives 2, and 0 stays 0.
    const auto page_align = static_cast<uint32_t>((static_cast<uint64_t>(byte_align) + PAGE_BYTES - 1) >> PAGE_SHIFT);
    // A kernel buffer is of the kernel type even when a scatter list is given.
    const uint32_t type = kernel ? TTM_BO_TYPE_KERNEL : sg ? TTM_BO_TYPE_SG : TTM_BO_TYPE_DEVICE;
    const uint32_t acc_size = ttm_bo_accounting_size_dma(&rdev->mman.bdev, size, sizeof(vazodu_bo));

    auto* bo = kzalloc_record<vazodu_bo>();
    if (!bo)
        return -ENOMEM;
    int r = drm_gem_object_init(rdev->ddev, &bo->gem_base, size);
    // TTM does not know the object yet, so it is freed directly here and not through the destroy
    // hook.
    if (r) {
        kfree(bo);
        return r;
    }
    // Both list heads must be valid before ttm_bo_init(), because a failure there runs the destroy
    // hook, which unlinks the buffer.
    list_init(&bo->list);
    list_init(&bo->va);
    bo->rdev = rdev;
    // Marks that no surface register is held. The zeroed record would otherwise claim register 0,
    // and destroying the buffer would clear another owner's slot.
    bo->surface_reg = -1;
    bo->initial_domain = domain & VAZODU_GEM_DOMAIN_MASK;
    // Caching comes from the bus alone: cached outside VRAM unless AGP.
    bo->flags = flags & ~(VAZODU_GEM_GTT_UC | VAZODU_GEM_GTT_WC);
    // Reads bo->rdev and bo->flags, so it must follow their assignment.
    vazodu_ttm_placement_from_domain(bo, domain);

    // A memory reclock must not run while the buffer finds its place.
    DownRead(&rdev->pm.mclk_lock);
    r = ttm_bo_init(&rdev->mman.bdev, &bo->tbo, size, type, &bo->placement, page_align, !kernel, nullptr,
                    acc_size, sg, resv, vazodu_ttm_bo_destroy);
    UpRead(&rdev->pm.mclk_lock);
    if (r)
        return r;   // TTM has destroyed the object through the hook
    *bo_ptr = bo;
    return 0;
}

vazodu_bo* vazodu_bo_ref(vazodu_bo* bo)
{
    if (bo)
        ttm_bo_reference(&bo->tbo);
    return bo;
}

// Drops the caller's reference and clears the caller's pointer, even when other references keep
// the buffer alive.
void vazodu_bo_unref(vazodu_bo** bo)
{
    if (!bo || !*bo)
        return;
    ttm_buffer_object* tbo = &(*bo)->tbo;
    ttm_bo_unref(&tbo);
    *bo = nullptr;
}

// ---- placement and pinning ----

void vazodu_ttm_placement_from_domain(vazodu_bo* bo, uint32_t domain)
{
    // Rebuilds the list in the buffer, in order of preference: VRAM, GTT, system. With both VRAM
    // and GTT asked, VAZODU_GEM_NO_CPU_ACCESS set and 256 MiB of 1 GiB visible, it holds VRAM from
    // page 65536, VRAM from page 0, then GTT. At most four places are written.
    const vazodu_device* rdev = bo->rdev;
    uint32_t c = 0;
    // Normal and busy placement share one array, so a change to a place applies to both.
    bo->placement.placement = bo->placements;
    bo->placement.busy_placement = bo->placements;
    if (domain & VAZODU_GEM_DOMAIN_VRAM) {
        // Without CPU access, try the part of VRAM the CPU cannot see first.
        if ((bo->flags & VAZODU_GEM_NO_CPU_ACCESS) && rdev->mc.visible_vram_size < rdev->mc.real_vram_size)
            bo->placements[c++] = {visible_pages(rdev), 0, PLACE_VRAM};
        bo->placements[c++] = {0, 0, PLACE_VRAM};
    }
    if (domain & VAZODU_GEM_DOMAIN_GTT)
        bo->placements[c++] = {0, 0, caching_for(bo) | TTM_PLACE_TT};
    if (domain & VAZODU_GEM_DOMAIN_CPU)
        bo->placements[c++] = {0, 0, caching_for(bo) | TTM_PLACE_SYSTEM};
    // A domain mask without a known bit still gets one place, in system memory with any caching,
    // so the list is never empty.
    if (!c)
        bo->placements[c++] = {0, 0, TTM_PLACE_CACHING_MASK | TTM_PLACE_SYSTEM};
    bo->placement.num_placement = c;
    bo->placement.num_busy_placement = c;
    for (uint32_t i = 0; i < c; ++i) {
        ttm_place& place = bo->placements[i];
        // Buffers the CPU must reach end at the visible part. A place with a first page set is the
        // one beyond the visible part, and gets no upper limit.
        if ((bo->flags & VAZODU_GEM_CPU_ACCESS) && (place.flags & TTM_PLACE_VRAM) && !place.fpfn)
            place.lpfn = visible_pages(rdev);
        else
            place.lpfn = 0;
    }
}

int vazodu_bo_pin_restricted(vazodu_bo* bo, uint32_t domain, uint64_t max_offset, uint64_t* gpu_addr)
{
    // The first pin decided where the buffer lies. Later pins add to the count and return the
    // address, without validating or charging anything again.
    if (bo->pin_count) {
        bo->pin_count++;
        if (gpu_addr)
            *gpu_addr = vazodu_bo_gpu_offset(bo);
        return 0;
    }
    vazodu_ttm_placement_from_domain(bo, domain);
    set_place_limits(bo, max_offset);
    const int r = ttm_bo_validate(&bo->tbo, &bo->placement, false, false);
    // On failure the count is still 0 and nothing has been charged, so the caller must not unpin.
    if (r) {
        print_log("Error %s %p pin failed\n", "vazodu_bo_pin_restricted", static_cast<void*>(bo));
        return r;
    }
    bo->pin_count = 1;
    if (gpu_addr)
        *gpu_addr = vazodu_bo_gpu_offset(bo);
    vazodu_mman& mman = bo->rdev->mman;
    // Remembered because vazodu_bo_unpin() is not told the domain. Only a request for exactly VRAM
    // is charged there; a mask such as VRAM plus GTT is charged to GART, wherever the buffer
    // landed.
    bo->pin_charged_vram = domain == VAZODU_GEM_DOMAIN_VRAM;
    if (bo->pin_charged_vram)
        mman.vram_pin_size += vazodu_bo_size(bo);
    else
        mman.gart_pin_size += vazodu_bo_size(bo);
    return 0;
}

int vazodu_bo_pin(vazodu_bo* bo, uint32_t domain, uint64_t* gpu_addr)
{
    return vazodu_bo_pin_restricted(bo, domain, 0, gpu_addr);
}

int vazodu_bo_unpin(vazodu_bo* bo)
{
    if (!bo->pin_count) {
        print_log("Warning %s %p unpin not necessary\n", "vazodu_bo_unpin", static_cast<void*>(bo));
        return 0;
    }
    // After two pins, the first unpin stops here and the second one releases the buffer.
    if (--bo->pin_count)
        return 0;
    // The pin is gone whatever the validation below says: take back exactly
    // what the first pin charged, from the total it charged.
    vazodu_mman& mman = bo->rdev->mman;
    if (bo->pin_charged_vram)
        mman.vram_pin_size -= vazodu_bo_size(bo);
    else
        mman.gart_pin_size -= vazodu_bo_size(bo);
    // Lifts the limits and the eviction ban that the pin had set on the places; the validation
    // below makes TTM take over the new flags.
    for (uint32_t i = 0; i < bo->placement.num_placement; ++i) {
        bo->placements[i].lpfn = 0;
        bo->placements[i].flags &= ~TTM_PLACE_NO_EVICT;
    }
    const int r = ttm_bo_validate(&bo->tbo, &bo->placement, false, false);
    if (r)
        print_log("Error %s %p validate failed for unpin\n", "vazodu_bo_unpin", static_cast<void*>(bo));
    return r;
}

// ---- reservation ----

int vazodu_bo_reserve(vazodu_bo* bo) { return ttm_bo_reserve(&bo->tbo, false, false, nullptr); }

void vazodu_bo_unreserve(vazodu_bo* bo) { ttm_bo_unreserve(&bo->tbo); }

// Waits for the buffer to go idle, under a reservation that is released on both results of the
// wait. The memory type is stored before waiting, so the caller has it even when the wait fails.
int vazodu_bo_wait(vazodu_bo* bo, uint32_t* mem_type, bool no_wait)
{
    int r = ttm_bo_reserve(&bo->tbo, true, no_wait, nullptr);
    if (r)
        return r;
    if (mem_type)
        *mem_type = bo->tbo.mem.mem_type;
    r = ttm_bo_wait(&bo->tbo, true, true, no_wait);
    ttm_bo_unreserve(&bo->tbo);
    return r;
}

// Expects the buffer to be reserved, as the fence goes into its reservation object. A shared fence
// joins the others, while an exclusive one replaces the previous exclusive fence.
void vazodu_bo_fence(vazodu_bo* bo, vazodu_fence* fence, bool shared)
{
    if (shared)
        reservation_object_add_shared_fence(bo->tbo.resv, &fence->base);
    else
        reservation_object_add_excl_fence(bo->tbo.resv, &fence->base);
}

// ---- mapping and tiling ----

int vazodu_bo_kmap(vazodu_bo* bo, void** ptr)
{
    // The mapping is kept in the buffer and not counted: a second call returns the same address,
    // and a single vazodu_bo_kunmap() ends it for all users.
    if (bo->kptr) {
        if (ptr)
            *ptr = bo->kptr;
        return 0;
    }
    const int r = ttm_bo_kmap(&bo->tbo, 0, bo->tbo.num_pages, &bo->kmap);
    if (r)
        return r;
    bo->kptr = bo->kmap.virtual_address;
    if (ptr)
        *ptr = bo->kptr;
    // Without a free surface register the mapping still stands.
    vazodu_bo_check_tiling(bo, false, false);
    return 0;
}

void vazodu_bo_kunmap(vazodu_bo* bo)
{
    if (!bo->kptr)
        return;
    // Cleared before the unmap, so a later vazodu_bo_kmap() makes a new mapping and does not
    // return the old address.
    bo->kptr = nullptr;
    vazodu_bo_check_tiling(bo, false, false);
    ttm_bo_kunmap(&bo->kmap);
}

int vazodu_bo_get_surface_reg(vazodu_bo* bo)
{
    vazodu_device* rdev = bo->rdev;
    // An untiled buffer needs no surface register, which counts as success.
    if (!bo->tiling_flags)
        return 0;
    if (bo->surface_reg < 0) {
        int steal = -1;
        int found = -1;
        // The first free slot ends the search. On the way, the last unpinned owner seen is
        // remembered as the one to take from; pinned owners keep their registers, and -ENOMEM
        // results when all slots belong to them.
        for (int i = 0; i < static_cast<int>(VAZODU_SURFACE_REGS); ++i) {
            vazodu_bo* owner = rdev->surface_regs[i];
            if (!owner) {
                found = i;
                break;
            }
            if (!owner->pin_count)
                steal = i;
        }
        if (found < 0) {
            if (steal < 0)
                return -ENOMEM;
            vazodu_bo* old = rdev->surface_regs[steal];
            // The old owner loses its CPU mappings, since accesses through them would no longer be
            // translated for its tiling.
            ttm_bo_unmap_cpu(&old->tbo);
            old->surface_reg = -1;
            found = steal;
        }
        rdev->surface_regs[found] = bo;
        bo->surface_reg = found;
    }
    // Also reached when the buffer already had a register, which is then programmed again with its
    // present offset, pitch and flags.
    rdev->asic->surface.set_reg(rdev, bo->surface_reg, bo->tiling_flags, bo->pitch,
                                bo->tbo.mem.start * PAGE_BYTES, bo->tbo.num_pages * PAGE_BYTES);
    return 0;
}

// Keeps the surface register in step with the buffer's place. force_drop gives it up at once.
// Outside VRAM it is dropped only if the buffer moved; inside VRAM it is set when missing or when
// the buffer moved.
int vazodu_bo_check_tiling(vazodu_bo* bo, bool has_moved, bool force_drop)
{
    if (!(bo->tiling_flags & VAZODU_TILING_SURFACE))
        return 0;
    if (force_drop) {
        drop_surface_reg(bo);
        return 0;
    }
    if (bo->tbo.mem.mem_type != TTM_MEM_VRAM) {
        if (has_moved)
            drop_surface_reg(bo);
        return 0;
    }
    if (bo->surface_reg < 0 || has_moved)
        return vazodu_bo_get_surface_reg(bo);
    return 0;
}

int vazodu_bo_set_tiling_flags(vazodu_bo* bo, uint32_t tiling_flags, uint32_t pitch)
{
    if (bo->rdev->family >= CHIP_CEDAR && !tiling_fields_valid(tiling_flags))
        return -EINVAL;
    vazodu_bo_reserve(bo);
    // Flags and pitch change together under the reservation. The surface register is not
    // programmed here but by a later tiling check.
    bo->tiling_flags = tiling_flags;
    bo->pitch = pitch;
    vazodu_bo_unreserve(bo);
    return 0;
}

void vazodu_bo_get_tiling_flags(vazodu_bo* bo, uint32_t* tiling_flags, uint32_t* pitch)
{
    if (tiling_flags)
        *tiling_flags = bo->tiling_flags;
    if (pitch)
        *pitch = bo->pitch;
}

// ---- validation ----

namespace {

// The placement of a domain follows from the domain, the buffer's creation
// flags and the device's memory sizes, none of which change; so a buffer
// still where it lay when last validated for the same domain is placed as
// that domain asks.
bool still_placed_for(const vazodu_bo* bo, uint32_t domain)
{
    // The regions are compared field by field. A buffer in system memory must also have its ttm,
    // because validation is what creates it, so without one the validation cannot be skipped.
    const ttm_mem_region& now = bo->tbo.mem;
    const ttm_mem_region& then = bo->validated_mem;
    return bo->validated_domain == domain && now.mm_node == then.mm_node && now.start == then.start &&
           now.mem_type == then.mem_type && now.placement == then.placement && now.num_pages == then.num_pages &&
           (now.mem_type != TTM_MEM_SYSTEM || bo->tbo.ttm);
}

}  // namespace

int vazodu_bo_list_validate(vazodu_device* rdev, ww_acquire_context* ticket, list_links* head, uint32_t ring)
{
    // Moves allowed per submission: half of what is left of half of VRAM,
    // at least 1 MiB.
    const uint64_t half = rdev->mc.real_vram_size / 2;
    const uint64_t usage = __atomic_load_n(&rdev->mman.vram_usage, __ATOMIC_RELAXED);
    // With 2 GiB of VRAM and 512 MiB in use, half is 1024 MiB and the threshold is (1024 - 512) /
    // 2 = 256 MiB. The first test also keeps the unsigned subtraction from wrapping.
    uint64_t threshold = usage >= half ? MIN_MOVE_THRESHOLD : (half - usage) / 2;
    if (threshold < MIN_MOVE_THRESHOLD)
        threshold = MIN_MOVE_THRESHOLD;

    list_links duplicates;
    list_init(&duplicates);
    // Reserves every buffer on the list. An entry for a buffer that is already reserved through an
    // earlier entry is moved to `duplicates`, so the main loop handles a buffer once.
    int r = ttm_val_list_reserve(ticket, head, true, &duplicates);
    if (r)
        return r;

    uint64_t bytes_moved = 0;
    for (list_links* l = head->next; l != head; l = l->next) {
        auto* lobj = container_of(container_of(l, ttm_validation_entry, head), vazodu_bo_list_entry, tv);
        vazodu_bo* bo = lobj->robj;
        // A pinned buffer must not move; it skips the placement and just has its address and size
        // reported below.
        if (!bo->pin_count) {
            uint32_t domain = lobj->prefered_domains;
            const uint32_t allowed = lobj->allowed_domains;
            const uint32_t current = vazodu_mem_type_to_domain(bo->tbo.mem.mem_type);
            // Over budget, a buffer that may stay where it is, stays.
            if ((allowed & current) && !(domain & current) && bytes_moved > threshold)
                domain = current;
            // The UVD engine reaches only its segments: a buffer placed for
            // another ring may lie outside them.
            const bool uvd = ring == VAZODU_RING_UVD;
            // A buffer that is still placed skips the loop. Otherwise the preferred domains are
            // tried first and, if that fails, the allowed ones once.
            for (bool placed = !uvd && still_placed_for(bo, domain); !placed;) {
                vazodu_ttm_placement_from_domain(bo, domain);
                if (uvd)
                    vazodu_uvd_force_into_uvd_segment(bo, allowed);
                // The gain of the device's counter across the call is charged to this submission,
                // failed attempts included. The budget is tested before a move, so the move that
                // crosses the threshold still happens.
                const uint64_t before = __atomic_load_n(&rdev->mman.num_bytes_moved, __ATOMIC_RELAXED);
                r = ttm_bo_validate(&bo->tbo, &bo->placement, true, false);
                bytes_moved += __atomic_load_n(&rdev->mman.num_bytes_moved, __ATOMIC_RELAXED) - before;
                if (!r) {
                    // Records the domain that succeeded. After a fallback to the allowed domains
                    // it differs from the preferred one, so the next submission tries the
                    // preferred place again.
                    bo->validated_domain = domain;
                    bo->validated_mem = bo->tbo.mem;
                    break;
                }
                // The fallback is for real placement failures. Once `domain` equals `allowed`
                // there is nothing wider left to try, which ends the loop.
                if (r != -ERESTARTSYS_CODE && domain != allowed) {
                    domain = allowed;
                    continue;
                }
                // Gives up the reservations of the whole list, so on an error the caller holds
                // none; on success they all stay held.
                ttm_val_list_backoff(ticket, head);
                return r;
            }
        }
        lobj->gpu_offset = vazodu_bo_gpu_offset(bo);
        lobj->size = vazodu_bo_size(bo);
        lobj->tiling_flags = bo->tiling_flags;
    }
    // Duplicates are filled in last, when the buffer they share with another entry has its final
    // place and address.
    for (list_links* l = duplicates.next; l != &duplicates; l = l->next) {
        auto* lobj = container_of(container_of(l, ttm_validation_entry, head), vazodu_bo_list_entry, tv);
        lobj->gpu_offset = vazodu_bo_gpu_offset(lobj->robj);
        lobj->size = vazodu_bo_size(lobj->robj);
        lobj->tiling_flags = lobj->robj->tiling_flags;
    }
    return 0;
}

void vazodu_bo_move_notify(ttm_buffer_object* tbo, ttm_mem_region* new_mem)
{
    // TTM also reports moves of buffers that are not the driver's own; those are not embedded in a
    // vazodu_bo, so the conversion below would be wrong for them.
    if (!vazodu_ttm_bo_is_vazodu_bo(tbo))
        return;
    vazodu_bo* bo = vazodu_bo_from_ttm(tbo);
    // A buffer leaving its place loses its surface register, and every VM
    // mapping of it must be written again before a client's IB runs.
    vazodu_bo_check_tiling(bo, false, true);
    vazodu_vm_bo_invalidate(bo->rdev, bo);
    // Without a new place the buffer is going away, and vazodu_ttm_bo_destroy() does the
    // discharge.
    if (!new_mem)
        return;
    // Relies on being called before TTM updates the buffer: tbo->mem is still the old place here.
    vazodu_update_memory_usage(bo, tbo->mem.mem_type, -1);
    vazodu_update_memory_usage(bo, new_mem->mem_type, +1);
}

// ---- the layer ----

int vazodu_bo_init(vazodu_device* rdev)
{
    vazodu_mman& mman = rdev->mman;
    mman.mem_global_referenced = false;
    // Each global item is allocated at the size of its own record.
    mman.mem_global_ref = {DRM_GLOBAL_TTM_MEM, sizeof(ttm_mem_accounting), nullptr, vazodu_ttm_mem_global_init,
                           vazodu_ttm_mem_global_release};
    int r = drm_global_item_ref(&mman.mem_global_ref);
    if (r) {
        print_log("DRM Error Failed setting up TTM memory accounting subsystem.\n");
        return r;
    }
    // The buffer subsystem works on the accounting object created by the first reference, so the
    // two are set up in this order.
    mman.bo_global_ref.mem_glob = static_cast<ttm_mem_accounting*>(mman.mem_global_ref.object);
    mman.bo_global_ref.ref = {DRM_GLOBAL_TTM_BO, sizeof(ttm_global), nullptr, ttm_global_init, ttm_global_release};
    r = drm_global_item_ref(&mman.bo_global_ref.ref);
    if (r) {
        print_log("DRM Error Failed setting up TTM BO subsystem.\n");
        // The first reference is dropped by hand, because mem_global_referenced is not yet set and
        // so does not record it.
        drm_global_item_unref(&mman.mem_global_ref);
        return r;
    }
    mman.mem_global_referenced = true;

    r = ttm_device_init(&mman.bdev, static_cast<ttm_global*>(mman.bo_global_ref.ref.object), &vazodu_bo_driver,
                        nullptr, 0x100000, rdev->need_dma32);
    if (r) {
        print_log("DRM Error failed initializing buffer object driver(%d).\n", r);
        return r;
    }
    mman.initialized = true;

    // Heap sizes are in pages: 1 GiB of VRAM gives 262144. The heap must exist before the stolen
    // VGA buffer can be created in it.
    r = ttm_mem_manager_init(&mman.bdev, TTM_MEM_VRAM, rdev->mc.real_vram_size >> PAGE_SHIFT);
    if (r) {
        print_log("DRM Error Failed initializing VRAM heap.\n");
        return r;
    }
    vazodu_ttm_set_active_vram_size(rdev, rdev->mc.visible_vram_size);

    // The first VRAM allocation: it keeps the start of VRAM out of use.
    r = vazodu_bo_create(rdev, VAZODU_STOLEN_VGA_SIZE, PAGE_BYTES, true, VAZODU_GEM_DOMAIN_VRAM, 0, nullptr,
                         nullptr, &mman.stolen_vga_memory);
    if (r)
        return r;
    // Pinning changes the placement, so it is done under the reservation. The pin is what keeps
    // this buffer from being evicted later.
    vazodu_bo_reserve(mman.stolen_vga_memory);
    r = vazodu_bo_pin(mman.stolen_vga_memory, VAZODU_GEM_DOMAIN_VRAM, nullptr);
    vazodu_bo_unreserve(mman.stolen_vga_memory);
    if (r) {
        // Unreserved by now and not pinned, the buffer can be dropped; this also clears the
        // pointer in mman.
        vazodu_bo_unref(&mman.stolen_vga_memory);
        return r;
    }

    r = ttm_mem_manager_init(&mman.bdev, TTM_MEM_TT, rdev->mc.gtt_size >> PAGE_SHIFT);
    if (r) {
        print_log("DRM Error Failed initializing GTT heap.\n");
        return r;
    }
    return 0;
}

void vazodu_bo_fini(vazodu_device*) {}
