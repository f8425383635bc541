#include "framework/drm/modeset/drm_modeset_lock_all.h"

#include "framework/drm/core/drm_device.h"
#include "framework/drm/core/drm_modeset_lock.h"
#include "framework/drm/modeset/drm_crtc.h"
#include "framework/drm/modeset/drm_plane.h"
#include "host/lib/errno.h"
#include "host/lib/heap.h"
#include "host/lib/list.h"
#include "platform/core.h"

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
    MutexLock(&config->mutex);
    // The caller goes on to change mode objects, so it must hold them even
    // without memory: the reserve context has one user at a time, because
    // config->mutex stays held until drm_modeset_unlock_all.
    if (!ctx)
        ctx = &config->lock_all_reserve;
    drm_modeset_acquire_init(ctx, 0);
    // A context that never only tries takes every lock or is told to back off.
    while (drm_modeset_lock_all_ctx(dev, ctx) == -EDEADLK)
        drm_modeset_backoff(ctx);
    config->acquire_ctx = ctx;
}

void drm_modeset_unlock_all(drm_device* dev)
{
    drm_mode_config* config = &dev->mode_config;
    drm_acquire_ctx* ctx = config->acquire_ctx;
    if (!ctx)
        return;
    config->acquire_ctx = nullptr;
    drm_modeset_drop_locks(ctx);
    drm_modeset_acquire_fini(ctx);
    if (ctx != &config->lock_all_reserve)
        kfree(ctx);
    MutexUnlock(&config->mutex);
}

void drm_warn_on_modeset_not_all_locked(drm_device* /*dev*/) {}

// ---- the locks of one CRTC ----

void drm_modeset_lock_crtc(drm_crtc* crtc, drm_plane* plane)
{
    auto* ctx = static_cast<drm_acquire_ctx*>(kzalloc(sizeof(drm_acquire_ctx)));
    if (!ctx) {
        // Without memory for a context of its own, the caller still holds
        // the CRTC: through the lock of every mode object.
        drm_modeset_lock_all(crtc->dev);
        crtc->acquire_ctx = crtc->dev->mode_config.acquire_ctx;
        return;
    }
    drm_modeset_acquire_init(ctx, 0);
    for (;;) {
        int ret = drm_modeset_lock(&crtc->mutex, ctx);
        if (!ret && plane) {
            ret = drm_modeset_lock(&plane->mutex, ctx);
            if (!ret && plane->crtc)
                ret = drm_modeset_lock(&plane->crtc->mutex, ctx);
        }
        // A context that never only tries takes every lock or is told to back off.
        if (ret != -EDEADLK)
            break;
        drm_modeset_backoff(ctx);
    }
    crtc->acquire_ctx = ctx;
}

void drm_modeset_unlock_crtc(drm_crtc* crtc)
{
    drm_acquire_ctx* ctx = crtc->acquire_ctx;
    if (!ctx)
        return;
    crtc->acquire_ctx = nullptr;
    if (ctx == crtc->dev->mode_config.acquire_ctx) {
        drm_modeset_unlock_all(crtc->dev);
        return;
    }
    drm_modeset_drop_locks(ctx);
    drm_modeset_acquire_fini(ctx);
    kfree(ctx);
}

drm_acquire_ctx* drm_modeset_legacy_acquire_ctx(drm_crtc* crtc)
{
    if (crtc->acquire_ctx)
        return crtc->acquire_ctx;
    return crtc->dev->mode_config.acquire_ctx;
}
