// CAYMAN's CAC weight tables, the SMC's CAC table, the power scaling and the
// TDP and power-boost limits. Only the weight words the SMC tables and the
// power registers read, and the first hardware-manager fields, are the
// chips' measured values; most manager fields are not at hand, so no table
// is marked as knowing them and the manager is never programmed.
#include "asic/ni/ni_cac.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "asic/evergreen/cypress_dpm.h"
#include "asic/evergreen/evergreen.h"
#include "asic/r600/dpm.h"
#include "asic/rv770/smc.h"
#include "device/vazodu.h"
#include "device/asic.h"
#include "host/lib/errno.h"
#include "host/lib/heap.h"

namespace {

using namespace ni_cac_word;

// Builds one weight table at compile time. The values of `first` fill the words from 0 up; words
// not set here stay zero because t is value-initialised, and manager_known is left unset too. As
// the results are constexpr, an index beyond the array fails the build instead of writing past it.
constexpr ni_cac_weights make_weights(std::initializer_list<uint32_t> first, uint32_t w46, uint32_t w48,
                                      uint32_t mc_weights, uint32_t scale_high, uint32_t window)
{
    ni_cac_weights t{};
    uint32_t i = 0;
    for (uint32_t v : first)
        t.w[i++] = v;
    t.w[46] = w46;
    t.w[48] = w48;
    t.w[MC_WEIGHTS] = mc_weights;
    t.w[POWER_SCALE_LOW] = 0x84;
    t.w[POWER_SCALE_HIGH] = scale_high;
    t.w[WINDOW] = window;
    t.w[TRUNCATE] = 0;
    t.w[ENABLE] = 1;
    return t;
}

// The leading eight words go into six-bit fields of the hardware manager, so 63 is the largest
// value that fits.
constexpr ni_cac_weights WEIGHTS_1 = make_weights({22, 4, 16, 2, 10, 22, 2, 24}, 0x1CF, 0x166, 0x1F15, 6, 6);
constexpr ni_cac_weights WEIGHTS_2 = make_weights({7, 14, 1, 10, 1, 63, 2, 24}, 0x239, 0x18A, 0x2215, 6, 6);
constexpr ni_cac_weights WEIGHTS_3 = make_weights({}, 0x1CC, 0x164, 0x1F12, 5, 7);

// Clamped to the table's capacity, so a count beyond it cannot lead an index past the array.
uint32_t vddc_count(const evergreen_power_info& eg)
{
    return std::min(eg.vddc_voltage_table.count, EVERGREEN_MAX_VOLTAGE_ENTRIES);
}

}  // namespace

const ni_cac_weights& ni_cac_weights_for_device(uint16_t device_id)
{
    switch (device_id) {
    case 0x6704:
    case 0x6706:
    case 0x6707:
    case 0x6708:
    case 0x6709:
        return WEIGHTS_2;
    case 0x6700:
    case 0x6701:
    case 0x6702:
    case 0x6703:
    case 0x6718:
        return WEIGHTS_3;
    // An id not listed gets a usable table too, so the result is always a valid reference.
    default:
        return WEIGHTS_1;
    }
}

// Works in integers, dividing from left to right. With the register's low bits at 0x84 (132) and a
// clock of 2700, 1000000000 / 2700 is 370370, over 10000 is 37, and the factor is 132 * 37 = 4884.
// A clock above 100000 gives 0. The product fits 32 bits even for a clock of 1.
uint32_t ni_power_scaling_factor(uint32_t power_scale_register, uint32_t reference_clock)
{
    if (!reference_clock)
        return 0;
    return (power_scale_register & 0x3FFF) * (1000000000u / reference_clock / 10000);
}

