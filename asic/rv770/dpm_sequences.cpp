// The hardware sequences of RV7xx DPM: preparing the clock and voltage
// hardware, building the state table and starting the SMC on it, each state
// switch (halt, new driver state, memory timings, resume), display changes,
// forced levels and the stop. The SMC moves between the levels of the state
// it runs on its own.
#include "asic/r600/r600.h"
#include "asic/r600/dpm.h"
#include "asic/rv770/dpm.h"
#include "asic/rv770/dpm_regs.h"
#include "asic/rv770/smc.h"
#include "device/irq.h"
#include "device/vazodu.h"
#include "display/atom/clock_control.h"
#include "display/atom/vram_info.h"
#include "display/atom/voltage.h"
#include "host/lib/errno.h"
#include "host/log.h"

using namespace rv770_dpm;
using namespace rv770_smc;

namespace {

// Runs dynamic power management on RV7xx chips by writing power registers and sending messages to
// the SMC. Setup captures clock, voltage, memory and PCIe facts in the shared rv7xx_power_info;
// enabling reads them to build the voltage and state tables, then starts the SMC and global power
// management. A state switch holds the SMC at its lowest level, halts it, replaces the state and
// memory timings and resumes it, with the UVD clocks and ODT changed before or after according to
// the clock direction. Disabling takes the features down again while the SMC can still answer.
// Setup has to come before enabling, and enabling before late enabling or a switch.
constexpr uint32_t PP_PLATFORM_CAP_BACKBIAS = 0x1;
constexpr uint32_t PP_PLATFORM_CAP_ASPM_L0S = 0x8;
constexpr uint32_t PP_PLATFORM_CAP_ASPM_L1 = 0x10;
constexpr uint32_t PP_PLATFORM_CAP_TURNOFFPLL_ASPML1 = 0x400;
constexpr uint8_t MEMORY_TYPE_DDR2 = 0x20, MEMORY_TYPE_DDR3_MOBILE = 0xB0, MEMORY_TYPE_DDR3 = 0x30;
constexpr uint32_t ODT_THRESHOLD = 30000;
constexpr uint32_t MVDD_SPLIT_FREQUENCY = 30000;
constexpr uint16_t MVDD_HIGH_LEVEL = 0xFFFF;
constexpr uint32_t SAMPLE_PERIOD_PRESCALE = 16;
constexpr uint32_t SSTU_PERIOD = 0x200;
constexpr uint32_t UTC_FIRST = 0x24, DTC_FIRST = 0x24, UTC_REST = 0x22, DTC_REST = 0x22;
constexpr uint32_t GIT_PERIOD = 512;
constexpr uint32_t TPC_PERIOD = 200;
constexpr uint32_t DISPLAY_GAP_BOTH_IGNORED = 0x0F000000;
constexpr uint32_t MG_CGTT_RV770 = 0x100000, MG_CGTT_OTHERS = 0;
constexpr uint32_t MG_CGTT_LOCAL_1_ON = 0xFFFF0000;
constexpr uint32_t MG_CGTT_LOCAL_0_OFF = 0xFFFFFFFF, MG_CGTT_LOCAL_1_OFF = 0xFFFFCFFF;
constexpr uint32_t CGTS_SM_CTRL_ON = 0x55940000;
constexpr uint32_t MAX_VDDC_STEPS = RV770_MAX_VDDC_ENTRIES;
constexpr int THERMAL_HIGH_C = 120, THERMAL_LOW_C = 90;
constexpr uint32_t VBLANK_LIMIT_US = 200;
constexpr uint8_t DPM_EVENT_SRC_DIGITAL = 2, DPM_EVENT_SRC_EXTERNAL = 1, DPM_EVENT_SRC_DIGITAL_OR_EXTERNAL = 4;
constexpr uint32_t DISP_GAP_VBLANK = 1, DISP_GAP_IGNORE = 3;
constexpr int FORCE_AUTO = 0, FORCE_LOW = 1, FORCE_HIGH = 2;

bool is_rv730_class(const vazodu_device* rdev) { return rv770_is_rv730_class(rdev->family); }

// A state without ps_priv has no RV7xx levels behind it, so the switch and the UVD helpers test
// this before they read any level clock.
bool sclk_ok(const vazodu_ps* ps) { return ps && ps->ps_priv; }

// The VDDC steps the BIOS's voltage object offers, with the GPIO pattern of
// each; neighbours with the same pattern share an SMC voltage index.
int construct_vddc_table(vazodu_device* rdev)
{
    rv7xx_power_info* pi = rv770_get_pi(rdev);
    uint16_t min = 0, max = 0, step = 0;
    // The checks precede the arithmetic below: a zero step would divide by zero, and a maximum
    // below the minimum would become a huge unsigned count.
    if (vazodu_atom_get_min_voltage(rdev, ATOM_VOLTAGE_VDDC, &min) ||
        vazodu_atom_get_max_voltage(rdev, ATOM_VOLTAGE_VDDC, &max) ||
        vazodu_atom_get_voltage_step(rdev, ATOM_VOLTAGE_VDDC, &step) || step == 0 || max < min)
        return -EINVAL;
    // Both ends count, hence the + 1: 900 to 1200 in steps of 50 gives 300 / 50 + 1 = 7 entries. A
    // remainder is dropped, so a maximum of 1220 still ends the table at 1200.
    const uint32_t steps = uint32_t(max - min) / step + 1;
    if (steps > MAX_VDDC_STEPS)
        return -EINVAL;
    uint8_t index = 0;
    for (uint32_t i = 0; i < steps; i++) {
        rv770_vddc_entry& e = pi->vddc_table[i];
        // Cleared for each step because the lookup's result is ignored: if it writes nothing, the
        // entry gets a zero pattern instead of the previous step's pins.
        uint32_t value = 0, mask = 0;
        e.vddc = uint16_t(min + i * step);
        (void)vazodu_atom_get_voltage_gpio_settings(rdev, e.vddc, ATOM_VOLTAGE_VDDC, &value, &mask);
        e.low_smio = value & mask;
        e.high_smio = 0;
        // One mask serves the whole table; the last step's mask is the one that stays.
        pi->vddc_mask_low = mask;
        if (i > 0) {
            const rv770_vddc_entry& prev = pi->vddc_table[i - 1];
            // Patterns 1, 1, 3, 3 get indexes 0, 0, 1, 1. Only the neighbour is compared, so a
            // pattern that returns later gets a new index. high_smio is 0 in the entries built
            // here, which leaves the decision to the low word.
            if (e.low_smio != prev.low_smio || prev.high_smio)
                index++;
        }
        e.vddc_index = index;
    }
    pi->valid_vddc_entries = uint8_t(steps);
    return 0;
}

// Looks up the GPIO patterns for the two memory voltages. When the memory info can't be read or
// the type is not MEMORY_TYPE_DDR3, it clears mvdd_control instead, so the flag survives only
// where the patterns were looked up.
void get_mvdd_configuration(vazodu_device* rdev)
{
    rv7xx_power_info* pi = rv770_get_pi(rdev);
    atom_memory_info info{};
    if (vazodu_atom_get_memory_info(rdev, uint8_t(rv770_get_memory_module_index(rdev)), &info)) {
        pi->mvdd_control = false;
        return;
    }
    if (info.mem_type != MEMORY_TYPE_DDR3) {
        pi->mvdd_split_frequency = 0;
        pi->mvdd_control = false;
        return;
    }
    pi->mvdd_split_frequency = MVDD_SPLIT_FREQUENCY;
    uint32_t value = 0, mask = 0;
    (void)vazodu_atom_get_voltage_gpio_settings(rdev, MVDD_HIGH_LEVEL, ATOM_VOLTAGE_MVDDC, &value, &mask);
    pi->mvdd_mask_low = mask;
    pi->mvdd_low_smio[1] = value & mask;
    // Reset between the lookups so that the low pattern can't inherit the high level's pins. The
    // mask kept in mvdd_mask_low comes from the first lookup.
    value = mask = 0;
    (void)vazodu_atom_get_voltage_gpio_settings(rdev, 0, ATOM_VOLTAGE_MVDDC, &value, &mask);
    pi->mvdd_low_smio[0] = value & mask;
}

// The arbiter's ratios and refresh rates for the boot clock and the new
// state's levels.
void program_memory_timing_parameters(vazodu_device* rdev, vazodu_ps* rps)
{
    const rv7xx_power_info* pi = rv770_get_pi(rdev);
    const rv7xx_ps* ps = rv770_get_ps(rps);
    uint32_t high = ps->high.sclk;
    // Caps the reference clock so that the low level's ratio, 64 * high / low, fits its 8-bit
    // field. With low = 15000 and high = 75000 the plain ratio would be 320; the cap is 59765,
    // which gives 254. With low = 20000 the cap is 79687, so 75000 stays and gives 240.
    const uint32_t low_scaled = ps->low.sclk * 255 / 64;
    if (low_scaled < high)
        high = low_scaled;
    vazodu_atom_set_engine_dram_timings(rdev, high, ps->high.mclk);
    // The order fixes the byte each clock gets in both registers: boot in bits 0-7, then low,
    // medium, and high in bits 24-31. Each clock is a divisor below and must not be zero.
    const uint32_t clocks[] = {pi->boot_sclk, ps->low.sclk, ps->medium.sclk, ps->high.sclk};
    uint32_t ratio = 0, refresh = 0;
    for (uint32_t i = 0; i < 4; i++) {
        ratio |= ((64 * high / clocks[i]) & 0xFF) << (8 * i);
        refresh |= (rv770_calculate_memory_refresh_rate(rdev, clocks[i]) & 0xFF) << (8 * i);
    }
    wreg(rdev, MC_ARB_SQM_RATIO, ratio);
    wreg(rdev, MC_ARB_RFSH_RATE, refresh);
}

// True only where on-die termination has to follow the memory clock. The threshold is the one
// rv770_dpm_setup_asic chose, and zero there means the memory type needs no switching.
bool odt_switching(vazodu_device* rdev)
{
    const rv7xx_power_info* pi = rv770_get_pi(rdev);
    return pi->dcodt && is_rv730_class(rdev) && pi->mclk_odt_threshold;
}

// Sends two SMC messages in order and stops at the first one not answered with SMC_RESULT_OK, so
// after a failure the first message may already have taken effect.
int force_pair(vazodu_device* rdev, smc_message first, smc_message second)
{
    if (rv770_send_msg_to_smc(rdev, first) != SMC_RESULT_OK)
        return -EINVAL;
    if (rv770_send_msg_to_smc(rdev, second) != SMC_RESULT_OK)
        return -EINVAL;
    return 0;
}

// The hook is optional, and a failure to set the UVD clocks doesn't stop the power state switch.
void set_uvd_clocks(vazodu_device* rdev, vazodu_ps* new_ps)
{
    if (rdev->asic->pm.set_uvd_clocks)
        (void)rdev->asic->pm.set_uvd_clocks(rdev, new_ps->vclk, new_ps->dclk);
}

}  // namespace

