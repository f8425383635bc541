// Fences: per-ring 64-bit sequences rebuilt from the 32 bits the GPU writes,
// the waits on them and the lockup check that runs while fences are
// outstanding.
#include "device/fence.h"

#include "device/vazodu.h"
#include "framework/drm/irq/drm_irq_wait.h"
#include "host/deferred_free.h"
#include "host/lib/errno.h"
#include "host/lib/heap.h"
#include "host/lib/list.h"
#include "host/log.h"
#include "host/mutex.h"
#include "platform/cpu.h"

namespace {

constexpr uint64_t HIGH_HALF = 0xffffffff00000000ull;
constexpr uint32_t SCRATCH_UNASSIGNED = 0xffffffffu;

uint64_t load64(const volatile uint64_t* p) { return __atomic_load_n(p, __ATOMIC_ACQUIRE); }
void store64(volatile uint64_t* p, uint64_t v) { __atomic_store_n(p, v, __ATOMIC_RELEASE); }

// Emission writes sync_seq under the ring mutex; processing reads it from
// interrupt context, so a 64-bit value must never be seen half-written.
uint64_t emitted_seq(const vazodu_fence_driver& drv, uint32_t ring)
{
    return __atomic_load_n(&drv.sync_seq[ring], __ATOMIC_ACQUIRE);
}

bool writes_memory(const vazodu_device* rdev, const vazodu_fence_driver& drv)
{
    return rdev->wb.enabled || drv.scratch_reg == 0;
}

void wake_all(vazodu_device* rdev)
{
    // Nobody waiting: no interrupt-off section on the interrupt path. A
    // waiter that links itself meanwhile re-reads the fences within a tick.
    if (__atomic_load_n(&rdev->fence_queue.next, __ATOMIC_ACQUIRE) == &rdev->fence_queue)
        return;
    irq_guard irqs;
    for (auto* waiter : list_range<drm_event_waiter, &drm_event_waiter::links>(&rdev->fence_queue))
        drm_event_waiter_raise(waiter);
}

void vazodu_fence_check_lockup(work_item* work);

// At most one check per ring is pending: the armed bit guards the queueing,
// and the check clears it before it looks.
void schedule_lockup_check(vazodu_fence_driver& drv)
{
    if (__atomic_fetch_or(&drv.lockup_flags, VAZODU_FENCE_LOCKUP_ARMED, __ATOMIC_ACQ_REL) & VAZODU_FENCE_LOCKUP_ARMED)
        return;
    if (queue_delayed_work_item(driver_workqueue, &drv.lockup_work, VAZODU_FENCE_LOCKUP_CHECK_TICKS))
        return;
    // No delay was started (the host refused a timer): leaving the bit set
    // would stop every later check of this ring.
    irq_guard irqs;
    if (!drv.lockup_work.timer && !list_is_linked(&drv.lockup_work.work.links))
        __atomic_fetch_and(&drv.lockup_flags, ~VAZODU_FENCE_LOCKUP_ARMED, __ATOMIC_ACQ_REL);
}

void disarm_lockup_check(vazodu_fence_driver& drv)
{
    cancel_delayed_work_item(&drv.lockup_work);
    __atomic_fetch_and(&drv.lockup_flags, ~VAZODU_FENCE_LOCKUP_ARMED, __ATOMIC_ACQ_REL);
}

// Turns the 32 bits at the fence location into the newest completed 64-bit
// sequence and publishes it; true when it saw progress.
bool update_last_seq(vazodu_device* rdev, uint32_t ring)
{
    vazodu_fence_driver& drv = rdev->fence_drv[ring];
    bool progress = false;
    int rounds = VAZODU_FENCE_WAIT_ROUNDS;
    uint64_t last = load64(&drv.last_seq);
    uint64_t seq;
    uint64_t emitted;
    for (;;) {
        emitted = emitted_seq(drv, ring);
        const uint32_t v = vazodu_fence_read(rdev, ring);
        seq = (last & HIGH_HALF) | v;
        // Below the last known value, the low half wrapped: the newest
        // emitted sequence supplies the high half.
        if (seq < last)
            seq = (emitted & HIGH_HALF) | v;
        if (seq <= last || seq > emitted)
            break;
        progress = true;
        if (--rounds == 0)
            break;   // others keep publishing; leave it to the next processing
        const uint64_t old = __atomic_exchange_n(&drv.last_seq, seq, __ATOMIC_ACQ_REL);
        if (old <= seq)
            break;
        // Another path had published a newer value: put it back.
        last = seq;
    }
    if (seq < emitted)
        schedule_lockup_check(drv);
    return progress;
}

bool last_seq_reached(vazodu_device* rdev, uint64_t seq, uint32_t ring)
{
    return load64(&rdev->fence_drv[ring].last_seq) >= seq;
}

bool ring_is_locked_up(vazodu_device* rdev, uint32_t ring)
{
    const vazodu_ring_ops* ops = rdev->asic ? rdev->asic->ring[ring] : nullptr;
    return ops && ops->is_lockup && ops->is_lockup(rdev, &rdev->ring[ring]);
}

void vazodu_fence_check_lockup(work_item* work)
{
    auto* dwork = container_of(work, delayed_work_item, work);
    auto* drv = container_of(dwork, vazodu_fence_driver, lockup_work);
    __atomic_fetch_and(&drv->lockup_flags, ~VAZODU_FENCE_LOCKUP_ARMED, __ATOMIC_ACQ_REL);
    if (!drv->initialized)
        return;
    vazodu_device* rdev = drv->rdev;
    const auto ring = static_cast<uint32_t>(drv - rdev->fence_drv);
    if (update_last_seq(rdev, ring)) {
        wake_all(rdev);
        return;
    }
    if (!ring_is_locked_up(rdev, ring))
        return;
    print_log("Warning %s GPU lockup (current fence id 0x%016llx last fence id 0x%016llx on ring %d)\n",
              "vazodu_fence_check_lockup", static_cast<unsigned long long>(load64(&drv->last_seq)),
              static_cast<unsigned long long>(emitted_seq(*drv, ring)), static_cast<int>(ring));
    rdev->needs_reset = true;
    wake_all(rdev);
}

// The read side of the device's exclusive lock, only when it is free of
// writers and of anyone queued for it: never blocks.
bool try_down_read(host_rwsem* sem)
{
    irq_guard irqs;
    if (sem->count < 0 || !list_empty(&sem->wait_list))
        return false;
    sem->count = sem->count + 1;
    return true;
}

const char* vazodu_fence_get_driver_name(fence*) { return "vazodu"; }

const char* vazodu_fence_get_timeline_name(fence* f)
{
    static constexpr const char* names[VAZODU_NUM_RINGS] = {
        "vazodu.gfx", "vazodu.cp1", "vazodu.cp2", "vazodu.dma",
        "vazodu.dma1", "vazodu.uvd", "vazodu.vce1", "vazodu.vce2",
    };
    const uint32_t ring = to_vazodu_fence(f)->ring;
    return ring < VAZODU_NUM_RINGS ? names[ring] : "vazodu.unk";
}

bool vazodu_fence_enable_signaling(fence* f)
{
    vazodu_fence* vf = to_vazodu_fence(f);
    if (last_seq_reached(vf->rdev, vf->seq, vf->ring))
        return false;
    schedule_lockup_check(vf->rdev->fence_drv[vf->ring]);
    return true;
}

bool vazodu_fence_is_signaled(fence* f)
{
    vazodu_fence* vf = to_vazodu_fence(f);
    vazodu_device* rdev = vf->rdev;
    if (last_seq_reached(rdev, vf->seq, vf->ring))
        return true;
    // A GPU reset holds the lock for writing; processing then waits for it.
    if (!try_down_read(&rdev->exclusive_lock))
        return false;
    vazodu_fence_process(rdev, vf->ring);
    UpRead(&rdev->exclusive_lock);
    return last_seq_reached(rdev, vf->seq, vf->ring);
}

long vazodu_fence_op_wait(fence* f, bool intr, long timeout)
{
    vazodu_fence* vf = to_vazodu_fence(f);
    uint64_t seq[VAZODU_NUM_RINGS] = {};
    seq[vf->ring] = vf->seq;
    const long r = vazodu_fence_wait_seq_timeout(vf->rdev, seq, intr, timeout);
    if (r > 0 && !fence_is_signaled_flag(f))
        fence_signal(f);
    return r;
}

// ---- the record pool ----

// Runs once the driver thread's pass has made the record unreachable, the
// point where the heap would get it back.
void vazodu_fence_recycle(deferred_free_node* node)
{
    vazodu_fence* vf = to_vazodu_fence(container_of(node, fence, free_node));
    vazodu_fence_pool& pool = vf->rdev->fence_pool;
    {
        irq_guard irqs;
        if (pool.open && pool.count < VAZODU_FENCE_POOL_MAX) {
            node->next = pool.records;
            pool.records = node;
            ++pool.count;
            return;
        }
    }
    kfree(vf);
}

// The device record is never freed while its fences live: the deferred step
// finds the pool through the record, also after the fence driver's fini
// (closed then, so the heap gets the record).
void vazodu_fence_release(fence* f)
{
    queue_deferred_free(&f->free_node, vazodu_fence_recycle);
}

vazodu_fence* take_record(vazodu_device* rdev)
{
    vazodu_fence_pool& pool = rdev->fence_pool;
    {
        irq_guard irqs;
        if (deferred_free_node* node = pool.records) {
            pool.records = node->next;
            --pool.count;
            return to_vazodu_fence(container_of(node, fence, free_node));
        }
    }
    return kzalloc_record<vazodu_fence>();
}

void open_pool(vazodu_device* rdev)
{
    irq_guard irqs;
    rdev->fence_pool.open = true;
}

void close_pool(vazodu_device* rdev)
{
    deferred_free_node* node;
    {
        irq_guard irqs;
        vazodu_fence_pool& pool = rdev->fence_pool;
        pool.open = false;
        node = pool.records;
        pool.records = nullptr;
        pool.count = 0;
    }
    while (node) {
        deferred_free_node* next = node->next;
        kfree(to_vazodu_fence(container_of(node, fence, free_node)));
        node = next;
    }
}

}  // namespace

