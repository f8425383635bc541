// The Cayman generation (CAYMAN, family 50, and the integrated ARUBA, 51) on
// the Evergreen generation's memory controller, interrupt ring, RLC and
// display: one CP with three rings, each with its own registers and its own
// bank of the interrupt control, that runs only over the family's microcode;
// VM contexts 0 to 7 whose entries the chip caches until the driver
// invalidates them; the two DMA engines; the blocks' busy reports and soft
// resets; on ARUBA the memory size in MiB, the carve-out's VM base and the
// VCE clock.
#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <string_view>

#include "asic/evergreen/regs.h"
#include "asic/ni/vm_regs.h"
#include "asic/r600/cs_regs.h"
#include "asic/r600/regs.h"
#include "sim/gpu/cayman/knobs.h"
#include "sim/gpu/command_processor.h"
#include "sim/gpu/device.h"
#include "sim/gpu/generations.h"
#include "sim/gpu/r600/knobs.h"

namespace sim::gpu {

namespace {

constexpr uint32_t ARUBA = 51;
constexpr uint32_t MAX_RB_BUFSZ = 22;

// ---- memory controller ----

// ARUBA's VRAM is carved out of system memory; the VM manager finds the
// carve-out's place (4 MiB units) here to point client entries at VRAM.
constexpr reg32 MC_VM_FB_OFFSET{0x2068};
constexpr uint32_t FB_OFFSET_SHIFT = 22;
constexpr uint32_t FB_LOCATION_SHIFT = 24;
constexpr uint32_t FB_START_MASK = 0xFFFF;

// ---- command processor ----

// The registers of one of the CP's rings.
struct ring_registers {
    reg32 cntl, rptr_addr, rptr_addr_hi, base, rptr, wptr;
};
constexpr ring_registers RINGS[] = {
    {r600::CP_RB_CNTL, r600::CP_RB_RPTR_ADDR, r600::CP_RB_RPTR_ADDR_HI, r600::CP_RB_BASE, r600::CP_RB_RPTR,
     r600::CP_RB_WPTR},
    {{0xC184}, {0xC188}, {0xC18C}, {0xC180}, {0x86FC}, {0xC190}},
    {{0xC198}, {0xC19C}, {0xC1A0}, {0xC194}, {0x86F8}, {0xC1A4}},
};
constexpr const char* RING_ENGINES[] = {"gfx", "cp1", "cp2"};
// The ring written through 0xE44 bits 1:0 picks which ring's interrupt
// control 0xC124 reads and writes.
constexpr reg32 SRBM_GFX_CNTL{0xE44};
constexpr field RING_SELECT{0, 2};
// While set, a write of the read-pointer register moves the read pointer.
constexpr field RB_RPTR_WR_ENA{31, 1};

struct cp_state {
    std::array<uint32_t, 4> int_cntl{};
    std::array<command_processor*, 3> rings{};
};

void install_ring(device& d, command_processor& cp, const ring_registers& regs)
{
    register_file& r = d.regs();
    auto ring = [&cp, &r, regs](uint32_t) {
        const uint32_t cntl = r.get(regs.cntl);
        cp.set_ring(uint64_t(r.get(regs.base)) << r600::CP_RB_BASE_SHIFT,
                    8u << std::min(r600::RB_BUFSZ.get(cntl), MAX_RB_BUFSZ));
        cp.set_rptr_writeback(!r600::RB_NO_UPDATE.get(cntl),
                              r600::address_of(r.get(regs.rptr_addr), r.get(regs.rptr_addr_hi)));
    };
    for (reg32 reg : {regs.base, regs.cntl, regs.rptr_addr, regs.rptr_addr_hi})
        acting(r, reg, ring);
    r.on_write(regs.rptr, [&cp, &r, regs](uint32_t v) {
        if (RB_RPTR_WR_ENA.get(r.get(regs.cntl)))
            cp.set_rptr(v);
    });
    r.on_read(regs.rptr, [&cp]() { return cp.rptr(); });
    acting(r, regs.wptr, [&cp](uint32_t v) { cp.set_wptr(v); });
}

// A ring's end-of-pipe interrupt goes into the ring with the ring's index as
// its data, and only while that ring's interrupt control enables it; the
// other interrupts follow ring 0's control, as R600's did.
void route_interrupts(device& d, command_processor& cp, uint32_t index,
                      std::function<uint32_t(uint32_t ring)> control)
{
    cp.on_interrupt([&d, index, control](cp_interrupt what) {
        switch (what) {
        case cp_interrupt::end_of_pipe:
            if (r600::CP_INT_TIME_STAMP.get(control(index)))
                d.ih().push(r600::IH_SRC_CP_EOP, index);
            return;
        case cp_interrupt::ring:
            if (r600::CP_INT_RB.get(control(0)))
                d.ih().push(r600::IH_SRC_CP_RB, 0);
            return;
        case cp_interrupt::ib1:
            if (r600::CP_INT_IB1.get(control(0)))
                d.ih().push(r600::IH_SRC_CP_IB1, 0);
            return;
        case cp_interrupt::ib2:
            if (r600::CP_INT_IB2.get(control(0)))
                d.ih().push(r600::IH_SRC_CP_IB2, 0);
            return;
        default:
            return;
        }
    });
}

}  // namespace

std::array<command_processor*, 3> install_cayman_rings(device& d, command_processor& gfx,
                                                       const cayman_ring_plan& plan)
{
    register_file& r = d.regs();
    auto s = std::make_shared<cp_state>();
    s->rings[0] = &gfx;
    for (uint32_t i = 1; i < std::size(RINGS); ++i) {
        command_processor::hooks hooks;
        hooks.write_register = [&r](uint32_t reg, uint32_t value) { r.write(space::mmio, reg, value); };
        hooks.read_register = [&r](uint32_t reg) { return r.read(space::mmio, reg); };
        hooks.signalled = [&d]() { d.kick_engines(); };
        hooks.interrupt = [](cp_interrupt) {};
        command_processor& cp = d.add_engine(RING_ENGINES[i], std::move(hooks));
        plan.packets(d, cp);
        cp.set_halted(gfx.halted());
        s->rings[i] = &cp;
    }
    std::function<uint32_t(uint32_t)> control;
    if (plan.interrupt_controls)
        control = [&r, regs = plan.interrupt_controls](uint32_t ring) { return r.get(regs[ring]); };
    else
        control = [s](uint32_t ring) { return s->int_cntl[ring]; };
    for (uint32_t i = 0; i < std::size(RINGS); ++i) {
        install_ring(d, *s->rings[i], RINGS[i]);
        route_interrupts(d, *s->rings[i], i, control);
    }

    // The CP's busy bits cover its three rings: a compute ring with words it
    // has not run (held by a wait that does not hold) keeps the CP busy as
    // the graphics ring does.
    add_cp_busy(r, [s]() {
        bool busy = false;
        for (uint32_t i = 1; i < s->rings.size(); ++i)
            busy |= !s->rings[i]->halted() && s->rings[i]->rptr() != s->rings[i]->wptr();
        return busy;
    });

    // The micro engines halt and run all three rings; the microcode port's
    // handler decides whether ring 0 may run at all.
    auto me_cntl = r.write_handler(r600::CP_ME_CNTL);
    r.on_write(r600::CP_ME_CNTL, [s, me_cntl](uint32_t v) {
        me_cntl(v);
        for (uint32_t i = 1; i < s->rings.size(); ++i)
            s->rings[i]->set_halted(s->rings[0]->halted());
    });

    if (!plan.interrupt_controls) {
        r.on_write(r600::CP_INT_CNTL, [&r, s](uint32_t v) {
            s->int_cntl[RING_SELECT.get(r.get(SRBM_GFX_CNTL))] = v;
            r.set(r600::CP_INT_CNTL, v);
        });
        r.on_read(r600::CP_INT_CNTL,
                  [&r, s]() { return s->int_cntl[RING_SELECT.get(r.get(SRBM_GFX_CNTL))]; });
    }
    return s->rings;
}

namespace {

constexpr uint8_t PACKET3_DRAW_INDEX_MULTI_ELEMENT = 0x36;
constexpr uint8_t PACKET3_MPEG_INDEX = 0x3A;

// What a Cayman VM IB may carry beyond the Evergreen generation's packets:
// the multi-element and MPEG draws, which fetch no index buffer of their
// own (as DRAW_INDEX_AUTO), and resource descriptors set by offset (as
// SET_RESOURCE).
void add_cayman_vm_packets(device& d, command_processor& cp)
{
    add_vm_packets(cp, d.family());
    const packet_fn auto_draw = cp.packet(r600::PACKET3_DRAW_INDEX_AUTO);
    cp.set_packet(PACKET3_DRAW_INDEX_MULTI_ELEMENT, auto_draw);
    cp.set_packet(PACKET3_MPEG_INDEX, auto_draw);
    cp.set_packet(evergreen_vm::PACKET3_SET_RESOURCE_OFFSET, cp.packet(r600::PACKET3_SET_RESOURCE));
}

void cayman_ring_packets(device& d, command_processor& cp)
{
    add_common_packets(cp);
    install_evergreen_packets(d, cp);
    add_cayman_vm_packets(d, cp);
}

void install_command_processor(device& d)
{
    command_processor& gfx = install_evergreen_command_processor(d);
    add_cayman_vm_packets(d, gfx);
    const std::array<command_processor*, 3> rings = install_cayman_rings(d, gfx, {cayman_ring_packets, nullptr});
    for (command_processor* ring : rings)
        if (ring && ring != &gfx)
            share_evergreen_clear_state(gfx, *ring);
}

// ---- VM ----

constexpr uint32_t CAYMAN_VM_CONTEXTS = 8;
constexpr uint32_t IH_SRC_VM_FAULT = 146;
constexpr uint32_t CLIENT_CP = 112;
constexpr uint32_t CLIENT_DMA = 55;

uint32_t client_id(const char* engine)
{
    const std::string_view e(engine);
    if (e == "gfx" || e == "cp1" || e == "cp2")
        return CLIENT_CP;
    if (e == "dma0" || e == "dma1")
        return CLIENT_DMA;
    return 0;
}

// ---- busy reports and resets ----

using namespace evergreen;

constexpr uint32_t GFX_BUSY = (1u << 17) | (1u << 30);   // VGT and CB busy
constexpr uint32_t CP_BUSY = (1u << 29) | (1u << 7);     // CP busy, fetcher requests pending
constexpr uint32_t GRBM_RESET_GFX = 0xDF7A;
constexpr uint32_t SRBM_RLC_BUSY = 1u << 15;
constexpr uint32_t SRBM2_DMA0_BUSY = 1u << 5, SRBM2_DMA1_BUSY = 1u << 6;
constexpr uint32_t SOFT_RESET_DMA1 = 0x40;

// The VM controller's reset (and the chip's) drops every cached entry.
void reset_vm_controller(device& d)
{
    for (uint32_t id = 0; id < NUM_VM_IDS; ++id)
        d.memory().invalidate_client(id);
}

void reset_dma0(device& d) { reset_dma_engine(d, 0); }
void reset_dma1(device& d) { reset_dma_engine(d, 1); }

constexpr reg32 DMA1_STATUS_REG{0xD834};

constexpr block_wiring BLOCKS[] = {
    {r600_block::gfx, GRBM_STATUS, GFX_BUSY, GFX_BUSY, GRBM_SOFT_RESET, GRBM_RESET_GFX},
    {r600_block::cp, GRBM_STATUS, CP_BUSY, CP_BUSY, GRBM_SOFT_RESET, SOFT_RESET_CP},
    {r600_block::grbm, GRBM_STATUS, GRBM_EE_BUSY.mask(), GRBM_EE_BUSY.mask(), SRBM_SOFT_RESET, SOFT_RESET_GRBM},
    {r600_block::dma, DMA_STATUS_REG, DMA_IDLE.mask(), 0, SRBM_SOFT_RESET, SOFT_RESET_DMA, reset_dma0},
    {r600_block::dma, SRBM_STATUS2, SRBM2_DMA0_BUSY, SRBM2_DMA0_BUSY, SRBM_SOFT_RESET, SOFT_RESET_DMA},
    {r600_block::dma1, DMA1_STATUS_REG, DMA_IDLE.mask(), 0, SRBM_SOFT_RESET, SOFT_RESET_DMA1, reset_dma1},
    {r600_block::dma1, SRBM_STATUS2, SRBM2_DMA1_BUSY, SRBM2_DMA1_BUSY, SRBM_SOFT_RESET, SOFT_RESET_DMA1},
    {r600_block::rlc, SRBM_STATUS, SRBM_RLC_BUSY, SRBM_RLC_BUSY, SRBM_SOFT_RESET, SOFT_RESET_RLC, stop_rlc},
    {r600_block::ih, SRBM_STATUS, SRBM_IH_BUSY.mask(), SRBM_IH_BUSY.mask(), SRBM_SOFT_RESET, SOFT_RESET_IH},
    {r600_block::sem, SRBM_STATUS, SRBM_SEM_BUSY.mask(), SRBM_SEM_BUSY.mask(), SRBM_SOFT_RESET, SOFT_RESET_SEM},
    {r600_block::vmc, SRBM_STATUS, SRBM_VMC_BUSY.mask(), SRBM_VMC_BUSY.mask(), SRBM_SOFT_RESET, SOFT_RESET_VMC,
     reset_vm_controller},
    {r600_block::mc, SRBM_STATUS, SRBM_MCB_BUSY.mask(), SRBM_MCB_BUSY.mask(), {0}, 0},
};

// ---- ARUBA's VCE clock ----

constexpr reg32 CG_ECLK_STATUS{0x624};
constexpr field ECLK_STATUS{0, 1};

}  // namespace

std::span<const block_wiring> cayman_block_wiring()
{
    return BLOCKS;
}

void install_cayman(device& d)
{
    register_file& r = d.regs();
    install_evergreen_memory_controller(d);
    install_mc_microcode_port(d);
    install_command_processor(d);
    install_r600_gpu_clock_counter(d);
    install_r600_interrupt_ring(d);
    install_evergreen_interrupt_sources(d);
    install_vm_clients(d, {CAYMAN_VM_CONTEXTS, true, true, IH_SRC_VM_FAULT, client_id, true});
    install_dma_engines(d);
    install_evergreen_reset(d, BLOCKS);
    install_shader_engine_select(d);
    install_engine_pll(d);
    if (d.family() == ARUBA) {
        const uint64_t vram_start = uint64_t(r.get(MC_VM_FB_LOCATION) & FB_START_MASK) << FB_LOCATION_SHIFT;
        r.set(MC_VM_FB_OFFSET, static_cast<uint32_t>(vram_start >> FB_OFFSET_SHIFT));
        // The clock runs stable at power-on; a new divider in 0x620 is
        // taken at once.
        r.set(CG_ECLK_STATUS, ECLK_STATUS.mask());
    }
}

void set_vce_clock_never_stable(device& d, bool never)
{
    const auto lock = d.model_lock();
    if (never)
        d.regs().stick(CG_ECLK_STATUS, ECLK_STATUS.mask(), 0);
    else
        d.regs().unstick(CG_ECLK_STATUS, ECLK_STATUS.mask());
}

}  // namespace sim::gpu
