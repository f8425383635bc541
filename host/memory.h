// Kernel memory and mappings, and copies to and from user memory.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/lib/errno.h"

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
char* dup_string(const char* s);

// User memory: the range is checked (without overflow) before any byte moves;
// the result is the number of bytes not copied (all of them when refused).
uint32_t copy_to_user(void* user_dst, const void* src, uint32_t len);
uint32_t copy_from_user(void* dst, const void* user_src, uint32_t len);

// A user address carried in a 64-bit request field; NULL (no user memory)
// when it is wider than this build's pointers.
inline void* user_pointer(uint64_t address)
{
    return address > UINTPTR_MAX ? nullptr : reinterpret_cast<void*>(static_cast<uintptr_t>(address));
}

// A request block in the caller's memory: read once into a kernel copy, and
// the reply written back once. 0, or -EFAULT when the range is refused.
template <typename T>
int read_user_block(const void* user_src, T* block)
{
    return copy_from_user(block, user_src, sizeof *block) == 0 ? 0 : -EFAULT;
}

template <typename T>
int write_user_block(void* user_dst, const T& block)
{
    return copy_to_user(user_dst, &block, sizeof block) == 0 ? 0 : -EFAULT;
}
