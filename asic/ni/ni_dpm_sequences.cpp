// CAYMAN's DPM entries: the clock registers saved at setup, enable in its
// fixed order (clock-gating defaults, voltage and MC register tables, the
// SMC firmware and its tables, CAC and TDP limits, then DPM), disable back
// to the boot state with the arbiter on F0, and the switch through a halted
// SMC with CAC and power containment off around it.
#include "asic/ni/ni_dpm_sequences.h"

#include "asic/ni/btc_dpm.h"
#include "asic/evergreen/cypress_dpm.h"
#include "asic/evergreen/evergreen.h"
#include "asic/evergreen/mc_reg_table.h"
#include "asic/ni/ni_cac.h"
#include "asic/ni/ni_dpm.h"
#include "asic/evergreen/pcie_pm.h"
#include "asic/r600/dpm.h"
#include "asic/rv770/dpm_regs.h"
#include "asic/rv770/smc.h"
#include "device/vazodu.h"
#include "host/lib/errno.h"
#include "host/lib/heap.h"
#include "host/log.h"
#include "host/time.h"

using namespace rv770_dpm;

namespace {

constexpr rv770_smc::smc_message MSG_RESET_TO_DEFAULTS = rv770_smc::smc_message(132);
constexpr rv770_smc::smc_message MSG_ENABLE_LEVELS_UP_TO = rv770_smc::smc_message(130);
// Holds the argument of the next message, so it has to be written before the message that uses it
// is sent.
constexpr reg32 SMC_MSG_ARG{0x81C};
constexpr reg32 SMC_RESET_STATUS{0x6B28};
constexpr field SMC_RESET_BUSY{0, 2};
constexpr uint32_t RESET_SETTLE_US = 100;

constexpr reg32 MC_ARB_BURST_TIME{0x2808};
// The arbiter table's first dword names the set in force in its top byte.
constexpr field ARB_CURRENT_SET{24, 8};
// The arbiter-table sets the driver state's levels use start after the
// boot, ACPI and ULV sets.
constexpr uint32_t ARB_FIRST_DRIVER_SET = 3;

constexpr uint16_t SOFT_REG_MVDD_CHANGE_TIME = 0x68;
constexpr uint16_t SOFT_REG_MCLK_SWITCH_LIMIT = 0x78;
constexpr uint16_t SOFT_REG_MC_BLOCK_DELAY = 0x84;
constexpr uint16_t SOFT_REG_UVD_STATE = 0x9C;
constexpr uint32_t MC_BLOCK_DELAY = 170;
// The limit is written as 460 % of the reference clock's value. A reference of 2700 (27 MHz in 10
// kHz units) gives 2700 x 460 / 100 = 12420.
constexpr uint32_t MCLK_SWITCH_LIMIT_PERCENT = 460;

constexpr reg32 BIF_CLIENT_REQ_CNTL{0x7F4};
constexpr uint8_t BIF_GEN2_REQUEST = 0x0D;
// Both bits have to be set before the link speed register is changed; one alone does not count.
constexpr uint32_t GEN2_PARTNER_BOTH = (1u << 23) | (1u << 24);
constexpr uint32_t GEN2_HW_SPEED_AND_STRAP = 0x3000;
constexpr uint32_t GEN2_OFF_CLEAR = 0x3001;
// The pulse and the final value differ in bit 21 alone. GEN2_ON_KEEP drops bits 12, 13 and 21 of
// the value read, then GEN2_ON sets bits 0 and 12 again.
constexpr uint32_t GEN2_ON_PULSE = 0x201001, GEN2_ON = 0x1001, GEN2_ON_KEEP = 0xFFDFCFFF;

// Prints the failing step's name and passes its error on.
int step(int r, const char* name)
{
    if (r)
        print_log("DRM Error %s failed\n", name);
    return r;
}

// The checks run from the outside in, so a null state or a state without its private part gives
// false instead of being dereferenced. Callers use it before they hand a state to code that reads
// its levels.
bool has_levels(const vazodu_ps* ps)
{
    return ps && ps->ps_priv && static_cast<const ni_ps*>(ps->ps_priv)->performance_level_count > 0;
}

bool is_uvd_state(const vazodu_ps* ps)
{
    // A state counts as UVD through its class bits or through a nonzero video clock, so one that
    // carries a vclk or dclk without a UVD class is still reported to the SMC as UVD.
    return r600_is_uvd_state(ps->class_, ps->class2) || ps->vclk || ps->dclk;
}

// The SMC's MC register sets of a state's levels, as one memory clock per
// level.
uint32_t level_mclks(vazodu_ps* ps, uint32_t* mclks)
{
    const ni_ps* n = ni_get_ps(ps);
    // Bounded by the state's own count alone, so the caller's array needs NI_MAX_LEVELS entries
    // and the count must not exceed that.
    for (uint32_t i = 0; i < n->performance_level_count; i++)
        mclks[i] = n->performance_levels[i].mclk;
    return n->performance_level_count;
}

// Enabling passes populate as true with the boot state, and a switch passes false with the new
// state. Both paths build the table in a zeroed scratch image, which is freed whether or not the
// call succeeds.
int mc_reg_table_for(vazodu_device* rdev, vazodu_ps* ps, bool populate)
{
    const ni_power_info* ni = ni_get_pi(rdev);
    uint32_t mclks[NI_MAX_LEVELS];
    const uint32_t n = level_mclks(ps, mclks);
    uint8_t* image = static_cast<uint8_t*>(kzalloc(mc_reg_image::NI_BYTES));
    if (!image)
        return -ENOMEM;
    const int r = populate ? ni_populate_mc_reg_table(rdev, ni->mc_reg_table, mclks, n, image)
                           : ni_upload_mc_reg_table(rdev, ni->mc_reg_table, mclks, n, image);
    kfree(image);
    return r;
}

int read_table_address(vazodu_device* rdev, uint16_t header, uint16_t* address)
{
    uint32_t value = 0;
    const int r = cypress_read_table_address(rdev, header, &value);
    // The reader returns 32 bits while the power info keeps 16-bit addresses, so the low half is
    // stored. On an error the old address stays.
    if (!r)
        *address = uint16_t(value);
    return r;
}

// The two gating kinds have separate flags, so either sequence can be skipped without the other.
// Callers pass matching on or off sequences for both.
void apply_gating(vazodu_device* rdev, btc_cg_sequence gfx, btc_cg_sequence mg)
{
    const rv7xx_power_info* pi = rv770_get_pi(rdev);
    if (pi->gfx_clock_gating)
        btc_apply_clock_gating_sequence(rdev, gfx);
    if (pi->mg_clock_gating)
        btc_apply_clock_gating_sequence(rdev, mg);
}

// Message 132 takes the SMC back to its defaults; 0x6B28 tells when it has.
void reset_smc_to_defaults(vazodu_device* rdev)
{
    // The first mask is cleared and the second set, so this turns global power management off
    // before the SMC is told to drop its state.
    wreg_mask(rdev, GENERAL_PWRMGT, GLOBAL_PWRMGT_EN.mask(), 0);
    (void)rv770_send_msg_to_smc(rdev, MSG_RESET_TO_DEFAULTS);
    // Waits at most usec_timeout rounds of 1 us. Any value of the two-bit field other than 1 ends
    // the wait, and a timeout is not reported: the settle delay and the stop below follow in
    // either case.
    for (uint32_t i = 0; i < rdev->usec_timeout; i++) {
        if (SMC_RESET_BUSY.get(rreg(rdev, SMC_RESET_STATUS)) != 1)
            break;
        delay_us(1);
    }
    delay_us(RESET_SETTLE_US);
    rv770_reset_smc_and_stop_clock(rdev);
}

// The arbiter back on F0 unless it already is; an arbiter table the SMC
// cannot be read at leaves it where it is.
void return_arbiter_to_f0(vazodu_device* rdev)
{
    const ni_power_info* ni = ni_get_pi(rdev);
    uint32_t value = 0;
    if (rv770_read_smc_sram_dword(rdev, ni->arb_table_start, &value, ni->eg.rv7xx.sram_end))
        return;
    // A dword of 0x0B000000 gives 11, which is F1, so F1's timings are copied to F0 and F0 becomes
    // active. 0x0A000000 gives 10, F0 itself, and nothing is written.
    const uint32_t current = ARB_CURRENT_SET.get(value);
    if (current != NI_ARB_F0)
        (void)ni_copy_and_switch_arb_sets(rdev, current, NI_ARB_F0);
}

}  // namespace