// Besides returning the type, this records mem_gddr5, which rv770_dpm_enable later reads to decide
// whether to program MPLL_TIME. That is why setup calls it and drops the result.
uint32_t rv770_get_memory_type(vazodu_device* rdev)
{
    const uint32_t type = MC_SEQ_MEMORY_TYPE.get(rreg(rdev, MC_SEQ_MISC0));
    rv770_get_pi(rdev)->mem_gddr5 = type == MEMORY_TYPE_GDDR5;
    return type;
}

// The BIOS leaves the index of the fitted memory module in a scratch register; the ATOM memory
// info lookups here take it as their key.
uint32_t rv770_get_memory_module_index(vazodu_device* rdev)
{
    return MEMORY_MODULE_INDEX.get(rreg(rdev, BIOS_SCRATCH_4));
}

void rv770_get_pcie_gen2_status(vazodu_device* rdev)
{
    rv7xx_power_info* pi = rv770_get_pi(rdev);
    const uint32_t speed = rreg_pcie_port(rdev, PCIE_LC_SPEED_CNTL);
    // The partner must both support gen2 and have signalled it. boot_in_gen2 then remembers the
    // rate at this moment, so it has to be sampled before dynamic switching is turned on.
    if ((speed & LC_OTHER_SIDE_EVER_SENT_GEN2.mask()) && (speed & LC_OTHER_SIDE_SUPPORTS_GEN2.mask())) {
        pi->pcie_gen2 = true;
        pi->boot_in_gen2 = speed & LC_CURRENT_DATA_RATE.mask();
    } else {
        pi->pcie_gen2 = false;
        pi->boot_in_gen2 = false;
    }
}

