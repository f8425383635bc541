// Buffer objects: the driver's unit of GPU memory, a TTM buffer object (for
// placement, eviction and moves) and a GEM object (for handles and names) in
// one record; creation, placement from domains, pinning, reservation,
// kernel mappings, tiling and surface registers, list validation.
#pragma once

#include <cstddef>
#include <cstdint>

#include "device/ttm.h"
#include "framework/drm/gem/drm_gem.h"
#include "framework/ttm/ttm_bo.h"
#include "framework/ttm/ttm_execbuf.h"
#include "host/lib/list.h"

struct vazodu_device;
struct vazodu_fence;

// Memory domains (bits).
enum : uint32_t {
    VAZODU_GEM_DOMAIN_CPU = 0x1,
    VAZODU_GEM_DOMAIN_GTT = 0x2,
    VAZODU_GEM_DOMAIN_VRAM = 0x4,
    VAZODU_GEM_DOMAIN_MASK = 0x7,
};

// Creation flags.
enum : uint32_t {
    VAZODU_GEM_GTT_UC = 0x2,
    VAZODU_GEM_GTT_WC = 0x4,
    VAZODU_GEM_CPU_ACCESS = 0x8,
    VAZODU_GEM_NO_CPU_ACCESS = 0x10,
};

// Tiling flags; from family 39 on, bank width (8-11), bank height (12-15) and
// macro-tile aspect (16-19) must be 0, 1, 2, 4 or 8, tile split (24-27) and
// stencil tile split (28-31) at most 6.
enum : uint32_t {
    VAZODU_TILING_MACRO = 0x1,
    VAZODU_TILING_MICRO = 0x2,
    VAZODU_TILING_SURFACE = 0x10,
};

inline constexpr uint32_t VAZODU_SURFACE_REGS = 8;
inline constexpr uint32_t VAZODU_STOLEN_VGA_SIZE = 0x1000000;

struct vazodu_bo {
    list_links list;                       // the device's GEM buffers, under the GEM mutex
    uint32_t initial_domain;
    ttm_place placements[4];
    ttm_placement placement;
    ttm_buffer_object tbo;                 // not first: found back by position
    ttm_kmap kmap;
    uint32_t flags;
    uint32_t pin_count;
    void* kptr;                            // kernel mapping, NULL when not mapped
    uint32_t tiling_flags;
    uint32_t pitch;
    int32_t surface_reg;                   // 0-7, -1 for none
    list_links va;                         // VM mappings
    vazodu_device* rdev;
    drm_gem_object gem_base;
    void* user_address;                    // the owner's mapping, NULL when none
    uint32_t pid;
    // Which pinned total the first pin charged, so the last unpin takes back
    // exactly that.
    bool pin_charged_vram;
    // The domain a submission last validated the buffer for and where it
    // lay then: while it lies exactly there, that domain's placement still
    // holds and need not be worked out again. Kept with the buffer reserved.
    uint32_t validated_domain;             // 0: none
    ttm_mem_region validated_mem;
};

// One buffer of a validation list; the caller owns the array.
struct vazodu_bo_list_entry {
    vazodu_bo* robj;
    ttm_validation_entry tv;               // tv.head chains the entries of one list
    uint64_t gpu_offset;
    // The buffer's bytes, taken with its place: a checker bounds its
    // accesses from the list alone, without a load of each buffer record.
    uint64_t size;
    uint32_t prefered_domains;
    uint32_t allowed_domains;
    uint32_t tiling_flags;
};

inline vazodu_bo* vazodu_bo_from_ttm(ttm_buffer_object* tbo) { return container_of(tbo, vazodu_bo, tbo); }
inline vazodu_bo* vazodu_bo_from_gem(drm_gem_object* gobj) { return container_of(gobj, vazodu_bo, gem_base); }

// Meaningful while the buffer is pinned or reserved.
inline uint64_t vazodu_bo_gpu_offset(const vazodu_bo* bo) { return bo->tbo.offset; }
inline uint64_t vazodu_bo_size(const vazodu_bo* bo) { return static_cast<uint64_t>(bo->tbo.num_pages) * 4096; }

uint32_t vazodu_mem_type_to_domain(uint32_t mem_type);

// ---- life ----
int vazodu_bo_create(vazodu_device* rdev, uint32_t size, uint32_t byte_align, bool kernel, uint32_t domain,
                     uint32_t flags, void* sg, reservation_object* resv, vazodu_bo** bo_ptr);
vazodu_bo* vazodu_bo_ref(vazodu_bo* bo);
void vazodu_bo_unref(vazodu_bo** bo);
void vazodu_ttm_bo_destroy(ttm_buffer_object* tbo);
bool vazodu_ttm_bo_is_vazodu_bo(const ttm_buffer_object* tbo);

// ---- placement and pinning (the caller holds the reservation) ----
void vazodu_ttm_placement_from_domain(vazodu_bo* bo, uint32_t domain);
int vazodu_bo_pin_restricted(vazodu_bo* bo, uint32_t domain, uint64_t max_offset, uint64_t* gpu_addr);
int vazodu_bo_pin(vazodu_bo* bo, uint32_t domain, uint64_t* gpu_addr);
int vazodu_bo_unpin(vazodu_bo* bo);

// ---- reservation ----
// Waits as long as needed, without an acquire context; always 0.
int vazodu_bo_reserve(vazodu_bo* bo);
void vazodu_bo_unreserve(vazodu_bo* bo);
int vazodu_bo_wait(vazodu_bo* bo, uint32_t* mem_type, bool no_wait);
void vazodu_bo_fence(vazodu_bo* bo, vazodu_fence* fence, bool shared);

// ---- mapping and tiling ----
int vazodu_bo_kmap(vazodu_bo* bo, void** ptr);
void vazodu_bo_kunmap(vazodu_bo* bo);
int vazodu_bo_set_tiling_flags(vazodu_bo* bo, uint32_t tiling_flags, uint32_t pitch);
void vazodu_bo_get_tiling_flags(vazodu_bo* bo, uint32_t* tiling_flags, uint32_t* pitch);
int vazodu_bo_check_tiling(vazodu_bo* bo, bool has_moved, bool force_drop);
int vazodu_bo_get_surface_reg(vazodu_bo* bo);

// ---- counters and validation ----
void vazodu_update_memory_usage(vazodu_bo* bo, uint32_t mem_type, int sign);
// Reserves and places every buffer of the list; it stays reserved for the
// caller, who fences and releases it.
int vazodu_bo_list_validate(vazodu_device* rdev, ww_acquire_context* ticket, list_links* head, uint32_t ring);
void vazodu_bo_move_notify(ttm_buffer_object* tbo, ttm_mem_region* new_mem);

// ---- the layer ----
int vazodu_bo_init(vazodu_device* rdev);
void vazodu_bo_fini(vazodu_device* rdev);