// Fills the driver's copy in cac_data and the SMC's image together. On false the image is only
// partly written and must not be uploaded; `table` needs room for BYTES bytes.
bool ni_build_smc_cac_table(vazodu_device* rdev, const ni_cac_weights& weights, uint32_t scaling_factor,
                            uint8_t* table)
{
    using namespace ni_cac_table;
    ni_power_info* ni = ni_get_pi(rdev);
    const vazodu_cac_leakage_table& leakage = rdev->pm.dpm.dyn_state.cac_leakage_table;
    memset(table, 0, BYTES);
    for (uint32_t i = 0; i < 8; i++)
        ni->cac_data.dc_cac[i] = weights.w[ni_cac_word::DC_CAC + i];
    for (uint32_t i = 0; i < 4; i++)
        ni_store_be32(table + BIF + 4 * i, weights.w[ni_cac_word::BIF_CAC + i]);
    ni->cac_data.leakage = rdev->pm.dpm.cac_leakage;
    ni->cac_data.pwr_const = 0;
    ni->cac_data.bif_cac_value = 0;
    // Only the first of the eight words copied above reaches the SMC's table; the others stay in
    // cac_data.
    ni->cac_data.dc_cac_value = ni->cac_data.dc_cac[0];
    // The two weights share one word, write in the second byte and read in the lowest: 0x1F15
    // gives 31 for writes and 21 for reads.
    ni->cac_data.mc_wr_weight = uint8_t(weights.w[MC_WEIGHTS] >> 8);
    ni->cac_data.mc_rd_weight = uint8_t(weights.w[MC_WEIGHTS]);
    ni->cac_data.lts_truncate_n = uint8_t(weights.w[ni_cac_word::TRUNCATE]);
    ni->cac_data.shift_n = uint8_t(weights.w[ni_cac_word::WINDOW]);

    // Columns need both a leakage entry and a voltage entry, and no more than COLUMNS fit. Without
    // a leakage table n is 0 and the build fails.
    const uint32_t n = leakage.entries ? std::min({leakage.count, vddc_count(ni->eg), COLUMNS}) : 0;
    if (!n)
        return false;
    uint32_t largest = 0;
    for (uint32_t j = 0; j < COLUMNS; j++) {
        // Columns past the last entry repeat the largest leakage seen. With entries 5, 9 and 7,
        // columns 0 to 2 take those and the rest take 9; `largest` is complete by then because the
        // real columns come first.
        const uint32_t value = j < n ? ni_scale_power(leakage.entries[j].leakage, scaling_factor)
                                     : ni_scale_power(largest, scaling_factor);
        if (j < n)
            largest = std::max(largest, leakage.entries[j].leakage);
        // Every row gets the same value, so in this table leakage varies with the voltage column
        // only. Rows lie 64 bytes apart.
        for (uint32_t r = 0; r < ROWS; r++)
            ni_store_be32(table + LEAKAGE + 64 * r + 4 * j, value);
    }
    ni_store_be32(table + PWR_CONST, ni->cac_data.pwr_const);
    ni_store_be32(table + ni_cac_table::DC_CAC, ni->cac_data.dc_cac_value);
    ni_store_be32(table + ni_cac_table::BIF_CAC, ni->cac_data.bif_cac_value);
    table[MC_WR_WEIGHT] = ni->cac_data.mc_wr_weight;
    table[MC_RD_WEIGHT] = ni->cac_data.mc_rd_weight;
    table[ni_cac_table::WINDOW] = ni->cac_data.shift_n;
    table[ni_cac_table::TRUNCATE] = ni->cac_data.lts_truncate_n;
    return true;
}

// Finds the voltage's index in the VDDC table and returns the leakage table's voltage at that
// index, or the looked-up value itself when there is no such entry. On an error *std_vddc is not
// written.
int ni_get_std_voltage_value(vazodu_device* rdev, uint16_t vddc, uint16_t* std_vddc)
{
    const evergreen_power_info& eg = ni_get_pi(rdev)->eg;
    rv770_smc_voltage_value v{};
    if (const int r = cypress_voltage_value(eg.vddc_voltage_table, vddc, &v))
        return r;
    const vazodu_cac_leakage_table& leakage = rdev->pm.dpm.dyn_state.cac_leakage_table;
    *std_vddc = leakage.entries && v.index < leakage.count ? leakage.entries[v.index].vddc : v.value;
    return 0;
}

// Scales the near limit by 90 percent of the squared ratio of the top two levels' voltages. A near
// limit of 200 with 1000 and 1100 gives 200 * 1000 * 1000 * 90 / (1100 * 1100 * 100) = 148. A
// result of 0 means no boost, which is also the answer to fewer than three levels, a failed
// voltage lookup or a result beyond 32 bits.
uint32_t ni_calculate_power_boost_limit(vazodu_device* rdev, const ni_ps& state, uint32_t near_tdp_limit)
{
    const ni_power_info* ni = ni_get_pi(rdev);
    const uint32_t n = std::min<uint32_t>(state.performance_level_count, NI_MAX_LEVELS);
    if (!ni->enable_power_containment || !ni->use_power_boost_limit || n <= 2)
        return 0;
    uint16_t v1 = 0, v2 = 0;
    if (ni_get_std_voltage_value(rdev, state.performance_levels[n - 2].vddc, &v1) ||
        ni_get_std_voltage_value(rdev, state.performance_levels[n - 1].vddc, &v2) || !v2)
        return 0;
    const uint64_t limit = uint64_t(near_tdp_limit) * v1 * v1 * 90 / (uint64_t(v2) * v2 * 100);
    return limit > 0xFFFFFFFFu ? 0 : uint32_t(limit);
}

