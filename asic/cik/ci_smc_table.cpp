// The CI SMC's DPM table built into the power record's image: the voltage
// levels with their SIDD values, the graphics levels with their engine-PLL,
// spread-spectrum and deep-sleep words, the memory levels with their memory
// PLL, DLL and strobe settings, the link, ACPI, UVD, VCE, ACP and SAMU
// levels, ULV, boot levels and the PowerTune fields; the arbiter timing
// table the BIOS's DRAM timings fill, and its index.
#include "asic/cik/ci_smc_table.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "asic/cik/ci_dpm.h"
#include "asic/cik/ci_smc.h"
#include "asic/evergreen/evergreen.h"
#include "asic/ni/ni.h"
#include "asic/ni/ni_dpm.h"
#include "asic/r600/dpm.h"
#include "asic/rv770/dpm_regs.h"
#include "asic/si/regs.h"
#include "asic/si/si_pm_regs.h"
#include "asic/si/si_smc_table.h"
#include "device/vazodu.h"
#include "display/atom/clock_control.h"
#include "display/atom/output_info.h"
#include "host/lib/errno.h"
#include "host/pci.h"

namespace {

namespace img = ci_smc_image;
using namespace si_pm;

constexpr uint32_t VOLTAGE_SCALE = 4;                 // the SMC's voltages are mV x 4
constexpr uint8_t DIVIDERS_DEFAULT_CLOCK = 0;         // the divider query's clock kinds
constexpr uint8_t DIVIDERS_ENGINE_CLOCK = 1;

// Engine PLL words.
constexpr uint32_t SPLL_FB_DIV_KEEP = 0xFC000000;
constexpr uint32_t SPLL_FB_DIV_MASK = 0x3FFFFFF;
// Bit 28 lies inside the bits SPLL_FB_DIV_KEEP preserves, so it is ORed in on top of the saved
// register.
constexpr uint32_t SPLL_DITHEN = 0x10000000;
constexpr field SPLL_CLK_S{4, 12};
constexpr field SPLL_CLK_V{0, 26};
constexpr field SPLL_RESET{0, 1}, SPLL_PWRON{1, 1};
constexpr field SCLK_MUX_SEL{0, 9};
constexpr uint32_t ACPI_SCLK_MUX = 4;

// Memory PLL words beyond the shared fields.
constexpr uint32_t DQ_POST_DIV_AND_SEL = 0x17;
constexpr uint32_t MRDCK_RESET = 0x30000;
constexpr uint32_t MRDCK_BYPASS = 0x03000000;        // DLL_CNTL

// Arbiter registers.
constexpr reg32 MC_ARB_BURST_TIME{0x2808};
constexpr field BURST_TIME_F0{0, 5};
constexpr uint32_t MC_CG_ARB_FREQ_F1 = 0x0B;
constexpr field ARB_INDEX{24, 8};

// An address in the SMC register space, written through trinity_smc_wreg rather than wreg.
constexpr uint32_t CG_ULV_PARAMETER = 0xC0200158;

constexpr uint32_t MIN_DEEP_SLEEP_SCLK = 800;        // 8 MHz
constexpr uint32_t MAX_DEEP_SLEEP_DIVIDER_ID = 5;
constexpr uint32_t PLATFORM_CAP_STEPVDDC = 0x80;
constexpr uint32_t SYSTEMFLAG_GPIO_DC = 0x1, SYSTEMFLAG_STEPVDDC = 0x2, SYSTEMFLAG_GDDR5 = 0x4;
constexpr uint8_t THERMAL_GPIO_SHIFT = 17;
constexpr uint8_t DISPLAY_WATERMARK_HIGH = 1;
constexpr uint8_t MCLK_DOWN_HYSTERESIS = 100;
constexpr uint8_t MCLK_ACTIVITY_LEVEL_0 = 0x1F;
constexpr uint32_t LINK_DOWN_T = 5, LINK_UP_T = 30;
constexpr uint32_t SCLK_STEP = 0x4000;
// 1000 mV in the SMC's scale of mV x 4.
constexpr uint32_t VDDC_VDDCI_DELTA_MV_X4 = 4000;
constexpr uint8_t JUNCTION_HYSTERESIS = 8;
// ULV: the offset below the lowest engine level in VID steps of 6.25 mV.
constexpr uint32_t VID_OFFSET_SCALE1 = 625, VID_OFFSET_SCALE2 = 100;

// HAWAII boards whose memory needs a faster refresh than the BIOS programs.
constexpr uint16_t HAWAII_PATCHED_DEVICES[] = {0x67B0, 0x67B1};
constexpr field MEMORY_REVISION{8, 4};
constexpr uint32_t PATCHED_MEMORY_REVISION = 3;
constexpr field TIMING2_RFC{16, 8};

// Stores the low 16 bits with the high byte first; higher bits are dropped. 900 mV scaled to 3600
// (0x0E10) is stored as 0E 10.
void be16(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}
void be32(uint8_t* p, uint32_t v) { ni_store_be32(p, v); }

// One bit per enabled level, bit i for level i: levels 0 and 2 enabled give 0b101 = 5. Levels past
// CI_MAX_DPM_LEVELS are ignored whatever the count says.
uint32_t level_mask(const ci_dpm_single_table& t)
{
    uint32_t mask = 0;
    for (uint32_t i = 0; i < t.count && i < CI_MAX_DPM_LEVELS; i++)
        if (t.dpm_levels[i].enabled)
            mask |= 1u << i;
    return mask;
}

// Without a PCI device the id is taken as 0, which is not in the list, so no patch applies. Both
// build_memory_levels and build_arb_table depend on this answer.
bool hawaii_patched_device(vazodu_device* rdev)
{
    const uint16_t device = rdev->pdev ? rdev->pdev->device : 0;
    return std::find(std::begin(HAWAII_PATCHED_DEVICES), std::end(HAWAII_PATCHED_DEVICES), device) !=
           std::end(HAWAII_PATCHED_DEVICES);
}

// The voltage of the first entry at or above `clock`, the last entry's when
// none is; -EINVAL for a table without entries.
int voltage_for_clock(const vazodu_clock_voltage_dependency_table& t, uint32_t clock, uint32_t* voltage)
{
    if (!t.entries || !t.count)
        return -EINVAL;
    uint32_t i = 0;
    // Stops at the last entry, so a clock above the whole table gets the last voltage; the check
    // above keeps count - 1 from wrapping. With entries at 30000, 50000 and 80000, a clock of
    // 40000 takes the second and 90000 the third. This relies on ascending clock order.
    while (i < t.count - 1 && t.entries[i].clk < clock)
        i++;
    *voltage = t.entries[i].v;
    return 0;
}

// The phase-shedding setting: the first limit above the clock, else 1.
template <typename ClockOf>
uint32_t phases_for(vazodu_device* rdev, uint32_t clock, ClockOf clock_of)
{
    const ci_power_info* pi = ci_get_pi(rdev);
    const vazodu_phase_shedding_limits_table& l = rdev->pm.dpm.dyn_state.phase_shedding_limits_table;
    if (!pi->vddc_phase_shed_control || !l.entries)
        return 1;
    // The comparison is strict: a clock equal to a limit moves on to the next one. With limits
    // 30000 and 60000, clock 30000 gives 1, and so does 70000 through the fallback.
    for (uint32_t i = 0; i < l.count; i++)
        if (clock < clock_of(l.entries[i]))
            return i;
    return 1;
}

// Picks the largest shift, up to 5, that keeps the divided clock at 8 MHz or more. 200 MHz is
// 20000: shifted by 5 it is 625, too low, and by 4 it is 1250, so the id is 4. A clock below 8 MHz
// gets 0.
uint8_t deep_sleep_divider_id(uint32_t sclk)
{
    if (sclk < MIN_DEEP_SLEEP_SCLK)
        return 0;
    uint32_t i = MAX_DEEP_SLEEP_DIVIDER_ID;
    while (i > 0 && (sclk >> i) < MIN_DEEP_SLEEP_SCLK)
        i--;
    return uint8_t(i);
}

// The engine PLL words of a clock from the saved registers and the BIOS's
// dividers, with the spread the internal spread-spectrum table asks for.
struct engine_pll {
    uint32_t cntl_3, cntl_4, ss, ss_2, post_div;
};
int engine_pll_words(vazodu_device* rdev, uint32_t sclk, engine_pll* out)
{
    const ci_power_info* pi = ci_get_pi(rdev);
    const ci_clock_registers& c = pi->clock_registers;
    atom_clock_dividers d{};
    if (const int r = vazodu_atom_get_clock_dividers(rdev, DIVIDERS_ENGINE_CLOCK, sclk, false, &d))
        return r;
    const uint32_t fb_div = d.fb_div & SPLL_FB_DIV_MASK;
    engine_pll e{(c.cg_spll_func_cntl_3 & SPLL_FB_DIV_KEEP) | fb_div | SPLL_DITHEN, c.cg_spll_func_cntl_4,
                 c.cg_spll_spread_spectrum, c.cg_spll_spread_spectrum_2, d.post_div};
    // No spread for a rate, reference or clk_s that would divide by zero:
    // the saved words stay.
    vazodu_ss_info ss{};
    const uint32_t reference = rdev->clock.spll.reference_freq;
    // Widened to 64 bits because the product may pass 32; the spread lookup takes a 32-bit clock,
    // so a larger value gets no spread.
    const uint64_t vco = uint64_t(sclk) * d.post_div;
    if (pi->caps_sclk_ss_support && vco <= 0xFFFFFFFF &&
        vazodu_atom_get_asic_ss_info(rdev, &ss, ASIC_INTERNAL_ENGINE_SS, uint32_t(vco)) && ss.rate) {
        // With a reference of 10000, a rate of 3000 and ref_div 0, clk_s is 50000 / 3000 = 16. A
        // percentage of 50 and an fb_div of 0x200000 then give clk_v = 4 * 50 * 2097152 / 160000 =
        // 2621.
        const uint64_t clk_s = uint64_t(reference) * 5 / (uint64_t(ss.rate) * (d.ref_div + 1));
        if (clk_s) {
            const uint64_t clk_v = 4ull * ss.percentage * fb_div / (clk_s * 10000);
            e.ss = SSEN.set(SPLL_CLK_S.set(e.ss, uint32_t(clk_s)), 1);
            e.ss_2 = SPLL_CLK_V.set(e.ss_2, uint32_t(clk_v));
        }
    }
    *out = e;
    return 0;
}

// Builds one level record from the clock in sclk_table. The PLL query and the voltage lookup come
// before the clearing, so a failure leaves the record as it was. The activity flag and the
// watermark depend on the level's place in the array and are left to build_graphic_levels.
int graphics_level(vazodu_device* rdev, uint32_t i, uint8_t* level)
{
    ci_power_info* pi = ci_get_pi(rdev);
    const uint32_t sclk = pi->dpm_table.sclk_table.dpm_levels[i].value;
    engine_pll e{};
    if (const int r = engine_pll_words(rdev, sclk, &e))
        return r;
    uint32_t vddc = 0;
    if (voltage_for_clock(rdev->pm.dpm.dyn_state.vddc_dependency_on_sclk, sclk, &vddc))
        return -EINVAL;
    std::memset(level, 0, img::GRAPHICS_LEVEL_BYTES);
    be32(level + img::GL_MIN_VDDC, vddc * VOLTAGE_SCALE);
    be32(level + img::GL_MIN_VDDC_PHASES,
         phases_for(rdev, sclk, [](const vazodu_phase_shedding_limits_entry& l) { return l.sclk; }));
    be32(level + img::GL_SCLK, sclk);
    be16(level + img::GL_ACTIVITY_LEVEL, pi->activity_target[i]);
    be32(level + img::GL_SPLL_FUNC_CNTL_3, e.cntl_3);
    be32(level + img::GL_SPLL_FUNC_CNTL_4, e.cntl_4);
    be32(level + img::GL_SPLL_SS, e.ss);
    be32(level + img::GL_SPLL_SS_2, e.ss_2);
    level[img::GL_POST_DIV] = uint8_t(e.post_div);
    level[img::GL_ENABLED_FOR_THROTTLE] = 1;
    if (pi->caps_sclk_ds && i < 2)
        level[img::GL_DEEP_SLEEP_DIV_ID] = deep_sleep_divider_id(sclk);
    return 0;
}

// The graphics levels into the image; the SRAM is not touched.
int build_graphic_levels(vazodu_device* rdev)
{
    ci_power_info* pi = ci_get_pi(rdev);
    const ci_dpm_single_table& t = pi->dpm_table.sclk_table;
    uint8_t* table = pi->smc_state_table;
    const uint32_t count = std::min(t.count, CI_MAX_SCLK_LEVELS);
    // Levels are built in a zeroed local array and copied once all succeed, so a failure leaves
    // the image's levels, count and enable mask as they were. Slots past the count stay zero and
    // wipe levels of an earlier, longer table.
    uint8_t levels[CI_MAX_SCLK_LEVELS * img::GRAPHICS_LEVEL_BYTES] = {};
    for (uint32_t i = 0; i < count; i++)
        if (const int r = graphics_level(rdev, i, levels + i * img::GRAPHICS_LEVEL_BYTES))
            return r;
    if (count) {
        // Level 0 is the one marked for activity and the top level gets the high display
        // watermark; with a single level both land on it. The guard keeps count - 1 from wrapping.
        levels[img::GL_ENABLED_FOR_ACTIVITY] = 1;
        levels[(count - 1) * img::GRAPHICS_LEVEL_BYTES + img::GL_DISPLAY_WATERMARK] = DISPLAY_WATERMARK_HIGH;
    }
    std::memcpy(table + img::GRAPHICS_LEVELS, levels, sizeof levels);
    table[img::GRAPHICS_COUNT] = uint8_t(count);
    pi->sclk_dpm_enable_mask = level_mask(t);
    return 0;
}

// The memory PLL, spread-spectrum and DLL words of a memory level.
int memory_pll_words(vazodu_device* rdev, uint32_t mclk, bool strobe, bool dll_on, uint8_t* level)
{
    const ci_power_info* pi = ci_get_pi(rdev);
    const ci_clock_registers& c = pi->clock_registers;
    atom_mpll_param m{};
    if (const int r = vazodu_atom_get_memory_pll_params(rdev, mclk, strobe, &m))
        return r;
    const uint32_t func = BWCTRL.set(c.mpll_func_cntl, m.bwcntl);
    // fb_div is split between two fields: the bits from MPLL_FB_FRACTION_SHIFT up go to CLKFRAC,
    // those under MPLL_FB_WHOLE_MASK to CLKF.
    const uint32_t func_1 = (c.mpll_func_cntl_1 & MPLL_FUNC_CNTL_1_KEEP) | VCO_MODE.make(m.vco_mode) |
                            CLKFRAC.make(m.fb_div >> MPLL_FB_FRACTION_SHIFT) | CLKF.make(m.fb_div & MPLL_FB_WHOLE_MASK);
    const uint32_t ad = YCLK_POST_DIV.set(c.mpll_ad_func_cntl, m.post_div);
    // The DQ word changes for GDDR5 alone: bits 0 to 2 and bit 4 are cleared, then the post
    // divider and yclk_sel are put in. Other memory keeps the saved word.
    uint32_t dq = c.mpll_dq_func_cntl;
    if (pi->mem_gddr5)
        dq = (dq & ~DQ_POST_DIV_AND_SEL) | YCLK_SEL.make(m.yclk_sel) | (m.post_div & 7);
    uint32_t ss1 = c.mpll_ss1, ss2 = c.mpll_ss2;
    // No spread without a reference or a rate to divide by.
    const uint32_t reference = rdev->clock.mpll.reference_freq;
    // A post divider past any real one gives no nominal clock, not a wrapped shift.
    const uint64_t nominal = m.post_div < 32 ? (uint64_t(mclk) * (m.qdr ? 4 : 2)) << m.post_div : 0;
    vazodu_ss_info ss{};
    // nominal must also fit the lookup's 32-bit clock. A clock of 125000 with qdr and post_div 1
    // gives 125000 * 4 * 2 = 1000000, and the spread is looked up for that.
    if (pi->caps_mclk_ss_support && nominal && nominal <= 0xFFFFFFFF && reference &&
        vazodu_atom_get_asic_ss_info(rdev, &ss, ASIC_INTERNAL_MEMORY_SS, uint32_t(nominal)) && ss.rate) {
        // With nominal 1000000, reference 10000, percentage 50 and rate 3000, t is 100 and the
        // bracket is 131 * 50 * 3000 / 100 = 196500, so clk_v = 10000 * 196500 / 1000000 = 1965.
        // The second word gets 50000 / 3000 = 16.
        const uint64_t t = nominal / reference;
        const uint64_t clk_v = t * t * (131ull * ss.percentage * ss.rate / 100) / nominal;
        ss1 = MPLL_SS1_CLKV.set(ss1, uint32_t(clk_v));
        ss2 = MPLL_SS2_CLKS.set(ss2, uint32_t(uint64_t(reference) * 5 / ss.rate));
    }
    const uint32_t pwrmgt = MRDCK_PDNB.set(DLL_SPEED.set(c.mclk_pwrmgt_cntl, m.dll_speed), dll_on ? 3 : 0);
    // This is the order of the image's consecutive PLL words. populate_acpi_levels lists the same
    // registers in the same order, so a change to one needs the other.
    const uint32_t words[img::ML_MPLL_WORDS] = {func, func_1, c.mpll_func_cntl_2, ad, dq, pwrmgt, c.dll_cntl, ss1, ss2};
    for (uint32_t w = 0; w < img::ML_MPLL_WORDS; w++)
        be32(level + img::ML_MPLL_FUNC_CNTL + 4 * w, words[w]);
    return 0;
}

// A memory voltage: the dependency table's, 0 without the table, -EINVAL
// for a table without entries.
int memory_voltage(const vazodu_clock_voltage_dependency_table& t, uint32_t mclk, uint8_t* at)
{
    uint32_t v = 0;
    if (t.entries && voltage_for_clock(t, mclk, &v))
        return -EINVAL;
    be32(at, v * VOLTAGE_SCALE);
    return 0;
}

// A clock of 0 is refused before anything is written; a later failure can leave the record partly
// filled, and build_memory_levels then drops its local array. Strobe mode is decided once and
// passed on, because the frequency ratio, the DLL choice and the PLL query have to agree on it.
int memory_level(vazodu_device* rdev, uint32_t mclk, uint8_t* level)
{
    ci_power_info* pi = ci_get_pi(rdev);
    const vazodu_dpm_dynamic_state& d = rdev->pm.dpm.dyn_state;
    if (mclk == 0)
        return -EINVAL;
    std::memset(level, 0, img::MEMORY_LEVEL_BYTES);
    if (memory_voltage(d.vddc_dependency_on_mclk, mclk, level + img::ML_MIN_VDDC) ||
        memory_voltage(d.vddci_dependency_on_mclk, mclk, level + img::ML_MIN_VDDCI) ||
        memory_voltage(d.mvdd_dependency_on_mclk, mclk, level + img::ML_MIN_MVDD))
        return -EINVAL;
    be32(level + img::ML_MIN_VDDC_PHASES,
         phases_for(rdev, mclk, [](const vazodu_phase_shedding_limits_entry& l) { return l.mclk; }));
    be32(level + img::ML_MCLK, mclk);
    level[img::ML_ENABLED_FOR_THROTTLE] = 1;
    level[img::ML_DOWN_HYST] = MCLK_DOWN_HYSTERESIS;
    be16(level + img::ML_ACTIVITY_LEVEL, pi->mclk_activity_target);

    level[img::ML_STUTTER_ENABLE] = si_mclk_stutter_on(rdev, mclk, pi->mclk_stutter_mode_threshold, pi->uvd_enabled);
    // A threshold of 0 switches the mode off. Strobe covers clocks up to and including its
    // threshold, while the two EDC flags below need a clock above theirs: with all at 40000, a
    // clock of 40000 gets strobe and no EDC.
    const bool strobe = pi->mclk_strobe_mode_threshold && mclk <= pi->mclk_strobe_mode_threshold;
    level[img::ML_STROBE_ENABLE] = strobe;
    if (pi->mem_gddr5) {
        level[img::ML_STROBE_RATIO] = si_get_mclk_frequency_ratio(mclk, strobe);
        level[img::ML_EDC_READ_ENABLE] = pi->mclk_edc_enable_threshold && mclk > pi->mclk_edc_enable_threshold;
        level[img::ML_EDC_WRITE_ENABLE] =
            pi->mclk_edc_wr_enable_threshold && mclk > pi->mclk_edc_wr_enable_threshold;
    } else {
        level[img::ML_STROBE_RATIO] = si_get_ddr3_mclk_frequency_ratio(mclk);
    }
    const bool dll_on = si_mclk_dll_on(rdev, mclk, pi->mem_gddr5, strobe, pi->dll_default_on);
    return memory_pll_words(rdev, mclk, strobe, dll_on, level);
}

int build_memory_levels(vazodu_device* rdev)
{
    ci_power_info* pi = ci_get_pi(rdev);
    const ci_dpm_single_table& t = pi->dpm_table.mclk_table;
    uint8_t* table = pi->smc_state_table;
    const uint32_t count = std::min(t.count, CI_MAX_MCLK_LEVELS);
    uint8_t levels[CI_MAX_MCLK_LEVELS * img::MEMORY_LEVEL_BYTES] = {};
    for (uint32_t i = 0; i < count; i++)
        if (const int r = memory_level(rdev, t.dpm_levels[i].value, levels + i * img::MEMORY_LEVEL_BYTES))
            return r;
    // Level 1 must exist before it is patched. On these boards it takes level 0's voltage and
    // phase setting instead of the ones looked up for its own clock.
    if (count >= 2 && hawaii_patched_device(rdev)) {
        uint8_t* one = levels + img::MEMORY_LEVEL_BYTES;
        std::memcpy(one + img::ML_MIN_VDDC, levels + img::ML_MIN_VDDC, 8);   // VDDC and its phases
    }
    if (count) {
        // Replaces the activity target memory_level stored for level 0, so this has to follow the
        // loop.
        be16(levels + img::ML_ACTIVITY_LEVEL, MCLK_ACTIVITY_LEVEL_0);
        levels[img::ML_ENABLED_FOR_ACTIVITY] = 1;
        levels[(count - 1) * img::MEMORY_LEVEL_BYTES + img::ML_DISPLAY_WATERMARK] = DISPLAY_WATERMARK_HIGH;
    }
    std::memcpy(table + img::MEMORY_LEVELS, levels, sizeof levels);
    table[img::MEMORY_COUNT] = uint8_t(count);
    pi->mclk_dpm_enable_mask = level_mask(t);
    return 0;
}

// Copies a slice of the image to the same offset of the SMC's table. The image already holds the
// SMC's byte order, so the bytes go as they are. The resulting start address has to be aligned, or
// the copy answers -22.
int upload(vazodu_device* rdev, uint32_t offset, uint32_t bytes)
{
    ci_power_info* pi = ci_get_pi(rdev);
    return ci_copy_bytes_to_smc(rdev, pi->dpm_table_start + offset, pi->smc_state_table + offset, bytes, pi->sram_end);
}

// The SIDD values of a voltage: those of the CAC leakage entry that goes
// with the engine-clock entry of that voltage, or of the next higher one.
void sidd_values(vazodu_device* rdev, uint32_t v, uint32_t* hi, uint32_t* lo)
{
    *hi = *lo = v * VOLTAGE_SCALE;
    const vazodu_dpm_dynamic_state& d = rdev->pm.dpm.dyn_state;
    const vazodu_clock_voltage_dependency_table& sclk = d.vddc_dependency_on_sclk;
    const vazodu_cac_leakage_table& leakage = d.cac_leakage_table;
    if (!sclk.entries || !leakage.entries || !leakage.count)
        return;
    // sclk.count stands for not found. The exact match is searched over the whole table first, so
    // a higher voltage earlier in the table cannot win over it. With 900, 950 and 1000 mV, 925
    // picks index 1, while 1050 finds nothing and keeps 4200 for both values.
    uint32_t idx = sclk.count;
    for (uint32_t i = 0; i < sclk.count && idx == sclk.count; i++)
        if (sclk.entries[i].v == v)
            idx = i;
    for (uint32_t i = 0; i < sclk.count && idx == sclk.count; i++)
        if (sclk.entries[i].v >= v)
            idx = i;
    if (idx == sclk.count)
        return;
    // The two tables are matched by index; a leakage table shorter than the engine-clock table
    // answers with its last entry.
    const vazodu_cac_leakage_entry& e = leakage.entries[std::min(idx, leakage.count - 1)];
    *hi = e.leakage * VOLTAGE_SCALE;
    *lo = uint32_t(e.vddc) * VOLTAGE_SCALE;
}

// Entries past the capacity are dropped and the stored count is the reduced one, so it agrees with
// the records written. gpio decides whether each level carries its SMIO pattern.
void voltage_levels(vazodu_device* rdev, const atom_voltage_table& t, uint32_t capacity, bool gpio,
                    uint32_t count_at, uint32_t levels_at)
{
    uint8_t* table = ci_get_pi(rdev)->smc_state_table;
    const uint32_t count = std::min(t.count, capacity);
    be32(table + count_at, count);
    for (uint32_t i = 0; i < count; i++)
        ci_populate_smc_voltage_level(rdev, t.entries[i], gpio, table + levels_at + i * img::VOLTAGE_LEVEL_BYTES);
}

// backbias_response_time is used here as a voltage in mV, and 0 means no ULV: support is turned
// off and the image fields stay 0. Otherwise the engine-clock voltage table needs at least one
// entry.
void populate_ulv(vazodu_device* rdev, ci_power_info* pi)
{
    uint8_t* table = pi->smc_state_table;
    const uint32_t ulv_mv = rdev->pm.dpm.backbias_response_time;
    if (ulv_mv == 0) {
        pi->ulv.supported = false;
        return;
    }
    const uint32_t lowest = rdev->pm.dpm.dyn_state.vddc_dependency_on_sclk.entries[0].v;
    // Clamped at 0 so that a ULV voltage above the lowest level does not wrap. With a lowest level
    // of 900 mV and ULV at 850 mV the offset is 50, stored as 50 * 100 / 625 = 8 VID steps under
    // SVID2, otherwise as 50.
    const uint32_t offset = ulv_mv > lowest ? 0 : lowest - ulv_mv;
    if (pi->voltage_control == CI_VOLTAGE_CONTROL_BY_SVID2)
        table[img::ULV_VDDC_OFFSET_VID] = uint8_t(offset * VID_OFFSET_SCALE2 / VID_OFFSET_SCALE1);
    else
        be16(table + img::ULV_VDDC_OFFSET, offset);
    table[img::ULV_VDDC_PHASE] = pi->vddc_phase_shed_control ? 0 : 1;
}

// Each level built is marked enabled in the image, while the DPM table's own flags go to
// pcie_dpm_enable_mask. LINK_COUNT has to be stored before populate_fixed_fields derives the boot
// link level from it.
void populate_link_levels(ci_power_info* pi)
{
    uint8_t* table = pi->smc_state_table;
    const ci_dpm_single_table& t = pi->dpm_table.pcie_speed_table;
    const uint32_t count = std::min(t.count, CI_MAX_DPM_LEVELS);
    for (uint32_t i = 0; i < count; i++) {
        uint8_t* l = table + img::LINK_LEVELS + i * img::LINK_LEVEL_BYTES;
        l[img::LL_PCIE_GEN] = uint8_t(t.dpm_levels[i].value);
        l[img::LL_LANE_COUNT] = r600_encode_pci_lane_width(t.dpm_levels[i].param1);
        l[img::LL_ENABLED] = 1;
        be32(l + img::LL_DOWN_T, LINK_DOWN_T);
        be32(l + img::LL_UP_T, LINK_UP_T);
    }
    table[img::LINK_COUNT] = uint8_t(count);
    pi->pcie_dpm_enable_mask = level_mask(t);
}

// Fills the engine and memory levels of the ACPI state, the engine at the PLL's reference clock
// and most register words as saved. The divider query is the one step that can fail, and it
// precedes the writes to the image.
int populate_acpi_levels(vazodu_device* rdev, ci_power_info* pi)
{
    uint8_t* table = pi->smc_state_table;
    const ci_clock_registers& c = pi->clock_registers;
    uint8_t* a = table + img::ACPI_LEVEL;
    const uint32_t sclk = rdev->clock.spll.reference_freq;
    atom_clock_dividers d{};
    if (const int r = vazodu_atom_get_clock_dividers(rdev, DIVIDERS_ENGINE_CLOCK, sclk, false, &d))
        return r;
    // An ACPI voltage of 0 counts as not given, and the power table's lowest voltage is used.
    const uint32_t vddc = (pi->acpi_vddc ? pi->acpi_vddc : pi->min_vddc_in_pp_table) * VOLTAGE_SCALE;
    const uint32_t phases = pi->vddc_phase_shed_control ? 0 : 1;
    std::memset(a, 0, img::ACPI_LEVEL_BYTES);
    be32(a + img::AL_MIN_VDDC, vddc);
    be32(a + img::AL_MIN_VDDC_PHASES, phases);
    be32(a + img::AL_SCLK, sclk);
    a[img::AL_POST_DIV] = uint8_t(d.post_div);
    // The engine PLL is powered down and held in reset, with the clock multiplexer moved to
    // ACPI_SCLK_MUX; the other words stay as saved. The order follows the image's consecutive
    // words from AL_SPLL_FUNC_CNTL.
    const uint32_t pll[] = {SPLL_RESET.set(SPLL_PWRON.set(c.cg_spll_func_cntl, 0), 1),
                            SCLK_MUX_SEL.set(c.cg_spll_func_cntl_2, ACPI_SCLK_MUX),
                            c.cg_spll_func_cntl_3,
                            c.cg_spll_func_cntl_4,
                            c.cg_spll_spread_spectrum,
                            c.cg_spll_spread_spectrum_2};
    for (uint32_t w = 0; w < std::size(pll); w++)
        be32(a + img::AL_SPLL_FUNC_CNTL + 4 * w, pll[w]);

    uint8_t* m = table + img::MEMORY_ACPI_LEVEL;
    std::memset(m, 0, img::MEMORY_LEVEL_BYTES);
    be32(m + img::ML_MIN_VDDC, vddc);
    be32(m + img::ML_MIN_VDDC_PHASES, phases);
    if (pi->vddci_control != CI_VOLTAGE_CONTROL_NONE)
        be32(m + img::ML_MIN_VDDCI, (pi->acpi_vddci ? pi->acpi_vddci : pi->min_vddci_in_pp_table) * VOLTAGE_SCALE);
    // Same register order as in memory_pll_words. The MRDCK reset bits are set, while the
    // MRDCK_PDNB field and the bypass bits are cleared.
    const uint32_t words[img::ML_MPLL_WORDS] = {c.mpll_func_cntl,
                                               c.mpll_func_cntl_1,
                                               c.mpll_func_cntl_2,
                                               c.mpll_ad_func_cntl,
                                               c.mpll_dq_func_cntl,
                                               (c.mclk_pwrmgt_cntl & ~MRDCK_PDNB.mask()) | MRDCK_RESET,
                                               c.dll_cntl & ~MRDCK_BYPASS,
                                               c.mpll_ss1,
                                               c.mpll_ss2};
    for (uint32_t w = 0; w < img::ML_MPLL_WORDS; w++)
        be32(m + img::ML_MPLL_FUNC_CNTL + 4 * w, words[w]);
    be16(m + img::ML_ACTIVITY_LEVEL, pi->mclk_activity_target);
    m[img::ML_DOWN_HYST] = MCLK_DOWN_HYSTERESIS;
    return 0;
}

// The post divider the BIOS reports for a video clock.
int video_divider(vazodu_device* rdev, uint32_t clock, uint8_t* divider)
{
    atom_clock_dividers d{};
    if (const int r = vazodu_atom_get_clock_dividers(rdev, DIVIDERS_DEFAULT_CLOCK, clock, false, &d))
        return r;
    *divider = uint8_t(d.post_divider);
    return 0;
}

// VCE, ACP or SAMU levels: -EINVAL without entries or with more than the
// table holds.
int clock_levels(vazodu_device* rdev, uint32_t count, uint32_t count_at, uint32_t levels_at, uint32_t scale,
                 uint32_t (*clock_of)(vazodu_device*, uint32_t), uint32_t (*voltage_of)(vazodu_device*, uint32_t))
{
    uint8_t* table = ci_get_pi(rdev)->smc_state_table;
    // Too many entries are refused rather than cut off, unlike the engine and memory levels. The
    // count is written after the loop, so a failed divider query leaves it at the 0 of the cleared
    // table.
    if (count == 0 || count > img::VIDEO_LEVELS)
        return -EINVAL;
    for (uint32_t i = 0; i < count; i++) {
        uint8_t* l = table + levels_at + i * img::CLOCK_LEVEL_BYTES;
        const uint32_t clock = clock_of(rdev, i);
        if (const int r = video_divider(rdev, clock, &l[img::CL_DIVIDER]))
            return r;
        be32(l + img::CL_CLOCK, clock);
        be16(l + img::CL_MIN_VOLTAGE, voltage_of(rdev, i) * scale);
        l[img::CL_PHASES] = 1;
    }
    table[count_at] = uint8_t(count);
    return 0;
}

// Runs VCE, ACP and SAMU in turn and stops at the first failure. A missing table is passed as
// count 0, which clock_levels refuses, so all three are required. The lambdas capture nothing
// because clock_levels takes plain function pointers; they reach the tables through the device
// argument.
int populate_video_levels(vazodu_device* rdev)
{
    const vazodu_dpm_dynamic_state& d = rdev->pm.dpm.dyn_state;
    const auto& vce = d.vce_clock_voltage_dependency_table;
    int r = clock_levels(
        rdev, vce.entries ? vce.count : 0, img::VCE_COUNT, img::VCE_LEVELS, VOLTAGE_SCALE,
        [](vazodu_device* dev, uint32_t i) { return dev->pm.dpm.dyn_state.vce_clock_voltage_dependency_table.entries[i].evclk; },
        [](vazodu_device* dev, uint32_t i) {
            return uint32_t(dev->pm.dpm.dyn_state.vce_clock_voltage_dependency_table.entries[i].v);
        });
    // ACP levels carry the voltage in mV, the others in mV x 4.
    const auto& acp = d.acp_clock_voltage_dependency_table;
    // The scale of 1 stores 900 mV as 900; for VCE and SAMU it becomes 3600.
    if (!r)
        r = clock_levels(
            rdev, acp.entries ? acp.count : 0, img::ACP_COUNT, img::ACP_LEVELS, 1,
            [](vazodu_device* dev, uint32_t i) { return dev->pm.dpm.dyn_state.acp_clock_voltage_dependency_table.entries[i].clk; },
            [](vazodu_device* dev, uint32_t i) {
                return uint32_t(dev->pm.dpm.dyn_state.acp_clock_voltage_dependency_table.entries[i].v);
            });
    const auto& samu = d.samu_clock_voltage_dependency_table;
    if (!r)
        r = clock_levels(
            rdev, samu.entries ? samu.count : 0, img::SAMU_COUNT, img::SAMU_LEVELS, VOLTAGE_SCALE,
            [](vazodu_device* dev, uint32_t i) { return dev->pm.dpm.dyn_state.samu_clock_voltage_dependency_table.entries[i].clk; },
            [](vazodu_device* dev, uint32_t i) {
                return uint32_t(dev->pm.dpm.dyn_state.samu_clock_voltage_dependency_table.entries[i].v);
            });
    return r;
}

// A UVD level has two clocks, each with its own divider, which the single-clock record of
// clock_levels cannot hold. The refusals are the same: no entries, more than VIDEO_LEVELS, or a
// failed divider query.
int populate_uvd_levels(vazodu_device* rdev)
{
    uint8_t* table = ci_get_pi(rdev)->smc_state_table;
    const auto& uvd = rdev->pm.dpm.dyn_state.uvd_clock_voltage_dependency_table;
    const uint32_t count = uvd.entries ? uvd.count : 0;
    if (count == 0 || count > img::VIDEO_LEVELS)
        return -EINVAL;
    for (uint32_t i = 0; i < count; i++) {
        uint8_t* l = table + img::UVD_LEVELS + i * img::UVD_LEVEL_BYTES;
        const vazodu_uvd_clock_voltage_dependency_entry& e = uvd.entries[i];
        if (const int r = video_divider(rdev, e.vclk, &l[img::UL_VCLK_DIV]))
            return r;
        if (const int r = video_divider(rdev, e.dclk, &l[img::UL_DCLK_DIV]))
            return r;
        be32(l + img::UL_VCLK, e.vclk);
        be32(l + img::UL_DCLK, e.dclk);
        be16(l + img::UL_MIN_VDDC, uint32_t(e.v) * VOLTAGE_SCALE);
        l[img::UL_PHASES] = 1;
    }
    table[img::UVD_COUNT] = uint8_t(count);
    return 0;
}

// The last level whose clock is `clock`, 0 when none is.
uint8_t boot_level(const ci_dpm_single_table& t, uint32_t clock)
{
    uint8_t level = 0;
    // There is no early exit, so among equal clocks the highest index wins.
    for (uint32_t i = 0; i < t.count && i < CI_MAX_DPM_LEVELS; i++)
        if (t.dpm_levels[i].value == clock)
            level = uint8_t(i);
    return level;
}

// The first dependency entry at or above `clock`, when the SMC has a level
// of that index.
void boot_override(const vazodu_clock_voltage_dependency_table& t, uint32_t clock, uint32_t levels, uint8_t* level)
{
    // The index into the voltage table is taken as the level index. With entries at 30000, 50000
    // and 80000, clock 45000 gives 1; if the SMC has a single level, *level keeps its earlier
    // value. A clock above every entry also leaves it alone.
    for (uint32_t i = 0; t.entries && i < t.count; i++) {
        if (t.entries[i].clk >= clock) {
            if (i < levels)
                *level = uint8_t(i);
            return;
        }
    }
}

// Chooses the start levels in two steps: the DPM level matching the BIOS's boot clock, then, given
// a boot state, the index its first level has in the voltage tables. GRAPHICS_COUNT and
// MEMORY_COUNT are read from the image, so the level builders must have run.
void populate_boot_levels(vazodu_device* rdev, ci_power_info* pi)
{
    uint8_t* table = pi->smc_state_table;
    const ci_vbios_boot_state& boot = pi->vbios_boot_state;
    uint8_t sclk_level = boot_level(pi->dpm_table.sclk_table, boot.sclk_bootup_value);
    uint8_t mclk_level = boot_level(pi->dpm_table.mclk_table, boot.mclk_bootup_value);
    const ci_ps* ps = ci_get_ps(rdev->pm.dpm.boot_ps);
    if (ps && ps->performance_level_count) {
        const vazodu_dpm_dynamic_state& d = rdev->pm.dpm.dyn_state;
        boot_override(d.vddc_dependency_on_sclk, ps->performance_levels[0].sclk, table[img::GRAPHICS_COUNT],
                      &sclk_level);
        boot_override(d.vddc_dependency_on_mclk, ps->performance_levels[0].mclk, table[img::MEMORY_COUNT],
                      &mclk_level);
    }
    table[img::GRAPHICS_BOOT_LEVEL] = sclk_level;
    table[img::MEMORY_BOOT_LEVEL] = mclk_level;
    be16(table + img::BOOT_VDDC, uint32_t(boot.vddc_bootup_value) * VOLTAGE_SCALE);
    be16(table + img::BOOT_VDDCI, uint32_t(boot.vddci_bootup_value) * VOLTAGE_SCALE);
    be16(table + img::BOOT_MVDD, uint32_t(boot.mvdd_bootup_value) * VOLTAGE_SCALE);
}

// The optional parts (PPM, CAC-TDP and the PowerTune defaults) leave the cleared zeros in place
// when their table is missing. The boot link level is derived from the LINK_COUNT that
// populate_link_levels stored.
void populate_fixed_fields(vazodu_device* rdev, ci_power_info* pi)
{
    uint8_t* table = pi->smc_state_table;
    for (uint32_t i = 0; i < 4; i++)
        table[img::VIDEO_INTERVALS + i] = 1;
    table[img::GRAPHICS_VOLTAGE_CHANGE_ENABLE] = 1;
    table[img::GRAPHICS_THERMAL_THROTTLE_ENABLE] = 1;
    table[img::GRAPHICS_INTERVAL] = 1;
    table[img::VOLTAGE_INTERVAL] = 1;
    table[img::THERMAL_INTERVAL] = 1;
    // Thousandths of a degree become fixed point with eight fraction bits: 90000 * 256 / 1000 =
    // 23040, which is 90 * 256.
    be16(table + img::TEMPERATURE_LIMIT_HIGH, uint32_t(pi->thermal_temp_setting_high) * 256 / 1000);
    be16(table + img::TEMPERATURE_LIMIT_LOW, uint32_t(pi->thermal_temp_setting_low) * 256 / 1000);
    table[img::MEMORY_VOLTAGE_CHANGE_ENABLE] = 1;
    table[img::MEMORY_INTERVAL] = 1;
    table[img::MEMORY_THERMAL_THROTTLE_ENABLE] = 1;
    be16(table + img::VDDC_VDDCI_DELTA, VDDC_VDDCI_DELTA_MV_X4);
    const uint32_t links = table[img::LINK_COUNT];
    table[img::PCIE_BOOT_LINK_LEVEL] = uint8_t(links ? links - 1 : 0);
    table[img::PCIE_GEN_INTERVAL] = 1;
    table[img::SVI2_ENABLE] = pi->voltage_control == CI_VOLTAGE_CONTROL_BY_SVID2;
    table[img::VR_HOT_GPIO] = pi->vr_hot_gpio;
    table[img::AC_DC_GPIO] = pi->ac_dc_gpio;
    table[img::THERMAL_GPIO] = THERMAL_GPIO_SHIFT;
    be32(table + img::SCLK_STEP_SIZE, SCLK_STEP);

    const vazodu_dpm_dynamic_state& d = rdev->pm.dpm.dyn_state;
    if (const vazodu_ppm_table* ppm = d.ppm_table) {
        be16(table + img::PPM_PACKAGE_POWER_LIMIT, (ppm->dgpu_tdp & 0xFFFF) * 256 / 1000);
        be16(table + img::PPM_TEMPERATURE_LIMIT, (ppm->tj_max & 0xFF) * 256);
    }
    if (const vazodu_cac_tdp_table* tdp = d.cac_tdp_table) {
        // The one pair of words the SMC reads in host order.
        const uint32_t words[][2] = {{img::DEFAULT_TDP, tdp->tdp * 256u}, {img::TARGET_TDP, tdp->configurable_tdp * 256u}};
        for (const auto& w : words) {
            // Low byte first, so be16 must not be used here: 250 * 256 = 0xFA00 is stored as 00
            // FA.
            table[w[0]] = uint8_t(w[1]);
            table[w[0] + 1] = uint8_t(w[1] >> 8);
        }
    }
    if (const ci_pt_defaults* pt = pi->powertune_defaults) {
        for (uint32_t i = 0; i < CI_BAPM_ENTRIES; i++) {
            be16(table + img::BAPMTI_R + 2 * i, pt->bapmti_r[i]);
            be16(table + img::BAPMTI_RC + 2 * i, pt->bapmti_rc[i]);
        }
        table[img::DTE_AMBIENT_TEMP_BASE] = pt->dte_ambient_temp_base;
        be32(table + img::BAPM_TEMP_GRADIENT, pt->bapm_temp_gradient);
    }
    table[img::GPU_TJ_MAX] = uint8_t(pi->thermal_temp_setting_high / 1000);
    table[img::GPU_TJ_HYST] = JUNCTION_HYSTERESIS;
}

// The DRAM timings of every engine and memory level into `arb`.
int build_arb_table(vazodu_device* rdev, uint8_t* arb)
{
    ci_power_info* pi = ci_get_pi(rdev);
    const ci_dpm_single_table& s = pi->dpm_table.sclk_table;
    const ci_dpm_single_table& m = pi->dpm_table.mclk_table;
    const bool patch = hawaii_patched_device(rdev) &&
                       MEMORY_REVISION.get(rreg(rdev, si::MC_SEQ_MISC0)) == PATCHED_MEMORY_REVISION;
    std::memset(arb, 0, img::ARB_TABLE_BYTES);
    for (uint32_t i = 0; i < s.count && i < img::ARB_SCLK_LEVELS; i++) {
        for (uint32_t j = 0; j < m.count && j < img::ARB_MCLK_LEVELS; j++) {
            const uint32_t sclk = s.dpm_levels[i].value, mclk = m.dpm_levels[j].value;
            // The BIOS call leaves its result in the arbiter registers, so they are read back
            // before the next pair replaces them. Building the table thus touches the hardware
            // although it uploads nothing.
            vazodu_atom_set_engine_dram_timings(rdev, sclk, mclk);
            const uint32_t timing = rreg(rdev, rv770_dpm::MC_ARB_DRAM_TIMING);
            uint32_t timing2 = rreg(rdev, rv770_dpm::MC_ARB_DRAM_TIMING2);
            const uint32_t burst = BURST_TIME_F0.get(rreg(rdev, MC_ARB_BURST_TIME));
            // The bands are above 1000 up to 1250 MHz and above 1250 up to 1375 MHz. At sclk
            // 100000 the first gives 49 * 100000 / 125000 = 39, minus 1 = 38. The 64-bit factor
            // keeps the product from overflowing.
            if (patch && mclk > 100000 && mclk <= 125000)
                timing2 = TIMING2_RFC.set(timing2, (49ull * sclk / 125000 - 1) & 0xFF);
            else if (patch && mclk > 125000 && mclk <= 137500)
                timing2 = TIMING2_RFC.set(timing2, (54ull * sclk / 137500 - 1) & 0xFF);
            // Rows are ARB_MCLK_LEVELS apart whatever m.count is, so an entry's place does not
            // depend on the number of memory levels.
            uint8_t* e = arb + (i * img::ARB_MCLK_LEVELS + j) * img::ARB_ENTRY_BYTES;
            be32(e + img::ARB_DRAM_TIMING, timing);
            be32(e + img::ARB_DRAM_TIMING2, timing2);
            e[img::ARB_BURST_TIME] = uint8_t(burst);
        }
    }
    return 0;
}

}  // namespace

