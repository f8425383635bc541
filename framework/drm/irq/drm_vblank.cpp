// Per-CRTC vblank counters, references, waits and events.
#include "framework/drm/irq/drm_vblank.h"

#include "framework/drm/irq/drm_irq_wait.h"
#include "framework/drm/modeset/drm_crtc.h"
#include "framework/drm/modeset/drm_mode_object.h"
#include "framework/drm/modeset/drm_modes.h"
#include "host/deferred_free.h"
#include "host/lib/errno.h"
#include "host/lib/heap.h"
#include "host/lib/list.h"
#include "host/log.h"
#include "host/time.h"

namespace {

constexpr int64_t NS_PER_SEC = 1000000000;
constexpr int64_t NS_PER_USEC = 1000;
constexpr uint64_t NS_PER_MS = 1000000;   // clocks are in kHz

bool valid_pipe(const drm_device* dev, uint32_t pipe) { return dev->vblank && pipe < dev->num_crtcs; }

sec_usec now_timestamp() { return ns_to_sec_usec(static_cast<int64_t>(get_time_ns())); }

int64_t timestamp_ns(const sec_usec& t) { return t.sec * NS_PER_SEC + static_cast<int64_t>(t.usec) * NS_PER_USEC; }

// True when the driver supplied the time of the vblank; otherwise the present time is stored,
// which update_count must not use to count frames.
bool last_timestamp(drm_device* dev, uint32_t pipe, sec_usec* time, uint32_t flags)
{
    if (dev->driver->get_vblank_timestamp) {
        int max_error = DRM_VBLANK_MAX_ERROR_NS;
        if (dev->driver->get_vblank_timestamp(dev, static_cast<int>(pipe), &max_error, time, flags) > 0)
            return true;
    }
    *time = now_timestamp();
    return false;
}

// Reads the hardware counter and the time of its last vblank together: the
// counter must not move while the time is taken.
uint32_t counter_and_time(drm_device* dev, uint32_t pipe, sec_usec* time, bool* precise, uint32_t flags)
{
    uint32_t counter;
    int tries = 0;
    do {
        counter = dev->driver->get_vblank_counter(dev, static_cast<int>(pipe));
        *precise = last_timestamp(dev, pipe, time, flags);
    } while (counter != dev->driver->get_vblank_counter(dev, static_cast<int>(pipe)) &&
             ++tries < VBLANK_TIMESTAMP_TRIES);
    return counter;
}

// The time goes into the slot of the new count before the count moves. From count 7 to 8 that is
// slot 0, so a reader still holding 7 finds its own time in slot 1.
void store_count(drm_vblank* vb, uint32_t counter, uint32_t diff, const sec_usec& time)
{
    vb->last = counter;
    vb->time[(vb->count + diff) & 1] = time;
    vb->count += diff;
}

// Interrupts are off.
void update_count(drm_device* dev, uint32_t pipe, uint32_t flags)
{
    drm_vblank* vb = &dev->vblank[pipe];
    const bool from_irq = flags & VBLANK_FROM_IRQ;
    sec_usec time;
    bool precise;
    const uint32_t counter = counter_and_time(dev, pipe, &time, &precise, flags);

    uint32_t diff;
    if (dev->max_vblank_count) {
        // The mask makes the difference survive the hardware counter's wrap. With a maximum of
        // 0xFFFFFF, last 0xFFFFFE and counter 1 give 3. The maximum has to be of the form 2^n - 1.
        diff = (counter - vb->last) & dev->max_vblank_count;
    } else if (precise && vb->framedur_ns) {
        // Without a hardware counter, missed frames follow from the time since the last stored
        // vblank, rounded to the nearest frame: 33000000 ns at 16666666 ns a frame gives 2.
        const int64_t elapsed = timestamp_ns(time) - timestamp_ns(vb->time[vb->count & 1]);
        diff = elapsed <= 0 ? 0 : static_cast<uint32_t>((elapsed + vb->framedur_ns / 2) / vb->framedur_ns);
    } else {
        diff = from_irq ? 1 : 0;
    }
    // Jumps of more than one are kept only when no interrupt, modeset reference or second user is
    // involved, such as when drm_vblank_get has just enabled an idle pipe.
    if (diff > 1 && ((vb->inmodeset & DRM_VBLANK_INMODESET_REF) || vb->refcount > 1 || from_irq))
        diff = 1;
    if (diff == 0)
        return;
    // A zero time marks a count without a usable timestamp. In the interrupt the present time is
    // close enough.
    if (!precise && !from_irq)
        time = {0, 0};
    store_count(vb, counter, diff, time);
}

// Restarts from the present hardware counter. The count moves by exactly one, however many frames
// passed while the pipe was off, which puts the new time in the other slot.
void reset_timestamp(drm_device* dev, uint32_t pipe)
{
    sec_usec time;
    bool precise;
    const uint32_t counter = counter_and_time(dev, pipe, &time, &precise, 0);
    if (!precise)
        time = {0, 0};
    store_count(&dev->vblank[pipe], counter, 1, time);
}

// Interrupts are off and the caller already holds a reference. When the driver refuses, that
// reference is dropped here, so callers must not put it again.
int vblank_enable(drm_device* dev, uint32_t pipe)
{
    drm_vblank* vb = &dev->vblank[pipe];
    if (vb->enabled)
        return 0;
    const int ret = dev->driver->enable_vblank(dev, static_cast<int>(pipe));
    if (ret) {
        --vb->refcount;
        return ret;
    }
    vb->enabled = true;
    update_count(dev, pipe, 0);
    return 0;
}

// Updating after the disable counts vblanks up to this moment and saves the hardware counter in
// last, the base for the next enable.
void disable_and_save(drm_device* dev, uint32_t pipe)
{
    drm_vblank* vb = &dev->vblank[pipe];
    if (vb->enabled) {
        dev->driver->disable_vblank(dev, static_cast<int>(pipe));
        vb->enabled = false;
    }
    update_count(dev, pipe, 0);
}

// Only the first waiter is raised; the others see the count at their next
// one-tick slice.
void wake_queue(drm_vblank* vb)
{
    if (!list_empty(&vb->queue))
        drm_event_waiter_raise(container_of(vb->queue.next, drm_event_waiter, links));
}

void free_event(deferred_free_node* node)
{
    kfree(container_of(node, drm_pending_vblank_event, free_node));
}

// Takes ownership of an unlinked, heap-allocated event, which goes to the deferred free once
// deliver returns. drm_handle_vblank calls this with interrupts off, so deliver must be fit for
// that.
void complete_event(drm_pending_vblank_event* e, uint32_t sequence, const sec_usec& time)
{
    e->sequence = sequence;
    e->timestamp = time;
    if (e->deliver)
        e->deliver(e);
    queue_deferred_free(&e->free_node, free_event);
}

// Events of the pipe that are due at `count` (all of them when `all`).
template <typename F>
void for_each_due_event(drm_device* dev, uint32_t pipe, uint32_t count, bool all, F fn)
{
    for (auto* e : list_range<drm_pending_vblank_event, &drm_pending_vblank_event::link>(&dev->vblank_event_list)) {
        if (e->pipe != pipe)
            continue;
        // The unsigned difference also works across the wrap of count. An event for a later count,
        // say sequence 101 at count 100, gives 0xFFFFFFFF and is skipped as not yet due.
        if (!all && count - e->sequence > DRM_VBLANK_EVENT_WINDOW)
            continue;
        list_del_init(&e->link);
        fn(e);
    }
}

uint32_t crtc_pipe(drm_crtc* crtc) { return static_cast<uint32_t>(drm_crtc_index(crtc)); }

}  // namespace