// Has to run after the power info exists and before ni_dpm_enable, because the SMC state table is
// built from the clock registers saved here. Without a power info it does nothing.
void ni_dpm_setup_asic(vazodu_device* rdev)
{
    evergreen_power_info* eg = evergreen_get_pi(rdev);
    if (!eg)
        return;
    // A failed memory controller firmware load is logged and the setup goes on, so the registers
    // below are saved regardless.
    if (ni_mc_load_microcode(rdev))
        print_log("DRM Error Failed to load MC firmware!\n");
    ni_read_clock_registers(rdev);
    // The slots are fixed: timing, timing 2, refresh rate, burst time. They are read here while
    // the arbiter has not yet been moved to F1 by ni_dpm_enable.
    eg->mc_arb_saved[0] = rreg(rdev, MC_ARB_DRAM_TIMING);
    eg->mc_arb_saved[1] = rreg(rdev, MC_ARB_DRAM_TIMING2);
    eg->mc_arb_saved[2] = rreg(rdev, MC_ARB_RFSH_RATE);
    eg->mc_arb_saved[3] = rreg(rdev, MC_ARB_BURST_TIME);
    (void)rv770_get_memory_type(rdev);
    rv770_get_pcie_gen2_status(rdev);
    wreg_mask(rdev, GENERAL_PWRMGT, 0, STATIC_PM_EN.mask());
}

