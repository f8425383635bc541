// The DPM entries of the discrete Evergreen chips and the register routines
// BTC and CAYMAN share with them: the power info's defaults, enable in its
// fixed order (voltage tables, MC register sets, gating, SMC firmware and
// tables, then DPM), disable, the state switch through a halted SMC, the
// display notifications and the clock-gating, spread-spectrum and PCIe gen2
// switches.
#include "asic/evergreen/cypress_dpm.h"

#include "asic/evergreen/mc_reg_table.h"
#include "asic/evergreen/pcie_pm.h"
#include "asic/r600/dpm.h"
#include "asic/rv770/dpm_regs.h"
#include "asic/rv770/smc.h"
#include "device/irq.h"
#include "device/vazodu.h"
#include "display/atom/voltage.h"
#include "host/lib/errno.h"
#include "host/lib/heap.h"
#include "host/log.h"
#include "host/pci.h"
#include "host/time.h"

using namespace rv770_dpm;
namespace smc = cypress_smc;

namespace {

constexpr uint8_t VOLTAGE_OBJ_GPIO_LUT = 0;
constexpr uint32_t PLATFORM_CAP_BACKBIAS = 0x1;
constexpr uint32_t VBLANK_LIMIT_US = 450;
constexpr uint32_t MC_BLOCK_DELAY = 170;
constexpr uint32_t MCLK_SWITCH_LIMIT_PERCENT = 460;

constexpr field DISP_GAP{0, 4};
// The keep mask has zeros in bits 0-3 and 24-27, which are the two fields the enable value fills:
// 0xF below, the same as DISP_GAP_NONE, and 0xD above. The rest of the register passes through.
constexpr uint32_t DISPLAY_GAP_KEEP = 0xF0FFFFF0, DISPLAY_GAP_ENABLE = 0x0D00000F;
constexpr uint32_t DISP_GAP_NONE = 0xF, DISP_GAP_ONE = 0xC;
constexpr reg32 DCCG_DISP_SLOW_SELECT{0x4FC};
constexpr field DISP_SLOW_CRTC{0, 3};
constexpr reg32 CG_SPLL_SS{0x790};
constexpr field SSEN_SPLL{0, 1};
// The enabling path of cypress_spread_spectrum sets bit 24 alone, while the disabling path clears
// both bits.
constexpr field MPLL_SS_EN{24, 1}, MPLL_SS_EN_2{25, 1};
constexpr field DYN_LIGHT_SLEEP_EN{14, 1};
constexpr reg32 BIF_CLIENT_REQ_CNTL{0x7F4};
constexpr uint8_t BIF_GEN2_REQUEST = 0x0D;
constexpr reg32 GRBM_GFX_INDEX{0x802C};
constexpr reg32 GRBM_CLOCK_STATUS{0x98F8};
constexpr uint32_t GFX_INDEX_BROADCAST = 0xC0000000;
constexpr reg32 CGTS_SM_CTRL{0x9150};
constexpr uint32_t CGTS_CEDAR = 0x46944040, CGTS_REDWOOD = 0x6E944040, CGTS_OTHERS = 0x81944BC0,
                   CGTS_OFF = 0x81F44BC0;
// Both ranges are inclusive, so they cover 4 and 12 registers. Their values have opposite senses:
// enabling writes zeros to the first range but all ones to the second.
constexpr uint32_t CG_MG_FIRST = 0, CG_MG_LAST = 3, CG_LS_FIRST = 32, CG_LS_LAST = 43;
constexpr reg32 MEMORY_LIGHT_SLEEP[] = {reg32{0x2648}, reg32{0x264C}, reg32{0x2650}, reg32{0x20B8},
                                       reg32{0x20BC}, reg32{0x20C0}, reg32{0x2478}, reg32{0x15C0}};
constexpr field MEM_LS_ENABLE{19, 1};
// The PCIe port's speed control as this switch reads it.
constexpr uint32_t GEN2_PARTNER_BOTH = (1u << 23) | (1u << 24);
// Bits 12 and 13, cleared from the value read before the pulse value goes in.
constexpr uint32_t GEN2_HW_SPEED_AND_STRAP = 0x3000;
constexpr uint32_t GEN2_OFF_CLEAR = 0x3001;
// The pulse is bits 21, 12 and 0; the final value is the same without bit 21. The keep mask clears
// bits 21, 13 and 12, so bit 21 cannot survive into the second write.
constexpr uint32_t GEN2_ON_PULSE = 0x201001, GEN2_ON = 0x1001, GEN2_ON_KEEP = 0xFFDFCFFF;
// The boards that belong to the chip group the SMC must know of.
constexpr uint16_t CHIP_GROUP_DEVICES[] = {0x6840, 0x6841, 0x6842, 0x6843, 0x6849, 0x6850, 0x6858, 0x6859};

bool cypress_class(const vazodu_device* rdev)
{
    return rdev->family == CHIP_CYPRESS || rdev->family == CHIP_HEMLOCK;
}

// Guards the entry points: both the state and its private level data must exist before a state is
// handed on to be described to the SMC or the memory controller.
bool has_levels(const vazodu_ps* ps) { return ps && ps->ps_priv; }

void write_cg_range(vazodu_device* rdev, uint32_t first, uint32_t last, uint32_t value)
{
    for (uint32_t i = first; i <= last; i++)
        evergreen_cg_wreg(rdev, i, value);
}

// Prints the failing step's name and passes its error on.
int step(int r, const char* name)
{
    // Passing 0 through silently lets callers wrap a call in an assignment inside a condition, and
    // a failure is logged once where it happens.
    if (r)
        print_log("DRM Error %s failed\n", name);
    return r;
}

uint16_t device_id(const vazodu_device* rdev)
{
    // Without a PCI device the id is 0, which matches no entry of CHIP_GROUP_DEVICES.
    return rdev->pdev ? rdev->pdev->device : 0;
}

}  // namespace

