// The RLC of the SI chips: its start (microcode, gating set-up, load
// balancing), the clock gating of the blocks it reaches and the graphics
// power gating only VERDE has, and the clear-state buffer it restores from.
#include <array>
#include <bit>

#include "asic/evergreen/evergreen.h"
#include "asic/ni/ni.h"
#include "asic/r600/r600.h"
#include "asic/si/regs.h"
#include "asic/si/si.h"
#include "device/rlc.h"
#include "host/lib/byte_reader.h"
#include "host/lib/errno.h"
#include "host/mutex.h"
#include "host/time.h"
#include "platform/cpu.h"

namespace {

using namespace si;

constexpr uint32_t RLC_SETTLE_US = 50;
constexpr uint32_t DMA_PGFSM_IDLE_WRITES = 5;
// Register offset of each DMA engine's block. update_dma_cg adds a register's own offset to it, so
// one loop programs both engines.
constexpr uint32_t DMA_BASES[] = {DMA0_REGISTER_OFFSET, DMA1_REGISTER_OFFSET};
constexpr uint32_t AO_CUS_PER_ARRAY = 2;   // the lowest active units stay powered
// Each shader array owns one byte of the always-on mask, at bit se * 16 + sh * 8. Engine 1, array
// 1 therefore starts at bit 24.
constexpr uint32_t CNTL_SHIFT_SE = 16, CNTL_SHIFT_SH = 8;
// UVD stays out of this mask because callers switch it in a step of its own, and only on chips
// with has_uvd set.
constexpr uint32_t ALL_BLOCKS_BUT_UVD = SI_CG_BLOCK_GFX | SI_CG_BLOCK_MC | SI_CG_BLOCK_SDMA | SI_CG_BLOCK_HDP | SI_CG_BLOCK_BIF;

uint32_t lo32(uint64_t v) { return static_cast<uint32_t>(v); }

// Read-modify-write that skips the write when the bits already stand as wanted, so repeating a
// gating call costs a read and changes nothing. The read and write are not locked here, so callers
// must not race on the same register.
void set_bits(vazodu_device* rdev, reg32 r, uint32_t bits, bool on)
{
    const uint32_t old = rreg(rdev, r);
    const uint32_t now = on ? old | bits : old & ~bits;
    if (now != old)
        wreg(rdev, r, now);
}

// ---- the clear-state sections ----

constexpr uint32_t CONTEXT_REG_BASE = 0xA000;   // dword index of 0x28000

// Every other register of the sections clears to 0.
constexpr cs_reg_value CS_NONZERO[] = {
    {0x28034, 0x40004000}, {0x28204, 0x80000000}, {0x28208, 0x40004000}, {0x2820c, 0xffff},
    {0x28214, 0x40004000}, {0x2821c, 0x40004000}, {0x28224, 0x40004000}, {0x2822c, 0x40004000},
    {0x28230, 0xaa99aaaa}, {0x28238, 0xffffffff}, {0x2823c, 0xffffffff}, {0x28240, 0x80000000},
    {0x28244, 0x40004000}, {0x28250, 0x80000000}, {0x28254, 0x40004000}, {0x28258, 0x80000000},
    {0x2825c, 0x40004000}, {0x28260, 0x80000000}, {0x28264, 0x40004000}, {0x28268, 0x80000000},
    {0x2826c, 0x40004000}, {0x28270, 0x80000000}, {0x28274, 0x40004000}, {0x28278, 0x80000000},
    {0x2827c, 0x40004000}, {0x28280, 0x80000000}, {0x28284, 0x40004000}, {0x28288, 0x80000000},
    {0x2828c, 0x40004000}, {0x28290, 0x80000000}, {0x28294, 0x40004000}, {0x28298, 0x80000000},
    {0x2829c, 0x40004000}, {0x282a0, 0x80000000}, {0x282a4, 0x40004000}, {0x282a8, 0x80000000},
    {0x282ac, 0x40004000}, {0x282b0, 0x80000000}, {0x282b4, 0x40004000}, {0x282b8, 0x80000000},
    {0x282bc, 0x40004000}, {0x282c0, 0x80000000}, {0x282c4, 0x40004000}, {0x282c8, 0x80000000},
    {0x282cc, 0x40004000}, {0x282d4, 0x3f800000}, {0x282dc, 0x3f800000}, {0x282e4, 0x3f800000},
    {0x282ec, 0x3f800000}, {0x282f4, 0x3f800000}, {0x282fc, 0x3f800000}, {0x28304, 0x3f800000},
    {0x2830c, 0x3f800000}, {0x28314, 0x3f800000}, {0x2831c, 0x3f800000}, {0x28324, 0x3f800000},
    {0x2832c, 0x3f800000}, {0x28334, 0x3f800000}, {0x2833c, 0x3f800000}, {0x28344, 0x3f800000},
    {0x2834c, 0x3f800000}, {0x28400, 0xffffffff}, {0x286d8, 0x2},        {0x28810, 0x90000},
    {0x28814, 0x4},        {0x28a54, 0x100},      {0x28a58, 0x80},       {0x28a5c, 0x2},
    {0x28aa8, 0xff},       {0x28bdc, 0x1000},     {0x28be4, 0x5},        {0x28be8, 0x3f800000},
    {0x28bec, 0x3f800000}, {0x28bf0, 0x3f800000}, {0x28bf4, 0x3f800000}, {0x28c38, 0xffffffff},
    {0x28c3c, 0xffffffff}, {0x28c58, 0xe},        {0x28c5c, 0x10},
};
// Pins the table's length so that the check after SI_SECT_CONTEXT compares against the same
// number. Adding or removing an entry means changing both.
static_assert(sizeof CS_NONZERO / sizeof CS_NONZERO[0] == 79);

// The extents are named by dword index, the table by byte offset: 0x28034 / 4 = 0xa00d falls in
// EXT_0, which runs from 0xa000 to 0xa0d3. The gaps between extents matter too:
// PA_SC_RASTER_CONFIG, 0x28350 / 4 = 0xa0d4, lies just past EXT_0 and is written separately by
// si_get_csb_buffer because its value depends on the chip.
constexpr auto EXT_0 = cs_extent_values<0xa000, 212>(CS_NONZERO);
constexpr auto EXT_1 = cs_extent_values<0xa0d8, 272>(CS_NONZERO);
constexpr auto EXT_2 = cs_extent_values<0xa1f5, 6>(CS_NONZERO);
constexpr auto EXT_3 = cs_extent_values<0xa200, 157>(CS_NONZERO);
constexpr auto EXT_4 = cs_extent_values<0xa2a1, 1>(CS_NONZERO);
constexpr auto EXT_5 = cs_extent_values<0xa2a3, 1>(CS_NONZERO);
constexpr auto EXT_6 = cs_extent_values<0xa2a5, 233>(CS_NONZERO);

// Each start index is given here a second time and must equal the template argument of its EXT
// array, or values land in the wrong registers. The null extent ends the walk in si_get_csb_size
// and si_get_csb_buffer.
constexpr cs_extent_def SI_SECT_CONTEXT[] = {
    {EXT_0.data(), 0xa000, EXT_0.size()}, {EXT_1.data(), 0xa0d8, EXT_1.size()},
    {EXT_2.data(), 0xa1f5, EXT_2.size()}, {EXT_3.data(), 0xa200, EXT_3.size()},
    {EXT_4.data(), 0xa2a1, EXT_4.size()}, {EXT_5.data(), 0xa2a3, EXT_5.size()},
    {EXT_6.data(), 0xa2a5, EXT_6.size()}, {nullptr, 0, 0},
};

// All 79 nonzero entries must fall inside some extent. An entry that sits in a gap would otherwise
// be dropped silently and its register left out of the clear state.
static_assert(cs_nonzero_in_extents(SI_SECT_CONTEXT) == 79);

// ---- VERDE's save/restore list: {selector, 0} pairs around the word 3 ----

constexpr uint32_t VERDE_SELECTORS[] = {
    0x8000263d, 0x8040263d, 0x800003a0, 0x804003a0, 0x8000226f, 0x8040226f, 0x80002307, 0x80402307, 0x9c00263c,
    0x9c00039f, 0x80002452, 0x80402452, 0x9c002454, 0x9c00225f, 0x9c002363, 0x9c002b15, 0x9c00263e, 0x9c002644,
    0x9c002645, 0x9c002646, 0x9c002647, 0x9c002648, 0x9c002649, 0x9c00264a, 0x9c00264b, 0x9c00264c, 0x9c00264d,
    0x9c00264e, 0x9c00264f, 0x9c002650, 0x9c002651, 0x9c002652, 0x9c002653, 0x9c002654, 0x9c002655, 0x9c002656,
    0x9c002657, 0x9c002658, 0x9c002659, 0x9c00265a, 0x9c00265b, 0x9c00265c, 0x9c00265d, 0x9c00265e, 0x9c00265f,
    0x9c002660, 0x9c002661, 0x9c002662, 0x9c002663, 0x9c002300, 0x9c002305, 0x9c002301, 0x9c002302, 0x800026df,
    0x804026df, 0x800003a1, 0x804003a1, 0x80002270, 0x80402270, 0x80002453, 0x80402453, 0x80002308, 0x80402308,
    0x800024d5, 0x804024d5, 0x9c002418, 0x9c0024d9, 0x9c002440, 0x9c00244f, 0x80002438, 0x80002439, 0x8000243a,
    0x80402438, 0x80402439, 0x8040243a, 0x9c0022f3, 0x9c0022c9, 0x9c002231, 0x9c002394, 0x9c002303, 0x9c002396,
    0x9c002397, 0x9c002542, 0x9c002543, 0x9c002525, 0x9c002b03, 0x9c002b04, 0x9c002b05, 0x9c002b80, 0x9c002b02,
    0x9c002235, 0x9c002232, 0x9c002233, 0x9c00226c, 0x9c0022c4, 0x9c002285, 0x9c00260c, 0x9c00260d, 0x9c00260e,
    0x9c002684, 0x8000261c, 0x8000261d, 0x8001261c, 0x8001261d, 0x8040261c, 0x8040261d, 0x8041261c, 0x8041261d,
};
static_assert(sizeof VERDE_SELECTORS / sizeof VERDE_SELECTORS[0] == 108);
constexpr uint32_t VERDE_FIRST_GROUP = 16;   // pairs before the word 3
constexpr uint32_t VERDE_GROUP_MARK = 3;

// Lays out 108 pairs, the mark and a closing 0: 108 * 2 + 1 + 1 = 218 words. If the selectors and
// the array size ever disagree, the result is an all-zero list, which the assertion on VERDE_LIST
// then rejects at compile time.
constexpr auto build_verde_list()
{
    std::array<uint32_t, 218> l{};
    uint32_t at = 0;
    for (uint32_t i = 0; i < 108; ++i) {
        // The mark takes one slot of its own, so the pairs behind it start on odd indices: 16
        // pairs fill 0 to 31, the 3 sits at 32 and selector 16 at 33.
        if (i == VERDE_FIRST_GROUP)
            l[at++] = VERDE_GROUP_MARK;
        l[at++] = VERDE_SELECTORS[i];
        l[at++] = 0;
    }
    l[at++] = 0;
    return at == l.size() ? l : std::array<uint32_t, 218>{};
}
constexpr auto VERDE_LIST = build_verde_list();
static_assert(VERDE_LIST[217] == 0 && VERDE_LIST[32] == VERDE_GROUP_MARK && VERDE_LIST[33] == 0x9c00263e);

// ---- clear-state buffer packets ----

constexpr uint32_t PACKET3_PREAMBLE_CNTL = 0x4A, PACKET3_CONTEXT_CONTROL = 0x28, PACKET3_SET_CONTEXT_REG = 0x69;
constexpr uint32_t PACKET3_CLEAR_STATE = 0x12;
constexpr uint32_t PREAMBLE_BEGIN_CLEAR_STATE = 0x20000000, PREAMBLE_END_CLEAR_STATE = 0x30000000;
constexpr uint32_t CONTEXT_CONTROL_LOAD = 0x80000000, CONTEXT_CONTROL_SHADOW = 0x80000000;
constexpr uint32_t PA_SC_RASTER_CONFIG = 0x28350;
// The 5 are two dwords of preamble and three of context control. The 7 are three for the raster
// configuration, two for the preamble end and two for CLEAR_STATE. It must change together with
// the fixed packets in si_get_csb_buffer.
constexpr uint32_t CSB_FIXED_DWORDS = 5 + 7;   // preamble and context control; raster config, end, CLEAR_STATE
constexpr uint32_t CSB_COUNT_MASK = 0x3FFF;    // the header's count field

// The header's count field holds the payload dwords less one, so payload must be at least 1; a 0
// would wrap to 0x3FFF. For example, packet3(PACKET3_SET_CONTEXT_REG, 2) gives 0xC0016900.
constexpr uint32_t packet3(uint32_t op, uint32_t payload) { return 0xC0000000 | ((payload - 1) & 0x3FFF) << 16 | op << 8; }

// The raster configuration the clear state sets, per chip.
uint32_t raster_config(const vazodu_device* rdev)
{
    switch (rdev->family) {
    case CHIP_TAHITI:
    case CHIP_PITCAIRN: return 0x2a00126a;
    case CHIP_VERDE: return 0x0000124a;
    case CHIP_OLAND: return 0x00000082;
    default: return 0;   // HAINAN
    }
}

// ---- load balancing and the always-on compute units ----

// Powers up the DMA engines' gating state machine before it is programmed.
void init_dma_pg(vazodu_device* rdev)
{
    wreg(rdev, DMA_PGFSM_WRITE, DMA_PGFSM_POWER_UP);
    wreg(rdev, DMA_PGFSM_CONFIG, DMA_PGFSM_CONFIG_VALUE);
    // The same register that took the power-up command is then written with zeros several times.
    // init_pg sets DMA_PG_EN only after this sequence has run.
    for (uint32_t i = 0; i < DMA_PGFSM_IDLE_WRITES; i++)
        wreg(rdev, DMA_PGFSM_WRITE, 0);
}

// Walks every shader array, keeps its lowest active units powered and counts all active ones. With
// the active bitmap 0b1101, units 0 and 2 enter the mask, giving 0b0101, while the active count
// rises by 3.
void init_ao_cu_mask(vazodu_device* rdev)
{
    const si_config& c = rdev->si;
    uint32_t mask = 0, active = 0;
    for (uint32_t se = 0; se < c.max_shader_engines; se++) {
        for (uint32_t sh = 0; sh < c.max_sh_per_se; sh++) {
            const uint32_t cus = si_get_cu_active_bitmap(rdev, se, sh);
            uint32_t ao = 0, kept = 0;
            for (uint32_t k = 0; k < 32; k++) {
                if (!(cus & (1u << k)))
                    continue;
                if (kept < AO_CUS_PER_ARRAY) {
                    ao |= 1u << k;
                    kept++;
                }
                // Counts units beyond the always-on ones too, since the total becomes the upper
                // limit written to RLC_MAX_PG_CU.
                active++;
            }
            const uint32_t at = se * CNTL_SHIFT_SE + sh * CNTL_SHIFT_SH;
            // The mask register has room for four arrays. A further one would need a shift of 32
            // or more, which is undefined in C++, so it is left out of the mask though its units
            // are still counted. The & 0xff keeps an array's bits out of its neighbour's byte.
            if (at < 32)
                mask |= (ao & 0xff) << at;
        }
    }
    wreg(rdev, RLC_PG_AO_CU_MASK, mask);
    // MAX_PU_CU.set works on the value read back, so that only this field is replaced.
    wreg(rdev, RLC_MAX_PG_CU, MAX_PU_CU.set(rreg(rdev, RLC_MAX_PG_CU), active));
}

// Hands the RLC its two buffers and sets up power gating as far as pg_flags allow. The buffers are
// needed even without power gating, so that path writes both addresses and stops there. The
// registers take the address shifted right by 8, so the buffers must be aligned to 256 bytes.
void init_pg(vazodu_device* rdev)
{
    const uint64_t sr = rdev->rlc.save_restore_gpu_addr, cs = rdev->rlc.clear_state_gpu_addr;
    if (!rdev->pg_flags) {
        wreg(rdev, RLC_SAVE_AND_RESTORE_BASE, lo32(sr >> 8));
        wreg(rdev, RLC_CLEAR_STATE_RESTORE_BASE, lo32(cs >> 8));
        return;
    }
    const bool dma_pg = rdev->pg_flags & PG_SUPPORT_SDMA;
    if (dma_pg)
        init_dma_pg(rdev);
    init_ao_cu_mask(rdev);
    wreg(rdev, RLC_SAVE_AND_RESTORE_BASE, lo32(sr >> 8));
    if (rdev->pg_flags & PG_SUPPORT_GFX_PG) {
        set_bits(rdev, RLC_PG_CNTL, GFX_PG_SRC.mask(), true);
        wreg(rdev, RLC_CLEAR_STATE_RESTORE_BASE, lo32(cs >> 8));
        // Keeps the bits under AUTO_PG_KEEP and replaces the rest with the default. Automatic
        // gating itself is not switched on until si_enable_gfx_cgpg at the end.
        wreg(rdev, RLC_AUTO_PG_CTRL, (rreg(rdev, RLC_AUTO_PG_CTRL) & AUTO_PG_KEEP) | GRBM_REG_SGIT_DEFAULT);
    } else {
        wreg(rdev, RLC_CLEAR_STATE_RESTORE_BASE, lo32(cs >> 8));
    }
    // Comes after init_dma_pg, so the state machine is programmed before gating may use it.
    // Without SDMA support the same call clears the bit.
    set_bits(rdev, DMA_PG, DMA_PG_EN.mask(), dma_pg);
    // Passing true is right for chips without graphics power gating too: the function tests the
    // flag itself and takes its disabling branch.
    si_enable_gfx_cgpg(rdev, true);
}

// ---- clock gating per block ----

void update_mc_cg(vazodu_device* rdev, bool enable)
{
    // Light sleep first on every register, then gating.
    const struct {
        field bit;
        uint32_t support;
    } passes[] = {{MC_LS_ENABLE, CG_SUPPORT_MC_LS}, {MC_CG_ENABLE, CG_SUPPORT_MC_MGCG}};
    for (const auto& p : passes) {
        // A feature missing from cg_flags counts as off, so a call with enable true clears its
        // bits rather than leaving them as they were. The other per-block functions follow the
        // same rule.
        const bool on = enable && (rdev->cg_flags & p.support);
        for (uint32_t reg : MC_CG_REGISTERS)
            set_bits(rdev, reg32{reg}, p.bit.mask(), on);
    }
}

void update_dma_cg(vazodu_device* rdev, bool enable)
{
    const bool on = enable && (rdev->cg_flags & CG_SUPPORT_SDMA_MGCG);
    for (uint32_t base : DMA_BASES) {
        const reg32 power{base + DMA_POWER_CNTL.offset}, clk{base + DMA_CLK_CTRL.offset};
        // The override bit works the opposite way to the feature: it is set to hold gating off and
        // cleared to let it happen.
        set_bits(rdev, power, DMA_MEM_POWER_OVERRIDE.mask(), !on);
        if (on) {
            wreg(rdev, clk, DMA_CLK_GATED);
        } else if (rreg(rdev, clk) != DMA_CLK_UNGATED) {
            wreg(rdev, clk, DMA_CLK_UNGATED);
        }
    }
}

void update_bif_ls(vazodu_device* rdev, bool enable)
{
    const bool on = enable && (rdev->cg_flags & CG_SUPPORT_BIF_LS);
    // PCIE_CNTL2 is reached through the PCIE accessors, not rreg and wreg, so set_bits cannot
    // serve and its skip-if-unchanged test is repeated here.
    const uint32_t old = rv370_pcie_rreg(rdev, PCIE_CNTL2);
    const uint32_t now = on ? old | PCIE_CNTL2_MEM_LS : old & ~PCIE_CNTL2_MEM_LS;
    if (now != old)
        rv370_pcie_wreg(rdev, PCIE_CNTL2, now);
}

void update_uvd_cg(vazodu_device* rdev, bool enable)
{
    const bool on = enable && (rdev->cg_flags & CG_SUPPORT_UVD_MGCG);
    const uint32_t mem = r600_uvd_ctx_rreg(rdev, UVD_CGC_MEM_CTRL);
    r600_uvd_ctx_wreg(rdev, UVD_CGC_MEM_CTRL, on ? mem | UVD_CGC_MEM_LS : mem & ~UVD_CGC_MEM_LS);
    set_bits(rdev, UVD_CGC_CTRL, UVD_DCM.mask(), on);
    // The two SMC words are inverted with respect to the UVD bits: zero lets gating happen, all
    // ones holds it off.
    const uint32_t smc = on ? 0 : 0xFFFFFFFF;
    trinity_smc_wreg(rdev, SMC_CG_IND_UVD_0, smc);
    trinity_smc_wreg(rdev, SMC_CG_IND_UVD_1, smc);
}

void update_hdp_cg(vazodu_device* rdev, bool enable)
{
    // This is a disable bit, hence the negation: it is set when gating is not wanted or not
    // supported. The light-sleep bit below is a plain enable.
    set_bits(rdev, HDP_HOST_PATH_CNTL, HDP_CLOCK_GATING_DIS.mask(),
             !(enable && (rdev->cg_flags & CG_SUPPORT_HDP_MGCG)));
    set_bits(rdev, HDP_MEM_POWER_LS, HDP_LS_ENABLE.mask(), enable && (rdev->cg_flags & CG_SUPPORT_HDP_LS));
}

// Addresses all serdes masters, then issues the command. The masks go first because the control
// write acts on whatever they select. It does not wait for completion; callers halt the RLC around
// it, and si_enable_cgcg waits before sending a second command.
void serdes_broadcast(vazodu_device* rdev, uint32_t ctrl)
{
    wreg(rdev, RLC_SERDES_WR_MASTER_MASK_0, 0xFFFFFFFF);
    wreg(rdev, RLC_SERDES_WR_MASTER_MASK_1, 0xFFFFFFFF);
    wreg(rdev, RLC_SERDES_WR_CTRL, ctrl);
}

}  // namespace

