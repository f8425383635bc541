// The Evergreen generation (families 39 to 51): the memory controller with
// its framebuffer location and VM context 0, the graphics command processor
// with the family's microcode, the interrupt ring, the DMA engine, the
// graphics engine's fuse reports per shader engine, the engine PLL's bypass,
// and the boot screen the system firmware leaves on CRTC 0.
#include <algorithm>
#include <memory>

#include "asic/evergreen/regs.h"
#include "asic/r600/regs.h"
#include "display/crtc_regs.h"
#include "sim/gpu/device.h"
#include "sim/gpu/evergreen/knobs.h"
#include "sim/gpu/generations.h"

namespace sim::gpu {

// What the knobs set; the register handlers read it at every access.
struct evergreen_state : part {
    static constexpr const char* PART = "evergreen state";
    struct fuses {
        uint32_t backends = 0, simds = 0;
    };
    tlb_flush_answer flush = tlb_flush_answer::done;
    fuses shader_engines[4];
    void install(device&) override {}
};

namespace {

using namespace evergreen;

constexpr uint32_t MAX_SHADER_ENGINES = 4;
constexpr uint32_t ARUBA = 51;
// Where the RCU efuse words of the chips up to HEMLOCK hold each shader
// engine's disabled render backends.
constexpr field SE0_EFUSE_BACKENDS{28, 4}, SE1_EFUSE_BACKENDS{0, 4};

bool is_igp(uint32_t family)
{
    return (family >= 44 && family <= 46) || family == 51;
}

evergreen_state& state_of(device& d)
{
    if (evergreen_state* s = d.find_part<evergreen_state>())
        return *s;
    return d.add_part(std::make_unique<evergreen_state>());
}

// The memory interface as the chip reports it: channels (of 32 bits) in
// 0x2004 and banks per chip in 0x2760 (8 on every chip). The memory type is
// the board's: its BIOS's posting leaves it in the sequencer (0x2A00).
struct memory_layout {
    uint32_t family;
    uint32_t channels_code;   // 1, 2, 4 or 8 channels: 0 to 3
};

constexpr memory_layout LAYOUTS[] = {
    {39, 1},   // CEDAR: 64 bits
    {40, 2},   // REDWOOD: 128 bits
    {41, 2},   // JUNIPER
    {42, 3},   // CYPRESS: 256 bits
    {43, 3},   // HEMLOCK
    {47, 3},   // BARTS
    {48, 2},   // TURKS
    {49, 1},   // CAICOS
    {50, 3},   // CAYMAN
};

// The integrated chips: two channels of system memory.
memory_layout layout_of(uint32_t family)
{
    for (const memory_layout& l : LAYOUTS)
        if (l.family == family)
            return l;
    return {family, 1};
}

}  // namespace

void install_evergreen_memory_controller(device& d)
{
    register_file& r = d.regs();
    const bool igp = is_igp(d.family());
    const memory_layout l = layout_of(d.family());
    constexpr uint32_t BANKS_8 = 1;
    r.set(MC_SHARED_CHMAP, NOOFCHAN.make(l.channels_code));
    r.set(igp ? FUS_MC_ARB_RAMCFG : MC_ARB_RAMCFG, RAMCFG_NOOFBANK.make(BANKS_8));
    // Posted: the memory size in MiB, or in bytes on the Evergreen
    // integrated chips (ARUBA counts in MiB again).
    r.set(CONFIG_MEMSIZE, igp && d.family() != ARUBA ? d.vram_bytes() : d.vram_bytes() >> 20);

    // VRAM at GPU address 0, or where the system firmware carved the
    // integrated chips' memory out (at 896 MiB, in 16 MiB units).
    constexpr uint32_t IGP_CARVE_OUT_UNIT = 0x38;
    install_fb_location(d, MC_VM_FB_LOCATION, igp ? IGP_CARVE_OUT_UNIT : 0);

    install_context0(d, {VM_CONTEXT0_CNTL, VM_CONTEXT0_PAGE_TABLE_START_ADDR, VM_CONTEXT0_PAGE_TABLE_END_ADDR,
                         VM_CONTEXT0_PAGE_TABLE_BASE_ADDR});
    // The model caches no entries: an invalidation is done as soon as asked,
    // unless a test makes it fail or never answer.
    r.on_write(VM_CONTEXT0_REQUEST_RESPONSE, [&d, &r](uint32_t v) {
        uint32_t response = 0;
        if (VM_REQUEST_TYPE.get(v)) {
            const evergreen_state* s = d.find_part<evergreen_state>();
            const tlb_flush_answer a = s ? s->flush : tlb_flush_answer::done;
            response = a == tlb_flush_answer::done ? 1 : a == tlb_flush_answer::failed ? VM_RESPONSE_FAILED : 0;
        }
        r.set(VM_CONTEXT0_REQUEST_RESPONSE, VM_RESPONSE_TYPE.set(v, response));
    });
}

namespace {

template <size_t Words>
void fixed_no_effect(command_processor& cp, std::span<const uint32_t> p)
{
    if (p.size() < Words)
        cp.bad_packet();
}

}  // namespace

command_processor& install_evergreen_command_processor(device& d)
{
    command_processor& cp = install_r600_command_processor(d);
    install_r600_microcode(d, cp);
    install_evergreen_packets(d, cp);
    return cp;
}

void install_evergreen_packets(device& d, command_processor& cp)
{
    add_r600_packets(cp);
    install_evergreen_draw(cp, d.family());
    // The mode control changes nothing the model keeps; the clear state is
    // the ring's clear-state preamble or the RLC's buffer
    // (sim/gpu/evergreen/rlc.cpp).
    cp.set_packet(PACKET3_MODE_CONTROL, fixed_no_effect<1>);
    add_evergreen_clear_state(cp);
    add_evergreen_cp_dma(d, cp, true);
    add_gpu_clock_end_of_pipe(d, cp);
    // The CP's register bus reaches past the register aperture: the context
    // registers and the constant windows sit at 0x28000 and up.
    constexpr uint64_t CP_REGISTER_BYTES = 256 << 10;
    cp.set_register_bytes(CP_REGISTER_BYTES);
}

// Each shader engine answers its own fuses while it alone is selected. The
// chips up to HEMLOCK report their disabled render backends in the RCU's
// efuse words instead.
void install_shader_engine_select(device& d)
{
    register_file& r = d.regs();
    constexpr uint32_t LAST_EFUSE_BACKENDS = 43;
    if (d.family() <= LAST_EFUSE_BACKENDS) {
        r.on_read(space::rcu, RCU_EFUSE_RB_DISABLE_LO, [&d]() {
            const evergreen_state* s = d.find_part<evergreen_state>();
            return s ? SE0_EFUSE_BACKENDS.make(s->shader_engines[0].backends & 0xF) : 0;
        });
        r.on_read(space::rcu, RCU_EFUSE_RB_DISABLE_HI, [&d]() {
            const evergreen_state* s = d.find_part<evergreen_state>();
            return s ? SE1_EFUSE_BACKENDS.make(s->shader_engines[1].backends & 0xF) : 0;
        });
    }
    auto selected = [&r]() {
        const uint32_t v = r.get(GRBM_GFX_INDEX);
        return (v & SE_BROADCAST) == SE_SELECT_ONE ? std::min(INSTANCE_SE.get(v), MAX_SHADER_ENGINES - 1) : 0;
    };
    r.on_read(CC_RB_BACKEND_DISABLE, [&d, selected]() {
        const evergreen_state* s = d.find_part<evergreen_state>();
        return s ? BACKEND_DISABLE.make(s->shader_engines[selected()].backends) : 0;
    });
    r.on_read(CC_GC_SHADER_PIPE_CONFIG, [&d, selected]() {
        const evergreen_state* s = d.find_part<evergreen_state>();
        return s ? INACTIVE_SIMDS.make(s->shader_engines[selected()].simds) : 0;
    });
}

void install_evergreen(device& d)
{
    install_evergreen_memory_controller(d);
    install_mc_microcode_port(d);
    install_evergreen_command_processor(d);
    install_r600_gpu_clock_counter(d);
    install_r600_interrupt_ring(d);
    install_evergreen_interrupt_sources(d);
    install_evergreen_dma(d);
    install_evergreen_reset(d);
    install_shader_engine_select(d);
    install_engine_pll(d);
}

void evergreen_boot_screen(device& d)
{
    // 640x480 at 60 Hz on CRTC 0, through the display engine's own handlers.
    register_file& r = d.regs();
    r.write(dce4::CRTC_H_TOTAL, crtc_regs::TOTAL.make(800 - 1));
    r.write(dce4::CRTC_V_TOTAL, crtc_regs::TOTAL.make(525 - 1));
    r.write(dce4::CRTC_V_BLANK_START_END, crtc_regs::BLANK_START.make(480) | crtc_regs::BLANK_END.make(0));
    r.write(dce4::CRTC_PIXEL_CLOCK, 2517);
    r.write(dce4::CRTC_CONTROL, CRTC_MASTER_EN.mask());
}

void set_tlb_flush_answer(device& d, tlb_flush_answer answer)
{
    const auto lock = d.model_lock();
    state_of(d).flush = answer;
}

void set_mc_busy(device& d, bool busy)
{
    const auto lock = d.model_lock();
    if (busy)
        d.regs().stick_more(SRBM_STATUS, SRBM_MC_BUSY.mask(), SRBM_MC_BUSY.mask());
    else
        d.regs().unstick(SRBM_STATUS, SRBM_MC_BUSY.mask());
}

void set_memory_banks(device& d, uint32_t banks)
{
    const auto lock = d.model_lock();
    const uint32_t code = banks >= 16 ? 2 : banks >= 8 ? 1 : 0;
    d.regs().set(MC_ARB_RAMCFG, RAMCFG_NOOFBANK.set(d.regs().get(MC_ARB_RAMCFG), code));
}

void set_shader_engine_fuses(device& d, uint32_t se, uint32_t disabled_backends, uint32_t disabled_simds)
{
    const auto lock = d.model_lock();
    if (se < MAX_SHADER_ENGINES)
        state_of(d).shader_engines[se] = {disabled_backends, disabled_simds};
}

}  // namespace sim::gpu
