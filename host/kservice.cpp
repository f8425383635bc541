// Kernel services: memory and mappings, user copies, deferred freeing, CPU
// facts and small utilities.
#include "host/kservice.h"

#include <bit>

#include "host/lib/errno.h"
#include "host/lib/string.h"

uint32_t cache_line_size;
uint32_t cpu_khz;

namespace {

constexpr uint32_t PAGE_SIZE = 4096;
constexpr uint32_t DMA_GRANULE = 32 * 1024;

}  // namespace

// ---- memory and mappings ----

void* alloc_kernel_zeroed(uint32_t size)
{
    void* p = KernelAlloc(size);
    if (p)
        memset(p, 0, size);
    return p;
}

void free_kernel_memory(void* p) { KernelFree(p); }

void* alloc_dma_buffer(uint32_t size, uint32_t* phys)
{
    // Summed in 64 bits so the round-up cannot wrap: 1 gives 32768 and 40000 gives 65536. Size 0
    // stays 0 and sizes above 0xFFFF8000 reach 4 GiB; both are refused below.
    const uint64_t rounded = (static_cast<uint64_t>(size) + DMA_GRANULE - 1) / DMA_GRANULE * DMA_GRANULE;
    if (rounded == 0 || rounded > UINT32_MAX)
        return nullptr;
    void* p = alloc_kernel_zeroed(static_cast<uint32_t>(rounded));
    // On failure *phys keeps its old value, so callers must test the returned pointer.
    if (p && phys)
        *phys = GetPgAddr(p);
    return p;
}

void* map_io_uncached(uint32_t phys, uint32_t size) { return MapIoMem(phys, size, PG_UNCACHED); }
void* map_io_cached(uint32_t phys, uint32_t size) { return MapIoMem(phys, size, PG_CACHED); }
void unmap_io(void* addr) { FreeKernelSpace(addr); }

int set_pages_uncached(void* addr, uint32_t pages) { return 0; }
int set_pages_write_back(void* addr, uint32_t pages) { return 0; }

void* dup_memory(const void* src, size_t len)
{
    void* p = kmalloc(len);
    if (p)
        memcpy(p, src, len);
    return p;
}

char* dup_string(const char* s)
{
    return static_cast<char*>(dup_memory(s, strlen(s) + 1));
}

// ---- user memory ----

namespace {

// Moves nothing unless every byte of the user side lies in the user range, so
// a caller can never make the driver copy kernel memory on its behalf.
uint32_t copy_user(void* dst, const void* src, uint32_t len, const void* user_side)
{
    // An empty copy succeeds before the range check, whatever the pointers are.
    if (len == 0)
        return 0;
    if (!user_range_ok(reinterpret_cast<uintptr_t>(user_side), len))
        return len;
    memcpy(dst, src, len);
    return 0;
}

}  // namespace

uint32_t copy_to_user(void* user_dst, const void* src, uint32_t len) { return copy_user(user_dst, src, len, user_dst); }

uint32_t copy_from_user(void* dst, const void* user_src, uint32_t len)
{
    return copy_user(dst, user_src, len, user_src);
}

// ---- deferred freeing ----

namespace {

// FIFO: head and the link field of the last node.
deferred_free_node* deferred_head;
deferred_free_node** deferred_tail = &deferred_head;

}  // namespace

void queue_deferred_free(deferred_free_node* node, void (*callback)(deferred_free_node*))
{
    node->callback = callback;
    node->next = nullptr;
    // The node is complete before it is linked. The two writes that follow belong together: an
    // interrupt queueing between them would overwrite the link just made.
    irq_guard irqs;
    *deferred_tail = node;
    deferred_tail = &node->next;
}

void drain_deferred_free()
{
    deferred_free_node* node;
    {
        irq_guard irqs;
        node = deferred_head;
        deferred_head = nullptr;
        // The tail must return to the head field, or the next append would write into a node that
        // its callback may have freed. Callbacks run outside the guard, and a node they queue
        // lands on the new list and waits for the next drain.
        deferred_tail = &deferred_head;
    }
    while (node) {
        deferred_free_node* next = node->next;   // the callback may free the node
        node->callback(node);
        node = next;
    }
}

// ---- GEM page stores ----

backing_file* create_backing_file(const char* name, uint64_t size)
{
    // Rounds down, so a partial last page gets no entry: 8191 bytes give 1. Failures come back as
    // error pointers, not NULL.
    const uint64_t pages = size / PAGE_SIZE;
    if (pages > UINT32_MAX)
        return ERR_PTR<backing_file>(-ENOMEM);
    auto* file = kzalloc_record<backing_file>();
    if (!file)
        return ERR_PTR<backing_file>(-ENOMEM);
    file->page_count = static_cast<uint32_t>(pages);
    file->pages = static_cast<uint32_t*>(kcalloc(file->page_count, sizeof(uint32_t)));
    if (!file->pages) {
        kfree(file);
        return ERR_PTR<backing_file>(-ENOMEM);
    }
    return file;
}