constinit const cs_section_def si_cs_data[] = {
    {SI_SECT_CONTEXT, SECT_CONTEXT},
    {nullptr, SECT_NONE},
};
// Points into the constexpr array, which has static storage, so the pointer stays valid for the
// life of the driver. The size beside it is in dwords, not bytes.
constinit const uint32_t* const si_verde_rlc_save_restore_register_list = VERDE_LIST.data();
constinit const uint32_t si_verde_rlc_save_restore_register_list_size = VERDE_LIST.size();

// ---- the clear-state buffer ----

uint32_t si_get_csb_size(vazodu_device* rdev)
{
    // Must count exactly what si_get_csb_buffer writes. For si_cs_data that is 12 fixed dwords, 7
    // extents with 2 dwords of header and index each, and 882 register values: 908 in all. A
    // result of 0 means there is no usable table.
    const cs_section_def* sections = rdev->rlc.cs_data;
    if (!sections)
        return 0;
    uint32_t count = CSB_FIXED_DWORDS;
    for (const cs_section_def* s = sections; s->section; ++s) {
        if (s->id != SECT_CONTEXT)
            return 0;
        for (const cs_extent_def* e = s->section; e->extent; ++e)
            count += 2 + e->reg_count;
    }
    return count;
}

// Writes the packets in the order the CP is to read them, with the register values between the
// begin and end preambles. It has no bound of its own: the buffer must hold at least
// si_get_csb_size dwords.
void si_get_csb_buffer(vazodu_device* rdev, volatile uint32_t* buffer)
{
    const cs_section_def* sections = rdev->rlc.cs_data;
    if (!sections || !buffer)
        return;
    uint32_t at = 0;
    buffer[at++] = packet3(PACKET3_PREAMBLE_CNTL, 1);
    buffer[at++] = PREAMBLE_BEGIN_CLEAR_STATE;
    buffer[at++] = packet3(PACKET3_CONTEXT_CONTROL, 2);
    buffer[at++] = CONTEXT_CONTROL_LOAD;
    buffer[at++] = CONTEXT_CONTROL_SHADOW;
    for (const cs_section_def* s = sections; s->section; ++s) {
        // The size counted nothing for a table with another kind of section.
        if (s->id != SECT_CONTEXT)
            return;
        for (const cs_extent_def* e = s->section; e->extent; ++e) {
            // The payload is the start index plus reg_count values, so payload less one is
            // reg_count itself and no - 1 appears. For the first extent, 212 registers give
            // 0xC0D46900.
            buffer[at++] = 0xC0006900 | (e->reg_count & CSB_COUNT_MASK) << 16;
            // Context registers are addressed relative to the start of their range: 0xa0d8 is sent
            // as 0xd8.
            buffer[at++] = e->reg_index - CONTEXT_REG_BASE;
            for (uint32_t i = 0; i < e->reg_count; ++i)
                buffer[at++] = e->extent[i];
        }
    }
    buffer[at++] = packet3(PACKET3_SET_CONTEXT_REG, 2);
    // Turns the byte address into the same relative dword index: 0x350 >> 2 = 0xD4.
    buffer[at++] = (PA_SC_RASTER_CONFIG - CONTEXT_REG_BASE * 4) >> 2;
    buffer[at++] = raster_config(rdev);
    buffer[at++] = packet3(PACKET3_PREAMBLE_CNTL, 1);
    buffer[at++] = PREAMBLE_END_CLEAR_STATE;
    buffer[at++] = packet3(PACKET3_CLEAR_STATE, 1);
    buffer[at++] = 0;
}