bool rv770_dpm_enabled(vazodu_device* rdev)
{
    return rreg(rdev, GENERAL_PWRMGT) & GLOBAL_PWRMGT_EN.mask();
}

void rv770_enable_thermal_protection(vazodu_device* rdev, bool enable)
{
    wreg_mask(rdev, GENERAL_PWRMGT, THERMAL_PROTECTION_DIS.mask(), enable ? 0 : THERMAL_PROTECTION_DIS.mask());
}

// Sets the gating bit only when DPM is already running without it; on a stopped chip it writes
// nothing.
void rv770_restore_gfx_clock_gating(vazodu_device* rdev)
{
    if (rv770_dpm_enabled(rdev) && !(rreg(rdev, SCLK_PWRMGT_CNTL) & DYN_GFX_CLK_OFF_EN.mask()))
        wreg_mask(rdev, SCLK_PWRMGT_CNTL, 0, DYN_GFX_CLK_OFF_EN.mask());
}

// RV730 and RV710 start and stop DPM in the same steps.
void rv770_start_dpm(vazodu_device* rdev)
{
    // The engine and memory clock controls are released first, so that both are ready when the
    // global enable is set last. rv770_stop_dpm clears the global enable before it turns them off
    // again.
    wreg_mask(rdev, SCLK_PWRMGT_CNTL, SCLK_PWRMGT_OFF.mask(), 0);
    wreg_mask(rdev, MCLK_PWRMGT_CNTL, MPLL_PWRMGT_OFF.mask(), 0);
    wreg_mask(rdev, GENERAL_PWRMGT, 0, GLOBAL_PWRMGT_EN.mask());
}

// Asks the SMC for its lowest level while it is still running, then removes the global enable and
// the two clock controls. The answer is ignored because the stop must go on either way.
void rv770_stop_dpm(vazodu_device* rdev)
{
    (void)rv770_send_msg_to_smc(rdev, SMC_MSG_LOWEST_LEVEL_ONLY);
    wreg_mask(rdev, GENERAL_PWRMGT, GLOBAL_PWRMGT_EN.mask(), 0);
    wreg_mask(rdev, SCLK_PWRMGT_CNTL, 0, SCLK_PWRMGT_OFF.mask());
    wreg_mask(rdev, MCLK_PWRMGT_CNTL, 0, MPLL_PWRMGT_OFF.mask());
}

// Converts the two sampling intervals, asi and pasi, into a period and a unit at the reference
// clock, and packs each pair into one register word. A period of 0x1234 with unit 3 becomes
// 0x00031234.
void rv770_calculate_sample_periods(vazodu_device* rdev, uint32_t xclk)
{
    rv7xx_power_info* pi = rv770_get_pi(rdev);
    r600_calculate_u_and_p(pi->asi, xclk, SAMPLE_PERIOD_PRESCALE, &pi->bsp, &pi->bsu);
    r600_calculate_u_and_p(pi->pasi, xclk, SAMPLE_PERIOD_PRESCALE, &pi->pbsp, &pi->pbsu);
    pi->dsp = (pi->bsp & 0xFFFF) | pi->bsu << 16;
    pi->psp = (pi->pbsp & 0xFFFF) | pi->pbsu << 16;
}

