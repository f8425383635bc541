// The SMC's index/data pair of ARUBA and the later families, and the two
// TRINITY hooks that stand on it and beside it: the temperature sensor and
// the VCE clock.
#include "asic/ni/ni.h"

#include "device/vazodu.h"
#include "display/atom/clock_control.h"
#include "host/lib/errno.h"
#include "host/lib/reg.h"
#include "host/time.h"

namespace {

constexpr reg32 SMC_IND_INDEX{0x200};
constexpr reg32 SMC_IND_DATA{0x204};
constexpr uint32_t SMC_THERMAL_SENSOR = 0x1F390;
constexpr field SENSOR_READING{0, 11};
constexpr uint32_t SENSOR_FRACTION_BITS = 3;
constexpr int SENSOR_OFFSET_C = 49;

constexpr reg32 CG_ECLK_CNTL{0x620};
constexpr uint32_t ECLK_DIVIDER_MASK = 0x17F;   // bit 8 and bits 6:0
constexpr reg32 CG_ECLK_STATUS{0x624};
constexpr field ECLK_STATUS{0, 1};
constexpr int ECLK_POLLS = 100;
constexpr uint32_t ECLK_POLL_MS = 10;

// Whether the VCE clock reported stable within the polls.
bool wait_eclk_stable(vazodu_device* rdev)
{
    for (int i = 0; i < ECLK_POLLS; i++) {
        if (ECLK_STATUS.get(rreg(rdev, CG_ECLK_STATUS)))
            return true;
        sleep_ms(ECLK_POLL_MS);
    }
    return false;
}

}  // namespace

uint32_t trinity_smc_rreg(vazodu_device* rdev, uint32_t reg)
{
    return index_data_rreg(rdev, {SMC_IND_INDEX, SMC_IND_DATA}, reg);
}

void trinity_smc_wreg(vazodu_device* rdev, uint32_t reg, uint32_t value)
{
    index_data_wreg(rdev, {SMC_IND_INDEX, SMC_IND_DATA}, reg, value);
}

int trinity_get_temperature(vazodu_device* rdev)
{
    const int reading = int(SENSOR_READING.get(trinity_smc_rreg(rdev, SMC_THERMAL_SENSOR)) >> SENSOR_FRACTION_BITS);
    return (reading - SENSOR_OFFSET_C) * 1000;
}

int trinity_set_vce_clocks(vazodu_device* rdev, uint32_t /*evclk*/, uint32_t ecclk)
{
    atom_clock_dividers dividers{};
    const int r = vazodu_atom_get_clock_dividers(rdev, COMPUTE_ENGINE_PLL_PARAM, ecclk, false, &dividers);
    if (r)
        return r;
    if (!wait_eclk_stable(rdev))
        return -ETIMEDOUT;
    wreg(rdev, CG_ECLK_CNTL, (rreg(rdev, CG_ECLK_CNTL) & ~ECLK_DIVIDER_MASK) | (dividers.post_div & ECLK_DIVIDER_MASK));
    return wait_eclk_stable(rdev) ? 0 : -ETIMEDOUT;
}
