// A small TTM driver for framework tests: system, aperture (TT) and video
// memory (VRAM) types, a page-array backend that records binds, a CPU-copy
// move, and optionally a fenced move that leaves a ghost object behind.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "driver/driver_thread.h"
#include "framework/fence/fence_test_util.h"
#include "framework/ttm/ttm_bo.h"
#include "host/cpu_info.h"
#include "host/deferred_free.h"
#include "host/eventually.h"
#include "host/lib/errno.h"
#include "host/lib/heap.h"
#include "host/lib/list.h"
#include "host/lib/string.h"
#include "host/page_window.h"
#include "host/workqueue.h"
#include "platform/core.h"
#include "sim/host/machine.h"

namespace ttm_test {

inline constexpr uint32_t TT_PAGES = 256;
inline constexpr uint32_t VRAM_PAGES = 64;
// The two GPU ranges are far apart, so an object's offset shows its memory type: the aperture
// covers 0x10000000 up to 0x10100000 (256 pages), well below video memory.
inline constexpr uint64_t TT_GPU_OFFSET = 0x10000000;
inline constexpr uint64_t VRAM_GPU_OFFSET = 0x80000000;

// What the hooks record and what tests use to steer them. It is global because the hooks are plain
// functions, and SetUp resets it for each test.
struct test_driver_state {
    uint8_t* vram = nullptr;          // the video memory, premapped
    uint32_t vram_phys = 0;
    bool vram_premapped = true;       // io_mem_reserve hands out bus.addr
    bool fenced_moves = false;        // the move hook "queues a GPU copy"
    // Owns a reference, given up by the next fenced move or by TearDown.
    fence* last_move_fence = nullptr;
    int binds = 0, unbinds = 0, move_notifies = 0, io_reserves = 0, io_frees = 0;
    // Starts at -2, which is neither a memory type nor the cleanup mark, so "not called yet" can
    // be told apart.
    int last_notify_type = -2;        // -1 for cleanup (no region)
    int io_busy = 0;                  // io_mem_reserve answers -11 this many times
};

inline test_driver_state state;

// There is no hardware table to fill, so binding just counts.
inline int backend_bind(ttm_tt*, ttm_mem_region*)
{
    ++state.binds;
    return 0;
}
inline int backend_unbind(ttm_tt*)
{
    ++state.unbinds;
    return 0;
}
inline void backend_destroy(ttm_tt* ttm)
{
    // Valid because the ttm_tt handed out by tt_create is the one inside a ttm_dma_tt. The record
    // must be torn down before it is freed.
    auto* dma = reinterpret_cast<ttm_dma_tt*>(ttm);
    ttm_dma_tt_fini(dma);
    kfree(dma);
}
inline constexpr ttm_tt_backend_ops backend = {backend_bind, backend_unbind, backend_destroy};

inline ttm_tt* tt_create(ttm_device* dev, uint32_t size, uint32_t flags, uint32_t dummy)
{
    auto* dma = static_cast<ttm_dma_tt*>(kzalloc(sizeof(ttm_dma_tt)));
    if (!dma)
        return nullptr;
    // Must be set before the init, which on failure destroys the record through these ops.
    dma->ttm.func = &backend;
    if (ttm_dma_tt_init(dma, dev, size, flags, dummy))
        return nullptr;   // the init destroyed the record
    return &dma->ttm;
}
inline int tt_populate(ttm_tt* ttm) { return ttm_tt_alloc_pages(ttm); }
inline void tt_unpopulate(ttm_tt* ttm) { ttm_tt_free_pages(ttm); }

inline int init_mem_type(ttm_device*, uint32_t type, ttm_mem_manager* man)
{
    switch (type) {
    case TTM_MEM_SYSTEM:
        // Sets no func: system memory has no range allocator, and objects in it get no GPU base.
        man->flags = TTM_MEMTYPE_FLAG_MAPPABLE;
        man->available_caching = TTM_PLACE_CACHING_MASK;
        man->default_caching = TTM_PLACE_CACHED;
        return 0;
    case TTM_MEM_TT:
        man->func = &ttm_range_manager_ops;
        man->gpu_offset = TT_GPU_OFFSET;
        man->flags = TTM_MEMTYPE_FLAG_MAPPABLE;
        man->available_caching = TTM_PLACE_CACHING_MASK;
        man->default_caching = TTM_PLACE_CACHED;
        return 0;
    case TTM_MEM_VRAM:
        man->func = &ttm_range_manager_ops;
        man->gpu_offset = VRAM_GPU_OFFSET;
        // Fixed memory holds the contents itself, so objects here carry no page array.
        man->flags = TTM_MEMTYPE_FLAG_FIXED | TTM_MEMTYPE_FLAG_MAPPABLE;
        // Cached access is left out, so a request for cached video memory finds no compatible
        // type.
        man->available_caching = TTM_PLACE_UNCACHED | TTM_PLACE_WC;
        man->default_caching = TTM_PLACE_WC;
        return 0;
    default:
        return -EINVAL;
    }
}

inline int io_mem_reserve(ttm_device*, ttm_mem_region* mem)
{
    // Counted before the busy check, so refused calls show up in the total as well.
    ++state.io_reserves;
    if (state.io_busy > 0) {
        --state.io_busy;
        return -EAGAIN;
    }
    // Clears the address fields but carries over the reservation flag and count, which are kept by
    // the callers of this hook; zeroing them would lose track of current users.
    mem->bus = {mem->bus.addr, 0, 0, 0, false, mem->bus.io_reserved_vm, mem->bus.io_reserved_count};
    // A null address means the window isn't mapped yet and has to be reached through base and
    // offset. System and aperture regions leave it null with is_iomem false.
    mem->bus.addr = nullptr;
    if (mem->mem_type == TTM_MEM_VRAM) {
        mem->bus.size = mem->num_pages * 4096;
        mem->bus.is_iomem = true;
        if (state.vram_premapped) {
            // The start page in bytes: start 3 gives an offset of 12288.
            mem->bus.addr = state.vram + mem->start * 4096;
        } else {
            mem->bus.base = state.vram_phys;
            mem->bus.offset = mem->start * 4096;
        }
    }
    return 0;
}
inline void io_mem_free(ttm_device*, ttm_mem_region*) { ++state.io_frees; }

inline void move_notify(ttm_buffer_object*, ttm_mem_region* mem)
{
    ++state.move_notifies;
    state.last_notify_type = mem ? static_cast<int>(mem->mem_type) : -1;
}

inline int move(ttm_buffer_object* bo, bool evict, bool, bool no_wait, ttm_mem_region* new_mem)
{
    if (!state.fenced_moves)
        return ttm_bo_move_memcpy(bo, evict, no_wait, new_mem);
    // The "GPU" copy: done by the CPU at once, reported through a fence that
    // the test signals later.
    fence* f = make_test_fence(77, 1, &test_fence_ops_untestable);
    // The pointer is still null on the first fenced move, as it can be in TearDown, so this relies
    // on fence_put accepting null.
    fence_put(state.last_move_fence);
    // The extra reference lets the test signal the fence later, after the creating reference is
    // dropped below.
    state.last_move_fence = fence_get(f);
    int err = ttm_bo_move_after_copy(bo, f, evict, no_wait, new_mem);
    fence_put(f);
    return err;
}

// Filled by position, so the entries must follow the field order of ttm_driver_ops; a null marks a
// hook this driver doesn't supply.
inline constexpr ttm_driver_ops driver_ops = {
    tt_create, tt_populate, tt_unpopulate, nullptr, init_mem_type, nullptr, move, nullptr, move_notify,
    nullptr, nullptr, io_mem_reserve, io_mem_free,
};

// A machine, the TTM global and a device with the three memory types.
class fixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Comes first, as the allocations below are made on this machine.
        m = std::make_unique<sim::machine>();
        ASSERT_EQ(init_page_window(), 0);
        detect_cpu();   // the cache line size for flushes
        // Has to precede the allocation, or it would wipe the new pointer and carry counts over
        // from the test before.
        state = {};
        state.vram = static_cast<uint8_t*>(KernelAlloc(VRAM_PAGES * 4096));
        ASSERT_TRUE(state.vram);
        state.vram_phys = GetPgAddr(state.vram);
        global_ref.ref = {DRM_GLOBAL_TTM_BO, sizeof(ttm_global), kzalloc(sizeof(ttm_global)), ttm_global_init,
                          ttm_global_release};
        ASSERT_EQ(ttm_global_init(&global_ref.ref), 0);
        glob = static_cast<ttm_global*>(global_ref.ref.object);
        dev = static_cast<ttm_device*>(kzalloc(sizeof(ttm_device)));
        // 0x100000 is the first page of the mmap offset range, which puts the first device object
        // at byte offset 0x100000000.
        ASSERT_EQ(ttm_device_init(dev, glob, &driver_ops, nullptr, 0x100000, false), 0);
        // Just the aperture and video memory are given sizes here; system memory is usable once
        // the device is set up.
        ASSERT_EQ(ttm_mem_manager_init(dev, TTM_MEM_TT, TT_PAGES), 0);
        ASSERT_EQ(ttm_mem_manager_init(dev, TTM_MEM_VRAM, VRAM_PAGES), 0);
    }
    void TearDown() override
    {
        // The thread has to be gone and the deferred frees drained before the machine is destroyed
        // under them.
        stop_driver_thread();
        fence_put(state.last_move_fence);
        state.last_move_fence = nullptr;
        drain_deferred_free();
        m.reset();
    }

    void start_driver_thread()
    {
        driver_workqueue = create_work_queue("vazodu");
        ASSERT_TRUE(driver_workqueue);
        // Set before the thread starts, since 0 is what tells it to leave.
        driver_state = 1;
        ASSERT_NE(CreateThread(vazodu_driver_thread, 1, 0), 0u);
        thread_running = true;
    }
    void stop_driver_thread()
    {
        // Lets a test stop the thread itself and TearDown call this again without harm, or without
        // a thread having been started.
        if (!thread_running)
            return;
        driver_state = 0;
        EXPECT_TRUE(eventually([] { return thread_exited != 0; }));
        thread_running = false;
    }

    // The result points at the caller's arrays, which must outlive it. A count of 0 leaves the
    // busy list empty.
    static ttm_placement placement_of(const ttm_place* places, uint32_t n, const ttm_place* busy = nullptr,
                                      uint32_t nbusy = 0)
    {
        return {n, places, nbusy, busy};
    }

    // A failed create is recorded but doesn't end the test, so callers check the returned pointer
    // before using it.
    ttm_buffer_object* create(uint32_t size, const ttm_place& place, uint32_t type = TTM_BO_TYPE_DEVICE)
    {
        ttm_placement p = placement_of(&place, 1);
        ttm_buffer_object* bo = nullptr;
        EXPECT_EQ(ttm_bo_create(dev, size, type, &p, 0, false, nullptr, &bo), 0);
        return bo;
    }

    int validate(ttm_buffer_object* bo, const ttm_place& place)
    {
        ttm_placement p = placement_of(&place, 1);
        EXPECT_EQ(ttm_bo_reserve(bo, false, false, nullptr), 0);
        int err = ttm_bo_validate(bo, &p, false, false);
        // Dropped on failure as well, so the object is free again whatever validate returned.
        ttm_bo_unreserve(bo);
        return err;
    }

    bool allocator_clean(uint32_t type)
    {
        // Fits types run by the range manager, whose priv is the allocator; system memory has
        // none.
        return drm_range_allocator_clean(static_cast<drm_range_allocator*>(dev->man[type].priv));
    }

    std::unique_ptr<sim::machine> m;
    ttm_bo_global_ref global_ref{};
    ttm_global* glob = nullptr;
    ttm_device* dev = nullptr;
    bool thread_running = false;
};

// Start and end of 0 in these places mean no window, so the whole memory type may be used.
inline constexpr ttm_place place_system{0, 0, TTM_PLACE_SYSTEM | TTM_PLACE_CACHED};
inline constexpr ttm_place place_tt{0, 0, TTM_PLACE_TT | TTM_PLACE_CACHED};
inline constexpr ttm_place place_tt_wc{0, 0, TTM_PLACE_TT | TTM_PLACE_WC};
inline constexpr ttm_place place_vram{0, 0, TTM_PLACE_VRAM | TTM_PLACE_WC};

}  // namespace ttm_test
