/*
 * Wires the power controller's registers into the device's register file. Status reads are
 * computed from the stored level registers and the busy flag at the moment of the read, so nothing
 * needs refreshing when a level is reprogrammed or the knob moves. install does the wiring, and
 * outside families 28 to 34 it returns early and leaves device_ as it was. level_engine_clock
 * later follows that pointer to decode the stored level and step registers.
 */
#include "sim/gpu/r600/power_ctl.h"

#include "asic/r600/dpm_regs.h"
#include "sim/gpu/generations.h"
#include "sim/gpu/registers.h"

namespace sim::gpu {

namespace {

using namespace r600_dpm;

constexpr uint32_t FIRST_FAMILY = 28, LAST_FAMILY = 34;
constexpr uint32_t FIRST_IGP_FAMILY = 33;
constexpr uint32_t RUNNING_LEVELS = 3;   // the context-switch level is never chosen by load
constexpr uint32_t LEVELS = 4;
constexpr uint64_t REFERENCE_10KHZ = 2700;
// From RV670 on a step's feedback divider field holds half the divider.
constexpr uint32_t FIRST_HALVED_FEEDBACK_FAMILY = 30;
constexpr uint32_t POST_DIV_LO_BITS = 4, POST_DIV_LO_MASK = 0xF;

// Walks the levels upward: the first enabled one is taken, and a later one replaces it only when
// busy. With levels 0 and 2 enabled, idle gives 0 and busy gives 2; with none enabled the result
// is 0.
uint32_t chosen_level(const register_file& r, bool busy)
{
    uint32_t chosen = 0;
    bool found = false;
    for (uint32_t level = 0; level < RUNNING_LEVELS; level++) {
        if (!LEVEL_ENABLE.get(r.get(level_register(level))))
            continue;
        if (!found || busy)
            chosen = level;
        found = true;
    }
    return chosen;
}

}  // namespace

void r600_power_controller::install(device& d)
{
    if (d.family() < FIRST_FAMILY || d.family() > LAST_FAMILY)
        return;
    device_ = &d;
    register_file& r = d.regs();
    r.on_write(CG_SPLL_FUNC_CNTL, [&r](uint32_t v) {
        // The register still holds the old value here, since a write handler replaces the plain
        // store, so the comparison has to come before the set.
        const bool moved = SPLL_BYPASS_EN.get(v) != SPLL_BYPASS_EN.get(r.get(CG_SPLL_FUNC_CNTL));
        r.set(CG_SPLL_FUNC_CNTL, SPLL_CHG_STATUS.set(v, moved ? 1 : 0));
    });
    r.on_read(TARGET_AND_CURRENT_PROFILE_INDEX, [this, &r] {
        uint32_t v = r.get(TARGET_AND_CURRENT_PROFILE_INDEX);
        const uint32_t level = GLOBAL_PWRMGT_EN.get(r.get(GENERAL_PWRMGT)) ? chosen_level(r, busy_) : 0;
        v = TARGET_PROFILE_INDEX.set(v, level);
        return CURRENT_PROFILE_INDEX.set(v, level);
    });
    r.on_write(CG_RLC_REQ_AND_RSP, [&r](uint32_t v) {
        const uint32_t rsp = RLC_REQ.get(v) == RLC_REQ_GFX_OFF ? RLC_RSP_DONE : 0;
        r.set(CG_RLC_REQ_AND_RSP, RLC_RSP.set(v, rsp));
    });
    if (d.family() < FIRST_IGP_FAMILY)
        return;
    r.on_read(FVTHROT_STATUS_REG0, [this, &r] {
        const uint32_t us0 = r.get(FVTHROT_FB_US_REG0), range = r.get(FVTHROT_FBDIV_RANGE);
        uint32_t fb;
        if (FORCE_FEEDBACK_DIV.get(us0))
            fb = FORCED_FBDIV.get(us0);
        else if (range)
            fb = busy_ ? FBDIV_RANGE_HIGH.get(range) : FBDIV_RANGE_LOW.get(range);
        else
            fb = STARTING_FEEDBACK_DIV.get(r.get(FVTHROT_FB_US_REG1));
        return CURRENT_FEEDBACK_DIV.set(r.get(FVTHROT_STATUS_REG0), fb);
    });
}

uint32_t r600_power_controller::level_engine_clock(uint32_t level) const
{
    if (!device_ || level >= LEVELS)
        return 0;
    const auto lock = device_->model_lock();
    const register_file& r = device_->regs();
    const uint32_t step = LEVEL_SCLK_INDEX.get(r.get(level_register(level)));
    // The range test comes first, so an index past the step table never picks a register.
    if (step >= SCLK_STEPS || !STEP_ENABLE.get(r.get(sclk_step_part2(step))))
        return 0;
    const uint32_t dividers = r.get(sclk_step_part1(step));
    const uint32_t post_field = STEP_POST_DIV.get(dividers);
    // The low four bits and the bits above them are added with 2, so a field of 0x21 gives 1 + 2 +
    // 2 = 5.
    const uint64_t post = STEP_POST_DIV_EN.get(r.get(sclk_step_part2(step)))
                              ? (post_field & POST_DIV_LO_MASK) + (post_field >> POST_DIV_LO_BITS) + 2
                              : 1;
    const uint32_t scale = device_->family() >= FIRST_HALVED_FEEDBACK_FAMILY ? 1 : 0;
    const uint64_t feedback = uint64_t(STEP_FB_DIV.get(dividers)) << scale;
    const uint64_t reference = STEP_REF_DIV.get(dividers) + 1;
    // Multiplying before dividing keeps the precision: feedback 100, reference field 0 and post 5
    // give 2700 * 100 / (1 * 5) = 54000, which is 540 MHz.
    return uint32_t(REFERENCE_10KHZ * feedback / (reference * post));
}

r600_power_controller* power_controller_of(device& d)
{
    return d.find_part<r600_power_controller>();
}

}  // namespace sim::gpu
