// The CI power record built once when the power-management core starts DPM:
// the boot values, the PCIe ranges, the BIOS power states and dependency
// tables with their virtual voltages resolved, the board's PowerTune
// constants, the GPIO pins and voltage control; the ASIC set-up before
// enable, the teardown, the state printer and the clock queries.
#include <algorithm>
#include <iterator>

#include "asic/cik/ci_dpm.h"
#include "asic/cik/ci_smc.h"
#include "asic/cik/cik.h"
#include "asic/cik/regs.h"
#include "asic/evergreen/evergreen.h"
#include "asic/ni/ni.h"
#include "asic/r600/dpm.h"
#include "asic/r600/regs.h"
#include "asic/si/regs.h"
#include "asic/si/si_pm_regs.h"
#include "device/asic.h"
#include "device/vazodu.h"
#include "display/atom/atom_bytecode.h"
#include "display/atom/data_table.h"
#include "display/atom/object_info.h"
#include "display/atom/powerplay_layout.h"
#include "display/atom/voltage.h"
#include "framework/drm/core/drm_device.h"
#include "host/lib/errno.h"
#include "host/lib/heap.h"
#include "host/log.h"
#include "host/pci.h"

namespace {

// ---- PowerTune constants per board ----

constexpr uint16_t BONAIRE_R[CI_BAPM_ENTRIES] = {140, 583, 585, 166, 128, 129, 139, 137, 134, 201, 202, 201, 77, 77, 77};
constexpr uint16_t BONAIRE_RC[CI_BAPM_ENTRIES] = {391, 391, 391, 455, 455, 455, 528, 528,
                                                 528, 614, 614, 614, 713, 713, 713};
constexpr uint16_t BONAIRE_PRO_R[CI_BAPM_ENTRIES] = {121, 595, 605, 174, 114, 128, 131, 134,
                                                    111, 200, 201, 201, 47, 77, 97};
constexpr uint16_t BONAIRE_PRO_RC[CI_BAPM_ENTRIES] = {380, 370, 384, 444, 435, 445, 518, 512,
                                                     515, 605, 602, 597, 707, 709, 692};
constexpr uint16_t HAWAII_R[CI_BAPM_ENTRIES] = {46, 0, 0, 136, 0, 0, 114, 96, 81, 167, 121, 107, 144, 189, 121};
constexpr uint16_t HAWAII_RC[CI_BAPM_ENTRIES] = {535, 535, 535, 578, 578, 578, 617, 617,
                                                617, 673, 673, 673, 713, 713, 713};

// Runs at compile time. Taking both arrays by reference keeps their length in the type, so a table
// of any other length than CI_BAPM_ENTRIES does not compile here instead of being read past its
// end.
constexpr ci_pt_defaults make_defaults(uint8_t ambient, uint32_t gradient, const uint16_t (&r)[CI_BAPM_ENTRIES],
                                       const uint16_t (&rc)[CI_BAPM_ENTRIES])
{
    // The initialiser is positional: its values must stay in the order in which ci_pt_defaults
    // declares its fields. The last two members start as empty arrays because one array cannot
    // initialise another; the loop below copies them.
    ci_pt_defaults d{1, 15, 253, 25, 5, ambient, 0, gradient, {}, {}};
    for (uint32_t i = 0; i < CI_BAPM_ENTRIES; i++) {
        d.bapmti_r[i] = r[i];
        d.bapmti_rc[i] = rc[i];
    }
    return d;
}

constexpr ci_pt_defaults PT_BONAIRE_XT = make_defaults(55, 0x70000, BONAIRE_R, BONAIRE_RC);
constexpr ci_pt_defaults PT_BONAIRE_PRO = make_defaults(45, 0xB0000, BONAIRE_PRO_R, BONAIRE_PRO_RC);
constexpr ci_pt_defaults PT_HAWAII_XT = make_defaults(20, 0x65062, HAWAII_R, HAWAII_RC);
// Shares both resistance arrays with PT_HAWAII_XT; only the gradient differs, so a change to
// HAWAII_R or HAWAII_RC reaches both sets.
constexpr ci_pt_defaults PT_HAWAII_PRO = make_defaults(20, 0xB0000, HAWAII_R, HAWAII_RC);

struct pt_by_device {
    uint16_t device;
    const ci_pt_defaults* defaults;
};
// Any other device takes PT_BONAIRE_PRO.
constexpr pt_by_device PT_BY_DEVICE[] = {
    {0x6640, &PT_BONAIRE_XT}, {0x6641, &PT_BONAIRE_XT}, {0x6646, &PT_BONAIRE_XT}, {0x6647, &PT_BONAIRE_XT},
    {0x67B1, &PT_HAWAII_XT},  {0x67BA, &PT_HAWAII_XT},  {0x67B0, &PT_HAWAII_PRO}, {0x67B8, &PT_HAWAII_PRO},
};

// ---- fixed settings ----

constexpr uint16_t PCIE_GEN_MAX_START = 0, PCIE_GEN_MIN_START = 2;
// The starting range is inverted on purpose, with the maximum at 0 and the minimum at 16: the
// first value folded in with a running max and min then sets both ends. The generation range, 0
// and 2, works the same way.
constexpr uint16_t PCIE_LANES_MAX_START = 0, PCIE_LANES_MIN_START = 16;
constexpr uint32_t SCLK_ACTIVITY_TARGET = 30, MCLK_ACTIVITY_TARGET = 10;
// Clocks are counted in units of 10 kHz: 40000 x 10 kHz = 400 MHz. The other clock values of these
// tables use the same unit.
constexpr uint32_t MCLK_THRESHOLD = 40000;   // strobe, stutter and EDC: 400 MHz
// The one device whose memory clock the SMC must not switch: its MC microcode
// has this size.
constexpr uint16_t MCLK_DPM_OFF_DEVICE = 0x6658;
constexpr uint32_t MCLK_DPM_OFF_MC_UCODE_BYTES = 31464;
// Pairs of display clock and millivolts, in rising order: 54000 (540 MHz) needs 810 mV. The state
// switch looks a display clock up here by exact match, so a clock between two rows finds no row.
constexpr vazodu_clock_voltage_dependency_entry DISPCLK_VDDC[] = {{0, 0}, {36000, 720}, {54000, 810}, {72000, 900}};
constexpr uint32_t MCLK_SCLK_RATIO = 4;
constexpr uint32_t SCLK_MCLK_DELTA = 15000;
constexpr uint16_t VDDC_VDDCI_DELTA = 200;
struct thermal_settings {
    int32_t low, high;
};
constexpr thermal_settings HAWAII_THERMAL = {94500, 95000};
constexpr thermal_settings BONAIRE_THERMAL = {99500, 100000};
constexpr int32_t THERMAL_SHUTDOWN = 104000;

// ---- BIOS fields and registers ----

constexpr reg16 FW_BOOT_MVDD{92}, FW_BOOT_VDDC{46}, FW_BOOT_VDDCI{78};
constexpr reg32 FW_DEFAULT_SCLK{8}, FW_DEFAULT_MCLK{12};
// Lane counts by the link-width code; any other code means 16.
constexpr uint16_t LANES_OF_CODE[] = {16, 1, 2, 4, 8, 12, 16, 16};
// The field's width decides how many codes can be read from the register. With eight entries for
// three bits each code has a row, so the lookup in read_boot_values needs no range check.
static_assert(std::size(LANES_OF_CODE) == 1u << r600::LC_LINK_WIDTH_RD.width);

constexpr uint8_t GPIO_VR_HOT = 0x3D, GPIO_AC_DC = 0x3C, GPIO_PCC = 0x3E;
// CNB_PWRMGT_CNTL: what the PCC pin's shift selects.
constexpr uint32_t CNB_PWRMGT_CNTL = 0xC0200004;
// A field is written as {lowest bit, width}: GNB_SLOW_MODE covers bits 0 and 1, GNB_SLOW is bit 2
// with the mask 4.
constexpr field GNB_SLOW_MODE{0, 2};
constexpr field GNB_SLOW{2, 1};
constexpr field FORCE_NB_PS1{3, 1};
constexpr field DPM_ENABLED{4, 1};
constexpr field STATIC_PM_EN{1, 1};      // of GENERAL_PWRMGT

constexpr uint8_t VOLTAGE_MODE_GPIO_LUT = 0;

// The SMC's engine-PLL registers saved by the set-up.
constexpr uint32_t CG_SPLL_FUNC_CNTL = 0xC0500140, CG_SPLL_FUNC_CNTL_2 = 0xC0500144;
constexpr uint32_t CG_SPLL_FUNC_CNTL_3 = 0xC0500148, CG_SPLL_FUNC_CNTL_4 = 0xC050014C;
constexpr uint32_t CG_SPLL_SPREAD_SPECTRUM = 0xC0500164, CG_SPLL_SPREAD_SPECTRUM_2 = 0xC0500168;
constexpr uint32_t MC_SEQ_MEM_TYPE_GDDR5 = 5;

// Gives 0 without a PCI device. No row of PT_BY_DEVICE has the id 0, so such a board ends up with
// the PT_BONAIRE_PRO constants.
uint16_t device_id(vazodu_device* rdev) { return rdev->pdev ? rdev->pdev->device : 0; }

// Boot voltages and clocks from the firmware info, the link's generation
// and width from the PCIe port.
int read_boot_values(vazodu_device* rdev, ci_vbios_boot_state* s)
{
    // The values are gathered in a local record and copied out at the end, so a missing table or a
    // failed ok() leaves *s untouched and gives -EINVAL.
    atom_data_view fw;
    if (!atom_data_table(atom_context_of(rdev), atom::DATA_FIRMWARE_INFO, &fw))
        return -EINVAL;
    ci_vbios_boot_state b{};
    b.mvdd_bootup_value = fw.table.le(FW_BOOT_MVDD);
    b.vddc_bootup_value = fw.table.le(FW_BOOT_VDDC);
    b.vddci_bootup_value = fw.table.le(FW_BOOT_VDDCI);
    b.sclk_bootup_value = fw.table.le(FW_DEFAULT_SCLK);
    b.mclk_bootup_value = fw.table.le(FW_DEFAULT_MCLK);
    if (!fw.table.ok())
        return -EINVAL;
    // Unlike the fields above, generation and width are read from the live link. The generation is
    // kept as the register's code, which counts from 0; the state printer adds 1 to such a value.
    b.pcie_gen_bootup_value =
        si::LC_CURRENT_DATA_RATE.get(rreg_pcie_port(rdev, cik::PCIE_PORT_LC | si::PCIE_LC_SPEED_CNTL));
    b.pcie_lane_bootup_value = LANES_OF_CODE[r600::LC_LINK_WIDTH_RD.get(
        rreg_pcie_port(rdev, cik::PCIE_PORT_LC | si::PCIE_LC_LINK_WIDTH_CNTL))];
    *s = b;
    return 0;
}

// Silently drops what would not help patch(): a voltage of 0, an answer that merely repeats the
// virtual id, and entries beyond CI_MAX_LEAKAGE_COUNT. A dropped id stays in the power tables as
// it was.
void add_leakage(ci_leakage_voltage* t, uint16_t id, uint16_t voltage)
{
    if (voltage == 0 || voltage == id || t->count >= CI_MAX_LEAKAGE_COUNT)
        return;
    t->entries[t->count++] = {id, voltage};
}

// The real voltages of the virtual ids: worked out by the BIOS for the
// engine clock of each id (EVV boards), or looked up in the profiling table
// by the chip's leakage id.
void read_leakage_voltages(vazodu_device* rdev, ci_power_info* pi)
{
    // Both tables are emptied first, so an early return below leaves them with a count of 0 and
    // patching then changes nothing.
    pi->vddc_leakage = {};
    pi->vddci_leakage = {};
    // On EVV boards only the VDDC table is filled. The VDDCI table stays empty, so the VDDCI
    // values of the power tables keep what the BIOS gave.
    if (rdev->pm.dpm.platform_caps & powerplay::PLATFORM_CAP_EVV) {
        for (uint16_t id = ATOM_VIRTUAL_VOLTAGE_ID0; id <= ATOM_VIRTUAL_VOLTAGE_ID7; id++) {
            uint16_t vddc = 0;
            if (vazodu_atom_get_voltage_evv(rdev, id, &vddc) == 0)
                add_leakage(&pi->vddc_leakage, id, vddc);
        }
        return;
    }
    uint16_t leakage_id = 0;
    if (vazodu_atom_get_leakage_id(rdev, &leakage_id))
        return;
    for (uint16_t id = ATOM_VIRTUAL_VOLTAGE_ID0; id <= ATOM_VIRTUAL_VOLTAGE_ID7; id++) {
        uint16_t vddc = 0, vddci = 0;
        // An id the profiling table cannot resolve is skipped alone; the remaining ids are still
        // tried. One successful lookup can yield an entry for each of the two rails.
        if (vazodu_atom_get_leakage_vddc_from_profiling(rdev, &vddc, &vddci, id, leakage_id))
            continue;
        add_leakage(&pi->vddc_leakage, id, vddc);
        add_leakage(&pi->vddci_leakage, id, vddci);
    }
}

// Replaces *v only when it equals an id of the table. With the entry {ID0, 1150}, a value of ID0
// becomes 1150 while 900 stays 900. The return after the first match keeps the new voltage from
// being compared with later ids.
void patch(const ci_leakage_voltage& t, uint16_t* v)
{
    for (uint32_t i = 0; i < t.count && i < CI_MAX_LEAKAGE_COUNT; i++)
        if (t.entries[i].leakage_id == *v) {
            *v = t.entries[i].actual_voltage;
            return;
        }
}

void patch_table(const ci_leakage_voltage& t, vazodu_clock_voltage_dependency_table& d)
{
    // The pointer is tested along with the count, so a table without entries is passed over
    // whatever its count says.
    for (uint32_t i = 0; d.entries && i < d.count; i++)
        patch(t, &d.entries[i].v);
}

// Every voltage of the power tables that names a virtual id becomes its real
// voltage.
void patch_virtual_voltages(vazodu_device* rdev, const ci_power_info& pi)
{
    vazodu_dpm_dynamic_state& d = rdev->pm.dpm.dyn_state;
    const ci_leakage_voltage& vddc = pi.vddc_leakage;
    for (vazodu_clock_voltage_dependency_table* t :
         {&d.vddc_dependency_on_sclk, &d.vddc_dependency_on_mclk, &d.vddc_dependency_on_dispclk,
          &d.samu_clock_voltage_dependency_table, &d.acp_clock_voltage_dependency_table})
        patch_table(vddc, *t);
    for (uint32_t i = 0; d.vce_clock_voltage_dependency_table.entries && i < d.vce_clock_voltage_dependency_table.count;
         i++)
        patch(vddc, &d.vce_clock_voltage_dependency_table.entries[i].v);
    for (uint32_t i = 0; d.uvd_clock_voltage_dependency_table.entries && i < d.uvd_clock_voltage_dependency_table.count;
         i++)
        patch(vddc, &d.uvd_clock_voltage_dependency_table.entries[i].v);
    for (uint32_t i = 0; d.phase_shedding_limits_table.entries && i < d.phase_shedding_limits_table.count; i++)
        patch(vddc, &d.phase_shedding_limits_table.entries[i].voltage);
    // VDDCI values go through their own table, since the same virtual id can stand for a different
    // voltage on each rail. Mixing the two up would put one rail's voltage on the other.
    patch_table(pi.vddci_leakage, d.vddci_dependency_on_mclk);
    for (vazodu_clock_and_voltage_limits* l : {&d.max_clock_voltage_on_ac, &d.max_clock_voltage_on_dc}) {
        patch(vddc, &l->vddc);
        patch(pi.vddci_leakage, &l->vddci);
    }
    for (uint32_t i = 0; d.cac_leakage_table.entries && i < d.cac_leakage_table.count; i++)
        patch(vddc, &d.cac_leakage_table.entries[i].vddc);
}

// The lowest voltages and the AC limits from the dependency tables.
void take_table_limits(vazodu_device* rdev, ci_power_info* pi)
{
    // Must run after patch_virtual_voltages, or virtual ids would be taken as voltages. It relies
    // on the tables rising from first to last entry: the first gives the minimum, the last the
    // maximum.
    vazodu_dpm_dynamic_state& d = rdev->pm.dpm.dyn_state;
    const vazodu_clock_voltage_dependency_table& sclk = d.vddc_dependency_on_sclk;
    const vazodu_clock_voltage_dependency_table& mclk = d.vddc_dependency_on_mclk;
    const vazodu_clock_voltage_dependency_table& vddci = d.vddci_dependency_on_mclk;
    // All three tables are needed. If one is empty, nothing is written: the minimums stay 0 from
    // the zeroed record and the AC limits stay as parsed.
    if (!sclk.count || !mclk.count || !vddci.count || !sclk.entries || !mclk.entries || !vddci.entries)
        return;
    pi->min_vddc_in_pp_table = sclk.entries[0].v;
    pi->min_vddci_in_pp_table = vddci.entries[0].v;
    // Replaces all four AC limits at once, in the order engine clock, memory clock, VDDC, VDDCI.
    // With engine entries {30000, 900} and {100000, 1150}, the limits become 100000 and 1150.
    d.max_clock_voltage_on_ac = {sclk.entries[sclk.count - 1].clk, mclk.entries[mclk.count - 1].clk,
                                 sclk.entries[sclk.count - 1].v, vddci.entries[vddci.count - 1].v};
}

// Adjusts platform_caps to the pins the BIOS really lists, so it has to run after
// r600_get_platform_caps has filled the bits.
void set_gpio_pins(vazodu_device* rdev, ci_power_info* pi)
{
    uint32_t& caps = rdev->pm.dpm.platform_caps;
    const vazodu_gpio_record vr_hot = vazodu_atom_lookup_gpio(rdev, GPIO_VR_HOT);
    pi->vr_hot_gpio = vr_hot.valid ? uint8_t(vr_hot.shift) : CI_GPIO_NONE;
    // The bit is cleared as well as set: a capability without a pin would otherwise remain, with
    // CI_GPIO_NONE as its pin number.
    caps = vr_hot.valid ? caps | CI_PLATFORM_CAP_REGULATOR_HOT : caps & ~CI_PLATFORM_CAP_REGULATOR_HOT;
    const vazodu_gpio_record ac_dc = vazodu_atom_lookup_gpio(rdev, GPIO_AC_DC);
    pi->ac_dc_gpio = ac_dc.valid ? uint8_t(ac_dc.shift) : CI_GPIO_NONE;
    caps = ac_dc.valid ? caps | CI_PLATFORM_CAP_GPIO_ACDC : caps & ~CI_PLATFORM_CAP_GPIO_ACDC;

    const vazodu_gpio_record pcc = vazodu_atom_lookup_gpio(rdev, GPIO_PCC);
    // Without a PCC pin the register is neither read nor written.
    if (!pcc.valid)
        return;
    uint32_t v = trinity_smc_rreg(rdev, CNB_PWRMGT_CNTL);
    // Shifts 0 and 1 choose a value of the two-bit mode and replace what was there; shifts 2 to 4
    // set one bit and keep the rest. From a register value of 0, shift 1 gives 2 and shift 3 gives
    // 8. With a larger shift the value is written back unchanged.
    switch (pcc.shift) {
    case 0:
        v = GNB_SLOW_MODE.set(v, 1);
        break;
    case 1:
        v = GNB_SLOW_MODE.set(v, 2);
        break;
    case 2:
        v |= GNB_SLOW.mask();
        break;
    case 3:
        v |= FORCE_NB_PS1.mask();
        break;
    case 4:
        v |= DPM_ENABLED.mask();
        break;
    default:
        break;
    }
    trinity_smc_wreg(rdev, CNB_PWRMGT_CNTL, v);
}

// How a rail is driven: by a GPIO lookup table, by SVI2, or not at all.
uint32_t rail_control(vazodu_device* rdev, uint8_t rail)
{
    // The lookup table is asked about first, so a rail that the BIOS lists under both modes is
    // driven by GPIO.
    if (vazodu_atom_is_voltage_gpio(rdev, rail, VOLTAGE_MODE_GPIO_LUT))
        return CI_VOLTAGE_CONTROL_BY_GPIO;
    if (vazodu_atom_is_voltage_gpio(rdev, rail, ATOM_VOLTAGE_MODE_SVI2))
        return CI_VOLTAGE_CONTROL_BY_SVID2;
    return CI_VOLTAGE_CONTROL_NONE;
}

// A rail the platform says is controlled but the BIOS gives no regulator for
// loses its capability bit.
uint32_t optional_rail_control(vazodu_device* rdev, uint8_t rail, uint32_t cap)
{
    uint32_t& caps = rdev->pm.dpm.platform_caps;
    // A rail the platform does not claim is not looked up at all. After this function the
    // capability bit is set only if a control method was found, so the bit and the returned method
    // agree.
    if (!(caps & cap))
        return CI_VOLTAGE_CONTROL_NONE;
    const uint32_t control = rail_control(rdev, rail);
    if (control == CI_VOLTAGE_CONTROL_NONE)
        caps &= ~cap;
    return control;
}

void set_fixed_settings(vazodu_device* rdev, ci_power_info* pi)
{
    // The upper bound handed to the SMC memory reads and writes of the state switch.
    pi->sram_end = CI_SMC_SRAM_END;
    std::fill(std::begin(pi->activity_target), std::end(pi->activity_target), SCLK_ACTIVITY_TARGET);
    pi->dll_default_on = false;
    pi->mclk_activity_target = MCLK_ACTIVITY_TARGET;
    // These flags work in the negative: 0 leaves the clock domain under SMC control, and a
    // non-zero value makes the switch and the forced levels skip its messages.
    pi->sclk_dpm_key_disabled = pi->mclk_dpm_key_disabled = pi->pcie_dpm_key_disabled = 0;
    pi->thermal_sclk_dpm_enabled = 0;

    // All three conditions must hold, so the MC microcode has to be attached to the device before
    // this runs; without it the memory clock stays under SMC control.
    if (device_id(rdev) == MCLK_DPM_OFF_DEVICE && rdev->mc_fw && rdev->mc_fw->size == MCLK_DPM_OFF_MC_UCODE_BYTES)
        pi->mclk_dpm_key_disabled = 1;
    pi->caps_sclk_ds = true;
    pi->mclk_strobe_mode_threshold = MCLK_THRESHOLD;
    pi->mclk_stutter_mode_threshold = MCLK_THRESHOLD;
    pi->mclk_edc_enable_threshold = MCLK_THRESHOLD;
    pi->mclk_edc_wr_enable_threshold = MCLK_THRESHOLD;
    pi->powertune_defaults = ci_select_pt_defaults(device_id(rdev));

    pi->dte_tj_offset = 0;
    pi->caps_power_containment = true;
    pi->caps_cac = true;
    pi->caps_sq_ramping = pi->caps_db_ramping = pi->caps_td_ramping = pi->caps_tcp_ramping = false;
    pi->enable_bapm_feature = rdev->family != CHIP_HAWAII;
    pi->enable_tdc_limit_feature = true;
    pi->enable_pkg_pwr_tracking_feature = true;
    pi->caps_sclk_throttle_low_notification = false;
    pi->caps_uvd_dpm = true;
    pi->caps_vce_dpm = true;
}

// Empties the lists of valid clocks and sets the rules between clocks and rails: 15000 is 150 MHz
// in units of 10 kHz.
void set_clock_rules(vazodu_device* rdev)
{
    vazodu_dpm_dynamic_state& d = rdev->pm.dpm.dyn_state;
    d.mclk_sclk_ratio = MCLK_SCLK_RATIO;
    d.sclk_mclk_delta = SCLK_MCLK_DELTA;
    d.vddc_vddci_delta = VDDC_VDDCI_DELTA;
    d.valid_sclk_values = nullptr;
    d.valid_sclk_count = 0;
    d.valid_mclk_values = nullptr;
    d.valid_mclk_count = 0;
}

// Does not clean up after itself: each failing step just returns, and ci_dpm_init hands the
// half-built record to ci_dpm_fini. The steps depend on each other's results, so their order
// matters.
int build(vazodu_device* rdev)
{
    vazodu_dpm_info& dpm = rdev->pm.dpm;
    auto* pi = kzalloc_record<ci_power_info>();
    if (!pi)
        return -ENOMEM;
    // Attached before the first step that can fail, so that ci_dpm_fini can find and free it and
    // the helpers can reach it through ci_get_pi.
    dpm.priv = pi;
    uint32_t mask = 0;
    // A missing DRM device or a failed query counts as no supported link speed: the mask is then
    // 0, whatever the query left in the variable.
    pi->sys_pcie_mask = rdev->ddev && drm_pcie_get_speed_cap_mask(rdev->ddev, &mask) == 0 ? mask : 0;

    pi->force_pcie_gen = CI_PCIE_GEN_NONE;
    pi->pcie_gen_performance = {PCIE_GEN_MAX_START, PCIE_GEN_MIN_START};
    pi->pcie_lane_performance = {PCIE_LANES_MAX_START, PCIE_LANES_MIN_START};
    pi->pcie_gen_powersaving = {PCIE_GEN_MAX_START, PCIE_GEN_MIN_START};
    pi->pcie_lane_powersaving = {PCIE_LANES_MAX_START, PCIE_LANES_MIN_START};

    if (int r = read_boot_values(rdev, &pi->vbios_boot_state))
        return r;
    // The capability bits must be in place before the leakage step, which tests the EVV bit, and
    // before the GPIO and rail steps, which test and change others.
    if (int r = r600_get_platform_caps(rdev))
        return r;
    // Fills the dependency tables that the voltage patching and the limits below work on.
    if (int r = r600_parse_extended_power_table(rdev))
        return r;
    if (int r = ci_parse_power_table(rdev))
        return r;
    ci_read_vce_state_clocks(rdev);

    set_fixed_settings(rdev, pi);
    // These three steps form a chain: find the real voltages, put them in place of the ids, then
    // take the limits from the patched tables.
    read_leakage_voltages(rdev, pi);
    patch_virtual_voltages(rdev, *pi);
    take_table_limits(rdev, pi);

    // The table is copied to the heap because ci_dpm_fini frees its entries; the constant array
    // itself must not be handed over.
    auto* dispclk = static_cast<vazodu_clock_voltage_dependency_entry*>(kzalloc(sizeof DISPCLK_VDDC));
    if (!dispclk)
        return -ENOMEM;
    std::copy(std::begin(DISPCLK_VDDC), std::end(DISPCLK_VDDC), dispclk);
    dpm.dyn_state.vddc_dependency_on_dispclk = {uint32_t(std::size(DISPCLK_VDDC)), dispclk};
    set_clock_rules(rdev);

    const thermal_settings t = rdev->family == CHIP_HAWAII ? HAWAII_THERMAL : BONAIRE_THERMAL;
    pi->thermal_temp_setting_low = t.low;
    pi->thermal_temp_setting_high = t.high;
    pi->thermal_temp_setting_shutdown = THERMAL_SHUTDOWN;
    pi->uvd_enabled = false;

    set_gpio_pins(rdev, pi);
    pi->voltage_control = rail_control(rdev, ATOM_VOLTAGE_VDDC);
    pi->vddci_control = optional_rail_control(rdev, ATOM_VOLTAGE_VDDCI, CI_PLATFORM_CAP_VDDCI_CONTROL);
    pi->mvdd_control = optional_rail_control(rdev, ATOM_VOLTAGE_MVDDC, CI_PLATFORM_CAP_MVDD_CONTROL);

    pi->vddc_phase_shed_control = true;
    pi->pcie_performance_request = false;
    atom_data_view ss;
    // Only the presence of the table counts here: engine and memory spread spectrum are both
    // allowed or both refused by it, and its contents are not read.
    const bool internal_ss = atom_data_table(atom_context_of(rdev), atom::DATA_ASIC_INTERNAL_SS_INFO, &ss);
    pi->caps_sclk_ss_support = internal_ss;
    pi->caps_mclk_ss_support = internal_ss;
    pi->dynamic_ss = true;

    pi->thermal_protection = r600_is_internal_thermal_sensor(rdev->pm.int_thermal_type);
    pi->caps_dynamic_ac_timing = true;
    pi->uvd_power_gated = false;

    vazodu_clock_and_voltage_limits& dc = dpm.dyn_state.max_clock_voltage_on_dc;
    // If either DC clock is missing, all four DC limits are taken from AC, voltages included. This
    // must follow take_table_limits, which sets the AC limits.
    if (!dc.sclk || !dc.mclk)
        dc = dpm.dyn_state.max_clock_voltage_on_ac;
    pi->fan_ctrl_is_in_default_mode = true;
    return 0;
}

// Makes a copy that stands on its own: the struct copy still points at the source's levels, so
// ps_priv is turned to ps_copy last. Without that, changes to the copy would reach the original
// state. A source without levels yields a cleared ci_ps with a level count of 0.
void update_ps(vazodu_ps* rps_copy, ci_ps* ps_copy, vazodu_ps* rps)
{
    *rps_copy = *rps;
    if (const ci_ps* ps = ci_get_ps(rps))
        *ps_copy = *ps;
    else
        *ps_copy = {};
    rps_copy->ps_priv = ps_copy;
}

// The requested state's first or last level; NULL without one.
const ci_pl* requested_level(vazodu_device* rdev, bool low)
{
    // Reads the state dpm points to, not the adjusted copy in the power record, so limits applied
    // while preparing a switch do not show here.
    vazodu_ps* rps = rdev->pm.dpm.requested_ps;
    const ci_ps* ps = rps ? ci_get_ps(rps) : nullptr;
    if (!ps || ps->performance_level_count == 0)
        return nullptr;
    // The count is capped to the array's size before 1 is taken off, and the test above keeps it
    // from being 0: two levels give index 1.
    const uint32_t last = std::min<uint32_t>(ps->performance_level_count, CI_MAX_PS_LEVELS) - 1;
    return &ps->performance_levels[low ? 0 : last];
}

}  // namespace

