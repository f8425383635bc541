// The pieces of the SI state table that come from the BIOS and the power
// information: the voltage tables with their GPIO patterns, the lookups of a
// level's voltages, the engine and memory PLL words of a clock, the memory
// strobe and ratio codes, and one driver level converted into one SMC level.
// Every multi-byte field of a level is big-endian except the compute-unit
// word, which the SMC reads in host order.
#include "asic/si/si_smc_table.h"

#include <bit>
#include <cstring>

#include "asic/evergreen/cypress_dpm.h"
#include "asic/ni/ni_dpm.h"
#include "asic/rv770/dpm.h"
#include "asic/rv770/smc_table.h"
#include "asic/si/si_dpm.h"
#include "asic/si/si_pm_regs.h"
#include "asic/si/smc.h"
#include "device/vazodu.h"
#include "display/atom/clock_control.h"
#include "display/atom/output_info.h"
#include "host/lib/errno.h"
#include "host/pci.h"

namespace {

namespace img = si_smc_image;

// Fills the byte image of the SMC state table from the BIOS tables, the saved clock registers and
// the driver's performance levels. si_construct_voltage_tables has to run first, because it loads
// the rail tables kept in si_power_info. si_populate_smc_voltage_tables then turns them into GPIO
// patterns, and si_level_to_smc looks a level's voltages up in them. Clocks take a similar path:
// they become PLL words in a struct and are then stored big-endian in the level. The control flags
// in si_power_info are shared state too, and some steps switch one off when its table turns out
// unusable, which changes what later steps write.
constexpr uint8_t VOLTAGE_OBJ_GPIO_LUT = 0;
constexpr uint8_t VOLTAGE_OBJ_PHASE_LUT = 4;

using namespace si_pm;

// The DDR3 ratio code is at most 15 and fits in the low four bits, so this bit can be ORed on top
// of it.
constexpr uint8_t STROBE_ENABLE = 0x10;
constexpr uint8_t MC_FLAG_EDC_READ = 0x01, MC_FLAG_EDC_WRITE = 0x02, MC_FLAG_STUTTER = 0x08;

constexpr uint32_t PLATFORM_CAP_HARDWARE_DC = 0x20;
constexpr uint32_t PLATFORM_CAP_STEPVDDC = 0x80;
constexpr uint32_t PLATFORM_CAP_REGULATOR_HOT = 0x10000;
constexpr uint32_t PLATFORM_CAP_NEW_CAC_VOLTAGE = 0x40000;
constexpr uint32_t PLATFORM_CAP_REVERT_GPIO5_POLARITY = 0x80000;
constexpr uint32_t PLATFORM_CAP_VRHOT_GPIO_CONFIGURABLE = 0x200000;
constexpr uint8_t SYSTEMFLAG_GPIO_DC = 0x01, SYSTEMFLAG_STEPVDDC = 0x02, SYSTEMFLAG_GDDR5 = 0x04,
                  SYSTEMFLAG_REGULATOR_HOT = 0x10, SYSTEMFLAG_REGULATOR_HOT_PROG_GPIO = 0x40;
constexpr uint8_t EXTRAFLAGS_AC2DC_GPIO5_POLARITY_HIGH = 0x02;
// Boards whose regulator-hot line is not wired as the capability says.
constexpr uint16_t NO_REGULATOR_HOT_DEVICES[] = {0x6818, 0x6819};

constexpr uint16_t SOFT_REG_PHASE_SHEDDING_DELAY = 0x88;
constexpr uint16_t SOFT_REG_SVI2_PHASE_CONTROL = 0x118;
constexpr uint16_t SOFT_REG_SVI2_DATA_GPIO = 0x11C;
constexpr uint16_t SOFT_REG_SVI2_CLOCK_GPIO = 0x120;
constexpr uint32_t SVI2_PHASES = 2;

void store_be16(uint8_t* p, uint16_t v)
{
    // High byte first: 1150 is 0x047E and is stored as 04, 7E.
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}

uint32_t load_be32(const uint8_t* p)
{
    // The top byte is widened to unsigned before the shift, since as a promoted int a value of
    // 0x80 or more would reach the sign bit. Reading bytes also puts no alignment demand on p.
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

uint32_t entries_of(const atom_voltage_table& t)
{
    // A table may claim more steps than its array holds; loops use this bounded count instead of
    // t.count to stay inside the array.
    return t.count < ATOM_MAX_VOLTAGE_ENTRIES ? t.count : ATOM_MAX_VOLTAGE_ENTRIES;
}

// A rail's table: the BIOS's GPIO-selected steps, or an SVI2 rail's
// dependency voltages; untouched for a rail that is neither.
int rail_table(vazodu_device* rdev, uint8_t rail, bool gpio, bool svi2,
               const vazodu_clock_voltage_dependency_table& deps, atom_voltage_table* t)
{
    // GPIO control wins when both flags are set. A BIOS read that fails is returned before any
    // trimming.
    if (gpio) {
        if (const int r = vazodu_atom_get_voltage_table(rdev, rail, VOLTAGE_OBJ_GPIO_LUT, t))
            return r;
        si_trim_voltage_table(rdev, ATOM_MAX_VOLTAGE_ENTRIES, t);
    } else if (svi2) {
        si_voltage_table_from_dependencies(deps, t);
    }
    return 0;
}

// The GPIO patterns of a table's steps into the low-SMIO words and its mask
// into `mask_at`.
void or_gpio_patterns(uint8_t* table, const atom_voltage_table& t, uint32_t mask_at)
{
    const uint32_t n = entries_of(t);
    for (uint32_t i = 0; i < n; i++) {
        uint8_t* word = table + img::LOW_SMIO + 4 * i;
        // The rails share these words: word i holds step i of each rail, so patterns are ORed. If
        // step 2 is 0x1 for VDDC and 0x8 for VDDCI, the word at LOW_SMIO + 8 becomes 0x9. The
        // words must therefore start out clear, and a second pass over the same image would keep
        // old bits.
        ni_store_be32(word, load_be32(word) | t.entries[i].smio_low);
    }
    ni_store_be32(table + mask_at, t.mask_low);
}

// The phase-shedding steps select 2^n phase settings with the n bits of their
// mask, and the limits table names the voltage and clocks that need each
// setting but the last.
bool phase_shedding_tables_valid(const atom_voltage_table& steps, const vazodu_phase_shedding_limits_table& limits)
{
    // Set bits are counted wherever they lie: a mask of 0x0C gives n = 2 and so needs 4 steps and
    // 3 limits. A mask without bits would describe a single setting and is refused.
    const uint32_t n = uint32_t(std::popcount(steps.mask_low));
    if (n == 0 || n > 5)
        return false;
    return steps.count == (1u << n) && limits.count == (1u << n) - 1;
}

}  // namespace

// ---- voltage tables ----

// A voltage table of an SVI2 rail: the dependency table's voltages, without
// GPIO patterns; a dependency table longer than a voltage table keeps its
// highest entries.
void si_voltage_table_from_dependencies(const vazodu_clock_voltage_dependency_table& deps, atom_voltage_table* t)
{
    *t = {};
    // The table has already been cleared, so missing dependencies leave it empty with a count of
    // 0, which later steps read as no table.
    if (!deps.entries)
        return;
    // With two dependencies more than the capacity, skip is 2 and entry 2 lands in slot 0. Keeping
    // the highest voltages this way assumes that the dependencies ascend.
    const uint32_t skip = deps.count > ATOM_MAX_VOLTAGE_ENTRIES ? deps.count - ATOM_MAX_VOLTAGE_ENTRIES : 0;
    for (uint32_t i = skip; i < deps.count; i++)
        t->entries[i - skip].value = deps.entries[i].v;
    t->count = deps.count - skip;
}


uint32_t si_trim_voltage_table(vazodu_device*, uint32_t limit, atom_voltage_table* table)
{
    // Steps past the table's capacity do not exist to keep.
    const uint32_t count = entries_of(*table);
    if (count > limit) {
        // Keeps the last `limit` steps: of 6 with a limit of 4, steps 2 to 5 move to 0 to 3.
        // Source and destination can overlap, hence memmove rather than memcpy.
        memmove(&table->entries[0], &table->entries[count - limit], limit * sizeof table->entries[0]);
        table->count = limit;
    } else {
        table->count = count;
    }
    return table->count;
}

int si_construct_voltage_tables(vazodu_device* rdev)
{
    // The rails are loaded in order and the first error ends the work, leaving later tables as
    // they were. Phase shedding is the exception: it is optional, and a bad table merely turns it
    // off.
    si_power_info* si = si_get_pi(rdev);
    evergreen_power_info& eg = si->ni.eg;
    rv7xx_power_info& pi = eg.rv7xx;
    const vazodu_dpm_dynamic_state& dyn = rdev->pm.dpm.dyn_state;
    int r = rail_table(rdev, ATOM_VOLTAGE_VDDC, pi.voltage_control, si->vddc_svi2, dyn.vddc_dependency_on_mclk,
                       &eg.vddc_voltage_table);
    if (r)
        return r;
    r = rail_table(rdev, ATOM_VOLTAGE_VDDCI, eg.vddci_control, si->vddci_svi2, dyn.vddci_dependency_on_mclk,
                   &eg.vddci_voltage_table);
    if (r)
        return r;
    if (pi.mvdd_control) {
        r = vazodu_atom_get_voltage_table(rdev, ATOM_VOLTAGE_MVDDC, VOLTAGE_OBJ_GPIO_LUT, &si->mvdd_table);
        if (r) {
            // Control is dropped before the error goes out, so that si_mvdd_value does not pick
            // from a table that failed to load. An empty table is treated the same way, with
            // -EINVAL.
            pi.mvdd_control = false;
            return r;
        }
        if (si->mvdd_table.count == 0) {
            pi.mvdd_control = false;
            return -EINVAL;
        }
        si_trim_voltage_table(rdev, ATOM_MAX_VOLTAGE_ENTRIES, &si->mvdd_table);
    }
    if (si->vddc_phase_shed_control) {
        // Same rail as VDDC but another kind of BIOS object. An overlong table is refused rather
        // than trimmed, as dropping steps would break the match between mask bits and step count.
        r = vazodu_atom_get_voltage_table(rdev, ATOM_VOLTAGE_VDDC, VOLTAGE_OBJ_PHASE_LUT, &si->phase_shed_table);
        if (r || si->phase_shed_table.count == 0 || si->phase_shed_table.count > ATOM_MAX_VOLTAGE_ENTRIES)
            si->vddc_phase_shed_control = false;
    }
    return 0;
}

int si_populate_smc_voltage_tables(vazodu_device* rdev, uint8_t* table)
{
    si_power_info* si = si_get_pi(rdev);
    const evergreen_power_info& eg = si->ni.eg;
    const rv7xx_power_info& pi = eg.rv7xx;
    if (si->vddc_svi2) {
        // The first failing write skips the rest and its error is returned. Either way the
        // function ends here, so the image itself is not touched for SVI2.
        int r = si_smc_write_soft_register(rdev, SOFT_REG_SVI2_CLOCK_GPIO, si->svc_gpio_id);
        if (!r)
            r = si_smc_write_soft_register(rdev, SOFT_REG_SVI2_DATA_GPIO, si->svd_gpio_id);
        if (!r)
            r = si_smc_write_soft_register(rdev, SOFT_REG_SVI2_PHASE_CONTROL, SVI2_PHASES);
        return r;
    }
    const atom_voltage_table& vddc = eg.vddc_voltage_table;
    if (vddc.count) {
        or_gpio_patterns(table, vddc, img::VDDC_MASK);
        const uint32_t n = entries_of(vddc);
        for (uint32_t i = 0; i < n; i++) {
            // Takes the first step that reaches the maximum: with steps 900, 1000, 1100 and a
            // maximum of 1050 the index is 2. If no step reaches it, the byte keeps its earlier
            // value.
            if (vddc.entries[i].value >= pi.max_vddc_in_table) {
                table[img::MAX_VDDC_INDEX] = uint8_t(i);
                break;
            }
        }
    }
    if (eg.vddci_voltage_table.count)
        or_gpio_patterns(table, eg.vddci_voltage_table, img::VDDCI_MASK);
    if (si->mvdd_table.count)
        or_gpio_patterns(table, si->mvdd_table, img::MVDD_MASK);
    if (!si->vddc_phase_shed_control)
        return 0;
    if (!phase_shedding_tables_valid(si->phase_shed_table, rdev->pm.dpm.dyn_state.phase_shedding_limits_table)) {
        // si_level_to_smc tests the same flag, so this has to run before levels are converted;
        // otherwise they could carry phase indices for patterns that were not stored.
        si->vddc_phase_shed_control = false;
        return 0;
    }
    or_gpio_patterns(table, si->phase_shed_table, img::PHASE_SHED_MASK);
    return si_smc_write_soft_register(rdev, SOFT_REG_PHASE_SHEDDING_DELAY, si->phase_shed_table.phase_delay);
}

void si_populate_smc_table_flags(vazodu_device* rdev, uint8_t* table)
{
    const rv7xx_power_info& pi = si_get_pi(rdev)->ni.eg.rv7xx;
    table[img::THERMAL_PROTECTION_TYPE] = rv770_thermal_protect_type(
        rdev->pm.int_thermal_type, {THERMAL_TYPE_SI, THERMAL_TYPE_EMC2103_WITH_INTERNAL});
    const uint32_t caps = rdev->pm.dpm.platform_caps;
    uint8_t flags = 0;
    if (caps & PLATFORM_CAP_HARDWARE_DC)
        flags |= SYSTEMFLAG_GPIO_DC;
    if (caps & PLATFORM_CAP_STEPVDDC)
        flags |= SYSTEMFLAG_STEPVDDC;
    if (pi.mem_gddr5)
        flags |= SYSTEMFLAG_GDDR5;
    if (caps & PLATFORM_CAP_REGULATOR_HOT) {
        // Without a PCI device the id is 0, which is not in the list, so the capability is taken
        // at its word.
        const uint16_t device = rdev->pdev ? rdev->pdev->device : 0;
        bool wired = true;
        for (const uint16_t id : NO_REGULATOR_HOT_DEVICES)
            wired = wired && device != id;
        if (wired)
            flags |= SYSTEMFLAG_REGULATOR_HOT;
    }
    if (caps & PLATFORM_CAP_VRHOT_GPIO_CONFIGURABLE)
        flags |= SYSTEMFLAG_REGULATOR_HOT_PROG_GPIO;
    // Bits are added to what the image already holds. Running this again on the same image cannot
    // clear a flag whose capability has gone.
    table[img::SYSTEM_FLAGS] |= flags;
    if (caps & PLATFORM_CAP_REVERT_GPIO5_POLARITY)
        table[img::EXTRA_FLAGS] |= EXTRAFLAGS_AC2DC_GPIO5_POLARITY_HIGH;
}

// ---- lookups ----

int si_voltage_lookup(const atom_voltage_table& table, uint16_t voltage, si_smc_voltage_value* out)
{
    // Rounds up to a step. With 900, 1000 and 1100, a request for 950 gives 1000 at index 1, while
    // 1150 returns -EINVAL and leaves *out alone. The steps must ascend for the first hit to be
    // the lowest that suffices.
    const uint32_t n = entries_of(table);
    for (uint32_t i = 0; i < n; i++) {
        if (table.entries[i].value >= voltage) {
            out->value = table.entries[i].value;
            out->index = uint8_t(i);
            return 0;
        }
    }
    return -EINVAL;
}

int si_std_vddc_lookup(vazodu_device* rdev, const si_smc_voltage_value& vddc, uint16_t* std_voltage)
{
    const vazodu_dpm_dynamic_state& dyn = rdev->pm.dpm.dyn_state;
    const vazodu_cac_leakage_table& leakage = dyn.cac_leakage_table;
    *std_voltage = vddc.value;
    // *std_voltage already holds the plain voltage, so this and the later returns without a match
    // still give the caller a usable value.
    if (!leakage.entries || !leakage.count)
        return 0;
    if (rdev->pm.dpm.platform_caps & PLATFORM_CAP_NEW_CAC_VOLTAGE) {
        const vazodu_clock_voltage_dependency_table& deps = dyn.vddc_dependency_on_sclk;
        if (!deps.entries)
            return -EINVAL;
        // deps.count stands for "not found" and also ends both loops. An exact match is sought
        // through the whole table first; only then is the first entry at or above the voltage
        // taken.
        uint32_t found = deps.count;
        for (uint32_t i = 0; i < deps.count && found == deps.count; i++)
            if (deps.entries[i].v == vddc.value)
                found = i;
        for (uint32_t i = 0; i < deps.count && found == deps.count; i++)
            if (deps.entries[i].v >= vddc.value)
                found = i;
        // The leakage table can be shorter than the dependencies, so the index stops at its last
        // entry: a match at 5 with 4 leakage entries reads entry 3.
        if (found < deps.count)
            *std_voltage = leakage.entries[found < leakage.count ? found : leakage.count - 1].vddc;
        return 0;
    }
    // Without the capability, the VDDC step index is used directly as the leakage index; past the
    // end of that table the plain voltage stands.
    if (vddc.index < leakage.count)
        *std_voltage = leakage.entries[vddc.index].vddc;
    return 0;
}

int si_mvdd_value(vazodu_device* rdev, uint32_t mclk, si_smc_voltage_value* out)
{
    const si_power_info* si = si_get_pi(rdev);
    const rv7xx_power_info& pi = si->ni.eg.rv7xx;
    const uint32_t n = entries_of(si->mvdd_table);
    // Returns success without writing *out, so a caller must initialise it first, as
    // si_level_to_smc does with zeros.
    if (!pi.mvdd_control || n == 0)
        return 0;
    // Just the two ends of the table are used: with 4 steps the index is 0 up to and including the
    // split frequency and 3 above it.
    const uint32_t index = mclk <= pi.mvdd_split_frequency ? 0 : n - 1;
    out->index = uint8_t(index);
    out->value = si->mvdd_table.entries[index].value;
    return 0;
}

uint8_t si_phase_shed_index(vazodu_device* rdev, uint16_t voltage, uint32_t sclk, uint32_t mclk)
{
    const vazodu_phase_shedding_limits_table& limits = rdev->pm.dpm.dyn_state.phase_shedding_limits_table;
    const uint32_t n = limits.entries ? limits.count : 0;
    uint32_t i = 0;
    for (; i < n; i++) {
        const vazodu_phase_shedding_limits_entry& e = limits.entries[i];
        // An entry fits only if it covers the voltage and both clocks; the first that does gives
        // the index.
        if (e.voltage >= voltage && e.sclk >= sclk && e.mclk >= mclk)
            break;
    }
    // When no entry fits, i equals n, the one setting that has no limit: 3 limits describe
    // settings 0 to 2, and the result is 3. Without a limits table the result is 0.
    return uint8_t(i);
}

// ---- clocks ----

int si_engine_pll_words(vazodu_device* rdev, uint32_t engine_clock, si_engine_pll* out)
{
    const si_clock_registers& c = si_get_pi(rdev)->clock_registers;
    // The words are derived from the register values saved in si_power_info, not from live reads,
    // so the result does not depend on the clock now running.
    const rv770_smc_sclk_value saved{c.cg_spll_func_cntl, c.cg_spll_func_cntl_2, c.cg_spll_func_cntl_3,
                                     c.cg_spll_spread_spectrum, c.cg_spll_spread_spectrum_2, 0};
    // Filled apart from *out, which stays unchanged on an error. cg_spll_func_cntl_4 is not among
    // the computed words and is passed on as saved.
    rv770_smc_sclk_value words{};
    if (const int r = rv740_engine_clock_words_from(rdev, saved, engine_clock, RV740_SPLL_FB_SCALE, &words))
        return r;
    *out = {words.cg_spll_func_cntl,       words.cg_spll_func_cntl_2,       words.cg_spll_func_cntl_3,
            c.cg_spll_func_cntl_4,         words.cg_spll_spread_spectrum,   words.cg_spll_spread_spectrum_2,
            engine_clock};
    return 0;
}

int si_memory_pll_words(vazodu_device* rdev, uint32_t memory_clock, bool strobe_mode, bool dll_state_on,
                        si_memory_pll* out)
{
    const si_power_info* si = si_get_pi(rdev);
    const rv7xx_power_info& pi = si->ni.eg.rv7xx;
    const si_clock_registers& c = si->clock_registers;
    atom_mpll_param mpll{};
    if (const int r = vazodu_atom_get_memory_pll_params(rdev, memory_clock, strobe_mode, &mpll))
        return r;
    si_memory_pll m{};
    m.mpll_func_cntl = BWCTRL.set(c.mpll_func_cntl, mpll.bwcntl);
    // fb_div packs two numbers: the masked low part is the whole divider and the bits from
    // MPLL_FB_FRACTION_SHIFT up are the fraction. Of the saved register only the bits in
    // MPLL_FUNC_CNTL_1_KEEP survive.
    m.mpll_func_cntl_1 = (c.mpll_func_cntl_1 & MPLL_FUNC_CNTL_1_KEEP) | CLKF.make(mpll.fb_div & MPLL_FB_WHOLE_MASK) |
                         CLKFRAC.make(mpll.fb_div >> MPLL_FB_FRACTION_SHIFT) | VCO_MODE.make(mpll.vco_mode);
    m.mpll_func_cntl_2 = c.mpll_func_cntl_2;
    m.mpll_ad_func_cntl = YCLK_POST_DIV.set(c.mpll_ad_func_cntl, mpll.post_div);
    m.mpll_dq_func_cntl = c.mpll_dq_func_cntl;
    // The DQ divider and clock select are set for GDDR5 only; other memory keeps the saved word.
    if (pi.mem_gddr5)
        m.mpll_dq_func_cntl = YCLK_SEL.set(YCLK_POST_DIV.set(c.mpll_dq_func_cntl, mpll.post_div), mpll.yclk_sel);
    m.mpll_ss1 = c.mpll_ss1;
    m.mpll_ss2 = c.mpll_ss2;
    // No spread without a memory clock, a reference clock or a modulation
    // rate to divide by: the saved words stay.
    const uint32_t reference_clock = rdev->clock.mpll.reference_freq;
    // Computed in 64 bits so that the range test below sees the true product; the spread-spectrum
    // query takes a 32-bit clock.
    const uint64_t nominal = uint64_t(memory_clock) * (pi.mem_gddr5 ? 4 : 2);
    vazodu_ss_info ss{};
    // The order of the tests matters: the zero checks come before the query, and ss.rate is looked
    // at only after the query has filled ss.
    if (pi.mclk_ss && nominal && nominal <= 0xFFFFFFFF && reference_clock &&
        vazodu_atom_get_asic_ss_info(rdev, &ss, ASIC_INTERNAL_MEMORY_SS, uint32_t(nominal)) && ss.rate) {
        const uint64_t t = nominal / reference_clock;
        const uint64_t clk_s = uint64_t(reference_clock) * 5 / ss.rate;
        // Example with memory clock 125000 on GDDR5, reference 2700, percentage 50 and rate 3000:
        // nominal is 500000, t is 185, clk_s is 4, and clk_v is 196500 * 185 * 185 / 500000 =
        // 13450. The product before the last division exceeds 32 bits, and dividing by nominal
        // earlier would lose precision.
        const uint64_t clk_v = (131ull * ss.percentage * ss.rate / 100) * t * t / nominal;
        m.mpll_ss1 = MPLL_SS1_CLKV.set(m.mpll_ss1, uint32_t(clk_v));
        m.mpll_ss2 = MPLL_SS2_CLKS.set(m.mpll_ss2, uint32_t(clk_s));
    }
    m.mclk_pwrmgt_cntl = MRDCK_PDNB.set(DLL_SPEED.set(c.mclk_pwrmgt_cntl, mpll.dll_speed), dll_state_on ? 3 : 0);
    m.dll_cntl = c.dll_cntl;
    m.mclk_value = memory_clock;
    *out = m;
    return 0;
}

uint8_t si_get_mclk_frequency_ratio(uint32_t mclk, bool strobe_mode)
{
    return cypress_mclk_ratio(mclk, strobe_mode, true);
}

uint8_t si_get_ddr3_mclk_frequency_ratio(uint32_t mclk)
{
    // Codes rise by one per 5000: 10000 to 14999 give 1, 15000 gives 2 and 79999 gives 14. From
    // 80000 on the code stays at 15.
    if (mclk < 10000)
        return 0;
    if (mclk < 80000)
        return uint8_t((mclk - 10000) / 5000 + 1);
    return 15;
}

uint8_t si_mclk_strobe_setting(vazodu_device* rdev, uint32_t mclk)
{
    const rv7xx_power_info& pi = si_get_pi(rdev)->ni.eg.rv7xx;
    // A clock equal to the threshold still counts as strobe mode. The mode changes the ratio
    // itself for GDDR5; for DDR3 it just adds the enable bit.
    const bool strobe = mclk <= pi.mclk_strobe_mode_threshold;
    const uint8_t ratio = pi.mem_gddr5 ? si_get_mclk_frequency_ratio(mclk, strobe) : si_get_ddr3_mclk_frequency_ratio(mclk);
    return strobe ? uint8_t(ratio | STROBE_ENABLE) : ratio;
}

bool si_mclk_stutter_on(vazodu_device* rdev, uint32_t mclk, uint32_t threshold, bool uvd_enabled)
{
    constexpr int STUTTER_MAX_CRTCS = 2;
    // A threshold of 0 turns stutter off. The register is read only once the threshold, clock and
    // UVD tests have passed.
    return threshold && mclk <= threshold && !uvd_enabled &&
           (rreg(rdev, DPG_PIPE_STUTTER_CONTROL) & STUTTER_ENABLE.mask()) &&
           rdev->pm.dpm.new_active_crtc_count <= STUTTER_MAX_CRTCS;
}

bool si_mclk_dll_on(vazodu_device* rdev, uint32_t mclk, bool gddr5, bool strobe, bool dll_default_on)
{
    // Here neither the strobe mode nor dll_default_on has a say.
    if (!gddr5)
        return rreg(rdev, MC_SEQ_MISC5) & SEQ_DLL_ON.mask();
    if (!strobe)
        return dll_default_on;
    const uint32_t switch_at = MC_SEQ_STROBE_SWITCH.get(rreg(rdev, MC_SEQ_MISC7));
    // The switch point itself belongs to MC_SEQ_MISC5: with a switch value of 5, ratios 5 and 6
    // read that register and ratio 4 reads MC_SEQ_MISC6.
    const reg32 dll = si_get_mclk_frequency_ratio(mclk, true) >= switch_at ? MC_SEQ_MISC5 : MC_SEQ_MISC6;
    return rreg(rdev, dll) & SEQ_DLL_ON.mask();
}

// ---- one level ----

void si_store_engine_pll(uint8_t* level, const si_engine_pll& e)
{
    // The array order is the order of the words in the image, four bytes apart. The loop bound
    // must be changed along with the list.
    const uint32_t words[] = {e.cg_spll_func_cntl,       e.cg_spll_func_cntl_2,    e.cg_spll_func_cntl_3,
                              e.cg_spll_func_cntl_4,     e.cg_spll_spread_spectrum, e.cg_spll_spread_spectrum_2};
    for (uint32_t i = 0; i < 6; i++)
        ni_store_be32(level + img::LEVEL_SCLK_WORDS + 4 * i, words[i]);
    ni_store_be32(level + img::LEVEL_SCLK, e.sclk_value);
}

void si_store_memory_pll(uint8_t* level, const si_memory_pll& m)
{
    // As with the engine words, position decides the layout: mpll_ss2, the ninth, ends up 32 bytes
    // after LEVEL_MCLK_WORDS.
    const uint32_t words[] = {m.mpll_func_cntl,    m.mpll_func_cntl_1,  m.mpll_func_cntl_2,
                              m.mpll_ad_func_cntl, m.mpll_dq_func_cntl, m.mclk_pwrmgt_cntl,
                              m.dll_cntl,          m.mpll_ss1,          m.mpll_ss2};
    for (uint32_t i = 0; i < 9; i++)
        ni_store_be32(level + img::LEVEL_MCLK_WORDS + 4 * i, words[i]);
    ni_store_be32(level + img::LEVEL_MCLK, m.mclk_value);
}

void si_store_voltage(uint8_t* at, const si_smc_voltage_value& v)
{
    // Four bytes in all: 1100 mV at index 3 with phase setting 1 becomes 04, 4C, 03, 01.
    store_be16(at, v.value);
    at[2] = v.index;
    at[3] = v.phase_settings;
}

int si_level_to_smc(vazodu_device* rdev, const rv7xx_pl& pl, uint8_t* level)
{
    // Fields are stored as soon as they are known, so an error return leaves the level partly
    // converted and its contents must not be used.
    si_power_info* si = si_get_pi(rdev);
    const evergreen_power_info& eg = si->ni.eg;
    const rv7xx_power_info& pi = eg.rv7xx;

    level[img::LEVEL_PCIE_GEN] = uint8_t(pl.pcie_gen);
    si_engine_pll sclk{};
    if (const int r = si_engine_pll_words(rdev, pl.sclk, &sclk))
        return r;
    si_store_engine_pll(level, sclk);

    uint8_t mc_flags = si_mclk_stutter_on(rdev, pl.mclk, pi.mclk_stutter_mode_threshold, eg.uvd_enabled)
                           ? MC_FLAG_STUTTER
                           : 0;
    // Worked out before the DLL and the memory PLL, because both depend on its enable bit.
    const uint8_t strobe = si_mclk_strobe_setting(rdev, pl.mclk);
    if (pi.mem_gddr5) {
        // These comparisons are strict, so a clock equal to the threshold gets no EDC flag,
        // whereas the stutter and strobe tests include their threshold.
        if (pl.mclk > pi.mclk_edc_enable_threshold)
            mc_flags |= MC_FLAG_EDC_READ;
        if (pl.mclk > eg.mclk_edc_wr_enable_threshold)
            mc_flags |= MC_FLAG_EDC_WRITE;
    }
    // With false as the default, GDDR5 outside strobe mode has its DLL off.
    const bool dll_state_on = si_mclk_dll_on(rdev, pl.mclk, pi.mem_gddr5, strobe & STROBE_ENABLE, false);
    level[img::LEVEL_STROBE] = strobe;
    level[img::LEVEL_MC_FLAGS] = mc_flags;

    si_memory_pll mclk{};
    if (const int r = si_memory_pll_words(rdev, pl.mclk, strobe & STROBE_ENABLE, dll_state_on, &mclk))
        return r;
    si_store_memory_pll(level, mclk);

    si_smc_voltage_value vddc{};
    // A rail whose table is empty fails here as well, since a lookup without steps finds nothing.
    if (si_voltage_lookup(eg.vddc_voltage_table, pl.vddc, &vddc))
        return -EINVAL;
    // Shares VDDC's step index and differs in the value alone; its phase setting stays 0.
    si_smc_voltage_value std_vddc{0, vddc.index, 0};
    if (const int r = si_std_vddc_lookup(rdev, vddc, &std_vddc.value))
        return r;
    // Must precede the store below. It uses the voltage the level asked for, not the step it was
    // rounded up to.
    if (si->vddc_phase_shed_control)
        vddc.phase_settings = si_phase_shed_index(rdev, pl.vddc, pl.sclk, pl.mclk);
    si_store_voltage(level + img::LEVEL_VDDC, vddc);
    si_store_voltage(level + img::LEVEL_STD_VDDC, std_vddc);
    // Without VDDCI control, the level's VDDCI bytes keep what the image held before.
    if (eg.vddci_control) {
        si_smc_voltage_value vddci{};
        if (si_voltage_lookup(eg.vddci_voltage_table, pl.vddci, &vddci))
            return -EINVAL;
        si_store_voltage(level + img::LEVEL_VDDCI, vddci);
    }

    // The one word the SMC reads least significant byte first.
    for (uint32_t i = 0; i < 4; i++)
        level[img::LEVEL_MAX_POWERED_CU + i] = uint8_t(si->max_powered_cu >> (8 * i));
    // Starts at zero because si_mvdd_value leaves it alone when MVDD is not controlled, and zeros
    // are then stored. That function returns 0 on each of its paths, so ignoring the result loses
    // nothing.
    si_smc_voltage_value mvdd{};
    (void)si_mvdd_value(rdev, pl.mclk, &mvdd);
    si_store_voltage(level + img::LEVEL_MVDD, mvdd);
    return 0;
}
