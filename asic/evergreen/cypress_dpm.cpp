// The Cypress state table: one SMC level from a power-state level (engine
// and memory PLL words, voltages, memory strobe and EDC flags), the initial
// and ACPI states, the voltage tables with their GPIO patterns, where the
// SMC firmware wants its tables, the driver-state upload of a switch and
// the arbiter's burst times. Everything is built in host order and copied
// as the big-endian image only when whole, so a failed build sends nothing.
#include "asic/evergreen/cypress_dpm.h"

#include "asic/rv770/dpm_regs.h"
#include "asic/rv770/smc.h"
#include "device/vazodu.h"
#include "display/atom/clock_control.h"
#include "display/atom/output_info.h"
#include "display/atom/vram_info.h"
#include "host/lib/errno.h"

using namespace rv770_dpm;
namespace smc = cypress_smc;
namespace img = rv770_smc_image;

namespace {

constexpr uint8_t COMPUTE_MEMORY_PLL_PARAM = 1;
constexpr uint8_t VOLTAGE_OBJ_GPIO_LUT = 0;

constexpr reg32 MC_ARB_BURST_TIME{0x2808};
// Clears bits 5 to 19, exactly the span of the three 5-bit STATE fields, and keeps bits 0 to 4 and
// 20 to 31 of the register.
constexpr uint32_t BURST_TIME_KEEP = 0xFFF0001F;
constexpr field STATE0{5, 5}, STATE1{10, 5}, STATE2{15, 5};
constexpr reg32 MC_SEQ_MISC5{0x2A54};
constexpr reg32 MC_SEQ_MISC6{0x2A58};
constexpr field SEQ_DLL_ON{1, 1};
constexpr reg32 MC_SEQ_MISC7{0x2A64};
constexpr field MC_SEQ_STROBE_SWITCH{16, 4};
constexpr field MC_SEQ_PDIV_ONE{27, 1};

// MVDD's pins and level as the board strapped them.
constexpr field MVDD_GPIO_PRESENT{18, 1};
constexpr field MVDD_GPIO_HIGH_IS_ONE{19, 1};
constexpr uint8_t MEMORY_TYPE_DDR3 = 0x30;
constexpr uint32_t MVDD_SPLIT_FREQUENCY = 30000;

// The feedback divider is fixed point: bits 14 to 25 hold the whole part and bits 0 to 13 the
// fraction, so a divider of exactly 50 is 50 * 16384 = 819200.
constexpr field FB_DIV_WHOLE{14, 12};
constexpr field FB_DIV_FRACTION{0, 14};
constexpr field DQ_NO_STROBE{31, 1};
constexpr field AD_ACPI_CLEAR{31, 1};
constexpr uint32_t MPLL_AD2_ACPI = 0x03000000, MPLL_DQ2_ACPI = 0x03080000;
constexpr uint32_t MCLK_PWRMGT_ACPI_CLEAR = 0xFF00, MCLK_PWRMGT_ACPI_SET = 0xFF0000;
constexpr field MRDCK_ALL{8, 8};
constexpr uint32_t DLL_CNTL_ACPI = 0xFF000000;
constexpr uint32_t SPLL_ACPI_EVERGREEN = 0xB;
constexpr field MPLL_SS1_CLKV{0, 26};
constexpr field MPLL_SS2_CLKS{0, 12};

constexpr uint32_t THRESHOLDS_NONE = 0x0000FFFF;
constexpr uint32_t DPM_CAPS_NO_DC = 0x4000;
constexpr uint8_t STROBE_ENABLE = 0x10;
constexpr uint8_t MC_FLAG_EDC_READ = 0x1, MC_FLAG_EDC_WRITE = 0x2, MC_FLAG_STUTTER = 0x8;
constexpr uint32_t PLATFORM_CAP_GPIO_ACDC = 0x20;
constexpr uint32_t PLATFORM_CAP_HARDWARE_DC = 0x80;
constexpr uint32_t PLATFORM_CAP_REGULATOR_HOT = 0x10000;
constexpr uint8_t SYSTEMFLAG_GPIO_DC = 0x1, SYSTEMFLAG_HARDWARE_DC = 0x2, SYSTEMFLAG_GDDR5 = 0x4,
                  SYSTEMFLAG_REGULATOR_HOT = 0x10;
constexpr uint16_t MVDD_HIGH_VALUE = 0xFFFF, MVDD_LOW_VALUE = 0;

// The bit is tested before the result narrows to a byte, so a flag above bit 7 still gives 1
// instead of being cut off.
uint8_t flag(uint32_t flags, uint32_t bit) { return (flags & bit) ? 1 : 0; }

// Call this last, once level 0 is complete: the other levels are plain copies, and a later change
// to level 0 does not reach them.
void copy_level0(rv770_smc_swstate* state)
{
    state->levels[1] = state->levels[0];
    state->levels[2] = state->levels[0];
}

// The first entry at or above the voltage; the record is left alone when
// none is (the initial and ACPI states keep what they have then).
void voltage_or_keep(const voltage_step_table& table, uint16_t voltage, rv770_smc_voltage_value* value)
{
    (void)cypress_voltage_value(table, voltage, value);
}

// Bounds each walk over a voltage table by EVERGREEN_MAX_VOLTAGE_ENTRIES, whatever count the table
// itself carries.
uint32_t table_count(const voltage_step_table& table)
{
    return table.count < EVERGREEN_MAX_VOLTAGE_ENTRIES ? table.count : EVERGREEN_MAX_VOLTAGE_ENTRIES;
}

// A header word names an SMC address; one that is no 16-bit address inside
// the SRAM cannot be where a table lives.
int read_header_address(vazodu_device* rdev, uint16_t header, uint32_t* address)
{
    const rv7xx_power_info* pi = rv770_get_pi(rdev);
    uint32_t value = 0;
    const int r = rv770_read_smc_sram_dword(rdev, header, &value, pi->sram_end);
    if (r)
        return r;
    // Refusing values above 0xFFFF here is what lets callers narrow the address to uint16_t
    // without losing bits. On failure *address keeps its old value.
    if (value > 0xFFFF || value >= pi->sram_end)
        return -EINVAL;
    *address = value;
    return 0;
}

}  // namespace