int cypress_notify_smc_display_change(vazodu_device* rdev, bool has_display)
{
    const auto msg = has_display ? smc::MSG_HAS_DISPLAY : smc::MSG_NO_DISPLAY;
    return rv770_send_msg_to_smc(rdev, msg) == rv770_smc::SMC_RESULT_OK ? 0 : -EINVAL;
}

void cypress_gfx_clock_gating(vazodu_device* rdev, bool enable)
{
    const evergreen_power_info* eg = evergreen_get_pi(rdev);
    // Light sleep follows the deep-sleep flag. Enabling prepares it before the clock gating is
    // turned on, and disabling takes it down after the gating is off, so the two paths mirror each
    // other.
    const bool light_sleep = eg->sclk_deep_sleep;
    if (enable) {
        if (light_sleep) {
            // Broadcast is selected first so that the writes that follow reach all instances of
            // the graphics blocks, not whichever one was last selected.
            wreg(rdev, GRBM_GFX_INDEX, GFX_INDEX_BROADCAST);
            write_cg_range(rdev, CG_LS_FIRST, CG_LS_LAST, 0xFFFFFFFF);
            // The third argument of wreg_mask holds the bits to clear and the fourth the bits to
            // set; the on/off pairs below swap the two.
            wreg_mask(rdev, SCLK_PWRMGT_CNTL, 0, DYN_LIGHT_SLEEP_EN.mask());
        }
        rv770_gfx_clock_gating_enable(rdev, true);
        return;
    }
    // As RV770's, but the read that settles the change is of this
    // generation's clock status.
    wreg_mask(rdev, SCLK_PWRMGT_CNTL, DYN_GFX_CLK_OFF_EN.mask(), 0);
    // With dynamic gating already off, the clock is forced on and then released. The order
    // matters: the read afterwards is there to settle this pair of writes.
    wreg_mask(rdev, SCLK_PWRMGT_CNTL, 0, GFX_CLK_FORCE_ON.mask());
    wreg_mask(rdev, SCLK_PWRMGT_CNTL, GFX_CLK_FORCE_ON.mask(), 0);
    (void)rreg(rdev, GRBM_CLOCK_STATUS);
    if (light_sleep) {
        wreg_mask(rdev, SCLK_PWRMGT_CNTL, DYN_LIGHT_SLEEP_EN.mask(), 0);
        wreg(rdev, GRBM_GFX_INDEX, GFX_INDEX_BROADCAST);
        write_cg_range(rdev, CG_LS_FIRST, CG_LS_LAST, 0);
    }
}

