// The Southern Islands generation (families 52 to 56): VM context 0 (the
// GART) and the client contexts 1 to 15 with their two-level page tables and
// latched faults, the graphics CP of the R600 generation with the packets SI
// adds (semaphores, register writes and polls, IBs under a VM id) and the
// Evergreen CP DMA to and from registers, the two asynchronous DMA engines
// (Evergreen's transfers, page-table writes, polls), and the interrupt ring.
#include <algorithm>

#include "asic/r600/regs.h"
#include "asic/si/regs.h"
#include "sim/gpu/device.h"
#include "sim/gpu/generations.h"

namespace sim::gpu {

namespace {

constexpr uint32_t MAX_DMA_RB_SIZE = 24;

// ---- memory controller and VM contexts ----

void install_vm(device& d)
{
    register_file& r = d.regs();
    install_context0(d, {si::VM_CONTEXT0_CNTL, si::VM_CONTEXT0_PAGE_TABLE_START_ADDR,
                         si::VM_CONTEXT0_PAGE_TABLE_END_ADDR, si::VM_CONTEXT0_PAGE_TABLE_BASE_ADDR});

    // Contexts 1 to 15 share their control and range and differ in their
    // directory.
    auto clients = [&d, &r](uint32_t) {
        const uint32_t cntl = r.get(si::VM_CONTEXT1_CNTL);
        for (uint32_t id = 1; id < si::NUM_VM_CONTEXTS; ++id) {
            vm_client_context c;
            c.enabled = si::VM_CONTEXT_ENABLE.get(cntl);
            c.block_size = si::VM_CONTEXT_BLOCK_SIZE.get(cntl) + si::VM_BLOCK_SIZE_BASE;
            c.first_page = r.get(si::VM_CONTEXT1_PAGE_TABLE_START_ADDR);
            c.last_page = r.get(si::VM_CONTEXT1_PAGE_TABLE_END_ADDR);
            c.directory = uint64_t(r.get(si::vm_page_table_base(id))) << si::GPU_PAGE_SHIFT;
            d.memory().set_client_context(id, c);
        }
    };
    for (reg32 reg : {si::VM_CONTEXT1_CNTL, si::VM_CONTEXT1_PAGE_TABLE_START_ADDR, si::VM_CONTEXT1_PAGE_TABLE_END_ADDR})
        acting(r, reg, clients);
    for (uint32_t id = 1; id < si::NUM_VM_CONTEXTS; ++id)
        acting(r, si::vm_page_table_base(id), clients);

    // The model caches no entries: an invalidation is done as soon as asked.
    r.on_write(si::VM_INVALIDATE_REQUEST, [&r](uint32_t) { r.set(si::VM_INVALIDATE_REQUEST, 0); });

    // The first fault of a client context is latched until the driver clears it.
    d.memory().on_vm_fault([&r](uint32_t vmid, uint64_t address, access kind) {
        if (r.get(si::VM_CONTEXT1_PROTECTION_FAULT_STATUS))
            return;
        r.set(si::VM_CONTEXT1_PROTECTION_FAULT_ADDR, static_cast<uint32_t>(address >> si::GPU_PAGE_SHIFT));
        r.set(si::VM_CONTEXT1_PROTECTION_FAULT_STATUS,
              si::VM_FAULT_VMID.make(vmid) | si::VM_FAULT_WRITE.make(kind == access::write)
                  | si::VM_FAULT_PROTECTIONS.make(1));
    });
    acting(r, si::VM_CONTEXT1_CNTL2, [&r](uint32_t v) {
        if (si::VM_CLEAR_PROTECTION_FAULT.get(v)) {
            r.set(si::VM_CONTEXT1_PROTECTION_FAULT_ADDR, 0);
            r.set(si::VM_CONTEXT1_PROTECTION_FAULT_STATUS, 0);
        }
    });
}

// ---- command processor ----

uint64_t address40(uint32_t lo, uint32_t hi)
{
    return (lo & ~uint64_t(3)) | uint64_t(si::DMA_ADDRESS_HI.get(hi)) << 32;
}

void indirect_buffer(command_processor& cp, std::span<const uint32_t> p)
{
    if (p.size() < 3)
        return cp.bad_packet();
    cp.indirect_buffer(r600::address_of(p[0], p[1]), r600::IB_SIZE.get(p[2]), si::IB_VMID.get(p[2]));
}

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

bool compare(uint32_t function, uint32_t value, uint32_t reference)
{
    switch (function) {
    case 0: return true;
    case 1: return value < reference;
    case 2: return value <= reference;
    case 3: return value == reference;
    case 4: return value != reference;
    case 5: return value >= reference;
    case 6: return value > reference;
    default: return false;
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
    if (!compare(si::WAIT_REG_MEM_FUNCTION.get(p[0]), value & p[4], p[3]))
        cp.hold();
}

void nop(command_processor&, std::span<const uint32_t>) {}

// The graphics CP runs the Cayman-format streams of a VM IB: below the
// context registers it may set what a Cayman stream may, and the context
// registers are the client's own.
constexpr uint32_t CAYMAN = 50;
constexpr uint32_t CONTEXT_REGISTERS = 0x28000;
bool vm_user_register(uint32_t, uint32_t reg)
{
    return reg >= CONTEXT_REGISTERS ? reg % 4 == 0 : evergreen_user_register(CAYMAN, reg);
}

// A DMA IB sets no register.
bool no_user_register(uint32_t, uint32_t)
{
    return false;
}

void install_command_processor(device& d)
{
    command_processor& cp = install_r600_command_processor(d);
    cp.set_ib_register_filter(vm_user_register, d.family());
    add_evergreen_cp_dma(d, cp);
    cp.set_packet(r600::PACKET3_INDIRECT_BUFFER, indirect_buffer);
    cp.set_packet(si::PACKET3_MEM_SEMAPHORE, mem_semaphore);
    cp.set_packet(si::PACKET3_WRITE_DATA, write_data);
    cp.set_packet(si::PACKET3_WAIT_REG_MEM, wait_reg_mem);
    cp.set_packet(si::PACKET3_PFP_SYNC_ME, nop);
}

// ---- DMA engines ----

uint32_t dma_length(uint32_t header)
{
    switch (si::DMA_COMMAND.get(header)) {
    case si::DMA_PACKET_WRITE:
        if (si::DMA_SUB_COMMAND.get(header) == si::DMA_WRITE_PTE_PDE)
            return si::DMA_PTE_PDE_DWORDS;
        return evergreen_dma_transfer_length(header, true);
    case si::DMA_PACKET_COPY:
    case si::DMA_PACKET_CONSTANT_FILL:
        return evergreen_dma_transfer_length(header, true);
    case si::DMA_PACKET_INDIRECT_BUFFER:
    case si::DMA_PACKET_SEMAPHORE:
    case si::DMA_PACKET_SRBM_WRITE:
        return 3;
    case si::DMA_PACKET_FENCE:
        return 4;
    case si::DMA_PACKET_POLL_REG_MEM:
        return 6;
    case si::DMA_PACKET_TRAP:
    case si::DMA_PACKET_NOP:
        return 1;
    default:
        return 0;
    }
}

// Writes count dwords (Evergreen's write), or generates count / 2 page-table
// entries: the first value and then one increment per entry, with the flags
// in the low bits.
void dma_write(command_processor& cp, std::span<const uint32_t> p)
{
    if (si::DMA_SUB_COMMAND.get(p[0]) != si::DMA_WRITE_PTE_PDE)
        return evergreen_dma_write(cp, p);
    const uint64_t dst = address40(p[1], p[2]);
    const uint32_t flags = p[3];
    uint64_t value = p[5] | uint64_t(p[6]) << 32;
    const uint32_t increment = p[7];
    const uint32_t entries = si::DMA_COUNT.get(p[0]) / 2;
    for (uint32_t i = 0; i < entries; ++i) {
        const uint64_t entry = (si::PTE_VALID.get(flags) ? value : 0) | flags;
        if (!cp.write(dst + uint64_t(i) * si::PTE_BYTES, &entry, sizeof entry))
            return;
        value += increment;
    }
}

void dma_indirect_buffer(command_processor& cp, std::span<const uint32_t> p)
{
    const uint64_t address = (p[1] & ~uint64_t(si::DMA_IB_ALIGN_MASK)) | uint64_t(si::DMA_ADDRESS_HI.get(p[2])) << 32;
    cp.indirect_buffer(address, si::DMA_IB_LENGTH.get(p[2]), si::DMA_IB_VMID.get(p[0]));
}

void dma_poll_reg_mem(command_processor& cp, std::span<const uint32_t> p)
{
    const uint32_t value = cp.read_register(p[1] & ~3u);
    if (!compare(si::DMA_POLL_FUNCTION.get(p[5]), value & p[3], p[4]))
        cp.hold();
}

struct dma_engine_plan {
    const char* name;
    uint32_t base;
    uint32_t trap_source;
};
constexpr dma_engine_plan DMA_ENGINES[] = {
    {"dma0", si::DMA0_REGISTER_OFFSET, si::IH_SRC_DMA0_TRAP},
    {"dma1", si::DMA1_REGISTER_OFFSET, si::IH_SRC_DMA1_TRAP},
};

void install_dma(device& d, const dma_engine_plan& plan)
{
    register_file& r = d.regs();
    const auto reg = [&plan](reg32 x) { return x.at(plan.base); };
    command_processor::hooks hooks;
    hooks.write_register = [&r](uint32_t offset, uint32_t value) { r.write(space::mmio, offset, value); };
    hooks.read_register = [&r](uint32_t offset) { return r.read(space::mmio, offset); };
    hooks.signalled = [&d]() { d.kick_engines(); };
    hooks.interrupt = [&d, &r, reg, &plan](cp_interrupt what) {
        if (what == cp_interrupt::trap && si::DMA_TRAP_ENABLE.get(r.get(reg(si::DMA_CNTL))))
            d.ih().push(plan.trap_source, 0);
    };
    command_processor& e = d.add_engine(plan.name, std::move(hooks));
    e.set_ib_register_filter(no_user_register, d.family());
    e.set_format(packet_format::dma, dma_length);
    add_evergreen_dma_transfers(e);
    e.set_packet(si::DMA_PACKET_WRITE, dma_write);
    e.set_packet(si::DMA_PACKET_INDIRECT_BUFFER, dma_indirect_buffer);
    add_dma_sync_packets(e);
    e.set_packet(si::DMA_PACKET_POLL_REG_MEM, dma_poll_reg_mem);

    auto ring = [&e, &r, reg](uint32_t) {
        const uint32_t cntl = r.get(reg(si::DMA_RB_CNTL));
        e.set_ring(uint64_t(r.get(reg(si::DMA_RB_BASE))) << si::DMA_RB_BASE_SHIFT,
                   4u << std::min(si::DMA_RB_SIZE.get(cntl), MAX_DMA_RB_SIZE));
        e.set_rptr_writeback(si::DMA_RPTR_WRITEBACK_ENABLE.get(cntl),
                             address40(r.get(reg(si::DMA_RB_RPTR_ADDR_LO)), r.get(reg(si::DMA_RB_RPTR_ADDR_HI))), 2);
        e.set_halted(!si::DMA_RB_ENABLE.get(cntl));
    };
    for (reg32 x : {si::DMA_RB_CNTL, si::DMA_RB_BASE, si::DMA_RB_RPTR_ADDR_LO, si::DMA_RB_RPTR_ADDR_HI})
        acting(r, reg(x), ring);
    acting(r, reg(si::DMA_RB_RPTR), [&e](uint32_t v) { e.set_rptr(si::DMA_RB_PTR.get(v)); });
    acting(r, reg(si::DMA_RB_WPTR), [&e](uint32_t v) { e.set_wptr(si::DMA_RB_PTR.get(v)); });
    r.on_read(reg(si::DMA_RB_RPTR), [&e]() { return si::DMA_RB_PTR.make(e.rptr()); });
    r.on_read(reg(si::DMA_STATUS_REG), [&e]() { return si::DMA_IDLE.make(e.halted() || e.rptr() == e.wptr()); });
}

}  // namespace

void install_si(device& d)
{
    install_vm(d);
    install_command_processor(d);
    for (const dma_engine_plan& plan : DMA_ENGINES)
        install_dma(d, plan);
    install_r600_interrupt_ring(d);
}

}  // namespace sim::gpu