// Looks up where the uploaded firmware keeps its tables, so it must follow the firmware upload and
// precede each step that writes to one of them. The first failing read ends it, with the addresses
// found so far already stored.
int ni_process_firmware_header(vazodu_device* rdev)
{
    ni_power_info* ni = ni_get_pi(rdev);
    rv7xx_power_info* pi = &ni->eg.rv7xx;
    uint16_t mc_table = 0;
    int r;
    if ((r = read_table_address(rdev, ni_smc::HEADER_STATE_TABLE, &pi->state_table_start)) ||
        (r = read_table_address(rdev, ni_smc::HEADER_SOFT_REGISTERS, &pi->soft_regs_start)) ||
        (r = read_table_address(rdev, ni_smc::HEADER_MC_REGISTER_TABLE, &mc_table)))
        return r;
    ni->eg.mc_reg_table_start = mc_table;
    if ((r = read_table_address(rdev, ni_smc::HEADER_FAN_TABLE, &ni->fan_table_start)) ||
        (r = read_table_address(rdev, ni_smc::HEADER_ARB_TABLE, &ni->arb_table_start)) ||
        (r = read_table_address(rdev, ni_smc::HEADER_CAC_TABLE, &ni->cac_table_start)) ||
        (r = read_table_address(rdev, ni_smc::HEADER_SPLL_TABLE, &ni->spll_table_start)))
        return r;
    return 0;
}

void ni_program_response_times(vazodu_device* rdev)
{
    // Without a reference clock query the clock is 0 and so is the switch limit below. The product
    // is formed in 64 bits because a clock above about 9.3 million would overflow 32 bits when
    // multiplied by 460.
    const uint32_t xclk = rdev->asic->get_ref_clock ? rdev->asic->get_ref_clock(rdev) : 0;
    (void)rv770_write_smc_soft_register(rdev, SOFT_REG_MVDD_CHANGE_TIME, 1);
    rv770_program_response_times(rdev);
    (void)rv770_write_smc_soft_register(rdev, SOFT_REG_MC_BLOCK_DELAY, MC_BLOCK_DELAY);
    (void)rv770_write_smc_soft_register(rdev, SOFT_REG_MCLK_SWITCH_LIMIT,
                                        uint32_t(uint64_t(xclk) * MCLK_SWITCH_LIMIT_PERCENT / 100));
}