// Writes four big-endian words, so `limits` must hold 16 bytes. With a limit of 200, a near limit
// of 190 and an adjustment of 10, the total becomes 180, the near limit 180 + 190 - 200 = 170 and
// the third word 80 percent of that, 136; the boost limit follows.
int ni_build_tdp_limits(vazodu_device* rdev, const ni_ps& state, uint32_t scaling_factor, uint8_t* limits)
{
    const vazodu_dpm_info& dpm = rdev->pm.dpm;
    // An adjustment above 100 would wrap the unsigned subtraction below, and a zero factor would
    // scale every limit to nothing.
    if (!scaling_factor || dpm.tdp_adjustment > dpm.tdp_od_limit || dpm.tdp_adjustment > 100)
        return -EINVAL;
    const uint32_t tdp = uint32_t(uint64_t(100 - dpm.tdp_adjustment) * dpm.tdp_limit / 100);
    const uint32_t near = uint32_t(uint64_t(tdp) + dpm.near_tdp_limit - dpm.tdp_limit);
    const uint32_t boost = ni_calculate_power_boost_limit(rdev, state, near);
    const uint32_t words[4] = {tdp, near, uint32_t(uint64_t(near) * 80 / 100), boost};
    for (uint32_t i = 0; i < 4; i++)
        ni_store_be32(limits + 4 * i, ni_scale_power(words[i], scaling_factor));
    return 0;
}

// `levels` needs an entry for each level, at most NI_MAX_LEVELS. On false some entries may already
// be written, so the caller must discard them all.
bool ni_power_containment_levels(const ni_ps& state, bool uvd_enabled, uint32_t boost_limit,
                                 ni_level_containment* levels)
{
    const uint32_t n = std::min<uint32_t>(state.performance_level_count, NI_MAX_LEVELS);
    if (!n)
        return false;
    const rv7xx_pl* pl = state.performance_levels;
    levels[0] = {0, {0, 0, 0}, boost_limit != 0};
    for (uint32_t i = 1; i < n; i++) {
        const uint32_t prev = pl[i - 1].sclk, cur = pl[i].sclk;
        // Engine clocks must not fall from one level to the next, and cur is a divisor below.
        if (cur < prev || !cur)
            return false;
        uint32_t floor = cur;
        // Only the top level may be throttled below its own clock; for the others the floor is cur
        // and the throttle comes out as 0.
        if (i == n - 1)
            floor = (prev == cur || uvd_enabled || i == 1) ? prev : uint32_t(uint64_t(prev) * 90 / 100);
        floor = std::max(floor, pl[0].sclk);
        // A floor of 0 would make the throttle 256, which wraps to 0 in its byte; from 1 up it
        // stays within 255.
        if (!floor)
            return false;
        // The throttle is the share of the clock that may be given up, in 256ths. For a top level
        // of 800 above one of 750, without UVD and with at least three levels, the floor is 675
        // and the throttle 125 * 256 / 800 = 40.
        levels[i] = {uint8_t(uint64_t(cur - std::min(floor, cur)) * 256 / cur), {10, 5, 20},
                     boost_limit != 0 && i != n - 1};
    }
    return true;
}

// ---- at enable and around each switch ----

