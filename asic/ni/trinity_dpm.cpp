// TRINITY's level records and the small conversions its DPM runs on.
#include "asic/ni/trinity_dpm.h"
#include "asic/ni/trinity_dpm_regs.h"

#include "asic/ni/ni.h"
#include "asic/ni/trinity_smu.h"
#include "asic/r600/dpm.h"
#include "device/vazodu.h"
#include "display/atom/clock_control.h"
#include "host/lib/errno.h"
#include "host/lib/reg.h"
#include "host/log.h"
#include "host/time.h"

using namespace trinity_dpm;

namespace {

// Fields of a level record, by dword.
constexpr uint32_t REC_CONTROL = 0x00, REC_DIVIDERS = 0x04, REC_NB = 0x0C, REC_ACTIVITY = 0x10, REC_POWER_DOWN = 0x14;
// Several fields share each dword of a record, which is why they are written through smc_field,
// one field at a time.
constexpr field LEVEL_ENABLE{0, 8};
constexpr field SCLK_POST_DIV{8, 8};
constexpr field LEVEL_VID{16, 8};
constexpr field CONTROL_RESERVED{24, 8};
constexpr field DS_DIVIDER_ID{0, 8};
constexpr field SS_DIVIDER_ID{8, 8};
constexpr field DISPLAY_WM{16, 8};
constexpr field VCE_WM{24, 8};
constexpr field GNB_SLOW{0, 8};
constexpr field FORCE_NBP_STATE{8, 8};
constexpr field ACTIVITY_THRESHOLD{0, 8};
constexpr field POWER_DOWN_DIV{16, 8};

constexpr field SVI_625{29, 1};
constexpr field CAC_WINDOW{0, 8};
constexpr uint32_t DISPLAY_CAC_FACTOR = 14213;
constexpr uint32_t INTERVAL_PRESCALE = 16;

constexpr uint32_t SMC_DPM_CONTROL = 0x1F100;
constexpr field DPM_ON{0, 1};
// Enabling keeps only bits 15:8 of the control word and sets bits 24 and 0, the latter being
// DPM_ON. Disabling keeps bits 23:8, which clears both again.
constexpr uint32_t DPM_CONTROL_KEPT_AT_ENABLE = 0xFF00, DPM_CONTROL_ENABLE = 0x01000001;
constexpr uint32_t DPM_CONTROL_KEPT_AT_DISABLE = 0x00FFFF00;
constexpr uint32_t SMC_THERMAL_ENABLE = 0x1F108;
constexpr field THERMAL_THROTTLING{0, 8};
constexpr uint32_t SMC_THERMAL_THRESHOLDS = 0x1F10C;
constexpr uint32_t THERMAL_OFFSET_C = 49, THERMAL_SCALE = 8;
constexpr field SCLK_DPM_INTERVAL{0, 8};
constexpr uint32_t SCLK_DPM_INTERVAL_US = 400;

constexpr reg32 GENERAL_PWRMGT{0x670};
constexpr field GLOBAL_PWRMGT_EN{0, 1};
// This field, GFX_CLK_FORCE_ON and DYNAMIC_PM_EN_STATUS are used on SCLK_PWRMGT_CNTL; only
// GLOBAL_PWRMGT_EN is applied to GENERAL_PWRMGT.
constexpr field DPM_RESET_BITS{4, 2};
constexpr field GFX_CLK_FORCE_ON{8, 1};
constexpr field DYNAMIC_PM_EN_STATUS{21, 1};
constexpr reg32 CG_VOLTAGE_CNTL{0x690};
constexpr uint32_t VOLTAGE_CNTL_DPM = 0x00C00033;
constexpr reg32 CG_CG_VOLTAGE_CNTL{0x770};
constexpr field VOLTAGE_SELF_CONTROL{9, 1};

// Does no range check, so callers compare the index with LEVEL_SLOTS or MAX_LEVELS before using
// the address.
uint32_t record(uint32_t i, uint32_t offset)
{
    return SMC_LEVEL_RECORDS + LEVEL_RECORD_BYTES * i + offset;
}

}  // namespace