void cypress_mg_clock_gating(vazodu_device* rdev, bool enable)
{
    const evergreen_power_info* eg = evergreen_get_pi(rdev);
    const bool tssm = eg->rv7xx.mgcgtssm;
    wreg(rdev, GRBM_GFX_INDEX, GFX_INDEX_BROADCAST);
    if (!enable) {
        write_cg_range(rdev, CG_MG_FIRST, CG_MG_LAST, 0xFFFFFFFF);
        if (tssm)
            wreg(rdev, CGTS_SM_CTRL, CGTS_OFF);
        return;
    }
    // Zeros switch this gating on, the reverse of the light-sleep range in
    // cypress_gfx_clock_gating.
    write_cg_range(rdev, CG_MG_FIRST, CG_MG_LAST, 0);
    if (tssm) {
        const uint32_t value = rdev->family == CHIP_CEDAR     ? CGTS_CEDAR
                               : rdev->family == CHIP_REDWOOD ? CGTS_REDWOOD
                                                              : CGTS_OTHERS;
        wreg(rdev, CGTS_SM_CTRL, value);
    }
    if (eg->ls_clock_gating)
        for (reg32 r : MEMORY_LIGHT_SLEEP)
            wreg_mask(rdev, r, 0, MEM_LS_ENABLE.mask());
}

void cypress_spread_spectrum(vazodu_device* rdev, bool enable)
{
    const rv7xx_power_info* pi = rv770_get_pi(rdev);
    if (enable) {
        // Engine and memory spread spectrum are enabled separately, each by its own flag. The
        // disabling path ignores the flags and clears the lot, so it also works when the enabling
        // path was never run.
        if (pi->sclk_ss)
            wreg_mask(rdev, GENERAL_PWRMGT, 0, DYN_SPREAD_SPECTRUM_EN.mask());
        if (pi->mclk_ss)
            wreg_mask(rdev, MPLL_CNTL_MODE, 0, MPLL_SS_EN.mask());
        return;
    }
    wreg_mask(rdev, CG_SPLL_SS, SSEN_SPLL.mask(), 0);
    wreg_mask(rdev, GENERAL_PWRMGT, DYN_SPREAD_SPECTRUM_EN.mask(), 0);
    wreg_mask(rdev, MPLL_CNTL_MODE, MPLL_SS_EN.mask(), 0);
    wreg_mask(rdev, MPLL_CNTL_MODE, MPLL_SS_EN_2.mask(), 0);
}

void cypress_dynamic_pcie_gen2(vazodu_device* rdev, bool enable)
{
    const rv7xx_power_info* pi = rv770_get_pi(rdev);
    // Read once and used as the base of the writes below. Reading again between them would bring
    // the pulse bit back into the base value.
    const uint32_t v = rreg_pcie_port(rdev, PCIE_LC_SPEED_CNTL);
    if (enable) {
        // Both partner bits must be set, and a board that booted in gen2 skips the sequence. In
        // either skipped case the general enable bit further down is still set.
        if ((v & GEN2_PARTNER_BOTH) == GEN2_PARTNER_BOTH && !pi->boot_in_gen2) {
            wreg_mask(rdev, BIF_CLIENT_REQ_CNTL, 0xFF, BIF_GEN2_REQUEST);
            // For example, 0x01803000 loses bits 12 and 13 and becomes 0x01A01001 here; after 10
            // microseconds the second write drops bit 21 and leaves 0x01801001.
            wreg_pcie_port(rdev, PCIE_LC_SPEED_CNTL, (v & ~GEN2_HW_SPEED_AND_STRAP) | GEN2_ON_PULSE);
            delay_us(10);
            wreg_pcie_port(rdev, PCIE_LC_SPEED_CNTL, (v & GEN2_ON_KEEP) | GEN2_ON);
        }
        wreg_mask(rdev, GENERAL_PWRMGT, 0, ENABLE_GEN2PCIE.mask());
        return;
    }
    // A board that booted in gen2 keeps its speed bits; otherwise bits 0, 12 and 13 go, so
    // 0x01801001 becomes 0x01800000. One partner bit is enough for the write here, while enabling
    // asks for both.
    const uint32_t w = pi->boot_in_gen2 ? v : v & ~GEN2_OFF_CLEAR;
    if (w & GEN2_PARTNER_BOTH)
        wreg_pcie_port(rdev, PCIE_LC_SPEED_CNTL, w);
    wreg_mask(rdev, GENERAL_PWRMGT, ENABLE_GEN2PCIE.mask(), 0);
}

