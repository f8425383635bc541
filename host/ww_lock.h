// Wound/wait locks on the host mutex layout: a context that holds locks backs
// off instead of waiting for an older one, so lock order never deadlocks.
#pragma once

#include <cstdint>

#include "platform/core.h"

struct ww_class {
    volatile uint32_t stamp;   // counter numbering acquire contexts
    const char* acquire_name;
    const char* mutex_name;
};

struct ww_acquire_context {
    uint32_t task;       // owner pid
    uint32_t stamp;      // smaller is older
    uint32_t acquired;   // locks held
};
static_assert(sizeof(ww_acquire_context) == 12);

struct ww_lock {
    host_mutex base;
    ww_acquire_context* ctx;   // holder, NULL when none
};
static_assert(sizeof(ww_lock) == 16);

void ww_acquire_init(ww_acquire_context* ctx, ww_class* klass);
void ww_lock_init(ww_lock* lock);
// 0 taken, -114 already held by ctx, -35 back off (ctx holds locks and the
// holder is older).
int ww_lock_acquire(ww_lock* lock, ww_acquire_context* ctx);
int ww_lock_acquire_interruptible(ww_lock* lock, ww_acquire_context* ctx);
int ww_lock_acquire_slow(ww_lock* lock, ww_acquire_context* ctx);
void ww_lock_release(ww_lock* lock);
bool ww_lock_is_locked(const ww_lock* lock);
