// PowerTune of the Southern Islands chips: the leakage estimate in 32.32
// fixed point, the CAC and DTE configuration tables the SMC estimates power
// and temperature with, the TDP limits it holds the chip to, the hardware
// CAC manager's register sequences and the messages that start and stop CAC,
// DTE and power containment.
#include "asic/si/si_powertune.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "asic/evergreen/evergreen.h"
#include "asic/ni/ni.h"
#include "asic/ni/ni_dpm.h"
#include "asic/si/powertune_regs.h"
#include "asic/si/si_fixed.h"
#include "asic/si/si_smc_table.h"
#include "asic/si/smc.h"
#include "device/asic.h"
#include "device/vazodu.h"
#include "host/lib/errno.h"
#include "host/lib/heap.h"

namespace {

// The PowerTune record's coefficients are scaled by 10^8; its t_slope is
// negative, so every coefficient is read as a signed 32-bit value.
constexpr int64_t COEFFICIENT_SCALE = 100000000;
constexpr int32_t LEAKAGE_MINIMUM_TEMPERATURE = 80000;   // millidegrees
constexpr uint32_t MAX_LEAKAGE_ENTRY = 0xFFFF;

// Converting to int32_t first restores the sign that the unsigned field hides: 0xFFFFFFFF becomes
// -1. Widening it directly to 64 bits would give 4294967295 and turn a negative slope into a huge
// positive one.
int64_t coefficient(uint32_t stored) { return int32_t(stored); }

void store_be16(uint8_t* p, uint16_t v)
{
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}

// Gives 0 when the chip has no reference clock callback, so a caller must test the result before
// dividing by it.
uint32_t xclk(vazodu_device* rdev)
{
    return rdev->asic && rdev->asic->get_ref_clock ? rdev->asic->get_ref_clock(rdev) : 0;
}

// w x 1000 as an integer: the integer part scaled, plus the scaled fraction.
uint32_t milli_units(si_fixed w)
{
    // The low 32 bits of a 32.32 value are its fraction, so 2.5 gives 2 x 1000 plus (0x80000000 x
    // 1000) >> 32 = 500, which is 2500. The clamp turns a negative total into 0 and holds a large
    // one at the 32-bit maximum.
    const int64_t value = si_fixed_to_int(w) * 1000 + int64_t(((uint64_t(w) & 0xFFFFFFFFu) * 1000) >> 32);
    return uint32_t(std::clamp<int64_t>(value, 0, 0xFFFFFFFF));
}

// Multiplies the leakage value, the temperature factor, the voltage factor av x exp(bv x V) and
// the voltage V in volts. The two public estimates differ only in the kt they pass: one derives it
// from a temperature, the other takes it from the record.
si_fixed leakage(const si_powertune_data& pt, uint16_t voltage, uint32_t cac_leakage, si_fixed kt)
{
    const auto& c = pt.leakage_coefficients;
    const si_fixed i_leakage = si_fixed_from_fraction(cac_leakage, 100);
    const si_fixed vddc = si_fixed_from_fraction(voltage, 1000);
    const si_fixed av = si_fixed_from_fraction(coefficient(c.av), COEFFICIENT_SCALE);
    const si_fixed bv = si_fixed_from_fraction(coefficient(c.bv), COEFFICIENT_SCALE);
    const si_fixed kv = si_fixed_mul(av, si_fixed_exp(si_fixed_mul(bv, vddc)));
    return si_fixed_mul(si_fixed_mul(si_fixed_mul(i_leakage, kt), kv), vddc);
}

// The table holds quarter units in 16 bits: 1000 is stored as 250, and anything from 262140 up
// saturates at 0xFFFF instead of wrapping to a small leakage.
uint16_t table_entry(uint32_t leakage) { return uint16_t(std::min(leakage / 4, MAX_LEAKAGE_ENTRY)); }

// Sends nothing to the SMC. Clearing the flags makes the later CAC, TDP limit and containment
// functions return early with 0, so the driver carries on without these features.
void cac_and_containment_off(ni_power_info* ni)
{
    ni->enable_cac = false;
    ni->enable_power_containment = false;
}

// The SRAM address `offset` bytes into a table the firmware header named.
bool table_address(uint32_t base, uint32_t offset, uint32_t* address)
{
    // The sum is formed in 64 bits so that a carry shows: 0xFFFFFFF0 + 0x20 would wrap to 0x10 in
    // 32 bits and point at unrelated SRAM.
    const uint64_t at = uint64_t(base) + offset;
    if (at > 0xFFFFFFFFu)
        return false;
    *address = uint32_t(at);
    return true;
}

// The same offset is used in the local image and in the SMC's table, so both must share one
// layout. The caller must keep offset + bytes inside smc_statetable.
int copy_state_table_bytes(vazodu_device* rdev, si_power_info* si, uint32_t offset, uint32_t bytes)
{
    uint32_t at = 0;
    if (!table_address(si->smc_state_table_addr, offset, &at))
        return -EINVAL;
    return si_smc_copy_to_sram(rdev, at, si->smc_statetable + offset, bytes, si->smc_sram_limit);
}

bool smc_accepts(vazodu_device* rdev, si_smc_message msg)
{
    return si_smc_send_message(rdev, msg) == SI_SMC_RESULT_OK;
}

// PowerTune may be kept off while UVD decodes (never, as the record is set).
bool powertune_off_for_uvd(const si_power_info* si, const vazodu_ps* state)
{
    return si->dyn_powertune.disable_uvd_powertune && state && state->vclk && state->dclk;
}

// The index is not checked here. Callers first hold the level count to DRIVER_STATE_LEVELS.
uint8_t* smc_level(uint8_t* smc_state, uint32_t i)
{
    return smc_state + si_smc_image::SWSTATE_LEVELS + i * si_smc_image::LEVEL_BYTES;
}

// The state's levels as the upload sees them: NULL without a private part.
const ni_ps* levels_of(vazodu_ps* state) { return state && state->ps_priv ? ni_get_ps(state) : nullptr; }

bool std_vddc(vazodu_device* rdev, uint16_t vddc, uint16_t* std)
{
    si_smc_voltage_value v{};
    return si_voltage_lookup(ni_get_pi(rdev)->eg.vddc_voltage_table, vddc, &v) == 0 &&
           si_std_vddc_lookup(rdev, v, std) == 0;
}

// The power-efficiency ratio of a level at standard VDDC `cur` over the one
// below it at `prev`: 1034240 x (cur / prev)^2 / 1000, 0 past 16 bits.
uint16_t power_efficiency_ratio(uint16_t prev, uint16_t cur)
{
    // Equal voltages give 1034, and 1000 followed by 1100 gives 1251. A zero on either side gives
    // 0, which also keeps the division below from dividing by zero.
    if (!prev || !cur)
        return 0;
    const uint64_t q = (uint64_t(1034240) * cur * cur / 1000) / (uint64_t(prev) * prev);
    return q < 65536 ? uint16_t(q) : 0;
}

}  // namespace

