// The power-limiting side of BONAIRE and HAWAII DPM: the SMC's CAC, its
// power containment (BAPM, TDC limit and package power tracking with the
// board's power-delivery limit), the DiDT throttling of the four
// shader-array blocks programmed inside RLC safe mode, and VCE DPM with the
// levels the power source allows.
#include <array>

#include "asic/cik/ci_dpm.h"
#include "asic/cik/ci_dpm_control.h"
#include "asic/cik/ci_pm_regs.h"
#include "asic/cik/ci_smc.h"
#include "asic/cik/cik.h"
#include "asic/evergreen/evergreen.h"
#include "asic/ni/ni.h"
#include "asic/si/si_dpm.h"
#include "device/vazodu.h"
#include "host/lib/errno.h"

using namespace ci_pm;

namespace {

// Kinds of a register sequence's entries.
constexpr uint32_t CONFIGREG_SMC = 1, CONFIGREG_DIDT = 2, CONFIGREG_CACHE = 3;

// The order matters: ci_enable_didt pairs entry i here with its i-th capability flag (SQ, DB, TD,
// TCP).
constexpr uint32_t DIDT_BLOCKS[] = {DIDT_SQ, DIDT_DB, DIDT_TD, DIDT_TCP};
// Twelve weight bytes, three DIDT_CTRL2 fields, two DIDT_CTRL1 limits and the enable bit. With the
// end marker the whole sequence has 18 * 4 + 1 = 73 entries.
constexpr uint32_t ENTRIES_PER_BLOCK = 18;
constexpr uint32_t DIDT_CONFIG_ENTRIES = ENTRIES_PER_BLOCK * 4 + 1;

// Each block: its weights cleared, its limits and control register set to
// the chip's defaults, DiDT left off (the enable switches it on).
constexpr std::array<si_cac_config_reg, DIDT_CONFIG_ENTRIES> make_didt_config()
{
    std::array<si_cac_config_reg, DIDT_CONFIG_ENTRIES> t{};
    uint32_t n = 0;
    for (const uint32_t b : DIDT_BLOCKS) {
        for (const uint32_t weights : {DIDT_WEIGHT0_3, DIDT_WEIGHT4_7, DIDT_WEIGHT8_11})
            for (uint32_t byte = 0; byte < 4; byte++)
                t[n++] = {b + weights, 0xFFu << (8 * byte), 8 * byte, 0, CONFIGREG_DIDT};
        t[n++] = {b + DIDT_CTRL2, 0x00003FFF, 0, 0x4, CONFIGREG_DIDT};
        t[n++] = {b + DIDT_CTRL2, 0x03FF0000, 16, 0x80, CONFIGREG_DIDT};
        t[n++] = {b + DIDT_CTRL2, 0x78000000, 27, 0x3, CONFIGREG_DIDT};
        t[n++] = {b + DIDT_CTRL1, 0x0000FFFF, 0, 0x3FFF, CONFIGREG_DIDT};
        t[n++] = {b + DIDT_CTRL1, 0xFFFF0000, 16, 0x3FFF, CONFIGREG_DIDT};
        t[n++] = {b + DIDT_CTRL0, DIDT_CTRL_EN.mask(), 0, 0, CONFIGREG_DIDT};
    }
    t[n] = {SI_CAC_SEQUENCE_END, 0, 0, 0, 0};
    return t;
}
constexpr std::array<si_cac_config_reg, DIDT_CONFIG_ENTRIES> DIDT_CONFIG = make_didt_config();
// Stops the build when the entries written per block no longer add up to ENTRIES_PER_BLOCK: the
// last block's last entry would then not be its control register.
static_assert(DIDT_CONFIG[ENTRIES_PER_BLOCK * 4 - 1].offset == DIDT_TCP + DIDT_CTRL0);

}  // namespace

