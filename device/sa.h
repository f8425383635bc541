// The sub-allocator: small pieces of one pinned, CPU-mapped buffer handed out
// in address order around the buffer like a ring, each piece returning to the
// pool only after the fence it was freed with has signalled. The IB pool is
// the device's one instance; indirect buffers and GPU semaphores come from it.
#pragma once

#include <cstdint>

#include "device/ring.h"
#include "platform/core.h"

struct vazodu_device;
struct vazodu_bo;
struct vazodu_fence;

struct vazodu_sa_manager {
    // Submissions from several processes allocate and free at once; the
    // manager's lists and hole are changed only under this mutex, which is
    // never held across a fence wait.
    host_mutex lock;
    vazodu_bo* bo;
    // The link after which the next allocation is tried: a piece's olist
    // link, or &olist itself for "before the first piece".
    list_links* hole;
    list_links flist[VAZODU_NUM_RINGS];   // freed with an unsignalled fence, oldest first
    list_links olist;                     // every live piece in ascending offset order
    // Records of pieces that are gone, kept for the next pieces: a stream of
    // submissions takes and gives back one per IB.
    list_links spare;
    uint32_t spare_count;
    uint32_t size;
    uint64_t gpu_addr;
    void* cpu_ptr;
    uint32_t domain;
    uint32_t align;                       // also the largest alignment a piece may ask for
};

struct vazodu_sa_bo {
    list_links olist;
    list_links flist;
    vazodu_sa_manager* manager;
    uint32_t soffset;
    uint32_t eoffset;                     // soffset + size
    vazodu_fence* fence;                  // NULL while in use
};

inline uint64_t vazodu_sa_bo_gpu_addr(const vazodu_sa_bo* sa_bo)
{
    return sa_bo->manager->gpu_addr + sa_bo->soffset;
}
inline void* vazodu_sa_bo_cpu_addr(const vazodu_sa_bo* sa_bo)
{
    return static_cast<char*>(sa_bo->manager->cpu_ptr) + sa_bo->soffset;
}

int vazodu_sa_bo_manager_init(vazodu_device* rdev, vazodu_sa_manager* manager, uint32_t size, uint32_t align,
                              uint32_t domain, uint32_t flags);
void vazodu_sa_bo_manager_fini(vazodu_device* rdev, vazodu_sa_manager* manager);
int vazodu_sa_bo_manager_start(vazodu_device* rdev, vazodu_sa_manager* manager);
int vazodu_sa_bo_manager_suspend(vazodu_device* rdev, vazodu_sa_manager* manager);

// 0 with *sa_bo set, or a negative code with *sa_bo NULL: -22 for a request
// the manager can never hold (larger than it, or a stricter alignment), -12
// when the record cannot be allocated, or the fence wait's error (-35 on a
// lockup). Waits while every room is held by pieces still in use.
int vazodu_sa_bo_new(vazodu_device* rdev, vazodu_sa_manager* manager, vazodu_sa_bo** sa_bo, uint32_t size,
                     uint32_t align);
// The piece is reused only after fence signals (at once when fence is NULL
// or has signalled); clears *sa_bo.
void vazodu_sa_bo_free(vazodu_device* rdev, vazodu_sa_bo** sa_bo, vazodu_fence* fence);