void cypress_start_dpm(vazodu_device* rdev)
{
    wreg_mask(rdev, GENERAL_PWRMGT, 0, GLOBAL_PWRMGT_EN.mask());
}

void cypress_sclk_control(vazodu_device* rdev, bool enable)
{
    // The register bit means "off", so enabling clears it and disabling sets it.
    // cypress_mclk_control works the same way.
    wreg_mask(rdev, SCLK_PWRMGT_CNTL, enable ? SCLK_PWRMGT_OFF.mask() : 0, enable ? 0 : SCLK_PWRMGT_OFF.mask());
}

void cypress_mclk_control(vazodu_device* rdev, bool enable)
{
    wreg_mask(rdev, MCLK_PWRMGT_CNTL, enable ? MPLL_PWRMGT_OFF.mask() : 0, enable ? 0 : MPLL_PWRMGT_OFF.mask());
}

void cypress_set_display_gap(vazodu_device* rdev)
{
    // This starts the low field at "no display"; cypress_dpm_display_configuration_changed later
    // replaces those four bits and leaves bits 24-27 as set here.
    wreg(rdev, CG_DISPLAY_GAP_CNTL, (rreg(rdev, CG_DISPLAY_GAP_CNTL) & DISPLAY_GAP_KEEP) | DISPLAY_GAP_ENABLE);
}

void cypress_write_response_soft_registers(vazodu_device* rdev)
{
    // The switch limit is 4.6 times the reference clock, rounded down: 2700 (27 MHz) gives 12420.
    // The product is taken in 64 bits because it would overflow 32 bits for large clocks. With no
    // clock callback the limit is written as 0.
    const uint32_t xclk = rdev->asic->get_ref_clock ? rdev->asic->get_ref_clock(rdev) : 0;
    (void)rv770_write_smc_soft_register(rdev, smc::SOFT_REG_MCLK_SWITCH_LIMIT,
                                        uint32_t(uint64_t(xclk) * MCLK_SWITCH_LIMIT_PERCENT / 100));
    (void)rv770_write_smc_soft_register(rdev, smc::SOFT_REG_MVDD_CHANGE_TIME, 1);
    (void)rv770_write_smc_soft_register(rdev, smc::SOFT_REG_MC_BLOCK_DELAY, MC_BLOCK_DELAY);
    rv770_program_response_times(rdev);
    const uint16_t id = device_id(rdev);
    // The ids are distinct, so at most one write happens. For other boards the register is left
    // untouched.
    for (uint16_t d : CHIP_GROUP_DEVICES)
        if (id == d)
            (void)rv770_write_smc_soft_register(rdev, smc::SOFT_REG_CHIP_GROUP, 1);
}

int cypress_dpm_init(vazodu_device* rdev)
{
    vazodu_dpm_info& dpm = rdev->pm.dpm;
    // The memory comes zeroed, so flags not assigned below start out false. The RV7xx part is
    // embedded in this structure, not allocated separately, and shares its lifetime.
    evergreen_power_info* eg = static_cast<evergreen_power_info*>(kzalloc(sizeof(evergreen_power_info)));
    if (!eg)
        return -ENOMEM;
    // Attached before the helpers below run, because they receive only the device and have to find
    // the power info through it. It stays attached if reading the power tables fails.
    dpm.priv = eg;
    rv7xx_power_info* pi = &eg->rv7xx;
    eg->ulv_supported = false;
    eg->acpi_vddci = 0;
    if (const int r = rv770_dpm_read_power_tables(rdev))
        return r;
    // In 10 kHz units, so these three thresholds are 400 MHz.
    pi->mclk_strobe_mode_threshold = 40000;
    pi->mclk_edc_enable_threshold = 40000;
    eg->mclk_edc_wr_enable_threshold = 40000;
    pi->rlp = 10;
    pi->rmp = 25;
    pi->lhp = 25;
    pi->lmp = 10;
    // Each rail counts as controllable only if the board's tables describe it as GPIO-driven.
    // cypress_dpm_enable skips the voltage tables or the MVDD setup when the matching flag is
    // false.
    pi->voltage_control = vazodu_atom_is_voltage_gpio(rdev, ATOM_VOLTAGE_VDDC, VOLTAGE_OBJ_GPIO_LUT);
    pi->mvdd_control = vazodu_atom_is_voltage_gpio(rdev, ATOM_VOLTAGE_MVDDC, VOLTAGE_OBJ_GPIO_LUT);
    eg->vddci_control = vazodu_atom_is_voltage_gpio(rdev, ATOM_VOLTAGE_VDDCI, VOLTAGE_OBJ_GPIO_LUT);
    rv770_get_engine_memory_ss(rdev);
    pi->asi = 1000;
    pi->pasi = 400000;
    pi->vrc = 0xC00033;
    pi->power_gating = false;
    // Graphics clock gating stays off on CYPRESS and HEMLOCK; the enable and disable paths both
    // test this flag.
    pi->gfx_clock_gating = !cypress_class(rdev);
    pi->mg_clock_gating = true;
    pi->mgcgtssm = true;
    pi->thermal_protection = rdev->pm.int_thermal_type != THERMAL_TYPE_NONE;
    pi->dynamic_pcie_gen2 = true;
    pi->dcodt = rdev->flags & VAZODU_IS_MOBILITY;
    pi->display_gap = true;
    pi->ulps = true;
    // A range test on the family enumeration: it relies on the order of the entries, so a family
    // inserted between these two would be included.
    eg->dll_default_on = rdev->family >= CHIP_JUNIPER && rdev->family <= CHIP_HEMLOCK;
    eg->dynamic_ac_timing = true;
    eg->ls_clock_gating = true;
    eg->sclk_deep_sleep = true;
    eg->memory_transition = true;
    pi->mclk_stutter_mode_threshold = 0;
    pi->sram_end = smc::SRAM_END;
    return 0;
}

