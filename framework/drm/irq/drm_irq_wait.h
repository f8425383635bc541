// Waiting on the driver thread (or a service caller) for something an
// interrupt or another thread makes true: a host event on a wait queue,
// raised by the other side, waited for in one-tick slices so that a missed
// raise costs at most a tick.
#pragma once

#include <cstdint>

#include "host/lib/list.h"
#include "platform/core.h"
#include "platform/cpu.h"

struct drm_event_waiter {
    list_links links;
    uint32_t handle;   // 0 when the host had no event: the wait polls
    uint32_t id;
};

// Raises the waiter's event (called with interrupts off by the waking side).
inline void drm_event_waiter_raise(drm_event_waiter* waiter)
{
    static constexpr host_event_record wake = {0xFFFFFFFFu, {}};
    if (waiter->handle)
        RaiseEvent(waiter->handle, waiter->id, 0, &wake);
}

// Links a waiter at the head of `queue` and waits until done() or until
// `ticks` ticks have passed. The time is the host's tick counter: the driver
// thread's own copy stands still while that thread waits.
template <typename Done>
void drm_wait_on_queue(list_links* queue, uint32_t ticks, Done done)
{
    drm_event_waiter waiter{};
    list_init(&waiter.links);
    waiter.handle = CreateEvent(nullptr, HOST_EVENT_MANUAL_DESTROY, &waiter.id);
    {
        irq_guard irqs;
        list_add(&waiter.links, queue);
    }
    const uint32_t start = GetTimerTicks();
    while (!done() && GetTimerTicks() - start < ticks) {
        if (waiter.handle)
            WaitEventTimeout(waiter.handle, waiter.id, 1);
        else
            Delay(1);
    }
    {
        irq_guard irqs;
        list_del_init(&waiter.links);
    }
    if (waiter.handle)
        DestroyEvent(waiter.handle, waiter.id);
}
