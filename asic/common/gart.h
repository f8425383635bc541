// The 64-bit GART entry that RS600 introduced and every later family's GART
// table holds.
#pragma once

#include <cstdint>

struct vazodu_device;

uint64_t rs600_gart_get_page_entry(uint64_t addr, uint32_t flags);
void rs600_gart_set_page(vazodu_device* rdev, uint32_t i, uint64_t entry);
