// The PM4 packets of the Sea Islands CP, on the graphics ring and on every
// compute queue: SI's packets, and what CIK adds or changes: the NOP word
// that is one dword of filler, the indirect buffers 0x3F and 0x33 under the
// VM id beside their size, the user-config registers (scratch among them),
// the end-of-pipe writes (RELEASE_MEM too) with the GPU clock counter as a
// data select, DMA_DATA by its selects, ACQUIRE_MEM, and WAIT_REG_MEM's
// write-then-wait form (the HDP flush). CIK checks no stream: the chip is
// the guard, so a register write from an IB under a VM id outside the user
// windows, or to one of the kernel's inside them, is dropped and raises 184,
// and an opcode the engine does not know there raises 185.
#include <memory>

#include "asic/cik/regs.h"
#include "asic/r600/regs.h"
#include "asic/si/regs.h"
#include "sim/gpu/cik/cik.h"
#include "sim/gpu/device.h"
#include "sim/gpu/generations.h"

namespace sim::gpu {

namespace {

bool cik_user_register(uint32_t, uint32_t reg)
{
    return cik::user_register(reg);
}

uint64_t address48(uint32_t lo, uint32_t hi)
{
    return (lo & ~uint64_t(3)) | uint64_t(hi & 0xFFFF) << 32;
}

void indirect_buffer(command_processor& cp, std::span<const uint32_t> p)
{
    if (p.size() < 3)
        return cp.bad_packet();
    cp.indirect_buffer(address48(p[0], p[1]), cik::IB_SIZE.get(p[2]), cik::IB_VMID.get(p[2]));
}

void set_uconfig_reg(command_processor& cp, std::span<const uint32_t> p)
{
    if (p.size() < 2)
        return cp.bad_packet();
    const uint64_t first = cik::UCONFIG_REG_BASE + uint64_t(p[0]) * 4;
    for (size_t i = 1; i < p.size(); ++i)
        if (!cp.operand_write(first + 4 * (i - 1), p[i]))
            return;
}

// What the packets reach beyond the engine: the device's GPU clock counter.
struct cik_cp_context {
    device* dev;
};

// The end-of-pipe write and its interrupt: data select 1 writes 32 bits, 2
// writes 64, 3 the 64-bit GPU clock counter; interrupt select 2 raises the
// engine's EOP source after it.
void end_of_pipe(command_processor& cp, uint32_t select, uint64_t address, uint32_t lo, uint32_t hi)
{
    uint32_t data[2] = {lo, hi};
    switch (cik::EOP_DATA_SEL.get(select)) {
    case 0: break;
    case 1: cp.write(address, data, 4); break;
    case 2: cp.write(address, data, 8); break;
    case cik::EOP_DATA_SEL_GPU_CLOCK: {
        const uint64_t count = cik_gpu_clock_count(*cp.context<cik_cp_context>()->dev);
        data[0] = static_cast<uint32_t>(count);
        data[1] = static_cast<uint32_t>(count >> 32);
        cp.write(address, data, 8);
        break;
    }
    default: return cp.bad_packet();
    }
    if (cik::EOP_INT_SEL.get(select) >= 2)
        cp.interrupt(cp_interrupt::end_of_pipe);
}

void event_write_eop(command_processor& cp, std::span<const uint32_t> p)
{
    if (p.size() < 5)
        return cp.bad_packet();
    end_of_pipe(cp, p[2], address48(p[1], p[2]), p[3], p[4]);
}

// RELEASE_MEM writes to memory directly or through the L2, the same memory
// to the model.
void release_mem(command_processor& cp, std::span<const uint32_t> p)
{
    if (p.size() < cik::RELEASE_MEM_DWORDS || cik::RELEASE_MEM_DST_SEL.get(p[1]) > cik::RELEASE_MEM_DST_LAST)
        return cp.bad_packet();
    end_of_pipe(cp, p[1], address48(p[2], p[3]), p[4], p[5]);
}

// One side of DMA_DATA from its select, the command's space and increment
// bits and its address dwords; false for a select the engine does not know
// on that side.
bool dma_data_side(uint32_t select, bool is_register, bool fixed, uint32_t lo, uint32_t hi, bool source,
                   cp_dma_side* side)
{
    const uint64_t step = fixed ? 0 : 4;
    switch (select) {
    case cik::DMA_DATA_SEL_SPACE:
        if (is_register)
            *side = {cp_dma_side::registers, source ? uint64_t(lo) * 4 : lo, step};
        else
            *side = {cp_dma_side::memory, lo | uint64_t(hi) << 32, step};
        return true;
    case cik::DMA_DATA_SEL_GDS: *side = {cp_dma_side::gds, lo, step}; return true;
    case cik::DMA_DATA_SEL_DATA:
        *side = {cp_dma_side::data, lo, 0};
        return source;
    case cik::DMA_DATA_SEL_L2: *side = {cp_dma_side::memory, lo | uint64_t(hi) << 32, step}; return true;
    default: return false;
    }
}

// DMA_DATA: the count's bytes from memory, a register, the global data
// share or the packet's data dword to memory, a register or the global data
// share. Register writes pass the chip's guard like every other; what is
// not memory on both sides moves whole dwords, and the engine swaps no
// bytes in the model.
void dma_data(command_processor& cp, std::span<const uint32_t> p)
{
    if (p.size() < cik::DMA_DATA_DWORDS)
        return cp.bad_packet();
    const uint32_t control = p[0], command = p[5];
    cp_dma_side src{}, dst{};
    if (!dma_data_side(cik::DMA_DATA_SRC_SEL.get(control), cik::DMA_DATA_SRC_REGISTER.get(command),
                       cik::DMA_DATA_SRC_NO_INCREMENT.get(command), p[1], p[2], true, &src)
        || !dma_data_side(cik::DMA_DATA_DST_SEL.get(control), cik::DMA_DATA_DST_REGISTER.get(command),
                          cik::DMA_DATA_DST_NO_INCREMENT.get(command), p[3], p[4], false, &dst))
        return cp.bad_packet();
    const uint32_t bytes = cik::DMA_DATA_BYTE_COUNT.get(command);
    const bool dwords = src.kind != cp_dma_side::memory || dst.kind != cp_dma_side::memory || !src.step || !dst.step;
    if ((dwords && bytes % 4) || cik::DMA_DATA_SRC_SWAP.get(command) || cik::DMA_DATA_DST_SWAP.get(command))
        return cp.bad_packet();
    cp_dma_transfer(cp, src, dst, bytes);
}

// ACQUIRE_MEM: the caches its control names made coherent over its range,
// polled until they are. The model keeps no cache, so the range is
// coherent when the packet comes and the first poll finds it so.
void acquire_mem(command_processor& cp, std::span<const uint32_t> p)
{
    if (p.size() < cik::ACQUIRE_MEM_DWORDS)
        return cp.bad_packet();
}

// The wait form polls a register or memory; the write-then-wait form writes
// the reference to the first register (dword index) and polls the second.
void wait_reg_mem(command_processor& cp, std::span<const uint32_t> p)
{
    if (p.size() < 6)
        return cp.bad_packet();
    const uint32_t function = si::WAIT_REG_MEM_FUNCTION.get(p[0]);
    if (function == 7)
        return cp.bad_packet();
    uint32_t value = 0;
    if (cik::WAIT_REG_MEM_OPERATION.get(p[0]) == cik::WAIT_REG_MEM_WRITE_WAIT) {
        if (!cp.operand_write(uint64_t(p[1]) * 4, p[3]) || !cp.operand_read(uint64_t(p[2]) * 4, &value))
            return;
    } else if (si::WAIT_REG_MEM_MEMORY.get(p[0])) {
        if (!cp.read(address48(p[1], p[2]), &value, sizeof value))
            return;
    } else if (!cp.operand_read(uint64_t(p[1]) * 4, &value)) {
        return;
    }
    if (!poll_compare(function, value & p[4], p[3]))
        cp.hold();
}

}  // namespace

void add_cik_packets(device& d, command_processor& cp)
{
    add_si_packets(d, cp);
    cp.set_context(std::make_shared<cik_cp_context>(cik_cp_context{&d}));
    cp.set_filler(cik::CP_NOP_WORD);
    cp.set_ib_register_filter(cik_user_register, d.family());
    cp.on_register_write([&cp, &r = d.regs()](uint32_t reg, uint32_t value) {
        if (cik::unmodelled_user_register(reg))
            cp.operation_not_run("a user-config register's effect");
        r.write(space::mmio, reg, value);
    });
    cp.set_packet(r600::PACKET3_INDIRECT_BUFFER, indirect_buffer);
    cp.set_packet(cik::PACKET3_INDIRECT_BUFFER, indirect_buffer);
    cp.set_packet(cik::PACKET3_INDIRECT_BUFFER_CONST, indirect_buffer);
    cp.set_packet(r600::PACKET3_EVENT_WRITE_EOP, event_write_eop);
    cp.set_packet(cik::PACKET3_RELEASE_MEM, release_mem);
    cp.set_packet(cik::PACKET3_DMA_DATA, dma_data);
    cp.set_packet(cik::PACKET3_ACQUIRE_MEM, acquire_mem);
    cp.set_packet(cik::PACKET3_SET_UCONFIG_REG, set_uconfig_reg);
    cp.set_packet(si::PACKET3_WAIT_REG_MEM, wait_reg_mem);
    cp.on_vm_violation([&d](vm_violation v) {
        d.ih().push(v == vm_violation::register_write ? cik::IH_SRC_PRIV_REG : cik::IH_SRC_PRIV_INSTR, 0);
    });
}

}  // namespace sim::gpu
