// The R600 generation (families 27 to 34): the framebuffer location, the VM
// context 0 GART, the graphics command processor with its ring, scratch
// registers and interrupts, and the interrupt ring.
#include <algorithm>
#include <iterator>

#include "asic/r600/regs.h"
#include "sim/gpu/device.h"
#include "sim/gpu/generations.h"
#include "sim/gpu/pcie_link.h"

namespace sim::gpu {

namespace {

constexpr const char* GFX = "gfx";

// Size fields beyond these describe more memory than any ring could use.
constexpr uint32_t MAX_RB_BUFSZ = 27;
constexpr uint32_t MAX_IH_SIZE = 27;

// The RS780 class (33, 34) uses system memory: its carve-out starts at
// 896 MiB, in the 16 MiB units of the framebuffer location.
constexpr uint32_t IGP_CARVE_OUT_UNIT = 0x38;

bool is_igp(uint32_t family)
{
    return family == 33 || family == 34;
}

void install_memory_controller(device& d)
{
    register_file& r = d.regs();
    // Posted: VRAM at GPU address 0, or, on the integrated chips, the
    // system memory carved out for them where the system firmware put it.
    install_fb_location(d, r600::MC_VM_FB_LOCATION, is_igp(d.family()) ? IGP_CARVE_OUT_UNIT : 0);

    install_context0(d, {r600::VM_CONTEXT0_CNTL, r600::VM_CONTEXT0_PAGE_TABLE_START_ADDR,
                         r600::VM_CONTEXT0_PAGE_TABLE_END_ADDR, r600::VM_CONTEXT0_PAGE_TABLE_BASE_ADDR});

    // The model caches no entries: an invalidation is done as soon as asked.
    r.on_write(r600::VM_CONTEXT0_REQUEST_RESPONSE, [&r](uint32_t v) {
        const uint32_t response = r600::VM_REQUEST_TYPE.get(v) ? r600::VM_RESPONSE_DONE : 0;
        r.set(r600::VM_CONTEXT0_REQUEST_RESPONSE, r600::VM_RESPONSE_TYPE.set(v, response));
    });
}

}  // namespace

void install_fb_location(device& d, reg32 location, uint32_t first)
{
    const uint32_t top = d.vram_bytes() ? first + ((d.vram_bytes() - 1) >> r600::FB_LOCATION_SHIFT) : first;
    d.regs().set(location, r600::FB_LOCATION_START.make(first) | r600::FB_LOCATION_TOP.make(top));
    d.memory().set_vram_location(uint64_t(first) << r600::FB_LOCATION_SHIFT,
                                 ((uint64_t(top) + 1) << r600::FB_LOCATION_SHIFT) - 1);
    acting(d.regs(), location, [&d](uint32_t v) {
        const uint64_t start = uint64_t(r600::FB_LOCATION_START.get(v)) << r600::FB_LOCATION_SHIFT;
        const uint64_t end = ((uint64_t(r600::FB_LOCATION_TOP.get(v)) + 1) << r600::FB_LOCATION_SHIFT) - 1;
        d.memory().set_vram_location(start, end);
    });
}

void acting(register_file& r, reg32 reg, std::function<void(uint32_t)> act)
{
    r.on_store(reg, std::move(act));
}

void install_context0(device& d, const context0_registers& regs)
{
    register_file& r = d.regs();
    auto context0 = [&d, &r, regs](uint32_t) {
        vm_context c;
        c.enabled = r600::VM_CONTEXT_ENABLE.get(r.get(regs.cntl));
        c.first_page = r.get(regs.start);
        c.last_page = r.get(regs.end);
        c.table = uint64_t(r.get(regs.base)) << r600::GPU_PAGE_SHIFT;
        d.memory().set_context0(c);
    };
    for (reg32 reg : {regs.cntl, regs.start, regs.end, regs.base})
        acting(r, reg, context0);
}

void add_cp_busy(register_file& r, std::function<bool()> busy)
{
    register_file::read_fn before = r.read_handler(r600::GRBM_STATUS);
    r.on_read(r600::GRBM_STATUS, [&r, before = std::move(before), busy = std::move(busy)]() {
        const uint32_t bits = r600::GRBM_STATUS_GUI_ACTIVE.mask() | r600::GRBM_STATUS_CP_BUSY.mask();
        return (before ? before() : r.get(r600::GRBM_STATUS)) | (busy() ? bits : 0);
    });
}

command_processor& install_r600_command_processor(device& d)
{
    register_file& r = d.regs();
    command_processor::hooks hooks;
    hooks.write_register = [&r](uint32_t reg, uint32_t value) { r.write(space::mmio, reg, value); };
    hooks.read_register = [&r](uint32_t reg) { return r.read(space::mmio, reg); };
    hooks.signalled = [&d]() { d.kick_engines(); };
    hooks.interrupt = [&d, &r](cp_interrupt what) {
        struct source {
            field enable;
            uint32_t id;
        };
        static constexpr source sources[] = {{r600::CP_INT_RB, r600::IH_SRC_CP_RB},
                                             {r600::CP_INT_IB1, r600::IH_SRC_CP_IB1},
                                             {r600::CP_INT_IB2, r600::IH_SRC_CP_IB2},
                                             {r600::CP_INT_TIME_STAMP, r600::IH_SRC_CP_EOP}};
        const auto which = static_cast<size_t>(what);
        if (which >= std::size(sources))
            return;
        const source& s = sources[which];
        if (s.enable.get(r.get(r600::CP_INT_CNTL)))
            d.ih().push(s.id, 0);
    };
    command_processor& cp = d.add_engine(GFX, std::move(hooks));
    add_common_packets(cp);

    // The micro engine starts halted, as on a chip whose microcode is not yet loaded.
    r.set(r600::CP_ME_CNTL, r600::CP_ME_HALT.mask());
    acting(r, r600::CP_ME_CNTL, [&cp](uint32_t v) { cp.set_halted(r600::CP_ME_HALT.get(v)); });

    auto ring = [&cp, &r](uint32_t) {
        const uint32_t cntl = r.get(r600::CP_RB_CNTL);
        cp.set_ring(uint64_t(r.get(r600::CP_RB_BASE)) << r600::CP_RB_BASE_SHIFT, 8u << std::min(r600::RB_BUFSZ.get(cntl), MAX_RB_BUFSZ));
        cp.set_rptr_writeback(!r600::RB_NO_UPDATE.get(cntl),
                              r600::address_of(r.get(r600::CP_RB_RPTR_ADDR), r.get(r600::CP_RB_RPTR_ADDR_HI)));
    };
    for (reg32 reg : {r600::CP_RB_BASE, r600::CP_RB_CNTL, r600::CP_RB_RPTR_ADDR, r600::CP_RB_RPTR_ADDR_HI})
        acting(r, reg, ring);
    acting(r, r600::CP_RB_RPTR_WR, [&cp, &r](uint32_t v) {
        if (r600::RB_RPTR_WR_ENA.get(r.get(r600::CP_RB_CNTL)))
            cp.set_rptr(v);
    });
    acting(r, r600::CP_RB_WPTR, [&cp](uint32_t v) { cp.set_wptr(v); });
    r.on_read(r600::CP_RB_RPTR, [&cp]() { return cp.rptr(); });
    // Busy while the engine has words it has not run: only when it is stalled
    // or stuck, since it otherwise runs them inside the write that kicks it.
    add_cp_busy(r, [&cp]() { return !cp.halted() && cp.rptr() != cp.wptr(); });

    // Writing a status bit raises that interrupt (the fence path without
    // end-of-pipe events does it from the ring).
    r.on_write(r600::CP_INT_STATUS, [&cp](uint32_t v) {
        if (r600::CP_INT_RB.get(v))
            cp.interrupt(cp_interrupt::ring);
        if (r600::CP_INT_IB1.get(v))
            cp.interrupt(cp_interrupt::ib1);
        if (r600::CP_INT_IB2.get(v))
            cp.interrupt(cp_interrupt::ib2);
    });

    // Scratch registers mirrored into memory.
    for (uint32_t i = 0; i < r600::SCRATCH_REG.count; ++i) {
        const reg32 reg = r600::SCRATCH_REG[i];
        acting(r, reg, [&d, &r, i](uint32_t v) {
            if (r.get(r600::SCRATCH_UMSK) & (1u << i)) {
                const uint64_t at = (uint64_t(r.get(r600::SCRATCH_ADDR)) << r600::SCRATCH_ADDR_SHIFT) + 4 * i;
                d.memory().write(GFX, at, &v, sizeof v);
            }
        });
    }
    return cp;
}

void install_r600_interrupt_ring(device& d)
{
    register_file& r = d.regs();
    interrupt_ring& ih = d.ih();
    auto writeback = [&ih, &r]() {
        ih.set_writeback(r600::IH_WPTR_WRITEBACK_ENABLE.get(r.get(r600::IH_RB_CNTL)),
                         r600::address_of(r.get(r600::IH_RB_WPTR_ADDR_LO), r.get(r600::IH_RB_WPTR_ADDR_HI)));
    };
    r.on_write(r600::IH_RB_CNTL, [&ih, &r, writeback](uint32_t v) {
        r.set(r600::IH_RB_CNTL, r600::IH_WPTR_OVERFLOW_CLEAR.set(v, 0));
        ih.set_size(4u << std::min(r600::IH_IB_SIZE.get(v), MAX_IH_SIZE));
        ih.set_overflow_enabled(r600::IH_WPTR_OVERFLOW_ENABLE.get(v));
        writeback();
        if (r600::IH_WPTR_OVERFLOW_CLEAR.get(v))
            ih.clear_overflow();
        ih.set_enabled(r600::IH_RB_ENABLE.get(v));
    });
    for (reg32 reg : {r600::IH_RB_WPTR_ADDR_LO, r600::IH_RB_WPTR_ADDR_HI})
        acting(r, reg, [writeback](uint32_t) { writeback(); });
    acting(r, r600::IH_RB_BASE, [&ih](uint32_t v) { ih.set_base(uint64_t(v) << r600::IH_RB_BASE_SHIFT); });
    acting(r, r600::IH_RB_RPTR, [&ih](uint32_t v) { ih.set_rptr(v); });
    r.on_read(r600::IH_RB_RPTR, [&ih]() { return ih.rptr(); });
    r.on_write(r600::IH_RB_WPTR, [&ih](uint32_t v) { ih.set_wptr(v); });
    r.on_read(r600::IH_RB_WPTR, [&ih]() { return ih.wptr() | r600::IH_RB_OVERFLOW.make(ih.overflow()); });
    acting(r, r600::IH_CNTL, [&ih](uint32_t v) { ih.set_interrupts(r600::IH_ENABLE_INTR.get(v)); });
}

// The memory configuration and the units fused off, as the chip reports
// them: channels and channel width (the memory interface), disabled quad
// pipes and SIMDs, disabled render backends.
struct chip_layout {
    uint32_t chmap, ramcfg, shader_pipe_config, backend_disable;
};

chip_layout layout_of(uint32_t family)
{
    constexpr uint32_t CHANNELS_4 = 2u << 12, CHANNELS_2 = 1u << 12, CHANNELS_1 = 0;
    constexpr uint32_t CHANNEL_64 = 1u << 7, ROWS_2 = 2u << 2, BANKS_8 = 1u;
    switch (family) {
    case 27:   // R600: 4 x 64-bit, four quad pipes, four SIMDs, four backends
        return {CHANNELS_4, CHANNEL_64 | ROWS_2 | BANKS_8, 0x00F000, 0};
    case 30:   // RV670
        return {CHANNELS_4, ROWS_2 | BANKS_8, 0x00F000, 0};
    case 29:
    case 32:   // RV630, RV635: two pipes, three SIMDs
        return {CHANNELS_2, CHANNEL_64 | ROWS_2, 0x00FC00, 0};
    default:   // RV610, RV620 and the RS780 class: one pipe, two SIMDs
        return {CHANNELS_1, CHANNEL_64 | ROWS_2, 0x00FE00, 0};
    }
}

void install_r600(device& d)
{
    install_memory_controller(d);
    command_processor& cp = install_r600_command_processor(d);
    install_r600_microcode(d, cp);
    add_r600_packets(cp);
    install_r600_draw(cp, d.family());
    add_gpu_clock_end_of_pipe(d, cp);
    install_r600_gpu_clock_counter(d);
    install_r600_interrupt_ring(d);
    install_r600_interrupt_sources(d);
    install_r600_reset(d);
    install_r600_dma(d);
    install_pcie_link(d);

    register_file& r = d.regs();
    const chip_layout l = layout_of(d.family());
    r.set(r600::CHMAP, l.chmap);
    r.set(r600::RAMCFG, l.ramcfg);
    r.set(r600::CC_GC_SHADER_PIPE_CONFIG, l.shader_pipe_config);
    r.set(r600::CC_RB_BACKEND_DISABLE, l.backend_disable);
}

}  // namespace sim::gpu
