// A small segregated-fit heap over KernelAlloc. Blocks up to 2 KiB come from
// per-class free lists carved out of 64 KiB chunks; larger ones are whole
// KernelAlloc allocations. Every block carries a 16-byte header so kfree and
// krealloc know its class and size. The free lists are touched with interrupts
// disabled: on the driver's one CPU that excludes every other user of them,
// interrupt handlers included. Chunks come from the host outside that section;
// two tasks refilling one class at once only leave more free blocks.
#include "host/lib/heap.h"

#include "host/lib/string.h"
#include "platform/core.h"
#include "platform/cpu.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define HEAP_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define HEAP_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define HEAP_POISON(p, n) ((void)(p), (void)(n))
#define HEAP_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace {

constexpr uint32_t HEADER = 16;
constexpr uint32_t CLASS_COUNT = 8;   // 16, 32, ..., 2048 bytes of payload
constexpr uint32_t CHUNK = 64 * 1024;
constexpr uint32_t LARGE = 0xFF;
constexpr uint32_t MAGIC_USED = 0x6b6d656d;   // "memk"
constexpr uint32_t MAGIC_FREE = 0x65657266;   // "free"

struct block_header {
    uint32_t magic;
    uint32_t klass;   // size class, or LARGE
    uint32_t size;    // requested payload bytes
    uint32_t alloc;   // bytes reserved behind the header
};
static_assert(sizeof(block_header) == HEADER);

struct free_block {
    free_block* next;
};

free_block* free_lists[CLASS_COUNT];
uint32_t live_blocks;   // changed with interrupts off
uint32_t chunk_count;   // chunks are kept for reuse, never given back

uint32_t class_payload(uint32_t klass) { return 16u << klass; }

uint32_t class_of(size_t size)
{
    uint32_t k = 0;
    while (k < CLASS_COUNT && class_payload(k) < size)
        ++k;
    return k;
}

block_header* header_of(void* p) { return reinterpret_cast<block_header*>(static_cast<char*>(p) - HEADER); }

// Carves a fresh chunk into blocks of one class; false when the host is out.
bool refill(uint32_t klass)
{
    char* chunk = static_cast<char*>(KernelAlloc(CHUNK));
    if (!chunk)
        return false;
    uint32_t stride = HEADER + class_payload(klass);
    irq_guard irqs;
    ++chunk_count;
    for (uint32_t off = 0; off + stride <= CHUNK; off += stride) {
        auto* h = reinterpret_cast<block_header*>(chunk + off);
        h->magic = MAGIC_FREE;
        h->klass = klass;
        auto* b = reinterpret_cast<free_block*>(chunk + off + HEADER);
        b->next = free_lists[klass];
        free_lists[klass] = b;
        HEAP_POISON(reinterpret_cast<char*>(b) + sizeof(free_block), class_payload(klass) - sizeof(free_block));
    }
    return true;
}

void* alloc_small(uint32_t klass, size_t size)
{
    for (;;) {
        {
            irq_guard irqs;
            free_block* b = free_lists[klass];
            if (b) {
                HEAP_UNPOISON(b, class_payload(klass));
                free_lists[klass] = b->next;
                block_header* h = header_of(b);
                h->magic = MAGIC_USED;
                h->size = static_cast<uint32_t>(size);
                h->alloc = class_payload(klass);
                HEAP_POISON(reinterpret_cast<char*>(b) + size, class_payload(klass) - size);
                ++live_blocks;
                return b;
            }
        }
        if (!refill(klass))
            return nullptr;
    }
}

void* alloc_large(size_t size)
{
    uint64_t total = (static_cast<uint64_t>(size) + HEADER + 4095) & ~uint64_t(4095);
    if (total > 0x7FFFF000u)
        return nullptr;
    auto* h = static_cast<block_header*>(KernelAlloc(static_cast<uint32_t>(total)));
    if (!h)
        return nullptr;
    h->magic = MAGIC_USED;
    h->klass = LARGE;
    h->size = static_cast<uint32_t>(size);
    h->alloc = static_cast<uint32_t>(total - HEADER);
    irq_guard irqs;
    ++live_blocks;
    return reinterpret_cast<char*>(h) + HEADER;
}

}  // namespace

kheap_usage kheap_in_use()
{
    irq_guard irqs;
    return {live_blocks, chunk_count * (CHUNK / 4096)};
}

void* kmalloc(size_t size)
{
    if (size == 0)
        size = 1;
    uint32_t klass = class_of(size);
    return klass < CLASS_COUNT ? alloc_small(klass, size) : alloc_large(size);
}

void* kzalloc(size_t size)
{
    void* p = kmalloc(size);
    if (p)
        memset(p, 0, size ? size : 1);
    return p;
}

void* kcalloc(size_t count, size_t size)
{
    uint64_t total = static_cast<uint64_t>(count) * size;
    if (total > 0x7FFFFFFFu)
        return nullptr;
    return kzalloc(static_cast<size_t>(total));
}

namespace {

// The header of a block this heap handed out and has not taken back, or NULL
// for a double free or a foreign pointer: those are refused rather than let
// corrupt the free lists. Large blocks start a KernelAlloc page.
block_header* live_header(void* p)
{
    if (!p || reinterpret_cast<uintptr_t>(p) % 16)
        return nullptr;
    block_header* h = header_of(p);
    if (h->magic != MAGIC_USED)
        return nullptr;
    if (h->klass == LARGE)
        return reinterpret_cast<uintptr_t>(h) % 4096 == 0 ? h : nullptr;
    return h->klass < CLASS_COUNT ? h : nullptr;
}

}  // namespace

void kfree(void* p)
{
    block_header* h = live_header(p);
    if (!h)
        return;
    if (h->klass == LARGE) {
        {
            irq_guard irqs;
            --live_blocks;
        }
        h->magic = MAGIC_FREE;
        KernelFree(h);
        return;
    }
    HEAP_UNPOISON(p, class_payload(h->klass));
    irq_guard irqs;
    --live_blocks;
    h->magic = MAGIC_FREE;
    auto* b = static_cast<free_block*>(p);
    b->next = free_lists[h->klass];
    free_lists[h->klass] = b;
    HEAP_POISON(static_cast<char*>(p) + sizeof(free_block), class_payload(h->klass) - sizeof(free_block));
}

void* krealloc(void* p, size_t size)
{
    if (!p)
        return kmalloc(size);
    block_header* h = live_header(p);
    if (!h)
        return nullptr;
    if (size == 0)
        size = 1;
    if (size <= h->alloc) {
        // Fits where it is; in a small block the bytes beyond the new size
        // become unaddressable (large blocks go back to the host unpoisoned).
        if (h->klass != LARGE) {
            HEAP_UNPOISON(p, size);
            HEAP_POISON(static_cast<char*>(p) + size, h->alloc - size);
        }
        h->size = static_cast<uint32_t>(size);
        return p;
    }
    void* n = kmalloc(size);
    if (!n)
        return nullptr;
    memcpy(n, p, h->size);
    kfree(p);
    return n;
}