void free_backing_file(backing_file* file)
{
    // Takes the error pointer of a failed create as well as NULL. Just the array and the record
    // are freed; the pages whose addresses it holds are not released here.
    if (IS_ERR_OR_NULL(file))
        return;
    kfree(file->pages);
    kfree(file);
}

// ---- CPU facts ----

void detect_cpu()
{
    constexpr uint32_t EDX_CLFLUSH = 1u << 19;
    uint32_t eax, ebx, ecx, edx;
    cpuid(1, &eax, &ebx, &ecx, &edx);
    // EBX bits 15:8 give the CLFLUSH line size in 8-byte units.
    cache_line_size = (edx & EDX_CLFLUSH) ? ((ebx >> 8) & 0xFF) * 8 : 0;
    cpu_khz = static_cast<uint32_t>(GetCpuFreq() / 1000);
}

// ---- utilities ----

uint32_t greatest_common_divisor(uint32_t a, uint32_t b)
{
    // Euclid's algorithm: 12 and 18 become (18, 12), (12, 6), (6, 0), giving 6. If one argument is
    // 0 the result is the other.
    while (b) {
        uint32_t r = a % b;
        a = b;
        b = r;
    }
    return a;
}

uint32_t count_bits(uint32_t v) { return static_cast<uint32_t>(std::popcount(v)); }

const void* find_byte_not_equal(const void* buf, uint8_t byte, size_t len)
{
    auto* p = static_cast<const uint8_t*>(buf);
    const uint8_t* end = p + len;
    if (len > 16) {
        // Word-wise over the aligned middle, then byte-wise in the last word.
        const uint32_t pattern = byte * 0x01010101u;
        // Steps bytewise to a 4-byte boundary, so the word loop reads aligned.
        while (p < end && (reinterpret_cast<uintptr_t>(p) & 3))
            if (*p++ != byte)
                return p - 1;
        while (end - p >= 4) {
            uint32_t w;
            memcpy(&w, p, 4);
            // Leaves p at the start of the differing word, and the byte loop below finds the exact
            // position. That loop also covers the last 1 to 3 bytes and whole buffers of up to 16.
            if (w != pattern)
                break;
            p += 4;
        }
    }
    for (; p < end; ++p)
        if (*p != byte)
            return p;
    return nullptr;
}

uint32_t uint_to_float_bits(uint32_t v)
{
    if (v == 0)
        return 0;
    constexpr uint32_t MANTISSA_BITS = 23;
    constexpr uint32_t EXPONENT_BIAS = 127;
    // The top set bit sets the exponent and is then masked out of the mantissa, being implicit in
    // the format. For 10, msb is 3, the exponent field 130 and the result 0x41200000. Values wider
    // than 24 bits lose their low bits without rounding: 0x1FFFFFF gives 0x4BFFFFFF. Zero has no
    // top bit, hence the early return.
    const uint32_t msb = 31 - static_cast<uint32_t>(std::countl_zero(v));
    const uint32_t mantissa = msb > MANTISSA_BITS ? v >> (msb - MANTISSA_BITS) : v << (MANTISSA_BITS - msb);
    return (msb + EXPONENT_BIAS) << MANTISSA_BITS | (mantissa & ((1u << MANTISSA_BITS) - 1));
}

int get_output_mode_option(const char* output, char** option) { return 1; }

void crtc_mode_set_done(drm_crtc* crtc) {}

// ---- index pool ----

int index_pool_init(index_pool* pool, uint32_t count)
{
    if (!pool)
        return -EINVAL;
    pool->next = static_cast<uint32_t*>(kcalloc(count, sizeof(uint32_t)));
    if (!pool->next)
        return -ENOMEM;
    // Threads a free list through the array: 4 entries hold 1, 2, 3, 0. The final 0 is no end
    // marker, since 0 is a valid slot; the free count tells when the pool is empty.
    for (uint32_t i = 0; i < count; ++i)
        pool->next[i] = i + 1 < count ? i + 1 : 0;
    pool->head = 0;
    pool->free = count;
    pool->size = count;
    return 0;
}

uint32_t index_pool_alloc(index_pool* pool)
{
    irq_guard irqs;
    if (pool->free == 0)
        return 0;
    uint32_t index = pool->head;
    pool->head = pool->next[index];
    --pool->free;
    // Handed out one higher than the slot, so that 0 can mean exhausted. A fresh pool gives 1
    // first.
    return index + 1;
}

int index_pool_free(index_pool* pool, uint32_t index)
{
    if (index == 0 || index > pool->size)
        return -1;
    irq_guard irqs;
    // Pushes the slot on the front, so the index freed last is handed out next: with head 5,
    // freeing 3 sets next[2] to 5 and head to 2. Nothing records which indices are out, so the
    // caller must return each one just once.
    pool->next[index - 1] = pool->head;
    pool->head = index - 1;
    ++pool->free;
    return 0;
}

void index_pool_destroy(index_pool* pool)
{
    kfree(pool->next);
    pool->next = nullptr;
    // With both counts at 0, a later alloc returns 0 and a later free returns -1 without touching
    // the released array.
    pool->free = pool->size = 0;
}