void trinity_gfx_power_gating(vazodu_device* rdev, bool on)
{
    constexpr uint32_t SMC_PG_FUSE = 0xE000101C, SMC_PG_ENABLE = 0xE0003024;
    constexpr field PG_FUSE{16, 2}, PG_ENABLE{0, 1};
    if (on) {
        // The SMC's own enable bit is set only when the fuse field is nonzero, whereas the clock
        // register's bit is set either way. Switching off clears the register bit and then reads
        // GRBM_GFX_FLUSH, whose value does not matter.
        if (PG_FUSE.get(trinity_smc_rreg(rdev, SMC_PG_FUSE)))
            smc_field(rdev, SMC_PG_ENABLE, PG_ENABLE, 1);
        mask_bits(rdev, SCLK_PWRMGT_CNTL, GFX_POWER_GATING_ENABLE, 1);
    } else {
        mask_bits(rdev, SCLK_PWRMGT_CNTL, GFX_POWER_GATING_ENABLE, 0);
        (void)rreg(rdev, GRBM_GFX_FLUSH);
    }
}

// Changes only the enable field, so a record can be filled by trinity_program_level first and
// switched on afterwards. An index past the slots is ignored.
void trinity_enable_level(vazodu_device* rdev, uint32_t i, bool enable)
{
    if (i >= LEVEL_SLOTS)
        return;
    smc_field(rdev, record(i, REC_CONTROL), LEVEL_ENABLE, enable ? 1 : 0);
}

// Fills the record of level i without enabling it. The level supplies the clock, sleep and
// watermark values, while extra supplies the voltage id and the activity threshold.
void trinity_program_level(vazodu_device* rdev, const trinity_pl& level, uint32_t i, trinity_level_extra extra)
{
    if (i >= MAX_LEVELS)
        return;
    atom_clock_dividers dividers{};
    // If no divider is found for the clock, the record keeps its previous dividers while the
    // remaining fields are still updated. On success the power-down divider is half the post
    // divider, for example 8 for 16.
    if (!vazodu_atom_get_clock_dividers(rdev, COMPUTE_ENGINE_PLL_PARAM, level.sclk, false, &dividers)) {
        smc_field(rdev, record(i, REC_CONTROL), SCLK_POST_DIV, dividers.post_div);
        smc_field(rdev, record(i, REC_POWER_DOWN), POWER_DOWN_DIV, dividers.post_div / 2);
    }
    smc_field(rdev, record(i, REC_CONTROL), LEVEL_VID, extra.vid7);
    smc_field(rdev, record(i, REC_CONTROL), CONTROL_RESERVED, 0);
    smc_field(rdev, record(i, REC_DIVIDERS), DS_DIVIDER_ID, level.deep_sleep_divider_id);
    smc_field(rdev, record(i, REC_DIVIDERS), SS_DIVIDER_ID, level.sleep_divider_id);
    smc_field(rdev, record(i, REC_NB), GNB_SLOW, level.nb_slow_allowed);
    smc_field(rdev, record(i, REC_NB), FORCE_NBP_STATE, level.force_nb_state);
    smc_field(rdev, record(i, REC_DIVIDERS), DISPLAY_WM, level.display_watermark);
    smc_field(rdev, record(i, REC_DIVIDERS), VCE_WM, level.vce_watermark);
    smc_field(rdev, record(i, REC_ACTIVITY), ACTIVITY_THRESHOLD, extra.activity_threshold);
}

uint32_t trinity_voltage_from_vid7(vazodu_device* rdev, uint32_t vid7)
{
    constexpr uint32_t TOP = 155000, OFFSET = 50;
    // The SVI mode bit selects the step per id. For vid7 40 the coarse step gives d = 50050 and a
    // result of 1049, the fine step d = 25050 and 1299.
    const uint32_t step = SVI_625.get(trinity_smc_rreg(rdev, SMC_SVI_MODE)) ? 625 : 1250;
    const uint32_t d = vid7 * step + OFFSET;
    // Testing before subtracting keeps the unsigned difference from wrapping: with the coarse
    // step, id 123 still gives 12 and id 124 gives 0.
    return d > TOP ? 0 : (TOP - d) / 100;
}

