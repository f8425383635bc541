// The RLC of the CIK chips: halt and start, microcode, the safe mode the
// power manager brackets its changes with, the clock gating of the blocks
// it reaches, and what the RLC restores from: the clear-state buffer, the
// CP engines' jump tables and the integrated chips' save/restore lists.
#include <array>

#include "asic/cik/cik.h"
#include "asic/cik/regs.h"
#include "asic/r600/r600.h"
#include "asic/si/si.h"
#include "device/rlc.h"
#include "host/lib/byte_reader.h"
#include "host/lib/errno.h"
#include "host/mutex.h"
#include "host/time.h"

namespace {

using namespace cik;

constexpr uint32_t RLC_SETTLE_US = 50;
// The ucode sizes in dwords are passed to cik_ucode_parse together with the image.
// rlc_ucode_dwords picks between the two RLC sizes by chip family.
constexpr uint32_t RLC_UCODE_DWORDS_DISCRETE = 2048;   // BONAIRE, HAWAII
constexpr uint32_t RLC_UCODE_DWORDS_IGP = 2560;        // KAVERI, KABINI, MULLINS
// Both kinds of CP image leave 96 dwords from the start of the jump table to the end of the image:
// 2144 - 2048 here and 4192 - 4096 for the MEC.
constexpr uint32_t CP_UCODE_DWORDS = 2144, CP_JT_DWORD = 2048;
constexpr uint32_t MEC_UCODE_DWORDS = 4192, MEC_JT_DWORD = 4096;
constexpr uint32_t LB_CNTR_MAX = 0x8000;

// The cg_flags bits this file tests.
enum : uint32_t {
    CG_GFX_MGCG = 1u << 0,
    CG_GFX_MGLS = 1u << 1,
    CG_GFX_CGCG = 1u << 2,
    CG_GFX_CGTS = 1u << 4,
    CG_GFX_CGTS_LS = 1u << 5,
    CG_GFX_CP_LS = 1u << 6,
    CG_MC_LS = 1u << 8,
    CG_MC_MGCG = 1u << 9,
    CG_SDMA_LS = 1u << 10,
    CG_SDMA_MGCG = 1u << 11,
    CG_BIF_LS = 1u << 12,
    CG_UVD_MGCG = 1u << 13,
    CG_VCE_MGCG = 1u << 14,
    CG_HDP_LS = 1u << 15,
    CG_HDP_MGCG = 1u << 16,
};

// True only when all the asked bits are set, so a pair of flags works as an AND. CG_GFX_MGLS |
// CG_GFX_CP_LS is 0x42, and cg_flags of 0x02 alone fails the test.
bool has(const vazodu_device* rdev, uint32_t bits) { return (rdev->cg_flags & bits) == bits; }

// Skips the register write when nothing changes. The caller passes the value it has read, so `old`
// must be fresh or a needed write may be dropped.
void write_if_changed(vazodu_device* rdev, reg32 r, uint32_t old, uint32_t now)
{
    if (now != old)
        wreg(rdev, r, now);
}

// Read-modify-write of the given bits, the others staying as read. It takes no lock of its own.
// Registers behind an index, such as the PCIe port's, need their own accessors and cannot go
// through here.
void set_bits(vazodu_device* rdev, reg32 r, uint32_t bits, bool on)
{
    const uint32_t old = rreg(rdev, r);
    write_if_changed(rdev, r, old, on ? old | bits : old & ~bits);
}

void enable_gui_idle_interrupt(vazodu_device* rdev, bool enable)
{
    set_bits(rdev, CP_INT_CNTL_RING0, CNTX_IDLE_INTS, enable);
}

// Puts back the value cik_halt_rlc returned. An RLC that was already stopped before the halt
// therefore stays stopped.
void restore_rlc(vazodu_device* rdev, uint32_t rlc)
{
    write_if_changed(rdev, RLC_CNTL, rreg(rdev, RLC_CNTL), rlc);
}

// The RLC halted while the serdes masks of every CU and non-CU block take
// `ctrl`.
void serdes_broadcast(vazodu_device* rdev, uint32_t ctrl)
{
    // The halt comes before the lock because it can wait for the serdes, and
    // cik_wait_for_rlc_serdes takes grbm_idx_mutex itself. Halting inside the guarded block would
    // lock the mutex twice.
    const uint32_t saved = cik_halt_rlc(rdev);
    {
        mutex_guard lock(rdev->grbm_idx_mutex);
        // Broadcast has to be selected first, so that the master masks and the control word reach
        // every shader engine and array and not the one selected last.
        cik_select_se_sh(rdev, CIK_ALL, CIK_ALL);
        wreg(rdev, RLC_SERDES_WR_CU_MASTER_MASK, 0xFFFFFFFF);
        wreg(rdev, RLC_SERDES_WR_NONCU_MASTER_MASK, 0xFFFFFFFF);
        wreg(rdev, RLC_SERDES_WR_CTRL, ctrl);
    }
    restore_rlc(rdev, saved);
}

// Switches medium-grain gating. The off path also runs when `enable` is true but the device lacks
// CG_GFX_MGCG, so an enable request on such a device actively forces the overrides on.
void enable_mgcg(vazodu_device* rdev, bool enable)
{
    if (enable && has(rdev, CG_GFX_MGCG)) {
        if (has(rdev, CG_GFX_MGLS | CG_GFX_CP_LS))
            set_bits(rdev, CP_MEM_SLP_CNTL, CP_MEM_LS_EN.mask(), true);
        const uint32_t old = rreg(rdev, RLC_CGTT_MGCG_OVERRIDE);
        // Clears bit 1 and sets bit 0, where the off path sets both. After a disable the low bits
        // are 3, and this turns them into 1.
        write_if_changed(rdev, RLC_CGTT_MGCG_OVERRIDE, old, (old & ~2u) | 1u);
        serdes_broadcast(rdev, SERDES_WR_MGCG_ON);
        if (has(rdev, CG_GFX_CGTS)) {
            // The first mask clears bits 17 to 19, 21 and 22. The second leaves bit 22 as it was,
            // for devices without both light-sleep flags.
            const uint32_t keep = has(rdev, CG_GFX_MGLS | CG_GFX_CGTS_LS) ? 0xFF91FFFF : 0xFFD1FFFF;
            const uint32_t cgts = rreg(rdev, CGTS_SM_CTRL_REG);
            // 0x140000 sets bits 18 and 20, then the top byte is replaced by 0x96 and bit 23 is
            // set. A register of 0 becomes 0x96940000, and one of 0xFFFFFFFF becomes 0x9695FFFF
            // with the first mask or 0x96D5FFFF with the second.
            write_if_changed(rdev, CGTS_SM_CTRL_REG, cgts, (((cgts & keep) | 0x140000) & 0xFFFFFF) | 0x96800000);
        }
    } else {
        // The override bits and the memory sleep bits are settled before the serdes broadcast,
        // which comes last in this path.
        set_bits(rdev, RLC_CGTT_MGCG_OVERRIDE, 3, true);
        set_bits(rdev, RLC_MEM_SLP_CNTL, RLC_MEM_LS_EN.mask(), false);
        set_bits(rdev, CP_MEM_SLP_CNTL, CP_MEM_LS_EN.mask(), false);
        set_bits(rdev, CGTS_SM_CTRL_REG, CGTS_SM_CTRL_OVERRIDE, true);
        serdes_broadcast(rdev, SERDES_WR_MGCG_OFF);
    }
}

// No CIK chip sets the coarse-grain bit, so this step only ever switches
// coarse-grain gating off.
void disable_cgcg(vazodu_device* rdev)
{
    // The interrupt is left off on return. cik_update_cg, the caller, turns it on again once both
    // gating steps are done.
    enable_gui_idle_interrupt(rdev, false);
    // Reads that let the gated clocks settle before they run again.
    for (int i = 0; i < 4; i++)
        (void)rreg(rdev, CB_CGTT_SCLK_CTRL);
    set_bits(rdev, RLC_CGCG_CGLS_CTRL, CGCG_EN_AND_CGLS_EN, false);
}

void update_mc_cg(vazodu_device* rdev, bool enable)
{
    // Gating first on every register, then light sleep.
    const struct {
        field bit;
        uint32_t flag;
    } passes[] = {{MC_CG_ENABLE, CG_MC_MGCG}, {MC_LS_ENABLE, CG_MC_LS}};
    // Two passes over the same register list, each with its own bit and flag. A missing flag
    // clears the bit even when `enable` is true, so one of the two features can be on while the
    // other is forced off.
    for (const auto& p : passes) {
        const bool on = enable && has(rdev, p.flag);
        for (uint32_t reg : MC_CG_REGISTERS)
            set_bits(rdev, reg32{reg}, p.bit.mask(), on);
    }
}

void update_sdma_cg(vazodu_device* rdev, bool enable)
{
    for (reg32 clk : {SDMA0_CLK_CTRL, SDMA1_CLK_CTRL}) {
        // The two directions are not symmetric: gating writes the whole constant over the
        // register, while ungating only adds the soft override bits to what is there.
        if (enable && has(rdev, CG_SDMA_MGCG))
            write_if_changed(rdev, clk, rreg(rdev, clk), SDMA_CLK_GATED);
        else
            set_bits(rdev, clk, SDMA_CLK_SOFT_OVERRIDES, true);
    }
    for (reg32 power : {SDMA0_POWER_CNTL, SDMA1_POWER_CNTL})
        set_bits(rdev, power, SDMA_MEM_POWER_OVERRIDE.mask(), enable && has(rdev, CG_SDMA_LS));
}

void update_bif_ls(vazodu_device* rdev, bool enable)
{
    // PCIE_CNTL2 is reached through the PCIe port accessors, so the compare-before-write of
    // set_bits is repeated here by hand.
    const uint32_t old = rreg_pcie_port(rdev, PCIE_CNTL2);
    const bool on = enable && has(rdev, CG_BIF_LS);
    const uint32_t now = on ? old | PCIE_CNTL2_LS : old & ~PCIE_CNTL2_LS;
    if (now != old)
        wreg_pcie_port(rdev, PCIE_CNTL2, now);
}

void update_uvd_cg(vazodu_device* rdev, bool enable)
{
    const bool on = enable && has(rdev, CG_UVD_MGCG);
    // UVD_CGC_MEM_CTRL lives in the UVD context space and needs the r600 accessors, whereas
    // UVD_CGC_CTRL below is an ordinary register and goes through set_bits.
    const uint32_t old = r600_uvd_ctx_rreg(rdev, UVD_CGC_MEM_CTRL);
    const uint32_t now = on ? old | UVD_CGC_MEM_LS : old & ~UVD_CGC_MEM_LS;
    if (now != old)
        r600_uvd_ctx_wreg(rdev, UVD_CGC_MEM_CTRL, now);
    set_bits(rdev, UVD_CGC_CTRL, UVD_DCM.mask(), on);
}

void update_hdp_cg(vazodu_device* rdev, bool enable)
{
    // This bit disables gating, so its sense is inverted: it is cleared only when gating is both
    // asked for and supported. The light-sleep bit below is a plain enable.
    set_bits(rdev, HDP_HOST_PATH_CNTL, HDP_CLOCK_GATING_DIS.mask(), !(enable && has(rdev, CG_HDP_MGCG)));
    set_bits(rdev, HDP_MEM_POWER_LS, HDP_LS_ENABLE.mask(), enable && has(rdev, CG_HDP_LS));
}

void update_vce_cg(vazodu_device* rdev, bool enable)
{
    const bool gated = enable && has(rdev, CG_VCE_MGCG);
    // The override is raised before the gating registers change on the way off, and dropped only
    // after they are set up on the way on. The registers are thus rewritten with the override in
    // force in the off direction.
    if (!gated)
        write_if_changed(rdev, VCE_CGTT_CLK_OVERRIDE, rreg(rdev, VCE_CGTT_CLK_OVERRIDE), 7);
    const uint32_t a = rreg(rdev, VCE_CLOCK_GATING_A);
    // Both cases clear bits 1, 2, 17 and 18, and the ungated one also clears the 0xE10000 the
    // gated one sets. Starting from 0, ungating gives 0xE1, gating then gives 0xE100E1, and
    // ungating again returns to 0xE1.
    write_if_changed(rdev, VCE_CLOCK_GATING_A, a, gated ? (a & ~0x60006u) | 0xE10000 : (a & 0xFF18FFF9) | 0xE1);
    const uint32_t uenc = rreg(rdev, VCE_UENC_CLOCK_GATING);
    write_if_changed(rdev, VCE_UENC_CLOCK_GATING, uenc, uenc & 0xE01FFF);
    const uint32_t ureg = rreg(rdev, VCE_UENC_REG_CLOCK_GATING);
    write_if_changed(rdev, VCE_UENC_REG_CLOCK_GATING, ureg, ureg & ~0x3FCu);
    if (gated)
        write_if_changed(rdev, VCE_CGTT_CLK_OVERRIDE, rreg(rdev, VCE_CGTT_CLK_OVERRIDE), 0);
}

// ---- the clear-state sections ----

// Every other register of the sections clears to 0.
constexpr cs_reg_value CS_NONZERO[] = {
    {0x28034, 0x40004000}, {0x28204, 0x80000000}, {0x28208, 0x40004000}, {0x2820c, 0xffff},
    {0x28230, 0xaa99aaaa}, {0x28238, 0xffffffff}, {0x2823c, 0xffffffff}, {0x28400, 0xffffffff},
    {0x286d8, 0x2},        {0x28810, 0x90000},    {0x28814, 0x4},        {0x28a54, 0x100},
    {0x28a58, 0x80},       {0x28a5c, 0x2},        {0x28aa8, 0xff},       {0x28bdc, 0x1000},
    {0x28be4, 0x5},        {0x28be8, 0x3f800000}, {0x28bec, 0x3f800000}, {0x28bf0, 0x3f800000},
    {0x28bf4, 0x3f800000}, {0x28c38, 0xffffffff}, {0x28c3c, 0xffffffff}, {0x28c58, 0xe},
    {0x28c5c, 0x10},
};

// The extents are named by dword index and the table above by byte address, four times as large:
// 0x28034 is index 0xa00d, the fourteenth register of this extent.
constexpr auto EXT_0 = cs_extent_values<0xa000, 212>(CS_NONZERO);
constexpr auto EXT_1 = cs_extent_values<0xa0d6, 274>(CS_NONZERO);
constexpr auto EXT_2 = cs_extent_values<0xa1f5, 6>(CS_NONZERO);
constexpr auto EXT_3 = cs_extent_values<0xa200, 157>(CS_NONZERO);
constexpr auto EXT_4 = cs_extent_values<0xa2a0, 2>(CS_NONZERO);
constexpr auto EXT_5 = cs_extent_values<0xa2a3, 1>(CS_NONZERO);
constexpr auto EXT_6 = cs_extent_values<0xa2a5, 233>(CS_NONZERO);

// The null extent at the end is what stops the loops in cik_get_csb_size and cik_get_csb_buffer.
// The counts come from the arrays, so data and length cannot drift apart.
constexpr cs_extent_def CI_SECT_CONTEXT[] = {
    {EXT_0.data(), 0xa000, EXT_0.size()}, {EXT_1.data(), 0xa0d6, EXT_1.size()},
    {EXT_2.data(), 0xa1f5, EXT_2.size()}, {EXT_3.data(), 0xa200, EXT_3.size()},
    {EXT_4.data(), 0xa2a0, EXT_4.size()}, {EXT_5.data(), 0xa2a3, EXT_5.size()},
    {EXT_6.data(), 0xa2a5, EXT_6.size()}, {nullptr, 0, 0},
};

// Fails the build when the number of non-zero values found in the extents differs from the 25
// entries of the table, as when an entry is added at an address no extent covers.
static_assert(cs_nonzero_in_extents(CI_SECT_CONTEXT) == sizeof CS_NONZERO / sizeof CS_NONZERO[0]);

// ---- the clear-state buffer ----

constexpr uint32_t PA_SC_RASTER_CONFIG = 0xA350;   // context-register dword index
constexpr uint32_t CSB_OPEN_DWORDS = 5;            // preamble, context control
constexpr uint32_t CSB_CLOSE_DWORDS = 8;           // raster pair, end preamble, CLEAR_STATE

struct raster_pair {
    uint32_t config, config_1;
};
raster_pair raster_config(const vazodu_device* rdev)
{
    switch (rdev->family) {
    case CHIP_BONAIRE: return {0x16000012, 0};
    case CHIP_HAWAII: return {0x3A00161A, 0x2E};
    default: return {0, 0};
    }
}

uint32_t rlc_ucode_dwords(const vazodu_device* rdev)
{
    return rdev->family == CHIP_BONAIRE || rdev->family == CHIP_HAWAII ? RLC_UCODE_DWORDS_DISCRETE
                                                                       : RLC_UCODE_DWORDS_IGP;
}

}  // namespace