// Works on two levels: the link speed register changes when both partner bits are set, while the
// enable bit in GENERAL_PWRMGT follows the argument in either case.
void ni_dynamic_pcie_gen2(vazodu_device* rdev, bool enable)
{
    const rv7xx_power_info* pi = rv770_get_pi(rdev);
    uint32_t v = rreg_pcie_port(rdev, PCIE_LC_SPEED_CNTL);
    if ((v & GEN2_PARTNER_BOTH) == GEN2_PARTNER_BOTH) {
        // Replaces the low byte of the register, for boards that did not boot at gen2 speed.
        if (!pi->boot_in_gen2)
            wreg_mask(rdev, BIF_CLIENT_REQ_CNTL, 0xFF, BIF_GEN2_REQUEST);
        if (enable) {
            // Bit 21 is raised for 10 us and then dropped. Both writes start from the value read
            // at the top, so the second does not depend on what the register holds after the
            // first.
            wreg_pcie_port(rdev, PCIE_LC_SPEED_CNTL, (v & ~GEN2_HW_SPEED_AND_STRAP) | GEN2_ON_PULSE);
            delay_us(10);
            wreg_pcie_port(rdev, PCIE_LC_SPEED_CNTL, (v & GEN2_ON_KEEP) | GEN2_ON);
        } else {
            // When the board booted in gen2, the value read is written back unchanged; otherwise
            // bits 0, 12 and 13 are cleared.
            if (!pi->boot_in_gen2)
                v &= ~GEN2_OFF_CLEAR;
            wreg_pcie_port(rdev, PCIE_LC_SPEED_CNTL, v);
        }
    }
    if (enable)
        wreg_mask(rdev, GENERAL_PWRMGT, 0, ENABLE_GEN2PCIE.mask());
    else
        wreg_mask(rdev, GENERAL_PWRMGT, ENABLE_GEN2PCIE.mask(), 0);
}

// Brings the chip from its boot setup to SMC control. Everything the SMC reads (firmware, state,
// divider, arbiter and CAC tables, limits, soft registers) is in place before its clock starts,
// and DPM itself starts after that. Each checked step returns its own error at once.
int ni_dpm_enable(vazodu_device* rdev)
{
    ni_power_info* ni = ni_get_pi(rdev);
    vazodu_ps* boot_ps = rdev->pm.dpm.boot_ps;
    // An init that failed leaves nothing to describe to the SMC.
    if (!ni || !has_levels(boot_ps))
        return -EINVAL;
    evergreen_power_info* eg = &ni->eg;
    rv7xx_power_info* pi = &eg->rv7xx;
    if (pi->gfx_clock_gating)
        btc_apply_clock_gating_sequence(rdev, btc_cg_sequence::cg_defaults);
    // An SMC that already runs is refused, since its firmware and tables would be overwritten
    // under it.
    if (rv770_is_smc_running(rdev))
        return -EINVAL;
    if (pi->mg_clock_gating)
        btc_apply_clock_gating_sequence(rdev, btc_cg_sequence::mgcg_defaults);
    int r;
    // Voltage control goes on before the tables are built, and they come before ni_init_smc_table,
    // which puts the voltage tables into the SMC's state table.
    if (pi->voltage_control) {
        rv770_enable_voltage_control(rdev, true);
        if ((r = step(cypress_construct_voltage_tables(rdev), "cypress_construct_voltage_tables")))
            return r;
    }
    if (eg->dynamic_ac_timing)
        ni_init_mc_reg_table(rdev, &ni->mc_reg_table);
    if (pi->dynamic_ss)
        cypress_spread_spectrum(rdev, true);
    if (pi->thermal_protection)
        rv770_enable_thermal_protection(rdev, true);
    rv770_program_sample_periods(rdev);
    rv770_program_sstp(rdev);
    rv770_program_tp(rdev);
    rv770_program_git(rdev);
    rv770_program_tpc(rdev);
    cypress_set_display_gap(rdev);
    rv770_program_vc(rdev);
    if (pi->dynamic_pcie_gen2)
        ni_dynamic_pcie_gen2(rdev, true);
    if ((r = step(rv770_upload_firmware(rdev), "rv770_upload_firmware")))
        return r;
    if ((r = step(ni_process_firmware_header(rdev), "ni_process_firmware_header")))
        return r;
    // F0 keeps the boot timings while the arbiter runs from F1. ni_dpm_disable makes the opposite
    // move through return_arbiter_to_f0.
    if ((r = step(ni_copy_and_switch_arb_sets(rdev, NI_ARB_F0, NI_ARB_F1), "ni_initial_switch_from_arb_f0_to_f1")))
        return r;
    if ((r = step(ni_init_smc_table(rdev), "ni_init_smc_table")))
        return r;
    if ((r = step(ni_init_smc_spll_table(rdev), "ni_init_smc_spll_table")))
        return r;
    // Tells the SMC's arbiter table that F1 is in force, matching the switch above.
    // return_arbiter_to_f0 later reads this index to learn which set to copy from.
    if ((r = step(ni_init_arb_table_index(rdev), "ni_init_arb_table_index")))
        return r;
    if (eg->dynamic_ac_timing && (r = step(mc_reg_table_for(rdev, boot_ps, true), "ni_populate_mc_reg_table")))
        return r;
    ni_initialize_smc_cac_tables(rdev);
    if ((r = step(ni_initialize_hardware_cac_manager(rdev), "ni_initialize_hardware_cac_manager")))
        return r;
    if ((r = step(ni_populate_smc_tdp_limits(rdev, boot_ps), "ni_populate_smc_tdp_limits")))
        return r;
    // Needs the soft register address from the firmware header, and is done before the start so
    // that the SMC finds the values when it begins to run.
    ni_program_response_times(rdev);
    rv770_start_smc_and_clock(rdev);
    if ((r = step(cypress_notify_smc_display_change(rdev, false), "cypress_notify_smc_display_change")))
        return r;
    cypress_sclk_control(rdev, true);
    if (eg->memory_transition)
        cypress_mclk_control(rdev, true);
    cypress_start_dpm(rdev);
    apply_gating(rdev, btc_cg_sequence::cg_on, btc_cg_sequence::mgcg_on);
    rv770_enable_auto_throttle_source(rdev, RV770_AUTO_THROTTLE_SOURCE_THERMAL, true);
    // The boot state becomes the current one. ni_dpm_set_power_state refuses to switch until the
    // current state has levels.
    ni_update_current_ps(rdev, boot_ps);
    return 0;
}