uint32_t trinity_did_to_freq(uint32_t vco, uint32_t did)
{
    uint32_t divider;
    // The divider is held in hundredths and grows in steps of 0.25, then 0.5, then 1, with the
    // ranges joining up: 63 gives 1575, 64 gives 1600, 95 gives 3150 and 96 gives 3200. An id
    // below 8 or above 127 returns a fixed 10000.
    if (did >= 8 && did <= 63)
        divider = did * 25;
    else if (did >= 64 && did <= 95)
        divider = did * 50 - 1600;
    else if (did >= 96 && did <= 126)
        divider = did * 100 - 6400;
    else if (did == 127)
        divider = 12800;
    else
        return 10000;
    // Rounds up, with the product in 64 bits. A vco of 360000 and id 20 give 36000000 / 500 =
    // 72000.
    return uint32_t((uint64_t(vco) * 100 + divider - 1) / divider);
}

uint32_t trinity_program_interval(vazodu_device* rdev, uint32_t value)
{
    uint32_t p = 0, u = 0;
    // Only p is used afterwards; u is there because the helper returns both.
    r600_calculate_u_and_p(value, rdev->asic->get_ref_clock(rdev), INTERVAL_PRESCALE, &p, &u);
    const uint32_t period = trinity_smc_rreg(rdev, SMC_TIMER_PERIOD);
    // A firmware that reports no timer period gets no interval rather
    // than a division by zero.
    if (!period)
        return 0;
    // Rounds up to whole timer periods, so a nonzero p never ends as 0: p 1000 with a period of
    // 300 gives 4.
    return uint32_t((uint64_t(p) + period - 1) / period);
}

void trinity_program_display_cac(vazodu_device* rdev)
{
    const uint64_t d = rdev->clock.current_dispclk / 100;
    const uint64_t n = rdev->pm.dpm.new_active_crtc_count > 0 ? uint64_t(rdev->pm.dpm.new_active_crtc_count) : 0;
    const uint32_t w = CAC_WINDOW.get(trinity_smc_rreg(rdev, SMC_CAC_WINDOW));
    // The window is a shift of 32 - w: a window beyond 32 would shift
    // negatively, so it counts as the widest.
    const uint32_t shift = 32 - (w > 32 ? 32 : w);
    // Grows with the square of the display clock and with the number of active displays. A clock
    // of 60000, two displays and a window of 20 give 14213 * 600 * 600 * 2 >> 12 = 2498378. The
    // 64-bit operands keep the product from overflowing 32 bits.
    const uint64_t value = (DISPLAY_CAC_FACTOR * d * d * n) >> shift;
    trinity_smc_wreg(rdev, SMC_DISPLAY_CAC, uint32_t(value));
}