// Clears the record first, so bytes not set here are 0. The SIDD pair comes from sidd_values,
// which falls back to the scaled voltage; the SMIO byte is the low byte of the entry's pattern
// under GPIO control, otherwise 0.
void ci_populate_smc_voltage_level(vazodu_device* rdev, const atom_voltage_table_entry& entry, bool gpio,
                                   uint8_t* level)
{
    uint32_t hi = 0, lo = 0;
    sidd_values(rdev, entry.value, &hi, &lo);
    std::memset(level, 0, img::VOLTAGE_LEVEL_BYTES);
    be16(level + img::VL_VOLTAGE, uint32_t(entry.value) * VOLTAGE_SCALE);
    be16(level + img::VL_STD_HI_SIDD, hi);
    be16(level + img::VL_STD_LO_SIDD, lo);
    level[img::VL_SMIO] = gpio ? uint8_t(entry.smio_low) : 0;
}

// Sends the whole array, unused slots included, so levels beyond a smaller new count are zeroed in
// the SMC too. A build failure returns before the upload and leaves the SMC's levels as they were.
int ci_populate_all_graphic_levels(vazodu_device* rdev)
{
    if (const int r = build_graphic_levels(rdev))
        return r;
    return upload(rdev, img::GRAPHICS_LEVELS, CI_MAX_SCLK_LEVELS * img::GRAPHICS_LEVEL_BYTES);
}

