// GEM objects: the client-visible face of a buffer, with client handles and
// global names, and the close, name and open requests of the service.
#pragma once

#include <cstdint>

#include "framework/drm/core/drm_device.h"
#include "framework/drm/core/drm_ioctl.h"
#include "framework/drm/gem/drm_mmap_offset.h"
#include "host/page_store.h"
#include "platform/core.h"

struct drm_gem_object {
    volatile uint32_t refcount;
    uint32_t handle_count;          // guarded by the device's object_name_lock
    drm_device* dev;
    backing_file* backing_store;    // NULL for private objects
    drm_mmap_offset_node mmap_node;
    uint32_t size;                  // bytes, a multiple of 4096
    uint32_t name;                  // global name, 0 when none
};

// The service's GEM request codes and their blocks.
enum : uint32_t {
    DRM_REQ_GEM_CLOSE = 23,
    DRM_REQ_GEM_FLINK = 24,
    DRM_REQ_GEM_OPEN = 25,
};

struct drm_gem_close {
    uint32_t handle;
    uint32_t pad;
};
static_assert(sizeof(drm_gem_close) == 8);

struct drm_gem_flink {
    uint32_t handle;   // in
    uint32_t name;     // out
};
static_assert(sizeof(drm_gem_flink) == 8);

struct drm_gem_open {
    uint32_t name;     // in
    uint32_t handle;   // out
    uint64_t size;     // out
};
static_assert(sizeof(drm_gem_open) == 16);
static_assert(offsetof(drm_gem_open, size) == 8);

// The GEM mmap-offset space: 0xffff0 pages from page 0x10000.
inline constexpr uint64_t DRM_GEM_MMAP_OFFSET_START = 0x10000;
inline constexpr uint64_t DRM_GEM_MMAP_OFFSET_PAGES = 0xffff0;

int drm_gem_init(drm_device* dev);
void drm_gem_destroy(drm_device* dev);

int drm_gem_object_init(drm_device* dev, drm_gem_object* obj, uint32_t size);
void drm_gem_private_object_init(drm_device* dev, drm_gem_object* obj, uint32_t size);
void drm_gem_object_release(drm_gem_object* obj);
void drm_gem_object_free(drm_gem_object* obj);

inline void drm_gem_object_reference(drm_gem_object* obj)
{
    __atomic_fetch_add(&obj->refcount, 1, __ATOMIC_RELAXED);
}
// Drops a reference; the last one frees the object under the device mutex.
// (Inline while other references remain: a submission drops one per buffer.)
void drm_gem_object_unreference_last(drm_gem_object* obj);
inline void drm_gem_object_unreference_unlocked(drm_gem_object* obj)
{
    if (!obj)
        return;
    uint32_t count = __atomic_load_n(&obj->refcount, __ATOMIC_RELAXED);
    while (count > 1) {
        if (__atomic_compare_exchange_n(&obj->refcount, &count, count - 1, true, __ATOMIC_ACQ_REL,
                                        __ATOMIC_RELAXED))
            return;
    }
    drm_gem_object_unreference_last(obj);
}

int drm_gem_handle_create(drm_file* file, drm_gem_object* obj, uint32_t* handle);
int drm_gem_handle_create_tail(drm_file* file, drm_gem_object* obj, uint32_t* handle);
int drm_gem_handle_delete(drm_file* file, uint32_t handle);
int drm_gem_dumb_destroy(drm_file* file, drm_device* dev, uint32_t handle);
void drm_gem_object_handle_unreference_unlocked(drm_gem_object* obj);
drm_gem_object* drm_gem_object_lookup(drm_device* dev, drm_file* file, uint32_t handle);

// A client's handle table held for a run of lookups (a submission naming
// many buffers takes the lock once, not once per buffer). Each object found
// comes with a reference, as from drm_gem_object_lookup. Nothing that takes
// the table lock again may be called while it is held.
class drm_gem_handle_table_hold {
public:
    explicit drm_gem_handle_table_hold(drm_file* file) : file_(file) { MutexLock(&file_->table_lock); }
    ~drm_gem_handle_table_hold() { MutexUnlock(&file_->table_lock); }
    drm_gem_handle_table_hold(const drm_gem_handle_table_hold&) = delete;
    drm_gem_handle_table_hold& operator=(const drm_gem_handle_table_hold&) = delete;
    // The reference is taken under the table lock, so a concurrent close
    // cannot free the object between the lookup and the reference.
    drm_gem_object* lookup(uint32_t handle)
    {
        auto* obj = static_cast<drm_gem_object*>(id_map_find(&file_->object_table, handle));
        if (obj)
            drm_gem_object_reference(obj);
        return obj;
    }

private:
    drm_file* file_;
};

// `data` is the caller's request block (already range-checked for its size by
// the dispatch); it is copied in once and the reply copied back.
int drm_gem_close_ioctl(drm_device* dev, void* data, drm_file* file);
int drm_gem_flink_ioctl(drm_device* dev, void* data, drm_file* file);
int drm_gem_open_ioctl(drm_device* dev, void* data, drm_file* file);

inline constexpr drm_ioctl_desc drm_gem_ioctls[] = {
    drm_ioctl_entry<drm_gem_close>(DRM_REQ_GEM_CLOSE, drm_gem_close_ioctl),
    drm_ioctl_entry<drm_gem_flink>(DRM_REQ_GEM_FLINK, drm_gem_flink_ioctl),
    drm_ioctl_entry<drm_gem_open>(DRM_REQ_GEM_OPEN, drm_gem_open_ioctl),
};