constinit const cs_section_def ci_cs_data[] = {
    {CI_SECT_CONTEXT, SECT_CONTEXT},
    {nullptr, SECT_NONE},
};

// Counts the dwords cik_get_csb_buffer writes, and both must change together. With ci_cs_data it
// is 5 to open, 7 extents of 2 + reg_count with 885 registers in total, and 8 to close: 5 + 14 +
// 885 + 8 = 912.
uint32_t cik_get_csb_size(vazodu_device* rdev)
{
    const cs_section_def* sections = rdev->rlc.cs_data;
    if (!sections)
        return 0;
    uint32_t count = CSB_OPEN_DWORDS;
    for (const cs_section_def* s = sections; s->section; ++s) {
        // A section of another kind voids the whole buffer, not just itself. The writer sees the 0
        // and emits nothing, so size and content still agree.
        if (s->id != SECT_CONTEXT)
            return 0;
        for (const cs_extent_def* e = s->section; e->extent; ++e)
            count += 2 + e->reg_count;
    }
    return count + CSB_CLOSE_DWORDS;
}

// The caller provides room for the dwords cik_get_csb_size reports. The buffer itself is not
// bounds-checked.
void cik_get_csb_buffer(vazodu_device* rdev, volatile uint32_t* buffer)
{
    const cs_section_def* sections = rdev->rlc.cs_data;
    // Nothing where the size counted nothing.
    if (!sections || !buffer || !cik_get_csb_size(rdev))
        return;
    uint32_t at = 0;
    buffer[at++] = packet3(PACKET3_PREAMBLE_CNTL, 1);
    buffer[at++] = PREAMBLE_BEGIN_CLEAR_STATE;
    buffer[at++] = packet3(PACKET3_CONTEXT_CONTROL, 2);
    buffer[at++] = 0x80000000;
    buffer[at++] = 0x80000000;
    for (const cs_section_def* s = sections; s->section; ++s) {
        for (const cs_extent_def* e = s->section; e->extent; ++e) {
            // The count covers the start offset plus the values, hence the + 1. The six registers
            // of EXT_2 give a count of 7 and take 8 dwords with the header, the 2 + reg_count of
            // the size.
            buffer[at++] = packet3(PACKET3_SET_CONTEXT_REG, e->reg_count + 1);
            buffer[at++] = e->reg_index - CONTEXT_REG_BASE;
            for (uint32_t i = 0; i < e->reg_count; ++i)
                buffer[at++] = e->extent[i];
        }
    }
    const raster_pair raster = raster_config(rdev);
    buffer[at++] = packet3(PACKET3_SET_CONTEXT_REG, 3);
    buffer[at++] = PA_SC_RASTER_CONFIG - CONTEXT_REG_BASE;
    buffer[at++] = raster.config;
    buffer[at++] = raster.config_1;
    buffer[at++] = packet3(PACKET3_PREAMBLE_CNTL, 1);
    buffer[at++] = PREAMBLE_END_CLEAR_STATE;
    buffer[at++] = packet3(PACKET3_CLEAR_STATE, 1);
    buffer[at++] = 0;
}

