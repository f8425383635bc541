// Fences: one piece of GPU work that completes later. A fence is signalled
// once; callbacks registered on it run at that moment. The last reference
// gives the fence back through the deferred-free list, so that lockless
// readers still holding its address stay safe until the driver thread's pass.
#pragma once

#include <cstdint>

#include "host/deferred_free.h"
#include "platform/core.h"

struct fence;

enum : uint32_t {
    FENCE_FLAG_SIGNALED = 0x1,
    FENCE_FLAG_ENABLE_SIGNAL = 0x2,
};

inline constexpr long FENCE_WAIT_FOREVER = 0x7fffffff;

struct fence_ops {
    const char* (*get_driver_name)(fence* f);
    const char* (*get_timeline_name)(fence* f);
    bool (*enable_signaling)(fence* f);   // false: already completed
    bool (*signaled)(fence* f);           // optional
    // Remaining ticks (> 0), 0 on time-out, or a negative error.
    long (*wait)(fence* f, bool interruptible, long timeout);
    void (*release)(fence* f);            // optional; else fence_free
};

struct fence {
    volatile uint32_t refcount;
    const fence_ops* ops;
    deferred_free_node free_node;
    list_links cb_list;
    void* lock;
    uint32_t context;
    uint32_t seqno;
    volatile uint32_t flags;
};
static_assert(offsetof(fence, free_node) == 2 * sizeof(void*));
static_assert(!layout32 || sizeof(fence) == 40);

struct fence_cb;
using fence_func = void (*)(fence* f, fence_cb* cb);
struct fence_cb {
    list_links node;
    fence_func func;
};

uint32_t fence_context_alloc(uint32_t n);
void fence_init(fence* f, const fence_ops* ops, void* lock, uint32_t context, uint32_t seqno);

inline fence* fence_get(fence* f)
{
    if (f)
        __atomic_fetch_add(&f->refcount, 1, __ATOMIC_RELAXED);
    return f;
}
// Takes a reference unless the count already reached 0 (a fence on its way to
// the deferred-free list); NULL then.
fence* fence_get_unless_zero(fence* f);

inline bool fence_is_signaled_flag(const fence* f)
{
    return __atomic_load_n(&f->flags, __ATOMIC_ACQUIRE) & FENCE_FLAG_SIGNALED;
}

int fence_signal(fence* f);
int fence_signal_locked(fence* f);   // interrupts already disabled
void fence_enable_sw_signaling(fence* f);
// Registers cb to run when f signals and enables signalling: 0, or -2 when the
// fence has signalled already (cb is not registered then).
int fence_add_callback(fence* f, fence_cb* cb, fence_func func);
// Unregisters a callback that has not run: true when it was still pending.
bool fence_remove_callback(fence* f, fence_cb* cb);
long fence_wait_timeout(fence* f, bool interruptible, long timeout);
void fence_release(fence* f);
inline void fence_put(fence* f)
{
    if (f && __atomic_sub_fetch(&f->refcount, 1, __ATOMIC_ACQ_REL) == 0)
        fence_release(f);
}
void fence_free(fence* f);
// n references taken or given up in one step: a submission fences a list of
// buffers with one fence, and those buffers mostly drop one fence too (that
// of their last submission).
inline void fence_get_many(fence* f, uint32_t n)
{
    if (f && n)
        __atomic_fetch_add(&f->refcount, n, __ATOMIC_RELAXED);
}
inline void fence_put_many(fence* f, uint32_t n)
{
    if (n && __atomic_sub_fetch(&f->refcount, n, __ATOMIC_ACQ_REL) == 0)
        fence_release(f);
}
// References to give up, gathered: a run of one fence is put in one step by
// flush() (which the holder must call).
struct fence_put_batch {
    fence* f = nullptr;
    uint32_t n = 0;

    void put(fence* x)
    {
        if (x == f) {
            ++n;
            return;
        }
        flush();
        f = x;
        n = 1;
    }
    void flush()
    {
        if (f)
            fence_put_many(f, n);
        f = nullptr;
        n = 0;
    }
};
