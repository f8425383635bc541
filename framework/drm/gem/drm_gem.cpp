/*
 * Manages buffer objects, the handles each file has for them and the device-wide names used to
 * share them. An object has two counts: refcount keeps it alive, while handle_count counts its
 * handles, which together own a single reference. Handle counts, names and the name table change
 * under object_name_lock. A name holds no reference and is removed with the last handle, so a
 * lookup by name under that lock finds an object that is still alive.
 */
#include "framework/drm/gem/drm_gem.h"

#include "host/lib/errno.h"
#include "host/lib/heap.h"
#include "host/lib/string.h"
#include "host/memory.h"
#include "host/mutex.h"
#include "host/page_store.h"

namespace {

// Ids start at 1 so that 0 can mean "no name" in obj->name and in an open request.
constexpr uint32_t GEM_FIRST_ID = 1;

bool has_gem(const drm_device* dev) { return dev->driver && (dev->driver->features & DRIVER_GEM); }

// Takes the handle out of the table; the caller owns the handles' count.
drm_gem_object* remove_handle(drm_file* file, uint32_t handle)
{
    mutex_guard lock(file->table_lock);
    return static_cast<drm_gem_object*>(id_map_remove(&file->object_table, handle));
}

}  // namespace

int drm_gem_init(drm_device* dev)
{
    MutexInit(&dev->object_name_lock);
    id_map_init(&dev->object_name_table);
    auto* mgr = static_cast<drm_mmap_offset_manager*>(kzalloc(sizeof(drm_mmap_offset_manager)));
    if (!mgr)
        return -ENOMEM;
    drm_mmap_offset_manager_init(mgr, DRM_GEM_MMAP_OFFSET_START, DRM_GEM_MMAP_OFFSET_PAGES);
    dev->mmap_offset_manager = mgr;
    return 0;
}

void drm_gem_destroy(drm_device* dev)
{
    if (!dev->mmap_offset_manager)
        return;
    drm_mmap_offset_manager_destroy(dev->mmap_offset_manager);
    kfree(dev->mmap_offset_manager);
    dev->mmap_offset_manager = nullptr;
}

void drm_gem_private_object_init(drm_device* dev, drm_gem_object* obj, uint32_t size)
{
    obj->backing_store = nullptr;
    obj->refcount = 1;
    obj->dev = dev;
    obj->handle_count = 0;
    obj->size = size;
    obj->name = 0;
    memset(&obj->mmap_node, 0, sizeof obj->mmap_node);
}

int drm_gem_object_init(drm_device* dev, drm_gem_object* obj, uint32_t size)
{
    drm_gem_private_object_init(dev, obj, size);
    backing_file* store = create_backing_file("drm mm object", size);
    // Failure comes as null or as an error pointer; both become a negative error and leave
    // backing_store null, so drm_gem_object_release has nothing to free.
    if (IS_ERR_OR_NULL(store))
        return store ? PTR_ERR(store) : -ENOMEM;
    obj->backing_store = store;
    return 0;
}

void drm_gem_object_release(drm_gem_object* obj)
{
    if (obj->backing_store) {
        free_backing_file(obj->backing_store);
        obj->backing_store = nullptr;
    }
}

void drm_gem_object_free(drm_gem_object* obj)
{
    drm_device* dev = obj->dev;
    if (dev->driver && dev->driver->gem_free_object)
        dev->driver->gem_free_object(obj);
}

// The count is dropped under device_mutex, so gem_free_object runs with it held; if another
// reference remains, nothing is freed.
void drm_gem_object_unreference_last(drm_gem_object* obj)
{
    drm_device* dev = obj->dev;
    mutex_guard lock(dev->device_mutex);
    if (__atomic_sub_fetch(&obj->refcount, 1, __ATOMIC_ACQ_REL) == 0)
        drm_gem_object_free(obj);
}

void drm_gem_object_handle_unreference_unlocked(drm_gem_object* obj)
{
    drm_device* dev = obj->dev;
    bool last = false;
    {
        mutex_guard lock(dev->object_name_lock);
        if (obj->handle_count == 0)
            return;
        if (--obj->handle_count == 0) {
            last = true;
            if (obj->name) {
                id_map_remove(&dev->object_name_table, obj->name);
                obj->name = 0;
            }
        }
    }
    // Dropped after the name lock is released, because this can free the object and run the
    // driver's callback.
    if (last)
        drm_gem_object_unreference_unlocked(obj);
}