uint32_t si_calculate_leakage_for_v_and_t(const si_powertune_data& pt, uint16_t voltage, int32_t temperature,
                                          uint32_t cac_leakage)
{
    const auto& c = pt.leakage_coefficients;
    const si_fixed vddc = si_fixed_from_fraction(voltage, 1000);
    const si_fixed t = si_fixed_from_fraction(temperature, 1000);
    const si_fixed t_slope = si_fixed_from_fraction(coefficient(c.t_slope), COEFFICIENT_SCALE);
    const si_fixed t_intercept = si_fixed_from_fraction(coefficient(c.t_intercept), COEFFICIENT_SCALE);
    const si_fixed t_ref = si_fixed_from_int(coefficient(c.t_ref));
    // The exponent's slope g depends on voltage, and kt is exp(g x t) / exp(g x t_ref), so the
    // factor is about 1 at the reference temperature. Unlike the other coefficients, t_ref is a
    // whole number and is not divided by 10^8.
    const si_fixed g = si_fixed_mul(t_slope, vddc) + t_intercept;
    const si_fixed kt = si_fixed_div(si_fixed_exp(si_fixed_mul(g, t)), si_fixed_exp(si_fixed_mul(g, t_ref)));
    return milli_units(leakage(pt, voltage, cac_leakage, kt));
}

uint32_t si_calculate_leakage_for_v(const si_powertune_data& pt, uint16_t voltage, uint32_t cac_leakage)
{
    const si_fixed kt = si_fixed_from_fraction(coefficient(pt.fixed_kt), COEFFICIENT_SCALE);
    return milli_units(leakage(pt, voltage, cac_leakage, kt));
}