int drm_vblank_init(drm_device* dev, uint32_t num_crtcs)
{
    dev->vblank = static_cast<drm_vblank*>(kcalloc(num_crtcs, sizeof(drm_vblank)));
    // kcalloc zeroes the records, so pipes start disabled, without references and outside a
    // modeset. With no CRTCs a null array is no error.
    if (num_crtcs && !dev->vblank)
        return -ENOMEM;
    dev->num_crtcs = num_crtcs;
    for (uint32_t i = 0; i < num_crtcs; ++i) {
        drm_vblank* vb = &dev->vblank[i];
        vb->dev = dev;
        vb->pipe = i;
        list_init(&vb->queue);
        init_kernel_timer(&vb->disable_timer, drm_vblank_disable_timer, reinterpret_cast<uintptr_t>(vb));
    }
    dev->vblank_disable_allowed = false;
    if (!dev->driver->get_vblank_timestamp)
        dev->vblank_disable_immediate = false;
    return 0;
}

void drm_vblank_cleanup(drm_device* dev)
{
    if (!dev->vblank)
        return;
    for (uint32_t i = 0; i < dev->num_crtcs; ++i)
        stop_timer(&dev->vblank[i].disable_timer);
    kfree(dev->vblank);
    dev->vblank = nullptr;
    dev->num_crtcs = 0;
}

