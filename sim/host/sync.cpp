// Tasks and the host's sleeping primitives: threads, the task records and
// ChangeTask, mutexes, read/write semaphores and events.
#include <algorithm>

#include "host/lib/list.h"
#include "platform/cpu.h"
#include "sim/host/machine_impl.h"

namespace sim {

namespace {

// Gives a thread its task record on first use, so threads that CreateThread did not start can
// sleep on these primitives too.
host_task* current_task(machine::impl* m)
{
    thread_state& ts = this_thread_state();
    if (!ts.task)
        ts.task = m->new_task();
    return ts.task;
}

// A semaphore waiter: the host's waiter record plus what it waits for.
struct rwsem_waiter {
    // Must stay the first member: writer_ahead casts a pointer to this record back to the whole
    // rwsem_waiter.
    host_mutex_waiter w;
    bool writer;
};

// Marks the waiters runnable without choosing among them; each tests its own condition again in
// rwsem_wait. Callers keep interrupts off so the list holds still during the walk.
void wake_all_waiters(list_links* head)
{
    for (list_links* l = head->next; l != head; l = l->next)
        container_of(l, host_mutex_waiter, links)->task->state = HOST_TASK_RUNNABLE;
}

bool first_waiter(list_links* head, const rwsem_waiter* me) { return head->next == &me->w.links; }

// Looks only at entries queued before me. With a queue of reader, writer, reader, the last reader
// finds the writer and waits, while the first finds none.
bool writer_ahead(list_links* head, const rwsem_waiter* me)
{
    for (list_links* l = head->next; l != &me->w.links && l != head; l = l->next)
        if (reinterpret_cast<rwsem_waiter*>(container_of(l, host_mutex_waiter, links))->writer)
            return true;
    return false;
}

// Sleeps on a semaphore until `ready` (checked with interrupts off), then
// takes it with `take`.
template <typename Ready, typename Take>
void rwsem_wait(host_rwsem* s, bool writer, Ready ready, Take take)
{
    const uint32_t flags = irq_save();
    // The short way in is open only while nobody queues, so a newcomer cannot overtake a waiter. A
    // null argument tells ready that the caller is not in the list.
    if (list_empty(&s->wait_list) && ready(nullptr)) {
        take();
        irq_restore(flags);
        return;
    }
    // The waiter lives on this stack, so it has to be unlinked before the function returns.
    rwsem_waiter me{{{nullptr, nullptr}, GetCurrSlot()}, writer};
    list_add_tail(&me.w.links, &s->wait_list);
    // Being woken is no promise of entry: a task whose condition still fails marks itself sleeping
    // again and goes back to ChangeTask.
    while (!ready(&me)) {
        me.w.task->state = HOST_TASK_SLEEPING;
        ChangeTask();
    }
    // The count changes before the others are woken, so they test the new value.
    take();
    list_del_init(&me.w.links);
    // Those behind may be able to go now (readers after a reader).
    wake_all_waiters(&s->wait_list);
    irq_restore(flags);
}

}  // namespace

// The event a handle and id name, or NULL when it is gone or reused; the
// caller holds the machine's lock.
event_entry* find_event(machine::impl* m, uint32_t handle, uint32_t id)
{
    // Handles can come round again after an event is destroyed; comparing the id keeps an old pair
    // from naming a newer event.
    auto it = m->events.find(handle);
    return it == m->events.end() || it->second.id != id ? nullptr : &it->second;
}

// Takes a read hold without sleeping. It gives up when somebody is queued, even if readers hold
// the semaphore, so that a waiting writer is not passed.
bool rwsem_try_read(host_rwsem* s)
{
    const uint32_t flags = irq_save();
    const bool ok = s->count >= 0 && list_empty(&s->wait_list);
    if (ok)
        s->count = s->count + 1;
    irq_restore(flags);
    return ok;
}

}  // namespace sim

using sim::find_event;
using sim::live;

