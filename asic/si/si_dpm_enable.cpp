// Southern Islands DPM brought up and down: the set-up that saves the clock
// registers, the enable sequence (power-management registers, the SMC
// microcode and every table it reads, then the SMC and DPM started and the
// thermal controller with the SMC's fan table), late enable and disable;
// and the thermal, throttle and spread-spectrum controls they use.
#include "asic/ni/ni_dpm.h"
#include "asic/r600/dpm.h"
#include "asic/r600/regs.h"
#include "asic/rv770/dpm.h"
#include "asic/si/regs.h"
#include "asic/si/si.h"
#include "asic/si/si_dpm.h"
#include "asic/si/si_dpm_control.h"
#include "asic/si/si_mc_tables.h"
#include "asic/si/si_powertune.h"
#include "asic/si/si_pm_regs.h"
#include "asic/si/si_smc_table.h"
#include "asic/si/smc.h"
#include "device/irq.h"
#include "device/vazodu.h"
#include "host/lib/errno.h"
#include "host/log.h"

using namespace si_pm;

namespace {

// Takes the chip from its BIOS clock set-up to an SMC that runs DPM, and back again.
// si_dpm_setup_asic has to come first, because it records whether the memory program loaded and
// saves the clock registers that si_dpm_enable's tables build on. Enable then fills SMC memory
// while the SMC is stopped, starts it, and leaves the boot state recorded as current; late enable
// re-arms the thermal interrupt, and disable undoes the start. All of them share the record from
// si_get_pi, and the fan record's ucode_fan_control flag carries the decision on who drives the
// fan.
constexpr rv770_throttle_regs THROTTLE_REGS{CG_THERMAL_CTRL, GENERAL_PWRMGT};

// The comparator's thresholds (°C) and the device's thermal range.
constexpr uint32_t THERMAL_HIGH_C = 120;
constexpr uint32_t THERMAL_LOW_C = 90;
// Both interrupt mask bits together. A set bit silences its interrupt, so enabling means clearing
// them.
constexpr uint32_t THERMAL_MASKS = r600::THERM_INT_MASK_HIGH.mask() | r600::THERM_INT_MASK_LOW.mask();

// In 10 kHz units, so 30000 is 300 MHz.
constexpr uint32_t MVDD_SPLIT_FREQUENCY = 30000;
constexpr uint32_t SST_DEFAULT = 0x200;
constexpr uint32_t FFCT_FIRST = 0x9024, FFCT_OTHERS = 0x8822;
constexpr uint32_t GICST_DEFAULT = 0x200;
constexpr uint32_t TPC_DEFAULT = 200;
constexpr uint32_t DISP_GAP_IGNORE_ALL = 0xF;
constexpr uint32_t DISP_GAP_MCHG_DEFAULT = 0xD;
constexpr uint32_t TACH_PWM_RESP_RATE_DEFAULT = 0x28;

// Soft registers the enable sequence writes.
constexpr uint16_t SOFT_REG_DELAY_BBIAS = 0x00;
constexpr uint16_t SOFT_REG_DELAY_VREG = 0x0C;
constexpr uint16_t SOFT_REG_DELAY_ACPI = 0x28;
constexpr uint16_t SOFT_REG_MVDD_CHG_TIME = 0x60;
constexpr uint16_t SOFT_REG_MC_BLOCK_DELAY = 0x98;
constexpr uint32_t DEFAULT_RESPONSE_TIME_US = 1000;
constexpr uint32_t ACPI_DELAY_US = 15000;
constexpr uint32_t BBIAS_DELAY_US = 100000;
constexpr uint32_t MC_BLOCK_DELAY = 0xAA;

// Every step of the init that can fail comes before it sets the SMC's SRAM
// limit; a record with that limit and a boot state with levels is one the
// init completed.
bool record_complete(vazodu_device* rdev, const si_power_info* si)
{
    return si && si->smc_sram_limit && si_dpm_has_levels(rdev->pm.dpm.boot_ps);
}

// The reference clock in 10 kHz units, or 0 when the table or its slot is absent. With 0, the
// delays in program_response_times also come out as 0.
uint32_t xclk_of(vazodu_device* rdev)
{
    return rdev->asic && rdev->asic->get_ref_clock ? rdev->asic->get_ref_clock(rdev) : 0;
}

// Belongs in set-up, before DPM touches these registers. si_spread_spectrum_enable, for one,
// clears SSEN in CG_SPLL_SPREAD_SPECTRUM when turned off, and a copy read after that would carry
// the change into every level.
void save_clock_registers(vazodu_device* rdev, si_clock_registers* c)
{
    c->cg_spll_func_cntl = rreg(rdev, si::CG_SPLL_FUNC_CNTL);
    c->cg_spll_func_cntl_2 = rreg(rdev, CG_SPLL_FUNC_CNTL_2);
    c->cg_spll_func_cntl_3 = rreg(rdev, CG_SPLL_FUNC_CNTL_3);
    c->cg_spll_func_cntl_4 = rreg(rdev, CG_SPLL_FUNC_CNTL_4);
    c->cg_spll_spread_spectrum = rreg(rdev, CG_SPLL_SPREAD_SPECTRUM);
    c->cg_spll_spread_spectrum_2 = rreg(rdev, CG_SPLL_SPREAD_SPECTRUM_2);
    c->dll_cntl = rreg(rdev, DLL_CNTL);
    c->mclk_pwrmgt_cntl = rreg(rdev, MCLK_PWRMGT_CNTL);
    c->mpll_ad_func_cntl = rreg(rdev, MPLL_AD_FUNC_CNTL);
    c->mpll_dq_func_cntl = rreg(rdev, MPLL_DQ_FUNC_CNTL);
    c->mpll_func_cntl = rreg(rdev, MPLL_FUNC_CNTL);
    c->mpll_func_cntl_1 = rreg(rdev, MPLL_FUNC_CNTL_1);
    c->mpll_func_cntl_2 = rreg(rdev, MPLL_FUNC_CNTL_2);
    c->mpll_ss1 = rreg(rdev, MPLL_SS1);
    c->mpll_ss2 = rreg(rdev, MPLL_SS2);
}

// The activity, trend and timer registers and the display gap before the
// SMC starts.
void program_power_registers(vazodu_device* rdev, const rv7xx_power_info* pi)
{
    // wreg_mask takes the bits to clear, then the bits to set. A zero third argument therefore
    // sets bits without clearing others, and a zero last argument just clears.
    wreg_mask(rdev, CG_SSP, SST.mask(), SST.make(SST_DEFAULT));
    for (uint32_t i = 0; i < 15; i++)
        wreg(rdev, CG_FFCT[i], i == 0 ? FFCT_FIRST : FFCT_OTHERS);
    wreg_mask(rdev, SCLK_PWRMGT_CNTL, SCLK_TREND_BIT5.mask(), 0);
    wreg(rdev, CG_GIT, GICST_DEFAULT);
    wreg(rdev, CG_TPC, TPC_DEFAULT);
    // Both gap fields are changed in one value read beforehand, so they land in a single write and
    // the register's other bits survive.
    const uint32_t gap = rreg(rdev, CG_DISPLAY_GAP_CNTL);
    wreg(rdev, CG_DISPLAY_GAP_CNTL, DISP_GAP_MCHG.set(DISP_GAP.set(gap, DISP_GAP_IGNORE_ALL), DISP_GAP_MCHG_DEFAULT));
    wreg(rdev, CG_FTV, pi->vrc);
}

// Turns microseconds into reference clock ticks. A 10 kHz unit is a hundredth of a tick per
// microsecond, hence the division by 100: at 27 MHz xclk is 2700, and 1000 µs gives 1000 * 2700 /
// 100 = 27000. The 64-bit xclk keeps the product from overflowing before the division. Write
// errors are dropped, so they do not stop the enable.
void program_response_times(vazodu_device* rdev)
{
    const uint64_t xclk = xclk_of(rdev);
    uint32_t vreg = rdev->pm.dpm.voltage_response_time;
    // A response time of zero counts as not given and is replaced by 1000 µs.
    if (vreg == 0)
        vreg = DEFAULT_RESPONSE_TIME_US;
    (void)si_smc_write_soft_register(rdev, SOFT_REG_MVDD_CHG_TIME, 1);
    (void)si_smc_write_soft_register(rdev, SOFT_REG_DELAY_VREG, uint32_t(vreg * xclk / 100));
    (void)si_smc_write_soft_register(rdev, SOFT_REG_DELAY_ACPI, uint32_t(ACPI_DELAY_US * xclk / 100));
    (void)si_smc_write_soft_register(rdev, SOFT_REG_DELAY_BBIAS, uint32_t(BBIAS_DELAY_US * xclk / 100));
    (void)si_smc_write_soft_register(rdev, SOFT_REG_MC_BLOCK_DELAY, MC_BLOCK_DELAY);
}

// The thermal comparator, the interrupt and, on a board that gives the fan
// to the SMC, the fan table and the hand-over. Nothing here fails the
// enable.
void start_thermal_controller(vazodu_device* rdev)
{
    vazodu_dpm_fan& fan = rdev->pm.dpm.fan;
    // The field holds the pulse count less one, so 2 pulses are written as 1. A count of 0 skips
    // the write, since subtracting one would wrap around.
    if (const uint8_t pulses = rdev->pm.fan_pulses_per_revolution)
        wreg_mask(rdev, CG_TACH_CTRL, EDGE_PER_REV.mask(), EDGE_PER_REV.make(pulses - 1u));
    wreg_mask(rdev, CG_FDO_CTRL2, TACH_PWM_RESP_RATE.mask(), TACH_PWM_RESP_RATE.make(TACH_PWM_RESP_RATE_DEFAULT));
    (void)si_thermal_range_set(rdev);
    // The range is set before the interrupt is unmasked, so the comparator never fires on old
    // thresholds. If the SMC refuses the message, the fan hand-over is skipped as well.
    if (si_thermal_alert_enable(rdev, true) || !fan.ucode_fan_control)
        return;
    // The table is copied while the SMC is halted. The resume below runs whether or not the upload
    // worked, because otherwise the SMC would stay halted.
    if (si_halt_smc(rdev))
        return;
    (void)si_upload_fan_table(rdev);
    if (si_resume_smc(rdev))
        return;
    // Tested a second time because si_upload_fan_table clears the flag when the table cannot be
    // built or copied. The start message is then not sent and the driver keeps the fan.
    if (fan.ucode_fan_control)
        si_smc_fan_control_start(rdev);
}

}  // namespace