void rv770_program_sample_periods(vazodu_device* rdev)
{
    rv770_calculate_sample_periods(rdev, rdev->asic->get_ref_clock(rdev));
    wreg(rdev, CG_BSP, rv770_get_pi(rdev)->dsp);
}

int rv770_restrict_performance_levels_before_switch(vazodu_device* rdev)
{
    return force_pair(rdev, SMC_MSG_NO_FORCED_LEVEL, SMC_MSG_LOWEST_LEVEL_ONLY);
}

// Together with rv770_set_uvd_clock_after_set_eng_clock this changes the UVD clocks exactly once
// per switch, if they differ at all. This half acts when the top engine clock falls, before the
// switch; the other acts when it rises or stays equal, after it. From 75000 to 50000 this one
// runs, from 50000 to 75000 the other.
void rv770_set_uvd_clock_before_set_eng_clock(vazodu_device* rdev, vazodu_ps* new_ps, vazodu_ps* old_ps)
{
    if (!sclk_ok(new_ps) || !sclk_ok(old_ps))
        return;
    if (new_ps->vclk == old_ps->vclk && new_ps->dclk == old_ps->dclk)
        return;
    if (rv770_get_ps(new_ps)->high.sclk >= rv770_get_ps(old_ps)->high.sclk)
        return;
    set_uvd_clocks(rdev, new_ps);
}

void rv770_set_uvd_clock_after_set_eng_clock(vazodu_device* rdev, vazodu_ps* new_ps, vazodu_ps* old_ps)
{
    if (!sclk_ok(new_ps) || !sclk_ok(old_ps))
        return;
    if (new_ps->vclk == old_ps->vclk && new_ps->dclk == old_ps->dclk)
        return;
    if (rv770_get_ps(new_ps)->high.sclk < rv770_get_ps(old_ps)->high.sclk)
        return;
    set_uvd_clocks(rdev, new_ps);
}

void rv770_set_dpm_event_sources(vazodu_device* rdev, uint32_t sources)
{
    rv770_set_dpm_event_sources_in(rdev, {CG_THERMAL_CTRL, GENERAL_PWRMGT}, sources);
}

// Maps the set of active throttle sources to the single event source field. The registers are
// passed in so that a chip with the same fields at other addresses can share the code.
void rv770_set_dpm_event_sources_in(vazodu_device* rdev, const rv770_throttle_regs& regs, uint32_t sources)
{
    const rv7xx_power_info* pi = rv770_get_pi(rdev);
    uint8_t source;
    switch (sources) {
    case 1u << RV770_AUTO_THROTTLE_SOURCE_THERMAL: source = DPM_EVENT_SRC_DIGITAL; break;
    case 1u << RV770_AUTO_THROTTLE_SOURCE_EXTERNAL: source = DPM_EVENT_SRC_EXTERNAL; break;
    case (1u << RV770_AUTO_THROTTLE_SOURCE_THERMAL) | (1u << RV770_AUTO_THROTTLE_SOURCE_EXTERNAL):
        source = DPM_EVENT_SRC_DIGITAL_OR_EXTERNAL;
        break;
    default:
        // No known source is active, so thermal protection is disabled and the event source field
        // is left as it was.
        wreg_mask(rdev, regs.general_pwrmgt, 0, THERMAL_PROTECTION_DIS.mask());
        return;
    }
    wreg_mask(rdev, regs.thermal_ctrl, DPM_EVENT_SRC.mask(), DPM_EVENT_SRC.make(source));
    if (pi->thermal_protection)
        wreg_mask(rdev, regs.general_pwrmgt, THERMAL_PROTECTION_DIS.mask(), 0);
}

// Clears the request flag and lets the interrupt hook reprogram the hardware from it. Without an
// installed handler or an internal sensor there is nothing to undo, which matches the test in
// rv770_dpm_late_enable.
void rv770_disable_thermal_interrupt(vazodu_device* rdev)
{
    if (!rdev->irq.installed || !r600_is_internal_thermal_sensor(rdev->pm.int_thermal_type))
        return;
    rdev->irq.dpm_thermal = false;
    if (rdev->asic->irq.set)
        (void)rdev->asic->irq.set(rdev);
}

void rv770_enable_auto_throttle_source(vazodu_device* rdev, uint32_t source, bool enable)
{
    rv770_enable_auto_throttle_source_in(rdev, {CG_THERMAL_CTRL, GENERAL_PWRMGT}, source, enable);
}

// Keeps one bit per source in active_auto_throttle_sources and programs the hardware from the
// whole set, so that turning one source off leaves the other working. A request that changes
// nothing returns without touching a register.
void rv770_enable_auto_throttle_source_in(vazodu_device* rdev, const rv770_throttle_regs& regs, uint32_t source,
                                          bool enable)
{
    rv7xx_power_info* pi = rv770_get_pi(rdev);
    const uint32_t bit = 1u << source;
    const bool on = pi->active_auto_throttle_sources & bit;
    if (on == enable)
        return;
    if (enable)
        pi->active_auto_throttle_sources |= bit;
    else
        pi->active_auto_throttle_sources &= ~bit;
    rv770_set_dpm_event_sources_in(rdev, regs, pi->active_auto_throttle_sources);
}