// Copies the CP engines' jump tables one after another into the CP table, in the order CE, PFP,
// ME, MEC. Without a mapped table it does nothing.
void cik_init_cp_pg_table(vazodu_device* rdev)
{
    vazodu_rlc& rlc = rdev->rlc;
    if (!rlc.cp_table_ptr)
        return;
    const bool kaveri = rdev->family == CHIP_KAVERI;
    struct source {
        const firmware_blob* fw;
        uint32_t dwords, jt_dword;
    };
    // KAVERI's fifth table is mec2's in a new-format set, the mec image's
    // again in a legacy one.
    const source sources[] = {
        {rdev->ce_fw, CP_UCODE_DWORDS, CP_JT_DWORD},
        {rdev->pfp_fw, CP_UCODE_DWORDS, CP_JT_DWORD},
        {rdev->me_fw, CP_UCODE_DWORDS, CP_JT_DWORD},
        {rdev->mec_fw, MEC_UCODE_DWORDS, MEC_JT_DWORD},
        {rdev->new_fw ? rdev->mec2_fw : rdev->mec_fw, MEC_UCODE_DWORDS, MEC_JT_DWORD},
    };
    const uint32_t count = kaveri ? 5 : 4;
    // The table size is in bytes and the positions are in dwords.
    const uint64_t capacity = rlc.cp_table_size / 4;
    uint64_t at = 0;
    for (uint32_t k = 0; k < count; k++) {
        cik_ucode u;
        // A table outside its image is never read; the tables after it
        // keep their places by its nominal size.
        if (cik_ucode_parse(sources[k].fw, rdev->new_fw, sources[k].dwords, sources[k].jt_dword, &u)) {
            at += CIK_JT_DWORDS;
            continue;
        }
        // Together the tables must fit the CP table.
        if (at + u.jt_dwords > capacity)
            return;
        // The words are assembled from bytes in the order the image declares, so the source needs
        // no alignment and the result is in host order.
        for (uint32_t i = 0; i < u.jt_dwords; i++) {
            const uint8_t* w = u.jt + size_t(i) * 4;
            rlc.cp_table_ptr[at + i] = u.big_endian ? load_be32(w) : load_le32(w);
        }
        at += u.jt_dwords;
    }
}

