// Wound/wait locks of mode objects and the acquire context of a mode set.
#pragma once

#include <cstdint>

#include "host/ww_lock.h"
#include "platform/core.h"

struct drm_device;
struct drm_crtc;
struct drm_plane;

// The function drm_modeset_lock hides this name: say "struct drm_modeset_lock".
struct drm_modeset_lock {
    ww_lock mutex;
    list_links head;   // in the holder context's locked list while held
};

struct drm_acquire_ctx {
    ww_acquire_context ww_ctx;
    struct drm_modeset_lock* contended;   // the lock that answered -35
    list_links locked;             // most recent first
    bool trylock_only;             // never wait: -16 instead
};
static_assert(sizeof(void*) != 4 || sizeof(drm_acquire_ctx) == 28);

extern ww_class crtc_ww_class;

void drm_modeset_lock_init(struct drm_modeset_lock* lock);
void drm_modeset_acquire_init(drm_acquire_ctx* ctx, uint32_t flags);
void drm_modeset_acquire_fini(drm_acquire_ctx* ctx);
int drm_modeset_lock(struct drm_modeset_lock* lock, drm_acquire_ctx* ctx);
int drm_modeset_lock_interruptible(struct drm_modeset_lock* lock, drm_acquire_ctx* ctx);
void drm_modeset_unlock(struct drm_modeset_lock* lock);
void drm_modeset_drop_locks(drm_acquire_ctx* ctx);
int drm_modeset_backoff(drm_acquire_ctx* ctx);
int drm_modeset_backoff_interruptible(drm_acquire_ctx* ctx);
bool drm_modeset_is_locked(const struct drm_modeset_lock* lock);

int drm_modeset_lock_all_ctx(drm_device* dev, drm_acquire_ctx* ctx);
void drm_modeset_lock_all(drm_device* dev);
void drm_modeset_unlock_all(drm_device* dev);
void drm_modeset_lock_crtc(drm_crtc* crtc, drm_plane* plane);
void drm_modeset_unlock_crtc(drm_crtc* crtc);
drm_acquire_ctx* drm_modeset_legacy_acquire_ctx(drm_crtc* crtc);
void drm_warn_on_modeset_not_all_locked(drm_device* dev);