int cypress_read_table_address(vazodu_device* rdev, uint16_t header, uint32_t* address)
{
    return read_header_address(rdev, header, address);
}

// Stores each address as soon as it is read, so an error on a later header word leaves the earlier
// ones already updated. It has to succeed before cypress_init_smc_table or
// cypress_upload_sw_state, since both copy to state_table_start.
int cypress_get_table_locations(vazodu_device* rdev)
{
    evergreen_power_info* eg = evergreen_get_pi(rdev);
    rv7xx_power_info* pi = &eg->rv7xx;
    uint32_t address = 0;
    int r = read_header_address(rdev, smc::HEADER_STATE_TABLE, &address);
    if (r)
        return r;
    pi->state_table_start = uint16_t(address);
    r = read_header_address(rdev, smc::HEADER_SOFT_REGISTERS, &address);
    if (r)
        return r;
    pi->soft_regs_start = uint16_t(address);
    r = read_header_address(rdev, smc::HEADER_MC_REGISTER_TABLE, &address);
    if (r)
        return r;
    eg->mc_reg_table_start = address;
    return 0;
}

// The VDDCI table is read only under vddci_control. cypress_fill_smc_voltage_tables walks that
// table without checking the flag, so without control it goes by whatever count the table already
// holds.
int cypress_construct_voltage_tables(vazodu_device* rdev)
{
    evergreen_power_info* eg = evergreen_get_pi(rdev);
    int r = vazodu_atom_get_voltage_table(rdev, ATOM_VOLTAGE_VDDC, VOLTAGE_OBJ_GPIO_LUT, &eg->vddc_voltage_table);
    if (r)
        return r;
    if (eg->vddci_control)
        r = vazodu_atom_get_voltage_table(rdev, ATOM_VOLTAGE_VDDCI, VOLTAGE_OBJ_GPIO_LUT, &eg->vddci_voltage_table);
    return r;
}

// Scans in index order, so the entries must ascend for the match to be the lowest sufficient step.
// With 900, 1000 and 1100, a request for 950 gives value 1000 and index 1, while 1150 gives
// -EINVAL and leaves *value alone. The index selects the row of GPIO patterns that
// cypress_fill_smc_voltage_tables lays out in the same order.
int cypress_voltage_value(const voltage_step_table& table, uint16_t voltage, rv770_smc_voltage_value* value)
{
    const uint32_t n = table_count(table);
    for (uint32_t i = 0; i < n; i++) {
        if (table.entries[i].value >= voltage) {
            *value = {table.entries[i].value, uint8_t(i)};
            return 0;
        }
    }
    return -EINVAL;
}