// ---- primitives ----

void cik_select_se_sh(vazodu_device* rdev, uint32_t se, uint32_t sh)
{
    // si_gfx_index is handed the CIK constant and must recognise it as its own broadcast value.
    static_assert(CIK_ALL == SI_ALL);
    // The selection is one register shared by the whole device. Callers hold grbm_idx_mutex from
    // here until their banked accesses are done, and go back to broadcast if they picked a single
    // array.
    wreg(rdev, GRBM_GFX_INDEX, si_gfx_index(se, sh));
}

// Returns one bit per usable compute unit of the array. A unit counts as inactive if either
// configuration register marks it so.
uint32_t cik_get_cu_active_bitmap(vazodu_device* rdev, uint32_t se, uint32_t sh)
{
    uint32_t inactive;
    {
        mutex_guard lock(rdev->grbm_idx_mutex);
        cik_select_se_sh(rdev, se, sh);
        inactive = rreg(rdev, CC_GC_SHADER_ARRAY_CONFIG) | rreg(rdev, GC_USER_SHADER_ARRAY_CONFIG);
        cik_select_se_sh(rdev, CIK_ALL, CIK_ALL);
    }
    const uint32_t cus = rdev->si.max_cu_per_sh;
    // Shifting a 32-bit value by 32 is undefined, so full width is its own case. With 11 units the
    // mask is 0x7FF, and units 0 and 1 inactive leave 0x7FC.
    const uint32_t mask = cus >= 32 ? 0xFFFFFFFF : (1u << cus) - 1;
    return mask & ~(inactive >> INACTIVE_CUS_SHIFT);
}