void rv770_enable_spread_spectrum(vazodu_device* rdev, bool enable)
{
    const rv7xx_power_info* pi = rv770_get_pi(rdev);
    if (enable) {
        if (pi->sclk_ss)
            wreg_mask(rdev, GENERAL_PWRMGT, 0, DYN_SPREAD_SPECTRUM_EN.mask());
        if (pi->mclk_ss && rdev->family == CHIP_RV740)
            rv740_enable_mclk_spread_spectrum(rdev, true);
        return;
    }
    // Disabling clears the engine and memory bits without looking at sclk_ss or mclk_ss, so it
    // also covers spread spectrum that was on before DPM started.
    wreg_mask(rdev, CG_SPLL_SPREAD_SPECTRUM, SSEN.mask(), 0);
    wreg_mask(rdev, GENERAL_PWRMGT, DYN_SPREAD_SPECTRUM_EN.mask(), 0);
    wreg_mask(rdev, CG_MPLL_SPREAD_SPECTRUM, SSEN.mask(), 0);
    if (rdev->family == CHIP_RV740)
        rv740_enable_mclk_spread_spectrum(rdev, false);
}

void rv770_enable_dynamic_pcie_gen2(vazodu_device* rdev, bool enable)
{
    const rv7xx_power_info* pi = rv770_get_pi(rdev);
    uint32_t speed = rreg_pcie_port(rdev, PCIE_LC_SPEED_CNTL);
    const bool partner_gen2 = speed & (LC_OTHER_SIDE_EVER_SENT_GEN2.mask() | LC_OTHER_SIDE_SUPPORTS_GEN2.mask());
    if (enable) {
        if (partner_gen2) {
            speed = LC_HW_SPEED_CHANGE.set(speed, 1) | LC_GEN2_EN_STRAP.mask();
            wreg_pcie_port(rdev, PCIE_LC_SPEED_CNTL, speed);
        }
        wreg_mask(rdev, GENERAL_PWRMGT, 0, ENABLE_GEN2PCIE.mask());
        return;
    }
    if (partner_gen2) {
        // A link that already ran at gen2 at setup keeps its speed change bits, so that stopping
        // DPM doesn't take away what the boot had set up.
        if (!pi->boot_in_gen2)
            speed &= ~(LC_HW_SPEED_CHANGE.mask() | LC_GEN2_EN_STRAP.mask());
        wreg_pcie_port(rdev, PCIE_LC_SPEED_CNTL, speed);
    }
    wreg_mask(rdev, GENERAL_PWRMGT, ENABLE_GEN2PCIE.mask(), 0);
}

void rv770_gfx_clock_gating_enable(vazodu_device* rdev, bool enable)
{
    if (enable) {
        wreg_mask(rdev, SCLK_PWRMGT_CNTL, 0, DYN_GFX_CLK_OFF_EN.mask());
        return;
    }
    // Gating goes off first, then the force bit is pulsed to get the graphics clock running. The
    // value of the final read is dropped; reading makes the chip take the writes before the caller
    // goes on.
    wreg_mask(rdev, SCLK_PWRMGT_CNTL, DYN_GFX_CLK_OFF_EN.mask(), 0);
    wreg_mask(rdev, SCLK_PWRMGT_CNTL, 0, GFX_CLK_FORCE_ON.mask());
    wreg_mask(rdev, SCLK_PWRMGT_CNTL, GFX_CLK_FORCE_ON.mask(), 0);
    (void)rreg(rdev, GRBM_CLOCK_STATUS_READ);
}

void rv770_mg_clock_gating_enable(vazodu_device* rdev, bool enable)
{
    if (!enable) {
        wreg(rdev, CG_CGTT_LOCAL_0, MG_CGTT_LOCAL_0_OFF);
        wreg(rdev, CG_CGTT_LOCAL_1, MG_CGTT_LOCAL_1_OFF);
        return;
    }
    wreg(rdev, CG_CGTT_LOCAL_0, rdev->family == CHIP_RV770 ? MG_CGTT_RV770 : MG_CGTT_OTHERS);
    wreg(rdev, CG_CGTT_LOCAL_1, MG_CGTT_LOCAL_1_ON);
    if (rv770_get_pi(rdev)->mgcgtssm)
        wreg(rdev, CGTS_SM_CTRL_REG, CGTS_SM_CTRL_ON);
}

void rv770_enable_voltage_control(vazodu_device* rdev, bool enable)
{
    wreg_mask(rdev, GENERAL_PWRMGT, VOLT_PWRMGT_EN.mask(), enable ? VOLT_PWRMGT_EN.mask() : 0);
}

// Enabling sets only the pad bit, while disabling clears the value bit too, so no backbias setting
// outlives DPM.
void rv770_enable_backbias(vazodu_device* rdev, bool enable)
{
    if (enable)
        wreg_mask(rdev, GENERAL_PWRMGT, 0, BACKBIAS_PAD_EN.mask());
    else
        wreg_mask(rdev, GENERAL_PWRMGT, BACKBIAS_PAD_EN.mask() | BACKBIAS_VALUE.mask(), 0);
}

void rv770_program_sstp(vazodu_device* rdev)
{
    wreg_mask(rdev, CG_SSP, SST.mask(), SST.make(SSTU_PERIOD));
}

