/*
 * Works out which memory ranges a draw's bound surfaces cover, as a base address and a byte count,
 * purely from register values fetched through the caller's reader. resource() decodes a texture or
 * vertex descriptor, and the other entry points size colour targets with their CMASK and FMASK,
 * depth and stencil with HTILE, and streamout buffers. Nothing is kept between calls. An empty
 * extent means the surface is off, has no known format or does not apply, and cmask() and fmask()
 * rely on that when they ask colour() whether a target is written.
 */
#include "sim/gpu/evergreen/surface.h"

#include <algorithm>
#include <array>

#include "asic/evergreen/cs_regs.h"
#include "asic/evergreen/regs.h"
#include "asic/r600/extents.h"
#include "sim/gpu/generations.h"

namespace sim::gpu::evergreen_surface {

namespace {

using namespace eg_cs;

// Register fields as the hardware decodes them.
constexpr field SLICE_TILE_MAX{0, 22};   // tiles of a layer - 1
constexpr field VIEW_LAST_SLICE{13, 11};
constexpr uint32_t PIXELS_PER_TILE = 64;
constexpr uint32_t FAMILY_CAYMAN = 50;
constexpr field VERTEX_ADDRESS_HI{0, 8};   // word 2


uint64_t base_of(uint32_t value)
{
    // Base registers count in units of 256 bytes. Widening before the shift keeps the top bits:
    // 0x01234567 becomes 0x123456700, which does not fit 32 bits.
    return uint64_t(value) << 8;
}

uint64_t layer_tiles(uint32_t slice)
{
    return uint64_t(SLICE_TILE_MAX.get(slice)) + 1;
}

uint64_t layers(uint32_t view)
{
    // Counts from layer 0 up to the last one in the view, as the base address is that of layer 0;
    // a view whose last slice is 5 spans 6 layers.
    return uint64_t(VIEW_LAST_SLICE.get(view)) + 1;
}

uint32_t colour_reg(uint32_t target, uint32_t field)
{
    // The two groups of targets have separate register tables, so target 9 is entry 1 of the
    // second. The field is a byte offset from the target's base register, and 0 names that
    // register itself.
    return (target < CB_WITH_MASKS ? CB_COLOR0_BASE[target].offset : CB_COLOR8_BASE[target - CB_WITH_MASKS].offset) +
           field;
}

// A texture format's block: pixels across and down, and its bytes.
struct block {
    uint32_t width, height, bytes;
};

block texture_block(uint32_t format)
{
    struct run {
        uint32_t first, last;
        block b;
    };
    // Formats beyond the colour ones: packed, 96-bit and the compressed
    // 4x4 blocks.
    static constexpr run runs[] = {
        {37, 37, {1, 1, 1}},  {39, 40, {2, 1, 4}},  {41, 44, {1, 1, 4}},  {45, 46, {1, 1, 8}},
        {47, 48, {1, 1, 12}}, {49, 49, {4, 4, 8}},  {50, 51, {4, 4, 16}}, {52, 52, {4, 4, 8}},
        {53, 55, {4, 4, 16}}, {56, 56, {1, 1, 4}},
    };
    // Colour formats are tried first and are one pixel per block; the table serves only formats
    // that have no colour size.
    if (const uint32_t bytes = colour_format_bytes(format))
        return {1, 1, bytes};
    for (const run& r : runs)
        if (format >= r.first && format <= r.last)
            return r.b;
    // Zero bytes marks an unknown format, which texture() and mips() turn into an empty extent.
    return {1, 1, 0};
}

uint64_t round_up(uint64_t value, uint64_t to)
{
    // Works for any nonzero step, not just powers of two: 13 in steps of 8 gives 16.
    return (value + to - 1) / to * to;
}

uint64_t minify(uint64_t size, uint32_t level)
{
    // A level never shrinks below one: size 5 is 2 at level 1 and 1 at level 3.
    return std::max<uint64_t>(1, size >> level);
}

// A macro tile's height in rows: bank height x banks x 8 / aspect.
uint64_t macro_tile_rows(uint32_t word7)
{
    // The fields are logarithms, the bank count starting at 2: field 2 means 8 banks, and with
    // bank height 1 and aspect 1 that makes 64 rows.
    const uint64_t banks = uint64_t(2) << TEX_NUM_BANKS.get(word7);
    const uint64_t bank_height = uint64_t(1) << TEX_BANK_HEIGHT.get(word7);
    const uint64_t aspect = uint64_t(1) << TEX_MACRO_ASPECT.get(word7);
    // At least one 8-row tile: 2 banks, bank height 1 and aspect 4 would give only 4 rows.
    return std::max<uint64_t>(8, bank_height * banks * 8 / aspect);
}

extent texture(const std::array<uint32_t, RESOURCE_DWORDS>& w)
{
    // Sizes level 0 in blocks, not pixels. A 4x4 format of 8 bytes with pitch 104 and height 100
    // has 26 blocks across and 25 rows; 1D tiling makes that 32 rows, so one slice takes 26 x 32 x
    // 8 = 6656 bytes.
    const block b = texture_block(TEX_FORMAT.get(w[7]));
    if (!b.bytes)
        return {};
    const uint32_t dim = TEX_DIM.get(w[0]);
    const uint32_t mode = TEX_ARRAY_MODE.get(w[1]);
    const uint64_t pitch = (uint64_t(TEX_PITCH.get(w[0])) + 1) * 8;
    const uint64_t height = uint64_t(TEX_HEIGHT.get(w[1])) + 1;
    const uint64_t slices = dim == TEX_DIM_3D ? uint64_t(TEX_DEPTH.get(w[1])) + 1 : uint64_t(TEX_LAST_ARRAY.get(w[5])) + 1;
    // Multisampled textures have no mip levels, and their last-level field holds the logarithm of
    // the sample count instead: 2 means 4 samples.
    const uint64_t samples = dim >= TEX_DIM_MSAA ? uint64_t(1) << TEX_LAST_LEVEL.get(w[5]) : 1;
    // Rows come in whole tiles: 8 for 1D tiling, a macro tile's height
    // (bank height x banks x 8 / aspect) for 2D.
    uint64_t rows = (height + b.height - 1) / b.height;
    if (mode == ARRAY_1D_TILED_THIN1)
        rows = round_up(rows, 8);
    else if (mode == ARRAY_2D_TILED_THIN1)
        rows = round_up(rows, macro_tile_rows(w[7]));
    const uint64_t across = (pitch + b.width - 1) / b.width;
    return {base_of(w[2]), across * rows * b.bytes * samples * slices};
}

// Levels 1 to the last, each in whole 8x8 tiles when tiled, a linear-aligned
// level's pitch in 64 blocks.
extent mips(const std::array<uint32_t, RESOURCE_DWORDS>& w)
{
    const uint32_t dim = TEX_DIM.get(w[0]);
    const uint32_t last = TEX_LAST_LEVEL.get(w[5]);
    const block b = texture_block(TEX_FORMAT.get(w[7]));
    if (dim >= TEX_DIM_MSAA || !last || !b.bytes)
        return {};
    const uint32_t mode = TEX_ARRAY_MODE.get(w[1]);
    const uint64_t width = uint64_t(TEX_WIDTH.get(w[0])) + 1;
    const uint64_t height = uint64_t(TEX_HEIGHT.get(w[1])) + 1;
    const uint64_t depth = uint64_t(TEX_DEPTH.get(w[1])) + 1;
    const uint64_t layers = uint64_t(TEX_LAST_ARRAY.get(w[5])) + 1;
    // Relies on the order of the array modes: everything from 1D tiling upwards counts as tiled.
    const uint64_t pitch_align = mode == ARRAY_LINEAR_ALIGNED ? 64 : mode >= ARRAY_1D_TILED_THIN1 ? 8 : 1;
    const uint64_t row_align = mode >= ARRAY_1D_TILED_THIN1 ? 8 : 1;
    uint64_t bytes = 0;
    for (uint32_t k = 1; k <= last; ++k) {
        // The level is shrunk in pixels first, then turned into blocks, then aligned. Width 100 at
        // level 3 is 12 pixels, 3 blocks of a 4x4 format, and 8 once tiled.
        const uint64_t across = round_up((minify(width, k) + b.width - 1) / b.width, pitch_align);
        const uint64_t rows = round_up((minify(height, k) + b.height - 1) / b.height, row_align);
        // A 3D texture loses depth with each level, while an array keeps all its layers.
        bytes += across * rows * b.bytes * (dim == TEX_DIM_3D ? minify(depth, k) : layers);
    }
    return {base_of(w[3]), bytes};
}

}  // namespace

resource_reads resource(const reader& reg, uint32_t slot)
{
    const uint32_t first = RESOURCE_WINDOW.first + slot * RESOURCE_DWORDS * 4;
    std::array<uint32_t, RESOURCE_DWORDS> w{};
    // The last word tells the kind, so it is read first; a slot of any other kind costs no further
    // reads.
    w[RESOURCE_DWORDS - 1] = reg(first + (RESOURCE_DWORDS - 1) * 4);
    const uint32_t kind = RESOURCE_KIND.get(w[RESOURCE_DWORDS - 1]);
    if (kind != RESOURCE_KIND_TEXTURE && kind != RESOURCE_KIND_VERTEX)
        return {};
    for (uint32_t i = 0; i + 1 < RESOURCE_DWORDS; ++i)
        w[i] = reg(first + i * 4);
    switch (kind) {
    case RESOURCE_KIND_TEXTURE:
        return {texture(w), mips(w)};
    case RESOURCE_KIND_VERTEX:
        // A vertex buffer's address is in bytes, unlike the 256-byte units elsewhere: the low 32
        // bits in word 0 and 8 more from word 2.
        return {{w[0] | uint64_t(VERTEX_ADDRESS_HI.get(w[2])) << 32, w[1]}, {}};
    default:
        return {};
    }
}

uint32_t samples(const reader& reg, uint32_t family)
{
    // Both registers hold a logarithm, three bits wide from CAYMAN on and two before, so 2 means 4
    // samples in either.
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
    // With a tile maximum of 1023, 4 bytes a pixel and one sample, a layer is 1024 x 64 x 4 =
    // 262144 bytes.
    const uint64_t layer = layer_tiles(reg(colour_reg(target, CB_SLICE))) * PIXELS_PER_TILE * bytes * samples;
    return {base_of(reg(colour_reg(target, 0))), layer * layers(reg(colour_reg(target, CB_VIEW)))};
}

extent cmask(const reader& reg, uint32_t target)
{
    // The colour extent serves only as a test that the target is written, so a sample count of 1
    // will do. Its size is nonzero whenever the target is on, as tiles and layers are each at
    // least 1.
    if (target >= CB_WITH_MASKS || !colour(reg, target, 1).bytes ||
        !CB_FAST_CLEAR.get(reg(colour_reg(target, CB_INFO))))
        return {};
    return {base_of(reg(colour_reg(target, CB_CMASK))),
            r600_extents::cmask_bytes(uint64_t(CMASK_SLICE_TILE_MAX.get(reg(colour_reg(target, CB_CMASK_SLICE)))) + 1,
                                      layers(reg(colour_reg(target, CB_VIEW))))};
}

extent fmask(const reader& reg, uint32_t target, uint32_t samples)
{
    if (target >= CB_WITH_MASKS || !colour(reg, target, 1).bytes ||
        !CB_COMPRESSION.get(reg(colour_reg(target, CB_INFO))))
        return {};
    return {base_of(reg(colour_reg(target, CB_FMASK))),
            r600_extents::fmask_bytes(uint64_t(FMASK_SLICE_TILE_MAX.get(reg(colour_reg(target, CB_FMASK_SLICE)))) + 1,
                                      samples, layers(reg(colour_reg(target, CB_VIEW))))};
}

depth_targets depth(const reader& reg)
{
    depth_targets t;
    const uint32_t control = reg(DB_DEPTH_CONTROL.offset);
    const uint32_t z_info = reg(DB_Z_INFO.offset);
    const uint64_t pixels = layer_tiles(reg(DB_DEPTH_SLICE.offset)) * PIXELS_PER_TILE * layers(reg(DB_DEPTH_VIEW.offset));
    const uint32_t z_format = DB_FORMAT.get(z_info);
    // Depth needs both the enable bit and a nonzero format; stencil is judged separately, so
    // either can be present alone.
    const bool z = DB_Z_ENABLE.get(control) && z_format;
    const bool s = DB_STENCIL_ENABLE.get(control) && STENCIL_FORMAT.get(reg(DB_STENCIL_INFO.offset));
    if (z) {
        // With 16384 pixels, a 16-bit format takes 32768 bytes and the others 65536; stencil takes
        // one byte a pixel. Reads and writes have their own base registers, so each gets its own
        // extent.
        const uint64_t bytes = pixels * (z_format == DEPTH_FORMAT_16 ? 2 : 4);
        t.z_read = {base_of(reg(DB_Z_READ_BASE.offset)), bytes};
        t.z_write = {base_of(reg(DB_Z_WRITE_BASE.offset)), bytes};
    }
    if (s) {
        t.s_read = {base_of(reg(DB_STENCIL_READ_BASE.offset)), pixels};
        t.s_write = {base_of(reg(DB_STENCIL_WRITE_BASE.offset)), pixels};
    }
    // The HTILE enable sits in the depth info register but also counts when only stencil is on.
    if ((z || s) && DB_HTILE_ENABLE.get(z_info)) {
        // The pipe count is stored as a logarithm: 3 means 8 pipes.
        const uint32_t npipes = 1u << evergreen::ADDR_NUM_PIPES.get(reg(evergreen::GB_ADDR_CONFIG.offset));
        t.htile = {base_of(reg(DB_HTILE_DATA_BASE.offset)),
                   r600_extents::htile_bytes((uint64_t(DEPTH_PITCH_TILE_MAX.get(reg(DB_DEPTH_SIZE.offset))) + 1) * 8,
                                             uint64_t(DEPTH_SLICE_TILE_MAX.get(reg(DB_DEPTH_SLICE.offset))) + 1,
                                             layers(reg(DB_DEPTH_VIEW.offset)), npipes,
                                             HTILE_LINEAR.get(reg(DB_HTILE_SURFACE.offset)))};
    }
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
    // The size register counts 32-bit words, hence the shift: 0x400 is 0x1000 bytes.
    return {base_of(reg(VGT_STRMOUT_BUFFER_BASE[buffer].offset)),
            uint64_t(reg(VGT_STRMOUT_BUFFER_SIZE[buffer].offset)) << 2};
}

}  // namespace sim::gpu::evergreen_surface
