// What the SI power information's initialisation is built from: the BIOS
// power states of up to five levels, the per-chip PowerTune and thermal-model
// selections (constant data) and the rules that pick them by PCI device id.
#pragma once

#include <cstdint>

#include "asic/si/si_dpm.h"

struct vazodu_device;

// ---- the BIOS power states ----

// The states of the power table into the device's state array, each with an
// ni_ps of 1 to SI_MAX_LEVELS levels; what a level teaches the whole table
// (ACPI voltages and generation, the highest VDDC, the boot clocks and
// voltages, the AC maximum) lands in the power info. A state that names no
// usable level, or a level without an engine or memory clock, is left out.
// -EINVAL without the table, for array headers outside it or entry sizes
// shorter than the fields read, for a state the power-mode reader found
// without clock modes, and when no boot state is left; -ENOMEM.
int si_parse_power_states(vazodu_device* rdev);

// The engine and memory clocks of the device's VCE states from the
// clock-info entries they name; an index outside the array leaves 0.
void si_read_vce_state_clocks(vazodu_device* rdev);

// ---- per-chip constants ----

// The compute units every SMC level runs with: 10 or 8 on some VERDE parts,
// else 0.
uint32_t si_max_powered_cu(uint32_t family, uint16_t device_id);

// The memory that only runs without stutter mode.
bool si_memory_without_stutter(vazodu_device* rdev);

struct si_powertune_selection {
    const si_powertune_data* powertune;
    const si_cac_config_reg* cac_weights;
    const si_cac_config_reg* lcac_config;
    const si_cac_config_reg* cac_override;
    const si_dte_data* dte;
    bool dte_from_limits;          // r values recomputed from the TDP limits
    bool force_dte;                // the variant runs DTE whatever its data says
    bool check_dte_disabled;       // the family default that must not enable DTE
};
// The chip's selection; false for a family outside TAHITI..HAINAN.
bool si_select_powertune(uint32_t family, uint16_t device_id, si_powertune_selection* out);

// The PowerTune and DTE defaults of the power info from the selection of the
// device's chip, with the DTE r values recomputed from the TDP limits where
// the variant asks for it. Prints what it refuses and never fails.
void si_init_powertune(vazodu_device* rdev);

// `dte`'s r values from the TDP (p1) and near-TDP (p2) limits in watts:
// false, `dte` untouched, when p2 is 0 or above p1.
bool si_dte_from_limits(si_dte_data* dte, uint32_t p1, uint32_t p2);

// Entries of a CAC register sequence before its end marker.
uint32_t si_cac_sequence_length(const si_cac_config_reg* seq);