namespace {

constexpr reg32 CG_CAC_CTRL{0x88C};
// Clears the low 18 bits, the 14-bit and the 4-bit power scale fields that
// ni_initialize_smc_cac_tables writes.
constexpr uint32_t CAC_CTRL_KEEP = 0xFFFC0000;
constexpr reg32 MC_CG_CONFIG{0x25BC};
constexpr uint32_t MC_CG_CONFIG_CAC = 0x2750F;
constexpr reg32 SQ_CAC_THRESHOLD{0x8E4C};
constexpr reg32 MC_CAC_WEIGHTS{0x2884};
constexpr uint32_t MC_CAC_ENABLE = 0x2000;

constexpr auto MSG_ENABLE_CAC = rv770_smc::smc_message(83);
constexpr auto MSG_DISABLE_CAC = rv770_smc::smc_message(84);
constexpr auto MSG_ENABLE_POWER_CONTAINMENT = rv770_smc::smc_message(89);
constexpr auto MSG_DISABLE_POWER_CONTAINMENT = rv770_smc::smc_message(90);
constexpr auto MSG_ENABLE_LONG_TERM_AVERAGE = rv770_smc::smc_message(110);
constexpr auto MSG_DISABLE_LONG_TERM_AVERAGE = rv770_smc::smc_message(111);
constexpr auto MSG_CONFIGURE_CAC = rv770_smc::smc_message(122);

// A clock-gating register of the hardware CAC manager: consecutive weight
// words at their shifts, the bits outside the fields kept.
struct cac_manager_register {
    uint16_t reg;
    uint8_t first_word;
    uint8_t count;
    uint8_t shifts[5];
    // Must be zero under every field of the row, since new weights are ORed in and old bits would
    // otherwise show through.
    uint32_t keep;
};
// The rows take words 0 to 52 in order, each once; words 53 to 55 go to SQ_CAC_THRESHOLD instead.
constexpr cac_manager_register CAC_MANAGER[] = {
    {131, 0, 3, {0, 6, 12}, 0xFFFC0000},           {132, 3, 3, {0, 6, 12}, 0xFFFC0000},
    {133, 6, 4, {0, 6, 12, 18}, 0xFF000000},       {134, 10, 4, {0, 6, 12, 18}, 0xFF000000},
    {135, 14, 5, {0, 6, 12, 18, 24}, 0xC0000000},  {136, 19, 4, {0, 6, 12, 18}, 0xFF000000},
    {137, 23, 5, {0, 6, 12, 18, 24}, 0xC0000000},  {138, 28, 3, {0, 6, 24}, 0xC0FFF000},
    {139, 31, 5, {0, 6, 12, 18, 24}, 0xC0000000},  {140, 36, 5, {0, 6, 12, 18, 24}, 0xC0000000},
    {141, 41, 5, {0, 6, 12, 18, 24}, 0xC0000000},  {142, 46, 2, {0, 14}, 0xF0000000},
    {183, 48, 1, {0}, 0xFFFFC000},                 {171, 49, 4, {16, 17, 18, 19}, ~0x01FF0000u},
};

bool smc_accepts(vazodu_device* rdev, rv770_smc::smc_message msg)
{
    return rv770_send_msg_to_smc(rdev, msg) == rv770_smc::SMC_RESULT_OK;
}

// Both features go together when the SMC has no CAC table. The enable functions below then return
// 0 without sending anything, so losing them does not fail power management.
void cac_and_containment_off(ni_power_info* ni)
{
    ni->enable_cac = false;
    ni->enable_power_containment = false;
}

bool is_uvd_state(const vazodu_ps* rps) { return rps && r600_is_uvd_state(rps->class_, rps->class2); }

}  // namespace

// Reads the scale back from the register, so it is meaningful only after
// ni_initialize_smc_cac_tables has written it. Without a reference clock the factor is 0, which
// ni_build_tdp_limits refuses.
uint32_t ni_device_power_scaling_factor(vazodu_device* rdev)
{
    const uint32_t ref = rdev->asic && rdev->asic->get_ref_clock ? rdev->asic->get_ref_clock(rdev) : 0;
    return ni_power_scaling_factor(rreg(rdev, CG_CAC_CTRL), ref);
}

void ni_initialize_smc_cac_tables(vazodu_device* rdev)
{
    ni_power_info* ni = ni_get_pi(rdev);
    if (!ni->enable_cac)
        return;
    if (!ni->cac_weights) {
        cac_and_containment_off(ni);
        return;
    }
    const ni_cac_weights& w = *ni->cac_weights;
    // Must come before the table is built, whose scaling factor is read from this register. Scales
    // of 0x84 and 6 put 0x18084 in the low 18 bits.
    wreg(rdev, CG_CAC_CTRL,
         (rreg(rdev, CG_CAC_CTRL) & CAC_CTRL_KEEP) | (w.w[POWER_SCALE_LOW] & 0x3FFF) |
             (w.w[POWER_SCALE_HIGH] & 0xF) << 14);
    uint8_t* table = static_cast<uint8_t*>(kzalloc(ni_cac_table::BYTES));
    if (!table) {
        cac_and_containment_off(ni);
        return;
    }
    // A failed build skips the upload. Either failure is reported only through the cleared flags,
    // as this function returns nothing.
    if (!ni_build_smc_cac_table(rdev, w, ni_device_power_scaling_factor(rdev), table) ||
        rv770_copy_bytes_to_smc(rdev, ni->cac_table_start, table, ni_cac_table::BYTES, ni->eg.rv7xx.sram_end))
        cac_and_containment_off(ni);
    kfree(table);
}

