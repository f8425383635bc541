// BONAIRE and HAWAII DPM brought up and down: the enable sequence (power
// management registers, the SMC's microcode and every table it reads, then
// the SMC started with DPM, deep sleep, ULV, power containment and thermal
// control on), the late enable that arms the thermal alert and gates UVD,
// the disable that takes it all back down to the arbiter set the BIOS used,
// and UVD DPM with its gating.
#include "asic/cik/ci_dpm.h"
#include "asic/cik/ci_dpm_control.h"
#include "asic/cik/ci_mc_table.h"
#include "asic/cik/ci_smc.h"
#include "asic/cik/ci_smc_table.h"
#include "asic/cik/smc_regs.h"
#include "asic/evergreen/evergreen.h"
#include "asic/ni/ni.h"
#include "asic/ni/ni_dpm.h"
#include "device/vazodu.h"
#include "host/lib/errno.h"
#include "host/lib/reg.h"
#include "host/log.h"
#include "host/time.h"

namespace {

// Power-management registers in the SMC register space.
constexpr uint32_t GENERAL_PWRMGT = 0xC0200000;
constexpr field GLOBAL_PWRMGT_EN{0, 1};
constexpr field THERMAL_PROTECTION_DIS{2, 1};
constexpr field VOLT_PWRMGT_EN{10, 1};
constexpr uint32_t SCLK_PWRMGT_CNTL = 0xC0200008;
constexpr field SCLK_PWRMGT_OFF{0, 1};
constexpr uint32_t RESET_BUSY_COUNTERS = 0x30;   // bits 4-5
constexpr field DYNAMIC_PM_EN{21, 1};
constexpr uint32_t STATIC_SCREEN_PARAMETER = 0xC0200044;
constexpr uint32_t STATIC_SCREEN_DEFAULT = 200;
constexpr uint32_t DISPLAY_GAP_CNTL = 0xC0200060;
constexpr uint32_t DISPLAY_GAP_KEEP = 0xFCFFFFFC;
constexpr uint32_t DISPLAY_GAP_IGNORE = 0x01000003;   // gap: ignore displays; memory-clock change gap 1
// The eight frequency-threshold voltage words.
constexpr uint32_t FREQ_THRESHOLD_VOTES = 0xC02001A8;
constexpr uint32_t FREQ_THRESHOLD_DEFAULTS[8] = {0x3FFFC000, 0x400,    0xC00080, 0xC00200,
                                                 0xC01680,   0xC00033, 0xC00033, 0x3FFFC000};
// The SMC's scratch word: bits 8-15 the arbiter set the firmware runs.
constexpr uint32_t SMC_SCRATCH = 0x80000424;
constexpr field SCRATCH_ARB_SET{8, 8};

// Soft register of the firmware: the voltage-change time-out.
constexpr uint32_t SOFT_REG_VOLTAGE_CHANGE_TIMEOUT = 44;
constexpr uint32_t VOLTAGE_CHANGE_TIMEOUT = 0x1000;

// MMIO: the link counters' reset (bit 0) and the memory controller's CAC.
constexpr reg32 BIF_LINK_COUNTER_RESET{0x5220};
constexpr field LINK_COUNTER_RESET_EN{0, 1};
constexpr reg32 MC_SEQ_CNTL_3{0x3600};
constexpr field MC_CAC_EN{31, 1};
// The memory channels' and the CPL's CAC controls, SMC register space.
constexpr uint32_t MC_CAC_CNTL[3] = {0xC0400D30, 0xC0400D3C, 0xC0400D80};
constexpr uint32_t MC_CAC_FIRST[3] = {0x5, 0x5, 0x100005};
constexpr uint32_t MC_CAC_THEN[3] = {0x400005, 0x400005, 0x500005};
constexpr uint32_t MC_CAC_SETTLE_US = 10;

// The UVD boot level is the top byte of its DPM-table word.
constexpr field UVD_BOOT_LEVEL{24, 8};

constexpr uint32_t PLATFORM_CAP_REGULATOR_HOT = CI_PLATFORM_CAP_REGULATOR_HOT;

uint32_t smc_rreg(vazodu_device* rdev, uint32_t reg) { return trinity_smc_rreg(rdev, reg); }

void smc_wreg_mask(vazodu_device* rdev, uint32_t reg, uint32_t clear, uint32_t set)
{
    trinity_smc_wreg(rdev, reg, (trinity_smc_rreg(rdev, reg) & ~clear) | set);
}

int step(int r, const char* name)
{
    if (r)
        print_log("DRM Error %s failed\n", name);
    return r;
}

// Every failing step of the init leaves no record behind; a record whose
// boot state has levels is one the init completed. Untrained memory runs no
// DPM: the start-up then loads the program itself and, failing too, starts
// no engine on it.
bool record_ready(vazodu_device* rdev, const ci_power_info* pi)
{
    return pi && ci_get_ps(rdev->pm.dpm.boot_ps) && !pi->mc_load_failed;
}

int ci_upload_firmware(vazodu_device* rdev)
{
    bool booted = false;
    for (uint32_t i = 0; i < rdev->usec_timeout && !booted; i++)
        booted = cik_smc::BOOT_SEQ_DONE.get(smc_rreg(rdev, cik_smc::BOOT_STATUS));
    // A boot ROM that never finished has no SMC to load.
    if (!booted)
        return -EINVAL;
    trinity_smc_wreg(rdev, cik_smc::MISC_CNTL, 1);
    ci_stop_smc_clock(rdev);
    ci_reset_smc(rdev);
    return ci_load_smc_ucode(rdev);
}

int ci_process_firmware_header(vazodu_device* rdev, ci_power_info* pi)
{
    ci_smc_table_locations at{};
    if (ci_read_smc_table_locations(rdev, &at, pi->sram_end))
        return -EINVAL;
    pi->dpm_table_start = at.dpm_table;
    pi->soft_regs_start = at.soft_regs;
    pi->mc_reg_table_start = at.mc_reg_table;
    pi->fan_table_start = at.fan_table;
    pi->arb_table_start = at.arb_table;
    return 0;
}

int ci_initial_switch_from_arb_f0_to_f1(vazodu_device* rdev)
{
    return ni_copy_and_switch_arb_sets(rdev, NI_ARB_F0, NI_ARB_F1);
}

// The arbiter set the SMC last ran, copied back into set 10 and made
// active; nothing when it already is (or names no set).
void ci_force_switch_to_arb_f0(vazodu_device* rdev)
{
    const uint32_t current = SCRATCH_ARB_SET.get(smc_rreg(rdev, SMC_SCRATCH));
    if (current != NI_ARB_F0)
        (void)ni_copy_and_switch_arb_sets(rdev, current, NI_ARB_F0);
}

// The SMC started on its jump word; the firmware raises its flags word
// once it runs.
void ci_start_smc_firmware(vazodu_device* rdev, const ci_power_info* pi)
{
    (void)ci_program_jump_on_start(rdev);
    ci_start_smc_clock(rdev);
    ci_start_smc(rdev);
    for (uint32_t i = 0; i < rdev->usec_timeout; i++) {
        uint32_t flags = 0;
        if (ci_read_smc_sram_dword(rdev, cik_smc::FIRMWARE_FLAGS, &flags, pi->sram_end) == 0 &&
            cik_smc::INTERRUPTS_ENABLED.get(flags))
            break;
    }
}

int ci_notify_smc_display_change(vazodu_device* rdev)
{
    return ci_smc_answer(ci_send_msg_to_smc(rdev, CI_SMC_MSG_NO_DISPLAY));
}

int ci_enable_ulv(vazodu_device* rdev, const ci_power_info* pi, bool enable)
{
    if (!pi->ulv.supported)
        return 0;
    return ci_smc_answer(ci_send_msg_to_smc(rdev, enable ? CI_SMC_MSG_ENABLE_ULV : CI_SMC_MSG_DISABLE_ULV));
}

int ci_enable_ds_master_switch(vazodu_device* rdev, const ci_power_info* pi, bool enable)
{
    if (enable)
        return ci_smc_answer(ci_send_msg_to_smc(
            rdev, pi->caps_sclk_ds ? CI_SMC_MSG_MASTER_DEEP_SLEEP_ON : CI_SMC_MSG_MASTER_DEEP_SLEEP_OFF));
    if (pi->caps_sclk_ds)
        return ci_smc_answer(ci_send_msg_to_smc(rdev, CI_SMC_MSG_MASTER_DEEP_SLEEP_OFF));
    return 0;
}

int ci_enable_sclk_mclk_dpm(vazodu_device* rdev, const ci_power_info* pi, bool enable)
{
    if (!pi->sclk_dpm_key_disabled &&
        !ci_smc_ok(ci_send_msg_to_smc(rdev, enable ? CI_SMC_MSG_SCLK_DPM_ENABLE : CI_SMC_MSG_SCLK_DPM_DISABLE)))
        return -EINVAL;
    if (pi->mclk_dpm_key_disabled)
        return 0;
    if (!enable)
        return ci_smc_answer(ci_send_msg_to_smc(rdev, CI_SMC_MSG_MCLK_DPM_DISABLE));
    if (!ci_smc_ok(ci_send_msg_to_smc(rdev, CI_SMC_MSG_MCLK_DPM_ENABLE)))
        return -EINVAL;
    wreg_mask(rdev, MC_SEQ_CNTL_3, 0, MC_CAC_EN.mask());
    for (uint32_t i = 0; i < 3; i++)
        trinity_smc_wreg(rdev, MC_CAC_CNTL[i], MC_CAC_FIRST[i]);
    delay_us(MC_CAC_SETTLE_US);
    for (uint32_t i = 0; i < 3; i++)
        trinity_smc_wreg(rdev, MC_CAC_CNTL[i], MC_CAC_THEN[i]);
    return 0;
}

int ci_start_dpm(vazodu_device* rdev, const ci_power_info* pi)
{
    smc_wreg_mask(rdev, GENERAL_PWRMGT, 0, GLOBAL_PWRMGT_EN.mask());
    smc_wreg_mask(rdev, SCLK_PWRMGT_CNTL, 0, DYNAMIC_PM_EN.mask());
    if (ci_write_smc_sram_dword(rdev, pi->soft_regs_start + SOFT_REG_VOLTAGE_CHANGE_TIMEOUT, VOLTAGE_CHANGE_TIMEOUT,
                                pi->sram_end))
        return -EINVAL;
    wreg_mask(rdev, BIF_LINK_COUNTER_RESET, LINK_COUNTER_RESET_EN.mask(), 0);
    if (!ci_smc_ok(ci_send_msg_to_smc(rdev, CI_SMC_MSG_VOLTAGE_CONTROL_ENABLE)))
        return -EINVAL;
    if (const int r = ci_enable_sclk_mclk_dpm(rdev, pi, true))
        return r;
    if (!pi->pcie_dpm_key_disabled && !ci_smc_ok(ci_send_msg_to_smc(rdev, CI_SMC_MSG_PCIE_DPM_ENABLE)))
        return -EINVAL;
    return 0;
}

// DPM stopped: the PCIe, engine and memory DPM off, then voltage control.
void ci_stop_dpm(vazodu_device* rdev, const ci_power_info* pi)
{
    smc_wreg_mask(rdev, GENERAL_PWRMGT, GLOBAL_PWRMGT_EN.mask(), 0);
    smc_wreg_mask(rdev, SCLK_PWRMGT_CNTL, DYNAMIC_PM_EN.mask(), 0);
    if (!pi->pcie_dpm_key_disabled && !ci_smc_ok(ci_send_msg_to_smc(rdev, CI_SMC_MSG_PCIE_DPM_DISABLE)))
        return;
    if (ci_enable_sclk_mclk_dpm(rdev, pi, false))
        return;
    (void)ci_send_msg_to_smc(rdev, CI_SMC_MSG_VOLTAGE_CONTROL_DISABLE);
}

// The board's configurable TDP less the user's adjustment as the SMC's
// target; a board without a CAC-TDP table keeps the SMC's own.
int ci_power_control_set_level(vazodu_device* rdev, const ci_power_info* pi)
{
    const vazodu_cac_tdp_table* tdp = rdev->pm.dpm.dyn_state.cac_tdp_table;
    if (!pi->caps_power_containment || !tdp)
        return 0;
    const uint32_t adjustment = rdev->pm.dpm.tdp_adjustment;
    const uint32_t target = adjustment >= 100 ? 0 : tdp->configurable_tdp * (100 - adjustment) / 100;
    return ci_smc_answer(ci_send_msg_to_smc_with_parameter(rdev, CI_SMC_MSG_OVERDRIVE_SET_TARGET_TDP, target));
}

void set_frequency_thresholds(vazodu_device* rdev, bool defaults)
{
    for (uint32_t i = 0; i < 8; i++)
        trinity_smc_wreg(rdev, FREQ_THRESHOLD_VOTES + 4 * i, defaults ? FREQ_THRESHOLD_DEFAULTS[i] : 0);
}

// The UVD levels the power source's voltage limit allows.
uint32_t uvd_level_mask(vazodu_device* rdev, const ci_power_info* pi)
{
    const vazodu_dpm_dynamic_state& dyn = rdev->pm.dpm.dyn_state;
    const vazodu_clock_and_voltage_limits& limits =
        rdev->pm.dpm.ac_power ? dyn.max_clock_voltage_on_ac : dyn.max_clock_voltage_on_dc;
    return ci_video_level_mask(dyn.uvd_clock_voltage_dependency_table, limits.vddc, pi->caps_uvd_dpm);
}

// The UVD boot level into its byte of the SMC's DPM table.
int write_uvd_boot_level(vazodu_device* rdev, const ci_power_info* pi, uint32_t level)
{
    const uint32_t at = pi->dpm_table_start + ci_smc_image::UVD_BOOT_LEVEL;
    uint32_t word = 0;
    if (ci_read_smc_sram_dword(rdev, at, &word, pi->sram_end))
        return -EINVAL;
    return ci_write_smc_sram_dword(rdev, at, UVD_BOOT_LEVEL.set(word, level), pi->sram_end) ? -EINVAL : 0;
}

}  // namespace