void cypress_dpm_setup_asic(vazodu_device* rdev)
{
    // There is no power info to fill when init could not allocate it. Of the reads below, the
    // maximum VDDC and memory type results are dropped, so a failure there does not stop the
    // setup.
    if (!rv770_get_pi(rdev))
        return;
    rv740_read_clock_registers(rdev);
    rv770_read_voltage_smio_registers(rdev);
    (void)rv770_get_max_vddc(rdev);
    (void)rv770_get_memory_type(rdev);
    rv770_get_pcie_gen2_status(rdev);
    wreg_mask(rdev, GENERAL_PWRMGT, 0, STATIC_PM_EN.mask());
}

void cypress_program_power_management(vazodu_device* rdev)
{
    const rv7xx_power_info* pi = rv770_get_pi(rdev);
    // All of this runs before cypress_start_smc_dpm, so the thresholds, periods and gap are in
    // place by the time global power management is switched on.
    if (rdev->pm.dpm.platform_caps & PLATFORM_CAP_BACKBIAS)
        rv770_enable_backbias(rdev, true);
    if (pi->dynamic_ss)
        cypress_spread_spectrum(rdev, true);
    if (pi->thermal_protection)
        rv770_enable_thermal_protection(rdev, true);
    rv770_program_sample_periods(rdev);
    rv770_program_sstp(rdev);
    rv770_program_tp(rdev);
    rv770_program_git(rdev);
    rv770_program_tpc(rdev);
    rv770_enable_bit5_pwrmgt(rdev);
    cypress_set_display_gap(rdev);
    rv770_program_vc(rdev);
}

int cypress_dpm_enable(vazodu_device* rdev)
{
    evergreen_power_info* eg = evergreen_get_pi(rdev);
    vazodu_ps* boot_ps = rdev->pm.dpm.boot_ps;
    // An init that failed leaves nothing to describe to the SMC.
    if (!eg || !has_levels(boot_ps))
        return -EINVAL;
    rv7xx_power_info* pi = &eg->rv7xx;
    // This comes before the already-enabled check, so it also runs on a call that is then refused.
    if (pi->gfx_clock_gating)
        rv770_restore_gfx_clock_gating(rdev);
    if (rv770_dpm_enabled(rdev))
        return -EINVAL;
    int r;
    // The voltage tables must exist before cypress_start_smc_dpm, which builds the SMC state table
    // with voltages looked up in them.
    if (pi->voltage_control) {
        rv770_enable_voltage_control(rdev, true);
        if ((r = step(cypress_construct_voltage_tables(rdev), "cypress_construct_voltage_tables")))
            return r;
    }
    if (pi->mvdd_control)
        (void)cypress_get_mvdd_configuration(rdev);
    // The register table has to be prepared here because cypress_start_smc_dpm fills the boot
    // state's register sets from it. That function tests the flag again.
    if (eg->dynamic_ac_timing)
        cypress_init_mc_reg_table(rdev);
    cypress_program_power_management(rdev);
    if (pi->dynamic_pcie_gen2)
        cypress_dynamic_pcie_gen2(rdev, true);
    if ((r = cypress_start_smc_dpm(rdev, boot_ps)))
        return r;
    // Gating goes on only once DPM is running; cypress_dpm_disable takes it off before stopping
    // DPM.
    if (pi->gfx_clock_gating)
        cypress_gfx_clock_gating(rdev, true);
    if (pi->mg_clock_gating)
        cypress_mg_clock_gating(rdev, true);
    rv770_enable_auto_throttle_source(rdev, RV770_AUTO_THROTTLE_SOURCE_THERMAL, true);
    return 0;
}