// Returning r unchanged lets callers join steps with ||, so the first failure ends the chain and
// its code is what they return.
int si_dpm_step(int r, const char* name)
{
    if (r)
        print_log("DRM Error %s failed\n", name);
    return r;
}

// ps_priv is tested before ni_get_ps is used, so a null state or one without private data counts
// as having no levels.
bool si_dpm_has_levels(vazodu_ps* ps)
{
    return ps && ps->ps_priv && ni_get_ps(ps)->performance_level_count > 0;
}

// ---- thermal, throttle and spread spectrum ----

int si_thermal_alert_enable(vazodu_device* rdev, bool enable)
{
    // Bits 25:24 mask the comparator's two interrupts; the interrupt set-up
    // sets them while the DPM thermal flag is on.
    const uint32_t v = rreg(rdev, si::CG_THERMAL_INT);
    if (!enable) {
        wreg(rdev, si::CG_THERMAL_INT, v | THERMAL_MASKS);
        // The flag is the inverse of "enabled": true tells the interrupt set-up to keep the two
        // mask bits set, matching the register written above.
        rdev->irq.dpm_thermal = true;
        return 0;
    }
    wreg(rdev, si::CG_THERMAL_INT, v & ~THERMAL_MASKS);
    rdev->irq.dpm_thermal = false;
    // The register and the flag are already changed when the message goes out, so -EINVAL reports
    // the SMC's answer and not a masked interrupt.
    if (si_smc_send_message(rdev, SI_SMC_MSG_ENABLE_THERMAL_INTERRUPT) != SI_SMC_RESULT_OK)
        return -EINVAL;
    return 0;
}

