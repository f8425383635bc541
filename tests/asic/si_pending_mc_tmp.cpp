/*
 * Answers 0 from each of eight setup functions without reading an argument or touching the device,
 * so callers go past these steps as if they had succeeded.
 */
#include <cstdint>
struct vazodu_device; struct vazodu_ps;
int si_init_smc_spll_table(vazodu_device*) { return 0; }
int si_initial_switch_from_arb_f0_to_f1(vazodu_device*) { return 0; }
int si_init_arb_table_index(vazodu_device*) { return 0; }
int si_force_arb_f0(vazodu_device*) { return 0; }
int si_init_mc_timing_table(vazodu_device*) { return 0; }
int si_populate_mc_reg_table(vazodu_device*, vazodu_ps*) { return 0; }
int si_upload_mc_reg_table(vazodu_device*, vazodu_ps*) { return 0; }
int si_program_memory_timing_parameters(vazodu_device*, vazodu_ps*, uint32_t) { return 0; }
