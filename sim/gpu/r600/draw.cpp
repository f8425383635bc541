// The R600 generation's draw engine behind the graphics CP. A draw does not
// rasterise: it writes a fill pattern over every target the context
// registers enable, each as large as the registers describe it (colour
// targets, the depth buffer and its htile, the streamout buffers), and an
// indexed draw reads every index it fetches, so a test sees exactly which
// memory the state set up by a command stream reaches.
// The model runs no shader, so it cannot run the traffic of the shader rings
// or memory export: each draw writes a fill over the whole extent their
// registers give (asic/r600/ring_extents.h), so a bound that misses it shows.
// The streamout packets write and read the filled-size words they name; the
// packets that set draw state (index type, instances, predication, context
// control) keep it in the engine's r600_packet_state.
#include <algorithm>
#include <array>
#include <memory>

#include "asic/r600/cs_regs.h"
#include "asic/r600/extents.h"
#include "asic/r600/regs.h"
#include "sim/gpu/device.h"
#include "sim/gpu/generations.h"
#include "sim/gpu/r600/knobs.h"

namespace sim::gpu {

namespace {

using namespace r600;

// Fill words, one per kind of target, with the target's index in the low byte.
constexpr uint32_t COLOUR_FILL = 0xC0C00000;
constexpr uint32_t DEPTH_FILL = 0xDE000000;
constexpr uint32_t HTILE_FILL = 0x4E000000;
constexpr uint32_t STREAMOUT_FILL = 0x50000000;
constexpr uint32_t RING_FILL = 0x8E000000;

constexpr uint64_t CHUNK = 4096;


uint32_t depth_bytes(uint32_t format)
{
    static constexpr uint32_t bytes[8] = {0, 2, 4, 4, 4, 4, 4, 8};
    return bytes[format & 7];
}

uint64_t address_of_base(uint32_t value)
{
    return uint64_t(value) << 8;
}


uint32_t reg(command_processor& cp, reg32 r)
{
    return cp.read_register(r.offset);
}

r600_extents::tiling tiling(command_processor& cp)
{
    return r600_extents::tiling_from_config(reg(cp, GB_TILING_CONFIG));
}

uint64_t slice_pixels(uint32_t size)
{
    return (uint64_t(SLICE_TILE_MAX.get(size)) + 1) * 64;
}

bool tiled(uint32_t array_mode)
{
    return array_mode == ARRAY_1D_TILED_THIN1 || array_mode == ARRAY_2D_TILED_THIN1;
}

void draw_colour(command_processor& cp, uint32_t samples)
{
    const bool resolve = CB_SPECIAL_OP.get(reg(cp, CB_COLOR_CONTROL)) == CB_SPECIAL_OP_RESOLVE;
    const uint32_t mask = reg(cp, CB_TARGET_MASK) | (resolve ? 0xFF : 0);
    for (uint32_t i = 0; i < CB_COLOR_INFO.count; ++i) {
        const uint32_t info = reg(cp, CB_COLOR_INFO[i]);
        const uint32_t bpp = colour_format_bytes(CB_FORMAT.get(info));
        if (!bpp || !((mask >> (4 * i)) & 0xF))
            continue;
        const uint32_t s = resolve && i == 1 ? 1 : samples;
        uint64_t bytes = slice_pixels(reg(cp, CB_COLOR_SIZE[i])) * bpp * s;
        if (tiled(CB_ARRAY_MODE.get(info)))
            bytes *= uint64_t(VIEW_SLICE_MAX.get(reg(cp, CB_COLOR_VIEW[i]))) + 1;
        fill_gpu_range(cp, address_of_base(reg(cp, CB_COLOR_BASE[i])), bytes, COLOUR_FILL | i);
    }
}

void draw_depth(command_processor& cp, uint32_t samples)
{
    const uint32_t info = reg(cp, DB_DEPTH_INFO);
    const uint32_t control = reg(cp, DB_DEPTH_CONTROL);
    const uint32_t bpe = depth_bytes(DB_FORMAT.get(info));
    if (!bpe || !(DB_STENCIL_ENABLE.get(control) || DB_Z_ENABLE.get(control)))
        return;
    const uint32_t size = reg(cp, DB_DEPTH_SIZE);
    const uint64_t views = uint64_t(VIEW_SLICE_MAX.get(reg(cp, DB_DEPTH_VIEW))) + 1;
    fill_gpu_range(cp, address_of_base(reg(cp, DB_DEPTH_BASE)), slice_pixels(size) * bpe * views * samples, DEPTH_FILL);
    if (!DB_HTILE_ENABLE.get(info))
        return;
    const uint64_t bytes = r600_extents::htile_bytes(
        (uint64_t(PITCH_TILE_MAX.get(size)) + 1) * 8, uint64_t(SLICE_TILE_MAX.get(size)) + 1, views,
        tiling(cp).npipes, HTILE_LINEAR.get(reg(cp, DB_HTILE_SURFACE)));
    fill_gpu_range(cp, address_of_base(reg(cp, DB_HTILE_DATA_BASE)), bytes, HTILE_FILL);
}

// What the shaders read: every constant buffer of a size, and each texture
// bound in the resource window, its first level from the base and the rest
// of its mip chain from the mip address (the model does not sample, so it
// reads all of what the registers describe).
void read_constants_and_textures(command_processor& cp)
{
    for (uint32_t k = 0; k < SQ_ALU_CONST_BUFFER_SIZE.count; ++k)
        cp.read_range(address_of_base(reg(cp, SQ_ALU_CONST_CACHE[k])),
                      r600_extents::const_buffer_bytes(reg(cp, SQ_ALU_CONST_BUFFER_SIZE[k])));
    const r600_extents::tiling config = tiling(cp);
    const uint32_t family = r600_packet_state_of(cp).shader_family;
    constexpr uint32_t slot_bytes = RESOURCE_DWORDS * 4;
    for (uint32_t first = RESOURCE_FIRST; first + slot_bytes <= RESOURCE_LAST + 1; first += slot_bytes) {
        uint32_t w[RESOURCE_DWORDS];
        w[RESOURCE_DWORDS - 1] = cp.read_register(first + (RESOURCE_DWORDS - 1) * 4);
        if (RESOURCE_KIND.get(w[RESOURCE_DWORDS - 1]) != RESOURCE_KIND_TEXTURE)
            continue;
        for (uint32_t i = 0; i + 1 < RESOURCE_DWORDS; ++i)
            w[i] = cp.read_register(first + i * 4);
        r600_extents::texture_extent e{};
        if (!r600_extents::texture_bytes(r600_extents::texture_decode(w, family), config, &e))
            continue;
        cp.read_range(address_of_base(w[2]), e.base_bytes);
        cp.read_range(address_of_base(w[3]), e.mip_bytes);
    }
}

void draw_streamout(command_processor& cp)
{
    if (!reg(cp, VGT_STRMOUT_EN))
        return;
    const uint32_t enabled = reg(cp, VGT_STRMOUT_BUFFER_EN);
    for (uint32_t j = 0; j < VGT_STRMOUT_BUFFER_BASE.count; ++j) {
        if (!(enabled >> j & 1))
            continue;
        const uint64_t bytes = uint64_t(reg(cp, VGT_STRMOUT_BUFFER_SIZE[j])) << 2;
        fill_gpu_range(cp, address_of_base(reg(cp, VGT_STRMOUT_BUFFER_BASE[j])), bytes, STREAMOUT_FILL | j);
    }
}

void draw(command_processor& cp, std::span<const uint32_t> p, size_t min_payload)
{
    if (p.size() < min_payload)
        return cp.bad_packet();
    ++r600_packet_state_of(cp).draws;
    fill_rings(cp, SHADER_RINGS);
    if (r600_packet_state_of(cp).shader_family)
        read_constants_and_textures(cp);
    if (KILL_ALL_PRIMS.get(reg(cp, SQ_PGM_EXPORTS_MISC)))
        return draw_streamout(cp);
    const uint32_t samples = 1u << MSAA_NUM_SAMPLES.get(reg(cp, PA_SC_AA_CONFIG));
    draw_colour(cp, samples);
    draw_depth(cp, samples);
    draw_streamout(cp);
}

// DRAW_INDEX: the index buffer's address and the count, each index of the
// size INDEX_TYPE last gave. A fetch that faults ends the draw.
void draw_index(command_processor& cp, std::span<const uint32_t> p)
{
    if (p.size() < 4)
        return cp.bad_packet();
    const uint64_t bytes = uint64_t(p[2]) * r600_packet_state_of(cp).index_bytes;
    if (!cp.read_range(address_of(p[0], p[1]), bytes))
        return;
    draw(cp, p, 4);
}

void draw_index_auto(command_processor& cp, std::span<const uint32_t> p)
{
    draw(cp, p, 2);
}

void draw_index_immediate(command_processor& cp, std::span<const uint32_t> p)
{
    draw(cp, p, 3);
}

// Stores the buffer's filled size (its size register, in bytes) and, when
// asked, loads a new offset from memory.
void strmout_buffer_update(command_processor& cp, std::span<const uint32_t> p)
{
    if (p.size() < 5)
        return cp.bad_packet();
    const uint32_t j = STRMOUT_BUFFER_SELECT.get(p[0]);
    if (STRMOUT_STORE_FILLED_SIZE.get(p[0])) {
        const uint32_t filled = reg(cp, VGT_STRMOUT_BUFFER_SIZE[j]) << 2;
        cp.write(address_of(p[1], p[2]), &filled, sizeof filled);
    }
    if (STRMOUT_SOURCE_SELECT.get(p[0]) == STRMOUT_SOURCE_MEMORY) {
        uint32_t offset = 0;
        cp.read(address_of(p[3], p[4]), &offset, sizeof offset);
    }
}

void strmout_base_update(command_processor& cp, std::span<const uint32_t> p)
{
    if (p.size() < 2 || p[0] >= VGT_STRMOUT_BUFFER_BASE.count)
        return cp.bad_packet();
    cp.write_register(VGT_STRMOUT_BUFFER_BASE[p[0]].offset, p[1]);
}

// ---- draw state ----

constexpr uint32_t CONTEXT_CONTROL_WORDS = 2;
constexpr uint64_t PREDICATION_BYTES = 16;

void index_type(command_processor& cp, std::span<const uint32_t> p)
{
    if (p.empty())
        return cp.bad_packet();
    r600_packet_state_of(cp).index_bytes = INDEX_TYPE_32.get(p[0]) ? 4 : 2;
}

void num_instances(command_processor& cp, std::span<const uint32_t> p)
{
    if (p.empty())
        return cp.bad_packet();
    r600_packet_state_of(cp).instances = p[0];
}

void context_control(command_processor& cp, std::span<const uint32_t> p)
{
    if (p.size() < CONTEXT_CONTROL_WORDS)
        return cp.bad_packet();
    std::copy_n(p.begin(), CONTEXT_CONTROL_WORDS, r600_packet_state_of(cp).context_control);
}

// Predication reads the begin and end counters of the query it names;
// operation 0 turns it off and reads nothing.
void set_predication(command_processor& cp, std::span<const uint32_t> p)
{
    if (p.size() < 2)
        return cp.bad_packet();
    r600_packet_state& s = r600_packet_state_of(cp);
    s.predication = p[1];
    if (!PREDICATION_OP.get(p[1]))
        return;
    s.predication_address = (p[0] & ~uint64_t(0xF)) | uint64_t(PACKET_ADDRESS_HI.get(p[1])) << 32;
    uint8_t counters[PREDICATION_BYTES];
    cp.read(s.predication_address, counters, sizeof counters);
}

void start_3d(command_processor& cp, std::span<const uint32_t> p)
{
    if (p.empty())
        return cp.bad_packet();
    ++r600_packet_state_of(cp).starts_3d;
}

// The CP learns which surfaces' bases the stream changed; it keeps no copy
// of them the model would have to refresh.
void surface_base_update(command_processor& cp, std::span<const uint32_t> p)
{
    if (p.empty())
        return cp.bad_packet();
    r600_packet_state_of(cp).surface_base_update = p[0];
}

}  // namespace

// Bytes per pixel of the colour formats the CB can write, 0 for the rest.
uint32_t colour_format_bytes(uint32_t format)
{
    struct span {
        uint32_t first, last, bytes;
    };
    static constexpr span spans[] = {{1, 3, 1}, {5, 12, 2}, {13, 27, 4}, {28, 32, 8}, {34, 35, 16}};
    for (const span& s : spans)
        if (format >= s.first && format <= s.last)
            return s.bytes;
    return 0;
}

// Writes the fill over [address, address + bytes); the first write that
// faults ends it (the fault is recorded once, not for every page after).
void fill_gpu_range(command_processor& cp, uint64_t address, uint64_t bytes, uint32_t word)
{
    std::array<uint32_t, CHUNK / 4> words;
    words.fill(word);
    while (bytes) {
        const uint64_t piece = std::min<uint64_t>(bytes, CHUNK - address % CHUNK);
        if (!cp.write(address, words.data(), piece))
            return;
        address += piece;
        bytes -= piece;
    }
}

void fill_rings(command_processor& cp, std::span<const ring_registers> rings)
{
    for (size_t k = 0; k < rings.size(); ++k) {
        const ring_extent e = ring_extent_of(cp.read_register(rings[k].base.offset), cp.read_register(rings[k].size.offset));
        fill_gpu_range(cp, e.address, e.bytes, RING_FILL | uint32_t(k));
    }
}

r600_packet_state& r600_packet_state_of(command_processor& cp)
{
    return *cp.context<r600_packet_state>();
}

r600_packet_state r600_packets(device& d, const std::string& engine)
{
    return d.engine_state<r600_packet_state>(engine);
}

void install_r600_draw(command_processor& cp, uint32_t shader_family)
{
    struct handler {
        uint32_t opcode;
        packet_fn fn;
    };
    static constexpr handler handlers[] = {
        {PACKET3_INDEX_TYPE, index_type},
        {PACKET3_NUM_INSTANCES, num_instances},
        {PACKET3_CONTEXT_CONTROL, context_control},
        {PACKET3_SET_PREDICATION, set_predication},
        {PACKET3_START_3D_CMDBUF, start_3d},
        {PACKET3_SURFACE_BASE_UPDATE, surface_base_update},
        {PACKET3_DRAW_INDEX, draw_index},
        {PACKET3_DRAW_INDEX_AUTO, draw_index_auto},
        {PACKET3_DRAW_INDEX_IMMD, draw_index_immediate},
        {PACKET3_DRAW_INDEX_IMMD_BE, draw_index_immediate},
        {PACKET3_STRMOUT_BUFFER_UPDATE, strmout_buffer_update},
        {PACKET3_STRMOUT_BASE_UPDATE, strmout_base_update},
    };
    auto state = std::make_shared<r600_packet_state>();
    state->shader_family = shader_family;
    cp.set_context(state);
    for (const handler& h : handlers)
        cp.set_packet(static_cast<uint8_t>(h.opcode), h.fn);
}

}  // namespace sim::gpu