// Builds the whole table in a zeroed buffer and uploads it in one copy, filling si->dyn_powertune
// on the way. The L2 window size and LTS truncation are taken from dyn_powertune as they stand, so
// they must be set before this call.
int si_initialize_smc_cac_tables(vazodu_device* rdev)
{
    using namespace si_cac_table;
    si_power_info* si = si_get_pi(rdev);
    ni_power_info* ni = &si->ni;
    if (!ni->enable_cac)
        return 0;
    uint8_t* table = static_cast<uint8_t*>(kzalloc(BYTES));
    if (!table)
        return -ENOMEM;
    const si_powertune_data* pt = si->powertune_data;
    if (!pt) {
        cac_and_containment_off(ni);
        kfree(table);
        return 0;
    }

    // Only the window field is replaced. The register is read back below, so the window time comes
    // from what the hardware holds rather than from the record.
    const uint32_t cac_ctrl = si::CAC_WINDOW.set(rreg(rdev, si::CG_CAC_CTRL), pt->cac_window);
    wreg(rdev, si::CG_CAC_CTRL, cac_ctrl);
    const uint32_t reference = xclk(rdev);
    const uint32_t window = rreg(rdev, si::CG_CAC_CTRL);
    si_dyn_powertune_data& dyn = si->dyn_powertune;
    dyn.cac_leakage = rdev->pm.dpm.cac_leakage;
    dyn.dc_pwr_value = pt->dc_cac[0];
    // The product is taken in 64 bits before the division. A period of 100 with a scale of 4 and a
    // reference of 2700 gives 40000 / 2700 = 14; an unknown reference clock gives 0.
    dyn.wintime = reference ? uint32_t(uint64_t(si::CAC_WINDOW_PERIOD.get(window)) * 100 *
                                       si::CAC_WINDOW_SCALE.get(window) / reference)
                            : 0;
    dyn.leakage_minimum_temperature = LEAKAGE_MINIMUM_TEMPERATURE;
    dyn.shift_n = pt->shift_n_default;

    // The voltage range the leakage table spans: from a share below the
    // lowest CAC leakage VDDC up to the highest, in 32 equal steps.
    const vazodu_cac_leakage_table& lt = rdev->pm.dpm.dyn_state.cac_leakage_table;
    // With no entries these starting values survive, and the range test below then fails because
    // the low end is either 0 or above vmax.
    uint16_t vmax = 0, vmin = 0xFFFF;
    for (uint32_t i = 0; lt.entries && i < lt.count; ++i) {
        vmax = std::max(vmax, lt.entries[i].vddc);
        vmin = std::min(vmin, lt.entries[i].vddc);
    }
    // A percentage above 100 would make the subtraction below go under zero.
    bool usable = pt->lkge_lut_v0_percent <= 100;
    uint16_t vstep = 0, v0 = 0;
    if (usable) {
        // With a lowest VDDC of 900, a highest of 1150 and 10 percent, low is 810, the step is
        // (340 + 31) / 32 = 11, and V0 is 1150 - 31 x 11 = 809.
        const uint16_t low = uint16_t(uint32_t(vmin) * (100 - pt->lkge_lut_v0_percent) / 100);
        usable = low && low <= vmax && vmax;
        if (usable) {
            vstep = uint16_t((vmax - low + 31) / 32);
            // A range starting near 0 mV would put V0 below 0.
            usable = uint32_t(vstep) * (LEAKAGE_COLUMNS - 1) <= vmax;
            v0 = uint16_t(vmax - (LEAKAGE_COLUMNS - 1) * vstep);
        }
    }

    // Starting from an error lets an unusable voltage range take the same path as a failed upload:
    // both features are switched off below and the buffer is freed.
    int r = -EINVAL;
    if (usable) {
        // Without a temperature-dependent estimate every row of a column is the same, so that
        // value is computed once per column and repeated.
        const bool with_temperature = si->enable_dte || ni->driver_calculate_cac_leakage;
        for (uint32_t j = 0; j < LEAKAGE_COLUMNS; ++j) {
            const uint16_t voltage = uint16_t(vmax - vstep * j);
            // Voltages are walked from the highest down while columns rise with voltage: j = 0
            // fills column 31 with vmax, and j = 31 fills column 0 with V0.
            const uint32_t column = LEAKAGE_COLUMNS - 1 - j;
            const uint16_t flat = with_temperature ? 0 : table_entry(si_calculate_leakage_for_v(*pt, voltage, dyn.cac_leakage));
            for (uint32_t row = 0; row < LEAKAGE_ROWS; ++row) {
                // Row 0 is 60 degrees and row 15 is 60 + 4 x 15 = 120, passed on as 60000 to
                // 120000 millidegrees.
                const int32_t t = int32_t(1000 * (FIRST_TEMPERATURE + TEMPERATURE_STEP * row));
                const uint16_t v = with_temperature
                                       ? table_entry(si_calculate_leakage_for_v_and_t(*pt, voltage, t, dyn.cac_leakage))
                                       : flat;
                store_be16(table + LEAKAGE + 2 * (row * LEAKAGE_COLUMNS + column), v);
            }
        }
        ni_store_be32(table + V0, v0);
        ni_store_be32(table + VSTEP, vstep);
        ni_store_be32(table + WINDOW_TIME, dyn.wintime);
        // Turns hundredths into 4096ths: a slope of 50 is stored as 2048.
        ni_store_be32(table + R_LOAD_LINE, uint32_t(rdev->pm.dpm.load_line_slope) * 4096 / 100);
        ni_store_be32(table + CALCULATION_REPEATS, CALCULATION_REPEATS_VALUE);
        ni_store_be32(table + L2_WINDOW_SIZE, dyn.l2_lta_window_size);
        ni_store_be32(table + DC_CAC, 0);
        table[LTS_TRUNCATE] = dyn.lts_truncate;
        table[SHIFT_N] = dyn.shift_n;
        table[LOG2_PG_LEAKAGE_SCALE] = LOG2_PG_LEAKAGE_SCALE_VALUE;
        table[CAC_TEMPERATURE] = pt->operating_temp;
        ni_store_be32(table + T0, FIRST_TEMPERATURE);
        ni_store_be32(table + TSTEP, TEMPERATURE_STEP);
        r = si_smc_copy_to_sram(rdev, si->smc_cac_table_addr, table, BYTES, si->smc_sram_limit);
        if (!r)
            r = si_smc_write_soft_register(rdev, SI_SOFT_REGISTER_XCLK_MHZ, reference / 100);
    }
    if (r)
        cac_and_containment_off(ni);
    kfree(table);
    return 0;
}