// Takes grbm_idx_mutex itself, so it must not be called with that lock held.
void cik_wait_for_rlc_serdes(vazodu_device* rdev)
{
    {
        mutex_guard lock(rdev->grbm_idx_mutex);
        for (uint32_t se = 0; se < rdev->si.max_shader_engines; se++) {
            for (uint32_t sh = 0; sh < rdev->si.max_sh_per_se; sh++) {
                cik_select_se_sh(rdev, se, sh);
                // The CU busy bits are read per selected array, so each engine and array pair is
                // selected and waited for in turn.
                vazodu_wait_reg(rdev, RLC_SERDES_CU_MASTER_BUSY, 0xFFFFFFFF, 0);
            }
        }
        cik_select_se_sh(rdev, CIK_ALL, CIK_ALL);
    }
    // The non-CU status is not read through the array selection, so the lock is already released
    // for this wait.
    vazodu_wait_reg(rdev, RLC_SERDES_NONCU_MASTER_BUSY, SERDES_NONCU_BUSY_MASK, 0);
}

// Returns the control value from before the halt, for the caller to restore. An RLC that is not
// enabled is left untouched and nothing is waited for.
uint32_t cik_halt_rlc(vazodu_device* rdev)
{
    const uint32_t orig = rreg(rdev, RLC_CNTL);
    if (orig & RLC_ENABLE.mask()) {
        wreg(rdev, RLC_CNTL, orig & ~RLC_ENABLE.mask());
        // Clearing the enable bit does not stop work in progress. The RLC has to go idle first,
        // and then the serdes transfers it started have to drain.
        vazodu_wait_reg(rdev, RLC_GPM_STAT, RLC_GPM_BUSY.mask(), 0);
        cik_wait_for_rlc_serdes(rdev);
    }
    return orig;
}

