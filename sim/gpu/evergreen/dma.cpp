// The asynchronous DMA engine of the Evergreen generation ("dma", ring 3) on
// the R600 engine's ring registers: write (linear and tiled), every copy
// sub-command, constant fill, indirect buffer, semaphore, fence, trap,
// register write and NOP, in the packet format of asic/evergreen/dma_packets.h.
//
// The engine works from the packet alone: each side of a transfer covers what
// the packet's own fields give. A tiled side reaches the extent its geometry
// gives (asic/r600/dma_tiled.h), which the model, knowing no tiling, reads or
// rewrites whole, placing the run in it in row order; a partial copy moves its
// rectangle row by row over the pitches it is given, and touches the whole
// tile rows of a tiled side's rectangle.
#include <algorithm>
#include <vector>

#include "asic/evergreen/dma_packets.h"
#include "sim/gpu/device.h"
#include "sim/gpu/generations.h"

namespace sim::gpu {

namespace {

using namespace evergreen_dma;

constexpr uint32_t FIRST_PARTIAL_FAMILY = 50;

uint64_t linear(uint32_t lo, uint32_t hi_dw, field hi = DMA_ADDRESS_HI)
{
    return (lo & DMA_ADDRESS_LO_MASK) | uint64_t(hi.get(hi_dw)) << 32;
}

uint64_t linear_bytes(uint32_t lo, uint32_t hi_dw)
{
    return lo | uint64_t(DMA_ADDRESS_HI.get(hi_dw)) << 32;
}

uint64_t tiled(uint32_t dw)
{
    return uint64_t(dw) << DMA_TILED_ADDRESS_SHIFT;
}

template <bool Partial>
uint32_t dma_length(uint32_t header)
{
    if (const uint32_t n = evergreen_dma_transfer_length(header, Partial))
        return n;
    switch (DMA_COMMAND.get(header)) {
    case DMA_PACKET_INDIRECT_BUFFER:
    case DMA_PACKET_SEMAPHORE:
    case DMA_PACKET_SRBM_WRITE:
        return 3;
    case DMA_PACKET_FENCE:
        return 4;
    case DMA_PACKET_TRAP:
    case DMA_PACKET_NOP:
        return 1;
    default:
        return 0;
    }
}

// The extent of a tiled side whose five geometry dwords start at `first`.
r600::dma_tiled_extent tiled_extent(std::span<const uint32_t> p, uint32_t first, uint64_t run)
{
    const uint32_t g[DMA_TILED_GEOMETRY_DWORDS] = {p[first], p[first + 1], p[first + 2], p[first + 3], p[first + 4]};
    return r600::dma_tiled_extent_of(dma_tiled_geometry_of(g), run);
}

void dma_write(command_processor& cp, std::span<const uint32_t> p)
{
    const bool is_tiled = DMA_SUB_COMMAND.get(p[0]) == DMA_WRITE_TILED;
    const std::span<const uint32_t> data = p.subspan(is_tiled ? DMA_WRITE_TILED_DWORDS : DMA_WRITE_LINEAR_DWORDS);
    if (is_tiled)
        return dma_write_tiled(cp, tiled(p[1]), tiled_extent(p, 2, data.size_bytes()), data);
    if (!data.empty())
        cp.write(linear(p[1], p[2]), data.data(), data.size_bytes());
}

// A rectangle of one partial copy's side.
struct window {
    uint64_t base;
    uint32_t pitch;   // dwords
    uint32_t xy;
    bool tiled;
};

// A tiled side's rectangle reaches its whole tile rows: read for a source,
// read and written back for a destination, before the rows move.
bool touch_tile_rows(command_processor& cp, const window& w, uint32_t size, bool destination)
{
    if (!w.tiled)
        return true;
    const r600::dma_tiled_extent e = r600::dma_partial_tiled_extent(
        {w.pitch, DMA_PARTIAL_LOW.get(w.xy), DMA_PARTIAL_HIGH.get(w.xy), DMA_PARTIAL_LOW.get(size),
         DMA_PARTIAL_HIGH.get(size)});
    return destination ? rewrite_gpu_range(cp, w.base + e.start, e.bytes) : cp.read_range(w.base + e.start, e.bytes);
}

void copy_rectangle(command_processor& cp, const window& src, const window& dst, uint32_t size)
{
    const uint32_t width = DMA_PARTIAL_LOW.get(size);
    const uint32_t height = DMA_PARTIAL_HIGH.get(size);
    if (!touch_tile_rows(cp, src, size, false) || !touch_tile_rows(cp, dst, size, true))
        return;
    auto row = [](const window& w, uint32_t y) {
        return w.base + (uint64_t(DMA_PARTIAL_HIGH.get(w.xy) + y) * w.pitch + DMA_PARTIAL_LOW.get(w.xy)) * 4;
    };
    for (uint32_t y = 0; y < height; ++y)
        cp.copy(row(src, y), row(dst, y), uint64_t(width) * 4);
}

void dma_copy(command_processor& cp, std::span<const uint32_t> p)
{
    const uint64_t count = DMA_COUNT.get(p[0]);
    const uint64_t bytes = count * 4;
    switch (DMA_SUB_COMMAND.get(p[0])) {
    case DMA_COPY_LINEAR:
        return cp.copy(linear(p[2], p[4]), linear(p[1], p[3]), bytes);
    case DMA_COPY_LINEAR_BYTES:
        return cp.copy(linear_bytes(p[2], p[4]), linear_bytes(p[1], p[3]), count);
    case DMA_COPY_TILED:
    case DMA_COPY_TILED_ALT: {
        const r600::dma_tiled_extent e = tiled_extent(p, 2, bytes);
        if (DMA_COPY_TILED_SOURCE.get(p[2]))
            return dma_copy_from_tiled(cp, tiled(p[1]), e, linear(p[7], p[8]), bytes);
        return dma_copy_to_tiled(cp, linear(p[7], p[8]), tiled(p[1]), e, bytes);
    }
    case DMA_COPY_LINEAR_BROADCAST:
        cp.copy(linear(p[3], p[6]), linear(p[1], p[4]), bytes);
        return cp.copy(linear(p[3], p[6]), linear(p[2], p[5]), bytes);
    case DMA_COPY_FRAME_TO_FIELDS:
    case DMA_COPY_TILED_BROADCAST:
    case DMA_COPY_TILED_BROADCAST_ALT: {
        // Both destinations take the source's run and share the geometry
        // (the fields too: the model knows no field layout).
        const r600::dma_tiled_extent e = tiled_extent(p, 3, bytes);
        dma_copy_to_tiled(cp, linear(p[8], p[9]), tiled(p[1]), e, bytes);
        return dma_copy_to_tiled(cp, linear(p[8], p[9]), tiled(p[2]), e, bytes);
    }
    case DMA_COPY_LINEAR_PARTIAL:
        return copy_rectangle(cp, {linear(p[1], p[2]), DMA_PARTIAL_LOW.get(p[7]), p[3], false},
                              {linear(p[4], p[5]), DMA_PARTIAL_HIGH.get(p[7]), p[6], false}, p[8]);
    case DMA_COPY_TILED_PARTIAL: {
        const window tiled_side{tiled(p[1]), DMA_PARTIAL_LOW.get(p[2]), p[3], true};
        const window linear_side{linear(p[7], p[8]), DMA_PARTIAL_LOW.get(p[9]), p[10], false};
        if (DMA_COPY_TILED_SOURCE.get(p[2]))
            return copy_rectangle(cp, tiled_side, linear_side, p[11]);
        return copy_rectangle(cp, linear_side, tiled_side, p[11]);
    }
    case DMA_COPY_T2T_PARTIAL:
        return copy_rectangle(cp, {tiled(p[1]), DMA_PARTIAL_LOW.get(p[2]), p[3], true},
                              {tiled(p[4]), DMA_PARTIAL_LOW.get(p[5]), p[6], true}, p[12]);
    default:
        // The length function let through only the sub-commands above.
        return cp.bad_packet();
    }
}

void dma_constant_fill(command_processor& cp, std::span<const uint32_t> p)
{
    uint64_t dst = linear(p[1], p[3], DMA_FILL_DST_HI);
    uint64_t left = DMA_COUNT.get(p[0]);
    const std::vector<uint32_t> chunk(std::min<uint64_t>(left, 1024), p[2]);
    while (left) {
        const auto n = static_cast<uint32_t>(std::min<uint64_t>(left, chunk.size()));
        cp.write(dst, chunk.data(), size_t(n) * 4);
        dst += uint64_t(n) * 4;
        left -= n;
    }
}

// The packet must end on an 8-dword boundary of the ring (or of the IB that
// holds it): the engine fetches in 8-dword pieces.
void dma_indirect_buffer(command_processor& cp, std::span<const uint32_t> p)
{
    const uint64_t end = cp.packet_address() + p.size_bytes();
    if (!dma_ib_enabled(cp) || end % (DMA_IB_END_ALIGN_DWORDS * 4))
        return cp.bad_packet();
    const uint64_t address = (p[1] & DMA_IB_ADDRESS_LO_MASK) | uint64_t(DMA_ADDRESS_HI.get(p[2])) << 32;
    cp.indirect_buffer(address, DMA_IB_LENGTH.get(p[2]));
}

void dma_semaphore(command_processor& cp, std::span<const uint32_t> p)
{
    const uint64_t address = linear(p[1], p[2]);
    if (DMA_SEMAPHORE_SIGNAL.get(p[0]))
        cp.semaphore_signal(address);
    else
        cp.semaphore_wait(address);
}

void dma_fence(command_processor& cp, std::span<const uint32_t> p)
{
    cp.write(linear(p[1], p[2]), &p[3], 4);
}

void dma_trap(command_processor& cp, std::span<const uint32_t>)
{
    cp.interrupt(cp_interrupt::trap);
}

void dma_srbm_write(command_processor& cp, std::span<const uint32_t> p)
{
    cp.packet_write_register(DMA_SRBM_REGISTER.get(p[1]) * 4, p[2]);
}

void nop(command_processor&, std::span<const uint32_t>) {}

}  // namespace

void add_dma_sync_packets(command_processor& e)
{
    e.set_packet(DMA_PACKET_SEMAPHORE, dma_semaphore);
    e.set_packet(DMA_PACKET_FENCE, dma_fence);
    e.set_packet(DMA_PACKET_TRAP, dma_trap);
    e.set_packet(DMA_PACKET_SRBM_WRITE, dma_srbm_write);
    e.set_packet(DMA_PACKET_NOP, nop);
}

uint32_t evergreen_dma_transfer_length(uint32_t header, bool partial)
{
    switch (DMA_COMMAND.get(header)) {
    case DMA_PACKET_WRITE:
        return static_cast<uint32_t>(dma_write_dwords(header));
    case DMA_PACKET_COPY:
        return dma_copy_dwords(DMA_SUB_COMMAND.get(header), partial);
    case DMA_PACKET_CONSTANT_FILL:
        return 4;
    default:
        return 0;
    }
}

void evergreen_dma_write(command_processor& cp, std::span<const uint32_t> packet)
{
    dma_write(cp, packet);
}

void add_evergreen_dma_transfers(command_processor& e)
{
    e.set_packet(DMA_PACKET_WRITE, dma_write);
    e.set_packet(DMA_PACKET_COPY, dma_copy);
    e.set_packet(DMA_PACKET_CONSTANT_FILL, dma_constant_fill);
}

void install_evergreen_dma(device& d)
{
    command_processor& e = install_r600_dma_ring(d);
    e.set_format(packet_format::dma, d.family() >= FIRST_PARTIAL_FAMILY ? dma_length<true> : dma_length<false>);
    add_evergreen_dma_transfers(e);
    e.set_packet(DMA_PACKET_INDIRECT_BUFFER, dma_indirect_buffer);
    add_dma_sync_packets(e);
}

}  // namespace sim::gpu