// Needs a zeroed table, because the low patterns are ORed in. VDDC and VDDCI share the rows: row i
// ends up holding VDDC pattern i together with VDDCI pattern i, and the two masks tell which pins
// belong to which voltage. Running it twice with different tables would mix old and new pins.
int cypress_fill_smc_voltage_tables(vazodu_device* rdev, rv770_smc_statetable* table)
{
    const evergreen_power_info* eg = evergreen_get_pi(rdev);
    const rv7xx_power_info* pi = &eg->rv7xx;
    const voltage_step_table& vddc = eg->vddc_voltage_table;
    const uint32_t nc = table_count(vddc);
    for (uint32_t i = 0; i < nc; i++) {
        table->high_smio[i] = 0;
        table->low_smio[i] |= vddc.entries[i].smio_low;
    }
    table->voltage_mask_high[SMC_VOLTAGEMASK_VDDC] = 0;
    table->voltage_mask_low[SMC_VOLTAGEMASK_VDDC] = vddc.mask_low;
    // Records the first step that reaches max_vddc_in_table. If none does, the index stays as it
    // was, which is 0 after cypress_init_smc_table has cleared the table.
    for (uint32_t i = 0; i < nc; i++) {
        if (vddc.entries[i].value >= pi->max_vddc_in_table) {
            table->max_vddc_index_in_ppt = uint8_t(i);
            break;
        }
    }
    const voltage_step_table& vddci = eg->vddci_voltage_table;
    const uint32_t ni = table_count(vddci);
    for (uint32_t i = 0; i < ni; i++) {
        table->high_smio[i] = 0;
        table->low_smio[i] |= vddci.entries[i].smio_low;
    }
    table->voltage_mask_high[SMC_VOLTAGEMASK_VDDCI] = 0;
    table->voltage_mask_low[SMC_VOLTAGEMASK_VDDCI] = vddci.mask_low;
    return 0;
}

// Only ever clears mvdd_control, so the caller must have set it beforehand if the board may switch
// MVDD. It survives only when the GPIO is present, the memory info can be read and the memory is
// DDR3. Failing to read the info is not an error, just no control.
int cypress_get_mvdd_configuration(vazodu_device* rdev)
{
    evergreen_power_info* eg = evergreen_get_pi(rdev);
    rv7xx_power_info* pi = &eg->rv7xx;
    const uint32_t pins = rreg(rdev, GENERAL_PWRMGT);
    if (!(pins & MVDD_GPIO_PRESENT.mask())) {
        // The indices are set even without control, because cypress_build_smc_mvdd and the initial
        // state still write the high index.
        eg->mvdd_high_index = 0;
        eg->mvdd_low_index = 1;
        pi->mvdd_control = false;
        return 0;
    }
    if (pins & MVDD_GPIO_HIGH_IS_ONE.mask()) {
        eg->mvdd_high_index = 1;
        eg->mvdd_low_index = 0;
    } else {
        eg->mvdd_high_index = 0;
        eg->mvdd_low_index = 1;
    }
    atom_memory_info info{};
    if (vazodu_atom_get_memory_info(rdev, uint8_t(rv770_get_memory_module_index(rdev)), &info)) {
        pi->mvdd_control = false;
        return 0;
    }
    // The mask drops bit 7 of the type before comparing, so 0xB0 counts as DDR3 just as 0x30 does.
    if ((info.mem_type & 0x7F) == MEMORY_TYPE_DDR3) {
        pi->mvdd_split_frequency = MVDD_SPLIT_FREQUENCY;
    } else {
        pi->mvdd_split_frequency = 0;
        pi->mvdd_control = false;
    }
    return 0;
}

uint8_t cypress_mclk_ratio_index(vazodu_device* rdev, uint32_t mclk, bool strobe_mode)
{
    return cypress_mclk_ratio(mclk, strobe_mode, rdev->family >= CHIP_BARTS);
}

// Maps a memory clock to a 4-bit step, clamped to 0 and 15 at the ends. The lower bounds are
// tested first, which also keeps the unsigned subtractions from wrapping. In strobe mode 30000
// gives (30000 - 10000) / 2500 = 8. Outside it, 100000 gives 12 with the older steps and 8 with
// the BTC ones.
uint8_t cypress_mclk_ratio(uint32_t mclk, bool strobe_mode, bool btc_steps)
{
    if (strobe_mode) {
        if (mclk < 10000)
            return 0;
        if (mclk <= 47500)
            return uint8_t((mclk - 10000) / 2500);
        return 15;
    }
    if (!btc_steps) {
        if (mclk < 40000)
            return 0;
        if (mclk > 115000)
            return 15;
        return uint8_t((mclk - 40000) / 5000);
    }
    // The BTC table starts its steps at 60000, though nothing below 65000
    // gets a step of its own.
    if (mclk < 65000)
        return 0;
    if (mclk > 135000)
        return 15;
    // The first clock to get here, 65000, gives 1 and 135000 gives 15, so the steps join up with
    // the clamped ends.
    return uint8_t((mclk - 60000) / 5000);
}