// A constant counter for hardware without one. It goes with max_vblank_count 0, which makes
// update_count use timestamps or interrupts instead.
uint32_t drm_vblank_no_hw_counter(drm_device*, int) { return 0; }

// Returns 0 with a reference the caller must put, or an error with none held. Only the first
// reference switches the interrupt on. A later one on a disabled pipe, as after drm_vblank_off,
// gets -EINVAL.
int drm_vblank_get(drm_device* dev, uint32_t pipe)
{
    if (!valid_pipe(dev, pipe))
        return -EINVAL;
    drm_vblank* vb = &dev->vblank[pipe];
    irq_guard irqs;
    if (__atomic_fetch_add(&vb->refcount, 1, __ATOMIC_SEQ_CST) == 0)
        return vblank_enable(dev, pipe);
    if (!vb->enabled) {
        --vb->refcount;
        return -EINVAL;
    }
    return 0;
}

// Dropping the last reference calls the timer function directly. It tests refcount again with
// interrupts off and so respects a drm_vblank_get that slipped in between.
void drm_vblank_put(drm_device* dev, uint32_t pipe)
{
    if (!valid_pipe(dev, pipe))
        return;
    drm_vblank* vb = &dev->vblank[pipe];
    {
        irq_guard irqs;
        if (vb->refcount == 0 || --vb->refcount != 0)
            return;
    }
    drm_vblank_disable_timer(reinterpret_cast<uintptr_t>(vb));
}

void drm_vblank_disable_timer(uintptr_t data)
{
    auto* vb = reinterpret_cast<drm_vblank*>(data);
    drm_device* dev = vb->dev;
    if (!dev->vblank_disable_allowed)
        return;
    irq_guard irqs;
    if (vb->refcount == 0 && vb->enabled)
        disable_and_save(dev, vb->pipe);
}

uint32_t drm_vblank_count(drm_device* dev, uint32_t pipe)
{
    return valid_pipe(dev, pipe) ? __atomic_load_n(&dev->vblank[pipe].count, __ATOMIC_SEQ_CST) : 0;
}

// Pairs a count with its own time without a lock, by reading the count again afterwards. An
// invalid pipe gives 0 and leaves time unwritten.
uint32_t drm_vblank_count_and_time(drm_device* dev, uint32_t pipe, sec_usec* time)
{
    if (!valid_pipe(dev, pipe))
        return 0;
    drm_vblank* vb = &dev->vblank[pipe];
    uint32_t count;
    int tries = 0;
    do {
        count = __atomic_load_n(&vb->count, __ATOMIC_SEQ_CST);
        *time = vb->time[count & 1];
    } while (count != __atomic_load_n(&vb->count, __ATOMIC_SEQ_CST) && ++tries < VBLANK_TIMESTAMP_TRIES);
    return count;
}

void drm_vblank_wait_one(drm_device* dev, uint32_t pipe)
{
    if (!valid_pipe(dev, pipe) || drm_vblank_get(dev, pipe))
        return;
    drm_vblank* vb = &dev->vblank[pipe];
    // Sampled after the get, since enabling may itself move the count by the frames missed.
    const uint32_t last = drm_vblank_count(dev, pipe);
    drm_wait_on_queue(&vb->queue, DRM_VBLANK_WAIT_TICKS, [&] { return drm_vblank_count(dev, pipe) != last; });
    drm_vblank_put(dev, pipe);
}

bool drm_handle_vblank(drm_device* dev, uint32_t pipe)
{
    if (!valid_pipe(dev, pipe))
        return false;
    drm_vblank* vb = &dev->vblank[pipe];
    irq_guard irqs;
    if (!vb->enabled)
        return false;
    update_count(dev, pipe, VBLANK_FROM_IRQ);
    wake_queue(vb);
    // Copied first because a put below can drop the last reference, and disable_and_save may then
    // move the count. Each event gives back the reference held for it.
    const uint32_t count = vb->count;
    const sec_usec time = vb->time[count & 1];
    for_each_due_event(dev, pipe, count, false, [&](drm_pending_vblank_event* e) {
        drm_vblank_put(dev, pipe);
        complete_event(e, count, time);
    });
    return true;
}