const fence_ops vazodu_fence_ops = {
    vazodu_fence_get_driver_name,
    vazodu_fence_get_timeline_name,
    vazodu_fence_enable_signaling,
    vazodu_fence_is_signaled,
    vazodu_fence_op_wait,
    vazodu_fence_release,
};

// ---- the fence location ----

void vazodu_fence_write(vazodu_device* rdev, uint32_t seq, uint32_t ring)
{
    vazodu_fence_driver& drv = rdev->fence_drv[ring];
    if (writes_memory(rdev, drv) || drv.scratch_reg == SCRATCH_UNASSIGNED) {
        if (drv.cpu_addr)
            *drv.cpu_addr = seq;
    } else {
        wreg(rdev, drv.scratch_reg, seq);
    }
}

uint32_t vazodu_fence_read(vazodu_device* rdev, uint32_t ring)
{
    vazodu_fence_driver& drv = rdev->fence_drv[ring];
    if (writes_memory(rdev, drv) || drv.scratch_reg == SCRATCH_UNASSIGNED) {
        if (drv.cpu_addr)
            return *drv.cpu_addr;
        return static_cast<uint32_t>(load64(&drv.last_seq));
    }
    return rreg(rdev, drv.scratch_reg);
}

// ---- life ----

int vazodu_fence_emit(vazodu_device* rdev, vazodu_fence** out, uint32_t ring)
{
    vazodu_fence* f = take_record(rdev);
    *out = f;
    if (!f)
        return -ENOMEM;
    vazodu_fence_driver& drv = rdev->fence_drv[ring];
    const uint64_t seq = emitted_seq(drv, ring) + 1;
    __atomic_store_n(&drv.sync_seq[ring], seq, __ATOMIC_RELEASE);
    f->rdev = rdev;
    f->seq = seq;
    f->ring = ring;
    f->is_vm_update = false;
    fence_init(&f->base, &vazodu_fence_ops, &rdev->fence_queue, rdev->fence_context + ring,
               static_cast<uint32_t>(seq));
    rdev->asic->ring[ring]->emit_fence(rdev, f);
    schedule_lockup_check(drv);
    return 0;
}