// The walk stops only at an entry whose offset is SI_CAC_SEQUENCE_END, so each sequence must end
// with one. An entry whose register lies out of range is skipped without an error and the rest are
// still applied.
int si_program_cac_registers(vazodu_device* rdev, const si_cac_config_reg* sequence)
{
    if (!sequence)
        return -EINVAL;
    for (const si_cac_config_reg* e = sequence; e->offset != SI_CAC_SEQUENCE_END; ++e) {
        // Type 1 offsets count from the SMC's CAC register base and go through the SMC register
        // accessors. Other types are indices of 32-bit registers, hence the multiplication by 4
        // below.
        if (e->type == 1) {
            const uint64_t reg = uint64_t(si::SMC_CAC_REGISTERS) + e->offset;
            if (reg >= si::SMC_CAC_REGISTERS_END)
                continue;
            const uint32_t old = trinity_smc_rreg(rdev, uint32_t(reg));
            // The value is masked after the shift, so it cannot spill into neighbouring fields.
            // With mask 0xFF00, shift 8 and value 0x12, an old 0xAABBCCDD becomes 0xAABB12DD.
            trinity_smc_wreg(rdev, uint32_t(reg), (old & ~e->mask) | ((e->value << e->shift) & e->mask));
        } else {
            const uint64_t reg = uint64_t(e->offset) * 4;
            if (reg > 0xFFFFFFFFu)
                continue;
            const uint32_t old = rreg(rdev, uint32_t(reg));
            wreg(rdev, uint32_t(reg), (old & ~e->mask) | ((e->value << e->shift) & e->mask));
        }
    }
    return 0;
}

// Runs only when CAC is on and the chip asks for this configuration. The sequences are applied in
// the listed order, and a missing one stops the run with the earlier ones already written.
int si_initialize_hardware_cac_manager(vazodu_device* rdev)
{
    si_power_info* si = si_get_pi(rdev);
    if (!si->ni.enable_cac || !si->ni.cac_configuration_required)
        return 0;
    for (const si_cac_config_reg* sequence : {si->lcac_config, si->cac_override, si->cac_weights})
        if (const int r = si_program_cac_registers(rdev, sequence))
            return r;
    return 0;
}

