// The Evergreen DMA ring (ring 3 of the Evergreen, SUMO and BTC tables):
// fences with an HDP flush, IB scheduling, page copies and the lockup test.
// Pointers, ring and IB tests and semaphores are the R600 engine's.
#pragma once

#include <cstdint>

struct reservation_object;
struct vazodu_device;
struct vazodu_fence;
struct vazodu_ib;
struct vazodu_ring;
struct vazodu_ring_ops;

extern const vazodu_ring_ops evergreen_dma_ring_ops;

void evergreen_dma_fence_emit(vazodu_device* rdev, vazodu_fence* fence);
void evergreen_dma_ib_execute(vazodu_device* rdev, vazodu_ib* ib);
// The fence of the copy, or an error code in its place (ERR_PTR).
vazodu_fence* evergreen_copy_dma(vazodu_device* rdev, uint64_t src, uint64_t dst, uint32_t num_gpu_pages,
                                 reservation_object* resv);
bool evergreen_dma_is_lockup(vazodu_device* rdev, vazodu_ring* ring);