int ci_update_uvd_dpm(vazodu_device* rdev, bool gate)
{
    ci_power_info* pi = ci_get_pi(rdev);
    if (!pi)
        return -EINVAL;
    uint8_t last = CI_SMC_RESULT_NONE;
    if (!gate) {
        const vazodu_uvd_clock_voltage_dependency_table& t = rdev->pm.dpm.dyn_state.uvd_clock_voltage_dependency_table;
        const uint32_t boot = pi->caps_uvd_dpm || !t.entries || t.count == 0 ? 0 : t.count - 1u;
        (void)write_uvd_boot_level(rdev, pi, boot);
        pi->uvd_dpm_enable_mask = uvd_level_mask(rdev, pi);
        (void)ci_send_msg_to_smc_with_parameter(rdev, CI_SMC_MSG_UVD_DPM_SET_ENABLED_MASK, pi->uvd_dpm_enable_mask);
        if (pi->last_mclk_dpm_enable_mask & 1) {
            pi->uvd_enabled = true;
            pi->mclk_dpm_enable_mask &= ~1u;
            (void)ci_send_msg_to_smc_with_parameter(rdev, CI_SMC_MSG_MCLK_DPM_SET_ENABLED_MASK,
                                                    pi->mclk_dpm_enable_mask);
        }
        last = ci_send_msg_to_smc(rdev, CI_SMC_MSG_UVD_DPM_ENABLE);
    } else {
        if (pi->last_mclk_dpm_enable_mask & 1) {
            pi->uvd_enabled = false;
            pi->mclk_dpm_enable_mask |= 1u;
            (void)ci_send_msg_to_smc_with_parameter(rdev, CI_SMC_MSG_MCLK_DPM_SET_ENABLED_MASK,
                                                    pi->mclk_dpm_enable_mask);
        }
        last = ci_send_msg_to_smc(rdev, CI_SMC_MSG_UVD_DPM_DISABLE);
    }
    return ci_smc_answer(last);
}