vazodu_fence* vazodu_fence_ref(vazodu_fence* f)
{
    if (f)
        fence_get(&f->base);
    return f;
}

void vazodu_fence_unref(vazodu_fence** f)
{
    vazodu_fence* tmp = *f;
    *f = nullptr;
    if (tmp)
        fence_put(&tmp->base);
}

// ---- tests ----

bool vazodu_fence_seq_signaled(vazodu_device* rdev, uint64_t seq, uint32_t ring)
{
    if (last_seq_reached(rdev, seq, ring))
        return true;
    vazodu_fence_process(rdev, ring);
    return last_seq_reached(rdev, seq, ring);
}

bool vazodu_fence_any_seq_signaled(vazodu_device* rdev, const uint64_t* seq)
{
    for (uint32_t i = 0; i < VAZODU_NUM_RINGS; ++i)
        if (seq[i] && vazodu_fence_seq_signaled(rdev, seq[i], i))
            return true;
    return false;
}

bool vazodu_fence_signaled(vazodu_fence* f)
{
    if (!f || fence_is_signaled_flag(&f->base))
        return true;
    if (!vazodu_fence_seq_signaled(f->rdev, f->seq, f->ring))
        return false;
    fence_signal(&f->base);
    return true;
}

uint32_t vazodu_fence_count_emitted(vazodu_device* rdev, uint32_t ring)
{
    vazodu_fence_process(rdev, ring);
    const vazodu_fence_driver& drv = rdev->fence_drv[ring];
    const uint64_t emitted = emitted_seq(drv, ring) - load64(&drv.last_seq);
    return emitted > VAZODU_FENCE_COUNT_MAX ? VAZODU_FENCE_COUNT_MAX : static_cast<uint32_t>(emitted);
}