int ci_populate_all_memory_levels(vazodu_device* rdev)
{
    if (const int r = build_memory_levels(rdev))
        return r;
    return upload(rdev, img::MEMORY_LEVELS, CI_MAX_MCLK_LEVELS * img::MEMORY_LEVEL_BYTES);
}

// Recomputes the timings for the current DPM levels and replaces the SMC's arbiter table. It is
// built on the stack, apart from the power record's image.
int ci_program_memory_timing_parameters(vazodu_device* rdev)
{
    ci_power_info* pi = ci_get_pi(rdev);
    uint8_t arb[img::ARB_TABLE_BYTES];
    if (const int r = build_arb_table(rdev, arb))
        return r;
    return ci_copy_bytes_to_smc(rdev, pi->arb_table_start, arb, sizeof arb, pi->sram_end);
}

// Sets the top byte of the arbiter table's first word by read-modify-write, keeping the other 24
// bits. The arbiter upload of ci_init_smc_table starts at this same word, so it has to come first
// or the index is overwritten. An error from either access is returned as -EINVAL.
int ci_init_arb_table_index(vazodu_device* rdev)
{
    ci_power_info* pi = ci_get_pi(rdev);
    uint32_t v = 0;
    if (ci_read_smc_sram_dword(rdev, pi->arb_table_start, &v, pi->sram_end))
        return -EINVAL;
    return ci_write_smc_sram_dword(rdev, pi->arb_table_start, ARB_INDEX.set(v, MC_CG_ARB_FREQ_F1), pi->sram_end)
               ? -EINVAL
               : 0;
}

