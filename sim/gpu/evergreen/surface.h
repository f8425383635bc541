// The Evergreen generation's surfaces as the render back-ends, the depth
// block and streamout read their registers: where each target starts and
// how many bytes a draw reaches there. This is the model's own reading of
// the register fields (their hardware widths, the slice as the size of a
// layer in 8x8 tiles, the view's last slice), kept apart from the driver's
// checker so that a surface the checker passes but the hardware would
// overrun shows up as a fault.
#pragma once

#include <cstdint>
#include <functional>

namespace sim::gpu::evergreen_surface {

// A register read of the context the draw runs in.
using reader = std::function<uint32_t(uint32_t reg)>;

struct extent {
    uint64_t base = 0;    // GPU address
    uint64_t bytes = 0;   // 0: the target is off
};

// Colour target 0-11, with the samples per pixel of the context.
extent colour(const reader& reg, uint32_t target, uint32_t samples);
// Colour target 0-7's CMASK when it clears fast and FMASK when it
// compresses; 0 bytes otherwise or when the target is off.
extent cmask(const reader& reg, uint32_t target);
extent fmask(const reader& reg, uint32_t target, uint32_t samples);
// The depth or stencil surface's read and write buffers, and HTILE; all 0
// when the test that uses them is off.
struct depth_targets {
    extent z_read, z_write, s_read, s_write, htile;
};
depth_targets depth(const reader& reg);
// Streamout buffer 0-3 when a stream writes it.
extent streamout(const reader& reg, uint32_t buffer);
// What a draw's shaders may fetch through resource slot 0-1023: a vertex
// buffer's bytes, or a texture's first level (all its layers or slices) and
// its further mip levels from the mip base. Both 0 for an empty slot.
inline constexpr uint32_t RESOURCE_SLOTS = 1024;
struct resource_reads {
    extent data, mips;
};
resource_reads resource(const reader& reg, uint32_t slot);
// Samples per pixel: the family's AA configuration register.
uint32_t samples(const reader& reg, uint32_t family);

}  // namespace sim::gpu::evergreen_surface
