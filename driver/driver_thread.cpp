// The driver thread: keeps the time base and runs all deferred work.
#include "driver/driver_thread.h"

#include "host/deferred_free.h"
#include "host/lib/list.h"
#include "host/log.h"
#include "host/time.h"
#include "host/workqueue.h"
#include "platform/core.h"
#include "platform/cpu.h"

volatile uint32_t driver_state;
volatile uint32_t thread_exited;
volatile uint32_t thread_announced;

namespace {

enum : uint32_t {
    KEYBOARD_SET_MODE = 1,
    KEYBOARD_HOT_KEY = 4,
    KEYBOARD_MODE_SCANCODES = 1,
    HOT_KEY_MODIFIERS = 0x330,
};
// Scroll Lock pressed and released.
constexpr uint32_t hot_keys[] = {0x46, 0xC6};

// Runs every queued item in queue order, including items queued meanwhile;
// each runs with interrupts as the caller had them, idle again, so it may
// queue itself anew.
void run_pending(work_queue* queue)
{
    for (;;) {
        work_item* item;
        {
            irq_guard irqs;
            if (list_empty(&queue->pending))
                return;
            list_links* first = queue->pending.next;
            list_del_init(first);
            item = container_of(first, work_item, links);
        }
        item->func(item);
    }
}

void finish_pass(work_queue* queue)
{
    run_pending(queue);
    drain_deferred_free();
    Delay(1);
}

}  // namespace

void run_work_queue(work_queue* queue)
{
    while (driver_state)
        finish_pass(queue);
}

void vazodu_driver_thread()
{
    print_board("%s\n", "vazodu_driver_thread");
    __atomic_store_n(&thread_announced, 1, __ATOMIC_RELEASE);
    host_syscall(SYSCALL_KEYBOARD, KEYBOARD_SET_MODE, KEYBOARD_MODE_SCANCODES, 0);
    for (uint32_t key : hot_keys)
        host_syscall(SYSCALL_KEYBOARD, KEYBOARD_HOT_KEY, key, HOT_KEY_MODIFIERS);
    while (driver_state) {
        uint32_t now = GetTimerTicks();
        tick_count = now;
        tick_count64 = now;
        finish_pass(driver_workqueue);
    }
    thread_exited = 1;
    host_syscall(SYSCALL_EXIT, 0, 0, 0);
}