void ci_dpm_powergate_uvd(vazodu_device* rdev, bool gate)
{
    ci_power_info* pi = ci_get_pi(rdev);
    if (!pi || pi->uvd_power_gated == gate)
        return;
    pi->uvd_power_gated = gate;
    (void)ci_update_uvd_dpm(rdev, gate);
}

int ci_dpm_enable(vazodu_device* rdev)
{
    ci_power_info* pi = ci_get_pi(rdev);
    if (!record_ready(rdev, pi) || ci_is_smc_running(rdev))
        return -EINVAL;
    vazodu_ps* boot_ps = rdev->pm.dpm.boot_ps;
    int r;

    if (pi->voltage_control != CI_VOLTAGE_CONTROL_NONE) {
        smc_wreg_mask(rdev, GENERAL_PWRMGT, 0, VOLT_PWRMGT_EN.mask());
        if ((r = step(ci_construct_voltage_tables(rdev), "ci_construct_voltage_tables")))
            return r;
    }
    if (pi->caps_dynamic_ac_timing && ci_initialize_mc_reg_table(rdev))
        pi->caps_dynamic_ac_timing = false;
    if (pi->dynamic_ss)
        ci_enable_spread_spectrum(rdev, true);
    if (pi->thermal_protection)
        smc_wreg_mask(rdev, GENERAL_PWRMGT, THERMAL_PROTECTION_DIS.mask(), 0);
    trinity_smc_wreg(rdev, STATIC_SCREEN_PARAMETER, STATIC_SCREEN_DEFAULT);
    trinity_smc_wreg(rdev, DISPLAY_GAP_CNTL, (smc_rreg(rdev, DISPLAY_GAP_CNTL) & DISPLAY_GAP_KEEP) | DISPLAY_GAP_IGNORE);
    smc_wreg_mask(rdev, SCLK_PWRMGT_CNTL, RESET_BUSY_COUNTERS, 0);
    set_frequency_thresholds(rdev, true);

    if ((r = step(ci_upload_firmware(rdev), "ci_upload_firmware")) ||
        (r = step(ci_process_firmware_header(rdev, pi), "ci_process_firmware_header")) ||
        (r = step(ci_initial_switch_from_arb_f0_to_f1(rdev), "ci_initial_switch_from_arb_f0_to_f1")) ||
        (r = step(ci_init_smc_table(rdev), "ci_init_smc_table")) ||
        (r = step(ci_init_arb_table_index(rdev), "ci_init_arb_table_index")))
        return r;
    if (pi->caps_dynamic_ac_timing &&
        (r = step(ci_populate_initial_mc_reg_table(rdev), "ci_populate_initial_mc_reg_table")))
        return r;
    if (pi->caps_power_containment && (r = step(ci_populate_pm_base(rdev), "ci_populate_pm_base")))
        return r;

    ci_start_smc_firmware(rdev, pi);
    if (rdev->pm.dpm.platform_caps & PLATFORM_CAP_REGULATOR_HOT)
        (void)ci_send_msg_to_smc(rdev, CI_SMC_MSG_ENABLE_VR_HOT_GPIO_INTERRUPT);
    if ((r = step(ci_notify_smc_display_change(rdev), "ci_notify_smc_display_change")))
        return r;
    smc_wreg_mask(rdev, SCLK_PWRMGT_CNTL, SCLK_PWRMGT_OFF.mask(), 0);
    if ((r = step(ci_enable_ulv(rdev, pi, true), "ci_enable_ulv")) ||
        (r = step(ci_enable_ds_master_switch(rdev, pi, true), "ci_enable_ds_master_switch")) ||
        (r = step(ci_start_dpm(rdev, pi), "ci_start_dpm")) || (r = step(ci_enable_didt(rdev, true), "ci_enable_didt")) ||
        (r = step(ci_enable_smc_cac(rdev, true), "ci_enable_smc_cac")) ||
        (r = step(ci_enable_power_containment(rdev, true), "ci_enable_power_containment")) ||
        (r = step(ci_power_control_set_level(rdev, pi), "ci_power_control_set_level")))
        return r;
    ci_enable_auto_throttle_source(rdev, true);
    if ((r = step(ci_enable_thermal_based_sclk_dpm(rdev, true), "ci_enable_thermal_based_sclk_dpm")))
        return r;
    (void)ci_thermal_start_thermal_controller(rdev);
    ci_update_current_ps(rdev, boot_ps);
    return 0;
}

