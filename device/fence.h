// Fences of the rings: 64-bit sequence numbers per ring, of which the GPU
// writes the low 32 bits of the last completed one; emission, the completed
// sequence, waits with their time-outs and the lockup check.
#pragma once

#include <cstdint>

#include "device/ring.h"
#include "framework/drm/fence/drm_fence.h"
#include "host/workqueue.h"

struct vazodu_device;

inline constexpr long VAZODU_WAIT_NO_TIMEOUT = 0x7fffffff;
inline constexpr uint32_t VAZODU_FENCE_LOCKUP_CHECK_TICKS = 50;
// Bound of the publish loop of the completed sequence.
inline constexpr int VAZODU_FENCE_WAIT_ROUNDS = 12;
// The byte offset of ring i's fence word in the writeback page is this + 4 i.
inline constexpr uint32_t VAZODU_WB_FENCE_OFFSET = 3072;
// Fence counts above this are reported as this.
inline constexpr uint32_t VAZODU_FENCE_COUNT_MAX = 0x10000000;
// Released fence records kept for the next emissions; the heap gets back
// those beyond it (a burst of releases outgrows what emission takes again).
inline constexpr uint32_t VAZODU_FENCE_POOL_MAX = 64;

struct vazodu_fence {
    fence base;              // first: the generic layer's record
    vazodu_device* rdev;
    uint64_t seq;
    uint32_t ring;
    bool is_vm_update;
};

enum : uint32_t {
    VAZODU_FENCE_LOCKUP_ARMED = 0x1,
};

// Records of emitted fences whose deferred free has run: no lockless reader
// can still hold one, so emission takes them again. Linked through the
// records' free nodes; changed with interrupts disabled, as the driver
// thread gives records back while a submission emits. Closed (records go
// back to the heap) outside the fence driver's init and fini, so a record
// released after the teardown is not kept.
struct vazodu_fence_pool {
    deferred_free_node* records;
    uint32_t count;
    bool open;
};

struct vazodu_fence_driver {
    vazodu_device* rdev;
    uint32_t scratch_reg;                  // 0: the ring writes memory; 0xffffffff: never assigned
    uint64_t gpu_addr;
    volatile uint32_t* cpu_addr;           // NULL while the ring has no location
    // [own ring]: last emitted; [other]: newest of that ring already waited for.
    uint64_t sync_seq[VAZODU_NUM_RINGS];
    volatile uint64_t last_seq;            // newest completed; 64-bit atomics only
    bool initialized;
    delayed_work_item lockup_work;
    volatile uint32_t lockup_flags;        // VAZODU_FENCE_LOCKUP_ARMED
};

extern const fence_ops vazodu_fence_ops;

// ---- life ----
int vazodu_fence_emit(vazodu_device* rdev, vazodu_fence** fence, uint32_t ring);
vazodu_fence* vazodu_fence_ref(vazodu_fence* fence);
void vazodu_fence_unref(vazodu_fence** fence);

// ---- tests ----
bool vazodu_fence_signaled(vazodu_fence* fence);
bool vazodu_fence_seq_signaled(vazodu_device* rdev, uint64_t seq, uint32_t ring);
bool vazodu_fence_any_seq_signaled(vazodu_device* rdev, const uint64_t* seq);
uint32_t vazodu_fence_count_emitted(vazodu_device* rdev, uint32_t ring);
bool vazodu_fence_need_sync(vazodu_fence* fence, uint32_t dst_ring);
void vazodu_fence_note_sync(vazodu_fence* fence, uint32_t dst_ring);

// ---- waits: timeouts in ticks, VAZODU_WAIT_NO_TIMEOUT for none ----
// The remaining ticks (at least 1) when a target completed, 0 when the time
// ran out, -35 when a GPU reset is needed.
long vazodu_fence_wait_seq_timeout(vazodu_device* rdev, const uint64_t* target_seq, bool intr, long timeout);
long vazodu_fence_wait_timeout(vazodu_fence* fence, bool intr, long timeout);
int vazodu_fence_wait(vazodu_fence* fence, bool intr);
int vazodu_fence_wait_any(vazodu_device* rdev, vazodu_fence** fences, bool intr);
// Waits for the oldest outstanding fence of the ring: 0, -2 when none is
// outstanding, or the wait's error.
int vazodu_fence_wait_next(vazodu_device* rdev, uint32_t ring);
int vazodu_fence_wait_empty(vazodu_device* rdev, uint32_t ring);

// ---- processing and driver life ----
// Safe in interrupt context.
void vazodu_fence_process(vazodu_device* rdev, uint32_t ring);
int vazodu_fence_driver_init(vazodu_device* rdev);
int vazodu_fence_driver_start_ring(vazodu_device* rdev, uint32_t ring);
void vazodu_fence_driver_fini(vazodu_device* rdev);
void vazodu_fence_driver_force_completion(vazodu_device* rdev, uint32_t ring);
int vazodu_fence_nop();

// The fence location: writeback memory or the scratch register.
void vazodu_fence_write(vazodu_device* rdev, uint32_t seq, uint32_t ring);
uint32_t vazodu_fence_read(vazodu_device* rdev, uint32_t ring);

inline vazodu_fence* to_vazodu_fence(fence* f) { return reinterpret_cast<vazodu_fence*>(f); }