// Walks a sequence up to its SI_CAC_SEQUENCE_END marker, the one thing that ends the loop, and
// merges each entry into its register by read-modify-write. The entry's kind picks the register
// space: SMC, DIDT or, for other kinds, plain registers by dword index.
int ci_program_pt_config_registers(vazodu_device* rdev, const si_cac_config_reg* sequence)
{
    if (!sequence)
        return -EINVAL;
    uint32_t cache = 0;
    for (const si_cac_config_reg* e = sequence; e->offset != SI_CAC_SEQUENCE_END; ++e) {
        const uint32_t bits = (e->value << e->shift) & e->mask;
        if (e->type == CONFIGREG_CACHE) {
            // Cache entries touch no register: their bits gather here, are ORed into the next
            // register written regardless of that entry's mask, and are then dropped.
            cache |= bits;
            continue;
        }
        uint32_t v;
        switch (e->type) {
        case CONFIGREG_SMC: v = trinity_smc_rreg(rdev, e->offset); break;
        case CONFIGREG_DIDT: v = cik_didt_rreg(rdev, e->offset); break;
        default:
            // A dword index: one past the 32-bit space names no register.
            if (e->offset > 0x3FFFFFFFu)
                continue;
            v = rreg(rdev, e->offset * 4);
            break;
        }
        v = (v & ~e->mask) | bits | cache;
        switch (e->type) {
        case CONFIGREG_SMC: trinity_smc_wreg(rdev, e->offset, v); break;
        case CONFIGREG_DIDT: cik_didt_wreg(rdev, e->offset, v); break;
        default: wreg(rdev, e->offset * 4, v); break;
        }
        cache = 0;
    }
    return 0;
}

// cac_enabled records whether the SMC accepted the enable, so a disable after a refused enable
// posts nothing. A refused disable is not reported and clears the flag all the same.
int ci_enable_smc_cac(vazodu_device* rdev, bool enable)
{
    ci_power_info* pi = ci_get_pi(rdev);
    if (!pi || !pi->caps_cac)
        return 0;
    if (enable) {
        pi->cac_enabled = ci_smc_ok(ci_send_msg_to_smc(rdev, CI_SMC_MSG_ENABLE_CAC));
        return pi->cac_enabled ? 0 : -EINVAL;
    }
    if (pi->cac_enabled) {
        (void)ci_send_msg_to_smc(rdev, CI_SMC_MSG_DISABLE_CAC);
        pi->cac_enabled = false;
    }
    return 0;
}

// power_containment_features holds one bit for each limiter the SMC accepted; the disable path
// posts messages for those bits alone and then clears them. On enable, a refused BAPM or TDC limit
// is remembered as -EINVAL while the next limiter is still tried.
int ci_enable_power_containment(vazodu_device* rdev, bool enable)
{
    ci_power_info* pi = ci_get_pi(rdev);
    if (!pi)
        return 0;
    if (!enable) {
        if (pi->caps_power_containment && pi->power_containment_features) {
            if (pi->power_containment_features & CI_PC_TDC_LIMIT)
                (void)ci_send_msg_to_smc(rdev, CI_SMC_MSG_TDC_LIMIT_DISABLE);
            if (pi->power_containment_features & CI_PC_BAPM)
                (void)ci_send_msg_to_smc(rdev, CI_SMC_MSG_DISABLE_BAPM);
            if (pi->power_containment_features & CI_PC_PKG_POWER_LIMIT)
                (void)ci_send_msg_to_smc(rdev, CI_SMC_MSG_PKG_PWR_LIMIT_DISABLE);
        }
        pi->power_containment_features = 0;
        return 0;
    }
    pi->power_containment_features = 0;
    if (!pi->caps_power_containment)
        return 0;
    int r = 0;
    if (pi->enable_bapm_feature) {
        if (ci_smc_ok(ci_send_msg_to_smc(rdev, CI_SMC_MSG_ENABLE_BAPM)))
            pi->power_containment_features |= CI_PC_BAPM;
        else
            r = -EINVAL;
    }
    if (pi->enable_tdc_limit_feature) {
        if (ci_smc_ok(ci_send_msg_to_smc(rdev, CI_SMC_MSG_TDC_LIMIT_ENABLE)))
            pi->power_containment_features |= CI_PC_TDC_LIMIT;
        else
            r = -EINVAL;
    }
    if (pi->enable_pkg_pwr_tracking_feature) {
        if (!ci_smc_ok(ci_send_msg_to_smc(rdev, CI_SMC_MSG_PKG_PWR_LIMIT_ENABLE)))
            return -EINVAL;
        // The bit is set before the limit is sent, so a refused limit, whose answer is dropped,
        // still leaves tracking to be switched off later. A limit of 250 W goes out as 250 * 256 =
        // 64000.
        pi->power_containment_features |= CI_PC_PKG_POWER_LIMIT;
        // The limit comes from the board's CAC-TDP table; a board without
        // one leaves the SMC's own.
        if (const vazodu_cac_tdp_table* tdp = rdev->pm.dpm.dyn_state.cac_tdp_table)
            (void)ci_send_msg_to_smc_with_parameter(rdev, CI_SMC_MSG_PKG_PWR_SET_LIMIT,
                                                    uint32_t(tdp->maximum_power_delivery_limit) * 256);
    }
    return r;
}

