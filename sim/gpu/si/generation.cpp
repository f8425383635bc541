// The Southern Islands generation (TAHITI 52, PITCAIRN 53, VERDE 54, OLAND
// 55, HAINAN 56) on the Cayman generation's pieces: posted and idle at
// power-on, with each chip's memory interface in its configuration
// registers; the memory controller with VM context 0 and the sequencer's
// microcode port; one CP with three rings that runs only over the chip's
// PFP, ME and CE images, each ring with its own interrupt control; VM
// contexts 0 to 15 whose entries the chip caches until the driver
// invalidates them, the first fault latched and raised; the two DMA engines;
// the RLC's microcode port and serdes; the graphics engine's registers banked
// per shader engine and array with their fuses; the interrupt sources; the
// blocks' busy reports and resets; the PCIe port; the GPU clock counter and
// the engine PLL's bypass handshake.
#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "asic/evergreen/regs.h"
#include "asic/r600/regs.h"
#include "asic/si/regs.h"
#include "sim/gpu/device.h"
#include "sim/gpu/evergreen/dce4.h"
#include "sim/gpu/generations.h"
#include "sim/gpu/r600/knobs.h"
#include "sim/gpu/si/knobs.h"

namespace sim::gpu {

namespace {

constexpr uint32_t TAHITI = 52, HAINAN = 56;
constexpr uint32_t MAX_SE = 2, MAX_SH = 2;

bool is_si(const device& d) { return d.family() >= TAHITI && d.family() <= HAINAN; }

// ---- each chip's memory interface ----

// Channels code in 0x2004 bits 15:12; 0x2760 bits 1:0 banks (8), bits 7:6
// columns (the row size: 1 << n KiB), 32-bit channels (bits 8 and 11 clear);
// the memory type in 0x2A00 bits 31:28 (5 GDDR5; HAINAN's DDR3, 0xB, is the
// type the RLC balances load per watt on).
struct memory_interface {
    uint32_t channels_code, columns, memory_type;
};
constexpr memory_interface MEMORY[] = {
    {7, 1, 5},     // TAHITI: twelve channels, 384 bits
    {3, 1, 5},     // PITCAIRN: eight, 256 bits
    {2, 1, 5},     // VERDE: four, 128 bits
    {2, 0, 5},     // OLAND
    {1, 0, 0xB},   // HAINAN: two, 64 bits of DDR3
};
constexpr field NOOFCHAN{12, 4};
constexpr field RAMCFG_BANKS{0, 2};
constexpr field RAMCFG_COLUMNS{6, 2};
constexpr uint32_t BANKS_8 = 1;
constexpr reg32 MC_ARB_RAMCFG{0x2760};
constexpr reg32 MC_SHARED_CHMAP{0x2004};

// ---- the graphics engine's shader engines and arrays ----

struct shape {
    uint32_t shader_engines, arrays;
};
constexpr shape SHAPES[] = {{2, 2}, {2, 2}, {1, 2}, {1, 1}, {1, 1}};

constexpr reg32 GRBM_GFX_INDEX{0x802C};
constexpr field SH_INDEX{8, 8};
constexpr field SE_INDEX{16, 8};
constexpr field SH_BROADCAST{29, 1};
constexpr field INSTANCE_BROADCAST{30, 1};
constexpr field SE_BROADCAST{31, 1};
constexpr reg32 CC_RB_BACKEND_DISABLE{0x98F4};
constexpr reg32 GC_USER_RB_BACKEND_DISABLE{0x9B7C};
constexpr reg32 CC_GC_SHADER_ARRAY_CONFIG{0x89BC};
constexpr reg32 GC_USER_SHADER_ARRAY_CONFIG{0x89C0};
constexpr field FUSED_UNITS{16, 16};
constexpr uint32_t FUSES_VALID = 1;

// ---- RLC ----

constexpr reg32 RLC_CNTL{0xC300};
constexpr reg32 RLC_UCODE_ADDR{0xC32C};
constexpr reg32 RLC_UCODE_DATA{0xC330};
constexpr reg32 RLC_STAT{0xC34C};
constexpr uint32_t RLC_STAT_IDLE = 6;   // graphics powered and clocked, not busy
constexpr uint32_t RLC_STAT_BUSY = 1;
constexpr reg32 RLC_SERDES_MASTER_BUSY_0{0xC464};
constexpr reg32 RLC_SERDES_MASTER_BUSY_1{0xC468};
constexpr reg32 GRBM_STATUS2{0x8008};
constexpr uint32_t GRBM2_RLC_BUSY = 1u << 8;

struct rlc_port {
    std::vector<uint32_t> expected, loaded;
    bool enabled = false;
    bool image_loaded() const { return !expected.empty() && loaded == expected; }
    bool running() const { return enabled && image_loaded(); }
    bool hung() const { return enabled && !image_loaded(); }
};

// What the knobs set (kept across power-ons) and this power-on's RLC port.
struct si_state : part {
    static constexpr const char* PART = "si state";
    struct fuses {
        uint32_t backends = 0, cus = 0;
    };
    fuses arrays[MAX_SE][MAX_SH];
    std::shared_ptr<const rlc_port> rlc;   // this power-on's
    uint32_t slot_gen = 2;                 // the fastest rate the slot takes: 1, 2 or 3
    void install(device&) override {}
};

si_state& state_of(device& d)
{
    if (si_state* s = d.find_part<si_state>())
        return *s;
    return d.add_part(std::make_unique<si_state>());
}


// ---- CP ----

constexpr reg32 CP_INT_CNTL_RING[] = {{0xC1A8}, {0xC1AC}, {0xC1B0}};
constexpr uint32_t CP_HALT_ALL = 0x15000000;   // ME, PFP and CE

// ---- VM ----

// The first fault latches and raises 146; one while a fault is latched
// (its address and status lost) raises 147.
constexpr uint32_t IH_SRC_VM_FAULT = 146, IH_SRC_VM_FAULT_MORE = 147;
constexpr uint32_t CLIENT_CP = 112, CLIENT_DMA0 = 119, CLIENT_DMA1 = 61;

uint32_t client_id(const char* engine)
{
    const std::string e(engine);
    if (e == "gfx" || e == "cp1" || e == "cp2")
        return CLIENT_CP;
    if (e == "dma0")
        return CLIENT_DMA0;
    if (e == "dma1")
        return CLIENT_DMA1;
    return 0;
}

// ---- busy reports and resets ----

using namespace evergreen;

constexpr uint32_t GFX_BUSY = (1u << 17) | (1u << 30);   // VGT and CB busy
constexpr uint32_t CP_BUSY = (1u << 29) | (1u << 7);     // CP busy, fetcher requests pending
constexpr uint32_t GRBM_RESET_GFX = 0xDDFA;
constexpr uint32_t GRBM_RESET_CP = 0x1;
constexpr uint32_t GRBM_RESET_RLC = 0x4;
constexpr uint32_t SRBM_GRBM_BUSY = 1u << 5;
constexpr uint32_t SRBM_RESET_GRBM = 0x100;
constexpr uint32_t SRBM_IH_BUSY_BIT = 1u << 17;
constexpr uint32_t SRBM_RESET_IH = 0x400;
constexpr uint32_t SRBM_SEM_BUSY_BIT = 1u << 14;
constexpr uint32_t SRBM_RESET_SEM = 0x8000;
constexpr uint32_t SRBM_VMC_BUSY_BIT = 1u << 8;
constexpr uint32_t SRBM_RESET_VMC = 0x20000;
constexpr uint32_t SRBM_MC_BUSY_BITS = 0x1E00;
constexpr uint32_t SRBM2_DMA0_BUSY = 1u << 5, SRBM2_DMA1_BUSY = 1u << 6;
constexpr uint32_t SRBM_RESET_DMA0 = 0x100000, SRBM_RESET_DMA1 = 0x40;
constexpr reg32 DMA0_STATUS{0xD034}, DMA1_STATUS{0xD834};

void reset_vm_controller(device& d)
{
    for (uint32_t id = 0; id < si::NUM_VM_CONTEXTS; ++id)
        d.memory().invalidate_client(id);
}
void reset_dma0(device& d) { reset_dma_engine(d, 0); }
void reset_dma1(device& d) { reset_dma_engine(d, 1); }
void reset_rlc(device& d) { d.regs().write(RLC_CNTL, 0); }
// Only the reset of the whole chip reaches the memory controller: its
// sequencer stops untrained, for the driver to load again.
constexpr reg32 MC_SEQ_TRAIN_DONE{0x28E8};
constexpr uint32_t TRAIN_DONE_BITS = 0xC0000000;
void reset_mc_sequencer(device& d)
{
    register_file& r = d.regs();
    r.set(MC_SEQ_SUP_CNTL, MC_SEQ_RUN.set(r.get(MC_SEQ_SUP_CNTL), 0));
    r.set(MC_SEQ_TRAIN_DONE, r.get(MC_SEQ_TRAIN_DONE) & ~TRAIN_DONE_BITS);
}

constexpr block_wiring BLOCKS[] = {
    {r600_block::gfx, GRBM_STATUS, GFX_BUSY, GFX_BUSY, GRBM_SOFT_RESET, GRBM_RESET_GFX},
    {r600_block::cp, GRBM_STATUS, CP_BUSY, CP_BUSY, GRBM_SOFT_RESET, GRBM_RESET_CP},
    {r600_block::grbm, SRBM_STATUS, SRBM_GRBM_BUSY, SRBM_GRBM_BUSY, SRBM_SOFT_RESET, SRBM_RESET_GRBM},
    {r600_block::dma, DMA0_STATUS, si::DMA_IDLE.mask(), 0, SRBM_SOFT_RESET, SRBM_RESET_DMA0, reset_dma0},
    {r600_block::dma, SRBM_STATUS2, SRBM2_DMA0_BUSY, SRBM2_DMA0_BUSY, SRBM_SOFT_RESET, SRBM_RESET_DMA0},
    {r600_block::dma1, DMA1_STATUS, si::DMA_IDLE.mask(), 0, SRBM_SOFT_RESET, SRBM_RESET_DMA1, reset_dma1},
    {r600_block::dma1, SRBM_STATUS2, SRBM2_DMA1_BUSY, SRBM2_DMA1_BUSY, SRBM_SOFT_RESET, SRBM_RESET_DMA1},
    {r600_block::rlc, GRBM_STATUS2, GRBM2_RLC_BUSY, GRBM2_RLC_BUSY, GRBM_SOFT_RESET, GRBM_RESET_RLC, reset_rlc},
    {r600_block::ih, SRBM_STATUS, SRBM_IH_BUSY_BIT, SRBM_IH_BUSY_BIT, SRBM_SOFT_RESET, SRBM_RESET_IH},
    {r600_block::sem, SRBM_STATUS, SRBM_SEM_BUSY_BIT, SRBM_SEM_BUSY_BIT, SRBM_SOFT_RESET, SRBM_RESET_SEM},
    {r600_block::vmc, SRBM_STATUS, SRBM_VMC_BUSY_BIT, SRBM_VMC_BUSY_BIT, SRBM_SOFT_RESET, SRBM_RESET_VMC,
     reset_vm_controller},
    {r600_block::mc, SRBM_STATUS, SRBM_MC_BUSY_BITS, SRBM_MC_BUSY_BITS, {0}, 0, reset_mc_sequencer},
};

// ---- interrupt sources ----

constexpr reg32 SRBM_READ_ERROR{0xE98};
constexpr reg32 SRBM_INT_ACK{0xEA8};
constexpr field SRBM_RDERR_INT_ACK{0, 1};
constexpr uint32_t IH_SRC_SRBM_READ_ERROR = 96;
constexpr uint32_t IH_SRC_PFLIP_FIRST = 8;   // CRTC n's flip is 8 + 2n

// ---- clocks ----

constexpr reg32 CG_SPLL_FUNC_CNTL_2{0x604};
constexpr field SPLL_CTLREQ_CHG{23, 1};
constexpr reg32 SPLL_STATUS{0x614};
constexpr field SPLL_CHG_STATUS{1, 1};

// ---- PCIe ----

constexpr uint32_t PCIE_LC_SPEED_CNTL = 0xA4;
constexpr field LC_INITIATE_LINK_SPEED_CHANGE{9, 1};
constexpr field LC_CURRENT_RATE{13, 2};   // 0 2.5 GT/s, 1 5 GT/s, 2 8 GT/s
constexpr uint32_t PCIE_LC_STATUS1 = 0x28;
constexpr field LC_CURRENT_WIDTH{2, 3};
constexpr field LC_DETECTED_WIDTH{5, 3};
constexpr uint32_t LINK_X16 = 6;

void install_memory(device& d)
{
    register_file& r = d.regs();
    install_evergreen_memory_controller(d);
    install_mc_microcode_port(d);
    const memory_interface& m = MEMORY[d.family() - TAHITI];
    r.set(MC_SHARED_CHMAP, NOOFCHAN.make(m.channels_code));
    r.set(MC_ARB_RAMCFG, RAMCFG_BANKS.make(BANKS_8) | RAMCFG_COLUMNS.make(m.columns));
    r.set(MC_SEQ_MISC0, MC_SEQ_MEMORY_TYPE.set(r.get(MC_SEQ_MISC0), m.memory_type));
    // Posted: the memory size in MiB.
    r.set(CONFIG_MEMSIZE, d.vram_bytes() >> 20);
}

// The fuse registers answer for the one engine and array selected (for a
// broadcast, engine or array 0); the user registers keep a word per array
// and a broadcast write reaches every one.
void install_banking(device& d)
{
    register_file& r = d.regs();
    const shape s = SHAPES[d.family() - TAHITI];
    r.set(GRBM_GFX_INDEX, SE_BROADCAST.mask() | SH_BROADCAST.mask() | INSTANCE_BROADCAST.mask());
    auto selected = [&r, s](uint32_t* se, uint32_t* sh) {
        const uint32_t v = r.get(GRBM_GFX_INDEX);
        *se = SE_BROADCAST.get(v) ? 0 : std::min(SE_INDEX.get(v), s.shader_engines - 1);
        *sh = SH_BROADCAST.get(v) ? 0 : std::min(SH_INDEX.get(v), s.arrays - 1);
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
        r.on_write(user, [&r, words, s](uint32_t v) {
            const uint32_t index = r.get(GRBM_GFX_INDEX);
            for (uint32_t se = 0; se < s.shader_engines; ++se)
                for (uint32_t sh = 0; sh < s.arrays; ++sh)
                    if ((SE_BROADCAST.get(index) || SE_INDEX.get(index) == se)
                        && (SH_BROADCAST.get(index) || SH_INDEX.get(index) == sh))
                        (*words)[se][sh] = v;
        });
    }
}

// The RLC runs only on exactly the chip's image, every word of it uploaded
// through the address/data pair; started on anything else it hangs busy.
void install_rlc(device& d)
{
    register_file& r = d.regs();
    static constexpr const char* IMAGES[] = {"vazodu/TAHITI_rlc.bin", "vazodu/PITCAIRN_rlc.bin",
                                             "vazodu/VERDE_rlc.bin", "vazodu/OLAND_rlc.bin",
                                             "vazodu/HAINAN_rlc.bin"};
    auto rlc = std::make_shared<rlc_port>();
    rlc->expected = builtin_image_words(IMAGES[d.family() - TAHITI]);
    rlc->loaded.assign(rlc->expected.size(), 0);
    r.on_write(RLC_UCODE_DATA, [&r, rlc](uint32_t v) {
        const uint32_t at = r.get(RLC_UCODE_ADDR);
        if (at < rlc->loaded.size())
            rlc->loaded[at] = v;
    });
    acting(r, RLC_CNTL, [&r, rlc](uint32_t v) {
        rlc->enabled = r600::RLC_ENABLE.get(v);
        const uint32_t busy = rlc->hung() ? GRBM2_RLC_BUSY : 0;
        r.set(GRBM_STATUS2, (r.get(GRBM_STATUS2) & ~GRBM2_RLC_BUSY) | busy);
    });
    auto busy = [rlc, &r]() { return rlc->hung() || (r.read(GRBM_STATUS2) & GRBM2_RLC_BUSY); };
    r.on_read(RLC_STAT, [busy]() { return RLC_STAT_IDLE | (busy() ? RLC_STAT_BUSY : 0); });
    for (reg32 serdes : {RLC_SERDES_MASTER_BUSY_0, RLC_SERDES_MASTER_BUSY_1})
        r.on_read(serdes, [busy]() { return busy() ? 0xFFFFFFFFu : 0u; });
    state_of(d).rlc = rlc;
}

// ---- DMA power gating ----

// The DMA engines' power-gating state machine executes the command latched
// in its write register when its configuration word is written; the
// power-up command brings the engines' gating controller up. Gating enabled
// over a controller that never came up leaves both engines gated off: their
// rings take nothing. Cleared at power-on, as the chip leaves it.
struct dma_power_gating {
    bool controller_up = false, enabled = false;
    bool gated() const { return enabled && !controller_up; }
};

void install_dma_power_gating(device& d)
{
    register_file& r = d.regs();
    auto pg = std::make_shared<dma_power_gating>();
    auto apply = [&d, pg]() {
        for (const char* engine : {"dma0", "dma1"})
            if (command_processor* cp = d.find_engine(engine))
                cp->set_power_gated(pg->gated());
    };
    acting(r, si::DMA_PGFSM_CONFIG, [&r, pg, apply](uint32_t) {
        if (r.get(si::DMA_PGFSM_WRITE) == si::DMA_PGFSM_POWER_UP)
            pg->controller_up = true;
        apply();
    });
    acting(r, si::DMA_PG, [pg, apply](uint32_t v) {
        pg->enabled = si::DMA_PG_EN.get(v);
        apply();
    });
}

void install_command_processor(device& d)
{
    register_file& r = d.regs();
    command_processor& gfx = install_r600_command_processor(d);
    install_r600_microcode(d, gfx);
    add_si_packets(d, gfx);
    install_cayman_rings(d, gfx, {add_si_packets, CP_INT_CNTL_RING});
    // The engine halts at power-on with all three micro engines stopped.
    r.set(r600::CP_ME_CNTL, CP_HALT_ALL);
}

void install_interrupt_sources(device& d)
{
    register_file& r = d.regs();
    // Page flips: the new surface is taken at once; the status latches and,
    // with the flip interrupt on, the CRTC's flip source goes into the ring.
    install_dce4_flip_interrupts(d, IH_SRC_PFLIP_FIRST);
    r.on_write(SRBM_INT_ACK, [&r](uint32_t v) {
        if (SRBM_RDERR_INT_ACK.get(v))
            r.set(SRBM_READ_ERROR, 0);
    });
    // The thermal comparator belongs to the power block (sim/gpu/si/power.h).
}

void install_clocks(device& d)
{
    register_file& r = d.regs();
    install_gpu_clock_counter(d, si::RLC_CAPTURE_GPU_CLOCK_COUNT, si::RLC_GPU_CLOCK_COUNT_LSB, si::RLC_GPU_CLOCK_COUNT_MSB);
    // The engine clock's switch to the bypass answers at once.
    acting(r, CG_SPLL_FUNC_CNTL_2, [&r](uint32_t v) {
        r.set(SPLL_STATUS, SPLL_CHG_STATUS.set(r.get(SPLL_STATUS), SPLL_CTLREQ_CHG.get(v)));
    });
}

// The link trains at gen1 at power-on; a speed change the driver starts
// completes at once at the fastest rate both ends take (the slot's, 5 GT/s
// unless the knob says otherwise). The link status reports x16 detected and
// in use.
void install_pcie(device& d)
{
    register_file& r = d.regs();
    install_evergreen_pcie(d);
    r.set(space::pcie_port, PCIE_LC_SPEED_CNTL, 0);
    r.set(space::pcie, PCIE_LC_STATUS1, LC_DETECTED_WIDTH.make(LINK_X16) | LC_CURRENT_WIDTH.make(LINK_X16));
    r.on_write(space::pcie_port, PCIE_LC_SPEED_CNTL, [&d, &r](uint32_t v) {
        uint32_t rate = LC_CURRENT_RATE.get(r.get(space::pcie_port, PCIE_LC_SPEED_CNTL));
        if (LC_INITIATE_LINK_SPEED_CHANGE.get(v))
            rate = state_of(d).slot_gen - 1;
        r.set(space::pcie_port, PCIE_LC_SPEED_CNTL,
              LC_CURRENT_RATE.set(LC_INITIATE_LINK_SPEED_CHANGE.set(v, 0), rate));
    });
}

}  // namespace

void install_si(device& d)
{
    install_memory(d);
    install_command_processor(d);
    install_r600_interrupt_ring(d);
    // Entries reach memory only while the chip may master the bus.
    d.ih().set_gate([&d]() { return d.ih().may_master_bus(); });
    install_vm_clients(d, {si::NUM_VM_CONTEXTS, false, true, IH_SRC_VM_FAULT, client_id, false, IH_SRC_VM_FAULT_MORE});
    install_dma_engines(d);
    install_dma_power_gating(d);
    install_evergreen_reset(d, BLOCKS);
    install_banking(d);
    install_rlc(d);
    install_interrupt_sources(d);
    install_clocks(d);
    install_pcie(d);
}

std::span<const block_wiring> si_block_wiring()
{
    return BLOCKS;
}

void set_si_harvest(device& d, uint32_t se, uint32_t sh, uint32_t disabled_backends, uint32_t disabled_cus)
{
    const auto lock = d.model_lock();
    if (is_si(d) && se < MAX_SE && sh < MAX_SH)
        state_of(d).arrays[se][sh] = {disabled_backends, disabled_cus};
}

void set_si_slot_speed(device& d, uint32_t gen)
{
    const auto lock = d.model_lock();
    if (is_si(d) && gen >= 1 && gen <= 3)
        state_of(d).slot_gen = gen;
}

bool si_rlc_running(device& d)
{
    const auto lock = d.model_lock();
    const si_state* s = d.find_part<si_state>();
    return is_si(d) && s && s->rlc && s->rlc->running();
}

void si_srbm_read_error(device& d, uint32_t address)
{
    const auto lock = d.model_lock();
    if (!is_si(d))
        return;
    d.regs().set(SRBM_READ_ERROR, address);
    d.ih().push(IH_SRC_SRBM_READ_ERROR, 0);
}

}  // namespace sim::gpu