// Gives NULL before ci_dpm_init, after a refused init and after ci_dpm_fini, so callers that can
// run then have to test for it.
ci_power_info* ci_get_pi(vazodu_device* rdev)
{
    return static_cast<ci_power_info*>(rdev->pm.dpm.priv);
}

ci_ps* ci_get_ps(vazodu_ps* rps)
{
    return rps ? static_cast<ci_ps*>(rps->ps_priv) : nullptr;
}

const ci_pt_defaults* ci_select_pt_defaults(uint16_t device)
{
    // The first matching row wins; the search is linear over a handful of rows.
    for (const pt_by_device& e : PT_BY_DEVICE)
        if (e.device == device)
            return e.defaults;
    return &PT_BONAIRE_PRO;
}

// A refused init leaves no record behind, so that enable finds none and
// refuses while the board boots on without DPM.
int ci_dpm_init(vazodu_device* rdev)
{
    const int r = build(rdev);
    if (r)
        ci_dpm_fini(rdev);
    return r;
}

// Also runs on a half-built record, so the pointers it frees may still be NULL. It clears what it
// frees, so a second call finds no stale record or display clock table.
void ci_dpm_fini(vazodu_device* rdev)
{
    vazodu_dpm_info& dpm = rdev->pm.dpm;
    r600_free_power_states(rdev);
    kfree(dpm.priv);
    dpm.priv = nullptr;
    kfree(dpm.dyn_state.vddc_dependency_on_dispclk.entries);
    // Emptied before r600_free_extended_power_table runs, so that no pointer to the freed entries
    // is left in dyn_state by then.
    dpm.dyn_state.vddc_dependency_on_dispclk = {};
    r600_free_extended_power_table(rdev);
}