void cypress_dpm_disable(vazodu_device* rdev)
{
    evergreen_power_info* eg = evergreen_get_pi(rdev);
    // Disabling when DPM is not running is a quiet no-op, so the teardown cannot touch hardware
    // twice in a row.
    if (!eg || !rv770_dpm_enabled(rdev))
        return;
    rv7xx_power_info* pi = &eg->rv7xx;
    rv770_clear_vc(rdev);
    if (pi->thermal_protection)
        rv770_enable_thermal_protection(rdev, false);
    if (pi->dynamic_pcie_gen2)
        cypress_dynamic_pcie_gen2(rdev, false);
    rv770_disable_thermal_interrupt(rdev);
    if (pi->gfx_clock_gating)
        cypress_gfx_clock_gating(rdev, false);
    if (pi->mg_clock_gating)
        cypress_mg_clock_gating(rdev, false);
    // DPM is stopped before the SMC is reset, and spread spectrum and the memory controller are
    // changed only after that, when the SMC no longer drives clock switches.
    rv770_stop_dpm(rdev);
    rv770_reset_smc_and_stop_clock(rdev);
    cypress_spread_spectrum(rdev, false);
    // The memory controller is returned using the boot state, so the step is skipped when that
    // state has no levels.
    if (eg->dynamic_ac_timing && has_levels(rdev->pm.dpm.boot_ps))
        cypress_switch_mc_to_s0(rdev, rdev->pm.dpm.boot_ps);
    rv770_reset_smio_status(rdev);
}

int cypress_dpm_set_power_state(vazodu_device* rdev)
{
    evergreen_power_info* eg = evergreen_get_pi(rdev);
    vazodu_ps* new_ps = rdev->pm.dpm.requested_ps;
    vazodu_ps* old_ps = rdev->pm.dpm.current_ps;
    // Both states are needed, since the UVD clock steps compare the old with the new. The check
    // comes before any hardware is touched.
    if (!eg || !has_levels(new_ps) || !has_levels(old_ps))
        return -EINVAL;
    return cypress_switch_state(rdev, new_ps, old_ps);
}

int cypress_switch_state(vazodu_device* rdev, vazodu_ps* new_ps, vazodu_ps* old_ps,
                         void (*while_halted)(vazodu_device*, vazodu_ps*))
{
    const evergreen_power_info* eg = evergreen_get_pi(rdev);
    int r;
    // Levels are restricted while the SMC still runs, because it has to be able to act on the
    // request; after the halt below it could not.
    if ((r = step(rv770_restrict_performance_levels_before_switch(rdev),
                  "rv770_restrict_performance_levels_before_switch")))
        return r;
    rv770_set_uvd_clock_before_set_eng_clock(rdev, new_ps, old_ps);
    // The SMC stays halted while its state, register sets and memory timings are replaced, so it
    // cannot act on a half-written mix of old and new.
    if ((r = step(rv770_halt_smc(rdev), "rv770_halt_smc")))
        return r;
    // The hook returns nothing and so cannot stop the switch; it sees the new state before any of
    // it reaches the SMC.
    if (while_halted)
        while_halted(rdev, new_ps);
    if ((r = step(cypress_upload_sw_state(rdev, new_ps), "cypress_upload_sw_state")))
        return r;
    if (eg->dynamic_ac_timing &&
        (r = step(cypress_upload_mc_reg_table(rdev, new_ps), "cypress_upload_mc_reg_table")))
        return r;
    // The uploaded levels name arbiter sets by index, so those sets must hold the new timings
    // before the SMC resumes and may select them.
    cypress_program_memory_timing(rdev, new_ps);
    if ((r = step(rv770_resume_smc(rdev), "rv770_resume_smc")))
        return r;
    (void)rv770_set_sw_state(rdev);
    rv770_set_uvd_clock_after_set_eng_clock(rdev, new_ps, old_ps);
    // The answer to rv770_set_sw_state is dropped, so 0 means the tables were uploaded and the SMC
    // resumed, not that it confirmed the new state.
    return 0;
}