// The ratio fills the low four bits and STROBE_ENABLE sits just above them, so one byte carries
// both. A clock of 30000 at or below the threshold gives 8 | 0x10 = 0x18. cypress_build_smc_level
// reads the enable bit back to choose its PLL mode, so the two decisions cannot drift apart.
uint8_t cypress_strobe_mode_code(vazodu_device* rdev, uint32_t mclk)
{
    const rv7xx_power_info* pi = rv770_get_pi(rdev);
    if (!pi->mem_gddr5)
        return 0;
    if (mclk <= pi->mclk_strobe_mode_threshold)
        return uint8_t(cypress_mclk_ratio_index(rdev, mclk, true) | STROBE_ENABLE);
    return cypress_mclk_ratio_index(rdev, mclk, false);
}

// Picks the bias from the whole part of the feedback divider times the reference clock, ignoring
// the fraction. The bounds are strict: whole 50 at reference 10000 gives 500000, which is not
// above 500000 and so yields 0x9D. A reference other than 10000 uses the second, coarser ladder.
uint8_t cypress_mpll_bias_code(vazodu_device* rdev, uint32_t fb_whole)
{
    const uint64_t vco = uint64_t(fb_whole) * rdev->clock.mpll.reference_freq;
    if (rdev->clock.mpll.reference_freq == 10000) {
        if (vco > 500000)
            return 0xC6;
        if (vco > 400000)
            return 0x9D;
        if (vco > 330000)
            return 0x6C;
        if (vco > 250000)
            return 0x2B;
        if (vco > 160000)
            return 0x5B;
        if (vco > 120000)
            return 0x0A;
        return 0x4B;
    }
    if (vco > 250000)
        return 0x8B;
    if (vco > 200000)
        return 0xCC;
    if (vco > 150000)
        return 0x9B;
    return 0x6B;
}

// Computes the PLL words from the clock dividers and lays them over the saved register values, so
// bits outside the computed fields keep their saved setting. It reads registers but writes none;
// the result exists only in *mclk.
int cypress_build_smc_mclk(vazodu_device* rdev, uint32_t memory_clock, rv770_smc_mclk_value* mclk,
                           bool strobe_mode, bool dll_state_on)
{
    const rv7xx_power_info* pi = rv770_get_pi(rdev);
    const rv7xx_clock_registers& c = pi->clk_regs;
    atom_clock_dividers d{};
    // A failure here returns before *mclk is cleared, so the caller's record is still untouched.
    const int r = vazodu_atom_get_clock_dividers(rdev, COMPUTE_MEMORY_PLL_PARAM, memory_clock, strobe_mode, &d);
    if (r)
        return r;
    const uint32_t whole = FB_DIV_WHOLE.get(d.fb_div), fraction = FB_DIV_FRACTION.get(d.fb_div);
    uint32_t post_div = d.post_div;
    // Outside strobe mode a set bit in MC_SEQ_MISC7 forces the post divider to 1. The forced value
    // goes into the PLL words and also into the frequency used for the spread spectrum lookup
    // below, so both must use post_div and not d.post_div.
    if (!strobe_mode && (rreg(rdev, MC_SEQ_MISC7) & MC_SEQ_PDIV_ONE.mask()))
        post_div = 1;
    const uint32_t bias = cypress_mpll_bias_code(rdev, whole);
    // The AD and DQ words share one layout, so the same keep mask and fields serve both; only the
    // saved word differs.
    auto pll_word = [&](uint32_t saved) {
        return (saved & MPLL_AD_KEEP) | CLKF.make(whole) | CLKR.make(d.ref_div) | CLKFRAC.make(fraction) |
               YCLK_POST_DIV.make(post_div) | IBIAS.make(bias);
    };
    *mclk = {};
    mclk->mpll_ad_func_cntl = pll_word(c.mpll_ad_func_cntl);
    mclk->mpll_ad_func_cntl_2 = VCO_MODE.set(c.mpll_ad_func_cntl_2, d.vco_mode ? 1 : 0);
    // Without GDDR5 the DQ words go out exactly as saved; only GDDR5 gets them recomputed.
    mclk->mpll_dq_func_cntl = c.mpll_dq_func_cntl;
    mclk->mpll_dq_func_cntl_2 = c.mpll_dq_func_cntl_2;
    if (pi->mem_gddr5) {
        mclk->mpll_dq_func_cntl = DQ_NO_STROBE.set(pll_word(c.mpll_dq_func_cntl), strobe_mode ? 0 : 1);
        mclk->mpll_dq_func_cntl_2 = VCO_MODE.set(c.mpll_dq_func_cntl_2, d.vco_mode ? 1 : 0);
    }
    mclk->mpll_ss = c.mpll_ss1;
    mclk->mpll_ss2 = c.mpll_ss2;
    if (pi->mclk_ss) {
        vazodu_ss_info ss{};
        const uint32_t vco = memory_clock * post_div;
        if (vazodu_atom_get_asic_ss_info(rdev, &ss, ASIC_INTERNAL_MEMORY_SS, vco) && ss.rate) {
            // A reference divider the PLL does not have, or a rate that
            // leaves no step, means no spread: the saved words stay.
            const uint32_t divider = rv740_get_decoded_reference_divider(d.ref_div);
            const uint32_t clk_s = divider ? rdev->clock.mpll.reference_freq * 5 / (divider * ss.rate) : 0;
            if (clk_s) {
                // The product needs 64 bits: a whole part of 4095 times 16384 overflows 32 bits
                // once the percentage passes 64. With whole 50, fraction 0, percentage 50 and
                // clk_s 100 the result is 819200 * 50 / 62500 = 655, rounded down.
                const uint64_t clk_v =
                    (uint64_t(fraction) * 2048 + uint64_t(whole) * 16384) * ss.percentage / (uint64_t(clk_s) * 625);
                mclk->mpll_ss = MPLL_SS1_CLKV.set(c.mpll_ss1, uint32_t(clk_v));
                mclk->mpll_ss2 = MPLL_SS2_CLKS.set(c.mpll_ss2, clk_s);
            }
        }
    }
    uint32_t pwrmgt = DLL_SPEED.set(c.mclk_pwrmgt_cntl, rv740_get_dll_speed(pi->mem_gddr5, memory_clock));
    // The eight bits from 8 to 15 move together, all set with the DLL on and all cleared with it
    // off.
    pwrmgt = MRDCK_ALL.set(pwrmgt, dll_state_on ? 0xFF : 0);
    mclk->mclk_pwrmgt_cntl = pwrmgt;
    mclk->dll_cntl = c.dll_cntl;
    mclk->mclk_value = memory_clock;
    return 0;
}