int ni_initialize_hardware_cac_manager(vazodu_device* rdev)
{
    ni_power_info* ni = ni_get_pi(rdev);
    if (!ni->enable_cac || !ni->cac_configuration_required)
        return 0;
    // Checked before the first register write, so a table with unknown fields leaves the hardware
    // untouched.
    if (!ni->cac_weights || !ni->cac_weights->manager_known)
        return -EINVAL;
    const ni_cac_weights& w = *ni->cac_weights;
    for (const cac_manager_register& r : CAC_MANAGER) {
        uint32_t v = evergreen_cg_rreg(rdev, r.reg) & r.keep;
        // The weights are not masked here, so one too wide for its field would spill into the
        // next.
        for (uint32_t i = 0; i < r.count; i++)
            v |= w.w[r.first_word + i] << r.shifts[i];
        evergreen_cg_wreg(rdev, r.reg, v);
    }
    wreg(rdev, SQ_CAC_THRESHOLD,
         (rreg(rdev, SQ_CAC_THRESHOLD) & 0xFF000000) | w.w[53] | w.w[54] << 8 | w.w[55] << 16);
    wreg(rdev, MC_CG_CONFIG, MC_CG_CONFIG_CAC);
    const uint32_t mc = w.w[MC_WEIGHTS];
    // The read weight goes in from bit 1 and the write weight from bit 7: 0x1F15 gives 0x2A |
    // 0xF80 | 0x2000 = 0x2FAA.
    wreg(rdev, MC_CAC_WEIGHTS, (mc & 0xFF) * 2 | (mc >> 8 & 0xFF) << 7 | MC_CAC_ENABLE);
    return 0;
}

int ni_populate_smc_tdp_limits(vazodu_device* rdev, vazodu_ps* rps)
{
    ni_power_info* ni = ni_get_pi(rdev);
    if (!ni->enable_power_containment)
        return 0;
    if (!rps || !rps->ps_priv)
        return -EINVAL;
    uint8_t limits[16];
    if (const int r = ni_build_tdp_limits(rdev, *ni_get_ps(rps), ni_device_power_scaling_factor(rdev), limits))
        return r;
    const rv7xx_power_info& pi = ni->eg.rv7xx;
    // Summed in 64 bits so that an address beyond the SMC's 16-bit range is caught before the
    // narrowing cast.
    const uint64_t at = uint64_t(pi.state_table_start) + ni_smc_image::TABLE_LIMITS;
    if (at > 0xFFFF)
        return -EINVAL;
    return rv770_copy_bytes_to_smc(rdev, uint16_t(at), limits, sizeof(limits), pi.sram_end);
}

int ni_enable_power_containment(vazodu_device* rdev, vazodu_ps* rps, bool enable)
{
    ni_power_info* ni = ni_get_pi(rdev);
    if (!ni->enable_power_containment)
        return 0;
    if (!enable) {
        // Cleared before the message, so the driver counts containment as off even if the SMC
        // refuses.
        ni->pc_enabled = false;
        return smc_accepts(rdev, MSG_DISABLE_POWER_CONTAINMENT) ? 0 : -EINVAL;
    }
    // Containment is not switched on for a video decoding state; this counts as success and leaves
    // pc_enabled as it was.
    if (is_uvd_state(rps))
        return 0;
    ni->pc_enabled = smc_accepts(rdev, MSG_ENABLE_POWER_CONTAINMENT);
    return ni->pc_enabled ? 0 : -EINVAL;
}

int ni_enable_smc_cac(vazodu_device* rdev, vazodu_ps* rps, bool enable)
{
    ni_power_info* ni = ni_get_pi(rdev);
    if (!ni->enable_cac)
        return 0;
    if (enable) {
        if (is_uvd_state(rps))
            return 0;
        (void)rv770_send_msg_to_smc(rdev, MSG_CONFIGURE_CAC);
        // The long-term average is optional: a refusal drops it for good, and enabling CAC goes
        // on.
        if (ni->support_cac_long_term_average && !smc_accepts(rdev, MSG_ENABLE_LONG_TERM_AVERAGE))
            ni->support_cac_long_term_average = false;
        ni->cac_enabled = smc_accepts(rdev, MSG_ENABLE_CAC);
        return ni->cac_enabled ? 0 : -EINVAL;
    }
    // The messages go out only if an earlier enable was accepted, so disabling twice, or after a
    // skipped video state, does nothing. A refusal here is not returned as an error.
    if (ni->cac_enabled) {
        (void)rv770_send_msg_to_smc(rdev, MSG_DISABLE_CAC);
        ni->cac_enabled = false;
        if (ni->support_cac_long_term_average && !smc_accepts(rdev, MSG_DISABLE_LONG_TERM_AVERAGE))
            ni->support_cac_long_term_average = false;
    }
    return 0;
}