void drm_vblank_off(drm_device* dev, uint32_t pipe)
{
    if (!valid_pipe(dev, pipe))
        return;
    drm_vblank* vb = &dev->vblank[pipe];
    irq_guard irqs;
    if ((dev->driver->features & DRIVER_ATOMIC) || !vb->inmodeset)
        disable_and_save(dev, pipe);
    wake_queue(vb);
    // The reference keeps drm_vblank_get from switching the interrupt back on.
    if (!vb->inmodeset) {
        ++vb->refcount;
        vb->inmodeset = DRM_VBLANK_INMODESET;
    }
    sec_usec now;
    const uint32_t seq = drm_vblank_count_and_time(dev, pipe, &now);
    // Flushes the pipe's pending events, due or not, with the present count; otherwise they could
    // wait for an interrupt that has been switched off.
    for_each_due_event(dev, pipe, seq, true, [&](drm_pending_vblank_event* e) {
        drm_vblank_put(dev, pipe);
        complete_event(e, seq, now);
    });
}

void drm_vblank_on(drm_device* dev, uint32_t pipe)
{
    if (!valid_pipe(dev, pipe))
        return;
    drm_vblank* vb = &dev->vblank[pipe];
    irq_guard irqs;
    // Gives back the reference that drm_vblank_off or drm_crtc_vblank_reset took.
    if (vb->inmodeset) {
        --vb->refcount;
        vb->inmodeset = 0;
    }
    reset_timestamp(dev, pipe);
    // References taken before the off still count, so the interrupt comes back for them.
    if (vb->refcount)
        vblank_enable(dev, pipe);
}

void drm_vblank_pre_modeset(drm_device* dev, uint32_t pipe)
{
    if (!valid_pipe(dev, pipe))
        return;
    drm_vblank* vb = &dev->vblank[pipe];
    if (vb->inmodeset)
        return;
    vb->inmodeset = DRM_VBLANK_INMODESET;
    // A failed get leaves the REF bit clear, so drm_vblank_post_modeset puts only a reference that
    // was really taken.
    if (drm_vblank_get(dev, pipe) == 0)
        vb->inmodeset |= DRM_VBLANK_INMODESET_REF;
}

void drm_vblank_post_modeset(drm_device* dev, uint32_t pipe)
{
    if (!valid_pipe(dev, pipe))
        return;
    drm_vblank* vb = &dev->vblank[pipe];
    if (!vb->inmodeset)
        return;
    dev->vblank_disable_allowed = true;
    {
        irq_guard irqs;
        reset_timestamp(dev, pipe);
    }
    if (vb->inmodeset & DRM_VBLANK_INMODESET_REF)
        drm_vblank_put(dev, pipe);
    vb->inmodeset = 0;
}

// The caller must already hold a vblank reference for the event: drm_handle_vblank or
// drm_vblank_off drops it on delivery. Ownership passes to the list. With the present count as its
// sequence, the event is due at the next handled vblank.
void drm_vblank_arm_event(drm_device* dev, uint32_t pipe, drm_pending_vblank_event* event)
{
    event->pipe = pipe;
    event->sequence = drm_vblank_count(dev, pipe);
    irq_guard irqs;
    list_add_tail(&event->link, &dev->vblank_event_list);
}

// Delivers at once, without the list. No reference is dropped, unlike for an armed event.
void drm_vblank_send_event(drm_device* dev, uint32_t pipe, drm_pending_vblank_event* event)
{
    event->pipe = pipe;
    uint32_t seq = 0;
    sec_usec now;
    if (dev->num_crtcs > 0)
        seq = drm_vblank_count_and_time(dev, pipe, &now);
    else
        now = now_timestamp();
    complete_event(event, seq, now);
}

void drm_calc_timestamping_constants(drm_crtc* crtc, const drm_display_mode* mode)
{
    drm_device* dev = crtc->dev;
    const uint32_t pipe = crtc_pipe(crtc);
    if (!valid_pipe(dev, pipe))
        return;
    drm_vblank* vb = &dev->vblank[pipe];
    // Totals of 2200 x 1125 at 148500 kHz give 14814 ns a line and 16666666 ns a frame. The frame
    // is computed from the totals, as 1125 rounded lines would come to only 16665750 ns.
    if (mode->crtc_clock > 0) {
        const uint64_t clock = static_cast<uint64_t>(mode->crtc_clock);
        const uint64_t htotal = static_cast<uint32_t>(mode->crtc_htotal);
        const uint64_t vtotal = static_cast<uint32_t>(mode->crtc_vtotal);
        vb->linedur_ns = static_cast<int32_t>(htotal * NS_PER_MS / clock);
        uint64_t frame = htotal * vtotal * NS_PER_MS / clock;
        if (mode->flags & DRM_MODE_FLAG_INTERLACE)
            frame /= 2;   // one field
        vb->framedur_ns = static_cast<int32_t>(frame);
    } else {
        print_log("DRM Error crtc %u: Can't calculate constants, dotclock = 0!\n", crtc->base.id);
        // Zero makes update_count skip the division by the frame time.
        vb->linedur_ns = 0;
        vb->framedur_ns = 0;
    }
}