// Entered with object_name_lock held and releases it on every path. The first handle takes the
// reference shared by all of them: two handles raise handle_count by 2 but refcount by 1.
int drm_gem_handle_create_tail(drm_file* file, drm_gem_object* obj, uint32_t* handle)
{
    drm_device* dev = obj->dev;
    // Counted before the handle is visible in the table, so a delete racing with this call finds a
    // non-zero count to drop.
    if (obj->handle_count++ == 0)
        drm_gem_object_reference(obj);
    int id;
    {
        mutex_guard lock(file->table_lock);
        id = id_map_alloc(&file->object_table, obj, GEM_FIRST_ID);
    }
    MutexUnlock(&dev->object_name_lock);
    if (id < 0) {
        drm_gem_object_handle_unreference_unlocked(obj);
        return id;
    }
    if (dev->driver && dev->driver->gem_open_object) {
        int err = dev->driver->gem_open_object(obj, file);
        if (err) {
            remove_handle(file, static_cast<uint32_t>(id));
            drm_gem_object_handle_unreference_unlocked(obj);
            return err;
        }
    }
    *handle = static_cast<uint32_t>(id);
    return 0;
}

int drm_gem_handle_create(drm_file* file, drm_gem_object* obj, uint32_t* handle)
{
    MutexLock(&obj->dev->object_name_lock);
    return drm_gem_handle_create_tail(file, obj, handle);
}

int drm_gem_handle_delete(drm_file* file, uint32_t handle)
{
    // Removing the entry first lets one of two concurrent deletes win; the other gets -EINVAL. The
    // handles' reference keeps obj alive through gem_close_object.
    drm_gem_object* obj = remove_handle(file, handle);
    if (!obj)
        return -EINVAL;
    drm_device* dev = obj->dev;
    if (dev->driver && dev->driver->gem_close_object)
        dev->driver->gem_close_object(obj, file);
    drm_gem_object_handle_unreference_unlocked(obj);
    return 0;
}

int drm_gem_dumb_destroy(drm_file* file, drm_device*, uint32_t handle) { return drm_gem_handle_delete(file, handle); }

// Gives the caller a reference to drop, as drm_gem_flink_ioctl does when it is done.
drm_gem_object* drm_gem_object_lookup(drm_device*, drm_file* file, uint32_t handle)
{
    return drm_gem_handle_table_hold(file).lookup(handle);
}

int drm_gem_close_ioctl(drm_device* dev, void* data, drm_file* file)
{
    if (!has_gem(dev))
        return -ENODEV;
    drm_gem_close args;
    int err = read_user_block(data, &args);
    if (err)
        return err;
    return drm_gem_handle_delete(file, args.handle);
}

int drm_gem_flink_ioctl(drm_device* dev, void* data, drm_file* file)
{
    if (!has_gem(dev))
        return -ENODEV;
    drm_gem_flink args;
    int err = read_user_block(data, &args);
    if (err)
        return err;
    drm_gem_object* obj = drm_gem_object_lookup(dev, file, args.handle);
    if (!obj)
        return -ENOENT;
    {
        mutex_guard lock(dev->object_name_lock);
        // The last handle may have been closed since the lookup. A name given now would stay in
        // the table, as names are removed along with the last handle.
        if (obj->handle_count == 0) {
            err = -ENOENT;
        } else if (!obj->name) {
            int id = id_map_alloc(&dev->object_name_table, obj, GEM_FIRST_ID);
            if (id < 0)
                err = id;
            else
                obj->name = static_cast<uint32_t>(id);
        }
        // Read under the lock, as closing the last handle resets name to 0.
        args.name = obj->name;
    }
    drm_gem_object_unreference_unlocked(obj);
    if (err)
        return err;
    return write_user_block(data, args);
}

int drm_gem_open_ioctl(drm_device* dev, void* data, drm_file* file)
{
    if (!has_gem(dev))
        return -ENODEV;
    drm_gem_open args;
    int err = read_user_block(data, &args);
    if (err)
        return err;
    MutexLock(&dev->object_name_lock);
    auto* obj = static_cast<drm_gem_object*>(id_map_find(&dev->object_name_table, args.name));
    if (!obj || args.name == 0) {
        MutexUnlock(&dev->object_name_lock);
        return -ENOENT;
    }
    // drm_gem_handle_create_tail lets go of the name lock, after which another thread may close
    // the handles; this reference keeps obj valid until its size has been read.
    drm_gem_object_reference(obj);
    uint32_t handle = 0;
    err = drm_gem_handle_create_tail(file, obj, &handle);
    const uint64_t size = obj->size;
    drm_gem_object_unreference_unlocked(obj);
    if (err)
        return err;
    args.handle = handle;
    args.size = size;
    err = write_user_block(data, args);
    if (err) {
        // The caller never learns the handle: take it back.
        drm_gem_handle_delete(file, handle);
    }
    return err;
}