int si_thermal_range_set(vazodu_device* rdev)
{
    // Reading the register first preserves its mask bits, which lets si_dpm_late_enable change
    // thresholds while the interrupts stay masked.
    uint32_t v = rreg(rdev, si::CG_THERMAL_INT);
    v = r600::DIG_THERM_INTL.set(r600::DIG_THERM_INTH.set(v, THERMAL_HIGH_C), THERMAL_LOW_C);
    wreg(rdev, si::CG_THERMAL_INT, v);
    wreg_mask(rdev, CG_THERMAL_CTRL, DIG_THERM_DPM.mask(), DIG_THERM_DPM.make(THERMAL_HIGH_C));
    // The device's range is kept in millidegrees, so 90 °C is stored as 90000.
    rdev->pm.dpm.thermal.min_temp = int(THERMAL_LOW_C * 1000);
    rdev->pm.dpm.thermal.max_temp = int(THERMAL_HIGH_C * 1000);
    return 0;
}

void si_select_throttle_sources(vazodu_device* rdev, uint32_t sources)
{
    rv770_set_dpm_event_sources_in(rdev, THROTTLE_REGS, sources);
}

void si_auto_throttle_enable(vazodu_device* rdev, bool enable)
{
    rv770_enable_auto_throttle_source_in(rdev, THROTTLE_REGS, RV770_AUTO_THROTTLE_SOURCE_THERMAL, enable);
}

