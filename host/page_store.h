// Page store of a GEM object; created with a zeroed page array, or -12 as an
// error pointer when that array cannot be allocated.
#pragma once

#include <cstdint>

struct backing_file {
    uint32_t* pages;      // physical page addresses, 0 when absent
    uint32_t page_count;
};

backing_file* create_backing_file(const char* name, uint64_t size);
void free_backing_file(backing_file* file);