// The split itself belongs to the low level, as the comparison includes it. Without mvdd_control
// the answer is the high level at any clock.
void cypress_build_smc_mvdd(vazodu_device* rdev, uint32_t memory_clock, rv770_smc_voltage_value* voltage)
{
    const evergreen_power_info* eg = evergreen_get_pi(rdev);
    if (eg->rv7xx.mvdd_control && memory_clock <= eg->rv7xx.mvdd_split_frequency)
        *voltage = {MVDD_LOW_VALUE, eg->mvdd_low_index};
    else
        *voltage = {MVDD_HIGH_VALUE, eg->mvdd_high_index};
}

// Returns at the first failure with the level partly filled, so the caller must drop the whole
// state on error, as cypress_upload_sw_state does with its local copy.
int cypress_build_smc_level(vazodu_device* rdev, const rv7xx_pl* pl, rv770_smc_hw_performance_level* level,
                            uint8_t watermark)
{
    const evergreen_power_info* eg = evergreen_get_pi(rdev);
    const rv7xx_power_info* pi = &eg->rv7xx;
    level->pcie_gen2 = pi->pcie_gen2 ? flag(pl->flags, ATOM_PPLIB_R600_FLAGS_PCIEGEN2) : 0;
    // Reports what the level asks for, whereas pcie_gen2 above also needs the device to allow it.
    // The two differ when a level wants gen 2 on a device without it.
    level->gen2xsp = flag(pl->flags, ATOM_PPLIB_R600_FLAGS_PCIEGEN2);
    level->display_watermark = watermark;
    level->backbias = flag(pl->flags, ATOM_PPLIB_R600_FLAGS_BACKBIASENABLE);
    int r = rv740_populate_sclk_value(rdev, pl->sclk, &level->sclk);
    if (r)
        return r;
    level->mc_flags = 0;
    // A threshold of 0 turns stutter off altogether, and an active UVD blocks it at any clock.
    if (pi->mclk_stutter_mode_threshold && pl->mclk <= pi->mclk_stutter_mode_threshold && !eg->uvd_enabled)
        level->mc_flags |= MC_FLAG_STUTTER;
    // These defaults stand for memory other than GDDR5, which therefore asks for its dividers in
    // strobe mode with the DLL on.
    bool strobe_mode = true, dll_state_on = true;
    if (pi->mem_gddr5) {
        if (pl->mclk > pi->mclk_edc_enable_threshold)
            level->mc_flags |= MC_FLAG_EDC_READ;
        if (pl->mclk > eg->mclk_edc_wr_enable_threshold)
            level->mc_flags |= MC_FLAG_EDC_WRITE;
        level->strobe_mode = cypress_strobe_mode_code(rdev, pl->mclk);
        if (level->strobe_mode & STROBE_ENABLE) {
            // The strobe ratio decides which register holds the DLL setting. At 30000 the ratio is
            // 8, so a switch field of 9 reads MC_SEQ_MISC6 and one of 8 reads MC_SEQ_MISC5.
            const uint32_t switch_at = MC_SEQ_STROBE_SWITCH.get(rreg(rdev, MC_SEQ_MISC7));
            const reg32 dll_reg = cypress_mclk_ratio_index(rdev, pl->mclk, true) < switch_at ? MC_SEQ_MISC6
                                                                                           : MC_SEQ_MISC5;
            dll_state_on = rreg(rdev, dll_reg) & SEQ_DLL_ON.mask();
        } else {
            strobe_mode = false;
            dll_state_on = eg->dll_default_on;
        }
    }
    r = cypress_build_smc_mclk(rdev, pl->mclk, &level->mclk, strobe_mode, dll_state_on);
    if (r)
        return r;
    // Without a controllable regulator there is no step to choose.
    if (pi->voltage_control) {
        // Unlike the initial and ACPI states, a driver level that asks for more than the highest
        // step fails the build.
        r = cypress_voltage_value(eg->vddc_voltage_table, pl->vddc, &level->vddc);
        if (r)
            return r;
    }
    if (eg->vddci_control) {
        r = cypress_voltage_value(eg->vddci_voltage_table, pl->vddci, &level->vddci);
        if (r)
            return r;
    }
    cypress_build_smc_mvdd(rdev, pl->mclk, &level->mvdd);
    return 0;
}

