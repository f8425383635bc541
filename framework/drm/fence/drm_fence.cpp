/*
 * Carries a fence from fence_init to its deferred free. The flag bits are set with an atomic
 * fetch_or, and the old value tells a caller whether it was first to signal or to enable
 * signalling. Callbacks wait on cb_list until a signalling path drains it with interrupts off.
 * Once the last reference is gone, fence_release hands the fence to its own release op or to the
 * deferred-free list.
 */
#include "framework/drm/fence/drm_fence.h"

#include "host/deferred_free.h"
#include "host/lib/errno.h"
#include "host/lib/heap.h"
#include "host/lib/list.h"
#include "platform/cpu.h"

namespace {

constinit uint32_t fence_context_counter = 0;

void fence_free_deferred(deferred_free_node* node)
{
    kfree(container_of(node, fence, free_node));
}

// Runs every registered callback; interrupts are disabled by the caller.
void run_callbacks(fence* f)
{
    // Restarts from the head each time and unlinks before the call, so func may free or reuse its
    // cb; cb is not touched afterwards.
    while (!list_empty(&f->cb_list)) {
        list_links* l = f->cb_list.next;
        list_del_init(l);
        fence_cb* cb = container_of(l, fence_cb, node);
        cb->func(f, cb);
    }
}

}  // namespace

// Reserves n consecutive ids and returns the first: from 0, a call with n = 3 returns 0 and the
// next call returns 3.
uint32_t fence_context_alloc(uint32_t n)
{
    return __atomic_fetch_add(&fence_context_counter, n, __ATOMIC_RELAXED);
}

void fence_init(fence* f, const fence_ops* ops, void* lock, uint32_t context, uint32_t seqno)
{
    f->refcount = 1;
    f->ops = ops;
    f->free_node = {};
    list_init(&f->cb_list);
    f->lock = lock;
    f->flags = 0;
    f->context = context;
    f->seqno = seqno;
}

fence* fence_get_unless_zero(fence* f)
{
    uint32_t count = __atomic_load_n(&f->refcount, __ATOMIC_RELAXED);
    // A failed exchange reloads count, so if the last holder drops it from 1 to 0 meanwhile, the
    // loop ends with nullptr instead of reviving the fence.
    while (count) {
        if (__atomic_compare_exchange_n(&f->refcount, &count, count + 1, true, __ATOMIC_ACQUIRE,
                                        __ATOMIC_RELAXED))
            return f;
    }
    return nullptr;
}

int fence_signal(fence* f)
{
    if (!f)
        return -EINVAL;
    uint32_t old = __atomic_fetch_or(&f->flags, FENCE_FLAG_SIGNALED, __ATOMIC_ACQ_REL);
    if (old & FENCE_FLAG_SIGNALED)
        return -EINVAL;
    if (old & FENCE_FLAG_ENABLE_SIGNAL) {
        irq_guard irqs;
        run_callbacks(f);
    }
    return 0;
}

int fence_signal_locked(fence* f)
{
    if (!f)
        return -EINVAL;
    uint32_t old = __atomic_fetch_or(&f->flags, FENCE_FLAG_SIGNALED, __ATOMIC_ACQ_REL);
    // Drains the list even when the flag was already set; only the return value tells the two
    // cases apart.
    run_callbacks(f);
    return (old & FENCE_FLAG_SIGNALED) ? -EINVAL : 0;
}

void fence_enable_sw_signaling(fence* f)
{
    uint32_t old = __atomic_fetch_or(&f->flags, FENCE_FLAG_ENABLE_SIGNAL, __ATOMIC_ACQ_REL);
    if (!(old & FENCE_FLAG_ENABLE_SIGNAL) && !(old & FENCE_FLAG_SIGNALED)) {
        irq_guard irqs;
        if (!f->ops->enable_signaling(f))
            fence_signal_locked(f);
    }
}

int fence_add_callback(fence* f, fence_cb* cb, fence_func func)
{
    // Initialised before the first early return, so fence_remove_callback returns false for a cb
    // that was never registered.
    list_init(&cb->node);
    cb->func = func;
    if (fence_is_signaled_flag(f))
        return -ENOENT;
    irq_guard irqs;
    uint32_t old = __atomic_fetch_or(&f->flags, FENCE_FLAG_ENABLE_SIGNAL, __ATOMIC_ACQ_REL);
    if (old & FENCE_FLAG_SIGNALED)
        return -ENOENT;
    if (!(old & FENCE_FLAG_ENABLE_SIGNAL) && !f->ops->enable_signaling(f)) {
        fence_signal_locked(f);
        return -ENOENT;
    }
    // Signalling runs the list with interrupts disabled, so the fence cannot
    // signal between the test above and this link.
    list_add_tail(&cb->node, &f->cb_list);
    return 0;
}

bool fence_remove_callback(fence* f, fence_cb* cb)
{
    irq_guard irqs;
    bool pending = list_is_linked(&cb->node);
    if (pending)
        list_del_init(&cb->node);
    return pending;
}

long fence_wait_timeout(fence* f, bool interruptible, long timeout)
{
    if (timeout < 0)
        return -EINVAL;
    return f->ops->wait(f, interruptible, timeout);
}

void fence_release(fence* f)
{
    if (f->ops->release)
        f->ops->release(f);
    else
        fence_free(f);
}

void fence_free(fence* f)
{
    queue_deferred_free(&f->free_node, fence_free_deferred);
}