void si_spread_spectrum_enable(vazodu_device* rdev, bool enable)
{
    const rv7xx_power_info* pi = rv770_get_pi(rdev);
    // Turning on sets the global enable, and just when the engine clock has spread spectrum; SSEN
    // is not set here. Turning off ignores sclk_ss and clears both bits.
    if (enable) {
        if (pi->sclk_ss)
            wreg_mask(rdev, GENERAL_PWRMGT, 0, DYN_SPREAD_SPECTRUM_EN.mask());
        return;
    }
    wreg_mask(rdev, CG_SPLL_SPREAD_SPECTRUM, SSEN.mask(), 0);
    wreg_mask(rdev, GENERAL_PWRMGT, DYN_SPREAD_SPECTRUM_EN.mask(), 0);
}

// ---- the fan table ----

int si_build_fan_table(vazodu_device* rdev, uint8_t* table)
{
    return si_fill_fan_table(rdev->pm.dpm.fan, FMAX_DUTY100.get(rreg(rdev, CG_FDO_CTRL1)), xclk_of(rdev),
                             TEMP_SEL.get(rreg(rdev, CG_MULT_THERMAL_CTRL)), table);
}

int si_upload_fan_table(vazodu_device* rdev)
{
    const si_power_info* si = si_get_pi(rdev);
    vazodu_dpm_fan& fan = rdev->pm.dpm.fan;
    uint8_t table[SI_FAN_TABLE_BYTES];
    // Having no table address or no buildable table is not an error. The fan stays with the driver
    // and 0 is returned, whereas a failed copy below also passes on its error.
    if (!si || !si->smc_fan_table_addr || si_build_fan_table(rdev, table)) {
        fan.ucode_fan_control = false;
        return 0;
    }
    const int r = si_smc_copy_to_sram(rdev, si->smc_fan_table_addr, table, SI_FAN_TABLE_BYTES, si->smc_sram_limit);
    if (r) {
        print_log("DRM Error Failed to load fan table to the SMC.");
        fan.ucode_fan_control = false;
    }
    return r;
}

// ---- the dispatch slots ----

void si_dpm_setup_asic(vazodu_device* rdev)
{
    // The load is tried even without a power record, so its result waits in a local until the
    // record is known to exist. si_dpm_enable later refuses to start on it.
    const bool mc_load_failed = si_mc_load_microcode(rdev) != 0;
    if (mc_load_failed)
        print_log("DRM Error Failed to load MC firmware!\n");
    si_power_info* si = si_get_pi(rdev);
    if (!si)
        return;
    si->ni.eg.mc_load_failed = mc_load_failed;
    (void)rv770_get_memory_type(rdev);
    save_clock_registers(rdev, &si->clock_registers);
    wreg_mask(rdev, GENERAL_PWRMGT, 0, STATIC_PM_EN.mask());
}