bool vazodu_fence_need_sync(vazodu_fence* f, uint32_t dst_ring)
{
    if (!f || f->ring == dst_ring)
        return false;
    return f->seq > f->rdev->fence_drv[dst_ring].sync_seq[f->ring];
}

void vazodu_fence_note_sync(vazodu_fence* f, uint32_t dst_ring)
{
    if (!f || f->ring == dst_ring)
        return;
    const vazodu_fence_driver& src = f->rdev->fence_drv[f->ring];
    vazodu_fence_driver& dst = f->rdev->fence_drv[dst_ring];
    for (uint32_t i = 0; i < VAZODU_NUM_RINGS; ++i) {
        if (i == dst_ring)
            continue;
        if (src.sync_seq[i] > dst.sync_seq[i])
            dst.sync_seq[i] = src.sync_seq[i];
    }
}

// ---- waits ----

long vazodu_fence_wait_seq_timeout(vazodu_device* rdev, const uint64_t* target, bool, long timeout)
{
    if (vazodu_fence_any_seq_signaled(rdev, target))
        return timeout;

    for (uint32_t i = 0; i < VAZODU_NUM_RINGS; ++i)
        if (target[i])
            vazodu_irq_kms_sw_irq_get(rdev, i);

    drm_event_waiter waiter{};
    list_init(&waiter.links);
    waiter.handle = CreateEvent(nullptr, HOST_EVENT_MANUAL_DESTROY, &waiter.id);
    const uint32_t start = GetTimerTicks();
    {
        irq_guard irqs;
        list_add(&waiter.links, &rdev->fence_queue);
    }

    // Each pass re-reads the fence locations, so the wait makes progress
    // without interrupts; a raised event only cuts the slice short.
    long r;
    for (;;) {
        long remaining = timeout;
        if (timeout != VAZODU_WAIT_NO_TIMEOUT)
            remaining = timeout - static_cast<long>(GetTimerTicks() - start);
        if (vazodu_fence_any_seq_signaled(rdev, target) || rdev->needs_reset) {
            r = remaining > 0 ? remaining : 1;
            break;
        }
        if (remaining <= 0) {
            r = (vazodu_fence_any_seq_signaled(rdev, target) || rdev->needs_reset) ? 1 : 0;
            break;
        }
        if (waiter.handle)
            WaitEventTimeout(waiter.handle, waiter.id, 1);
        else
            Delay(1);
    }

    {
        irq_guard irqs;
        if (list_is_linked(&waiter.links))
            list_del_init(&waiter.links);
    }
    if (waiter.handle)
        DestroyEvent(waiter.handle, waiter.id);

    if (rdev->needs_reset)
        r = -EDEADLK;

    for (uint32_t i = 0; i < VAZODU_NUM_RINGS; ++i)
        if (target[i])
            vazodu_irq_kms_sw_irq_put(rdev, i);
    return r;
}