int ci_dpm_late_enable(vazodu_device* rdev)
{
    int r;
    if ((r = ci_thermal_enable_alert(rdev, false)) || (r = ci_thermal_set_temperature_range(rdev)) ||
        (r = ci_thermal_enable_alert(rdev, true)))
        return r;
    ci_dpm_powergate_uvd(rdev, true);
    return 0;
}

void ci_dpm_disable(vazodu_device* rdev)
{
    ci_power_info* pi = ci_get_pi(rdev);
    if (!pi)
        return;
    ci_dpm_powergate_uvd(rdev, false);
    if (!ci_is_smc_running(rdev))
        return;
    if (!rdev->pm.no_fan)
        ci_fan_ctrl_set_default_mode(rdev);
    if (pi->thermal_protection)
        smc_wreg_mask(rdev, GENERAL_PWRMGT, 0, THERMAL_PROTECTION_DIS.mask());
    (void)ci_enable_power_containment(rdev, false);
    (void)ci_enable_smc_cac(rdev, false);
    (void)ci_enable_didt(rdev, false);
    ci_enable_spread_spectrum(rdev, false);
    ci_enable_auto_throttle_source(rdev, false);
    ci_stop_dpm(rdev, pi);
    (void)ci_enable_ds_master_switch(rdev, pi, false);
    (void)ci_enable_ulv(rdev, pi, false);
    smc_wreg_mask(rdev, SCLK_PWRMGT_CNTL, 0, RESET_BUSY_COUNTERS);
    set_frequency_thresholds(rdev, false);
    (void)ci_send_msg_to_smc(rdev, CI_SMC_MSG_RESET_TO_DEFAULTS);
    ci_reset_smc(rdev);
    ci_stop_smc_clock(rdev);
    ci_force_switch_to_arb_f0(rdev);
    (void)ci_enable_thermal_based_sclk_dpm(rdev, false);
    if (ci_get_ps(rdev->pm.dpm.boot_ps))
        ci_update_current_ps(rdev, rdev->pm.dpm.boot_ps);
}