// Undoes ni_dpm_enable while the SMC still answers, then resets it. With no power info or a
// stopped SMC there is nothing to undo and it returns at once.
void ni_dpm_disable(vazodu_device* rdev)
{
    ni_power_info* ni = ni_get_pi(rdev);
    if (!ni || !rv770_is_smc_running(rdev))
        return;
    rv7xx_power_info* pi = &ni->eg.rv7xx;
    vazodu_ps* boot_ps = rdev->pm.dpm.boot_ps;
    rv770_clear_vc(rdev);
    if (pi->thermal_protection)
        rv770_enable_thermal_protection(rdev, false);
    // Containment and CAC are switched off with the boot state as their argument, so they are
    // skipped when that state has no levels.
    if (has_levels(boot_ps)) {
        (void)ni_enable_power_containment(rdev, boot_ps, false);
        (void)ni_enable_smc_cac(rdev, boot_ps, false);
    }
    cypress_spread_spectrum(rdev, false);
    rv770_enable_auto_throttle_source(rdev, RV770_AUTO_THROTTLE_SOURCE_THERMAL, false);
    if (pi->dynamic_pcie_gen2)
        ni_dynamic_pcie_gen2(rdev, false);
    rv770_disable_thermal_interrupt(rdev);
    apply_gating(rdev, btc_cg_sequence::cg_off, btc_cg_sequence::mgcg_off);
    reset_smc_to_defaults(rdev);
    // Comes after the SMC has been reset and its clock stopped, so the SMC is not running while
    // the active set changes.
    return_arbiter_to_f0(rdev);
    if (has_levels(boot_ps))
        ni_update_current_ps(rdev, boot_ps);
}

// Lifts a forced level first, then sends message 130 with argument 1. Any answer other than OK to
// either message becomes -EINVAL, and the second is not sent if the first fails.
int ni_restrict_performance_levels_before_switch(vazodu_device* rdev)
{
    if (rv770_send_msg_to_smc(rdev, rv770_smc::SMC_MSG_NO_FORCED_LEVEL) != rv770_smc::SMC_RESULT_OK)
        return -EINVAL;
    wreg(rdev, SMC_MSG_ARG, 1);
    if (rv770_send_msg_to_smc(rdev, MSG_ENABLE_LEVELS_UP_TO) != rv770_smc::SMC_RESULT_OK)
        return -EINVAL;
    return 0;
}

