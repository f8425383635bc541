// The dynamic-power-management entries of CAYMAN on its RV770-type SMC:
// setup, enable in its fixed order, disable back to the boot state and
// arbiter set F0, the switch through a halted SMC followed by the power
// limits of the new state, and the small routines they share.
#pragma once

#include <cstdint>

struct vazodu_device;
struct vazodu_ps;

namespace ni_smc {

// Where the SMC firmware's header tells the driver to put things.
inline constexpr uint16_t HEADER_SOFT_REGISTERS = 0x108;
inline constexpr uint16_t HEADER_STATE_TABLE = 0x10C;
inline constexpr uint16_t HEADER_FAN_TABLE = 0x110;
inline constexpr uint16_t HEADER_CAC_TABLE = 0x114;
inline constexpr uint16_t HEADER_MC_REGISTER_TABLE = 0x120;
inline constexpr uint16_t HEADER_ARB_TABLE = 0x12C;
inline constexpr uint16_t HEADER_SPLL_TABLE = 0x130;

}  // namespace ni_smc

void ni_dpm_setup_asic(vazodu_device* rdev);
// 0, -22 when the SMC already runs (or init left nothing to run), or the
// failing step's error after its "failed" line.
int ni_dpm_enable(vazodu_device* rdev);
void ni_dpm_disable(vazodu_device* rdev);
// The power manager's requested state, adjusted by pre-set, into force.
int ni_dpm_set_power_state(vazodu_device* rdev);

// Only the lowest level until the switch is done: 0 or -22.
int ni_restrict_performance_levels_before_switch(vazodu_device* rdev);
// The requested state's TDP limits given to the halted SMC.
int ni_power_control_set_level(vazodu_device* rdev);
// The table addresses of the firmware's header: 0, or the first read's
// error (-22 for an address outside the SRAM).
int ni_process_firmware_header(vazodu_device* rdev);
void ni_dynamic_pcie_gen2(vazodu_device* rdev, bool enable);
void ni_program_response_times(vazodu_device* rdev);
