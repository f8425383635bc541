// The two asynchronous DMA engines of Cayman and SI (engine 0 at 0xD000 for
// ring 3, engine 1 at 0xD800 for ring 4): the Evergreen engine's transfers,
// semaphore, fence, trap and register write, page-table-entry generation,
// indirect buffers under a VM id (on Cayman ending on an 8-dword boundary), and
// the register poll (Cayman's as a register packet, SI's a packet of its own)
// that holds the engine until it is met.
#include <algorithm>
#include <memory>

#include "asic/si/regs.h"
#include "sim/gpu/device.h"
#include "sim/gpu/generations.h"

namespace sim::gpu {

namespace {

constexpr uint32_t MAX_DMA_RB_SIZE = 24;
constexpr uint32_t FIRST_SI_FAMILY = 52;
constexpr uint32_t IB_END_ALIGN_BYTES = 32;
// Cayman polls a register with the register packet's sub-command bit 7:
// header, register (dword index), mask, reference.
constexpr uint32_t DMA_SRBM_POLL = 0x80;
constexpr uint32_t SRBM_POLL_DWORDS = 4;
constexpr uint32_t SRBM_WRITE_DWORDS = 3;

uint64_t address40(uint32_t lo, uint32_t hi)
{
    return (lo & ~uint64_t(3)) | uint64_t(si::DMA_ADDRESS_HI.get(hi)) << 32;
}

uint32_t transfer_or_control_length(uint32_t header)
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
        return 3;
    case si::DMA_PACKET_FENCE:
        return 4;
    case si::DMA_PACKET_TRAP:
    case si::DMA_PACKET_NOP:
        return 1;
    default:
        return 0;
    }
}

uint32_t cayman_length(uint32_t header)
{
    if (si::DMA_COMMAND.get(header) == si::DMA_PACKET_SRBM_WRITE)
        return si::DMA_SUB_COMMAND.get(header) & DMA_SRBM_POLL ? SRBM_POLL_DWORDS : SRBM_WRITE_DWORDS;
    return transfer_or_control_length(header);
}

uint32_t si_length(uint32_t header)
{
    switch (si::DMA_COMMAND.get(header)) {
    case si::DMA_PACKET_SRBM_WRITE:
        return SRBM_WRITE_DWORDS;
    case si::DMA_PACKET_POLL_REG_MEM:
        return 6;
    default:
        return transfer_or_control_length(header);
    }
}

// Writes count dwords (Evergreen's write), or generates count / 2 page-table
// entries: the first value and then one increment per entry, with the flags
// in the low bits (an entry without the valid bit is the flags alone).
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

// What the packets know of their engine.
struct engine_context {
    uint32_t base;       // of its registers
    bool checks_ibs;     // Cayman's IB rules below (the SI model does not hold its engines to them)
};

// Cayman's engine fetches in 8-dword pieces: an IB packet that does not end
// on such a boundary of the ring (or of the IB holding it) is refused, as is
// any while the IB control keeps IBs off.
void dma_indirect_buffer(command_processor& cp, std::span<const uint32_t> p)
{
    const engine_context& c = *cp.context<engine_context>();
    const uint64_t end = cp.packet_address() + p.size_bytes();
    const uint32_t ib_cntl = cp.read_register(si::DMA_IB_CNTL.offset + c.base);
    if (c.checks_ibs && ((ib_cntl & si::DMA_IB_ENABLE) != si::DMA_IB_ENABLE || end % IB_END_ALIGN_BYTES))
        return cp.bad_packet();
    const uint64_t address = (p[1] & ~uint64_t(si::DMA_IB_ALIGN_MASK)) | uint64_t(si::DMA_ADDRESS_HI.get(p[2])) << 32;
    cp.indirect_buffer(address, si::DMA_IB_LENGTH.get(p[2]), si::DMA_IB_VMID.get(p[0]));
}

// A poll not met holds the engine at the packet: it tries again when kicked
// and, never met, stays there with its idle bit clear.
void dma_poll_reg_mem(command_processor& cp, std::span<const uint32_t> p)
{
    const uint32_t value = cp.read_register(p[1] & ~3u);
    if (!poll_compare(si::DMA_POLL_FUNCTION.get(p[5]), value & p[3], p[4]))
        cp.hold();
}

void dma_srbm(command_processor& cp, std::span<const uint32_t> p)
{
    const uint32_t reg = si::DMA_SRBM_REGISTER.get(p[1]) * 4;
    if (!(si::DMA_SUB_COMMAND.get(p[0]) & DMA_SRBM_POLL)) {
        cp.packet_write_register(reg, p[2]);
        return;
    }
    if ((cp.read_register(reg) & p[2]) != p[3])
        cp.hold();
}

// A DMA IB sets no register.
bool no_user_register(uint32_t, uint32_t)
{
    return false;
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

void install_engine(device& d, const dma_engine_plan& plan)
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
    const bool si = d.family() >= FIRST_SI_FAMILY;
    e.set_context(std::make_shared<engine_context>(engine_context{plan.base, !si}));
    e.set_format(packet_format::dma, si ? si_length : cayman_length);
    add_evergreen_dma_transfers(e);
    e.set_packet(si::DMA_PACKET_WRITE, dma_write);
    e.set_packet(si::DMA_PACKET_INDIRECT_BUFFER, dma_indirect_buffer);
    add_dma_sync_packets(e);
    if (si)
        e.set_packet(si::DMA_PACKET_POLL_REG_MEM, dma_poll_reg_mem);
    else
        e.set_packet(si::DMA_PACKET_SRBM_WRITE, dma_srbm);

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

void install_dma_engines(device& d)
{
    for (const dma_engine_plan& plan : DMA_ENGINES)
        install_engine(d, plan);
}

void reset_dma_engine(device& d, uint32_t engine)
{
    register_file& r = d.regs();
    const uint32_t base = DMA_ENGINES[engine & 1].base;
    // The engine stops with empty pointers; the ring must be programmed again.
    r.write(si::DMA_RB_CNTL.at(base), si::DMA_RB_ENABLE.set(r.get(si::DMA_RB_CNTL.at(base)), 0));
    r.write(si::DMA_RB_RPTR.at(base), 0);
    r.write(si::DMA_RB_WPTR.at(base), 0);
}

}  // namespace sim::gpu