void ci_dpm_setup_asic(vazodu_device* rdev)
{
    ci_power_info* pi = ci_get_pi(rdev);
    if (!pi)
        return;
    // A failed load is noted in the record and logged, but the set-up carries on with the
    // registers.
    pi->mc_load_failed = cik_mc_load_microcode(rdev) != 0;
    if (pi->mc_load_failed)
        print_log("DRM Error Failed to load MC firmware!\n");
    // Snapshots of the clock registers as found at this point. The engine PLL ones are read
    // through the SMC's register access, the memory PLL and DLL ones directly.
    ci_clock_registers& c = pi->clock_registers;
    c.cg_spll_func_cntl = trinity_smc_rreg(rdev, CG_SPLL_FUNC_CNTL);
    c.cg_spll_func_cntl_2 = trinity_smc_rreg(rdev, CG_SPLL_FUNC_CNTL_2);
    c.cg_spll_func_cntl_3 = trinity_smc_rreg(rdev, CG_SPLL_FUNC_CNTL_3);
    c.cg_spll_func_cntl_4 = trinity_smc_rreg(rdev, CG_SPLL_FUNC_CNTL_4);
    c.cg_spll_spread_spectrum = trinity_smc_rreg(rdev, CG_SPLL_SPREAD_SPECTRUM);
    c.cg_spll_spread_spectrum_2 = trinity_smc_rreg(rdev, CG_SPLL_SPREAD_SPECTRUM_2);
    c.dll_cntl = rreg(rdev, si_pm::DLL_CNTL);
    c.mclk_pwrmgt_cntl = rreg(rdev, si_pm::MCLK_PWRMGT_CNTL);
    c.mpll_ad_func_cntl = rreg(rdev, si_pm::MPLL_AD_FUNC_CNTL);
    c.mpll_dq_func_cntl = rreg(rdev, si_pm::MPLL_DQ_FUNC_CNTL);
    c.mpll_func_cntl = rreg(rdev, si_pm::MPLL_FUNC_CNTL);
    c.mpll_func_cntl_1 = rreg(rdev, si_pm::MPLL_FUNC_CNTL_1);
    c.mpll_func_cntl_2 = rreg(rdev, si_pm::MPLL_FUNC_CNTL_2);
    c.mpll_ss1 = rreg(rdev, si_pm::MPLL_SS1);
    c.mpll_ss2 = rreg(rdev, si_pm::MPLL_SS2);
    // The memory type lives in the sequencer's configuration register, as
    // the MC microcode loader reads it.
    pi->mem_gddr5 = si::MC_SEQ_MISC0_MEM_TYPE.get(rreg(rdev, si::MC_SEQ_MISC0)) == MC_SEQ_MEM_TYPE_GDDR5;
    // Read, then written back with one more bit, so the other settings of the register survive.
    trinity_smc_wreg(rdev, cik::GENERAL_PWRMGT, trinity_smc_rreg(rdev, cik::GENERAL_PWRMGT) | STATIC_PM_EN.mask());
    pi->low_sclk_interrupt_t = 0;
}