// ---- RLC primitives ----

void si_wait_for_rlc_serdes(vazodu_device* rdev)
{
    // The result is dropped here and in the other waits on the RLC, so a timeout does not stop the
    // caller's sequence.
    vazodu_wait_reg(rdev, RLC_SERDES_MASTER_BUSY_0, 0xFFFFFFFF, 0);
    vazodu_wait_reg(rdev, RLC_SERDES_MASTER_BUSY_1, 0xFFFFFFFF, 0);
}

// The value of the first read is thrown away; it is done only for the access, ahead of the poll
// for the idle state.
void si_wait_for_rlc_gfx_idle(vazodu_device* rdev)
{
    (void)rreg(rdev, DB_DEPTH_INFO);
    vazodu_wait_reg(rdev, RLC_STAT, RLC_STAT_GFX_STATE.mask(), RLC_STAT_GFX_STATE.make(RLC_GFX_IDLE));
}

// Returns RLC_CNTL as it was before the halt, to be handed to si_restore_rlc once the serdes
// commands are out. If the RLC was already off, nothing is written and there is no wait.
uint32_t si_halt_rlc(vazodu_device* rdev)
{
    const uint32_t orig = rreg(rdev, RLC_CNTL);
    if (orig & RLC_ENABLE.mask()) {
        wreg(rdev, RLC_CNTL, orig & ~RLC_ENABLE.mask());
        si_wait_for_rlc_serdes(rdev);
    }
    return orig;
}

