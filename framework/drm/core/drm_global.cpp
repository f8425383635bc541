// Global items: objects shared by every user of the buffer-object layer,
// created by the first reference and forgotten after the last.
#include "framework/drm/core/drm_device.h"
#include "host/lib/errno.h"
#include "host/lib/heap.h"
#include "host/mutex.h"
#include "platform/core.h"

namespace {

struct drm_global_item {
    host_mutex mutex;
    void* object;
    uint32_t refcount;
};

drm_global_item drm_global_items[DRM_GLOBAL_NUM];

}  // namespace

void drm_global_init()
{
    for (drm_global_item& item : drm_global_items) {
        MutexInit(&item.mutex);
        item.object = nullptr;
        item.refcount = 0;
    }
}

void drm_global_release()
{
    // Every item must be unreferenced by now; nothing is left to free.
}

int drm_global_item_ref(drm_global_ref* ref)
{
    if (ref->global_type >= DRM_GLOBAL_NUM)
        return -EINVAL;
    drm_global_item& item = drm_global_items[ref->global_type];
    mutex_guard lock(item.mutex);
    if (item.refcount == 0) {
        void* object = kzalloc(ref->size);
        if (!object)
            return -ENOMEM;
        item.object = object;
        ref->object = object;
        int err = ref->init(ref);
        if (err) {
            item.object = nullptr;
            return err;
        }
    }
    ++item.refcount;
    ref->object = item.object;
    return 0;
}

void drm_global_item_unref(drm_global_ref* ref)
{
    if (ref->global_type >= DRM_GLOBAL_NUM)
        return;
    drm_global_item& item = drm_global_items[ref->global_type];
    mutex_guard lock(item.mutex);
    if (item.refcount == 0 || ref->object != item.object)
        return;
    if (--item.refcount == 0) {
        ref->release(ref);
        item.object = nullptr;
    }
}