// Takes the record for granted, as does ci_update_requested_ps: callers must have checked that
// there is one.
void ci_update_current_ps(vazodu_device* rdev, vazodu_ps* rps)
{
    ci_power_info* pi = ci_get_pi(rdev);
    update_ps(&pi->current_rps, &pi->current_ps, rps);
}

void ci_update_requested_ps(vazodu_device* rdev, vazodu_ps* rps)
{
    ci_power_info* pi = ci_get_pi(rdev);
    update_ps(&pi->requested_rps, &pi->requested_ps, rps);
}

void ci_dpm_print_power_state(vazodu_device* rdev, vazodu_ps* rps)
{
    r600_dpm_print_class_info(rps->class_, rps->class2);
    r600_dpm_print_cap_info(rps->caps);
    print_log("\tuvd    vclk: %d dclk: %d\n", rps->vclk, rps->dclk);
    if (const ci_ps* ps = ci_get_ps(rps)) {
        for (uint32_t i = 0; i < ps->performance_level_count && i < CI_MAX_PS_LEVELS; i++) {
            const ci_pl& pl = ps->performance_levels[i];
            // The generation is stored from 0, so a stored 2 is printed as 3.
            print_log("\t\tpower level %d    sclk: %u mclk: %u pcie gen: %u pcie lanes: %u\n", i, pl.sclk, pl.mclk,
                      pl.pcie_gen + 1, pl.pcie_lane);
        }
    }
    r600_dpm_print_ps_status(rdev, rps);
}