int si_initialize_smc_dte_tables(vazodu_device* rdev)
{
    using namespace si_dte_table;
    si_power_info* si = si_get_pi(rdev);
    if (!si->enable_dte)
        return 0;
    const si_dte_data& dte = si->dte;
    // Besides being meaningless to the filter, a zero k would wrap to a huge stage count in k - 1
    // below.
    if (!dte.k)
        return -EINVAL;
    uint8_t* table = static_cast<uint8_t*>(kzalloc(BYTES));
    if (!table)
        return -ENOMEM;
    // Both counts are held to the array sizes, so the loops below cannot write past their part of
    // the table.
    const uint32_t k = std::min(dte.k, SI_DTE_ITERATIONS);
    const uint32_t count = std::min<uint32_t>(dte.tdep_count, SI_DTE_TEMP_DEPENDENT);
    ni_store_be32(table + K, k);
    ni_store_be32(table + T0, dte.t0);
    ni_store_be32(table + MAX_T, dte.max_t);
    table[WINDOW_SIZE] = dte.window_size;
    table[TEMP_SELECT] = dte.temp_select;
    table[DTE_MODE] = dte.dte_mode;
    ni_store_be32(table + T_THRESHOLD, dte.t_threshold);
    // With temperature-dependent entries the last filter stage is theirs.
    const uint32_t stages = count ? k - 1 : k;
    for (uint32_t i = 0; i < stages; ++i) {
        ni_store_be32(table + TAU + 4 * i, dte.tau[i]);
        ni_store_be32(table + R + 4 * i, dte.r[i]);
    }
    table[TDEP_COUNT] = uint8_t(count);
    for (uint32_t i = 0; i < count; ++i) {
        table[T_LIMITS + i] = dte.t_limits[i];
        ni_store_be32(table + TDEP_TAU + 4 * i, dte.tdep_tau[i]);
        ni_store_be32(table + TDEP_R + 4 * i, dte.tdep_r[i]);
    }
    const int r = si_smc_copy_to_sram(rdev, si->smc_dte_table_addr, table, BYTES, si->smc_sram_limit);
    kfree(table);
    return r;
}

namespace {

// A power in watts as the state table's milliwatt word: false past 32 bits.
bool milliwatts(uint64_t watts, uint32_t* out)
{
    // The largest power that fits is 4294967 watts.
    if (watts * 1000 > 0xFFFFFFFFu)
        return false;
    *out = uint32_t(watts * 1000);
    return true;
}

}  // namespace

int si_populate_smc_tdp_limits(vazodu_device* rdev)
{
    si_power_info* si = si_get_pi(rdev);
    if (!si->ni.enable_power_containment)
        return 0;
    // This wipes the whole local image, not just the limit words, so anything built there earlier
    // must already have been uploaded. The SMC's copy changes only in the 12 bytes sent at the
    // end.
    memset(si->smc_statetable, 0, sizeof(si->smc_statetable));
    const vazodu_dpm_info& dpm = rdev->pm.dpm;
    const uint64_t p = dpm.tdp_limit, n = dpm.near_tdp_limit_adjusted, adjustment = dpm.tdp_adjustment;
    // An adjustment above 100 would make the unsigned 100 - adjustment below wrap.
    if (adjustment > dpm.tdp_od_limit || adjustment > 100)
        return -EINVAL;
    // The near limit drops by as many watts as the TDP limit. With limits of 200 and 180 and an
    // adjustment of 10, tdp is 180, delta 20, near 160 and the safe limit 128, stored as 180000,
    // 160000 and 128000.
    const uint64_t tdp = (100 - adjustment) * p / 100;
    const uint64_t delta = p - tdp;
    // Without this test the subtraction below would give a zero near limit or wrap.
    if (delta >= n)
        return -EINVAL;
    const uint64_t near = n - delta;
    if (!tdp || tdp > p * 200 / 100 || near > tdp)
        return -EINVAL;
    uint32_t words[3];
    if (!milliwatts(tdp, &words[0]) || !milliwatts(near, &words[1]) || !milliwatts(near * 80 / 100, &words[2]))
        return -EINVAL;
    uint8_t* image = si->smc_statetable;
    ni_store_be32(image + si_smc_image::TDP_LIMIT, words[0]);
    ni_store_be32(image + si_smc_image::NEAR_TDP_LIMIT, words[1]);
    ni_store_be32(image + si_smc_image::SAFE_POWER_LIMIT, words[2]);
    // One 12-byte copy carries all three words, which relies on the TDP, near-TDP and safe limits
    // lying next to each other in that order.
    return copy_state_table_bytes(rdev, si, si_smc_image::TDP_LIMIT, 12);
}