// Puts back what si_halt_rlc found. An RLC that was stopped before the pair therefore stays
// stopped, which lets the gating code run during si_rlc_resume without starting it early.
void si_restore_rlc(vazodu_device* rdev, uint32_t rlc)
{
    if (rreg(rdev, RLC_CNTL) != rlc)
        wreg(rdev, RLC_CNTL, rlc);
}

// Disabling also waits until graphics is idle, so callers use it as a synchronising step before
// they change gating. Enabling returns at once.
void si_enable_gui_idle_interrupt(vazodu_device* rdev, bool enable)
{
    const uint32_t old = rreg(rdev, CP_INT_CNTL_RING0);
    wreg(rdev, CP_INT_CNTL_RING0, enable ? old | CNTX_IDLE_INTS : old & ~CNTX_IDLE_INTS);
    if (!enable)
        si_wait_for_rlc_gfx_idle(rdev);
}

void si_rlc_stop(vazodu_device* rdev)
{
    // Clears the whole register, not just the enable bit, and keeps no copy. Unlike si_halt_rlc
    // this cannot be undone with si_restore_rlc; si_rlc_resume starts the RLC again.
    wreg(rdev, RLC_CNTL, 0);
    si_enable_gui_idle_interrupt(rdev, false);
    si_wait_for_rlc_serdes(rdev);
}

