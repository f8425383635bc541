#include "framework/drm/core/drm_modeset_lock.h"

#include "host/lib/errno.h"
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
    ctx->contended = nullptr;
    drm_modeset_drop_locks(ctx);
    if (ctx->trylock_only) {
        if (ww_lock_is_locked(&contended->mutex))
            return -EBUSY;
    }
    int ret = ww_lock_acquire(&contended->mutex, &ctx->ww_ctx);
    if (ret == 0)
        list_add(&contended->head, &ctx->locked);
    return ret;
}

}  // namespace

void drm_modeset_lock_init(modeset_lock* lock)
{
    ww_lock_init(&lock->mutex);
    list_init(&lock->head);
}

void drm_modeset_acquire_init(drm_acquire_ctx* ctx, uint32_t /*flags*/)
{
    memset(ctx, 0, sizeof(*ctx));
    ww_acquire_init(&ctx->ww_ctx, &crtc_ww_class);
    list_init(&ctx->locked);
}

void drm_modeset_acquire_fini(drm_acquire_ctx* /*ctx*/) {}

int drm_modeset_lock(modeset_lock* lock, drm_acquire_ctx* ctx)
{
    if (!ctx) {
        MutexLock(&lock->mutex.base);
        return 0;
    }
    if (ctx->trylock_only) {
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
    if (lock->mutex.ctx)
        ww_lock_release(&lock->mutex);
    else
        MutexUnlock(&lock->mutex.base);
}

bool drm_modeset_is_locked(const modeset_lock* lock) { return ww_lock_is_locked(&lock->mutex); }

void drm_modeset_drop_locks(drm_acquire_ctx* ctx)
{
    while (!list_empty(&ctx->locked))
        drm_modeset_unlock(locked_entry(ctx->locked.next));
}

int drm_modeset_backoff(drm_acquire_ctx* ctx) { return backoff(ctx); }

int drm_modeset_backoff_interruptible(drm_acquire_ctx* ctx) { return backoff(ctx); }
