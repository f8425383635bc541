// The stand-in the Sea Islands families (57 to 61) run on until their own
// generation comes: VM context 0 (the GART) and the client contexts 1 to 15
// with their two-level page tables and latched faults, the graphics CP of the
// R600 generation with the packets SI adds (semaphores, register writes and
// polls, IBs under a VM id) and the Evergreen CP DMA to and from registers,
// the two asynchronous DMA engines (Evergreen's transfers, page-table writes,
// polls), and the interrupt ring, where the SI generation has them.
#include <algorithm>

#include "asic/r600/regs.h"
#include "asic/si/regs.h"
#include "sim/gpu/device.h"
#include "sim/gpu/generations.h"

namespace sim::gpu {

namespace {

// ---- memory controller and VM contexts ----

void install_vm(device& d)
{
    install_context0(d, {si::VM_CONTEXT0_CNTL, si::VM_CONTEXT0_PAGE_TABLE_START_ADDR,
                         si::VM_CONTEXT0_PAGE_TABLE_END_ADDR, si::VM_CONTEXT0_PAGE_TABLE_BASE_ADDR});
    // Sixteen contexts over context 1's range; the model caches no entries.
    install_vm_clients(d, {si::NUM_VM_CONTEXTS, false, false, 0, nullptr, false});
}

// ---- command processor ----

void mem_semaphore(command_processor& cp, std::span<const uint32_t> p)
{
    if (p.size() < 2)
        return cp.bad_packet();
    const uint64_t address = r600::address_of(p[0], p[1]);
    switch (si::SEMAPHORE_SELECT.get(p[1])) {
    case si::SEMAPHORE_SIGNAL:
        return cp.semaphore_signal(address);
    case si::SEMAPHORE_WAIT:
        return cp.semaphore_wait(address);
    default:
        return cp.bad_packet();
    }
}

void write_data(command_processor& cp, std::span<const uint32_t> p)
{
    if (p.size() < 4)
        return cp.bad_packet();
    const std::span<const uint32_t> data = p.subspan(3);
    switch (si::WRITE_DATA_DST_SEL.get(p[0])) {
    case si::WRITE_DATA_DST_REGISTER:
        for (size_t i = 0; i < data.size(); ++i)
            cp.write_register((p[1] + uint32_t(i)) * 4, data[i]);
        return;
    case si::WRITE_DATA_DST_MEMORY_SYNC:
    case si::WRITE_DATA_DST_MEMORY:
        cp.write(r600::address_of(p[1], p[2]), data.data(), data.size_bytes());
        return;
    default:
        return cp.bad_packet();
    }
}

void wait_reg_mem(command_processor& cp, std::span<const uint32_t> p)
{
    if (p.size() < 6)
        return cp.bad_packet();
    uint32_t value = 0;
    if (si::WAIT_REG_MEM_MEMORY.get(p[0]))
        cp.read(r600::address_of(p[1], p[2]), &value, sizeof value);
    else
        value = cp.read_register(p[1] * 4);
    if (!poll_compare(si::WAIT_REG_MEM_FUNCTION.get(p[0]), value & p[4], p[3]))
        cp.hold();
}

void nop(command_processor&, std::span<const uint32_t>) {}

// Packets of the CP's start, cache flushes and constant-engine switches that
// change nothing the model keeps, with the payload each needs.
template <size_t Words>
void fixed_no_effect(command_processor& cp, std::span<const uint32_t> p)
{
    if (p.size() < Words)
        cp.bad_packet();
}

// The context registers from 0x28000, 64-bit so an offset never wraps.
void set_context_reg(command_processor& cp, std::span<const uint32_t> p)
{
    if (p.size() < 2)
        return cp.bad_packet();
    const uint64_t first = 0x28000 + uint64_t(p[0]) * 4;
    for (size_t i = 1; i < p.size(); ++i) {
        const uint64_t reg = first + 4 * (i - 1);
        if (reg > UINT32_MAX)
            return cp.bad_packet();
        cp.packet_write_register(static_cast<uint32_t>(reg), p[i]);
    }
}

void install_command_processor(device& d)
{
    command_processor& cp = install_r600_command_processor(d);
    add_vm_packets(cp, d.family());
    add_evergreen_cp_dma(d, cp);
    cp.set_packet(si::PACKET3_MEM_SEMAPHORE, mem_semaphore);
    cp.set_packet(si::PACKET3_WRITE_DATA, write_data);
    cp.set_packet(si::PACKET3_WAIT_REG_MEM, wait_reg_mem);
    cp.set_packet(si::PACKET3_PFP_SYNC_ME, nop);
    cp.set_packet(0x44, fixed_no_effect<6>);   // ME_INITIALIZE
    cp.set_packet(0x11, fixed_no_effect<3>);   // SET_BASE
    cp.set_packet(0x4a, fixed_no_effect<1>);   // PREAMBLE_CNTL
    cp.set_packet(0x28, fixed_no_effect<2>);   // CONTEXT_CONTROL
    cp.set_packet(0x12, fixed_no_effect<1>);   // CLEAR_STATE
    cp.set_packet(0x43, fixed_no_effect<4>);   // SURFACE_SYNC
    cp.set_packet(0x8b, fixed_no_effect<1>);   // SWITCH_BUFFER
    cp.set_packet(0x69, set_context_reg);
}

}  // namespace

void install_si_stand_in(device& d)
{
    install_vm(d);
    install_command_processor(d);
    install_dma_engines(d);
    install_r600_interrupt_ring(d);
}

}  // namespace sim::gpu
