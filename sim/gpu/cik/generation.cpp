// The Sea Islands generation (BONAIRE 57, KAVERI 58, KABINI 59, HAWAII 60,
// MULLINS 61) on the SI generation's pieces: posted and idle at power-on with
// each chip's memory interface; the memory controller with VM context 0, the
// sequencer's microcode port (the discrete chips) and the integrated chips'
// carve-out; the graphics CP (ring 0) that runs only over the chip's PFP, ME
// and CE images; the compute micro engines with their queues and doorbells;
// the two SDMA engines; VM contexts 0 to 15 with their first fault latched,
// the client named in 0x14E4; the interrupt ring; the RLC's microcode port,
// serdes and safe-mode handshake; the graphics engine's registers banked per
// shader engine and array by 0x30800; the blocks' busy reports and resets,
// with the integrated chips' memory power-gating replay recorded; the HDP
// flush; the GPU clock counter; the SMC's clock bits and the UVD and VCE
// clock handshakes; the PCIe port and DIDT pairs.
#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "asic/cik/regs.h"
#include "asic/evergreen/regs.h"
#include "asic/r600/regs.h"
#include "asic/si/regs.h"
#include "sim/gpu/cik/cik.h"
#include "sim/gpu/cik/knobs.h"
#include "sim/gpu/device.h"
#include "sim/gpu/evergreen/dce4.h"
#include "sim/gpu/generations.h"
#include "sim/gpu/pcie_link.h"
#include "sim/gpu/r600/knobs.h"

