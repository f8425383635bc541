// Declarations of pieces built beside this one; replaced by their own headers when they meet.
//
// The SPLL divider table, the arbiter sets and the MC register table, and
// the CAC, DTE, TDP and power-containment tables the enable and switch
// sequences hand to the SMC. Each returns 0 or a negative error.
#pragma once

#include <cstdint>

struct vazodu_device;
struct vazodu_ps;

// ---- SPLL table, arbiter sets, MC register table ----
int si_init_smc_spll_table(vazodu_device* rdev);
int si_initial_switch_from_arb_f0_to_f1(vazodu_device* rdev);
int si_init_arb_table_index(vazodu_device* rdev);
int si_force_arb_f0(vazodu_device* rdev);
// A failure turns dynamic AC timing off.
int si_init_mc_timing_table(vazodu_device* rdev);
int si_populate_mc_reg_table(vazodu_device* rdev, vazodu_ps* boot_state);
int si_upload_mc_reg_table(vazodu_device* rdev, vazodu_ps* new_state);

// ---- CAC, DTE, TDP limits and power containment ----
int si_initialize_smc_cac_tables(vazodu_device* rdev);
int si_initialize_hardware_cac_manager(vazodu_device* rdev);
int si_initialize_smc_dte_tables(vazodu_device* rdev);
int si_populate_smc_tdp_limits(vazodu_device* rdev);
int si_populate_smc_tdp_limits_2(vazodu_device* rdev);
int si_enable_power_containment(vazodu_device* rdev, vazodu_ps* state, bool enable);
int si_enable_smc_cac(vazodu_device* rdev, vazodu_ps* state, bool enable);
