// The families 0 to 17 generation: a posted, idle chip (memory size and
// type, apertures, the engine and memory PLLs), the framebuffer location,
// the engine status with its soft reset, and the knobs; and the families 18
// to 26 generation on the same engines, with each family's memory controller.
#include <iterator>

#include "asic/r100/regs.h"
#include "asic/r100/cs_regs.h"
#include "asic/r100/r420_regs.h"
#include "asic/r100/rs400_regs.h"
#include "asic/common/rv515_regs.h"
#include "sim/gpu/generations.h"
#include "sim/gpu/igp_gart.h"
#include "sim/gpu/r100/draw.h"
#include "sim/gpu/r100/knobs.h"
#include "sim/gpu/r100/r100_model.h"

namespace sim::gpu {

namespace {

constexpr uint32_t R300_FIRST_FAMILY = 9;
constexpr uint32_t R420_FIRST_FAMILY = 13;
constexpr uint32_t RS400_FIRST_FAMILY = 16;
constexpr uint32_t RS600_FAMILY = 18;
constexpr uint32_t RV515_FIRST_FAMILY = 21;
constexpr uint32_t RS400_LAST_FAMILY = 17;
constexpr uint32_t RV530_FAMILY = 23;
constexpr uint32_t R500_LAST_FAMILY = 26;

// The integrated chips of the generation: RS100, RS200, RS300 and the RS400
// group.
bool integrated(uint32_t family)
{
    constexpr uint32_t RS100 = 2, RS200 = 4, RS300 = 7;
    return family == RS100 || family == RS200 || family == RS300
           || (family >= RS400_FIRST_FAMILY && family <= RS400_LAST_FAMILY);
}

// The quad pipes each chip from R420 on was built with, and on RV530 the
// second Z pipe its pipe configuration reports.
uint32_t quad_pipes(uint32_t family)
{
    // families 13 to 26: R420, R423, RV410, RS400, RS480, RS600, RS690, RS740,
    // RV515, R520, RV530, RV560, RV570, R580
    constexpr uint32_t PIPES[] = {4, 4, 2, 1, 1, 1, 1, 1, 1, 4, 1, 2, 3, 4};
    const uint32_t i = family - R420_FIRST_FAMILY;
    return i < std::size(PIPES) ? PIPES[i] : 1;
}

// The memory bus each chip was built with, in bits (families 0 to 12; the
// later ones are 128 bits wide unless their own blocks say otherwise).
uint32_t memory_bus_bits(uint32_t family)
{
    constexpr uint32_t BITS[] = {128, 64, 64, 128, 64, 128, 128, 128, 128, 256, 256, 128, 128};
    return family < std::size(BITS) ? BITS[family] : 128;
}

// The R300 group's channel field says 64, 128 or 256 bits (0, 1, 2); the
// chips before it flag a 128-bit bus.
uint32_t posted_mem_cntl(uint32_t family)
{
    const uint32_t bits = memory_bus_bits(family);
    if (family >= R300_FIRST_FAMILY)
        return r100::MEM_CNTL_R300_CHANNELS.make(bits / 128);
    return bits == 128 ? r100::MEM_CNTL_R100_128BIT.mask() : 0;
}

// The IGP's memory is the system's: the system firmware set the board's
// memory size aside from 256 MiB on and says where in NB_TOM (64 KiB units,
// the bottom in the low half, the top in the high half).
constexpr uint32_t IGP_MEMORY_BOTTOM = 0x10000000;

uint32_t igp_top_of_memory(uint32_t vram_bytes)
{
    const uint32_t bottom = IGP_MEMORY_BOTTOM >> 16;
    const uint32_t top = (IGP_MEMORY_BOTTOM + vram_bytes - 1) >> 16;
    return r100::MC_LOCATION_TOP.make(top) | r100::MC_LOCATION_START.make(bottom);
}

// What the engine status shows while the GUI is hung: the blocks the soft
// reset of the chip's group looks at.
uint32_t hung_blocks(uint32_t family)
{
    return family >= R300_FIRST_FAMILY ? r100::R300_RESET_STILL_BUSY : r100::R100_RESET_STILL_BUSY;
}

uint32_t reset_3d_bits(uint32_t family)
{
    return family >= R300_FIRST_FAMILY ? r100::R300_SOFT_RESET_3D : r100::R100_SOFT_RESET_3D;
}

// The system firmware left the engine and memory PLLs at 27 MHz / 12 * 2 *
// 44: about 198 MHz each, undivided.
constexpr uint32_t POSTED_SPLL_REF_FB_DIV = 44u << 16 | 44u << 8 | 12u;
constexpr uint32_t POSTED_SRC_SEL_UNDIVIDED = 1;
constexpr uint32_t PLL_M_SPLL_REF_FB_DIV = 0x0A;
constexpr uint32_t PLL_MCLK_CNTL = 0x12;

void install_defaults(device& d)
{
    register_file& r = d.regs();
    const uint32_t family = d.family();
    r.set(r100::CONFIG_APER_SIZE, d.vram_bytes());
    r.set(r100::MEM_SDRAM_MODE_REG, r100::MEM_SDRAM_DDR.mask());
    r.set(r100::MEM_CNTL, posted_mem_cntl(family));
    r.set(r100::MC_STATUS, r100::MC_STATUS_R100_IDLE.mask() | r100::MC_STATUS_R300_IDLE.mask());
    // Bus mastering is off until the driver turns it on (PCI boards only:
    // on PCI Express the pair of the PCIE space sits at BUS_CNTL).
    if (!d.pcie())
        r.set(r100::BUS_CNTL, r.get(r100::BUS_CNTL) | r100::BUS_MASTER_DIS.mask());
    if (family >= R420_FIRST_FAMILY && family <= R500_LAST_FAMILY) {
        const uint32_t pipes = quad_pipes(family);
        r.set(r420::GB_PIPE_SELECT,
              r420::GB_PIPE_COUNT.make(pipes - 1) | rv515::GB_PIPE_ENABLES.make((1u << pipes) - 1));
    }
    if (family == RV530_FAMILY)
        r.set(r420::GB_PIPE_SELECT2, r420::GB_Z_PIPES.make(r420::GB_Z_PIPES_TWO));
    if (integrated(family))
        r.set(r100::NB_TOM, igp_top_of_memory(d.vram_bytes()));
    r.set(space::pll, PLL_M_SPLL_REF_FB_DIV, POSTED_SPLL_REF_FB_DIV);
    r.set(space::pll, r100::PLL_SCLK_CNTL, POSTED_SRC_SEL_UNDIVIDED);
    r.set(space::pll, PLL_MCLK_CNTL, POSTED_SRC_SEL_UNDIVIDED);
}

void install_memory_controller(device& d)
{
    register_file& r = d.regs();
    auto place = [&d](uint32_t v) {
        const uint64_t start = uint64_t(r100::MC_LOCATION_START.get(v)) << 16;
        const uint64_t end = uint64_t(r100::MC_LOCATION_TOP.get(v)) << 16 | 0xFFFF;
        d.memory().set_vram_location(start, end);
    };
    // Posted: VRAM at GPU address 0.
    const uint32_t posted = r100::MC_LOCATION_TOP.make((d.vram_bytes() - 1) >> 16);
    r.set(r100::MC_FB_LOCATION, posted);
    place(posted);
    acting(r, r100::MC_FB_LOCATION, place);
}

// Busy while the CP has words it has not run (only when it is stalled, since
// it otherwise runs them inside the write that kicks it) or the GUI is hung.
void install_engine_status(device& d, command_processor& cp)
{
    register_file& r = d.regs();
    const uint32_t hung = hung_blocks(d.family());
    r.on_read(r100::RBBM_STATUS, [&d, &r, &cp, hung]() {
        uint32_t v = r.get(r100::RBBM_STATUS) | r100::RBBM_FIFOCNT.make(64);
        if (!cp.halted() && cp.rptr() != cp.wptr())
            v |= r100::RBBM_CP_CMDSTRM_BUSY.mask() | r100::RBBM_GUI_ACTIVE.mask();
        if (knobs_of(d).gui_hung)
            v |= hung | r100::RBBM_GUI_ACTIVE.mask();
        return v;
    });
    const uint32_t reset_3d = reset_3d_bits(d.family());
    acting(r, r100::RBBM_SOFT_RESET, [&d, &cp, reset_3d](uint32_t v) {
        r100_knobs& k = knobs_of(d);
        if ((v & reset_3d) == reset_3d && !k.hang_survives_reset)
            k.gui_hung = false;
        // The CP starts over: nothing left to run, pointers at the ring's start.
        if (r100::SOFT_RESET_CP.get(v)) {
            cp.set_rptr(0);
            cp.set_wptr(0);
        }
    });
}

// Once resynchronised the CP stores the data word of the resync pair in the
// scratch register the address word names; other registers it leaves alone.
void install_cp_resync(device& d)
{
    register_file& r = d.regs();
    acting(r, r420::CP_RESYNC_DATA, [&r](uint32_t v) {
        const uint32_t target = r.get(r420::CP_RESYNC_ADDR);
        if (r100::SCRATCH_REG.contains(target))
            r.write(reg32{target}, v);
    });
}

}  // namespace

r100_knobs& knobs_of(device& d)
{
    if (r100_knobs* k = d.find_part<r100_knobs>())
        return *k;
    return d.add_part(std::make_unique<r100_knobs>());
}

void install_r100_engines(device& d)
{
    install_defaults(d);
    command_processor& cp = install_r100_cp(d);
    install_r100_draw(cp, d.family());
    install_r100_2d(d, cp);
    // A GUI DMA transfer runs when its command register is written.
    d.regs().on_write(space::mmio, r100cs::DMA_GUI_COMMAND.offset, [&d, &cp](uint32_t value) {
        d.regs().set(space::mmio, r100cs::DMA_GUI_COMMAND.offset, value);
        r100_gui_dma(cp, value);
    });
    install_engine_status(d, cp);
    if (d.family() >= R420_FIRST_FAMILY)
        install_cp_resync(d);
}

void install_r100(device& d)
{
    install_r100_engines(d);
    install_memory_controller(d);
    if (d.family() >= RS400_FIRST_FAMILY)
        install_igp_gart(d, rs400_igp_gart_wiring());
    else
        install_r100_gart(d);
}

void install_r500(device& d)
{
    install_r100_engines(d);
    // VRAM sits at GPU address 0 until the family's memory controller moves it.
    d.memory().set_vram_location(0, uint64_t(d.vram_bytes()) - 1);
    const uint32_t family = d.family();
    if (family == RS600_FAMILY)
        install_rs600_mc(d);
    else if (family >= RV515_FIRST_FAMILY)
        install_r100_gart(d);
    // Families 19 and 20: their memory controller and IGP GART are a device
    // part (sim/gpu/rs690).
}

void r100_hang_gui(device& d, bool hung, bool survives_reset)
{
    auto lock = d.model_lock();
    r100_knobs& k = knobs_of(d);
    k.gui_hung = hung;
    k.hang_survives_reset = survives_reset;
}

void r100_corrupt_microcode(device& d, bool corrupt)
{
    auto lock = d.model_lock();
    knobs_of(d).corrupt_microcode = corrupt;
}

void r100_link_never_returns(device& d, bool stuck)
{
    auto lock = d.model_lock();
    knobs_of(d).link_stuck = stuck;
}

}  // namespace sim::gpu