namespace sim::gpu {

namespace {

constexpr uint32_t BONAIRE = 57, KAVERI = 58, KABINI = 59, HAWAII = 60, MULLINS = 61;
constexpr uint32_t MAX_SE = 4, MAX_SH = 2;

bool is_cik(const device& d) { return d.family() >= BONAIRE && d.family() <= MULLINS; }
bool is_igp(uint32_t family) { return family == KAVERI || family == KABINI || family == MULLINS; }

// ---- each chip's memory interface and shader engines ----

// Channels code in 0x2004 bits 15:12; 0x2760 bits 1:0 banks (8), bits 7:6
// columns; the memory type in 0x2A00 bits 31:28 (5 GDDR5, 0xB DDR3) and the
// memory's revision in its bits 11:8 (HAWAII's board carries revision 3,
// the memory whose timings its driver corrects).
struct chip {
    uint32_t channels_code, columns, memory_type;
    uint32_t shader_engines, arrays;
    uint32_t memory_revision = 0;
};
constexpr chip CHIPS[] = {
    {2, 1, 5, 2, 1},      // BONAIRE: four channels, 128 bits of GDDR5
    {1, 0, 0xB, 1, 1},    // KAVERI: two channels of system memory
    {1, 0, 0xB, 1, 1},    // KABINI
    {8, 1, 5, 4, 1, 3},   // HAWAII: sixteen channels, 512 bits
    {1, 0, 0xB, 1, 1},    // MULLINS
};
constexpr field MEMORY_REVISION{8, 4};
const chip& chip_of(const device& d) { return CHIPS[d.family() - BONAIRE]; }

constexpr field NOOFCHAN{12, 4};
constexpr field RAMCFG_BANKS{0, 2};
constexpr field RAMCFG_COLUMNS{6, 2};
constexpr uint32_t BANKS_8 = 1;
constexpr reg32 MC_ARB_RAMCFG{0x2760};
constexpr reg32 MC_SHARED_CHMAP{0x2004};
constexpr reg32 MC_VM_FB_OFFSET{0x2068};
constexpr uint32_t FB_OFFSET_SHIFT = 22;
constexpr uint32_t IGP_CARVE_OUT_UNIT = 0x38;   // 896 MiB, in 16 MiB units

constexpr reg32 GRBM_GFX_INDEX{0x30800};
constexpr field SH_INDEX{8, 8};
constexpr field SE_INDEX{16, 8};
constexpr field SH_BROADCAST{30, 1};
constexpr field SE_BROADCAST{31, 1};
constexpr uint32_t GFX_INDEX_BROADCAST = 0xE0000000;
constexpr reg32 CC_RB_BACKEND_DISABLE{0x98F4};
constexpr reg32 GC_USER_RB_BACKEND_DISABLE{0x9B7C};
constexpr reg32 CC_GC_SHADER_ARRAY_CONFIG{0x89BC};
constexpr reg32 GC_USER_SHADER_ARRAY_CONFIG{0x89C0};
constexpr field FUSED_UNITS{16, 16};
constexpr uint32_t FUSES_VALID = 1;

// ---- RLC ----

constexpr reg32 RLC_CNTL{0xC300};
constexpr field RLC_ENABLE{0, 1};
constexpr reg32 RLC_GPM_UCODE_ADDR{0xC388};
constexpr reg32 RLC_GPM_UCODE_DATA{0xC38C};
constexpr reg32 RLC_GPM_STAT{0xC400};
constexpr field RLC_GPM_BUSY{0, 1};
constexpr field RLC_GFX_POWER_CLOCK_STATUS{1, 2};
constexpr reg32 RLC_GPR_REG2{0xC4E8};   // the safe-mode message
constexpr field RLC_REQ{0, 1};
constexpr field RLC_MESSAGE_ENTER{1, 1};
constexpr reg32 RLC_SERDES_CU_MASTER_BUSY{0xC484};
constexpr reg32 RLC_SERDES_NONCU_MASTER_BUSY{0xC488};
constexpr uint32_t SERDES_NONCU_BUSY = 0x7FFFF;
constexpr reg32 GRBM_STATUS2{0x8008};
constexpr uint32_t GRBM2_RLC_BUSY = 1u << 24;

struct rlc_port {
    std::vector<uint32_t> expected, loaded;
    bool enabled = false;
    bool image_loaded() const { return !expected.empty() && loaded == expected; }
    bool running() const { return enabled && image_loaded(); }
    bool hung() const { return enabled && !image_loaded(); }
};

// What the knobs set (kept across power-ons), this power-on's RLC port, and
// the memory power-gating replay's writes.
struct cik_state : part {
    static constexpr const char* PART = "cik state";
    struct fuses {
        uint32_t backends = 0, cus = 0;
    };
    fuses arrays[MAX_SE][MAX_SH];
    std::vector<r600_block> wedged;
    bool safe_mode_never = false;
    bool clocks_never = false;
    std::shared_ptr<const rlc_port> rlc;
    std::vector<std::pair<uint32_t, uint32_t>> replay;   // since power-on
    std::vector<std::pair<uint32_t, uint32_t>> didt_unsafe;   // since power-on
    // The clock counter: its count when its rate last changed, and when.
    uint64_t count = 0, count_ns = 0;
    void install(device& d) override
    {
        replay.clear();
        didt_unsafe.clear();
        count = 0;
        count_ns = d.now();
    }
};

cik_state& state_of(device& d)
{
    if (cik_state* s = d.find_part<cik_state>())
        return *s;
    return d.add_part(std::make_unique<cik_state>());
}

// ---- busy reports and resets ----

using namespace evergreen;

constexpr reg32 SDMA0_STATUS = cik::SDMA0_STATUS_REG, SDMA1_STATUS = cik::SDMA0_STATUS_REG.at(cik::SDMA1_REGISTER_OFFSET);
constexpr uint32_t GFX_BUSY = (1u << 17) | (1u << 30);   // VGT and CB busy
constexpr uint32_t CP_BUSY = cik::GRBM_CP_BUSY_BITS;     // CP busy and its fetcher
constexpr uint32_t GRBM_RESET_CP_GFX = 0x10001;
constexpr uint32_t GRBM_RESET_RLC = 0x4;
constexpr uint32_t SRBM_GRBM_BUSY = 1u << 5;
constexpr uint32_t SRBM_RESET_GRBM = 0x100;
constexpr uint32_t SRBM_IH_BUSY = 1u << 17;
constexpr uint32_t SRBM_RESET_IH = 0x400;
constexpr uint32_t SRBM_SEM_BUSY = 1u << 14;
constexpr uint32_t SRBM_RESET_SEM = 0x8000;
constexpr uint32_t SRBM_VMC_BUSY = 1u << 8;
constexpr uint32_t SRBM_RESET_VMC = 0x20000;
constexpr uint32_t SRBM_MC_BUSY = 0x1E00;
constexpr uint32_t SRBM2_SDMA0_BUSY = cik::SRBM2_SDMA_BUSY.mask(), SRBM2_SDMA1_BUSY = cik::SRBM2_SDMA1_BUSY.mask();
constexpr uint32_t SRBM_RESET_SDMA0 = cik::SOFT_RESET_SDMA, SRBM_RESET_SDMA1 = cik::SOFT_RESET_SDMA1;

void reset_vm_controller(device& d)
{
    for (uint32_t id = 0; id < si::NUM_VM_CONTEXTS; ++id)
        d.memory().invalidate_client(id);
}
void reset_sdma0(device& d) { reset_cik_sdma(d, 0); }
void reset_sdma1(device& d) { reset_cik_sdma(d, 1); }
void reset_rlc(device& d) { d.regs().write(RLC_CNTL, 0); }
// The CP's reset halts the compute engines beside the graphics engine.
void reset_mec(device& d) { d.regs().write(cik::CP_MEC_CNTL, cik::MEC_ME1_HALT.mask() | cik::MEC_ME2_HALT.mask()); }

// Only a reset through configuration space reaches the memory controller:
// an integrated chip's gating controller comes back at its power-on zeros,
// and its record starts again.
void reset_mc(device& d);

constexpr block_wiring BLOCKS[] = {
    {r600_block::gfx, GRBM_STATUS, GFX_BUSY, GFX_BUSY, GRBM_SOFT_RESET, GRBM_RESET_CP_GFX},
    {r600_block::cp, GRBM_STATUS, CP_BUSY, CP_BUSY, GRBM_SOFT_RESET, GRBM_RESET_CP_GFX, reset_mec},
    {r600_block::grbm, SRBM_STATUS, SRBM_GRBM_BUSY, SRBM_GRBM_BUSY, SRBM_SOFT_RESET, SRBM_RESET_GRBM},
    {r600_block::dma, SDMA0_STATUS, cik::SDMA_IDLE.mask(), 0, SRBM_SOFT_RESET, SRBM_RESET_SDMA0, reset_sdma0},
    {r600_block::dma, cik::SRBM_STATUS2, SRBM2_SDMA0_BUSY, SRBM2_SDMA0_BUSY, SRBM_SOFT_RESET, SRBM_RESET_SDMA0},
    {r600_block::dma1, SDMA1_STATUS, cik::SDMA_IDLE.mask(), 0, SRBM_SOFT_RESET, SRBM_RESET_SDMA1, reset_sdma1},
    {r600_block::dma1, cik::SRBM_STATUS2, SRBM2_SDMA1_BUSY, SRBM2_SDMA1_BUSY, SRBM_SOFT_RESET, SRBM_RESET_SDMA1},
    {r600_block::rlc, GRBM_STATUS2, GRBM2_RLC_BUSY, GRBM2_RLC_BUSY, GRBM_SOFT_RESET, GRBM_RESET_RLC, reset_rlc},
    {r600_block::ih, SRBM_STATUS, SRBM_IH_BUSY, SRBM_IH_BUSY, SRBM_SOFT_RESET, SRBM_RESET_IH},
    {r600_block::sem, SRBM_STATUS, SRBM_SEM_BUSY, SRBM_SEM_BUSY, SRBM_SOFT_RESET, SRBM_RESET_SEM},
    {r600_block::vmc, SRBM_STATUS, SRBM_VMC_BUSY, SRBM_VMC_BUSY, SRBM_SOFT_RESET, SRBM_RESET_VMC, reset_vm_controller},
    {r600_block::mc, SRBM_STATUS, SRBM_MC_BUSY, SRBM_MC_BUSY, {0}, 0, reset_mc},
};

// The integrated chips' memory controller gating: the power-gating
// sequence the driver replays after a reset through configuration space
// (0x353C, 0x3538) and the controls it saves and puts back around it.
constexpr reg32 MC_GATING_REGISTERS[] = {cik::GMCON_RENG_EXECUTE, cik::GMCON_MISC, cik::GMCON_PGFSM_CONFIG,
                                         cik::GMCON_PGFSM_WRITE, cik::GMCON_MISC3};

void reset_mc(device& d)
{
    if (!is_igp(d.family()))
        return;
    for (reg32 reg : MC_GATING_REGISTERS)
        d.regs().set(reg, 0);
    state_of(d).replay.clear();
}

// ---- VM ----

constexpr uint32_t IH_SRC_VM_FAULT = 146, IH_SRC_VM_FAULT_MORE = 147;
constexpr reg32 VM_CONTEXT1_PROTECTION_FAULT_MCCLIENT{0x14E4};
constexpr uint32_t CLIENT_CP = 112, CLIENT_SDMA0 = 119, CLIENT_SDMA1 = 61;

constexpr uint32_t text(const char (&s)[5])
{
    return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 | uint32_t(uint8_t(s[2])) << 8 | uint8_t(s[3]);
}

uint32_t client_id(const char* engine)
{
    const std::string e(engine);
    if (e == "gfx" || e.rfind("mec", 0) == 0)
        return CLIENT_CP;
    if (e == "sdma0")
        return CLIENT_SDMA0;
    if (e == "sdma1")
        return CLIENT_SDMA1;
    return 0;
}

uint32_t client_text(const char* engine)
{
    const std::string e(engine);
    if (e == "gfx")
        return text("CPG ");
    if (e.rfind("mec", 0) == 0)
        return text("CPC ");
    if (e == "sdma0")
        return text("SDM0");
    if (e == "sdma1")
        return text("SDM1");
    return text("    ");
}

// ---- interrupt sources ----

constexpr reg32 SRBM_READ_ERROR{0xE98};
constexpr reg32 SRBM_INT_ACK{0xEA8};
constexpr field SRBM_RDERR_INT_ACK{0, 1};
constexpr uint32_t IH_SRC_SRBM_READ_ERROR = 96;
constexpr uint32_t IH_SRC_PFLIP_FIRST = 8;   // CRTC n's flip is 8 + 2n

// ---- clocks ----

constexpr reg32 RLC_GPU_CLOCK_COUNT_LSB{0xC390};
constexpr reg32 RLC_GPU_CLOCK_COUNT_MSB{0xC394};
constexpr reg32 RLC_CAPTURE_GPU_CLOCK_COUNT{0xC398};
// The counter counts the crystal the BIOS names as the reference (27 MHz),
// halved on an integrated chip while SMC 0xC0200000 bit 15 is set (as it is
// at power-on), quartered on a discrete one while SMC 0xC05001A0 bit 1 is.
constexpr uint64_t REFERENCE_HZ = 27'000'000;
constexpr uint32_t SMC_GENERAL_PWRMGT = 0xC0200000;
constexpr field GPU_COUNTER_CLK{15, 1};
constexpr uint32_t SMC_CG_CLKPIN_CNTL = 0xC05001A0;
constexpr field XTALIN_DIVIDE{1, 1};
// UVD and VCE clocks behind the SMC: each control's write is answered in
// its status bit 0.
struct clock_pair {
    uint32_t control, status;
};
constexpr clock_pair SMC_CLOCKS[] = {
    {0xC05000A4, 0xC05000A8},   // VCLK
    {0xC050009C, 0xC05000A0},   // DCLK
    {0xC05000AC, 0xC05000B0},   // ECLK
};
constexpr uint32_t CLOCK_STATUS_STABLE = 1;

constexpr index_pair DIDT_PAIR{{reg32{0xCA00}, reg32{0xCA04}}, space::didt, 0xFFFFFFFF, 0};

// ---- pieces ----

void install_memory(device& d)
{
    register_file& r = d.regs();
    install_evergreen_memory_controller(d);
    install_mc_microcode_port(d);
    const chip& c = chip_of(d);
    r.set(MC_SHARED_CHMAP, NOOFCHAN.make(c.channels_code));
    r.set(MC_ARB_RAMCFG, RAMCFG_BANKS.make(BANKS_8) | RAMCFG_COLUMNS.make(c.columns));
    r.set(MC_SEQ_MISC0, MEMORY_REVISION.set(MC_SEQ_MEMORY_TYPE.set(r.get(MC_SEQ_MISC0), c.memory_type),
                                            c.memory_revision));
    // Posted: the memory size in MiB.
    r.set(CONFIG_MEMSIZE, d.vram_bytes() >> 20);
    if (is_igp(d.family())) {
        // The system firmware carved the memory out at 896 MiB; the VM's
        // entries name it by that address, which 0x2068 reports.
        install_fb_location(d, MC_VM_FB_LOCATION, IGP_CARVE_OUT_UNIT);
        const uint64_t start = uint64_t(r.get(MC_VM_FB_LOCATION) & 0xFFFF) << 24;
        r.set(MC_VM_FB_OFFSET, static_cast<uint32_t>(start >> FB_OFFSET_SHIFT));
        d.memory().set_client_vram_base(start);
    }
}

void install_command_processor(device& d)
{
    register_file& r = d.regs();
    command_processor& gfx = install_r600_command_processor(d);
    install_r600_microcode(d, gfx);
    add_cik_packets(d, gfx);
    // The ring's base has its high part in 0xC2C4.
    auto ring = [&gfx, &r](uint32_t) {
        const uint32_t cntl = r.get(r600::CP_RB_CNTL);
        const uint64_t base = (uint64_t(r.get(cik::CP_RB0_BASE_HI)) << 32 | r.get(r600::CP_RB_BASE)) << 8;
        gfx.set_ring(base, 8u << std::min(r600::RB_BUFSZ.get(cntl), 22u));
        gfx.set_rptr_writeback(!r600::RB_NO_UPDATE.get(cntl),
                               r600::address_of(r.get(r600::CP_RB_RPTR_ADDR), r.get(r600::CP_RB_RPTR_ADDR_HI)));
    };
    for (reg32 reg : {r600::CP_RB_BASE, cik::CP_RB0_BASE_HI, r600::CP_RB_CNTL, r600::CP_RB_RPTR_ADDR,
                      r600::CP_RB_RPTR_ADDR_HI})
        acting(r, reg, ring);
    // The end of pipe raises 181 from me 0, pipe 0 when ring 0's control
    // lets it.
    gfx.on_interrupt([&d, &r](cp_interrupt what) {
        if (what == cp_interrupt::end_of_pipe && cik::TIME_STAMP_INT_ENABLE.get(r.get(cik::CP_INT_CNTL_RING0)))
            d.ih().push(r600::IH_SRC_CP_EOP, 0, 0);
    });
    // The engine halts at power-on with all three micro engines stopped.
    r.set(r600::CP_ME_CNTL, 0x15000000);
    // A scratch register whose bit the mask sets is written back to memory,
    // in the kernel's address space, from 0x30144's 256-byte aligned address.
    for (uint32_t i = 0; i < cik::SCRATCH_REG.count; ++i)
        acting(r, cik::SCRATCH_REG[i], [&d, &r, i](uint32_t v) {
            if (r.get(cik::SCRATCH_UMSK) & (1u << i))
                d.memory().write("gfx", (uint64_t(r.get(cik::SCRATCH_ADDR)) << cik::SCRATCH_ADDR_SHIFT) + 4 * i, &v, sizeof v);
        });
}

// The fuse registers answer for the one engine and array selected (for a
// broadcast, engine or array 0); the user registers keep a word per array
// and a broadcast write reaches every one; the CU serdes answers per array
// too.
void install_banking(device& d, std::shared_ptr<const rlc_port> rlc)
{
    register_file& r = d.regs();
    const chip c = chip_of(d);
    r.set(GRBM_GFX_INDEX, GFX_INDEX_BROADCAST);
    auto selected = [&r, c](uint32_t* se, uint32_t* sh) {
        const uint32_t v = r.get(GRBM_GFX_INDEX);
        *se = SE_BROADCAST.get(v) ? 0 : std::min(SE_INDEX.get(v), c.shader_engines - 1);
        *sh = SH_BROADCAST.get(v) ? 0 : std::min(SH_INDEX.get(v), c.arrays - 1);
    };
    auto fuse_word = [](uint32_t units) { return units ? FUSED_UNITS.make(units) | FUSES_VALID : 0; };
    r.on_read(CC_RB_BACKEND_DISABLE, [&d, selected, fuse_word]() {
        uint32_t se, sh;
        selected(&se, &sh);
        return fuse_word(state_of(d).arrays[se][sh].backends);
    });
    r.on_read(CC_GC_SHADER_ARRAY_CONFIG, [&d, selected, fuse_word]() {
        uint32_t se, sh;
        selected(&se, &sh);
        return fuse_word(state_of(d).arrays[se][sh].cus);
    });
    for (reg32 user : {GC_USER_RB_BACKEND_DISABLE, GC_USER_SHADER_ARRAY_CONFIG}) {
        auto words = std::make_shared<std::array<std::array<uint32_t, MAX_SH>, MAX_SE>>();
        r.on_read(user, [words, selected]() {
            uint32_t se, sh;
            selected(&se, &sh);
            return (*words)[se][sh];
        });
        r.on_write(user, [&r, words, c](uint32_t v) {
            const uint32_t index = r.get(GRBM_GFX_INDEX);
            for (uint32_t se = 0; se < c.shader_engines; ++se)
                for (uint32_t sh = 0; sh < c.arrays; ++sh)
                    if ((SE_BROADCAST.get(index) || SE_INDEX.get(index) == se)
                        && (SH_BROADCAST.get(index) || SH_INDEX.get(index) == sh))
                        (*words)[se][sh] = v;
        });
    }
    // Idle unless the RLC hangs.
    r.on_read(RLC_SERDES_CU_MASTER_BUSY, [rlc]() { return rlc->hung() ? 0xFFFFFFFFu : 0u; });
    r.on_read(RLC_SERDES_NONCU_MASTER_BUSY, [rlc]() { return rlc->hung() ? SERDES_NONCU_BUSY : 0u; });
}

// The RLC runs only on exactly the chip's image, every word of it uploaded
// through the address/data pair; started on anything else it hangs busy.
// Safe mode: the request (3 in 0xC4E8) is taken by a running RLC, which
// sets the power and clock status bits of 0xC400 and clears the request
// bit; leaving it (1) clears them again.
std::shared_ptr<const rlc_port> install_rlc(device& d)
{
    register_file& r = d.regs();
    auto rlc = std::make_shared<rlc_port>();
    rlc->expected = builtin_image_words(std::string("vazodu/") + cik_chip_name(d.family()) + "_rlc.bin");
    rlc->loaded.assign(rlc->expected.size(), 0);
    acting(r, RLC_GPM_UCODE_ADDR, [](uint32_t) {});
    r.on_write(RLC_GPM_UCODE_DATA, [&r, rlc](uint32_t v) {
        const uint32_t at = r.get(RLC_GPM_UCODE_ADDR);
        if (at < rlc->loaded.size())
            rlc->loaded[at] = v;
        r.set(RLC_GPM_UCODE_ADDR, at + 1);
    });
    acting(r, RLC_CNTL, [&r, rlc](uint32_t v) {
        rlc->enabled = RLC_ENABLE.get(v);
        const uint32_t busy = rlc->hung() ? GRBM2_RLC_BUSY : 0;
        r.set(GRBM_STATUS2, (r.get(GRBM_STATUS2) & ~GRBM2_RLC_BUSY) | busy);
        if (!rlc->running())
            r.set(RLC_GPM_STAT, RLC_GFX_POWER_CLOCK_STATUS.set(r.get(RLC_GPM_STAT), 0));
    });
    r.on_read(RLC_GPM_STAT, [&r, rlc]() {
        const bool busy = rlc->enabled || (r.read(GRBM_STATUS2) & GRBM2_RLC_BUSY);
        return RLC_GPM_BUSY.set(r.get(RLC_GPM_STAT), busy);
    });
    r.on_write(RLC_GPR_REG2, [&d, &r, rlc](uint32_t v) {
        if (!RLC_REQ.get(v) || !rlc->running() || state_of(d).safe_mode_never) {
            r.set(RLC_GPR_REG2, v);
            return;
        }
        const uint32_t status = RLC_MESSAGE_ENTER.get(v) ? RLC_GFX_POWER_CLOCK_STATUS.mask() : 0;
        r.set(RLC_GPM_STAT, (r.get(RLC_GPM_STAT) & ~RLC_GFX_POWER_CLOCK_STATUS.mask()) | status);
        r.set(RLC_GPR_REG2, RLC_REQ.set(v, 0));
    });
    state_of(d).rlc = rlc;
    return rlc;
}

void install_interrupt_sources(device& d)
{
    register_file& r = d.regs();
    install_dce4_flip_interrupts(d, IH_SRC_PFLIP_FIRST);
    r.on_write(SRBM_INT_ACK, [&r](uint32_t v) {
        if (SRBM_RDERR_INT_ACK.get(v))
            r.set(SRBM_READ_ERROR, 0);
    });
}

void install_resets(device& d)
{
    register_file& r = d.regs();
    install_evergreen_reset(d, BLOCKS);
    if (!is_igp(d.family()))
        return;
    // Every write to the gating controller since power-on, in order: the
    // replay and the controls saved around it.
    for (reg32 reg : MC_GATING_REGISTERS)
        r.on_write(reg, [&d, &r, reg](uint32_t v) {
            r.set(reg, v);
            state_of(d).replay.push_back({reg.offset, v});
        });
}

// A wedged block's status reads hung over whatever the resets did.
void install_wedges(device& d)
{
    register_file& r = d.regs();
    std::vector<reg32> statuses;
    for (const block_wiring& b : BLOCKS)
        if (std::find(statuses.begin(), statuses.end(), b.status) == statuses.end())
            statuses.push_back(b.status);
    for (reg32 status : statuses) {
        register_file::read_fn before = r.read_handler(status);
        r.on_read(status, [&d, &r, status, before]() {
            uint32_t v = before ? before() : r.get(status);
            const std::vector<r600_block>& wedged = state_of(d).wedged;
            for (const block_wiring& b : BLOCKS)
                if (b.status == status && std::find(wedged.begin(), wedged.end(), b.block) != wedged.end())
                    v = (v & ~b.busy) | b.busy_value;
            return v;
        });
    }
}

uint64_t clock_hz(device& d)
{
    const register_file& r = d.regs();
    if (is_igp(d.family()))
        return GPU_COUNTER_CLK.get(r.get(space::smc, SMC_GENERAL_PWRMGT)) ? REFERENCE_HZ / 2 : REFERENCE_HZ;
    return XTALIN_DIVIDE.get(r.get(space::smc, SMC_CG_CLKPIN_CNTL)) ? REFERENCE_HZ / 4 : REFERENCE_HZ;
}

uint64_t clock_count(device& d)
{
    const cik_state& s = state_of(d);
    const uint64_t ns = d.now() - s.count_ns;
    // In two steps so that years of virtual time cannot overflow.
    return s.count + ns / 1'000'000'000 * clock_hz(d) + ns % 1'000'000'000 * clock_hz(d) / 1'000'000'000;
}

void install_clocks(device& d)
{
    register_file& r = d.regs();
    if (is_igp(d.family()))
        r.set(space::smc, SMC_GENERAL_PWRMGT, GPU_COUNTER_CLK.mask());
    r.on_write(RLC_CAPTURE_GPU_CLOCK_COUNT, [&d, &r](uint32_t v) {
        if (!(v & 1))
            return;
        const uint64_t count = clock_count(d);
        r.set(RLC_GPU_CLOCK_COUNT_LSB, static_cast<uint32_t>(count));
        r.set(RLC_GPU_CLOCK_COUNT_MSB, static_cast<uint32_t>(count >> 32));
    });
    // A new divider counts on from the count reached.
    for (uint32_t reg : {SMC_GENERAL_PWRMGT, SMC_CG_CLKPIN_CNTL})
        r.on_write(space::smc, reg, [&d, &r, reg](uint32_t v) {
            cik_state& s = state_of(d);
            s.count = clock_count(d);
            s.count_ns = d.now();
            r.set(space::smc, reg, v);
        });
    // The HDP flush is done as soon as asked: the bits written to the
    // request register appear in the done register.
    r.on_write(cik::GPU_HDP_FLUSH_REQ, [&r](uint32_t v) {
        r.set(cik::GPU_HDP_FLUSH_REQ, v);
        r.set(cik::GPU_HDP_FLUSH_DONE, r.get(cik::GPU_HDP_FLUSH_DONE) | v);
    });
    // The clocks run stable at power-on; a new divider is taken at once
    // (unless a test makes them never settle).
    for (const clock_pair& c : SMC_CLOCKS) {
        r.set(space::smc, c.status, CLOCK_STATUS_STABLE);
        r.on_write(space::smc, c.control, [&d, &r, c](uint32_t v) {
            r.set(space::smc, c.control, v);
            r.set(space::smc, c.status, state_of(d).clocks_never ? 0 : CLOCK_STATUS_STABLE);
        });
    }
    r.add_pair(DIDT_PAIR);
    // The RLC reaches the DIDT registers too unless it sits in safe mode: a
    // write from the host outside it is recorded.
    r.on_write(DIDT_PAIR.port.data, [&d, &r, store = r.write_handler(DIDT_PAIR.port.data)](uint32_t v) {
        const uint32_t safe = RLC_GFX_POWER_CLOCK_STATUS.mask();
        if ((r.get(RLC_GPM_STAT) & safe) != safe)
            state_of(d).didt_unsafe.emplace_back(r.get(DIDT_PAIR.port.index) & DIDT_PAIR.register_mask, v);
        store(v);
    });
}

}  // namespace

uint64_t cik_gpu_clock_count(device& d)
{
    return clock_count(d);
}

const char* cik_chip_name(uint32_t family)
{
    static constexpr const char* NAMES[] = {"BONAIRE", "KAVERI", "KABINI", "HAWAII", "MULLINS"};
    return family >= BONAIRE && family <= MULLINS ? NAMES[family - BONAIRE] : "";
}

void install_cik(device& d)
{
    install_memory(d);
    install_command_processor(d);
    install_cik_mec(d);
    install_r600_interrupt_ring(d);
    install_vm_clients(d, {si::NUM_VM_CONTEXTS, false, true, IH_SRC_VM_FAULT, client_id, false, IH_SRC_VM_FAULT_MORE,
                           d.family() == HAWAII ? 9u : 8u, VM_CONTEXT1_PROTECTION_FAULT_MCCLIENT, client_text});
    install_cik_sdma(d);
    install_resets(d);
    install_banking(d, install_rlc(d));
    install_interrupt_sources(d);
    install_clocks(d);
    install_pcie_link(d);
    install_wedges(d);
}

std::span<const block_wiring> cik_block_wiring()
{
    return BLOCKS;
}

void set_cik_harvest(device& d, uint32_t se, uint32_t sh, uint32_t disabled_backends, uint32_t disabled_cus)
{
    const auto lock = d.model_lock();
    if (is_cik(d) && se < MAX_SE && sh < MAX_SH)
        state_of(d).arrays[se][sh] = {disabled_backends, disabled_cus};
}

bool cik_rlc_running(device& d)
{
    const auto lock = d.model_lock();
    const cik_state* s = d.find_part<cik_state>();
    return is_cik(d) && s && s->rlc && s->rlc->running();
}

void set_cik_block_wedged(device& d, r600_block block, bool wedged)
{
    const auto lock = d.model_lock();
    if (!is_cik(d))
        return;
    std::vector<r600_block>& w = state_of(d).wedged;
    w.erase(std::remove(w.begin(), w.end(), block), w.end());
    if (wedged)
        w.push_back(block);
}

void set_cik_safe_mode_never(device& d, bool never)
{
    const auto lock = d.model_lock();
    if (is_cik(d))
        state_of(d).safe_mode_never = never;
}

void set_cik_clocks_never_stable(device& d, bool never)
{
    const auto lock = d.model_lock();
    if (is_cik(d))
        state_of(d).clocks_never = never;
}

std::vector<std::pair<uint32_t, uint32_t>> cik_memory_power_gating_writes(device& d)
{
    const auto lock = d.model_lock();
    const cik_state* s = d.find_part<cik_state>();
    return s ? s->replay : std::vector<std::pair<uint32_t, uint32_t>>{};
}

std::vector<std::pair<uint32_t, uint32_t>> cik_didt_writes_outside_safe_mode(device& d)
{
    const auto lock = d.model_lock();
    const cik_state* s = d.find_part<cik_state>();
    return s ? s->didt_unsafe : std::vector<std::pair<uint32_t, uint32_t>>{};
}

void cik_srbm_read_error(device& d, uint32_t address)
{
    const auto lock = d.model_lock();
    if (!is_cik(d))
        return;
    d.regs().set(SRBM_READ_ERROR, address);
    d.ih().push(IH_SRC_SRBM_READ_ERROR, 0);
}

}  // namespace sim::gpu
