/*
 * Sets up the shared global state, a device and its memory managers, and supplies a manager that
 * hands out page ranges from a DRM range allocator. The global comes first, because
 * ttm_device_init links the device into its list. That function brings up system memory through
 * ttm_mem_manager_init, which also serves the other types and runs the init of the manager the
 * driver chose. For the range manager, man->priv holds the allocator from init to takedown.
 */
#include "framework/ttm/ttm_device.h"

#include "framework/drm/mm/drm_range_allocator.h"
#include "framework/ttm/ttm_bo.h"
#include "host/lib/errno.h"
#include "host/lib/heap.h"
#include "host/lib/list.h"
#include "host/lib/string.h"
#include "host/mutex.h"

int ttm_mem_manager_init(ttm_device* dev, uint32_t type, uint64_t size)
{
    ttm_mem_manager* man = &dev->man[type];
    // Defaults are set before init_mem_type so that the driver's hook can override them. For types
    // other than system memory, the hook must also set man->func, which is called next.
    man->io_reserve_lockless = true;
    man->use_io_reserve_lru = false;
    MutexInit(&man->io_reserve_mutex);
    list_init(&man->io_reserve_lru);
    int err = dev->driver->init_mem_type(dev, type, man);
    if (err)
        return err;
    man->ttm_dev = dev;
    if (type != TTM_MEM_SYSTEM) {
        err = man->func->init(man, size);
        if (err)
            return err;
    }
    man->has_type = true;
    man->use_type = true;
    man->size = size;
    list_init(&man->lru);
    return 0;
}

int ttm_device_init(ttm_device* dev, ttm_global* global, const ttm_driver_ops* driver, void* device_mapping,
                    uint64_t file_page_offset, bool need_dma32)
{
    // Must come first: ttm_mem_manager_init calls through dev->driver.
    dev->driver = driver;
    memset(dev->man, 0, sizeof dev->man);
    int err = ttm_mem_manager_init(dev, TTM_MEM_SYSTEM, 0);
    if (err)
        return err;
    drm_mmap_offset_manager_init(&dev->mmap_offsets, file_page_offset, TTM_MMAP_OFFSET_PAGES);
    list_init(&dev->delayed_destroy_list);
    init_delayed_work_item(&dev->wq, ttm_bo_delayed_work);
    dev->pending = 0;
    dev->device_mapping = device_mapping;
    dev->global = global;
    dev->val_seq = 0;
    dev->need_dma32 = need_dma32;
    // The device joins the global list last, so a walk under this mutex finds it fully set up.
    mutex_guard lock(global->device_list_mutex);
    list_add_tail(&dev->device_list, &global->device_list);
    return 0;
}

int ttm_global_init(drm_global_ref* ref)
{
    auto* glob = static_cast<ttm_global*>(ref->object);
    auto* bo_ref = container_of(ref, ttm_bo_global_ref, ref);
    MutexInit(&glob->device_list_mutex);
    glob->mem_glob = bo_ref->mem_glob;
    glob->dummy_read_page = AllocPage();
    if (!glob->dummy_read_page) {
        // The global is freed here on failure, and ref->object is cleared so that it doesn't
        // dangle.
        kfree(glob);
        ref->object = nullptr;
        return -ENOMEM;
    }
    list_init(&glob->device_list);
    list_init(&glob->swap_lru);
    glob->bo_count = 0;
    return 0;
}

void ttm_global_release(drm_global_ref*) {}

// ---- range manager ----

int ttm_range_init(ttm_mem_manager* man, uint64_t size)
{
    auto* mm = static_cast<drm_range_allocator*>(kzalloc(sizeof(drm_range_allocator)));
    if (!mm)
        return -ENOMEM;
    drm_range_allocator_init(mm, 0, size);
    man->priv = mm;
    return 0;
}

int ttm_range_takedown(ttm_mem_manager* man)
{
    auto* mm = static_cast<drm_range_allocator*>(man->priv);
    // Ranges still in use give -EBUSY and leave the allocator in place, so takedown can be tried
    // again.
    if (!drm_range_allocator_clean(mm))
        return -EBUSY;
    drm_range_allocator_takedown(mm);
    kfree(mm);
    man->priv = nullptr;
    return 0;
}

// A full range is not an error: the result is 0 with mm_node null, and the caller must check
// mm_node. -ENOMEM means only that the node itself could not be allocated.
int ttm_range_get_node(ttm_mem_manager* man, ttm_buffer_object*, const ttm_place* place, ttm_mem_region* mem)
{
    auto* mm = static_cast<drm_range_allocator*>(man->priv);
    // An lpfn of 0 means no upper limit of its own: with man->size 65536, the search ends at page
    // 65536.
    const uint64_t lpfn = place->lpfn ? place->lpfn : man->size;
    auto* node = static_cast<drm_range_node*>(kzalloc(sizeof(drm_range_node)));
    if (!node)
        return -ENOMEM;
    uint32_t sflags = DRM_RANGE_SEARCH_BEST;
    uint32_t aflags = DRM_RANGE_CREATE_DEFAULT;
    if (place->flags & TTM_PLACE_TOPDOWN) {
        sflags = DRM_RANGE_SEARCH_BELOW;
        aflags = DRM_RANGE_CREATE_TOP;
    }
    int err = drm_range_insert_node_in_range(mm, node, mem->num_pages, mem->page_alignment, 0, place->fpfn, lpfn,
                                             sflags, aflags);
    if (err) {
        kfree(node);
        mem->mm_node = nullptr;
        return 0;
    }
    mem->mm_node = node;
    mem->start = static_cast<uint32_t>(node->start);
    return 0;
}

// Does nothing without a node, and clears mm_node so that a repeated call is harmless.
void ttm_range_put_node(ttm_mem_manager*, ttm_mem_region* mem)
{
    if (!mem->mm_node)
        return;
    auto* node = static_cast<drm_range_node*>(mem->mm_node);
    drm_range_remove_node(node);
    kfree(node);
    mem->mm_node = nullptr;
}

void ttm_range_debug(ttm_mem_manager* man, const char* prefix)
{
    drm_range_debug_table(static_cast<drm_range_allocator*>(man->priv), prefix);
}

// The initializers are positional, so their order must match the members of ttm_mem_manager_ops.
constinit const ttm_mem_manager_ops ttm_range_manager_ops = {
    ttm_range_init, ttm_range_takedown, ttm_range_get_node, ttm_range_put_node, ttm_range_debug,
};