// Pulses the RLC's reset bit, with a delay while it is held and another after its release. Both
// writes build on the one value read at the start, so the other reset bits keep their state.
void si_rlc_reset(vazodu_device* rdev)
{
    const uint32_t v = rreg(rdev, GRBM_SOFT_RESET);
    wreg(rdev, GRBM_SOFT_RESET, v | SOFT_RESET_RLC.mask());
    delay_us(RLC_SETTLE_US);
    wreg(rdev, GRBM_SOFT_RESET, v & ~SOFT_RESET_RLC.mask());
    delay_us(RLC_SETTLE_US);
}

// ---- gating ----

void si_enable_gfx_cgpg(vazodu_device* rdev, bool enable)
{
    // On the way up, automatic gating is enabled last, once the delays and the main enable are
    // set. On the way down only the automatic bit is cleared, and GFX_PG_ENABLE stays as it was.
    if (enable && (rdev->pg_flags & PG_SUPPORT_GFX_PG)) {
        wreg(rdev, RLC_TTOP_D, 0x10101010);
        set_bits(rdev, RLC_PG_CNTL, GFX_PG_ENABLE.mask(), true);
        set_bits(rdev, RLC_AUTO_PG_CTRL, AUTO_PG_EN.mask(), true);
    } else {
        set_bits(rdev, RLC_AUTO_PG_CTRL, AUTO_PG_EN.mask(), false);
        (void)rreg(rdev, DB_RENDER_CONTROL);
    }
}

