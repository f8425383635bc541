// The state table's big-endian image in SMC memory.
#include "asic/rv770/smc_table.h"

namespace {

namespace img = rv770_smc_image;

// Shifting the value instead of copying its memory makes the result independent of the host's byte
// order: 0x12345678 is stored as 12 34 56 78.
void put32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

// Fills all four bytes of a voltage slot, the pad included: 1100 mV (0x044C) with index 3 becomes
// 04 4C 03 00.
void put_voltage(uint8_t* p, const rv770_smc_voltage_value& v)
{
    p[0] = uint8_t(v.value >> 8);
    p[1] = uint8_t(v.value);
    p[2] = v.index;
    p[3] = 0;
}

void put_level(uint8_t* p, const rv770_smc_hw_performance_level& l, rv770_mclk_layout layout)
{
    // Clearing first gives the bytes that no field covers, 88, 89 and 91, a fixed value whatever
    // the buffer held before.
    for (uint32_t i = 0; i < img::LEVEL_BYTES; i++)
        p[i] = 0;
    p[img::LEVEL_ARB] = l.arb_refresh_state;
    p[img::LEVEL_SEQ] = l.seq_value;
    p[img::LEVEL_DISPLAY_WM] = l.display_watermark;
    p[img::LEVEL_PCIE_GEN2] = l.pcie_gen2;
    p[img::LEVEL_GEN2XSP] = l.gen2xsp;
    p[img::LEVEL_BACKBIAS] = l.backbias;
    p[img::LEVEL_STROBE] = l.strobe_mode;
    p[img::LEVEL_MC_FLAGS] = l.mc_flags;
    put32(p + img::LEVEL_A_T, l.a_t);
    put32(p + img::LEVEL_B_SP, l.b_sp);
    const rv770_smc_sclk_value& s = l.sclk;
    const uint32_t sclk[] = {s.cg_spll_func_cntl, s.cg_spll_func_cntl_2, s.cg_spll_func_cntl_3,
                             s.cg_spll_spread_spectrum, s.cg_spll_spread_spectrum_2, s.sclk_value};
    for (uint32_t i = 0; i < 6; i++)
        put32(p + img::LEVEL_SCLK + 4 * i, sclk[i]);
    const rv770_smc_mclk_value& m = l.mclk;
    const uint32_t rv770[] = {m.mpll_ad_func_cntl, m.mpll_ad_func_cntl_2, m.mpll_dq_func_cntl,
                              m.mpll_dq_func_cntl_2, m.mclk_pwrmgt_cntl, m.dll_cntl,
                              m.mpll_ss, m.mpll_ss2, m.mclk_value};
    // This layout puts the power and DLL controls first and leaves out mpll_dq_func_cntl_2, so the
    // clock is word 7, at byte 28 instead of 32. The closing zero keeps nine words, so the loop
    // below fills the same 36 bytes for either layout.
    const uint32_t rv730[] = {m.mclk_pwrmgt_cntl, m.dll_cntl, m.mpll_ad_func_cntl, m.mpll_ad_func_cntl_2,
                              m.mpll_dq_func_cntl, m.mpll_ss, m.mpll_ss2, m.mclk_value, 0};
    const uint32_t* words = layout == rv770_mclk_layout::rv730 ? rv730 : rv770;
    for (uint32_t i = 0; i < 9; i++)
        put32(p + img::LEVEL_MCLK + 4 * i, words[i]);
    put_voltage(p + img::LEVEL_VDDC, l.vddc);
    put_voltage(p + img::LEVEL_MVDD, l.mvdd);
    put_voltage(p + img::LEVEL_VDDCI, l.vddci);
    p[img::LEVEL_STATE_FLAGS] = l.state_flags;
}

}  // namespace

// Writes exactly SWSTATE_BYTES (280) at out, which the caller must provide. Level i starts at 4 +
// i * 92, so level 2 covers bytes 188 to 279.
void rv770_smc_encode_swstate(const rv770_smc_swstate& s, rv770_mclk_layout layout, uint8_t* out)
{
    out[img::SWSTATE_FLAGS] = s.flags;
    out[1] = out[2] = out[3] = 0;
    for (uint32_t i = 0; i < RV770_SMC_PERFORMANCE_LEVELS; i++)
        put_level(out + img::SWSTATE_LEVELS + i * img::LEVEL_BYTES, s.levels[i], layout);
}

// Needs TABLE_BYTES (1304) at out and writes each of them, so the buffer need not be cleared
// first. The four states go to 184, 464, 744 and 1024, and must share one layout because the image
// has no field that records it.
void rv770_smc_encode_statetable(const rv770_smc_statetable& t, rv770_mclk_layout layout, uint8_t* out)
{
    out[img::TABLE_THERMAL_PROTECT_TYPE] = t.thermal_protect_type;
    out[img::TABLE_SYSTEM_FLAGS] = t.system_flags;
    out[img::TABLE_MAX_VDDC_INDEX] = t.max_vddc_index_in_ppt;
    out[img::TABLE_EXTRA_FLAGS] = t.extra_flags;
    // The high bytes and low words of a step lie in separate arrays: step 5 has its byte at 9 and
    // its word at 56.
    for (uint32_t i = 0; i < RV770_SMC_VOLTAGE_STEPS; i++) {
        out[img::TABLE_HIGH_SMIO + i] = t.high_smio[i];
        put32(out + img::TABLE_LOW_SMIO + 4 * i, t.low_smio[i]);
    }
    // Indexed by rv770_smc_voltage_mask: the VDDCI masks (2) land at 166 and 176. The fourth entry
    // is copied as well.
    for (uint32_t i = 0; i < 4; i++) {
        out[img::TABLE_MASK_HIGH + i] = t.voltage_mask_high[i];
        put32(out + img::TABLE_MASK_LOW + 4 * i, t.voltage_mask_low[i]);
    }
    rv770_smc_encode_swstate(t.initial_state, layout, out + img::TABLE_INITIAL);
    rv770_smc_encode_swstate(t.acpi_state, layout, out + img::TABLE_ACPI);
    rv770_smc_encode_swstate(t.driver_state, layout, out + img::TABLE_DRIVER);
    rv770_smc_encode_swstate(t.ulv_state, layout, out + img::TABLE_ULV);
}