// Uses the saved register words as they are instead of computing dividers, and takes only the
// clock values, voltages and flags from the low level of the boot state.
int cypress_build_initial_state(vazodu_device* rdev, vazodu_ps* boot_ps, rv770_smc_statetable* table)
{
    const evergreen_power_info* eg = evergreen_get_pi(rdev);
    const rv7xx_power_info* pi = &eg->rv7xx;
    const rv7xx_clock_registers& c = pi->clk_regs;
    const rv7xx_pl& pl = rv770_get_ps(boot_ps)->low;
    rv770_smc_hw_performance_level& l = table->initial_state.levels[0];
    // This list and the one for the engine clock are filled by position, so their order must
    // follow the field order of the structs.
    l.mclk = {c.mpll_ad_func_cntl, c.mpll_ad_func_cntl_2, c.mpll_dq_func_cntl, c.mpll_dq_func_cntl_2,
              c.mclk_pwrmgt_cntl, c.dll_cntl, c.mpll_ss1, c.mpll_ss2, pl.mclk};
    l.sclk = {c.cg_spll_func_cntl, c.cg_spll_func_cntl_2, c.cg_spll_func_cntl_3, c.cg_spll_spread_spectrum,
              c.cg_spll_spread_spectrum_2, pl.sclk};
    l.arb_refresh_state = smc::ARB_INITIAL;
    l.seq_value = smc::MC_SET_INITIAL;
    voltage_or_keep(eg->vddc_voltage_table, pl.vddc, &l.vddc);
    if (eg->vddci_control)
        voltage_or_keep(eg->vddci_voltage_table, pl.vddci, &l.vddci);
    // Always the high level, without the split test that driver levels go through.
    l.mvdd = {MVDD_HIGH_VALUE, eg->mvdd_high_index};
    l.a_t = THRESHOLDS_NONE;
    l.b_sp = pi->dsp;
    l.pcie_gen2 = pi->boot_in_gen2;
    l.gen2xsp = flag(pl.flags, ATOM_PPLIB_R600_FLAGS_PCIEGEN2);
    if (pi->mem_gddr5) {
        l.strobe_mode = cypress_strobe_mode_code(rdev, pl.mclk);
        // One threshold sets both EDC flags here, while driver levels test the write flag against
        // a threshold of its own.
        l.mc_flags = pl.mclk > pi->mclk_edc_enable_threshold ? MC_FLAG_EDC_READ | MC_FLAG_EDC_WRITE : 0;
    }
    copy_level0(&table->initial_state);
    table->initial_state.flags |= PPSMC_SWSTATE_FLAG_DC;
    return 0;
}