void si_enable_mgcg(vazodu_device* rdev, bool enable)
{
    if (enable && (rdev->cg_flags & CG_SUPPORT_GFX_MGCG)) {
        if (rreg(rdev, CGTS_SM_CTRL_REG) != CGTS_SM_CTRL_MGCG)
            wreg(rdev, CGTS_SM_CTRL_REG, CGTS_SM_CTRL_MGCG);
        if (rdev->cg_flags & CG_SUPPORT_GFX_CP_LS)
            set_bits(rdev, CP_MEM_SLP_CNTL, CP_MEM_LS_EN.mask(), true);
        // Clears six override bits so that gating can take effect; the other branch sets only the
        // lowest two to hold it off.
        set_bits(rdev, RLC_CGTT_MGCG_OVERRIDE, 0x3F, false);
        // The RLC is halted while the serdes command is sent and then returned to its earlier
        // state, whether that was running or stopped.
        const uint32_t saved = si_halt_rlc(rdev);
        serdes_broadcast(rdev, SERDES_WR_MGCG_ON);
        si_restore_rlc(rdev, saved);
    } else {
        set_bits(rdev, RLC_CGTT_MGCG_OVERRIDE, 0x3, true);
        set_bits(rdev, CP_MEM_SLP_CNTL, CP_MEM_LS_EN.mask(), false);
        set_bits(rdev, CGTS_SM_CTRL_REG, CGTS_SM_CTRL_OVERRIDE, true);
        const uint32_t saved = si_halt_rlc(rdev);
        serdes_broadcast(rdev, SERDES_WR_MGCG_OFF);
        si_restore_rlc(rdev, saved);
    }
}