void rv770_program_tp(vazodu_device* rdev)
{
    for (uint32_t i = 0; i < CG_FFCT.count; i++) {
        // The first register gets its own pair of up and down constants and the rest share
        // another, as one register of the run holds one pair.
        const uint32_t utc = i == 0 ? UTC_FIRST : UTC_REST, dtc = i == 0 ? DTC_FIRST : DTC_REST;
        wreg(rdev, CG_FFCT[i], UTC_0.make(utc) | DTC_0.make(dtc));
    }
    wreg_mask(rdev, SCLK_PWRMGT_CNTL, SCLK_TREND_BIT5.mask(), 0);
}

void rv770_program_git(vazodu_device* rdev)
{
    wreg(rdev, CG_GIT, GIT_PERIOD);
}

void rv770_program_tpc(vazodu_device* rdev)
{
    wreg(rdev, CG_TPC, TPC_PERIOD);
}

void rv770_enable_bit5_pwrmgt(vazodu_device* rdev)
{
    wreg_mask(rdev, CG_PWRMGT_AUX, 0, PWRMGT_BIT5.mask());
}

void rv770_program_vc(vazodu_device* rdev)
{
    wreg(rdev, CG_FTV, rv770_get_pi(rdev)->vrc);
}

void rv770_clear_vc(vazodu_device* rdev)
{
    wreg(rdev, CG_FTV, 0);
}

void rv770_read_voltage_smio_registers(vazodu_device* rdev)
{
    rv770_get_pi(rdev)->s0_vid_lower_smio_cntl = rreg(rdev, S0_VID_LOWER_SMIO_CNTL);
}

// Hands the voltage pins back to entry 0 without changing their level. With index 2 in use,
// S_VID_LOWER_SMIO_CNTL[1] is copied into the entry 0 register and only then is the index set to
// 0; the other order would briefly drive the old entry 0 pattern.
void rv770_reset_smio_status(vazodu_device* rdev)
{
    const uint32_t index = SW_SMIO_INDEX.get(rreg(rdev, GENERAL_PWRMGT));
    if (index == 0)
        return;
    wreg(rdev, S0_VID_LOWER_SMIO_CNTL, rreg(rdev, S_VID_LOWER_SMIO_CNTL[index - 1]));
    wreg_mask(rdev, GENERAL_PWRMGT, SW_SMIO_INDEX.mask(), 0);
}

// Gathers what the later steps need and can't recover once DPM has changed the registers: the
// clock registers, the voltage pins and the PCIe link state. It does nothing when the private data
// was never allocated.
void rv770_dpm_setup_asic(vazodu_device* rdev)
{
    rv7xx_power_info* pi = rv770_get_pi(rdev);
    if (!pi)
        return;
    if (rdev->family == CHIP_RV740)
        rv740_read_clock_registers(rdev);
    else if (is_rv730_class(rdev))
        rv730_read_clock_registers(rdev);
    else
        rv770_read_clock_registers(rdev);
    rv770_read_voltage_smio_registers(rdev);
    (void)rv770_get_memory_type(rdev);
    if (pi->dcodt) {
        // Zero keeps odt_switching false unless the lookup below proves that the memory is one of
        // the two types that need it.
        pi->mclk_odt_threshold = 0;
        atom_memory_info info{};
        if (is_rv730_class(rdev) &&
            !vazodu_atom_get_memory_info(rdev, uint8_t(rv770_get_memory_module_index(rdev)), &info) &&
            (info.mem_type == MEMORY_TYPE_DDR2 || info.mem_type == MEMORY_TYPE_DDR3_MOBILE))
            pi->mclk_odt_threshold = ODT_THRESHOLD;
    }
    rv770_get_pcie_gen2_status(rdev);
    wreg_mask(rdev, GENERAL_PWRMGT, 0, STATIC_PM_EN.mask());
    // Each power saving step for the link needs its own platform capability, and setting
    // vazodu_aspm to 0 skips them all.
    if (vazodu_aspm != 0) {
        const uint32_t caps = rdev->pm.dpm.platform_caps;
        if (caps & PP_PLATFORM_CAP_ASPM_L0S)
            wreg_pcie_port(rdev, PCIE_LC_CNTL, LC_L0S_INACTIVITY.set(rreg_pcie_port(rdev, PCIE_LC_CNTL), 3));
        if (caps & PP_PLATFORM_CAP_ASPM_L1) {
            const uint32_t lc = rreg_pcie_port(rdev, PCIE_LC_CNTL) & ~LC_ASPM_L1_OFF_BITS;
            wreg_pcie_port(rdev, PCIE_LC_CNTL, lc | LC_PMI_TO_L1_DIS.mask());
        }
        if (caps & PP_PLATFORM_CAP_TURNOFFPLL_ASPML1) {
            wreg_pcie_port(rdev, PCIE_LC_CNTL, LC_L1_INACTIVITY.set(rreg_pcie_port(rdev, PCIE_LC_CNTL), 8));
            r600_pcie_pll_off_in_l1(rdev);
        }
    }
}

