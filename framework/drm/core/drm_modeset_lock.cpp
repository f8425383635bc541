/*
 * Takes and releases the wound/wait locks of mode objects, alone or in groups. A drm_acquire_ctx
 * keeps the locks it wins in its locked list. When an attempt answers -EDEADLK, the context
 * remembers that lock as contended, and the caller must back off, which drops the whole list and
 * takes the contended lock first, and then start over. The lock_all and lock_crtc functions run
 * this loop themselves and store a heap context in mode_config or the crtc, where the matching
 * unlock finds and frees it.
 */
#include "framework/drm/core/drm_modeset_lock.h"

#include "framework/drm/core/drm_device.h"
#include "framework/drm/modeset/drm_crtc.h"
#include "framework/drm/modeset/drm_plane.h"
#include "host/lib/errno.h"
#include "host/lib/heap.h"
#include "host/lib/list.h"
#include "host/lib/string.h"
#include "host/ww_lock.h"

constinit ww_class crtc_ww_class = {0, "crtc_ww_class_acquire", "crtc_ww_class_mutex"};

namespace {

using modeset_lock = struct drm_modeset_lock;

modeset_lock* locked_entry(list_links* l) { return container_of(l, modeset_lock, head); }

// Takes the contended lock again once the context holds nothing, so the
// wound/wait lock lets it wait for the older holder.
int backoff(drm_acquire_ctx* ctx)
{
    modeset_lock* contended = ctx->contended;
    if (!contended)
        return 0;
    // Cleared first, so a second backoff without a new -EDEADLK returns 0 and leaves the held
    // locks alone.
    ctx->contended = nullptr;
    drm_modeset_drop_locks(ctx);
    if (ctx->trylock_only) {
        if (ww_lock_is_locked(&contended->mutex))
            return -EBUSY;
    }
    int ret = ww_lock_acquire(&contended->mutex, &ctx->ww_ctx);
    // Listed like any other held lock, so the caller's restart gets -EALREADY for it, which
    // drm_modeset_lock turns into success.
    if (ret == 0)
        list_add(&contended->head, &ctx->locked);
    return ret;
}

drm_acquire_ctx* new_context()
{
    auto* ctx = static_cast<drm_acquire_ctx*>(kzalloc(sizeof(drm_acquire_ctx)));
    if (ctx)
        drm_modeset_acquire_init(ctx, 0);
    return ctx;
}

}  // namespace

void drm_modeset_lock_init(modeset_lock* lock)
{
    ww_lock_init(&lock->mutex);
    list_init(&lock->head);
}

void drm_modeset_acquire_init(drm_acquire_ctx* ctx, uint32_t /*flags*/)
{
    // Also clears contended and trylock_only; a caller that must not wait sets trylock_only after
    // this call.
    memset(ctx, 0, sizeof(*ctx));
    ww_acquire_init(&ctx->ww_ctx, &crtc_ww_class);
    list_init(&ctx->locked);
}

void drm_modeset_acquire_fini(drm_acquire_ctx* /*ctx*/) {}

int drm_modeset_lock(modeset_lock* lock, drm_acquire_ctx* ctx)
{
    if (!ctx) {
        // Without a context the plain mutex is taken and the lock joins no list, so the caller has
        // to unlock it itself.
        MutexLock(&lock->mutex.base);
        return 0;
    }
    if (ctx->trylock_only) {
        // Tested before the busy check, which would otherwise report this context's own lock as
        // -EBUSY.
        if (lock->mutex.ctx == &ctx->ww_ctx)
            return 0;
        if (ww_lock_is_locked(&lock->mutex))
            return -EBUSY;
    }
    int ret = ww_lock_acquire(&lock->mutex, &ctx->ww_ctx);
    if (ret == 0) {
        list_add(&lock->head, &ctx->locked);
        return 0;
    }
    // Already held by this context. Adding it to the list again would corrupt the links, and since
    // nothing is counted, one unlock releases it.
    if (ret == -EALREADY)
        return 0;
    if (ret == -EDEADLK)
        ctx->contended = lock;
    return ret;
}

int drm_modeset_lock_interruptible(modeset_lock* lock, drm_acquire_ctx* ctx)
{
    return drm_modeset_lock(lock, ctx);
}

void drm_modeset_unlock(modeset_lock* lock)
{
    list_del_init(&lock->head);
    // An owning context tells a wound/wait acquisition from the plain mutex taken with a null
    // context.
    if (lock->mutex.ctx)
        ww_lock_release(&lock->mutex);
    else
        MutexUnlock(&lock->mutex.base);
}

