// The shader rings and the memory-export area of the R600 to Cayman
// families, as the engine uses them: each is a base register (GPU address
// >> 8) and a size register (256-byte units), and shaders reach every byte
// from the base up to the size. The checkers prove this extent inside the
// relocated buffer at each draw; the GPU model touches exactly it.
#pragma once

#include <cstdint>

#include "host/lib/reg.h"

namespace r600 {

struct ring_registers {
    reg32 base;
    reg32 size;
};

struct ring_extent {
    uint64_t address;
    uint64_t bytes;
};

inline constexpr uint32_t RING_BASE_SHIFT = 8;
inline constexpr uint32_t RING_SIZE_SHIFT = 8;

constexpr uint64_t ring_bytes(uint32_t size_value)
{
    return uint64_t(size_value) << RING_SIZE_SHIFT;
}

constexpr ring_extent ring_extent_of(uint32_t base_value, uint32_t size_value)
{
    return {uint64_t(base_value) << RING_BASE_SHIFT, ring_bytes(size_value)};
}

}  // namespace r600