void si_enable_cgcg(vazodu_device* rdev, bool enable)
{
    const uint32_t old = rreg(rdev, RLC_CGCG_CGLS_CTRL);
    uint32_t now;
    if (enable && (rdev->cg_flags & CG_SUPPORT_GFX_CGCG)) {
        si_enable_gui_idle_interrupt(rdev, true);
        wreg(rdev, RLC_GCPM_GENERAL_3, RLC_GCPM_DEFAULT);
        const uint32_t saved = si_halt_rlc(rdev);
        serdes_broadcast(rdev, SERDES_WR_CGCG_ON);
        // The broadcast must have drained before the RLC resumes and the next serdes command goes
        // out. That second command writes only the control register and relies on the masks
        // serdes_broadcast has set.
        si_wait_for_rlc_serdes(rdev);
        si_restore_rlc(rdev, saved);
        wreg(rdev, RLC_SERDES_WR_CTRL, SERDES_WR_CGCG_LS);
        now = old | CGCG_EN_AND_CGLS_EN;
    } else {
        si_enable_gui_idle_interrupt(rdev, false);
        // Reads that let the gated clocks settle before they run again.
        for (int i = 0; i < 4; i++)
            (void)rreg(rdev, CB_CGTT_SCLK_CTRL);
        now = old & ~CGCG_EN_AND_CGLS_EN;
    }
    // The enable bits change last in both directions: after the serdes set-up when turning on, and
    // after the idle wait and the settling reads when turning off.
    if (now != old)
        wreg(rdev, RLC_CGCG_CGLS_CTRL, now);
}

void si_update_cg(vazodu_device* rdev, uint32_t block, bool enable)
{
    if (block & SI_CG_BLOCK_GFX) {
        // Done for its wait as much as for the interrupts: graphics must be idle before gating
        // changes. The interrupts come back on at the end even when gating was turned off, so a
        // caller that wants them off must do that afterwards, as si_rlc_stop does.
        si_enable_gui_idle_interrupt(rdev, false);
        // Medium grain under coarse grain: on from the inside out, off the
        // other way round.
        if (enable) {
            si_enable_mgcg(rdev, true);
            si_enable_cgcg(rdev, true);
        } else {
            si_enable_cgcg(rdev, false);
            si_enable_mgcg(rdev, false);
        }
        si_enable_gui_idle_interrupt(rdev, true);
    }
    if (block & SI_CG_BLOCK_MC)
        update_mc_cg(rdev, enable);
    if (block & SI_CG_BLOCK_SDMA)
        update_dma_cg(rdev, enable);
    if (block & SI_CG_BLOCK_BIF)
        update_bif_ls(rdev, enable);
    if ((block & SI_CG_BLOCK_UVD) && rdev->has_uvd)
        update_uvd_cg(rdev, enable);
    if (block & SI_CG_BLOCK_HDP)
        update_hdp_cg(rdev, enable);
}

