// The DPM private record of the Evergreen and BTC chips and its accessor.
// The record begins with the RV7xx one, so the RV7xx routines work on it
// unchanged through rv770_get_pi; the Northern Islands and later records
// begin with this one in turn.
#pragma once

#include <cstddef>
#include <cstdint>

#include "asic/rv770/dpm.h"
#include "device/vazodu.h"
#include "display/atom/voltage.h"

inline constexpr uint32_t EVERGREEN_MAX_VOLTAGE_ENTRIES = 32;
inline constexpr uint32_t CYPRESS_MC_REGISTER_COUNT = 16;
inline constexpr uint32_t CYPRESS_MC_ENTRY_COUNT = 16;

// A voltage rail's steps from the video BIOS, each with the GPIO pattern
// that selects it.
using voltage_step_table = atom_voltage_table;
static_assert(ATOM_MAX_VOLTAGE_ENTRIES == EVERGREEN_MAX_VOLTAGE_ENTRIES);

// The memory controller's register values per memory-clock band: each
// register is a pair of addresses (dword indices), the first the one the SMC
// writes, the second where the value was measured; the valid mask marks the
// registers whose values differ between bands. Cypress and BTC keep 16
// registers, CAYMAN 32 (of which only the first 16 can be marked valid).
template <uint32_t Registers>
struct evergreen_mc_reg_table {
  static constexpr uint32_t REGISTERS = Registers;
  uint8_t last; // registers in use
  uint8_t num_entries;
  uint16_t valid_flag;
  struct entry {
    uint32_t mclk_max;
    uint32_t mc_data[Registers];
  } mc_reg_table_entry[CYPRESS_MC_ENTRY_COUNT];
  struct address {
    uint16_t s0; // first: what the SMC programs
    uint16_t s1; // second: where the value comes from
  } mc_reg_address[Registers];
};
inline constexpr uint32_t NI_MC_REGISTER_COUNT = 32;
using cypress_mc_reg_table = evergreen_mc_reg_table<CYPRESS_MC_REGISTER_COUNT>;
using ni_mc_reg_table = evergreen_mc_reg_table<NI_MC_REGISTER_COUNT>;

struct evergreen_power_info {
  rv7xx_power_info rv7xx;
  bool vddci_control;
  bool dynamic_ac_timing; // per-level MC register sets in use
  bool ls_clock_gating;   // memory light sleep
  bool sclk_deep_sleep;   // graphics light sleep
  bool memory_transition;
  bool dll_default_on;
  bool uvd_enabled_handshake;
  bool uvd_enabled;
  uint16_t acpi_vddci;
  uint8_t mvdd_high_index;
  uint8_t mvdd_low_index;
  uint32_t mclk_edc_wr_enable_threshold;
  cypress_mc_reg_table mc_reg_table;
  voltage_step_table vddc_voltage_table;
  voltage_step_table vddci_voltage_table;
  uint32_t mc_arb_saved[4];
  bool ulv_supported;
  // BTC: the set-up's memory program load failed (DPM is then not started
  // over memory the program never trained).
  bool mc_load_failed;
  rv7xx_pl *ulv_pl;
  uint32_t activity_targets[2][4];
  uint32_t mc_reg_table_start;
  vazodu_ps current_rps;
  rv7xx_ps current_ps;
  vazodu_ps requested_rps;
  rv7xx_ps requested_ps;
};

static_assert(offsetof(evergreen_power_info, rv7xx) == 0,
              "the RV7xx routines read the record's start");

// The device's DPM private record as the Evergreen record: the same pointer
// rv770_get_pi returns.
evergreen_power_info *evergreen_get_pi(vazodu_device *rdev);
