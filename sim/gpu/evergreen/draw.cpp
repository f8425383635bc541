// The Evergreen generation's draw engine behind the graphics CP. A draw or
// dispatch does not rasterise: it writes a fill pattern over every target
// the context enables, as large as the model's own surface model
// (surface.cpp) reads the registers, and over the whole of the shader rings
// and memory export (whose traffic it cannot run, sim/gpu/r600/draw.cpp),
// and reads what it would fetch: the indices of an indexed draw, the
// indirect arguments, every vertex buffer and texture (with its mip levels)
// bound in the resource window, and the depth and stencil buffers it tests
// against. A test thus sees exactly which memory a command stream's state
// reaches. The end-of-stream event acts on memory too; the packets that set
// draw state are the R600 generation's (sim/gpu/r600/draw.cpp).
//
// Indirect buffers may set only the registers a user stream may set
// (user_registers.cpp) while a test guards them.
#include <algorithm>

#include "asic/evergreen/cs_regs.h"
#include "asic/r600/cs_regs.h"
#include "asic/r600/regs.h"
#include "sim/gpu/command_processor.h"
#include "sim/gpu/evergreen/surface.h"
#include "sim/gpu/generations.h"
#include "sim/gpu/r600/knobs.h"

namespace sim::gpu {

namespace {

using namespace eg_cs;

// Fill words, one per kind of target, with the target's index in the low byte.
constexpr uint32_t COLOUR_FILL = 0xC0C00000;
constexpr uint32_t DEPTH_FILL = 0xDE000000;
constexpr uint32_t STENCIL_FILL = 0x5E000000;
constexpr uint32_t HTILE_FILL = 0x4E000000;
constexpr uint32_t STREAMOUT_FILL = 0x50000000;
constexpr uint32_t CMASK_FILL = 0xC3000000;
constexpr uint32_t FMASK_FILL = 0xF3000000;
constexpr uint32_t FAMILY_CAYMAN = 50;

// What the index and indirect-draw packets set up for the draws after them.
r600_packet_state& state(command_processor& cp)
{
    return r600_packet_state_of(cp);
}

constexpr uint32_t INDEXED_ARGUMENT_COUNT = 0, INDEXED_ARGUMENT_START = 2;

uint64_t address(uint32_t lo, uint32_t hi)
{
    return lo | uint64_t(r600::PACKET_ADDRESS_HI.get(hi)) << 32;
}

// Indices [first, first + count) of the buffer at `base`.
void read_indices(command_processor& cp, uint64_t base, uint64_t first, uint64_t count)
{
    const uint64_t size = state(cp).index_bytes;
    cp.read_range(base + first * size, count * size);
}

// Indices [first, first + count) of the index buffer, no further than its
// size.
void read_index_buffer(command_processor& cp, uint64_t first, uint64_t count, uint64_t size)
{
    if (first < size)
        read_indices(cp, state(cp).index_base, first, std::min(count, size - first));
}

// What a draw or a dispatch reaches: the resources it reads and the targets
// bound.
template <bool Cayman>
void reach(command_processor& cp)
{
    fill_rings(cp, std::span(SHADER_RINGS).first(Cayman ? CAYMAN_RING_COUNT : RING_COUNT));
    const evergreen_surface::reader reg = [&cp](uint32_t r) { return cp.read_register(r); };
    for (uint32_t slot = 0; slot < evergreen_surface::RESOURCE_SLOTS; ++slot) {
        const evergreen_surface::resource_reads r = evergreen_surface::resource(reg, slot);
        cp.read_range(r.data.base, r.data.bytes);
        cp.read_range(r.mips.base, r.mips.bytes);
    }
    for (uint32_t b = 0; b < 4; ++b) {
        const evergreen_surface::extent e = evergreen_surface::streamout(reg, b);
        fill_gpu_range(cp, e.base, e.bytes, STREAMOUT_FILL | b);
    }
    if (KILL_ALL_PRIMS.get(reg(SQ_PGM_EXPORTS_MISC.offset)))
        return;
    const uint32_t samples = evergreen_surface::samples(reg, Cayman ? FAMILY_CAYMAN : 0);
    for (uint32_t i = 0; i < CB_COUNT; ++i) {
        const evergreen_surface::extent e = evergreen_surface::colour(reg, i, samples);
        fill_gpu_range(cp, e.base, e.bytes, COLOUR_FILL | i);
        const evergreen_surface::extent c = evergreen_surface::cmask(reg, i);
        fill_gpu_range(cp, c.base, c.bytes, CMASK_FILL | i);
        const evergreen_surface::extent f = evergreen_surface::fmask(reg, i, samples);
        fill_gpu_range(cp, f.base, f.bytes, FMASK_FILL | i);
    }
    const evergreen_surface::depth_targets d = evergreen_surface::depth(reg);
    cp.read_range(d.z_read.base, d.z_read.bytes);
    cp.read_range(d.s_read.base, d.s_read.bytes);
    fill_gpu_range(cp, d.z_write.base, d.z_write.bytes, DEPTH_FILL);
    fill_gpu_range(cp, d.s_write.base, d.s_write.bytes, STENCIL_FILL);
    fill_gpu_range(cp, d.htile.base, d.htile.bytes, HTILE_FILL);
}

template <bool Cayman>
void draw(command_processor& cp)
{
    ++state(cp).draws;
    reach<Cayman>(cp);
}

template <bool Cayman>
void dispatch(command_processor& cp)
{
    ++state(cp).dispatches;
    reach<Cayman>(cp);
}

// A draw that fetches no indices, whose payload has at least `Words` words.
template <bool Cayman, size_t Words>
void draw_packet(command_processor& cp, std::span<const uint32_t> p)
{
    if (p.size() < Words)
        return cp.bad_packet();
    draw<Cayman>(cp);
}

template <bool Cayman>
void dispatch_direct(command_processor& cp, std::span<const uint32_t> p)
{
    constexpr size_t GROUPS_AND_INITIATOR = 4;
    if (p.size() < GROUPS_AND_INITIATOR)
        return cp.bad_packet();
    dispatch<Cayman>(cp);
}

// DRAW_INDEX: the index buffer's address and the count.
template <bool Cayman>
void draw_index(command_processor& cp, std::span<const uint32_t> p)
{
    if (p.size() < 4)
        return cp.bad_packet();
    read_indices(cp, address(p[0], p[1]), 0, p[2]);
    draw<Cayman>(cp);
}

// DRAW_INDEX_2: the buffer's size in indices, its address, the count.
template <bool Cayman>
void draw_index_2(command_processor& cp, std::span<const uint32_t> p)
{
    if (p.size() < 5)
        return cp.bad_packet();
    read_indices(cp, address(p[1], p[2]), 0, std::min(p[0], p[3]));
    draw<Cayman>(cp);
}

// DRAW_INDEX_OFFSET: the first index and the count, from INDEX_BASE.
template <bool Cayman>
void draw_index_offset(command_processor& cp, std::span<const uint32_t> p)
{
    if (p.size() < 3)
        return cp.bad_packet();
    read_index_buffer(cp, p[0], p[1], state(cp).index_count);
    draw<Cayman>(cp);
}

// DRAW_INDEX_OFFSET_2: the buffer's size in indices, the first and the count.
template <bool Cayman>
void draw_index_offset_2(command_processor& cp, std::span<const uint32_t> p)
{
    if (p.size() < 4)
        return cp.bad_packet();
    read_index_buffer(cp, p[1], p[2], p[0]);
    draw<Cayman>(cp);
}

// The indirect draws read their arguments at SET_BASE's base plus the
// offset; the indexed one then its indices from INDEX_BASE.
template <bool Cayman, bool Indexed>
void draw_indirect(command_processor& cp, std::span<const uint32_t> p)
{
    if (p.size() < 2)
        return cp.bad_packet();
    uint32_t arguments[DRAW_INDEX_INDIRECT_BYTES / 4] = {};
    const uint64_t bytes = Indexed ? DRAW_INDEX_INDIRECT_BYTES : DRAW_INDIRECT_BYTES;
    if (!cp.read(state(cp).indirect_base + p[0], arguments, bytes))
        return;
    if constexpr (Indexed)
        read_index_buffer(cp, arguments[INDEXED_ARGUMENT_START], arguments[INDEXED_ARGUMENT_COUNT],
                          state(cp).index_count);
    draw<Cayman>(cp);
}

// The indirect dispatch reads its three group counts at a 32-bit address.
template <bool Cayman>
void dispatch_indirect(command_processor& cp, std::span<const uint32_t> p)
{
    if (p.size() < 2)
        return cp.bad_packet();
    uint32_t groups[DISPATCH_INDIRECT_BYTES / 4] = {};
    if (!cp.read(p[0], groups, sizeof groups))
        return;
    dispatch<Cayman>(cp);
}

void index_base(command_processor& cp, std::span<const uint32_t> p)
{
    if (p.size() < 2)
        return cp.bad_packet();
    state(cp).index_base = address(p[0], p[1]);
}

void index_buffer_size(command_processor& cp, std::span<const uint32_t> p)
{
    if (p.empty())
        return cp.bad_packet();
    state(cp).index_count = p[0];
}

void set_base(command_processor& cp, std::span<const uint32_t> p)
{
    if (p.size() < 3)
        return cp.bad_packet();
    if (p[0] == SET_BASE_DRAW_INDIRECT)
        state(cp).indirect_base = address(p[1], p[2]);
}

// The end-of-stream event writes its data dword.
void event_write_eos(command_processor& cp, std::span<const uint32_t> p)
{
    if (p.size() < 4)
        return cp.bad_packet();
    cp.write(r600::address_of(p[1], p[2]), &p[3], sizeof p[3]);
}

// No register window of these chips holds ALU constants (their shaders read
// constant buffers): the packet's constants are kept where the model can
// show them, not written over another window's registers.
void set_alu_const(command_processor& cp, std::span<const uint32_t> p)
{
    if (p.empty())
        return cp.bad_packet();
    r600_packet_state& s = state(cp);
    s.alu_const_offset = p[0];
    s.alu_constants.assign(p.begin() + 1, p.end());
}

void no_draw_state(command_processor& cp, std::span<const uint32_t> p)
{
    if (p.empty())
        cp.bad_packet();
}

template <bool Cayman>
void install(command_processor& cp)
{
    install_r600_draw(cp);   // the streamout and draw-state packets
    cp.set_packet(r600::PACKET3_DRAW_INDEX, draw_index<Cayman>);
    cp.set_packet(PACKET3_DRAW_INDEX_2, draw_index_2<Cayman>);
    cp.set_packet(r600::PACKET3_DRAW_INDEX_AUTO, draw_packet<Cayman, 2>);
    cp.set_packet(PACKET3_DRAW_INDEX_MULTI_AUTO, draw_packet<Cayman, 3>);
    cp.set_packet(r600::PACKET3_DRAW_INDEX_IMMD, draw_packet<Cayman, 3>);
    cp.set_packet(PACKET3_DRAW_INDEX_OFFSET, draw_index_offset<Cayman>);
    cp.set_packet(PACKET3_DRAW_INDEX_OFFSET_2, draw_index_offset_2<Cayman>);
    cp.set_packet(PACKET3_DRAW_INDIRECT, draw_indirect<Cayman, false>);
    cp.set_packet(PACKET3_DRAW_INDEX_INDIRECT, draw_indirect<Cayman, true>);
    cp.set_packet(PACKET3_DISPATCH_DIRECT, dispatch_direct<Cayman>);
    cp.set_packet(PACKET3_DISPATCH_INDIRECT, dispatch_indirect<Cayman>);
    cp.set_packet(PACKET3_EVENT_WRITE_EOS, event_write_eos);
    cp.set_packet(PACKET3_INDEX_BASE, index_base);
    cp.set_packet(PACKET3_INDEX_BUFFER_SIZE, index_buffer_size);
    cp.set_packet(PACKET3_SET_BASE, set_base);
    cp.set_packet(r600::PACKET3_SET_RESOURCE, set_registers_from<RESOURCE_WINDOW.first>);
    cp.set_packet(r600::PACKET3_SET_BOOL_CONST, set_registers_from<BOOL_CONST_WINDOW.first>);
    cp.set_packet(r600::PACKET3_SET_LOOP_CONST, set_registers_from<LOOP_CONST_WINDOW.first>);
    cp.set_packet(r600::PACKET3_SET_SAMPLER, set_registers_from<SAMPLER_WINDOW.first>);
    cp.set_packet(r600::PACKET3_SET_CTL_CONST, set_registers_from<CTL_CONST_WINDOW.first>);
    cp.set_packet(PACKET3_SET_ALU_CONST, set_alu_const);
    cp.set_packet(PACKET3_DEALLOC_STATE, no_draw_state);
}

}  // namespace

void install_evergreen_draw(command_processor& cp, uint32_t family)
{
    cp.set_ib_register_filter(evergreen_user_register, family);
    if (family >= FAMILY_CAYMAN)
        install<true>(cp);
    else
        install<false>(cp);
}

}  // namespace sim::gpu