// The last step of a switch: the levels are restricted again, the TDP limits are rewritten with
// the SMC halted, and the software state is set once more. It reads the requested state without
// checking it, so the power info must exist and that state must have levels.
int ni_power_control_set_level(vazodu_device* rdev)
{
    vazodu_ps* new_ps = &ni_get_pi(rdev)->eg.requested_rps;
    int r;
    if ((r = ni_restrict_performance_levels_before_switch(rdev)) || (r = rv770_halt_smc(rdev)) ||
        (r = ni_populate_smc_tdp_limits(rdev, new_ps)) || (r = rv770_resume_smc(rdev)) ||
        (r = rv770_set_sw_state(rdev)))
        return r;
    return 0;
}

// Moves the SMC from the current state to the requested one, both of which must have levels. The
// tables are rewritten between halt and resume, so the SMC does not run on a half-written state.
// The caller must have filled in the requested copy first.
int ni_dpm_set_power_state(vazodu_device* rdev)
{
    ni_power_info* ni = ni_get_pi(rdev);
    if (!ni || !has_levels(&ni->eg.requested_rps) || !has_levels(&ni->eg.current_rps))
        return -EINVAL;
    evergreen_power_info* eg = &ni->eg;
    vazodu_ps* new_ps = &eg->requested_rps;
    vazodu_ps* old_ps = &eg->current_rps;
    int r;
    if ((r = step(ni_restrict_performance_levels_before_switch(rdev),
                  "ni_restrict_performance_levels_before_switch")))
        return r;
    // Paired with the call after the resume: this one acts when the engine clock falls, the later
    // one when it rises. Both compare the new and old states, so neither copy may be changed in
    // between.
    ni_set_uvd_clock_before_set_eng_clock(rdev, new_ps, old_ps);
    // Containment goes off before CAC, and the end of the switch turns them on in the reverse
    // order.
    if ((r = step(ni_enable_power_containment(rdev, new_ps, false), "ni_enable_power_containment")) ||
        (r = step(ni_enable_smc_cac(rdev, new_ps, false), "ni_enable_smc_cac")) ||
        (r = step(rv770_halt_smc(rdev), "rv770_halt_smc")))
        return r;
    // The SMC is told whether the new state is a UVD state, and the same answer is kept in the
    // power info. This happens while it is halted, before the state itself is uploaded.
    if (eg->uvd_enabled_handshake) {
        const bool uvd = is_uvd_state(new_ps);
        (void)rv770_write_smc_soft_register(rdev, SOFT_REG_UVD_STATE, uvd ? 1 : 0);
        eg->uvd_enabled = uvd;
    }
    if ((r = step(ni_upload_sw_state(rdev, new_ps), "ni_upload_sw_state")))
        return r;
    if (eg->dynamic_ac_timing && (r = step(mc_reg_table_for(rdev, new_ps, false), "ni_upload_mc_reg_table")))
        return r;
    // Level i of the new state takes arbiter set 3 + i, so level 2 uses set 5 and the boot, ACPI
    // and ULV sets 0 to 2 stay untouched.
    if ((r = step(ni_program_memory_timing_parameters(rdev, new_ps, ARB_FIRST_DRIVER_SET),
                  "ni_program_memory_timing_parameters")) ||
        (r = step(rv770_resume_smc(rdev), "rv770_resume_smc")))
        return r;
    (void)rv770_set_sw_state(rdev);
    ni_set_uvd_clock_after_set_eng_clock(rdev, new_ps, old_ps);
    if ((r = step(ni_enable_smc_cac(rdev, new_ps, true), "ni_enable_smc_cac")) ||
        (r = step(ni_enable_power_containment(rdev, new_ps, true), "ni_enable_power_containment")) ||
        (r = step(ni_power_control_set_level(rdev), "ni_power_control_set_level")))
        return r;
    // The requested state is not recorded as the current one here; current_rps still describes the
    // old state on return.
    return 0;
}