// Takes the near limit as it stands, without the TDP adjustment, and leaves the SMC's TDP word
// alone: 180 gives 180000 and a safe limit of 144000. It also clears the whole local image first.
int si_populate_smc_tdp_limits_2(vazodu_device* rdev)
{
    si_power_info* si = si_get_pi(rdev);
    if (!si->ni.enable_power_containment)
        return 0;
    memset(si->smc_statetable, 0, sizeof(si->smc_statetable));
    const uint64_t n = rdev->pm.dpm.near_tdp_limit_adjusted;
    uint32_t near = 0, safe = 0;
    if (!milliwatts(n, &near) || !milliwatts(n * 80 / 100, &safe))
        return -EINVAL;
    ni_store_be32(si->smc_statetable + si_smc_image::NEAR_TDP_LIMIT, near);
    ni_store_be32(si->smc_statetable + si_smc_image::SAFE_POWER_LIMIT, safe);
    return copy_state_table_bytes(rdev, si, si_smc_image::NEAR_TDP_LIMIT, 8);
}

int si_enable_power_containment(vazodu_device* rdev, vazodu_ps* state, bool enable)
{
    si_power_info* si = si_get_pi(rdev);
    ni_power_info* ni = &si->ni;
    if (!ni->enable_power_containment)
        return 0;
    if (!enable) {
        const bool ok = smc_accepts(rdev, SI_SMC_MSG_DISABLE_POWER_CONTAINMENT);
        // Cleared even when the SMC refuses the message, so the flag records the request and the
        // return value reports the refusal.
        ni->pc_enabled = false;
        return ok ? 0 : -EINVAL;
    }
    if (powertune_off_for_uvd(si, state))
        return 0;
    ni->pc_enabled = smc_accepts(rdev, SI_SMC_MSG_ENABLE_POWER_CONTAINMENT);
    return ni->pc_enabled ? 0 : -EINVAL;
}

int si_enable_smc_cac(vazodu_device* rdev, vazodu_ps* state, bool enable)
{
    si_power_info* si = si_get_pi(rdev);
    ni_power_info* ni = &si->ni;
    if (!ni->enable_cac)
        return 0;
    if (enable) {
        if (powertune_off_for_uvd(si, state))
            return 0;
        // Refusing the long-term average is not an error. Dropping the support flag keeps the
        // later shutdown from sending a disable for something that never started.
        if (ni->support_cac_long_term_average && !smc_accepts(rdev, SI_SMC_MSG_CAC_ENABLE_LTA))
            ni->support_cac_long_term_average = false;
        ni->cac_enabled = smc_accepts(rdev, SI_SMC_MSG_ENABLE_CAC);
        const int r = ni->cac_enabled ? 0 : -EINVAL;
        // DTE is requested even if CAC was refused. If only DTE is refused, cac_enabled stays
        // true, so a later disable call still stops CAC.
        if (si->enable_dte && !smc_accepts(rdev, SI_SMC_MSG_ENABLE_DTE))
            return -EINVAL;
        return r;
    }
    // Shutdown reverses the start order: DTE, then CAC, then the long-term average. Replies are
    // ignored and the result is 0; nothing is sent if CAC was not running.
    if (ni->cac_enabled) {
        if (si->enable_dte)
            (void)si_smc_send_message(rdev, SI_SMC_MSG_DISABLE_DTE);
        (void)si_smc_send_message(rdev, SI_SMC_MSG_DISABLE_CAC);
        ni->cac_enabled = false;
        if (ni->support_cac_long_term_average)
            (void)si_smc_send_message(rdev, SI_SMC_MSG_CAC_DISABLE_LTA);
    }
    return 0;
}