bool drm_modeset_is_locked(const modeset_lock* lock) { return ww_lock_is_locked(&lock->mutex); }

void drm_modeset_drop_locks(drm_acquire_ctx* ctx)
{
    // The loop ends because drm_modeset_unlock unlinks the entry it releases.
    while (!list_empty(&ctx->locked))
        drm_modeset_unlock(locked_entry(ctx->locked.next));
}

int drm_modeset_backoff(drm_acquire_ctx* ctx) { return backoff(ctx); }

int drm_modeset_backoff_interruptible(drm_acquire_ctx* ctx) { return backoff(ctx); }

// Stops at the first error with the earlier locks still held; the caller must back off on -EDEADLK
// or drop them otherwise.
int drm_modeset_lock_all_ctx(drm_device* dev, drm_acquire_ctx* ctx)
{
    drm_mode_config* config = &dev->mode_config;
    int ret = drm_modeset_lock(&config->connection_mutex, ctx);
    if (ret)
        return ret;
    for (drm_crtc* crtc : list_range<drm_crtc, &drm_crtc::head>(&config->crtc_list)) {
        ret = drm_modeset_lock(&crtc->mutex, ctx);
        if (ret)
            return ret;
    }
    for (drm_plane* plane : list_range<drm_plane, &drm_plane::head>(&config->plane_list)) {
        ret = drm_modeset_lock(&plane->mutex, ctx);
        if (ret)
            return ret;
    }
    return 0;
}

void drm_modeset_lock_all(drm_device* dev)
{
    drm_mode_config* config = &dev->mode_config;
    auto* ctx = static_cast<drm_acquire_ctx*>(kzalloc(sizeof(drm_acquire_ctx)));
    if (!ctx)
        return;
    MutexLock(&config->mutex);
    drm_modeset_acquire_init(ctx, 0);
    for (;;) {
        int ret = drm_modeset_lock_all_ctx(dev, ctx);
        if (ret == -EDEADLK) {
            // The restart walks all objects again; those still held count as success.
            drm_modeset_backoff(ctx);
            continue;
        }
        if (ret) {
            drm_modeset_drop_locks(ctx);
            MutexUnlock(&config->mutex);
            kfree(ctx);
            return;
        }
        break;
    }
    config->acquire_ctx = ctx;
}

void drm_modeset_unlock_all(drm_device* dev)
{
    drm_mode_config* config = &dev->mode_config;
    drm_acquire_ctx* ctx = config->acquire_ctx;
    if (!ctx)
        return;
    // Cleared while config->mutex is still held, so the next drm_modeset_lock_all cannot have its
    // own context overwritten.
    config->acquire_ctx = nullptr;
    drm_modeset_drop_locks(ctx);
    drm_modeset_acquire_fini(ctx);
    kfree(ctx);
    MutexUnlock(&config->mutex);
}

void drm_modeset_lock_crtc(drm_crtc* crtc, drm_plane* plane)
{
    drm_acquire_ctx* ctx = new_context();
    if (!ctx)
        return;
    for (;;) {
        int ret = drm_modeset_lock(&crtc->mutex, ctx);
        if (!ret && plane) {
            ret = drm_modeset_lock(&plane->mutex, ctx);
            // plane->crtc is read only once the plane is locked. If it is the same crtc, the
            // second attempt simply succeeds.
            if (!ret && plane->crtc)
                ret = drm_modeset_lock(&plane->crtc->mutex, ctx);
        }
        if (ret == -EDEADLK) {
            drm_modeset_backoff(ctx);
            continue;
        }
        if (ret) {
            drm_modeset_drop_locks(ctx);
            kfree(ctx);
            return;
        }
        break;
    }
    crtc->acquire_ctx = ctx;
}

void drm_modeset_unlock_crtc(drm_crtc* crtc)
{
    drm_acquire_ctx* ctx = crtc->acquire_ctx;
    if (!ctx)
        return;
    // Must precede the drop: once the crtc is unlocked, another thread may store its own context
    // here.
    crtc->acquire_ctx = nullptr;
    drm_modeset_drop_locks(ctx);
    drm_modeset_acquire_fini(ctx);
    kfree(ctx);
}

drm_acquire_ctx* drm_modeset_legacy_acquire_ctx(drm_crtc* crtc)
{
    // The crtc's own context wins over the device-wide one; the result is null when neither is
    // set.
    if (crtc->acquire_ctx)
        return crtc->acquire_ctx;
    return crtc->dev->mode_config.acquire_ctx;
}

void drm_warn_on_modeset_not_all_locked(drm_device* /*dev*/) {}