int si_dpm_enable(vazodu_device* rdev)
{
    si_power_info* si = si_get_pi(rdev);
    // Untrained memory runs no DPM: the start-up then loads the program
    // itself and, failing too, starts no engine on it.
    if (!record_complete(rdev, si) || si->ni.eg.mc_load_failed || si_smc_is_running(rdev))
        return -EINVAL;
    evergreen_power_info* eg = &si->ni.eg;
    rv7xx_power_info* pi = &eg->rv7xx;
    vazodu_ps* boot_ps = rdev->pm.dpm.boot_ps;
    const bool vddc_control = pi->voltage_control || si->vddc_svi2;
    int r;

    if (vddc_control)
        wreg_mask(rdev, GENERAL_PWRMGT, 0, VOLT_PWRMGT_EN.mask());
    if (pi->mvdd_control)
        pi->mvdd_split_frequency = MVDD_SPLIT_FREQUENCY;
    if (vddc_control && (r = si_dpm_step(si_construct_voltage_tables(rdev), "si_construct_voltage_tables")))
        return r;
    // A failure here is not fatal: clearing the flag makes the enable go on without AC timing
    // tables, and si_populate_mc_reg_table is skipped further down.
    if (eg->dynamic_ac_timing && si_init_mc_timing_table(rdev))
        eg->dynamic_ac_timing = false;
    if (pi->dynamic_ss)
        si_spread_spectrum_enable(rdev, true);
    if (pi->thermal_protection)
        wreg_mask(rdev, GENERAL_PWRMGT, THERMAL_PROTECTION_DIS.mask(), 0);
    // Must come before the CG_BSP write, which uses the sample period held in the record.
    rv770_calculate_sample_periods(rdev, xclk_of(rdev));
    wreg(rdev, CG_BSP, pi->dsp);
    program_power_registers(rdev, pi);

    // The order is fixed: the firmware has to be in SMC memory before its header is read, and the
    // header tells where the later tables go. A failure here returns with the SMC not yet started,
    // so a later enable is not refused for finding it running.
    if ((r = si_dpm_step(si_upload_firmware(rdev), "si_upload_firmware")) ||
        (r = si_dpm_step(si_process_firmware_header(rdev), "si_process_firmware_header")) ||
        (r = si_dpm_step(si_initial_switch_from_arb_f0_to_f1(rdev), "si_initial_switch_from_arb_f0_to_f1")) ||
        (r = si_dpm_step(si_init_smc_table(rdev), "si_init_smc_table")) ||
        (r = si_dpm_step(si_init_smc_spll_table(rdev), "si_init_smc_spll_table")) ||
        (r = si_dpm_step(si_init_arb_table_index(rdev), "si_init_arb_table_index")))
        return r;
    if (eg->dynamic_ac_timing && (r = si_dpm_step(si_populate_mc_reg_table(rdev, boot_ps), "si_populate_mc_reg_table")))
        return r;
    if ((r = si_dpm_step(si_initialize_smc_cac_tables(rdev), "si_initialize_smc_cac_tables")) ||
        (r = si_dpm_step(si_initialize_hardware_cac_manager(rdev), "si_initialize_hardware_cac_manager")) ||
        (r = si_dpm_step(si_initialize_smc_dte_tables(rdev), "si_initialize_smc_dte_tables")) ||
        (r = si_dpm_step(si_populate_smc_tdp_limits(rdev), "si_populate_smc_tdp_limits")) ||
        (r = si_dpm_step(si_populate_smc_tdp_limits_2(rdev), "si_populate_smc_tdp_limits_2")))
        return r;
    // Needs the soft register address from the firmware header, and runs before the SMC starts so
    // that it finds the delays in place.
    program_response_times(rdev);
    if (eg->sclk_deep_sleep) {
        wreg_mask(rdev, si::MISC_CLK_CNTL, DEEP_SLEEP_CLK_SEL.mask(), DEEP_SLEEP_CLK_SEL.make(1));
        wreg_mask(rdev, CG_SPLL_AUTOSCALE_CNTL, 0, AUTOSCALE_ON_SS_CLEAR.mask());
    }

    (void)si_smc_set_jump_on_start(rdev);
    // The start jump is already in place when reset is released and the clock turned on. The
    // message that follows is the first proof that the firmware answers.
    si_smc_release_reset(rdev);
    si_smc_start_clock(rdev);
    if (si_smc_send_message(rdev, SI_SMC_MSG_NO_DISPLAY) != SI_SMC_RESULT_OK) {
        print_log("DRM Error si_notify_smc_display_change failed\n");
        // No SMC stays running behind a failed enable: the next enable
        // would refuse it and DPM could never start again.
        si_smc_reset(rdev);
        si_smc_stop_clock(rdev);
        return -EINVAL;
    }
    wreg_mask(rdev, SCLK_PWRMGT_CNTL, SCLK_PWRMGT_OFF.mask(), 0);
    wreg_mask(rdev, GENERAL_PWRMGT, 0, GLOBAL_PWRMGT_EN.mask());
    si_auto_throttle_enable(rdev, true);
    start_thermal_controller(rdev);
    ni_update_current_ps(rdev, boot_ps);
    // Zero clocks match the boot state, so a later switch to a state with VCE clocks sees a
    // difference and programs them.
    si->current_vce = {};
    return 0;
}

