// Command rings: circular buffers of 32-bit words in GTT memory that one GPU
// engine consumes. Producers reserve words, write them and commit (or undo);
// the commit pads to the ring's alignment and publishes the write pointer.
#pragma once

#include <cstdint>

struct vazodu_device;
struct vazodu_ring;
struct vazodu_bo;
struct vazodu_fence;
struct vazodu_ib;
struct vazodu_cs_parser;
struct vazodu_semaphore;

// Ring numbers.
enum : uint32_t {
    VAZODU_RING_GFX = 0,
    VAZODU_RING_CP1 = 1,
    VAZODU_RING_CP2 = 2,
    VAZODU_RING_DMA = 3,
    VAZODU_RING_DMA1 = 4,
    VAZODU_RING_UVD = 5,
    VAZODU_RING_VCE1 = 6,
    VAZODU_RING_VCE2 = 7,
    VAZODU_NUM_RINGS = 8,
};

// The operations of one ring type; the family's dispatch table holds one
// pointer per ring number (NULL where the family has no such ring). Slots a
// ring type does not need stay NULL.
struct vazodu_ring_ops {
    // Read pointer in words, from the writeback page or a register.
    uint32_t (*get_rptr)(vazodu_device* rdev, vazodu_ring* ring);
    uint32_t (*get_wptr)(vazodu_device* rdev, vazodu_ring* ring);
    // Publishes ring->wptr to the engine: the last step of every commit.
    void (*set_wptr)(vazodu_device* rdev, vazodu_ring* ring);
    int (*ib_parse)(vazodu_device* rdev, vazodu_ib* ib);
    int (*cs_parse)(vazodu_cs_parser* parser);
    void (*ib_execute)(vazodu_device* rdev, vazodu_ib* ib);
    // Makes the engine store the fence's low 32 bits and raise an interrupt.
    void (*emit_fence)(vazodu_device* rdev, vazodu_fence* fence);
    void (*hdp_flush)(vazodu_device* rdev, vazodu_ring* ring);
    bool (*emit_semaphore)(vazodu_device* rdev, vazodu_ring* ring, vazodu_semaphore* semaphore, bool wait);
    void (*vm_flush)(vazodu_device* rdev, vazodu_ring* ring, uint32_t vm_id, uint64_t pd_addr);
    int (*ring_test)(vazodu_device* rdev, vazodu_ring* ring);
    int (*ib_test)(vazodu_device* rdev, vazodu_ring* ring);
    bool (*is_lockup)(vazodu_device* rdev, vazodu_ring* ring);
    void (*ring_start)(vazodu_device* rdev, vazodu_ring* ring);
    void* spare14;
    void* spare15;
};
static_assert(sizeof(vazodu_ring_ops) == 16 * sizeof(void*));

struct vazodu_ring {
    vazodu_bo* ring_obj;                   // GTT buffer; NULL before init and after fini
    volatile uint32_t* ring;               // CPU view of the words
    uint32_t rptr_offs;                    // byte offset of the rptr slot in the writeback page
    uint32_t rptr_save_reg;                // where the engine saves its position, 0 for none
    uint64_t next_rptr_gpu_addr;
    volatile uint32_t* next_rptr_cpu_addr;
    uint32_t wptr;                         // next word to write
    uint32_t wptr_old;                     // wptr when the current reservation began
    uint32_t ring_size;                    // bytes, a power of two
    uint32_t ring_free_dw;
    int32_t count_dw;                      // words the current reservation still allows
    volatile uint32_t last_rptr;           // the stall test's memory
    volatile uint64_t last_activity;       // tick_count64 at the last progress (64-bit atomics)
    uint64_t gpu_addr;
    uint32_t align_mask;                   // commits pad wptr to a multiple of align_mask + 1
    uint32_t ptr_mask;                     // ring_size / 4 - 1
    bool ready;
    uint32_t nop;                          // fill word of the commit's padding
    uint32_t idx;                          // ring number
    uint64_t last_semaphore_signal_addr;
    uint64_t last_semaphore_wait_addr;
    // Used only by the families (compute queues).
    uint32_t me;
    uint32_t pipe;
    uint32_t queue;
    vazodu_bo* mqd_obj;
    uint64_t mqd_gpu_addr;
    uint32_t doorbell_index;
    uint32_t wptr_offs;
};

// Milliseconds without read-pointer progress before a ring counts as stalled;
// 0 or less turns the stall test off.
extern int vazodu_lockup_timeout;

// Out of line: the message of a producer writing past its reservation.
void vazodu_ring_report_overrun();

// Stores one word at wptr. A producer that writes more than it reserved gets
// the message for each extra word; the word is written all the same.
inline void vazodu_ring_write(vazodu_ring* ring, uint32_t v)
{
    if (ring->count_dw <= 0) [[unlikely]]
        vazodu_ring_report_overrun();
    ring->ring[ring->wptr] = v;
    ring->wptr = (ring->wptr + 1) & ring->ptr_mask;
    ring->count_dw--;
    ring->ring_free_dw--;
}

// Takes the ring mutex and reserves ndw words: 0 with the mutex held, or the
// error with it released.
int vazodu_ring_lock(vazodu_device* rdev, vazodu_ring* ring, uint32_t ndw);
// The same with the ring mutex already held: 0, -12 when ndw exceeds the
// ring, or the fence wait's error while the ring does not drain.
int vazodu_ring_alloc(vazodu_device* rdev, vazodu_ring* ring, uint32_t ndw);
void vazodu_ring_commit(vazodu_device* rdev, vazodu_ring* ring, bool hdp_flush);
void vazodu_ring_unlock_commit(vazodu_device* rdev, vazodu_ring* ring, bool hdp_flush);
void vazodu_ring_undo(vazodu_ring* ring);
void vazodu_ring_unlock_undo(vazodu_device* rdev, vazodu_ring* ring);
void vazodu_ring_free_size(vazodu_device* rdev, vazodu_ring* ring);
void vazodu_ring_lockup_update(vazodu_device* rdev, vazodu_ring* ring);
bool vazodu_ring_test_lockup(vazodu_device* rdev, vazodu_ring* ring);
bool vazodu_ring_supports_scratch_reg(vazodu_device* rdev, vazodu_ring* ring);
// Marks ring `index` ready and runs the family's test of it; a ring that
// fails the test is marked not ready again. The test's code.
int vazodu_ring_start_test(vazodu_device* rdev, uint32_t index);
// Saves the words the engine has not consumed; the word count, 0 when
// nothing was saved (*data NULL then).
uint32_t vazodu_ring_backup(vazodu_device* rdev, vazodu_ring* ring, uint32_t** data);
// Writes saved words back and releases them: 0, or the lock's error (the
// words then stay with the caller).
int vazodu_ring_restore(vazodu_device* rdev, vazodu_ring* ring, uint32_t size, uint32_t* data);
// Gives back words from vazodu_ring_backup that will not be restored.
void vazodu_ring_backup_free(uint32_t size, uint32_t* data);
int vazodu_ring_init(vazodu_device* rdev, vazodu_ring* ring, uint32_t ring_size, uint32_t rptr_offs, uint32_t nop);
void vazodu_ring_fini(vazodu_device* rdev, vazodu_ring* ring);
