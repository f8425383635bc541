// What the graphics CP of Cayman and SI adds for VM submissions: the
// indirect buffer runs under the VM id beside its size, a VM IB may set the
// context registers freely and below them what a Cayman stream may, and the
// packets a VM IB may carry that earlier CPs lacked: the conditional write,
// the conditional and predicated execution of the dwords that follow, and
// context and resource registers loaded from memory.
// Register operands reach the whole register space the CP addresses (the
// context, constant and resource registers lie beyond the register BAR).
#include "asic/ni/vm_regs.h"
#include "asic/r600/regs.h"
#include "asic/si/regs.h"
#include "sim/gpu/command_processor.h"
#include "sim/gpu/generations.h"

namespace sim::gpu {

namespace {

constexpr uint32_t CAYMAN = 50;
constexpr uint32_t CONTEXT_REGISTERS = 0x28000;
constexpr uint64_t CP_REGISTER_BYTES = evergreen_vm::VM_REGISTER_SPACE_END;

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

// COND_WRITE: when the polled register or memory dword, masked, passes the
// compare, the data goes to the register (bit 8) or memory named last.
using evergreen_vm::COND_POLL_MEMORY;

void cond_write(command_processor& cp, std::span<const uint32_t> p)
{
    if (p.size() <= evergreen_vm::COND_WRITE_DATA_DW)
        return cp.bad_packet();
    const uint32_t function = evergreen_vm::COND_WRITE_FUNCTION.get(p[0]);
    if (function == evergreen_vm::COND_WRITE_FUNCTION_RESERVED)
        return cp.bad_packet();
    uint32_t value = 0;
    if (COND_POLL_MEMORY.get(p[0]) ? !cp.read(r600::address_of(p[1], p[2]), &value, sizeof value)
                                   : !cp.operand_read(uint64_t(p[1]) * 4, &value))
        return;
    if (!poll_compare(function, value & p[4], p[3]))
        return;
    if (evergreen_vm::COND_WRITE_TO_REGISTER.get(p[0]))
        cp.operand_write(uint64_t(p[evergreen_vm::COND_WRITE_REGISTER_DW]) * 4, p[evergreen_vm::COND_WRITE_DATA_DW]);
    else
        cp.write(r600::address_of(p[5], p[6]), &p[evergreen_vm::COND_WRITE_DATA_DW], sizeof(uint32_t));
}

// COND_EXEC: the dwords that follow run only while the dword at the
// address is not zero.
void cond_exec(command_processor& cp, std::span<const uint32_t> p)
{
    if (p.size() < 3)
        return cp.bad_packet();
    uint32_t condition = 0;
    if (!cp.read(r600::address_of(p[0], p[1]), &condition, sizeof condition))
        return;
    if (!condition)
        cp.skip(evergreen_vm::EXEC_COUNT.get(p.back()));
}

// PRED_EXEC: the dwords that follow run only on the GPUs its device mask
// selects; this GPU is device 0.
constexpr uint32_t THIS_DEVICE = 1;

void pred_exec(command_processor& cp, std::span<const uint32_t> p)
{
    if (p.empty())
        return cp.bad_packet();
    if (!(evergreen_vm::PRED_DEVICE_SELECT.get(p[0]) & THIS_DEVICE))
        cp.skip(evergreen_vm::EXEC_COUNT.get(p[0]));
}

// SET_CONTEXT_REG_INDIRECT and SET_RESOURCE_INDIRECT: `count` dwords read
// from memory into consecutive registers of the window, from the register
// offset (in dwords) of the first payload dword.
template <uint64_t Base>
void set_registers_indirect(command_processor& cp, std::span<const uint32_t> p)
{
    if (p.size() < 4)
        return cp.bad_packet();
    const uint64_t first = Base + uint64_t(p[0]) * 4;
    const uint64_t source = r600::address_of(p[1], p[2]);
    for (uint32_t i = 0; i < p[3]; ++i) {
        uint32_t value = 0;
        if (!cp.read(source + uint64_t(i) * 4, &value, sizeof value) || !cp.operand_write(first + uint64_t(i) * 4, value))
            return;
    }
}

constexpr uint64_t RESOURCE_REGISTERS = 0x30000;

}  // namespace

void add_vm_packets(command_processor& cp, uint32_t family)
{
    cp.set_ib_register_filter(vm_user_register, family);
    cp.set_register_bytes(CP_REGISTER_BYTES);
    cp.set_packet(r600::PACKET3_INDIRECT_BUFFER, indirect_buffer);
    cp.set_packet(evergreen_vm::PACKET3_COND_WRITE, cond_write);
    cp.set_packet(evergreen_vm::PACKET3_COND_EXEC, cond_exec);
    cp.set_packet(evergreen_vm::PACKET3_PRED_EXEC, pred_exec);
    cp.set_packet(evergreen_vm::PACKET3_SET_CONTEXT_REG_INDIRECT, set_registers_indirect<CONTEXT_REGISTERS>);
    cp.set_packet(evergreen_vm::PACKET3_SET_RESOURCE_INDIRECT, set_registers_indirect<RESOURCE_REGISTERS>);
}

}  // namespace sim::gpu
