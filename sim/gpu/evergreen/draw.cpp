// The Evergreen generation's draw engine behind the graphics CP. A draw or
// dispatch does not rasterise: it writes a fill pattern over every target
// the context enables, as large as the model's own surface model
// (surface.cpp) reads the registers, and reads the depth and stencil
// buffers it tests against and the first index of an indexed draw, so a
// test sees exactly which memory a command stream's state reaches. The
// end-of-stream event and the predication read act on memory too.
#include <algorithm>
#include <array>

#include "asic/evergreen/cs_regs.h"
#include "asic/r600/cs_regs.h"
#include "asic/r600/regs.h"
#include "sim/gpu/command_processor.h"
#include "sim/gpu/evergreen/surface.h"
#include "sim/gpu/generations.h"

namespace sim::gpu {

namespace {

using namespace eg_cs;

// Fill words, one per kind of target, with the target's index in the low byte.
constexpr uint32_t COLOUR_FILL = 0xC0C00000;
constexpr uint32_t DEPTH_FILL = 0xDE000000;
constexpr uint32_t STENCIL_FILL = 0x5E000000;
constexpr uint32_t HTILE_FILL = 0x4E000000;
constexpr uint32_t STREAMOUT_FILL = 0x50000000;
constexpr uint32_t FAMILY_CAYMAN = 50;

constexpr uint64_t CHUNK = 4096;
constexpr uint64_t PREDICATION_BYTES = 16;

// Reads [address, address + bytes); the first read that faults ends it.
void read_range(command_processor& cp, uint64_t address, uint64_t bytes)
{
    std::array<uint8_t, CHUNK> buffer;
    while (bytes) {
        const uint64_t piece = std::min<uint64_t>(bytes, CHUNK - address % CHUNK);
        if (!cp.read(address, buffer.data(), piece))
            return;
        address += piece;
        bytes -= piece;
    }
}

template <bool Cayman>
void draw(command_processor& cp)
{
    const evergreen_surface::reader reg = [&cp](uint32_t r) { return cp.read_register(r); };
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
    }
    const evergreen_surface::depth_targets d = evergreen_surface::depth(reg);
    read_range(cp, d.z_read.base, d.z_read.bytes);
    read_range(cp, d.s_read.base, d.s_read.bytes);
    fill_gpu_range(cp, d.z_write.base, d.z_write.bytes, DEPTH_FILL);
    fill_gpu_range(cp, d.s_write.base, d.s_write.bytes, STENCIL_FILL);
    fill_gpu_range(cp, d.htile.base, d.htile.bytes, HTILE_FILL);
}

// A draw or dispatch whose payload has at least `Words` words; an indexed
// one reads its first index at the address in payload `Index` and the next.
template <bool Cayman, size_t Words, int Index = -1>
void draw_packet(command_processor& cp, std::span<const uint32_t> p)
{
    if (p.size() < Words)
        return cp.bad_packet();
    if constexpr (Index >= 0) {
        uint16_t first = 0;
        if (!cp.read(r600::address_of(p[Index], p[Index + 1]), &first, sizeof first))
            return;
    }
    draw<Cayman>(cp);
}

// The indirect dispatch reads its arguments at a 32-bit address.
template <bool Cayman>
void dispatch_indirect(command_processor& cp, std::span<const uint32_t> p)
{
    if (p.size() < 2)
        return cp.bad_packet();
    uint32_t groups = 0;
    if (!cp.read(p[0], &groups, sizeof groups))
        return;
    draw<Cayman>(cp);
}

// The end-of-stream event writes its data dword.
void event_write_eos(command_processor& cp, std::span<const uint32_t> p)
{
    if (p.size() < 4)
        return cp.bad_packet();
    cp.write(r600::address_of(p[1], p[2]), &p[3], sizeof p[3]);
}

// Predication reads the begin and end counters of a query.
void set_predication(command_processor& cp, std::span<const uint32_t> p)
{
    if (p.size() < 2)
        return cp.bad_packet();
    if (!r600::PREDICATION_OP.get(p[1]))
        return;
    const uint64_t address = (p[0] & ~uint64_t(0xF)) | uint64_t(r600::PACKET_ADDRESS_HI.get(p[1])) << 32;
    read_range(cp, address, PREDICATION_BYTES);
}

void no_draw_state(command_processor& cp, std::span<const uint32_t> p)
{
    if (p.empty())
        cp.bad_packet();
}

template <bool Cayman>
void install(command_processor& cp)
{
    install_r600_draw(cp);   // the streamout packets
    cp.set_packet(r600::PACKET3_DRAW_INDEX, draw_packet<Cayman, 4, 0>);
    cp.set_packet(PACKET3_DRAW_INDEX_2, draw_packet<Cayman, 5, 1>);
    cp.set_packet(r600::PACKET3_DRAW_INDEX_AUTO, draw_packet<Cayman, 2>);
    cp.set_packet(PACKET3_DRAW_INDEX_MULTI_AUTO, draw_packet<Cayman, 3>);
    cp.set_packet(r600::PACKET3_DRAW_INDEX_IMMD, draw_packet<Cayman, 3>);
    cp.set_packet(PACKET3_DRAW_INDEX_OFFSET, draw_packet<Cayman, 3>);
    cp.set_packet(PACKET3_DRAW_INDEX_OFFSET_2, draw_packet<Cayman, 4>);
    cp.set_packet(PACKET3_DRAW_INDIRECT, draw_packet<Cayman, 2>);
    cp.set_packet(PACKET3_DRAW_INDEX_INDIRECT, draw_packet<Cayman, 2>);
    cp.set_packet(PACKET3_DISPATCH_DIRECT, draw_packet<Cayman, 4>);
    cp.set_packet(PACKET3_DISPATCH_INDIRECT, dispatch_indirect<Cayman>);
    cp.set_packet(PACKET3_EVENT_WRITE_EOS, event_write_eos);
    cp.set_packet(r600::PACKET3_SET_PREDICATION, set_predication);
    for (uint32_t op : {PACKET3_INDEX_BASE, PACKET3_SET_BASE, PACKET3_CLEAR_STATE, PACKET3_INDEX_BUFFER_SIZE,
                        PACKET3_DEALLOC_STATE, r600::PACKET3_INDEX_TYPE, r600::PACKET3_NUM_INSTANCES,
                        r600::PACKET3_CONTEXT_CONTROL})
        cp.set_packet(static_cast<uint8_t>(op), no_draw_state);
}

}  // namespace

void install_evergreen_draw(command_processor& cp, uint32_t family)
{
    if (family >= FAMILY_CAYMAN)
        install<true>(cp);
    else
        install<false>(cp);
}

}  // namespace sim::gpu