int rv770_dpm_enable(vazodu_device* rdev)
{
    rv7xx_power_info* pi = rv770_get_pi(rdev);
    vazodu_ps* boot_ps = rdev->pm.dpm.boot_ps;
    // An init that failed leaves nothing to describe to the SMC.
    if (!pi || !boot_ps || !boot_ps->ps_priv)
        return -EINVAL;
    // This runs before the test below, so a call made while DPM is already on still repairs lost
    // clock gating and then returns -EINVAL.
    if (pi->gfx_clock_gating)
        rv770_restore_gfx_clock_gating(rdev);
    if (rv770_dpm_enabled(rdev))
        return -EINVAL;
    if (pi->voltage_control) {
        rv770_enable_voltage_control(rdev, true);
        // rv770_init_smc_table comes later in this sequence, so a voltage range that can't be
        // tabulated ends the enable before any firmware is loaded.
        if (construct_vddc_table(rdev)) {
            print_log("DRM Error rv770_construct_vddc_table failed\n");
            return -EINVAL;
        }
    }
    // Reads the ODT values in force now, before any state switch can call rv730_program_dcodt.
    if (odt_switching(rdev))
        rv730_get_odt_values(rdev);
    if (pi->mvdd_control)
        get_mvdd_configuration(rdev);
    if (rdev->pm.dpm.platform_caps & PP_PLATFORM_CAP_BACKBIAS)
        rv770_enable_backbias(rdev, true);
    rv770_enable_spread_spectrum(rdev, true);
    if (pi->thermal_protection)
        rv770_enable_thermal_protection(rdev, true);
    if (rdev->family == CHIP_RV770 && !pi->mem_gddr5)
        wreg(rdev, MPLL_TIME, pi->ref_div * 100 | MPLL_RESET_TIME_150);
    rv770_program_sample_periods(rdev);
    rv770_program_sstp(rdev);
    rv770_program_tp(rdev);
    rv770_program_git(rdev);
    rv770_program_tpc(rdev);
    rv770_enable_bit5_pwrmgt(rdev);
    // No display layout is known yet, so both gaps start as ignored;
    // rv770_dpm_display_configuration_changed later rewrites the two fields.
    wreg_mask(rdev, CG_DISPLAY_GAP_CNTL, 0, DISPLAY_GAP_BOTH_IGNORED);
    rv770_program_vc(rdev);
    if (pi->dynamic_pcie_gen2)
        rv770_enable_dynamic_pcie_gen2(rdev, true);
    // The firmware goes in before the state table, and the SMC starts only after both and the
    // response times are in place, because it works from them as soon as it runs. Global power
    // management follows last.
    int r = rv770_upload_firmware(rdev);
    if (r) {
        print_log("DRM Error rv770_upload_firmware failed\n");
        return r;
    }
    r = rv770_init_smc_table(rdev, boot_ps);
    if (r) {
        print_log("DRM Error rv770_init_smc_table failed\n");
        return r;
    }
    rv770_program_response_times(rdev);
    rv770_start_smc(rdev);
    rv770_start_smc_clock(rdev);
    rv770_start_dpm(rdev);
    if (pi->gfx_clock_gating)
        rv770_gfx_clock_gating_enable(rdev, true);
    if (pi->mg_clock_gating)
        rv770_mg_clock_gating_enable(rdev, true);
    rv770_enable_auto_throttle_source(rdev, RV770_AUTO_THROTTLE_SOURCE_THERMAL, true);
    return 0;
}

// Arms the thermal interrupt, a separate step because it needs the handler installed. A board
// without a handler or an internal sensor counts as success.
int rv770_dpm_late_enable(vazodu_device* rdev)
{
    if (!rdev->irq.installed || !r600_is_internal_thermal_sensor(rdev->pm.int_thermal_type))
        return 0;
    wreg_mask(rdev, CG_THERMAL_INT, DIG_THERM_INTH.mask(), DIG_THERM_INTH.make(THERMAL_HIGH_C));
    wreg_mask(rdev, CG_THERMAL_INT, DIG_THERM_INTL.mask(), DIG_THERM_INTL.make(THERMAL_LOW_C));
    wreg_mask(rdev, CG_THERMAL_CTRL, DIG_THERM_DPM.mask(), DIG_THERM_DPM.make(THERMAL_HIGH_C));
    // The registers take whole degrees, while these two fields are in thousandths: 90 becomes
    // 90000 and 120 becomes 120000.
    rdev->pm.dpm.thermal.min_temp = THERMAL_LOW_C * 1000;
    rdev->pm.dpm.thermal.max_temp = THERMAL_HIGH_C * 1000;
    // The flag has to be set before the hook runs, since the hook takes only the device and finds
    // the request there.
    rdev->irq.dpm_thermal = true;
    if (rdev->asic->irq.set)
        (void)rdev->asic->irq.set(rdev);
    (void)rv770_send_msg_to_smc(rdev, SMC_MSG_ENABLE_THERMAL_INTERRUPT);
    return 0;
}

void rv770_dpm_disable(vazodu_device* rdev)
{
    rv7xx_power_info* pi = rv770_get_pi(rdev);
    if (!pi || !rv770_dpm_enabled(rdev))
        return;
    rv770_clear_vc(rdev);
    if (pi->thermal_protection)
        rv770_enable_thermal_protection(rdev, false);
    rv770_enable_spread_spectrum(rdev, false);
    if (pi->dynamic_pcie_gen2)
        rv770_enable_dynamic_pcie_gen2(rdev, false);
    rv770_disable_thermal_interrupt(rdev);
    if (pi->gfx_clock_gating)
        rv770_gfx_clock_gating_enable(rdev, false);
    if (pi->mg_clock_gating)
        rv770_mg_clock_gating_enable(rdev, false);
    // rv770_stop_dpm still sends a message, so the SMC may be reset and lose its clock only
    // afterwards. The voltage index is returned to entry 0 at the end, when the SMC can no longer
    // move it.
    rv770_stop_dpm(rdev);
    rv770_reset_smc(rdev);
    rv770_stop_smc_clock(rdev);
    rv770_reset_smio_status(rdev);
}

