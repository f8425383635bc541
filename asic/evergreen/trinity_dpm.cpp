// TRINITY's level records and the small conversions its DPM runs on.
#include "asic/evergreen/trinity_dpm.h"

#include "asic/evergreen/evergreen.h"
#include "asic/r600/dpm.h"
#include "device/vazodu.h"
#include "display/atom/clock_control.h"
#include "host/lib/reg.h"

using namespace trinity_dpm;

namespace {

// Fields of a level record, by dword.
constexpr uint32_t REC_CONTROL = 0x00, REC_DIVIDERS = 0x04, REC_NB = 0x0C, REC_ACTIVITY = 0x10, REC_POWER_DOWN = 0x14;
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

// Nothing here bounds i, so callers must compare it with LEVEL_SLOTS or MAX_LEVELS before an
// address is formed.
uint32_t record(uint32_t i, uint32_t offset)
{
    return SMC_LEVEL_RECORDS + LEVEL_RECORD_BYTES * i + offset;
}

// Fields share dwords, so the write goes through a read that keeps the neighbours: setting
// LEVEL_VID leaves LEVEL_ENABLE and SCLK_POST_DIV as they were.
void smc_field(vazodu_device* rdev, uint32_t reg, field f, uint32_t value)
{
    trinity_smc_wreg(rdev, reg, f.set(trinity_smc_rreg(rdev, reg), value));
}

}  // namespace

void trinity_enable_level(vazodu_device* rdev, uint32_t i, bool enable)
{
    if (i >= LEVEL_SLOTS)
        return;
    smc_field(rdev, record(i, REC_CONTROL), LEVEL_ENABLE, enable ? 1 : 0);
}

// Fills a record but leaves LEVEL_ENABLE alone; trinity_enable_level switches the level on or off.
void trinity_program_level(vazodu_device* rdev, const trinity_pl& level, uint32_t i, trinity_level_extra extra)
{
    if (i >= MAX_LEVELS)
        return;
    atom_clock_dividers dividers{};
    // A zero return means the dividers are valid. On failure both divider fields keep their old
    // contents while the rest of the record is still written.
    if (!vazodu_atom_get_clock_dividers(rdev, COMPUTE_ENGINE_PLL_PARAM, level.sclk, false, &dividers)) {
        smc_field(rdev, record(i, REC_CONTROL), SCLK_POST_DIV, dividers.post_div);
        smc_field(rdev, record(i, REC_POWER_DOWN), POWER_DOWN_DIV, dividers.post_div / 2);
    }
    smc_field(rdev, record(i, REC_CONTROL), LEVEL_VID, extra.vid7);
    smc_field(rdev, record(i, REC_CONTROL), CONTROL_RESERVED, 0);
    smc_field(rdev, record(i, REC_DIVIDERS), DS_DIVIDER_ID, level.ds_divider_index);
    smc_field(rdev, record(i, REC_DIVIDERS), SS_DIVIDER_ID, level.ss_divider_index);
    smc_field(rdev, record(i, REC_NB), GNB_SLOW, level.allow_gnb_slow);
    smc_field(rdev, record(i, REC_NB), FORCE_NBP_STATE, level.force_nbp_state);
    smc_field(rdev, record(i, REC_DIVIDERS), DISPLAY_WM, level.display_wm);
    smc_field(rdev, record(i, REC_DIVIDERS), VCE_WM, level.vce_wm);
    smc_field(rdev, record(i, REC_ACTIVITY), ACTIVITY_THRESHOLD, extra.activity_threshold);
}

uint32_t trinity_voltage_from_vid7(vazodu_device* rdev, uint32_t vid7)
{
    constexpr uint32_t TOP = 155000, OFFSET = 50;
    const uint32_t step = SVI_625.get(trinity_smc_rreg(rdev, SMC_SVI_MODE)) ? 625 : 1250;
    // Counted in hundredths of the result's unit. At a step of 1250, vid7 40 gives 50050 and
    // (155000 - 50050) / 100 = 1049; at 625 it gives 25050 and 1299.
    const uint32_t d = vid7 * step + OFFSET;
    // The comparison comes first because the unsigned difference would wrap: vid7 124 at step 1250
    // gives 155050 and so returns 0.
    return d > TOP ? 0 : (TOP - d) / 100;
}

uint32_t trinity_did_to_freq(uint32_t vco, uint32_t did)
{
    // The divider is held times 100, in steps that coarsen from 25 to 50 to 100 and join up at the
    // edges: did 63 gives 1575, 64 gives 1600, 95 gives 3150, 96 gives 3200. A did below 8 or
    // above 127 yields 10000 whatever the vco.
    uint32_t divider;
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
    // Rounds up, in 64 bits since vco * 100 can exceed 32. A vco of 360000 with did 64 gives
    // 36000000 / 1600 = 22500.
    return uint32_t((uint64_t(vco) * 100 + divider - 1) / divider);
}

uint32_t trinity_program_interval(vazodu_device* rdev, uint32_t value)
{
    uint32_t p = 0, u = 0;
    r600_calculate_u_and_p(value, rdev->asic->get_ref_clock(rdev), INTERVAL_PRESCALE, &p, &u);
    const uint32_t period = trinity_smc_rreg(rdev, SMC_TIMER_PERIOD);
    // A firmware that reports no timer period gets no interval rather
    // than a division by zero.
    if (!period)
        return 0;
    // Rounding up gives a nonzero p at least one period: p 1000 with period 300 gives 4.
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
    // The 64-bit d carries the whole product. With d 500, one CRTC and a window of 16 it is
    // 3553250000 >> 16 = 54218.
    const uint64_t value = (DISPLAY_CAC_FACTOR * d * d * n) >> shift;
    trinity_smc_wreg(rdev, SMC_DISPLAY_CAC, uint32_t(value));
}