long vazodu_fence_wait_timeout(vazodu_fence* f, bool intr, long timeout)
{
    if (f->base.ops != &vazodu_fence_ops) {
        const long r = fence_wait_timeout(&f->base, intr, FENCE_WAIT_FOREVER);
        return r < 0 ? r : 0;
    }
    uint64_t seq[VAZODU_NUM_RINGS] = {};
    seq[f->ring] = f->seq;
    const long r = vazodu_fence_wait_seq_timeout(f->rdev, seq, intr, timeout);
    if (r > 0)
        fence_signal(&f->base);
    return r;
}

int vazodu_fence_wait(vazodu_fence* f, bool intr)
{
    const long r = vazodu_fence_wait_timeout(f, intr, VAZODU_WAIT_NO_TIMEOUT);
    return r < 0 ? static_cast<int>(r) : 0;
}

int vazodu_fence_wait_any(vazodu_device* rdev, vazodu_fence** fences, bool intr)
{
    uint64_t seq[VAZODU_NUM_RINGS] = {};
    bool any = false;
    for (uint32_t i = 0; i < VAZODU_NUM_RINGS; ++i) {
        if (!fences[i])
            continue;
        seq[i] = fences[i]->seq;
        any = true;
    }
    if (!any)
        return -ENOENT;
    const long r = vazodu_fence_wait_seq_timeout(rdev, seq, intr, VAZODU_WAIT_NO_TIMEOUT);
    return r < 0 ? static_cast<int>(r) : 0;
}

int vazodu_fence_wait_next(vazodu_device* rdev, uint32_t ring)
{
    uint64_t seq[VAZODU_NUM_RINGS] = {};
    const vazodu_fence_driver& drv = rdev->fence_drv[ring];
    seq[ring] = load64(&drv.last_seq) + 1;
    // The oldest outstanding fence is last_seq + 1; with none outstanding
    // there is nothing to wait for. A single outstanding fence is waited for
    // like any other: a full ring drains only through it.
    if (seq[ring] > emitted_seq(drv, ring))
        return -ENOENT;
    const long r = vazodu_fence_wait_seq_timeout(rdev, seq, false, VAZODU_WAIT_NO_TIMEOUT);
    return r < 0 ? static_cast<int>(r) : 0;
}

int vazodu_fence_wait_empty(vazodu_device* rdev, uint32_t ring)
{
    uint64_t seq[VAZODU_NUM_RINGS] = {};
    seq[ring] = emitted_seq(rdev->fence_drv[ring], ring);
    if (!seq[ring])
        return 0;
    const long r = vazodu_fence_wait_seq_timeout(rdev, seq, false, VAZODU_WAIT_NO_TIMEOUT);
    if (r == -EDEADLK)
        return -EDEADLK;
    if (r < 0)
        print_log("Error %s error waiting for ring[%d] to become idle (%ld)\n", "vazodu_fence_wait_empty",
                  static_cast<int>(ring), r);
    return 0;
}

// ---- processing and driver life ----

void vazodu_fence_process(vazodu_device* rdev, uint32_t ring)
{
    if (update_last_seq(rdev, ring))
        wake_all(rdev);
}