// Switches from current_ps to requested_ps. It doesn't update current_ps itself, so both must stay
// valid until it returns.
int rv770_dpm_set_power_state(vazodu_device* rdev)
{
    vazodu_ps* new_ps = rdev->pm.dpm.requested_ps;
    vazodu_ps* old_ps = rdev->pm.dpm.current_ps;
    if (!sclk_ok(new_ps) || !sclk_ok(old_ps))
        return -EINVAL;
    // Holding the SMC at the lowest level first keeps it from changing levels by itself on the way
    // to the halt.
    int r = rv770_restrict_performance_levels_before_switch(rdev);
    if (r) {
        print_log("DRM Error rv770_restrict_performance_levels_before_switch failed\n");
        return r;
    }
    rv770_set_uvd_clock_before_set_eng_clock(rdev, new_ps, old_ps);
    r = rv770_halt_smc(rdev);
    if (r) {
        print_log("DRM Error rv770_halt_smc failed\n");
        return r;
    }
    r = rv770_upload_sw_state(rdev, new_ps);
    if (r) {
        print_log("DRM Error rv770_upload_sw_state failed\n");
        return r;
    }
    // The arbiter timings are replaced while the SMC is halted, so it can't run the new levels
    // with the old state's ratios.
    if (rdev->family == CHIP_RV770)
        program_memory_timing_parameters(rdev, new_ps);
    else
        rv730_program_memory_timing_parameters(rdev, new_ps);
    const rv7xx_power_info* pi = rv770_get_pi(rdev);
    const uint32_t new_mclk = rv770_get_ps(new_ps)->high.mclk, old_mclk = rv770_get_ps(old_ps)->high.mclk;
    // Crossing the threshold upwards turns the setting off before the faster memory clock can be
    // used; crossing downwards turns it on only after the switch. With a threshold of 30000, going
    // from 20000 to 40000 acts here and the way back acts below. On the same side, neither does.
    if (odt_switching(rdev) && old_mclk <= pi->mclk_odt_threshold && new_mclk > pi->mclk_odt_threshold)
        rv730_program_dcodt(rdev, false);
    if (rv770_resume_smc(rdev)) {
        print_log("DRM Error rv770_resume_smc failed\n");
        return -EINVAL;
    }
    (void)rv770_set_sw_state(rdev);
    if (odt_switching(rdev) && new_mclk <= pi->mclk_odt_threshold && old_mclk > pi->mclk_odt_threshold)
        rv730_program_dcodt(rdev, true);
    rv770_set_uvd_clock_after_set_eng_clock(rdev, new_ps, old_ps);
    return 0;
}

void rv770_dpm_display_configuration_changed(vazodu_device* rdev)
{
    const uint32_t crtcs = rdev->pm.dpm.new_active_crtcs;
    uint32_t disp1 = DISP_GAP_IGNORE, disp2 = DISP_GAP_IGNORE;
    // At most one display gap follows vblank: when both controllers are active, crtcs = 3, the
    // first wins and the second stays ignored.
    if (crtcs & 1) {
        disp1 = DISP_GAP_VBLANK;
    } else if (crtcs & 2) {
        disp2 = DISP_GAP_VBLANK;
    }
    uint32_t gap = rreg(rdev, CG_DISPLAY_GAP_CNTL);
    gap = DISP2_GAP_MCHG.set(DISP1_GAP_MCHG.set(gap, disp1), disp2);
    wreg(rdev, CG_DISPLAY_GAP_CNTL, gap);
}

// Each mode is a pair of messages, because the SMC keeps the forced level and the range of allowed
// levels separately: one must be reset for the other to take effect. forced_level changes only
// after both were accepted.
int rv770_dpm_force_performance_level(vazodu_device* rdev, int level)
{
    int r;
    switch (level) {
    case FORCE_HIGH: r = force_pair(rdev, SMC_MSG_ALL_LEVELS_ENABLED, SMC_MSG_FORCE_HIGH); break;
    case FORCE_LOW: r = force_pair(rdev, SMC_MSG_NO_FORCED_LEVEL, SMC_MSG_LOWEST_LEVEL_ONLY); break;
    case FORCE_AUTO: r = force_pair(rdev, SMC_MSG_NO_FORCED_LEVEL, SMC_MSG_ALL_LEVELS_ENABLED); break;
    default: return -EINVAL;
    }
    if (r)
        return r;
    rdev->pm.dpm.forced_level = uint32_t(level);
    return 0;
}

bool rv770_dpm_vblank_too_short(vazodu_device* rdev)
{
    const uint32_t vblank_time = r600_dpm_get_vblank_time(rdev);
    const bool desktop_rv770 = rdev->family == CHIP_RV770 && !(rdev->flags & VAZODU_IS_MOBILITY);
    // The largest limit makes nearly any vblank too short on a desktop RV770, which rules out
    // memory clock changes tied to vblank there. Only a time of 0xFFFFFFFF itself passes, as the
    // comparison is strict.
    const uint32_t limit = desktop_rv770 ? 0xFFFFFFFF : VBLANK_LIMIT_US;
    return vblank_time < limit;
}