int si_dpm_late_enable(vazodu_device* rdev)
{
    int r;
    // The interrupt is masked while the thresholds change, then unmasked. The first two calls
    // return 0 in each case, so an error here comes from the SMC's answer to the last one.
    if ((r = si_thermal_alert_enable(rdev, false)) || (r = si_thermal_range_set(rdev)) ||
        (r = si_thermal_alert_enable(rdev, true)))
        return r;
    return 0;
}

void si_dpm_disable(vazodu_device* rdev)
{
    si_power_info* si = si_get_pi(rdev);
    if (!si || !si_smc_is_running(rdev))
        return;
    const rv7xx_power_info* pi = &si->ni.eg.rv7xx;
    vazodu_ps* boot_ps = rdev->pm.dpm.boot_ps;
    // The fan goes back to its default mode while the SMC can still take the stop message. The
    // ownership flag is cleared just when the SMC confirms it.
    if (!rdev->pm.no_fan) {
        si_fan_default_mode(rdev);
        if (si_smc_send_message(rdev, SI_SMC_MSG_STOP_FAN_CONTROL) == SI_SMC_RESULT_OK)
            si->fan_is_controlled_by_smc = false;
    }
    wreg(rdev, CG_FTV, 0);
    if (pi->thermal_protection)
        wreg_mask(rdev, GENERAL_PWRMGT, 0, THERMAL_PROTECTION_DIS.mask());
    // Both calls take the boot state, so they are skipped when it has no levels.
    if (si_dpm_has_levels(boot_ps)) {
        (void)si_enable_power_containment(rdev, boot_ps, false);
        (void)si_enable_smc_cac(rdev, boot_ps, false);
    }
    si_spread_spectrum_enable(rdev, false);
    si_auto_throttle_enable(rdev, false);
    // Global power management goes off first, then the SMC is asked for its defaults while it
    // still runs, and after that it is put in reset and loses its clock. A message sent after the
    // reset would get no answer.
    wreg_mask(rdev, GENERAL_PWRMGT, GLOBAL_PWRMGT_EN.mask(), 0);
    (void)si_smc_send_message(rdev, SI_SMC_MSG_RESET_TO_DEFAULTS);
    si_smc_reset(rdev);
    si_smc_stop_clock(rdev);
    (void)si_force_arb_f0(rdev);
    if (si_dpm_has_levels(boot_ps))
        ni_update_current_ps(rdev, boot_ps);
    si->current_vce = {};
}
