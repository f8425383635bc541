// The page window: 256 slots of 4 KiB in 1 MiB of kernel address space, for
// mapping single physical pages for a short while (cache flushes, page copies).
#pragma once

#include <cstdint>

inline constexpr uint32_t PAGE_WINDOW_SLOTS = 256;

int init_page_window();
void* map_window_page(uint32_t phys_page);
void unmap_window_page(uint32_t phys_page);
void unmap_window_address(void* addr);
