// The side programming of a power-state switch on families 18 to 26: the
// state's voltage, the engine clock's reduced-speed divider, the dynamic
// back-bias, the host path's dynamic clock, the voltage drop and the lanes.
#include "asic/r100/rs600.h"

#include "asic/r100/rs600_regs.h"
#include "display/atom/voltage.h"
#include "host/time.h"

using namespace rs600;

namespace {

// The misc word of a power state.
constexpr field MISC_VOLTAGE_DROP{2, 1};
constexpr field MISC_REDUCED_SPEED_SCLK{8, 1};
constexpr field MISC_DYNAMIC_VOLTAGE{9, 1};
constexpr field MISC_DIV_BY_2{23, 1};
constexpr field MISC_DIV_BY_4{24, 1};
constexpr field MISC_DYN_HDP_BLOCK{25, 1};
constexpr uint8_t VDDC_RAIL = 1;

uint32_t reduced_speed(uint32_t misc)
{
    if (!MISC_REDUCED_SPEED_SCLK.get(misc))
        return SCLK_FULL_SPEED;
    if (MISC_DIV_BY_2.get(misc))
        return SCLK_DIV_BY_2;
    if (MISC_DIV_BY_4.get(misc))
        return SCLK_DIV_BY_4;
    return 0;
}

uint32_t backbias(uint32_t value, uint32_t misc, uint32_t delay)
{
    if (!MISC_DYNAMIC_VOLTAGE.get(misc))
        return BACKBIAS_EN.set(value, 0);
    if (delay)
        return value | BACKBIAS_EN.mask() | BACKBIAS_DIS_WAIT.mask() | BACKBIAS_DELAY.make(delay);
    return BACKBIAS_EN.set(BACKBIAS_DIS_WAIT.set(value, 0), 1);
}

}  // namespace

void rs600_pm_misc(vazodu_device* rdev)
{
    const vazodu_pm& pm = rdev->pm;
    const int index = pm.requested_power_state_index;
    if (index < 0 || index >= pm.num_power_states)
        return;
    const vazodu_power_state& ps = pm.power_state[index];
    if (!ps.num_clock_modes)
        return;
    const uint32_t misc = ps.misc;
    const vazodu_voltage& voltage = ps.clock_info[0].voltage;

    if (voltage.type == VOLTAGE_GPIO)
        r100_pm_set_gpio_voltage(rdev, voltage, misc);
    else if (voltage.type == VOLTAGE_VDDC)
        vazodu_atom_set_voltage(rdev, voltage.vddc_id, VDDC_RAIL);

    const uint32_t dividers = rreg_pll(rdev, PLL_SCLK_DIVIDER_CNTL);
    wreg_pll(rdev, PLL_SCLK_DIVIDER_CNTL,
             SCLK_REDUCED_SPEED.set(dividers, 0) | SCLK_REDUCED_SPEED.make(reduced_speed(misc)));
    wreg_pll(rdev, PLL_DYN_BACKBIAS_CNTL, backbias(rreg_pll(rdev, PLL_DYN_BACKBIAS_CNTL), misc, voltage.delay));
    wreg_pll(rdev, PLL_HDP_DYN_CNTL,
             HDP_FORCE_ON.set(rreg_pll(rdev, PLL_HDP_DYN_CNTL), !MISC_DYN_HDP_BLOCK.get(misc)));
    wreg_pll(rdev, PLL_VOLTAGE_DROP_CNTL,
             VOLTAGE_DROP_EN.set(rreg_pll(rdev, PLL_VOLTAGE_DROP_CNTL), MISC_VOLTAGE_DROP.get(misc)));
    r100_pm_set_requested_lanes(rdev);
}