// Unlike cik_halt_rlc this clears the whole control register and hands nothing back, so a restart
// goes through cik_rlc_resume.
void cik_rlc_stop(vazodu_device* rdev)
{
    wreg(rdev, RLC_CNTL, 0);
    enable_gui_idle_interrupt(rdev, false);
    cik_wait_for_rlc_serdes(rdev);
}

void cik_rlc_enter_safe_mode(vazodu_device* rdev)
{
    // The request is answered in two steps: the power and clock status bits must both be set, and
    // then the RLC clears the request bit. Only after that may the caller change anything.
    wreg(rdev, RLC_GPR_REG2, RLC_SAFE_MODE_ENTER);
    vazodu_wait_reg(rdev, RLC_GPM_STAT, RLC_GFX_POWER_CLOCK_STATUS, RLC_GFX_POWER_CLOCK_STATUS);
    vazodu_wait_reg(rdev, RLC_GPR_REG2, RLC_SAFE_MODE_REQ.mask(), 0);
}

void cik_rlc_exit_safe_mode(vazodu_device* rdev) { wreg(rdev, RLC_GPR_REG2, RLC_SAFE_MODE_EXIT); }

// ---- gating ----

void cik_update_cg(vazodu_device* rdev, uint32_t blocks, bool enable)
{
    if (blocks & CIK_CG_BLOCK_GFX) {
        // The idle interrupt is off while the gating registers change and back on at the end in
        // both directions, so disabling the gfx block also leaves it enabled.
        enable_gui_idle_interrupt(rdev, false);
        // Medium grain under coarse grain: on from the inside out, off the
        // other way round.
        if (enable) {
            enable_mgcg(rdev, true);
            disable_cgcg(rdev);
        } else {
            disable_cgcg(rdev);
            enable_mgcg(rdev, false);
        }
        enable_gui_idle_interrupt(rdev, true);
    }
    // The memory controller of an integrated chip belongs to the system.
    if ((blocks & CIK_CG_BLOCK_MC) && !vazodu_is_igp(rdev))
        update_mc_cg(rdev, enable);
    if (blocks & CIK_CG_BLOCK_SDMA)
        update_sdma_cg(rdev, enable);
    if (blocks & CIK_CG_BLOCK_BIF)
        update_bif_ls(rdev, enable);
    if ((blocks & CIK_CG_BLOCK_UVD) && rdev->has_uvd)
        update_uvd_cg(rdev, enable);
    if (blocks & CIK_CG_BLOCK_HDP)
        update_hdp_cg(rdev, enable);
    if (blocks & CIK_CG_BLOCK_VCE)
        update_vce_cg(rdev, enable);
}

