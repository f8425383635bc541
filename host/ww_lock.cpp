// Wound/wait locks on the host mutex layout. The count works as the host's
// (1 free, 0 held, -1 held with waiters); the slow path queues its own waiter
// record and drives the host's sleeping/runnable task protocol directly, so
// that a waiter can be told to back off instead of sleeping on.
#include "host/lib/errno.h"
#include "host/lib/list.h"
#include "host/ww_lock.h"
#include "platform/core.h"
#include "platform/cpu.h"

namespace {

int32_t count_xchg(host_mutex& m, int32_t v) { return __atomic_exchange_n(&m.count, v, __ATOMIC_SEQ_CST); }

void set_holder(ww_lock* lock, ww_acquire_context* ctx)
{
    ++ctx->acquired;
    __atomic_store_n(&lock->ctx, ctx, __ATOMIC_SEQ_CST);
}

// Every waiter re-checks the new holder: one that holds locks may now have to
// back off. Interrupts are off.
void wake_waiters(ww_lock* lock)
{
    for (auto* w : list_range<host_mutex_waiter, &host_mutex_waiter::links>(&lock->base.wait_list))
        w->task->state = HOST_TASK_RUNNABLE;
}

// 0 to wait on, or the reason ctx must not wait for the holder.
int must_back_off(const ww_lock* lock, const ww_acquire_context* ctx)
{
    if (ctx->acquired == 0)
        return 0;   // holding nothing, waiting cannot deadlock
    const ww_acquire_context* holder = __atomic_load_n(&lock->ctx, __ATOMIC_SEQ_CST);
    if (!holder)
        return 0;
    if (holder == ctx)
        return -EALREADY;
    const int32_t age = static_cast<int32_t>(ctx->stamp - holder->stamp);
    if (age > 0 || (age == 0 && ctx > holder))
        return -EDEADLK;   // the younger context yields to the older holder
    return 0;
}

}  // namespace

void ww_acquire_init(ww_acquire_context* ctx, ww_class* klass)
{
    ctx->task = GetPid();
    ctx->stamp = __atomic_add_fetch(&klass->stamp, 1, __ATOMIC_SEQ_CST);
    ctx->acquired = 0;
}

void ww_lock_init(ww_lock* lock)
{
    list_init(&lock->base.wait_list);
    lock->base.count = 1;
    lock->ctx = nullptr;
}

void ww_lock_wake_waiters(ww_lock* lock)
{
    irq_guard irqs;
    wake_waiters(lock);
}

int ww_lock_acquire_slow(ww_lock* lock, ww_acquire_context* ctx)
{
    host_task* task = GetCurrSlot();
    host_mutex_waiter waiter;
    waiter.task = task;
    irq_guard irqs;
    list_add_tail(&waiter.links, &lock->base.wait_list);
    int result;
    for (;;) {
        // Sleeping is marked before the count is tried: an unlock after the
        // try marks the task runnable again, so no wake-up is lost.
        task->state = HOST_TASK_SLEEPING;
        if (count_xchg(lock->base, -1) == 1) {
            task->state = HOST_TASK_RUNNABLE;
            list_del_init(&waiter.links);
            if (list_empty(&lock->base.wait_list))
                count_xchg(lock->base, 0);
            set_holder(lock, ctx);
            wake_waiters(lock);
            result = 0;
            break;
        }
        result = must_back_off(lock, ctx);
        if (result) {
            task->state = HOST_TASK_RUNNABLE;
            list_del_init(&waiter.links);
            break;
        }
        // The host switches away with this task's interrupt flag and gives
        // the CPU to others until the task is runnable.
        ChangeTask();
    }
    return result;
}


bool ww_lock_is_locked(const ww_lock* lock) { return __atomic_load_n(&lock->base.count, __ATOMIC_SEQ_CST) != 1; }
