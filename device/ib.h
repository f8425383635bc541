// Indirect buffers: blocks of commands outside the ring that a ring tells its
// engine to run. All come from the IB pool, a 1 MiB sub-allocator in GTT;
// scheduling puts the syncs, the VM switch, the execution and the fence on
// the ring in one contiguous run.
#pragma once

#include <cstdint>

#include "device/sync.h"

struct vazodu_device;
struct vazodu_fence;
struct vazodu_ring;
struct vazodu_sa_bo;
struct vazodu_vm;

inline constexpr uint32_t VAZODU_IB_POOL_SIZE = 0x100000;
inline constexpr uint32_t VAZODU_IB_POOL_ALIGN = 4096;
inline constexpr uint32_t VAZODU_IB_ALIGN = 256;
// Every VM maps the whole pool here.
inline constexpr uint64_t VAZODU_VA_IB_OFFSET = 0x100000;
// The largest IB a submission may carry, in words.
inline constexpr uint32_t VAZODU_IB_MAX_DW = 0x10000;

struct vazodu_ib {
    vazodu_sa_bo* sa_bo;
    uint32_t length_dw;                   // set by the producer; 0: nothing to run
    uint64_t gpu_addr;
    uint32_t* ptr;
    uint32_t ring;
    vazodu_fence* fence;                  // NULL until scheduled
    vazodu_vm* vm;
    bool is_const_ib;
    vazodu_sync sync;
};

// Room a family's IB execution may take beside the IB packet for the state
// it gives every user IB on the graphics ring before it runs.
inline constexpr uint32_t VAZODU_IB_START_MAX_DW = 128;

int vazodu_ib_get(vazodu_device* rdev, uint32_t ring, vazodu_ib* ib, vazodu_vm* vm, uint32_t size);
void vazodu_ib_free(vazodu_device* rdev, vazodu_ib* ib);
int vazodu_ib_schedule(vazodu_device* rdev, vazodu_ib* ib, vazodu_ib* const_ib, bool hdp_flush);
int vazodu_ib_pool_init(vazodu_device* rdev);
void vazodu_ib_pool_fini(vazodu_device* rdev);
int vazodu_ib_ring_tests(vazodu_device* rdev);

// The values the CP's ring and IB tests store into a scratch register.
inline constexpr uint32_t VAZODU_TEST_START = 0xCAFEDEAD;
inline constexpr uint32_t VAZODU_TEST_DONE = 0xDEADBEEF;
// Polls the scratch register until it reads VAZODU_TEST_DONE, at most the
// device's timeout in microseconds; `value` gets the last read.
bool vazodu_wait_test_done(vazodu_device* rdev, uint32_t scratch, uint32_t* value);
// The IB test on a scratch register: `fill` writes the words that store
// VAZODU_TEST_DONE into `scratch` and answers how many it wrote (at most 64);
// the IB runs on `ring` and the register must then hold the value. With a
// `timeout` in ticks a fence that does not signal in time fails with -110.
int vazodu_scratch_ib_test(vazodu_device* rdev, uint32_t ring, uint32_t (*fill)(uint32_t* words, uint32_t scratch),
                           long timeout = 0x7fffffff);
// The ring test on a scratch register: the words `fill` writes (at most
// VAZODU_TEST_RING_MAX_DW) go straight onto the ring.
inline constexpr uint32_t VAZODU_TEST_RING_MAX_DW = 8;
int vazodu_scratch_ring_test(vazodu_device* rdev, vazodu_ring* ring, uint32_t (*fill)(uint32_t* words, uint32_t scratch));
