// The kernel-service layer: memory and mappings, the page window, mutex and
// wound/wait locks, busy-waits and sleeps, CPU facts and small utilities.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/lib/heap.h"
#include "platform/core.h"
#include "platform/cpu.h"

// ---- memory and mappings ----
void* alloc_kernel_zeroed(uint32_t size);
void free_kernel_memory(void* p);
// Size rounded up to 32 KiB, cleared; stores the physical address of the first page.
void* alloc_dma_buffer(uint32_t size, uint32_t* phys);
void* map_io_uncached(uint32_t phys, uint32_t size);
void* map_io_cached(uint32_t phys, uint32_t size);
void unmap_io(void* addr);
int set_pages_uncached(void* addr, uint32_t pages);
int set_pages_write_back(void* addr, uint32_t pages);
void* dup_memory(const void* src, size_t len);
struct fb_info;
// A zeroed record; with a private size, a zeroed private area behind it that
// the record's private pointer names. NULL when memory is short.
fb_info* alloc_fb_info(uint32_t private_size);
void free_fb_info(fb_info* info);
char* dup_string(const char* s);

// User memory: the range is checked (without overflow) before any byte moves;
// the result is the number of bytes not copied (all of them when refused).
uint32_t copy_to_user(void* user_dst, const void* src, uint32_t len);
uint32_t copy_from_user(void* dst, const void* user_src, uint32_t len);

// Deferred freeing: the node's second word receives the callback; the driver
// thread calls the callbacks in queue order after each pass, with interrupts
// enabled.
struct deferred_free_node {
    deferred_free_node* next;
    void (*callback)(deferred_free_node* node);
};
void queue_deferred_free(deferred_free_node* node, void (*callback)(deferred_free_node*));
void drain_deferred_free();

// Page store of a GEM object; created with a zeroed page array, or -12 as an
// error pointer when that array cannot be allocated.
struct backing_file {
    uint32_t* pages;      // physical page addresses, 0 when absent
    uint32_t page_count;
};
backing_file* create_backing_file(const char* name, uint64_t size);
void free_backing_file(backing_file* file);

// ---- page window: 256 slots of 4 KiB in 1 MiB of kernel address space ----
inline constexpr uint32_t PAGE_WINDOW_SLOTS = 256;
int init_page_window();
void* map_window_page(uint32_t phys_page);
void unmap_window_page(uint32_t phys_page);
void unmap_window_address(void* addr);

// ---- host mutexes ----
class mutex_guard {
public:
    explicit mutex_guard(host_mutex& m) : m_(m) { MutexLock(&m_); }
    ~mutex_guard() { MutexUnlock(&m_); }
    mutex_guard(const mutex_guard&) = delete;
    mutex_guard& operator=(const mutex_guard&) = delete;

private:
    host_mutex& m_;
};

// ---- wound/wait locks ----
struct ww_class {
    volatile uint32_t stamp;   // counter numbering acquire contexts
    const char* acquire_name;
    const char* mutex_name;
};

struct ww_acquire_context {
    uint32_t task;       // owner pid
    uint32_t stamp;      // smaller is older
    uint32_t acquired;   // locks held
};
static_assert(sizeof(ww_acquire_context) == 12);

struct ww_lock {
    host_mutex base;
    ww_acquire_context* ctx;   // holder, NULL when none
};
static_assert(sizeof(ww_lock) == 16);

void ww_acquire_init(ww_acquire_context* ctx, ww_class* klass);
void ww_lock_init(ww_lock* lock);
// 0 taken, -114 already held by ctx, -35 back off (ctx holds locks and the
// holder is older).
int ww_lock_acquire(ww_lock* lock, ww_acquire_context* ctx);
int ww_lock_acquire_interruptible(ww_lock* lock, ww_acquire_context* ctx);
int ww_lock_acquire_slow(ww_lock* lock, ww_acquire_context* ctx);
void ww_lock_release(ww_lock* lock);
bool ww_lock_is_locked(const ww_lock* lock);

// ---- time and CPU ----
extern uint32_t cache_line_size;   // 0 without CLFLUSH
extern uint32_t cpu_khz;
void delay_us(uint32_t us);
void delay_us_range(uint32_t min_us, uint32_t max_us);
// x / 2^32 seconds: callers pass microseconds x 0x10C7.
void delay_scaled_us(uint32_t x);
void spin_loops(uint32_t n);
void sleep_ms(uint32_t ms);
uint64_t get_time_ns();
void detect_cpu();

// ---- utilities ----
uint32_t greatest_common_divisor(uint32_t a, uint32_t b);
uint32_t count_bits(uint32_t v);
const void* find_byte_not_equal(const void* buf, uint8_t byte, size_t len);
uint32_t uint_to_float_bits(uint32_t v);
struct drm_crtc;
// 1: no output carries a mode option.
int get_output_mode_option(const char* output, char** option);
// End of a legacy CRTC mode set: nothing to do on this host.
void crtc_mode_set_done(drm_crtc* crtc);

struct index_pool {
    uint32_t* next;
    uint32_t head;
    uint32_t free;
    uint32_t size;
};
int index_pool_init(index_pool* pool, uint32_t count);
uint32_t index_pool_alloc(index_pool* pool);   // 1-based; 0 when none
int index_pool_free(index_pool* pool, uint32_t index);
void index_pool_destroy(index_pool* pool);
