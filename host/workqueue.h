// The work queue, delayed work and kernel timers (one tick is 10 ms).
#pragma once

#include <cstdint>

#include "platform/core.h"

struct work_item;
using work_fn = void (*)(work_item* item);

struct work_queue;

// An idle item is self-linked; owners embed it and find their record with
// container_of. Call init_work_item before first use.
struct work_item {
    list_links links;
    work_queue* queue;   // the queue a delay puts it on
    work_fn func;
};
static_assert(sizeof(work_item) == 4 * sizeof(void*));

// A delayed item keeps the host timer that delays it, so a cancel stops the
// delay and an item never has more than one delay running: queueing it with a
// delay while one runs keeps whichever expires first.
struct delayed_work_item {
    work_item work;
    volatile uint32_t timer;   // host timer handle, 0 when no delay runs
    uint32_t expires;          // host tick at which that delay ends
};

struct work_queue {
    list_links pending;
};

struct kernel_timer {
    list_links links;
    uint32_t expires;          // absolute tick
    void (*function)(uintptr_t data);
    uintptr_t data;
    volatile uint32_t handle;  // host timer, 0 when not armed
};

extern work_queue* driver_workqueue;

void init_work_item(work_item* item, work_fn fn);
void init_delayed_work_item(delayed_work_item* item, work_fn fn);

work_queue* create_work_queue(const char* name);
// True when the item was idle and is now at the tail; false when already queued.
bool queue_work_item(work_queue* queue, work_item* item);
void CORE_API fire_delayed_work(void* item);
// Delay 0 is queue_work_item. Otherwise true when this call started the
// item's delay (replacing a running one that would end later), false when the
// running delay ends no later.
bool queue_delayed_work_item(work_queue* queue, delayed_work_item* item, uint32_t delay);
bool schedule_delayed_work_item(delayed_work_item* item, uint32_t delay);
// True when the item was queued; it is then idle. Does not wait for a running item.
bool cancel_work_item(work_item* item);
bool cancel_work_item_sync(work_item* item);
// Also stops a running delay: true when the item was queued or delayed.
bool cancel_delayed_work_item(delayed_work_item* item);

void init_kernel_timer(kernel_timer* timer, void (*fn)(uintptr_t), uintptr_t data);
// True when the timer was armed; it is disarmed. A timer that has fired is no
// longer armed.
bool stop_timer(kernel_timer* timer);
// Arms the timer for an absolute host tick (a past one fires at once); true
// when it was armed before.
bool rearm_timer(kernel_timer* timer, uint32_t expires);
