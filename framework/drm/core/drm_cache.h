// Writing CPU cache lines back before the GPU reads memory without snooping.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/scatterlist.h"

// Physical page addresses; page 0 stands for no page and is skipped.
void drm_clflush_page(uint32_t page);
void drm_clflush_pages(const uint32_t* pages, uint32_t count);
void drm_clflush_sg(const sg_table* table);
void drm_clflush_virt_range(const void* addr, size_t length);
