// Work queues, delayed work and kernel timers. The pending lists and the
// delay handles are touched only with interrupts disabled: the driver assumes
// one CPU, and timer callbacks and interrupt handlers queue work too.
#include "host/workqueue.h"

#include "host/lib/heap.h"
#include "host/lib/list.h"
#include "platform/cpu.h"

work_queue* driver_workqueue;

void init_work_item(work_item* item, work_fn fn)
{
    list_init(&item->links);
    item->queue = nullptr;
    item->func = fn;
}

void init_delayed_work_item(delayed_work_item* item, work_fn fn)
{
    init_work_item(&item->work, fn);
    item->timer = 0;
    item->expires = 0;
}

work_queue* create_work_queue(const char* name)
{
    auto* queue = kzalloc_record<work_queue>();
    if (queue)
        list_init(&queue->pending);
    return queue;
}

bool queue_work_item(work_queue* queue, work_item* item)
{
    // The idle test belongs inside the section: an interrupt between the test
    // and the insertion could link the item a second time.
    irq_guard irqs;
    if (list_is_linked(&item->links))
        return false;
    list_add_tail(&item->links, &queue->pending);
    return true;
}

void CORE_API fire_delayed_work(void* data)
{
    auto* item = static_cast<delayed_work_item*>(data);
    irq_guard irqs;
    // A delay cancelled after the host took the timer for delivery must not
    // queue the item any more.
    if (!item->timer)
        return;
    item->timer = 0;
    queue_work_item(item->work.queue, &item->work);
}

bool queue_delayed_work_item(work_queue* queue, delayed_work_item* item, uint32_t delay)
{
    if (delay == 0)
        return queue_work_item(queue, &item->work);
    irq_guard irqs;
    const uint32_t expires = GetTimerTicks() + delay;
    if (item->timer) {
        if (static_cast<int32_t>(item->expires - expires) <= 0)
            return false;
        CancelTimerHS(item->timer);
        item->timer = 0;
    }
    item->work.queue = queue;
    item->expires = expires;
    // The callback cannot run before the handle is stored: timer callbacks
    // wait for interrupts to be enabled.
    item->timer = TimerHS(delay, 0, fire_delayed_work, item);
    return item->timer != 0;
}

bool schedule_delayed_work_item(delayed_work_item* item, uint32_t delay)
{
    return queue_delayed_work_item(driver_workqueue, item, delay);
}

bool cancel_work_item(work_item* item)
{
    irq_guard irqs;
    if (!list_is_linked(&item->links))
        return false;
    list_del_init(&item->links);
    return true;
}

bool cancel_work_item_sync(work_item* item) { return cancel_work_item(item); }

bool cancel_delayed_work_item(delayed_work_item* item)
{
    irq_guard irqs;
    bool delayed = item->timer != 0;
    if (delayed) {
        CancelTimerHS(item->timer);
        item->timer = 0;
    }
    bool queued = cancel_work_item(&item->work);
    return delayed || queued;
}

// ---- kernel timers ----

namespace {

void CORE_API kernel_timer_fire(void* data)
{
    auto* timer = static_cast<kernel_timer*>(data);
    {
        irq_guard irqs;
        if (!timer->handle)
            return;   // stopped after the host took it for delivery
        // A fired timer is no longer armed; keeping its handle would let a
        // later stop cancel whatever timer the host gave that number next.
        timer->handle = 0;
    }
    timer->function(timer->data);
}

}  // namespace

void init_kernel_timer(kernel_timer* timer, void (*fn)(uintptr_t), uintptr_t data)
{
    list_init(&timer->links);
    timer->expires = 0;
    timer->function = fn;
    timer->data = data;
    timer->handle = 0;
}

bool stop_timer(kernel_timer* timer)
{
    irq_guard irqs;
    if (!timer->handle)
        return false;
    CancelTimerHS(timer->handle);
    timer->handle = 0;
    return true;
}

bool rearm_timer(kernel_timer* timer, uint32_t expires)
{
    irq_guard irqs;
    bool was_armed = stop_timer(timer);
    int32_t delay = static_cast<int32_t>(expires - GetTimerTicks());
    timer->expires = expires;
    timer->handle = TimerHS(delay > 0 ? static_cast<uint32_t>(delay) : 0, 0, kernel_timer_fire, timer);
    return was_armed;
}
