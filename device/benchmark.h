// The buffer-move benchmark and the self-tests of the copy engines and the
// inter-ring semaphores, run at the end of the bring-up when asked for.
#pragma once

#include <cstdint>

struct vazodu_device;
struct vazodu_fence;
struct vazodu_bo;

// The benchmark to run ("-b" sets it before the load), 0 for none.
extern uint32_t vazodu_benchmark_test;

void vazodu_benchmark(vazodu_device* rdev, uint32_t test);
void vazodu_benchmark_move(vazodu_device* rdev, uint32_t size, uint32_t sdomain, uint32_t ddomain);

// Bit 0 of vazodu_test_mode.
void vazodu_test_moves(vazodu_device* rdev);
// Method 0 DMA, 1 blit.
void vazodu_test_copy_moves(vazodu_device* rdev, int method);
// Bit 1 of vazodu_test_mode.
void vazodu_test_syncing(vazodu_device* rdev);
void vazodu_test_ring_sync(vazodu_device* rdev, uint32_t ring_a, uint32_t ring_b);
void vazodu_test_ring_sync3(vazodu_device* rdev, uint32_t ring_a, uint32_t ring_b, uint32_t ring_c);
int vazodu_test_emit_fence(vazodu_device* rdev, uint32_t ring, vazodu_fence** fence);

// A pinned kernel buffer and its GPU address: 0, a creation error, or 1
// when it was created but could not be pinned (it is then still to release).
int vazodu_test_bo_create_pinned(vazodu_device* rdev, uint32_t size, uint32_t domain, vazodu_bo** bo, uint64_t* addr);
// Unpins (when pinned) and drops a buffer of the tests; NULL is left alone.
void vazodu_test_bo_release(vazodu_bo** bo);