int cypress_start_smc_dpm(vazodu_device* rdev, vazodu_ps* boot_ps,
                          void (*extend)(vazodu_device*, rv770_smc_statetable*))
{
    const evergreen_power_info* eg = evergreen_get_pi(rdev);
    int r;
    // The order is fixed: the table locations are read from the header of the loaded firmware, and
    // the state table is copied to the address found there.
    if ((r = step(rv770_upload_firmware(rdev), "rv770_upload_firmware")))
        return r;
    if ((r = step(cypress_get_table_locations(rdev), "cypress_get_table_locations")))
        return r;
    if ((r = step(cypress_init_smc_table(rdev, boot_ps, extend), "cypress_init_smc_table")))
        return r;
    if (eg->dynamic_ac_timing &&
        (r = step(cypress_populate_mc_reg_table(rdev, boot_ps), "cypress_populate_mc_reg_table")))
        return r;
    // Written before the SMC starts, so the firmware finds the limits and response times from its
    // first instruction.
    cypress_write_response_soft_registers(rdev);
    rv770_start_smc_and_clock(rdev);
    // The first message to the started SMC: unless it answers OK, the clock controls and DPM below
    // are never switched on.
    if ((r = step(cypress_notify_smc_display_change(rdev, false), "cypress_notify_smc_display_change")))
        return r;
    cypress_sclk_control(rdev, true);
    // Without memory transitions the MPLL control bit is left as it was.
    if (eg->memory_transition)
        cypress_mclk_control(rdev, true);
    cypress_start_dpm(rdev);
    return 0;
}

void cypress_dpm_display_configuration_changed(vazodu_device* rdev)
{
    const uint32_t active = rdev->pm.dpm.new_active_crtcs;
    const int count = rdev->pm.dpm.new_active_crtc_count;
    uint32_t gap = rreg(rdev, CG_DISPLAY_GAP_CNTL);
    // Only the low four bits change: 0xF with no active display, 0xC with exactly one and 0 with
    // several.
    if (!active)
        gap = DISP_GAP.set(gap, DISP_GAP_NONE);
    else
        gap = DISP_GAP.set(gap, count == 1 ? DISP_GAP_ONE : 0);
    wreg(rdev, CG_DISPLAY_GAP_CNTL, gap);
    // The slow-display selection is left alone here, as there is no active controller to point it
    // at.
    if (!active) {
        (void)rv770_send_msg_to_smc(rdev, smc::MSG_NO_DISPLAY);
        return;
    }
    const uint32_t slow = rreg(rdev, DCCG_DISP_SLOW_SELECT);
    // The selection moves only if it names an inactive controller. With active 0b0110, a field of
    // 2 stays, while a field of 0 moves to 1, the lowest active one.
    if (!(active & (1u << DISP_SLOW_CRTC.get(slow)))) {
        uint32_t crtc = 0;
        // The bound of 32 keeps the shift within the width of the mask. If no active bit lies
        // below the controller count, controller 0 is chosen.
        for (uint32_t i = 0; i < rdev->num_crtc && i < 32; i++) {
            if (active & (1u << i)) {
                crtc = i;
                break;
            }
        }
        wreg(rdev, DCCG_DISP_SLOW_SELECT, DISP_SLOW_CRTC.set(slow, crtc));
    }
    (void)rv770_send_msg_to_smc(rdev, smc::MSG_HAS_DISPLAY);
}

bool cypress_dpm_vblank_too_short(vazodu_device* rdev)
{
    const rv7xx_power_info* pi = rv770_get_pi(rdev);
    // Only GDDR5 boards can report a short vblank: 449 microseconds is too short, 450 is enough.
    // Missing power info gives false, and the vblank time is not computed for other memory.
    return pi && pi->mem_gddr5 && r600_dpm_get_vblank_time(rdev) < VBLANK_LIMIT_US;
}

void cypress_dpm_fini(vazodu_device* rdev)
{
    rv770_dpm_fini(rdev);
}
