// A GEM driver that counts its live objects, and objects made as a device
// would make them (one handle, no other reference): what tests that check
// every object is freed with its last handle and name share.
#pragma once

#include <atomic>

#include "framework/drm/core/drm_device.h"
#include "framework/drm/gem/drm_gem.h"
#include "host/lib/heap.h"

namespace test {

inline std::atomic<int> gem_live_objects;

inline void gem_free_counted(drm_gem_object* obj)
{
    --gem_live_objects;
    drm_gem_object_release(obj);
    kfree(obj);
}

inline drm_driver gem_counting_driver = [] {
    drm_driver d{};
    d.gem_free_object = gem_free_counted;
    d.features = DRIVER_GEM;
    return d;
}();

// A new object whose only reference is its handle in `file`; false when it
// could not be made.
inline bool gem_create_with_handle(drm_device* dev, drm_file* file, uint32_t size)
{
    auto* obj = static_cast<drm_gem_object*>(kzalloc(sizeof(drm_gem_object)));
    if (!obj)
        return false;
    if (drm_gem_object_init(dev, obj, size) != 0) {
        kfree(obj);
        return false;
    }
    ++gem_live_objects;
    uint32_t handle;
    const int r = drm_gem_handle_create(file, obj, &handle);
    drm_gem_object_unreference_unlocked(obj);
    return r == 0;
}

}  // namespace test