// Starts from a copy of the initial state and overrides parts of it, so
// cypress_build_initial_state must have run on the same table. Whatever is not overridden, such as
// the arbiter set and the thresholds, stays as in the initial state.
int cypress_build_acpi_state(vazodu_device* rdev, rv770_smc_statetable* table)
{
    const evergreen_power_info* eg = evergreen_get_pi(rdev);
    const rv7xx_power_info* pi = &eg->rv7xx;
    const rv7xx_clock_registers& c = pi->clk_regs;
    table->acpi_state = table->initial_state;
    table->acpi_state.flags &= ~PPSMC_SWSTATE_FLAG_DC;
    rv770_smc_hw_performance_level& l = table->acpi_state.levels[0];
    // An acpi_vddc of 0 means none was given, and the lowest table voltage is used instead. That
    // branch leaves gen2xsp as copied from the initial state.
    if (pi->acpi_vddc) {
        voltage_or_keep(eg->vddc_voltage_table, pi->acpi_vddc, &l.vddc);
        l.pcie_gen2 = pi->pcie_gen2 && pi->acpi_pcie_gen2 ? 1 : 0;
        l.gen2xsp = pi->acpi_pcie_gen2 ? 1 : 0;
    } else {
        voltage_or_keep(eg->vddc_voltage_table, pi->min_vddc_in_table, &l.vddc);
        l.pcie_gen2 = 0;
    }
    if (eg->acpi_vddci && eg->vddci_control)
        voltage_or_keep(eg->vddci_voltage_table, eg->acpi_vddci, &l.vddci);
    l.mclk.mpll_ad_func_cntl = AD_ACPI_CLEAR.set(c.mpll_ad_func_cntl, 0);
    l.mclk.mpll_ad_func_cntl_2 = c.mpll_ad_func_cntl_2 | MPLL_AD2_ACPI;
    l.mclk.mpll_dq_func_cntl = pi->mem_gddr5 ? AD_ACPI_CLEAR.set(c.mpll_dq_func_cntl, 0) : c.mpll_dq_func_cntl;
    l.mclk.mpll_dq_func_cntl_2 = c.mpll_dq_func_cntl_2 | MPLL_DQ2_ACPI;
    // Clears bits 8 to 15, the same ones MRDCK_ALL covers, and sets bits 16 to 23.
    l.mclk.mclk_pwrmgt_cntl = (c.mclk_pwrmgt_cntl & ~MCLK_PWRMGT_ACPI_CLEAR) | MCLK_PWRMGT_ACPI_SET;
    l.mclk.dll_cntl = c.dll_cntl | DLL_CNTL_ACPI;
    l.mclk.mclk_value = 0;
    // Families after CHIP_HEMLOCK keep the saved word unchanged.
    l.sclk.cg_spll_func_cntl = c.cg_spll_func_cntl | (rdev->family <= CHIP_HEMLOCK ? SPLL_ACPI_EVERGREEN : 0);
    l.sclk.cg_spll_func_cntl_2 = SCLK_MUX_SEL.set(c.cg_spll_func_cntl_2, 4);
    l.sclk.cg_spll_func_cntl_3 = c.cg_spll_func_cntl_3;
    l.sclk.sclk_value = 0;
    // A clock of 0 is at or below any split, so this gives the low level whenever MVDD can be
    // controlled and the high level otherwise.
    cypress_build_smc_mvdd(rdev, 0, &l.mvdd);
    // Without dynamic timing the level keeps MC_SET_INITIAL from the copied state.
    if (eg->dynamic_ac_timing)
        l.seq_value = smc::MC_SET_ACPI;
    copy_level0(&table->acpi_state);
    return 0;
}

// Flags are ORed into system_flags, so the table must be zeroed first, as cypress_init_smc_table
// does.
void cypress_fill_smc_table_header(vazodu_device* rdev, rv770_smc_statetable* table)
{
    const rv7xx_power_info* pi = rv770_get_pi(rdev);
    cypress_fill_smc_voltage_tables(rdev, table);
    table->thermal_protect_type = rv770_thermal_protect_type(
        rdev->pm.int_thermal_type, {THERMAL_TYPE_EVERGREEN, THERMAL_TYPE_EMC2103_WITH_INTERNAL});
    const uint32_t caps = rdev->pm.dpm.platform_caps;
    if (caps & PLATFORM_CAP_GPIO_ACDC)
        table->system_flags |= SYSTEMFLAG_GPIO_DC;
    if (caps & PLATFORM_CAP_HARDWARE_DC)
        table->system_flags |= SYSTEMFLAG_HARDWARE_DC;
    if (caps & PLATFORM_CAP_REGULATOR_HOT)
        table->system_flags |= SYSTEMFLAG_REGULATOR_HOT;
    if (pi->mem_gddr5)
        table->system_flags |= SYSTEMFLAG_GDDR5;
}

// The order matters: the ACPI and driver states are both copied from the initial state, so it
// comes first. The optional extend hook runs after all of them and before encoding, which is what
// carries its changes into the image.
int cypress_init_smc_table(vazodu_device* rdev, vazodu_ps* boot_ps,
                           void (*extend)(vazodu_device*, rv770_smc_statetable*))
{
    rv7xx_power_info* pi = rv770_get_pi(rdev);
    rv770_smc_statetable* table = &pi->smc_statetable;
    *table = {};
    cypress_fill_smc_table_header(rdev, table);
    int r = cypress_build_initial_state(rdev, boot_ps, table);
    if (r)
        return r;
    r = cypress_build_acpi_state(rdev, table);
    if (r)
        return r;
    // Gives the driver slot valid contents until the first cypress_upload_sw_state replaces them.
    table->driver_state = table->initial_state;
    if (extend)
        extend(rdev, table);
    pi->boot_sclk = rv770_get_ps(boot_ps)->low.sclk;
    rv770_smc_encode_statetable(*table, rv770_mclk_layout::rv770, pi->smc_image);
    return rv770_copy_bytes_to_smc(rdev, pi->state_table_start, pi->smc_image, img::TABLE_BYTES, pi->sram_end);
}

