// What the graphics CP of Cayman and SI adds for VM submissions: the
// indirect buffer runs under the VM id beside its size, and a VM IB may set
// the context registers freely and below them what a Cayman stream may.
#include "asic/r600/regs.h"
#include "asic/si/regs.h"
#include "sim/gpu/command_processor.h"
#include "sim/gpu/generations.h"

namespace sim::gpu {

namespace {

constexpr uint32_t CAYMAN = 50;
constexpr uint32_t CONTEXT_REGISTERS = 0x28000;

bool vm_user_register(uint32_t, uint32_t reg)
{
    return reg >= CONTEXT_REGISTERS ? reg % 4 == 0 : evergreen_user_register(CAYMAN, reg);
}

void indirect_buffer(command_processor& cp, std::span<const uint32_t> p)
{
    if (p.size() < 3)
        return cp.bad_packet();
    cp.indirect_buffer(r600::address_of(p[0], p[1]), r600::IB_SIZE.get(p[2]), si::IB_VMID.get(p[2]));
}

}  // namespace

void add_vm_packets(command_processor& cp, uint32_t family)
{
    cp.set_ib_register_filter(vm_user_register, family);
    cp.set_packet(r600::PACKET3_INDIRECT_BUFFER, indirect_buffer);
}

}  // namespace sim::gpu