// Starts DPM with the SMU lock held from the first check to the end, and each return path releases
// it. If DPM is already on, nothing is changed and -22 comes back.
int trinity_dpm_enable_steps(vazodu_device* rdev, const trinity_power_info& pi)
{
    trinity_smu_lock(rdev);
    if (DPM_ON.get(trinity_smc_rreg(rdev, SMC_DPM_CONTROL))) {
        trinity_smu_unlock(rdev);
        return -EINVAL;
    }
    // The firmware starts with the boot level in slot 0 as its only enabled level, so the slots
    // have to be settled before DPM is switched on below.
    trinity_program_level(rdev, pi.boot_perf_level, 0, {pi.boot_vid7, uint8_t(pi.activity_thresholds[0])});
    trinity_enable_level(rdev, 0, true);
    for (uint32_t i = 1; i < LEVEL_SLOTS; i++)
        trinity_enable_level(rdev, i, false);

    wreg(rdev, CG_VOLTAGE_CNTL, VOLTAGE_CNTL_DPM);
    // Releases the reset bits that trinity_dpm_disable_steps sets to 3 when it finishes.
    mask_bits(rdev, SCLK_PWRMGT_CNTL, DPM_RESET_BITS, 0);

    if (pi.enable_auto_thermal_throttling) {
        const uint32_t high = pi.throttle_temperature + THERMAL_OFFSET_C;
        // A hysteresis past the limit leaves the low threshold at 0.
        const uint32_t low = high > pi.htc_hysteresis ? high - pi.htc_hysteresis : 0;
        // Thresholds are stored as degrees plus 49, times 8, with the high one in the upper half.
        // A limit of 100 and a hysteresis of 5 give 1192 and 1152, so the word is 0x04A80480. They
        // are written before throttling is enabled.
        trinity_smc_wreg(rdev, SMC_THERMAL_THRESHOLDS, (high * THERMAL_SCALE) << 16 | low * THERMAL_SCALE);
        smc_field(rdev, SMC_THERMAL_ENABLE, THERMAL_THROTTLING, 1);
    }
    smc_field(rdev, SMC_SCLK_DPM_INTERVAL, SCLK_DPM_INTERVAL, trinity_program_interval(rdev, SCLK_DPM_INTERVAL_US));

    trinity_smc_wreg(rdev, SMC_DPM_CONTROL,
                     (trinity_smc_rreg(rdev, SMC_DPM_CONTROL) & DPM_CONTROL_KEPT_AT_ENABLE) | DPM_CONTROL_ENABLE);
    mask_bits(rdev, GENERAL_PWRMGT, GLOBAL_PWRMGT_EN, 1);
    // Takes voltage control away from the hardware's own logic while DPM runs; the disable steps
    // set the bit again.
    mask_bits(rdev, CG_CG_VOLTAGE_CNTL, VOLTAGE_SELF_CONTROL, 0);

    // DPM that did not start is reported: the core must not switch states
    // on a firmware that never took the levels.
    const int r = trinity_smu_dpm_config(rdev, true);
    if (!r) {
        // Waits for DPM to report itself running, then for the target and finally the current
        // level to reach index 0, the boot level, before BAPM is switched off.
        sumo_poll(rdev, [&] { return DYNAMIC_PM_EN_STATUS.get(rreg(rdev, SCLK_PWRMGT_CNTL)) != 0; });
        sumo_poll(rdev, [&] { return TARGET_INDEX.get(rreg(rdev, TARGET_AND_CURRENT_PROFILE_INDEX)) == 0; });
        sumo_poll(rdev, [&] { return CURRENT_INDEX.get(rreg(rdev, TARGET_AND_CURRENT_PROFILE_INDEX)) == 0; });
        trinity_smu_bapm(rdev, false);
    }
    trinity_smu_unlock(rdev);
    return r;
}

// Undoes the enable steps under the same lock, and returns at once if DPM is not on, so calling it
// twice does no harm.
void trinity_dpm_disable_steps(vazodu_device* rdev)
{
    trinity_smu_lock(rdev);
    if (!DPM_ON.get(trinity_smc_rreg(rdev, SMC_DPM_CONTROL))) {
        trinity_smu_unlock(rdev);
        return;
    }
    trinity_smu_bapm(rdev, false);
    // Power gating and clock gating are turned off before the forced clock is pulsed on and off
    // and the voltage register is cleared.
    trinity_gfx_power_gating(rdev, false);
    mask_bits(rdev, SCLK_PWRMGT_CNTL, GFX_CLK_GATING_ENABLE, 0);
    mask_bits(rdev, SCLK_PWRMGT_CNTL, GFX_CLK_FORCE_ON, 1);
    mask_bits(rdev, SCLK_PWRMGT_CNTL, GFX_CLK_FORCE_ON, 0);
    (void)rreg(rdev, GRBM_GFX_FLUSH);
    wreg(rdev, CG_VOLTAGE_CNTL, 0);
    // The current level must be back at index 0 before voltage self-control returns and DPM_ON is
    // cleared.
    sumo_poll(rdev, [&] { return CURRENT_INDEX.get(rreg(rdev, TARGET_AND_CURRENT_PROFILE_INDEX)) == 0; });
    mask_bits(rdev, CG_CG_VOLTAGE_CNTL, VOLTAGE_SELF_CONTROL, 1);
    trinity_smc_wreg(rdev, SMC_DPM_CONTROL, trinity_smc_rreg(rdev, SMC_DPM_CONTROL) & DPM_CONTROL_KEPT_AT_DISABLE);
    trinity_smu_dpm_config(rdev, false);
    mask_bits(rdev, SCLK_PWRMGT_CNTL, DPM_RESET_BITS, 3);
    trinity_smu_unlock(rdev);
}