// Builds the full table in the power record's image, then uploads it. An error while building
// returns before any upload; an upload error ends the sequence and leaves the parts already sent
// in SRAM.
int ci_init_smc_table(vazodu_device* rdev)
{
    ci_power_info* pi = ci_get_pi(rdev);
    if (!pi)
        return -EINVAL;
    if (const int r = ci_setup_default_dpm_tables(rdev))
        return r;
    uint8_t* table = pi->smc_state_table;
    // The clearing supplies the defaults the builders count on: fields they skip and slots past a
    // count read as 0.
    std::memset(table, 0, img::TABLE_BYTES);

    if (pi->voltage_control != CI_VOLTAGE_CONTROL_NONE) {
        voltage_levels(rdev, pi->vddc_voltage_table, CI_MAX_VDDC_LEVELS,
                       pi->voltage_control == CI_VOLTAGE_CONTROL_BY_GPIO, img::VDDC_LEVEL_COUNT, img::VDDC_LEVELS);
        voltage_levels(rdev, pi->vddci_voltage_table, CI_MAX_VDDCI_LEVELS,
                       pi->vddci_control == CI_VOLTAGE_CONTROL_BY_GPIO, img::VDDCI_LEVEL_COUNT, img::VDDCI_LEVELS);
        voltage_levels(rdev, pi->mvdd_voltage_table, CI_MAX_MVDD_LEVELS,
                       pi->mvdd_control == CI_VOLTAGE_CONTROL_BY_GPIO, img::MVDD_LEVEL_COUNT, img::MVDD_LEVELS);
    }

    const uint32_t caps = rdev->pm.dpm.platform_caps;
    uint32_t flags = 0;
    if (caps & CI_PLATFORM_CAP_GPIO_ACDC)
        flags |= SYSTEMFLAG_GPIO_DC;
    if (caps & PLATFORM_CAP_STEPVDDC)
        flags |= SYSTEMFLAG_STEPVDDC;
    if (pi->mem_gddr5)
        flags |= SYSTEMFLAG_GDDR5;
    be32(table + img::SYSTEM_FLAGS, flags);

    const bool ulv = pi->ulv.supported;
    if (ulv)
        populate_ulv(rdev, pi);
    int r = build_graphic_levels(rdev);
    if (!r)
        r = build_memory_levels(rdev);
    if (r)
        return r;
    populate_link_levels(pi);
    if ((r = populate_acpi_levels(rdev, pi)) || (r = populate_video_levels(rdev)))
        return r;
    uint8_t arb[img::ARB_TABLE_BYTES];
    if ((r = build_arb_table(rdev, arb)) || (r = populate_uvd_levels(rdev)))
        return r;
    // These two read counts that the builders above stored in the image, so they have to run after
    // them.
    populate_boot_levels(rdev, pi);
    populate_fixed_fields(rdev, pi);

    // Everything built: only now does the SMC see any of it.
    if (ulv)
        trinity_smc_wreg(rdev, CG_ULV_PARAMETER, pi->ulv.cg_ulv_parameter);
    // Engine levels, memory levels and arbiter timings go first, then the image from UPLOAD_FROM
    // to its end; the bytes before UPLOAD_FROM are not part of that last copy.
    r = upload(rdev, img::GRAPHICS_LEVELS, CI_MAX_SCLK_LEVELS * img::GRAPHICS_LEVEL_BYTES);
    if (!r)
        r = upload(rdev, img::MEMORY_LEVELS, CI_MAX_MCLK_LEVELS * img::MEMORY_LEVEL_BYTES);
    if (!r)
        r = ci_copy_bytes_to_smc(rdev, pi->arb_table_start, arb, sizeof arb, pi->sram_end);
    if (!r)
        r = upload(rdev, img::UPLOAD_FROM, img::TABLE_BYTES - img::UPLOAD_FROM);
    return r;
}