// A refused message gives 0, so 0 means an unknown clock to the caller, not a measured one.
uint32_t ci_dpm_get_current_sclk(vazodu_device* rdev)
{
    uint32_t sclk = 0;
    if (ci_send_msg_to_smc_return_parameter(rdev, CI_SMC_MSG_API_GET_SCLK_FREQUENCY, &sclk) != CI_SMC_RESULT_OK)
        return 0;
    return sclk;
}

uint32_t ci_dpm_get_current_mclk(vazodu_device* rdev)
{
    uint32_t mclk = 0;
    if (ci_send_msg_to_smc_return_parameter(rdev, CI_SMC_MSG_API_GET_MCLK_FREQUENCY, &mclk) != CI_SMC_RESULT_OK)
        return 0;
    return mclk;
}

void ci_dpm_print_performance_level(vazodu_device* rdev, void* out)
{
    // The record may be missing; both engines are then printed as disabled, while the clocks are
    // still asked of the SMC.
    const ci_power_info* pi = ci_get_pi(rdev);
    const uint32_t sclk = ci_dpm_get_current_sclk(rdev);
    const uint32_t mclk = ci_dpm_get_current_mclk(rdev);
    print_to_debug_file(out, "uvd    %sabled\n", pi && pi->uvd_enabled ? "en" : "dis");
    print_to_debug_file(out, "vce    %sabled\n", pi && pi->current_rps.vce_active ? "en" : "dis");
    print_to_debug_file(out, "power level avg    sclk: %u mclk: %u\n", sclk, mclk);
}

// Gives 0 when no state is requested or the state has no levels.
uint32_t ci_dpm_get_sclk(vazodu_device* rdev, bool low)
{
    const ci_pl* pl = requested_level(rdev, low);
    return pl ? pl->sclk : 0;
}

uint32_t ci_dpm_get_mclk(vazodu_device* rdev, bool low)
{
    const ci_pl* pl = requested_level(rdev, low);
    return pl ? pl->mclk : 0;
}