int drm_vblank_timestamp_from_scanoutpos(drm_device* dev, uint32_t pipe, int* max_error, sec_usec* time,
                                         uint32_t flags, const drm_display_mode* mode)
{
    if (pipe >= dev->num_crtcs) {
        print_log("DRM Error Invalid crtc %u\n", pipe);
        return -EINVAL;
    }
    if (!dev->driver->get_scanout_position) {
        print_log("DRM Error Called from driver w/o get_scanout_position()!?\n");
        return -EIO;
    }
    if (mode->crtc_clock == 0)
        return -EAGAIN;

    int vpos = 0, hpos = 0;
    uint64_t start = 0, end = 0;
    uint32_t status = 0;
    for (int i = 0; i < VBLANK_TIMESTAMP_TRIES; ++i) {
        status = dev->driver->get_scanout_position(dev, static_cast<int>(pipe), flags, &vpos, &hpos, &start, &end,
                                                   mode);
        if (!(status & DRM_SCANOUTPOS_VALID))
            return -EIO;
        // A reading is good enough when its span fits the caller's limit; otherwise the last try
        // is used. max_error then reports the span reached.
        if (end - start <= static_cast<uint64_t>(*max_error))
            break;
    }
    *max_error = static_cast<int>(end - start);

    // Inside the blank before the frame vpos is negative: the vblank began
    // before the reading.
    const int64_t position = static_cast<int64_t>(vpos) * mode->crtc_htotal + hpos;
    // With htotal 2200 and 148500 kHz, vpos 10 is 22000 pixels or 148148 ns, and the result lies
    // that much before end. vpos -5 gives -74074 ns, so the result lies after end.
    const int64_t delta_ns = position * static_cast<int64_t>(NS_PER_MS) / mode->crtc_clock;
    *time = ns_to_sec_usec(static_cast<int64_t>(end) - delta_ns);
    return (status & DRM_SCANOUTPOS_IN_VBLANK) ? VBLANK_TIME_FROM_SCANOUT | VBLANK_TIME_IN_BLANK
                                               : VBLANK_TIME_FROM_SCANOUT;
}

// ---- CRTC forms ----

void drm_crtc_vblank_reset(drm_crtc* crtc)
{
    drm_device* dev = crtc->dev;
    const uint32_t pipe = crtc_pipe(crtc);
    if (!valid_pipe(dev, pipe))
        return;
    drm_vblank* vb = &dev->vblank[pipe];
    irq_guard irqs;
    // Takes the same reference as drm_vblank_off, so drm_vblank_get fails on a disabled pipe until
    // drm_vblank_on, but leaves hardware and events alone.
    if (!vb->inmodeset) {
        ++vb->refcount;
        vb->inmodeset = DRM_VBLANK_INMODESET;
    }
}

int drm_crtc_vblank_get(drm_crtc* crtc) { return drm_vblank_get(crtc->dev, crtc_pipe(crtc)); }
void drm_crtc_vblank_put(drm_crtc* crtc) { drm_vblank_put(crtc->dev, crtc_pipe(crtc)); }
uint32_t drm_crtc_vblank_count(drm_crtc* crtc) { return drm_vblank_count(crtc->dev, crtc_pipe(crtc)); }
uint32_t drm_crtc_vblank_count_and_time(drm_crtc* crtc, sec_usec* time)
{
    return drm_vblank_count_and_time(crtc->dev, crtc_pipe(crtc), time);
}
void drm_crtc_vblank_wait_one(drm_crtc* crtc) { drm_vblank_wait_one(crtc->dev, crtc_pipe(crtc)); }
bool drm_crtc_handle_vblank(drm_crtc* crtc) { return drm_handle_vblank(crtc->dev, crtc_pipe(crtc)); }
void drm_crtc_vblank_off(drm_crtc* crtc) { drm_vblank_off(crtc->dev, crtc_pipe(crtc)); }
void drm_crtc_vblank_on(drm_crtc* crtc) { drm_vblank_on(crtc->dev, crtc_pipe(crtc)); }
void drm_crtc_vblank_arm_event(drm_crtc* crtc, drm_pending_vblank_event* event)
{
    drm_vblank_arm_event(crtc->dev, crtc_pipe(crtc), event);
}
void drm_crtc_vblank_send_event(drm_crtc* crtc, drm_pending_vblank_event* event)
{
    drm_vblank_send_event(crtc->dev, crtc_pipe(crtc), event);
}