void trinity_setup_uvd_dividers(const trinity_uvd_clock_entry (&table)[TRINITY_UVD_CLOCK_ENTRIES], uint32_t vclk,
                                uint32_t dclk, trinity_ps* ps)
{
    uint32_t high = TRINITY_UVD_CLOCK_ENTRIES;
    // The first entry that matches both clocks wins. Without a match, index 3 is used after the
    // log line, so the table needs at least four entries.
    for (uint32_t i = 0; i < TRINITY_UVD_CLOCK_ENTRIES; i++)
        if (table[i].vclk == vclk && table[i].dclk == dclk) {
            high = i;
            break;
        }
    if (high == TRINITY_UVD_CLOCK_ENTRIES) {
        print_log("DRM Error UVD clock index not found!\n");
        high = 3;
    }
    // The second entry is index 1 for matches from 2 up and index 0 otherwise. The matched entry
    // fills the low_did pair and the second fills the high_did pair: a match at 3 puts entry 3 in
    // low_did and entry 1 in high_did.
    const uint32_t low = high >= 2 ? 1 : 0;
    ps->uvd_vclk_low_did = table[high].vclk_did;
    ps->uvd_dclk_low_did = table[high].dclk_did;
    ps->uvd_vclk_high_did = table[low].vclk_did;
    ps->uvd_dclk_high_did = table[low].dclk_did;
}

void trinity_set_watermarks(trinity_ps* ps)
{
    constexpr uint32_t DISPLAY_WM_SCLK = 30000, VCE_WM_SCLK = 20000;
    // A level count larger than the array is cut to its size here, and an empty state returns
    // before levels[0] is read.
    const uint32_t n = ps->level_count < MAX_LEVELS ? ps->level_count : MAX_LEVELS;
    if (!n)
        return;
    // The lowest level's clock decides the VCE watermark for the whole state.
    const bool vce_watermark = ps->levels[0].sclk < VCE_WM_SCLK;
    for (uint32_t i = 0; i < n; i++) {
        trinity_pl& l = ps->levels[i];
        // Level 0 is always low and the upper of two levels always high; with more levels the
        // clock decides. Clocks 20000, 25000 and 40000 give 0, 0, 1, and a VCE watermark of 0
        // because 20000 is not below its limit.
        if (i == 0)
            l.display_watermark = 0;
        else if (n == 2)
            l.display_watermark = 1;
        else
            l.display_watermark = l.sclk >= DISPLAY_WM_SCLK ? 1 : 0;
        l.vce_watermark = vce_watermark ? 1 : 0;
    }
}

void trinity_adjust_nb_and_bapm(trinity_ps* ps, uint32_t classification, bool nb_dpm_allowed, uint32_t uma_channels,
                                int active_displays)
{
    constexpr uint32_t CLASS_HD = 1u << 14, CLASS_SD = 1u << 15, UI_CLASS = 0x7, UI_BATTERY = 1;
    // Either video class counts as low power, as does a state whose three UI bits equal the
    // battery value.
    const bool video = classification & (CLASS_HD | CLASS_SD);
    const bool low_power = video || (classification & UI_CLASS) == UI_BATTERY;
    // Comes before the northbridge check, so the BAPM flag is set even where northbridge DPM is
    // not allowed. The bit is only ever added here, not cleared.
    if (low_power)
        ps->bapm_state_flags |= 1;
    if (!nb_dpm_allowed)
        return;
    if (!low_power) {
        ps->nb_pstate_level0_low = 1;
        ps->nb_pstate_level0_high = 0;
        ps->nb_pstate_upper_low = 2;
        ps->nb_pstate_upper_high = 1;
        return;
    }
    // HD video, SD video on a single memory channel, or three or more displays hold the low
    // northbridge state at 2; other low-power states may go to 3.
    const bool force_high = (classification & CLASS_HD) || ((classification & CLASS_SD) && uma_channels == 1) ||
                            active_displays >= 3;
    ps->nb_pstate_level0_low = ps->nb_pstate_upper_low = force_high ? 2 : 3;
    ps->nb_pstate_level0_high = 1;
    ps->nb_pstate_upper_high = 2;
    // Only the highest level loses its permission for the slow northbridge; the lower levels keep
    // the setting they came with.
    const uint32_t n = ps->level_count < MAX_LEVELS ? ps->level_count : MAX_LEVELS;
    if (n)
        ps->levels[n - 1].nb_slow_allowed = 0;
}
