// The driver thread, the work queue, delayed work, kernel timers and the time
// base (one tick is 10 ms).
#pragma once

#include <cstdint>

#include "platform/core.h"

inline constexpr uint32_t TICKS_PER_SECOND = 100;

// Host ticks, copied from GetTimerTicks by the driver thread at the start of
// each pass. Code that measures a timeout and may itself run on the driver
// thread reads GetTimerTicks instead: tick_count stands still during a pass.
extern volatile uint32_t tick_count;
extern volatile uint64_t tick_count64;
// Non-zero while the driver runs; the thread ends within a pass of it turning 0.
extern volatile uint32_t driver_state;
extern volatile uint32_t thread_exited;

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
static_assert(sizeof(work_item) == 16);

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

void vazodu_driver_thread();
void run_work_queue(work_queue* queue);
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

// Time values.
struct time_value {
    int32_t sec;
    int32_t nsec;
};
struct time_value64 {
    int64_t sec;
    int32_t nsec;
};
struct sec_usec {
    int32_t sec;
    int32_t usec;
};

uint32_t ticks_to_ms(uint32_t ticks);
uint32_t ticks_to_us(uint32_t ticks);
uint32_t ms_to_ticks(uint32_t ms);
uint32_t us_to_ticks(uint32_t us);
uint32_t time_to_ticks(const time_value64* t);
uint32_t sec_usec_to_ticks(const sec_usec* t);
time_value64 ticks_to_time(uint32_t ticks);
sec_usec ticks_to_sec_usec(uint32_t ticks);
time_value ns_to_time(int64_t ns);
time_value64 ns_to_time64(int64_t ns);
sec_usec ns_to_sec_usec(int64_t ns);
time_value normalize_time(int32_t sec, int64_t nsec);
time_value64 normalize_time64(int64_t sec, int64_t nsec);
time_value truncate_time(time_value t, uint32_t granularity);
time_value add_time_saturated(time_value a, time_value b);
int64_t seconds_since_epoch(uint32_t year, uint32_t month, uint32_t day, uint32_t hour, uint32_t minute,
                            uint32_t second);
uint64_t ns_to_ticks64(uint64_t ns);
uint32_t ns_to_ticks(uint64_t ns);
inline uint32_t ticks_to_clock(uint32_t t) { return t; }
inline uint32_t clock_to_ticks(uint32_t t) { return t; }
inline uint64_t ticks64_to_clock(uint64_t t) { return t; }
