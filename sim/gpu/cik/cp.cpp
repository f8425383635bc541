// The PM4 packets of the Sea Islands CP, on the graphics ring and on every
// compute queue: SI's packets, and what CIK adds or changes: the NOP word
// that is one dword of filler, the indirect buffers 0x3F and 0x33 under the
// VM id beside their size, the user-config registers (scratch among them),
// RELEASE_MEM, DMA_DATA, and WAIT_REG_MEM's write-then-wait form (the HDP
// flush). CIK checks no stream: the chip is the guard, so a register write
// from an IB under a VM id outside the user windows is dropped and raises
// 184, and an opcode the engine does not know there raises 185.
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

// The end-of-pipe write and its interrupt: data select 1 writes 32 bits, 2
// writes 64; interrupt select 2 raises the engine's EOP source after it.
void end_of_pipe(command_processor& cp, uint32_t select, uint64_t address, uint32_t lo, uint32_t hi)
{
    const uint32_t data[2] = {lo, hi};
    switch (cik::EOP_DATA_SEL.get(select)) {
    case 0: break;
    case 1: cp.write(address, data, 4); break;
    case 2: cp.write(address, data, 8); break;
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

void release_mem(command_processor& cp, std::span<const uint32_t> p)
{
    if (p.size() < 6)
        return cp.bad_packet();
    end_of_pipe(cp, p[1], address48(p[2], p[3]), p[4], p[5]);
}

// Memory to memory (the selects the driver uses: both memory).
void dma_data(command_processor& cp, std::span<const uint32_t> p)
{
    if (p.size() < 6)
        return cp.bad_packet();
    const uint64_t src = p[1] | uint64_t(p[2]) << 32;
    const uint64_t dst = p[3] | uint64_t(p[4]) << 32;
    cp.copy(src, dst, cik::DMA_DATA_BYTE_COUNT.get(p[5]));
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
    cp.set_filler(cik::CP_NOP_WORD);
    cp.set_ib_register_filter(cik_user_register, d.family());
    cp.set_packet(r600::PACKET3_INDIRECT_BUFFER, indirect_buffer);
    cp.set_packet(cik::PACKET3_INDIRECT_BUFFER, indirect_buffer);
    cp.set_packet(cik::PACKET3_INDIRECT_BUFFER_CONST, indirect_buffer);
    cp.set_packet(r600::PACKET3_EVENT_WRITE_EOP, event_write_eop);
    cp.set_packet(cik::PACKET3_RELEASE_MEM, release_mem);
    cp.set_packet(cik::PACKET3_DMA_DATA, dma_data);
    cp.set_packet(cik::PACKET3_SET_UCONFIG_REG, set_uconfig_reg);
    cp.set_packet(si::PACKET3_WAIT_REG_MEM, wait_reg_mem);
    cp.on_vm_violation([&d](vm_violation v) {
        d.ih().push(v == vm_violation::register_write ? cik::IH_SRC_PRIV_REG : cik::IH_SRC_PRIV_INSTR, 0);
    });
}

}  // namespace sim::gpu