int vazodu_fence_driver_init(vazodu_device* rdev)
{
    list_init(&rdev->fence_queue);
    for (uint32_t ring = 0; ring < VAZODU_NUM_RINGS; ++ring) {
        vazodu_fence_driver& drv = rdev->fence_drv[ring];
        drv.rdev = rdev;
        drv.scratch_reg = SCRATCH_UNASSIGNED;
        drv.gpu_addr = 0;
        drv.cpu_addr = nullptr;
        for (auto& s : drv.sync_seq)
            s = 0;
        store64(&drv.last_seq, 0);
        drv.initialized = false;
        init_delayed_work_item(&drv.lockup_work, vazodu_fence_check_lockup);
        drv.lockup_flags = 0;
    }
    open_pool(rdev);
    return 0;
}

int vazodu_fence_driver_start_ring(vazodu_device* rdev, uint32_t ring)
{
    vazodu_fence_driver& drv = rdev->fence_drv[ring];
    vazodu_scratch_free(rdev, drv.scratch_reg);
    drv.scratch_reg = SCRATCH_UNASSIGNED;

    if (ring == VAZODU_RING_UVD) {
        // The VCPU writes its fences into its own buffer, behind the firmware.
        if (!rdev->uvd.vcpu_bo)
            return -ENODEV;
        drv.scratch_reg = 0;
        const uint32_t at = vazodu_uvd_fence_offset(rdev);
        drv.cpu_addr = reinterpret_cast<volatile uint32_t*>(static_cast<uint8_t*>(rdev->uvd.cpu_addr) + at);
        drv.gpu_addr = rdev->uvd.gpu_addr + at;
    } else {
        uint32_t offset;
        if (rdev->wb.use_event || !vazodu_ring_supports_scratch_reg(rdev, &rdev->ring[ring])) {
            drv.scratch_reg = 0;
            offset = VAZODU_WB_FENCE_OFFSET + 4 * ring;
        } else {
            const int r = vazodu_scratch_get(rdev, &drv.scratch_reg);
            if (r) {
                drv.scratch_reg = SCRATCH_UNASSIGNED;
                print_log("Error %s fence failed to get scratch register\n", "vazodu_fence_driver_start_ring");
                return r;
            }
            // The engine mirrors its scratch registers into the writeback page.
            offset = drv.scratch_reg - rdev->scratch.reg_base;
        }
        drv.cpu_addr = rdev->wb.wb ? rdev->wb.wb + offset / 4 : nullptr;
        drv.gpu_addr = rdev->wb.wb ? rdev->wb.gpu_addr + offset : 0;
    }

    vazodu_fence_write(rdev, static_cast<uint32_t>(load64(&drv.last_seq)), ring);
    drv.initialized = true;
    print_log("Info %s fence driver on ring %d use gpu addr 0x%016llx and cpu addr 0x%p\n",
              "vazodu_fence_driver_start_ring", static_cast<int>(ring),
              static_cast<unsigned long long>(drv.gpu_addr), const_cast<uint32_t*>(drv.cpu_addr));
    return 0;
}

void vazodu_fence_driver_force_completion(vazodu_device* rdev, uint32_t ring)
{
    if (rdev->fence_drv[ring].initialized)
        vazodu_fence_write(rdev, static_cast<uint32_t>(emitted_seq(rdev->fence_drv[ring], ring)), ring);
}

void vazodu_fence_driver_fini(vazodu_device* rdev)
{
    mutex_guard lock(rdev->ring_lock);
    for (uint32_t ring = 0; ring < VAZODU_NUM_RINGS; ++ring) {
        vazodu_fence_driver& drv = rdev->fence_drv[ring];
        if (!drv.initialized)
            continue;
        if (vazodu_fence_wait_empty(rdev, ring))
            vazodu_fence_driver_force_completion(rdev, ring);
        disarm_lockup_check(drv);
        wake_all(rdev);
        vazodu_scratch_free(rdev, drv.scratch_reg);
        // Given back: a later start must not give it back a second time.
        drv.scratch_reg = SCRATCH_UNASSIGNED;
        drv.initialized = false;
    }
    close_pool(rdev);
}

int vazodu_fence_nop() { return 0; }
