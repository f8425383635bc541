// The thermal comparator, fan controller, throttle and spread-spectrum
// registers of BONAIRE and HAWAII in the SMC register space
// (trinity_smc_rreg/wreg), and the DiDT blocks behind the DIDT pair
// (cik_didt_rreg/wreg). The fan and throttle fields are those of the
// Southern Islands registers.
#pragma once

#include "asic/r600/regs.h"
#include "asic/si/si_pm_regs.h"
#include "host/lib/reg.h"

namespace ci_pm {

inline constexpr uint32_t GENERAL_PWRMGT = 0xC0200000;
using si_pm::DYN_SPREAD_SPECTRUM_EN;
using si_pm::THERMAL_PROTECTION_DIS;
inline constexpr uint32_t CG_SPLL_SPREAD_SPECTRUM = 0xC0500164;
using si_pm::SSEN;

inline constexpr uint32_t CG_THERMAL_STATUS = 0xC0300008;
using si_pm::FDO_PWM_DUTY;
inline constexpr uint32_t CG_THERMAL_INT = 0xC030000C;
using r600::DIG_THERM_INTH;
using r600::DIG_THERM_INTL;
inline constexpr uint32_t THERM_INT_MASKS = r600::THERM_INT_MASK_HIGH.mask() | r600::THERM_INT_MASK_LOW.mask();
inline constexpr uint32_t CG_MULT_THERMAL_CTRL = 0xC0300010;
using si_pm::TEMP_SEL;
inline constexpr uint32_t CG_FDO_CTRL0 = 0xC0300064;
using si_pm::FDO_STATIC_DUTY;
inline constexpr uint32_t CG_FDO_CTRL1 = 0xC0300068;
using si_pm::FMAX_DUTY100;
inline constexpr uint32_t CG_FDO_CTRL2 = 0xC030006C;
using si_pm::FDO_PWM_MODE;
using si_pm::TACH_PWM_RESP_RATE;
using si_pm::TMIN;
inline constexpr uint32_t CG_TACH_CTRL = 0xC0300070;
using si_pm::EDGE_PER_REV;

// The DiDT blocks: control (bit 0 enables), two limits and three weights
// from each base.
inline constexpr uint32_t DIDT_SQ = 0x00, DIDT_DB = 0x20, DIDT_TD = 0x40, DIDT_TCP = 0x60;
inline constexpr uint32_t DIDT_CTRL0 = 0x00, DIDT_CTRL1 = 0x01, DIDT_CTRL2 = 0x02;
inline constexpr uint32_t DIDT_WEIGHT0_3 = 0x10, DIDT_WEIGHT4_7 = 0x11, DIDT_WEIGHT8_11 = 0x12;
inline constexpr field DIDT_CTRL_EN{0, 1};

}  // namespace ci_pm
