// The registers and field writes TRINITY's DPM files share: the direct
// power-management registers both the enable/disable steps and the state
// switch touch, and a read-modify-write of one field, directly or in the
// SMC space.
#pragma once

#include <cstdint>

#include "asic/ni/ni.h"
#include "device/vazodu.h"
#include "host/lib/reg.h"

namespace trinity_dpm {

inline constexpr reg32 SCLK_PWRMGT_CNTL{0x678};
inline constexpr field GFX_POWER_GATING_ENABLE{2, 1};
inline constexpr field GFX_CLK_GATING_ENABLE{7, 1};
inline constexpr reg32 TARGET_AND_CURRENT_PROFILE_INDEX{0x684};
inline constexpr field TARGET_INDEX{0, 4};
inline constexpr field CURRENT_INDEX{4, 4};
inline constexpr reg32 GRBM_GFX_FLUSH{0x98F8};

inline void mask_bits(vazodu_device* rdev, reg32 r, field f, uint32_t value)
{
    wreg(rdev, r, f.set(rreg(rdev, r), value));
}

inline void smc_field(vazodu_device* rdev, uint32_t reg, field f, uint32_t value)
{
    trinity_smc_wreg(rdev, reg, f.set(trinity_smc_rreg(rdev, reg), value));
}

}  // namespace trinity_dpm
