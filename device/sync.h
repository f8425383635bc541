// GPU semaphores and sync objects: work on one ring waits for another ring's
// work on the GPU where it can. A sync object keeps, per ring, the newest
// fence its consumer depends on; just before the consumer's commands those
// become semaphore pairs (the source ring signals, the target ring waits),
// or a CPU wait where a ring cannot take part or too many rings are involved.
#pragma once

#include <cstdint>

#include "device/ring.h"

struct vazodu_device;
struct vazodu_fence;
struct vazodu_sa_bo;
struct reservation_object;

inline constexpr uint32_t VAZODU_NUM_SYNCS = 4;

struct vazodu_semaphore {
    vazodu_sa_bo* sa_bo;                  // 8 bytes at alignment 8 in the IB pool
    int32_t waiters;                      // waits emitted minus signals emitted
    uint64_t gpu_addr;
};

struct vazodu_sync {
    vazodu_semaphore* semaphores[VAZODU_NUM_SYNCS];
    // Borrowed: their owners keep them alive until the consumer is scheduled.
    vazodu_fence* sync_to[VAZODU_NUM_RINGS];
    vazodu_fence* last_vm_update;
};

int vazodu_semaphore_create(vazodu_device* rdev, vazodu_semaphore** semaphore);
// The caller has reserved room on the ring.
bool vazodu_semaphore_emit_signal(vazodu_device* rdev, uint32_t ring, vazodu_semaphore* semaphore);
bool vazodu_semaphore_emit_wait(vazodu_device* rdev, uint32_t ring, vazodu_semaphore* semaphore);
void vazodu_semaphore_free(vazodu_device* rdev, vazodu_semaphore** semaphore, vazodu_fence* fence);

void vazodu_sync_create(vazodu_sync* sync);
void vazodu_sync_fence(vazodu_sync* sync, vazodu_fence* fence);
int vazodu_sync_resv(vazodu_device* rdev, vazodu_sync* sync, reservation_object* resv, bool shared);
// Under the ring mutex, with room reserved on the target ring: 0, -22 for a
// dependency on a ring that is not ready, or the error of a semaphore, a
// ring reservation or a CPU wait.
int vazodu_sync_rings(vazodu_device* rdev, vazodu_sync* sync, uint32_t ring);
void vazodu_sync_free(vazodu_device* rdev, vazodu_sync* sync, vazodu_fence* fence);
