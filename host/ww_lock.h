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
static_assert(!layout32 || sizeof(ww_lock) == 16);

void ww_acquire_init(ww_acquire_context* ctx, ww_class* klass);
void ww_lock_init(ww_lock* lock);
// 0 taken, -114 already held by ctx, -35 back off (ctx holds locks and the
// holder is older).
int ww_lock_acquire_slow(ww_lock* lock, ww_acquire_context* ctx);
// Wakes the waiters of a lock just taken, so each checks the new holder.
void ww_lock_wake_waiters(ww_lock* lock);
// (The uncontended steps are inline: a submission takes and releases one
// lock per buffer.)
inline int ww_lock_acquire(ww_lock* lock, ww_acquire_context* ctx)
{
    if (__atomic_fetch_sub(&lock->base.count, 1, __ATOMIC_SEQ_CST) != 1)
        return ww_lock_acquire_slow(lock, ctx);
    ++ctx->acquired;
    __atomic_store_n(&lock->ctx, ctx, __ATOMIC_SEQ_CST);
    if (__atomic_load_n(&lock->base.count, __ATOMIC_SEQ_CST) != 0)
        ww_lock_wake_waiters(lock);
    return 0;
}
inline int ww_lock_acquire_interruptible(ww_lock* lock, ww_acquire_context* ctx) { return ww_lock_acquire(lock, ctx); }
inline void ww_lock_release(ww_lock* lock)
{
    // Only the holder writes the holder field, so a plain store clears it;
    // the unlock's atomic step publishes it before any waiter can take the lock.
    ww_acquire_context* ctx = __atomic_load_n(&lock->ctx, __ATOMIC_RELAXED);
    __atomic_store_n(&lock->ctx, static_cast<ww_acquire_context*>(nullptr), __ATOMIC_RELEASE);
    if (ctx && ctx->acquired)
        --ctx->acquired;
    MutexUnlock(&lock->base);
}
bool ww_lock_is_locked(const ww_lock* lock);
