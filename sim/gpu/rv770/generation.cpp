// The RV7xx generation (families 35 to 38) on the R600 model: the memory
// controller with its framebuffer location at 0x2024 and VM context 0 at
// 0x155C.., the graphics CP with the family's microcode, the interrupt ring
// and its sources (the R700 RLC, thresholds at 0x734), the DMA engine with
// the five-dword copy and the constant fill, the fuses of the shader pipes
// and backends, and the engine PLL's bypass.
#include "asic/r600/regs.h"
#include "asic/rv770/regs.h"
#include "device/bios_regs.h"
#include "sim/gpu/device.h"
#include "sim/gpu/generations.h"
#include "sim/gpu/pcie_link.h"

namespace sim::gpu {

namespace {

// The memory interface and the units fused off, as each chip reports them.
struct chip_layout {
    uint32_t chmap, ramcfg, shader_pipe_config, backend_disable;
};

chip_layout layout_of(uint32_t family)
{
    using namespace rv770;
    constexpr uint32_t BANKS_8 = 1, ROWS_2 = 2, CHANNEL_64 = 1;
    const uint32_t ramcfg =
        RAMCFG_NOOFBANK.make(BANKS_8) | RAMCFG_NOOFROWS.make(ROWS_2) | RAMCFG_CHANSIZE.make(CHANNEL_64);
    switch (family) {
    case 35:   // RV770: 4 x 64-bit, ten SIMDs, four backends
        return {NOOFCHAN.make(2), ramcfg, 0, 0};
    case 36:   // RV730: 2 x 64-bit, eight SIMDs, two of four backends
        return {NOOFCHAN.make(1), ramcfg, INACTIVE_QD_PIPES.make(0xFC), BACKEND_DISABLE.make(0xFC)};
    case 37:   // RV710: one 64-bit channel, two SIMDs, one backend
        return {NOOFCHAN.make(0), ramcfg, INACTIVE_QD_PIPES.make(0xFC), BACKEND_DISABLE.make(0xFE)};
    default:   // RV740: 2 x 64-bit, eight SIMDs, four backends
        return {NOOFCHAN.make(1), ramcfg, INACTIVE_QD_PIPES.make(0xF0), BACKEND_DISABLE.make(0xF0)};
    }
}

void install_memory_controller(device& d)
{
    using namespace rv770;
    register_file& r = d.regs();
    const chip_layout l = layout_of(d.family());
    r.set(MC_SHARED_CHMAP, l.chmap);
    r.set(MC_ARB_RAMCFG, l.ramcfg);
    r.set(CC_GC_SHADER_PIPE_CONFIG, l.shader_pipe_config);
    r.set(CC_RB_BACKEND_DISABLE, l.backend_disable);
    r.set(CONFIG_MEMSIZE, d.vram_bytes());

    // Posted: VRAM at GPU address 0.
    install_fb_location(d, MC_VM_FB_LOCATION, 0);

    install_context0(d, {VM_CONTEXT0_CNTL, VM_CONTEXT0_PAGE_TABLE_START_ADDR, VM_CONTEXT0_PAGE_TABLE_END_ADDR,
                         VM_CONTEXT0_PAGE_TABLE_BASE_ADDR});
    // The model caches no entries: an invalidation is done as soon as asked.
    r.on_write(r600::VM_CONTEXT0_REQUEST_RESPONSE, [&r](uint32_t v) {
        const uint32_t response = r600::VM_REQUEST_TYPE.get(v) ? r600::VM_RESPONSE_DONE : 0;
        r.set(r600::VM_CONTEXT0_REQUEST_RESPONSE, r600::VM_RESPONSE_TYPE.set(v, response));
    });
}

}  // namespace

void install_engine_pll(device& d)
{
    register_file& r = d.regs();
    // The ROM reader's bypass of the PLL itself is acknowledged at once.
    acting(r, bios_regs::CG_SPLL_FUNC_CNTL, [&r](uint32_t) {
        r.set(bios_regs::CG_SPLL_STATUS, r.get(bios_regs::CG_SPLL_STATUS) | bios_regs::SPLL_CHG_STATUS.mask());
    });
    // The engine clock's multiplexer: an update request switches it and says
    // so in the status; the status falls when the request does.
    acting(r, rv770::CG_SPLL_FUNC_CNTL_2, [&r](uint32_t v) {
        const bool update = v & rv770::SCLK_MUX_UPDATE;
        r.set(rv770::CG_SPLL_STATUS, rv770::SPLL_CHG_STATUS.set(r.get(rv770::CG_SPLL_STATUS), update));
    });
}

void install_rv770(device& d)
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
    install_engine_pll(d);
    install_pcie_link(d);
}

}  // namespace sim::gpu
