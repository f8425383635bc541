// The asynchronous DMA engine of the R600 generation ("dma", ring 3): its
// ring registers at 0xD000 (later generations keep them and change the
// packets), and the packets it runs: write, copy (linear and tiled),
// indirect buffer, semaphore, fence, trap and NOP. The RV7xx chips carry both
// high address bytes of a linear copy in dwords of their own (five dwords)
// and add the constant fill.
//
// A tiled side reaches the extent its geometry gives (asic/r600/dma_tiled.h),
// which the driver's checker proves: the model knows no tiling, so it reads
// (or rewrites, for a destination) that whole extent and places the run in it
// in row order. A bound that misses part of the extent thus shows as a fault.
#include <algorithm>
#include <array>

#include "asic/r600/dma_regs.h"
#include "asic/r600/dma_tiled.h"
#include "sim/gpu/device.h"
#include "sim/gpu/generations.h"

namespace sim::gpu {

namespace {

using namespace r600;

constexpr const char* DMA = "dma";
// Size fields beyond this describe more memory than any ring could use.
constexpr uint32_t MAX_DMA_RB_SIZE = 24;

uint64_t linear(uint32_t lo, uint32_t hi_dw, field hi)
{
    return (lo & DMA_ADDRESS_LO_MASK) | uint64_t(hi.get(hi_dw)) << 32;
}

uint64_t tiled(uint32_t dw)
{
    return uint64_t(dw) << DMA_TILED_ADDRESS_SHIFT;
}

template <bool Rv770>
uint32_t dma_length(uint32_t header)
{
    // The constant fill came with the RV7xx chips.
    if (!Rv770 && DMA_COMMAND.get(header) == DMA_PACKET_CONSTANT_FILL)
        return 0;
    return dma_packet_dwords(header, Rv770);
}

dma_tiled_extent tiled_extent(std::span<const uint32_t> p, uint64_t run)
{
    return dma_tiled_extent_of(
        dma_tiled_geometry_of(p[DMA_TILED_GEOMETRY_DW], p[DMA_TILED_GEOMETRY_DW + 1], p[DMA_TILED_GEOMETRY_DW + 2]), run);
}

void dma_write(command_processor& cp, std::span<const uint32_t> p)
{
    const bool is_tiled = DMA_TILED.get(p[0]);
    const uint32_t header_dwords = is_tiled ? DMA_WRITE_TILED_DWORDS : DMA_WRITE_LINEAR_DWORDS;
    const std::span<const uint32_t> data = p.subspan(header_dwords);
    if (is_tiled)
        return dma_write_tiled(cp, tiled(p[1]), tiled_extent(p, data.size_bytes()), data);
    if (!data.empty())
        cp.write(linear(p[1], p[2], DMA_ADDRESS_HI), data.data(), data.size_bytes());
}

template <bool Rv770>
void dma_copy(command_processor& cp, std::span<const uint32_t> p)
{
    const uint64_t bytes = uint64_t(DMA_COUNT.get(p[0])) * 4;
    if (!DMA_TILED.get(p[0]) && Rv770)
        return cp.copy(linear(p[2], p[4], DMA_ADDRESS_HI), linear(p[1], p[3], DMA_ADDRESS_HI), bytes);
    if (!DMA_TILED.get(p[0]))
        return cp.copy(linear(p[2], p[3], DMA_COPY_SRC_HI), linear(p[1], p[3], DMA_COPY_DST_HI), bytes);
    const uint64_t tiled_side = tiled(p[1]);
    const uint64_t linear_side = linear(p[5], p[6], DMA_ADDRESS_HI);
    if (DMA_COPY_TILED_SOURCE.get(p[2]))
        dma_copy_from_tiled(cp, tiled_side, tiled_extent(p, bytes), linear_side, bytes);
    else
        dma_copy_to_tiled(cp, linear_side, tiled_side, tiled_extent(p, bytes), bytes);
}

// `count` dwords of the fill word from the destination.
void dma_fill(command_processor& cp, std::span<const uint32_t> p)
{
    fill_gpu_range(cp, linear(p[1], p[3], DMA_FILL_DST_HI), uint64_t(DMA_COUNT.get(p[0])) * 4, p[2]);
}

void dma_semaphore(command_processor& cp, std::span<const uint32_t> p)
{
    const uint64_t address = linear(p[1], p[2], DMA_ADDRESS_HI);
    if (DMA_SEMAPHORE_SIGNAL.get(p[0]))
        cp.semaphore_signal(address);
    else
        cp.semaphore_wait(address);
}

void dma_fence(command_processor& cp, std::span<const uint32_t> p)
{
    cp.write(linear(p[1], p[2], DMA_ADDRESS_HI), &p[3], 4);
}

void dma_trap(command_processor& cp, std::span<const uint32_t>)
{
    cp.interrupt(cp_interrupt::trap);
}

void nop(command_processor&, std::span<const uint32_t>) {}

}  // namespace

// Reads and writes back [address, address + bytes) in pieces; false at the
// first piece that faults.
bool rewrite_gpu_range(command_processor& cp, uint64_t address, uint64_t bytes)
{
    constexpr uint64_t CHUNK = 4096;
    std::array<uint8_t, CHUNK> piece;
    while (bytes) {
        const uint64_t n = std::min<uint64_t>(bytes, CHUNK - address % CHUNK);
        if (!cp.read(address, piece.data(), n) || !cp.write(address, piece.data(), n))
            return false;
        address += n;
        bytes -= n;
    }
    return true;
}

void dma_copy_from_tiled(command_processor& cp, uint64_t base, const dma_tiled_extent& e, uint64_t dst, uint64_t run)
{
    if (cp.read_range(base + e.start, e.bytes))
        cp.copy(base + e.start + e.run_at, dst, run);
}

void dma_copy_to_tiled(command_processor& cp, uint64_t src, uint64_t base, const dma_tiled_extent& e, uint64_t run)
{
    if (rewrite_gpu_range(cp, base + e.start, e.bytes))
        cp.copy(src, base + e.start + e.run_at, run);
}

void dma_write_tiled(command_processor& cp, uint64_t base, const dma_tiled_extent& e, std::span<const uint32_t> data)
{
    if (rewrite_gpu_range(cp, base + e.start, e.bytes) && !data.empty())
        cp.write(base + e.start + e.run_at, data.data(), data.size_bytes());
}

command_processor& install_r600_dma_ring(device& d)
{
    register_file& r = d.regs();
    command_processor::hooks hooks;
    hooks.write_register = [&r](uint32_t offset, uint32_t value) { r.write(space::mmio, offset, value); };
    hooks.read_register = [&r](uint32_t offset) { return r.read(space::mmio, offset); };
    hooks.signalled = [&d]() { d.kick_engines(); };
    hooks.interrupt = [&d, &r](cp_interrupt what) {
        if (what == cp_interrupt::trap && DMA_TRAP_ENABLE.get(r.get(DMA_CNTL)))
            d.ih().push(IH_SRC_DMA_TRAP, 0);
    };
    command_processor& e = d.add_engine(DMA, std::move(hooks));
    e.set_format(packet_format::dma);

    auto ring = [&e, &r](uint32_t) {
        const uint32_t cntl = r.get(DMA_RB_CNTL);
        e.set_ring(uint64_t(r.get(DMA_RB_BASE)) << DMA_RB_BASE_SHIFT,
                   4u << std::min(DMA_RB_SIZE.get(cntl), MAX_DMA_RB_SIZE));
        // The read pointer is written back as a byte offset, as the register reads.
        e.set_rptr_writeback(DMA_RPTR_WRITEBACK_ENABLE.get(cntl),
                             linear(r.get(DMA_RB_RPTR_ADDR_LO), r.get(DMA_RB_RPTR_ADDR_HI), DMA_ADDRESS_HI), 2);
        e.set_halted(!DMA_RB_ENABLE.get(cntl));
    };
    for (reg32 x : {DMA_RB_CNTL, DMA_RB_BASE, DMA_RB_RPTR_ADDR_LO, DMA_RB_RPTR_ADDR_HI})
        acting(r, x, ring);
    acting(r, DMA_RB_RPTR, [&e](uint32_t v) { e.set_rptr(DMA_RB_PTR.get(v)); });
    acting(r, DMA_RB_WPTR, [&e](uint32_t v) { e.set_wptr(DMA_RB_PTR.get(v)); });
    r.on_read(DMA_RB_RPTR, [&e]() { return DMA_RB_PTR.make(e.rptr()); });
    r.on_read(DMA_RB_WPTR, [&e]() { return DMA_RB_PTR.make(e.wptr()); });
    // Idle while the engine has nothing it has not run: it runs what it gets
    // inside the kick, so only a stalled or waiting engine reads busy.
    r.on_read(DMA_STATUS_REG, [&e]() { return DMA_IDLE.make(e.halted() || e.rptr() == e.wptr()); });
    r.set(DMA_STATUS_REG, DMA_IDLE.mask());
    return e;
}

void install_r600_dma(device& d)
{
    command_processor& e = install_r600_dma_ring(d);
    constexpr uint32_t RV770_FIRST = 35;
    const bool rv770 = d.family() >= RV770_FIRST;
    e.set_format(packet_format::dma, rv770 ? dma_length<true> : dma_length<false>);
    e.set_packet(DMA_PACKET_WRITE, dma_write);
    e.set_packet(DMA_PACKET_COPY, rv770 ? dma_copy<true> : dma_copy<false>);
    if (rv770)
        e.set_packet(DMA_PACKET_CONSTANT_FILL, dma_fill);
    // Indirect buffers run only while the IB control enables them.
    e.set_packet(DMA_PACKET_INDIRECT_BUFFER, [](command_processor& cp, std::span<const uint32_t> p) {
        if (!dma_ib_enabled(cp))
            return cp.bad_packet();
        const uint64_t address = (p[1] & DMA_IB_ADDRESS_LO_MASK) | uint64_t(DMA_ADDRESS_HI.get(p[2])) << 32;
        cp.indirect_buffer(address, DMA_IB_LENGTH.get(p[2]));
    });
    e.set_packet(DMA_PACKET_SEMAPHORE, dma_semaphore);
    e.set_packet(DMA_PACKET_FENCE, dma_fence);
    e.set_packet(DMA_PACKET_TRAP, dma_trap);
    e.set_packet(DMA_PACKET_NOP, nop);
}

bool dma_ib_enabled(command_processor& cp)
{
    return DMA_IB_ENABLE.get(cp.read_register(DMA_IB_CNTL.offset));
}

void reset_r600_dma(device& d)
{
    register_file& r = d.regs();
    // The engine stops with empty pointers; the ring must be programmed again.
    r.write(DMA_RB_CNTL, DMA_RB_ENABLE.set(r.get(DMA_RB_CNTL), 0));
    r.write(DMA_RB_RPTR, 0);
    r.write(DMA_RB_WPTR, 0);
}

}  // namespace sim::gpu
