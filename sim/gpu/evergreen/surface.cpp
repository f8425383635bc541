#include "sim/gpu/evergreen/surface.h"

#include "asic/evergreen/cs_regs.h"
#include "sim/gpu/generations.h"

namespace sim::gpu::evergreen_surface {

namespace {

using namespace eg_cs;

// Register fields as the hardware decodes them.
constexpr field SLICE_TILE_MAX{0, 22};   // tiles of a layer - 1
constexpr field VIEW_LAST_SLICE{13, 11};
constexpr uint32_t PIXELS_PER_TILE = 64;
constexpr uint32_t HTILE_BYTES_PER_TILE = 4;
constexpr uint32_t FAMILY_CAYMAN = 50;


uint64_t base_of(uint32_t value)
{
    return uint64_t(value) << 8;
}

uint64_t layer_tiles(uint32_t slice)
{
    return uint64_t(SLICE_TILE_MAX.get(slice)) + 1;
}

uint64_t layers(uint32_t view)
{
    return uint64_t(VIEW_LAST_SLICE.get(view)) + 1;
}

uint32_t colour_reg(uint32_t target, uint32_t field)
{
    return (target < CB_WITH_MASKS ? CB_COLOR0_BASE[target].offset : CB_COLOR8_BASE[target - CB_WITH_MASKS].offset) +
           field;
}

}  // namespace

uint32_t samples(const reader& reg, uint32_t family)
{
    if (family >= FAMILY_CAYMAN)
        return 1u << (reg(CM_PA_SC_AA_CONFIG.offset) & 7);
    return 1u << (reg(PA_SC_AA_CONFIG.offset) & 3);
}

extent colour(const reader& reg, uint32_t target, uint32_t samples)
{
    const uint32_t bytes = colour_format_bytes(CB_FORMAT.get(reg(colour_reg(target, CB_INFO))));
    // Targets 0-7 have a field in the target mask; 8-11 write whenever they
    // have a format.
    if (!bytes || (target < CB_WITH_MASKS && !((reg(CB_TARGET_MASK.offset) >> (4 * target)) & 0xF)))
        return {};
    const uint64_t layer = layer_tiles(reg(colour_reg(target, CB_SLICE))) * PIXELS_PER_TILE * bytes * samples;
    return {base_of(reg(colour_reg(target, 0))), layer * layers(reg(colour_reg(target, CB_VIEW)))};
}

depth_targets depth(const reader& reg)
{
    depth_targets t;
    const uint32_t control = reg(DB_DEPTH_CONTROL.offset);
    const uint32_t z_info = reg(DB_Z_INFO.offset);
    const uint64_t pixels = layer_tiles(reg(DB_DEPTH_SLICE.offset)) * PIXELS_PER_TILE * layers(reg(DB_DEPTH_VIEW.offset));
    const uint32_t z_format = DB_FORMAT.get(z_info);
    const bool z = DB_Z_ENABLE.get(control) && z_format;
    const bool s = DB_STENCIL_ENABLE.get(control) && STENCIL_FORMAT.get(reg(DB_STENCIL_INFO.offset));
    if (z) {
        const uint64_t bytes = pixels * (z_format == DEPTH_FORMAT_16 ? 2 : 4);
        t.z_read = {base_of(reg(DB_Z_READ_BASE.offset)), bytes};
        t.z_write = {base_of(reg(DB_Z_WRITE_BASE.offset)), bytes};
    }
    if (s) {
        t.s_read = {base_of(reg(DB_STENCIL_READ_BASE.offset)), pixels};
        t.s_write = {base_of(reg(DB_STENCIL_WRITE_BASE.offset)), pixels};
    }
    if ((z || s) && DB_HTILE_ENABLE.get(z_info))
        t.htile = {base_of(reg(DB_HTILE_DATA_BASE.offset)), pixels / PIXELS_PER_TILE * HTILE_BYTES_PER_TILE};
    return t;
}

extent streamout(const reader& reg, uint32_t buffer)
{
    const uint32_t streams = reg(VGT_STRMOUT_CONFIG.offset) & 0xF;
    const uint32_t config = reg(VGT_STRMOUT_BUFFER_CONFIG.offset);
    bool written = false;
    for (uint32_t s = 0; s < 4; ++s)
        written |= (streams >> s & 1) && (config >> (4 * s + buffer) & 1);
    if (!written)
        return {};
    return {base_of(reg(VGT_STRMOUT_BUFFER_BASE[buffer].offset)),
            uint64_t(reg(VGT_STRMOUT_BUFFER_SIZE[buffer].offset)) << 2};
}

}  // namespace sim::gpu::evergreen_surface