// Builds in a local state, so a level that fails leaves both the stored driver state and the image
// at their previous contents. Only the driver part of the table is sent; the initial and ACPI
// states in SRAM are not rewritten.
int cypress_upload_sw_state(vazodu_device* rdev, vazodu_ps* new_ps)
{
    evergreen_power_info* eg = evergreen_get_pi(rdev);
    rv7xx_power_info* pi = &eg->rv7xx;
    rv7xx_ps* ps = rv770_get_ps(new_ps);
    rv770_smc_swstate state{};
    if (!(new_ps->caps & DPM_CAPS_NO_DC))
        state.flags |= PPSMC_SWSTATE_FLAG_DC;
    const rv7xx_pl* levels[] = {&ps->low, &ps->medium, &ps->high};
    for (uint32_t i = 0; i < RV770_SMC_PERFORMANCE_LEVELS; i++) {
        // Only the high level, index 2, gets a display watermark of 1.
        const int r = cypress_build_smc_level(rdev, levels[i], &state.levels[i], i == 2 ? 1 : 0);
        if (r)
            return r;
        // Each level gets an arbiter set of its own, numbered on from ARB_DRIVER_FIRST. Memory
        // register sets are numbered the same way, but only with dynamic timing; otherwise all
        // three levels use 0.
        state.levels[i].arb_refresh_state = uint8_t(smc::ARB_DRIVER_FIRST + i);
        state.levels[i].seq_value = eg->dynamic_ac_timing ? uint8_t(smc::MC_SET_DRIVER_FIRST + i) : 0;
    }
    rv770_populate_smc_sample_periods(rdev, new_ps, &state);
    rv770_populate_smc_activity_thresholds(rdev, new_ps, &state);
    pi->smc_statetable.driver_state = state;
    // The same offset locates the driver state in the host image and in SRAM, so the two stay in
    // step.
    uint8_t* image = pi->smc_image + img::TABLE_DRIVER;
    rv770_smc_encode_swstate(state, rv770_mclk_layout::rv770, image);
    return rv770_copy_bytes_to_smc(rdev, uint16_t(pi->state_table_start + img::TABLE_DRIVER), image,
                                   img::SWSTATE_BYTES, pi->sram_end);
}

// The ratio of engine to memory clock is scaled by 4, or by 8 without GDDR5, and then mapped to 0
// to 18 without gaps: 5 to 7 give 1 to 3, and 8 to 37 give 4 to 18. With engine 80000 and memory
// 120000 the ratio is 5 on GDDR5, giving 1, and 10 otherwise, giving 5.
uint32_t cypress_burst_time(vazodu_device* rdev, uint32_t engine_clock, uint32_t memory_clock)
{
    // A memory clock of 0 or 1 leaves no half clock to divide by: no burst.
    if (memory_clock < 2)
        return 0;
    const uint64_t multiplier = rv770_get_pi(rdev)->mem_gddr5 ? 1 : 2;
    const uint64_t r = 4 * multiplier * engine_clock / (memory_clock / 2);
    if (r < 5)
        return 0;
    if (r < 8)
        return uint32_t(r - 4);
    if (r < 38)
        return uint32_t(r / 2);
    return 18;
}

void cypress_program_memory_timing(vazodu_device* rdev, vazodu_ps* new_ps)
{
    const rv7xx_ps* ps = rv770_get_ps(new_ps);
    // The bits outside the STATE fields are written back as read here, before
    // rv730_program_memory_timing_parameters runs.
    const uint32_t burst = rreg(rdev, MC_ARB_BURST_TIME);
    const uint32_t low = cypress_burst_time(rdev, ps->low.sclk, ps->low.mclk);
    const uint32_t medium = cypress_burst_time(rdev, ps->medium.sclk, ps->medium.mclk);
    const uint32_t high = cypress_burst_time(rdev, ps->high.sclk, ps->high.mclk);
    rv730_program_memory_timing_parameters(rdev, new_ps);
    // A burst is at most 18, so each value fits its 5-bit field and cannot spill into the next.
    wreg(rdev, MC_ARB_BURST_TIME,
         (burst & BURST_TIME_KEEP) | STATE0.make(low) | STATE1.make(medium) | STATE2.make(high));
}