int ci_enable_didt(vazodu_device* rdev, bool enable)
{
    const ci_power_info* pi = ci_get_pi(rdev);
    if (!pi)
        return 0;
    const bool caps[] = {pi->caps_sq_ramping, pi->caps_db_ramping, pi->caps_td_ramping, pi->caps_tcp_ramping};
    if (!caps[0] && !caps[1] && !caps[2] && !caps[3])
        return 0;
    // The DiDT registers are changed between entering and leaving RLC safe mode, so a return added
    // between the two calls would leave safe mode on.
    cik_rlc_enter_safe_mode(rdev);
    // The sequence sets up all four blocks, whatever their capability, and leaves their enable
    // bits clear; the loop then sets the bit of the capable ones.
    if (enable)
        (void)ci_program_pt_config_registers(rdev, DIDT_CONFIG.data());
    for (uint32_t i = 0; i < 4; i++) {
        if (!caps[i])
            continue;
        const uint32_t reg = DIDT_BLOCKS[i] + DIDT_CTRL0;
        cik_didt_wreg(rdev, reg, DIDT_CTRL_EN.set(cik_didt_rreg(rdev, reg), enable));
    }
    cik_rlc_exit_safe_mode(rdev);
    return 0;
}

// The level mask goes out before the enable message, so VCE DPM starts with the levels the AC or
// DC voltage limit allows. Disabling leaves the mask as it was. The answer to the mask message is
// dropped; the result is that of the enable or disable message.
int ci_enable_vce_dpm(vazodu_device* rdev, bool enable)
{
    ci_power_info* pi = ci_get_pi(rdev);
    if (!pi)
        return -EINVAL;
    if (enable) {
        const vazodu_dpm_dynamic_state& dyn = rdev->pm.dpm.dyn_state;
        const vazodu_clock_and_voltage_limits& limits =
            rdev->pm.dpm.ac_power ? dyn.max_clock_voltage_on_ac : dyn.max_clock_voltage_on_dc;
        pi->vce_dpm_enable_mask =
            ci_video_level_mask(dyn.vce_clock_voltage_dependency_table, limits.vddc, pi->caps_vce_dpm);
        (void)ci_send_msg_to_smc_with_parameter(rdev, CI_SMC_MSG_VCE_DPM_SET_ENABLED_MASK, pi->vce_dpm_enable_mask);
    }
    return ci_smc_answer(ci_send_msg_to_smc(rdev, enable ? CI_SMC_MSG_VCE_DPM_ENABLE : CI_SMC_MSG_VCE_DPM_DISABLE));
}