void si_init_uvd_internal_cg(vazodu_device* rdev)
{
    wreg(rdev, UVD_CGC_CTRL, (rreg(rdev, UVD_CGC_CTRL) & UVD_CGC_CTRL_KEEP) | UVD_CGC_CTRL_INTERNAL);
    r600_uvd_ctx_wreg(rdev, UVD_CGC_CTRL2, 0);
}

// Undoes the gating in the reverse order of si_rlc_resume: UVD first, then the other blocks. The
// call passes through si_update_cg, so it leaves the idle interrupts enabled.
void si_fini_cg(vazodu_device* rdev)
{
    if (rdev->has_uvd)
        si_update_cg(rdev, SI_CG_BLOCK_UVD, false);
    si_update_cg(rdev, ALL_BLOCKS_BUT_UVD, false);
}

void si_fini_pg(vazodu_device* rdev)
{
    set_bits(rdev, DMA_PG, DMA_PG_EN.mask(), false);
    si_enable_gfx_cgpg(rdev, false);
}

// ---- start ----

int si_rlc_resume(vazodu_device* rdev)
{
    // The image is checked before any register is touched, so a bad or absent one returns -EINVAL
    // with the RLC left as it was.
    si_ucode_words words;
    if (si_ucode_image_words(rdev->rlc_fw, rdev->new_fw, RLC_UCODE_DWORDS, vazodu_ucode_print_rlc_hdr, &words))
        return -EINVAL;

    // The RLC must stay stopped from here until the microcode is loaded. The gating calls in
    // between keep to this, since they restore the state they find.
    si_rlc_stop(rdev);
    si_rlc_reset(rdev);
    init_pg(rdev);
    si_update_cg(rdev, ALL_BLOCKS_BUT_UVD, true);
    if (rdev->has_uvd) {
        si_update_cg(rdev, SI_CG_BLOCK_UVD, true);
        si_init_uvd_internal_cg(rdev);
    }

    wreg(rdev, RLC_RL_BASE, 0);
    wreg(rdev, RLC_RL_SIZE, 0);
    wreg(rdev, RLC_LB_CNTL, 0);
    wreg(rdev, RLC_LB_CNTR_MAX, 0xFFFFFFFF);
    wreg(rdev, RLC_LB_CNTR_INIT, 0);
    wreg(rdev, RLC_LB_INIT_CU_MASK, 0xFFFFFFFF);
    wreg(rdev, RLC_MC_CNTL, 0);
    wreg(rdev, RLC_UCODE_CNTL, 0);

    for (uint32_t i = 0; i < words.dwords; i++) {
        const uint8_t* w = words.data + size_t(i) * 4;
        // The index is written for every word, so the upload does not depend on the address
        // advancing by itself. Word 3 comes from bytes 12 to 15, in the byte order the image was
        // found to have.
        wreg(rdev, RLC_UCODE_ADDR, i);
        wreg(rdev, RLC_UCODE_DATA, words.big_endian ? load_be32(w) : load_le32(w));
    }
    wreg(rdev, RLC_UCODE_ADDR, 0);

    // Load balancing per watt needs GDDR5; otherwise every compute unit of
    // every engine takes work.
    const bool lbpw = MC_SEQ_MISC0_MEM_TYPE.get(rreg(rdev, MC_SEQ_MISC0)) == MC_SEQ_MEM_TYPE_GDDR5;
    wreg(rdev, RLC_LB_CNTL, LOAD_BALANCE_ENABLE.set(rreg(rdev, RLC_LB_CNTL), lbpw));
    if (!lbpw) {
        // The engine and array selection is shared by all users of the indexed registers. Without
        // the lock, another selection could slip in and the mask would reach only some of the
        // arrays.
        mutex_guard select(rdev->grbm_idx_mutex);
        si_select_se_sh(rdev, SI_ALL, SI_ALL);
        wreg(rdev, SPI_LB_CU_MASK, 0xFF);
    }

    // Starts the RLC only now that its buffers, gating and microcode are in place. The idle
    // interrupts follow, the opposite order to a halt for gating, and the delay gives it time to
    // come up before the caller goes on.
    wreg(rdev, RLC_CNTL, RLC_ENABLE.mask());
    si_enable_gui_idle_interrupt(rdev, true);
    delay_us(RLC_SETTLE_US);
    return 0;
}