int si_power_containment_values(vazodu_device* rdev, vazodu_ps* state, uint8_t* smc_state)
{
    using namespace si_smc_image;
    si_power_info* si = si_get_pi(rdev);
    ni_power_info* ni = &si->ni;
    if (!ni->enable_power_containment)
        return 0;
    const ni_ps* ps = levels_of(state);
    if (!ps || !smc_state)
        return -EINVAL;
    const uint32_t n = ps->performance_level_count;
    // The level count must already be in smc_state, so the levels have to be converted before this
    // call. A mismatch is not reported as an error; it switches containment off, as do the later
    // failures in this function.
    if (!n || n > DRIVER_STATE_LEVELS || n > NI_MAX_LEVELS || smc_state[SWSTATE_LEVEL_COUNT] != n) {
        ni->enable_power_containment = false;
        return 0;
    }
    // The lowest level has no level below it to throttle towards, so its containment fields stay
    // zero.
    memset(smc_level(smc_state, 0) + LEVEL_PC, 0, LEVEL_BYTES - LEVEL_PC);
    const bool uvd = powertune_off_for_uvd(si, state);
    const rv7xx_pl* pl = ps->performance_levels;
    for (uint32_t i = 1; i < n; ++i) {
        const uint32_t prev = pl[i - 1].sclk, max = pl[i].sclk;
        if (prev > max) {
            ni->enable_power_containment = false;
            return 0;
        }
        uint32_t min = max;
        // Level 1 may be throttled to the full clock of level 0, higher levels to 99 percent of
        // the one below. Equal clocks or UVD decoding leave min at max, which gives a pulse skip
        // of 0.
        if (prev != max && !uvd)
            min = i == 1 ? prev : uint32_t(uint64_t(prev) * 99 / 100);
        // The 99 percent could fall below the lowest level's clock: with clocks 50000, 50000 and
        // 80000, level 2 would get 49500 and is raised to 50000.
        min = std::max(min, pl[0].sclk);
        uint16_t prev_std = 0, cur_std = 0;
        // A nonzero min keeps the division below valid and its result at 255 or less. Failing here
        // leaves the fields of earlier levels already written in smc_state.
        if (!min || !std_vddc(rdev, pl[i - 1].vddc, &prev_std) || !std_vddc(rdev, pl[i].vddc, &cur_std)) {
            ni->enable_power_containment = false;
            return 0;
        }
        uint8_t* level = smc_level(smc_state, i);
        memset(level + LEVEL_PC, 0, LEVEL_BYTES - LEVEL_PC);
        // min <= max here (the clocks rise level by level), and max > 0.
        level[LEVEL_PC_MAX_PULSE_SKIP] = uint8_t(uint64_t(max - min) * 256 / max);
        level[LEVEL_PC_NEAR_TDP_DEC] = 10;
        level[LEVEL_PC_ABOVE_SAFE_INC] = 5;
        level[LEVEL_PC_BELOW_SAFE_INC] = 20;
        store_be16(level + LEVEL_PC_PWR_EFFICIENCY_RATIO, power_efficiency_ratio(prev_std, cur_std));
    }
    return 0;
}

int si_sq_ramping_values(vazodu_device* rdev, vazodu_ps* state, uint8_t* smc_state)
{
    using namespace si_smc_image;
    ni_power_info* ni = &si_get_pi(rdev)->ni;
    const ni_ps* ps = levels_of(state);
    if (!ps || !smc_state)
        return -EINVAL;
    const uint32_t n = ps->performance_level_count;
    const uint32_t threshold = rdev->pm.dpm.sq_ramping_threshold;
    // A zero threshold means no ramping. This exit leaves the throttle words of the levels as they
    // were.
    if (!n || n > DRIVER_STATE_LEVELS || n > NI_MAX_LEVELS || smc_state[SWSTATE_LEVEL_COUNT] != n || !threshold) {
        ni->enable_sq_ramping = false;
        return 0;
    }
    for (uint32_t i = 0; i < n; ++i) {
        // A level exactly at the threshold ramps. With ramping disabled the loop still runs, so
        // each level gets the explicit off words.
        const bool ramps = ni->enable_sq_ramping && ps->performance_levels[i].sclk >= threshold;
        uint8_t* level = smc_level(smc_state, i);
        ni_store_be32(level + LEVEL_SQ_THROTTLE, ramps ? SI_SQ_THROTTLE_RAMPING : SI_SQ_THROTTLE_OFF);
        ni_store_be32(level + LEVEL_SQ_THROTTLE_2, ramps ? SI_SQ_THROTTLE_2_RAMPING : SI_SQ_THROTTLE_2_OFF);
    }
    return 0;
}