extern "C" {

host_task* CORE_API GetCurrSlot()
{
    auto* m = live();
    if (!m) {
        // Callers use the result unchecked, so without a machine they share this one blank record.
        static host_task no_machine{};
        return &no_machine;
    }
    return sim::current_task(m);
}

uint32_t CORE_API GetPid() { return GetCurrSlot()->pid; }

// A caller that wants to sleep sets its state to HOST_TASK_SLEEPING first; in another state the
// call merely yields. When the machine is stopping, the call may end the thread instead of
// returning.
void CORE_API ChangeTask()
{
    auto* m = live();
    if (!m)
        return;
    host_task* task = sim::current_task(m);
    if (task->state == HOST_TASK_SLEEPING) {
        // Whoever marks the task runnable holds the CPU lock, so the release
        // of that lock wakes us.
        m->wait("ChangeTask", [task] { return task->state != HOST_TASK_SLEEPING; });
    } else {
        m->yield_task();
    }
    sim::exit_if_stopping();
}

uint32_t CORE_API CreateThread(host_thread_fn entry, uint32_t flags, uint32_t stack_size)
{
    auto* m = live();
    if (!m || !entry || m->stopping.load())
        return 0;
    host_task* task = m->new_task();
    sim::participant* part = m->add_participant(sim::participant::MACHINE, task->pid);
    std::thread t = m->start_thread([entry] { entry(); }, task, part);
    std::lock_guard<std::mutex> l(m->lock);
    m->threads.push_back(std::move(t));
    return task->pid;
}

// A count of 1 means free, 0 held with nobody waiting, and -1 held with possible waiters.
void CORE_API MutexInit(host_mutex* mx)
{
    list_init(&mx->wait_list);
    mx->count = 1;
}

void CORE_API MutexLock(host_mutex* mx)
{
    int32_t free_count = 1;
    if (__atomic_compare_exchange_n(&mx->count, &free_count, 0, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED))
        return;
    const uint32_t flags = irq_save();
    host_mutex_waiter waiter{{nullptr, nullptr}, GetCurrSlot()};
    list_add_tail(&waiter.links, &mx->wait_list);
    for (;;) {
        // One exchange both tries for the mutex and announces a waiter. If the holder had left 0,
        // it becomes -1, so the holder's quick unlock fails and it goes on to wake someone. An old
        // value of 1 means the mutex is now ours.
        if (__atomic_exchange_n(&mx->count, -1, __ATOMIC_ACQUIRE) == 1)
            break;
        waiter.task->state = HOST_TASK_SLEEPING;
        ChangeTask();
    }
    list_del_init(&waiter.links);
    // With no one left in the queue, 0 lets the next unlock take the quick way; otherwise the -1
    // must stay.
    if (list_empty(&mx->wait_list))
        mx->count = 0;
    irq_restore(flags);
}

void CORE_API MutexUnlock(host_mutex* mx)
{
    // Held without waiters: a task only sleeps on the mutex after making the
    // count -1, so nobody needs waking.
    int32_t held = 0;
    if (__atomic_compare_exchange_n(&mx->count, &held, 1, false, __ATOMIC_RELEASE, __ATOMIC_RELAXED))
        return;
    const uint32_t flags = irq_save();
    // The count is freed before the first waiter is made runnable. A newcomer may still take the
    // mutex first, in which case the waiter sleeps again.
    __atomic_store_n(&mx->count, 1, __ATOMIC_RELEASE);
    if (!list_empty(&mx->wait_list))
        container_of(mx->wait_list.next, host_mutex_waiter, links)->task->state = HOST_TASK_RUNNABLE;
    irq_restore(flags);
}

// A count of 0 means free, a positive one is the number of readers, and -1 means a writer.
void CORE_API InitRwsem(host_rwsem* s)
{
    list_init(&s->wait_list);
    s->count = 0;
}

void CORE_API DownRead(host_rwsem* s)
{
    sim::rwsem_wait(
        s, false,
        [s](const sim::rwsem_waiter* me) { return s->count >= 0 && (!me || !sim::writer_ahead(&s->wait_list, me)); },
        [s] { s->count = s->count + 1; });
}

// A writer needs the semaphore entirely free and, once queued, the first place in the list.
void CORE_API DownWrite(host_rwsem* s)
{
    sim::rwsem_wait(
        s, true,
        [s](const sim::rwsem_waiter* me) { return s->count == 0 && (!me || sim::first_waiter(&s->wait_list, me)); },
        [s] { s->count = -1; });
}

void CORE_API UpRead(host_rwsem* s)
{
    const uint32_t flags = irq_save();
    // The test keeps an unmatched release from driving the count to -1, which would read as a
    // writer.
    if (s->count > 0)
        s->count = s->count - 1;
    sim::wake_all_waiters(&s->wait_list);
    irq_restore(flags);
}

void CORE_API UpWrite(host_rwsem* s)
{
    const uint32_t flags = irq_save();
    s->count = 0;
    sim::wake_all_waiters(&s->wait_list);
    irq_restore(flags);
}

uint32_t CORE_API CreateEvent(const host_event_record* data, uint32_t flags, uint32_t* id)
{
    auto* m = live();
    if (!m)
        return 0;
    std::lock_guard<std::mutex> l(m->lock);
    uint32_t handle;
    // Zero is the failure result, so it is skipped when the counter wraps, as are handles still in
    // use.
    do {
        handle = m->next_event++;
    } while (handle == 0 || m->events.count(handle));
    const uint32_t event_id = m->next_event_id++;
    m->events[handle] = sim::event_entry{event_id, false, data ? *data : host_event_record{}};
    if (id)
        *id = event_id;
    return handle;
}

void CORE_API RaiseEvent(uint32_t handle, uint32_t id, uint32_t flags, const host_event_record* record)
{
    auto* m = live();
    if (!m)
        return;
    {
        std::lock_guard<std::mutex> l(m->lock);
        sim::event_entry* e = find_event(m, handle, id);
        if (!e)
            return;
        e->raised = true;
        if (record)
            e->record = *record;
    }
    // Waiters test their condition under the machine's lock, so they are woken after it is
    // released.
    m->cpu.wake_all();
}

uint32_t CORE_API WaitEventTimeout(uint32_t handle, uint32_t id, uint32_t timeout_ticks)
{
    auto* m = live();
    if (!m)
        return 0;
    auto ready = [m, handle, id] {
        std::lock_guard<std::mutex> l(m->lock);
        const sim::event_entry* e = find_event(m, handle, id);
        // A vanished event also ends the wait, so destroying one does not leave its waiters to run
        // out their timeout.
        return !e || e->raised;
    };
    // The ticks are widened before multiplying so that a long timeout does not overflow 32 bits.
    m->wait("WaitEventTimeout", ready, {.deadline = m->now() + uint64_t(timeout_ticks) * sim::NS_PER_TICK});
    sim::exit_if_stopping();
    std::lock_guard<std::mutex> l(m->lock);
    // Looked up again because the lock was not held in between and the event may be gone.
    sim::event_entry* e = find_event(m, handle, id);
    if (!e || !e->raised)
        return 0;
    // Waiting consumes the event: one raise satisfies one waiter, and two raises before a wait
    // count as one.
    e->raised = false;
    return 1;
}

void CORE_API DestroyEvent(uint32_t handle, uint32_t id)
{
    auto* m = live();
    if (!m)
        return;
    {
        std::lock_guard<std::mutex> l(m->lock);
        if (!find_event(m, handle, id))
            return;
        m->events.erase(handle);
    }
    m->cpu.wake_all();
}

}  // extern "C"