void cik_cg_fini(vazodu_device* rdev)
{
    // The gfx block goes last here and first in cik_rlc_resume, so teardown undoes the gating in
    // reverse.
    cik_update_cg(rdev, CIK_CG_BLOCK_MC | CIK_CG_BLOCK_SDMA | CIK_CG_BLOCK_UVD | CIK_CG_BLOCK_HDP | CIK_CG_BLOCK_BIF,
                  false);
    cik_update_cg(rdev, CIK_CG_BLOCK_GFX, false);
}

// No CIK chip power-gates (pg_flags is 0 on all of them).
void cik_pg_fini(vazodu_device*) {}

// ---- start ----

int cik_rlc_resume(vazodu_device* rdev)
{
    cik_ucode u;
    // The image is checked before any register is touched, so a bad one returns with the RLC still
    // in its former state.
    if (cik_ucode_parse(rdev->rlc_fw, rdev->new_fw, rlc_ucode_dwords(rdev), 0, &u))
        return -EINVAL;

    cik_rlc_stop(rdev);
    set_bits(rdev, RLC_CGCG_CGLS_CTRL, CGCG_EN_AND_CGLS_EN, false);
    si_rlc_reset(rdev);

    cik_update_cg(rdev, CIK_CG_BLOCK_GFX, true);
    if (rdev->has_uvd)
        si_init_uvd_internal_cg(rdev);
    cik_update_cg(rdev, CIK_CG_BLOCK_MC | CIK_CG_BLOCK_SDMA | CIK_CG_BLOCK_UVD | CIK_CG_BLOCK_HDP | CIK_CG_BLOCK_BIF,
                  true);

    wreg(rdev, RLC_LB_CNTR_INIT, 0);
    wreg(rdev, RLC_LB_CNTR_MAX, LB_CNTR_MAX);
    {
        // The load-balancing registers are written under a broadcast selection, which must not be
        // moved by another thread between the writes.
        mutex_guard lock(rdev->grbm_idx_mutex);
        cik_select_se_sh(rdev, CIK_ALL, CIK_ALL);
        wreg(rdev, RLC_LB_INIT_CU_MASK, 0xFFFFFFFF);
        wreg(rdev, RLC_LB_PARAMS, RLC_LB_PARAMS_DEFAULT);
        wreg(rdev, RLC_LB_CNTL, RLC_LB_CNTL_DEFAULT);
    }
    wreg(rdev, RLC_MC_CNTL, 0);
    wreg(rdev, RLC_UCODE_CNTL, 0);

    // The address is set once and the words then go through the single data register in image
    // order. The RLC is started only after the last of them.
    wreg(rdev, RLC_GPM_UCODE_ADDR, 0);
    for (uint32_t i = 0; i < u.dwords; i++) {
        const uint8_t* w = u.words + size_t(i) * 4;
        wreg(rdev, RLC_GPM_UCODE_DATA, u.big_endian ? load_be32(w) : load_le32(w));
    }
    // After the upload the address register takes the version of the image instead of an address.
    wreg(rdev, RLC_GPM_UCODE_ADDR, u.version);

    set_bits(rdev, RLC_LB_CNTL, LOAD_BALANCE_ENABLE.mask(), false);
    if (rdev->family == CHIP_BONAIRE)
        wreg(rdev, RLC_JUMP_TABLE_RESTORE, 0);

    // The enable comes after the microcode and the setup. The delay below gives the RLC time to
    // start before the function returns.
    wreg(rdev, RLC_CNTL, RLC_ENABLE.mask());
    enable_gui_idle_interrupt(rdev, true);
    delay_us(RLC_SETTLE_US);
    return 0;
}
