// The driver heap, over the host's KernelAlloc. The names differ from the C
// library's so that the simulated build can link both into one process.
#pragma once

#include <cstddef>
#include <cstdint>

void* kmalloc(size_t size);
void* kzalloc(size_t size);
// count * size zeroed bytes; NULL when the product overflows.
void* kcalloc(size_t count, size_t size);
// Grows or shrinks a block; the old block stays valid when it fails.
void* krealloc(void* p, size_t size);
void kfree(void* p);
// Blocks handed out and not freed, and the pages the heap holds for its
// small blocks (kept for reuse): what a user of the heap that has given
// everything back must bring back to where they were.
struct kheap_usage {
    uint32_t blocks;
    uint32_t chunk_pages;
};
kheap_usage kheap_in_use();

// Allocation of a driver record with its constructor-free zero state.
template <typename T>
T* kzalloc_record()
{
    return static_cast<T*>(kzalloc(sizeof(T)));
}
