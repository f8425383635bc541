// The SI power information built once when the power-management core starts
// DPM: the PCIe generations, the leakage voltages, the BIOS power states and
// their dependency tables, the voltage control and memory thresholds, the
// fixed settings later steps rely on, and the PowerTune and DTE defaults of
// the chip.
#include <algorithm>
#include <initializer_list>
#include <iterator>

#include "asic/r600/dpm.h"
#include "asic/si/regs.h"
#include "asic/si/si_dpm_init.h"
#include "device/asic.h"
#include "device/vazodu.h"
#include "display/atom/voltage.h"
#include "framework/drm/core/drm_device.h"
#include "host/lib/errno.h"
#include "host/lib/heap.h"
#include "host/log.h"
#include "host/pci.h"

namespace {

constexpr uint16_t LEAKAGE_ID_FIRST = 0xFF01;
constexpr uint32_t DEFAULT_RESPONSE_TIME_US = 1000;
// The VDDC each display clock needs.
constexpr vazodu_clock_voltage_dependency_entry DISPCLK_VDDC[] = {{0, 0}, {36000, 720}, {54000, 810}, {72000, 900}};

// Voltage objects: how a rail is driven.
constexpr uint8_t VOLTAGE_OBJ_GPIO_LUT = 0;
constexpr uint8_t VOLTAGE_OBJ_PHASE_LUT = 4;

// Memory-clock thresholds, 10 kHz.
constexpr uint32_t STROBE_MODE_THRESHOLD = 40000;
constexpr uint32_t EDC_THRESHOLD = 40000;

// The one memory configuration that does not run stutter mode.
constexpr uint16_t STUTTER_BOARD_DEVICE = 0x6819;
constexpr uint32_t STUTTER_BOARD_VENDOR_CODE = 5;
constexpr uint32_t STUTTER_BOARD_REVISION = 0x13;
constexpr field MC_SEQ_MISC0_REV{8, 8};
constexpr uint32_t IO_DEBUG_DENSITY_INDEX = 0xB;
constexpr field IO_DEBUG_X16{1, 1};
constexpr field RAMCFG_NOOFROWS{3, 3};
constexpr uint32_t STUTTER_BOARD_DENSITY = 0x400;

constexpr uint32_t ACTIVITY_SAMPLE_INTERVAL = 1000;
constexpr uint32_t HIGH_ACTIVITY_SAMPLE_INTERVAL = 400000;
constexpr uint32_t VRC_DEFAULT = 0xC000B3;
constexpr uint32_t SMC_SRAM_LIMIT = 0x20000;
constexpr uint32_t MCLK_SCLK_RATIO = 4;
constexpr uint32_t SCLK_MCLK_DELTA = 15000;
constexpr uint16_t VDDC_VDDCI_DELTA = 200;

// Returns 0 when there is no PCI device; that matches no board id here, so the device checks
// simply fail.
uint16_t device_id(vazodu_device* rdev) { return rdev->pdev ? rdev->pdev->device : 0; }

// The BIOS's voltage for each leakage id it knows; an id it answers with
// itself or with 0 stays unknown.
void read_leakage_table(vazodu_device* rdev, si_leakage_voltage* t)
{
    *t = {};
    // The ids are consecutive, from 0xFF01 up for SI_MAX_LEAKAGE_COUNT of them, so the table can
    // gain at most that many entries.
    for (uint16_t id = LEAKAGE_ID_FIRST; id < LEAKAGE_ID_FIRST + SI_MAX_LEAKAGE_COUNT; id++) {
        uint16_t vddc = 0;
        if (vazodu_atom_get_leakage_vddc_by_id(rdev, &vddc, id) || vddc == 0 || vddc == id)
            continue;
        // Known ids are packed from index 0, so an entry's position says nothing about its id; the
        // id is stored beside the voltage for that reason.
        t->entries[t->count++] = {vddc, id};
    }
}

// Finds out how each rail is driven by asking for its voltage objects. SVI2 is tried for VDDC and
// VDDCI only when no GPIO table drives that rail, so the two modes exclude each other. A flag that
// is not probed keeps the zero it got from kzalloc in build.
void read_voltage_control(vazodu_device* rdev, si_power_info* si)
{
    rv7xx_power_info& pi = si->ni.eg.rv7xx;
    pi.voltage_control = vazodu_atom_is_voltage_gpio(rdev, ATOM_VOLTAGE_VDDC, VOLTAGE_OBJ_GPIO_LUT);
    if (!pi.voltage_control) {
        si->vddc_svi2 = vazodu_atom_is_voltage_gpio(rdev, ATOM_VOLTAGE_VDDC, ATOM_VOLTAGE_MODE_SVI2);
        if (si->vddc_svi2)
            vazodu_atom_get_svi2_info(rdev, ATOM_VOLTAGE_VDDC, &si->svd_gpio_id, &si->svc_gpio_id);
    }
    // MVDD has no SVI2 fallback: without a GPIO table its control stays off.
    pi.mvdd_control = vazodu_atom_is_voltage_gpio(rdev, ATOM_VOLTAGE_MVDDC, VOLTAGE_OBJ_GPIO_LUT);
    si->ni.eg.vddci_control = vazodu_atom_is_voltage_gpio(rdev, ATOM_VOLTAGE_VDDCI, VOLTAGE_OBJ_GPIO_LUT);
    if (!si->ni.eg.vddci_control)
        si->vddci_svi2 = vazodu_atom_is_voltage_gpio(rdev, ATOM_VOLTAGE_VDDCI, ATOM_VOLTAGE_MODE_SVI2);
    si->vddc_phase_shed_control = vazodu_atom_is_voltage_gpio(rdev, ATOM_VOLTAGE_VDDC, VOLTAGE_OBJ_PHASE_LUT);
}

void set_thresholds(vazodu_device* rdev, si_power_info* si)
{
    rv7xx_power_info& pi = si->ni.eg.rv7xx;
    pi.mclk_strobe_mode_threshold = STROBE_MODE_THRESHOLD;
    // Either 0 or the strobe threshold of 40000 (400 MHz). si_memory_without_stutter reads and
    // writes memory-controller registers when the device id matches, so this line is more than a
    // table lookup.
    pi.mclk_stutter_mode_threshold = si_memory_without_stutter(rdev) ? 0 : pi.mclk_strobe_mode_threshold;
    pi.mclk_edc_enable_threshold = EDC_THRESHOLD;
    si->ni.eg.mclk_edc_wr_enable_threshold = EDC_THRESHOLD;
}

void set_fixed_settings(vazodu_device* rdev, si_power_info* si)
{
    evergreen_power_info& eg = si->ni.eg;
    rv7xx_power_info& pi = eg.rv7xx;
    pi.asi = ACTIVITY_SAMPLE_INTERVAL;
    pi.pasi = HIGH_ACTIVITY_SAMPLE_INTERVAL;
    pi.vrc = VRC_DEFAULT;
    pi.thermal_protection = r600_is_internal_thermal_sensor(rdev->pm.int_thermal_type);
    eg.sclk_deep_sleep = true;
    eg.dynamic_ac_timing = true;
    si->smc_sram_limit = SMC_SRAM_LIMIT;
    vazodu_dpm_dynamic_state& dyn = rdev->pm.dpm.dyn_state;
    // The lists of valid clocks start out empty, pointer and count together, so that no reader
    // finds a count without an array.
    dyn.valid_sclk_values = nullptr;
    dyn.valid_sclk_count = 0;
    dyn.valid_mclk_values = nullptr;
    dyn.valid_mclk_count = 0;
    dyn.mclk_sclk_ratio = MCLK_SCLK_RATIO;
    dyn.sclk_mclk_delta = SCLK_MCLK_DELTA;
    dyn.vddc_vddci_delta = VDDC_VDDCI_DELTA;
}

// Fills the power info in dependency order: BIOS tables first, then the settings derived from
// them. It returns at the first hard error without undoing anything; si_dpm_init does the cleanup.
int build(vazodu_device* rdev)
{
    vazodu_dpm_info& dpm = rdev->pm.dpm;
    auto* si = static_cast<si_power_info*>(kzalloc(sizeof(si_power_info)));
    if (!si)
        return -ENOMEM;
    // Stored before any other step because the helpers are given only rdev and fetch the record
    // themselves, as si_init_powertune does through si_get_pi. It also lets the cleanup find the
    // record after an early return.
    dpm.priv = si;
    evergreen_power_info& eg = si->ni.eg;
    rv7xx_power_info& pi = eg.rv7xx;

    uint32_t mask = 0;
    // The mask falls back to 0 both without a DRM device and when the capability query fails.
    si->sys_pcie_mask = rdev->ddev && drm_pcie_get_speed_cap_mask(rdev->ddev, &mask) == 0 ? mask : 0;
    si->boot_pcie_gen = si::LC_CURRENT_DATA_RATE.get(rreg_pcie_port(rdev, si::PCIE_LC_SPEED_CNTL));
    si->max_powered_cu = si_max_powered_cu(rdev->family, device_id(rdev));
    (void)rv770_get_max_vddc(rdev);
    // Has to run before the dependency tables are patched below, since the patching replaces
    // leakage ids with the voltages found here.
    read_leakage_table(rdev, &si->leakage_table);
    // These start at 0 and must be cleared before si_parse_power_states, which records the ACPI
    // voltages and the highest VDDC it meets.
    pi.acpi_vddc = 0;
    eg.acpi_vddci = 0;
    pi.max_vddc_in_table = 0;

    if (int r = r600_get_platform_caps(rdev))
        return r;
    if (int r = r600_parse_extended_power_table(rdev))
        return r;
    // A leakage id the BIOS does not know leaves its table as it is.
    for (vazodu_clock_voltage_dependency_table* t : {&dpm.dyn_state.vddc_dependency_on_sclk,
                                                     &dpm.dyn_state.vddc_dependency_on_mclk,
                                                     &dpm.dyn_state.vddci_dependency_on_mclk})
        (void)si_patch_leakage_in_table(rdev, t);
    if (int r = si_parse_power_states(rdev))
        return r;
    si_read_vce_state_clocks(rdev);

    // The dynamic state gets its own heap copy of the entries, because its table holds a writable
    // pointer and DISPCLK_VDDC is constant.
    auto* dispclk = static_cast<vazodu_clock_voltage_dependency_entry*>(kzalloc(sizeof DISPCLK_VDDC));
    if (!dispclk)
        return -ENOMEM;
    std::copy(std::begin(DISPCLK_VDDC), std::end(DISPCLK_VDDC), dispclk);
    dpm.dyn_state.vddc_dependency_on_dispclk = {uint32_t(std::size(DISPCLK_VDDC)), dispclk};

    // A response time of 0 counts as not given and is replaced by 1000 us; a nonzero value is
    // kept.
    if (!dpm.voltage_response_time)
        dpm.voltage_response_time = DEFAULT_RESPONSE_TIME_US;
    if (!dpm.backbias_response_time)
        dpm.backbias_response_time = DEFAULT_RESPONSE_TIME_US;
    set_thresholds(rdev, si);
    read_voltage_control(rdev, si);
    rv770_get_engine_memory_ss(rdev);
    set_fixed_settings(rdev, si);
    // Reads the TDP limits and the CAC leakage from the DPM info, so it belongs after the BIOS
    // tables have been parsed.
    si_init_powertune(rdev);
    vazodu_clock_and_voltage_limits& dc = dpm.dyn_state.max_clock_voltage_on_dc;
    // If either DC clock is missing, the whole AC limit is taken over, voltages included. On
    // battery si_apply_state_adjust_rules takes the minimum with these values, so a 0 left here
    // would pull every level's clock down to 0.
    if (!dc.sclk || !dc.mclk)
        dc = dpm.dyn_state.max_clock_voltage_on_ac;
    si->fan_ctrl_is_in_default_mode = true;
    return 0;
}

}  // namespace

// Narrows the match step by step: device id, then the type and revision fields of MC_SEQ_MISC0,
// then the density. Other devices return before any register is touched.
bool si_memory_without_stutter(vazodu_device* rdev)
{
    if (device_id(rdev) != STUTTER_BOARD_DEVICE)
        return false;
    const uint32_t misc0 = rreg(rdev, si::MC_SEQ_MISC0);
    if (si::MC_SEQ_MISC0_MEM_TYPE.get(misc0) != STUTTER_BOARD_VENDOR_CODE ||
        MC_SEQ_MISC0_REV.get(misc0) != STUTTER_BOARD_REVISION)
        return false;
    // An index and data pair: the index must be written before the data register is read, or the
    // width would come from another entry.
    wreg(rdev, si::MC_SEQ_IO_DEBUG_INDEX, IO_DEBUG_DENSITY_INDEX);
    const uint32_t width = IO_DEBUG_X16.get(rreg(rdev, si::MC_SEQ_IO_DEBUG_DATA)) ? 16 : 32;
    const uint32_t ramcfg = rreg(rdev, si::MC_ARB_RAMCFG);
    const uint32_t shift =
        RAMCFG_NOOFROWS.get(ramcfg) + si::RAMCFG_NOOFCOLS.get(ramcfg) + si::RAMCFG_NOOFBANK.get(ramcfg);
    // The density is the width shifted left by the sum of the row, column and bank fields. A
    // 32-bit width matches 0x400 with a sum of 5 (32 << 5 = 1024), a 16-bit width with a sum of 6.
    return (uint64_t(width) << shift) == STUTTER_BOARD_DENSITY;
}

bool si_dte_from_limits(si_dte_data* dte, uint32_t p1, uint32_t p2)
{
    constexpr uint32_t T_SPLIT[SI_DTE_ITERATIONS] = {10, 15, 20, 25, 30};
    // A p2 of 0 would divide by zero below. Beyond this check p1 has no part in the result.
    if (p2 == 0 || p1 < p2)
        return false;
    dte->tdep_count = 3;
    // Clamped to the length of T_SPLIT; with a smaller k the remaining r values keep what the
    // chip's data gave them.
    const uint32_t k = std::min(dte->k, SI_DTE_ITERATIONS);
    // 64-bit divisor: a near-TDP limit past 42,949,672 W must not wrap to 0.
    const uint64_t divisor = uint64_t(p2) * 100;
    // t0 is divided by 1000 to bring it to the unit of max_t. With a difference of 50 and p2 =
    // 200, r[0] is 10 * 50 * 16384 / 20000 = 409 and r[4] is 30 * 50 * 16384 / 20000 = 1228, both
    // rounded down.
    for (uint32_t i = 0; i < k; i++)
        dte->r[i] = uint32_t(T_SPLIT[i] * (dte->max_t - dte->t0 / 1000) * 16384u / divisor);
    // Entry 1 gets twice r[4] and the later ones r[4] itself, 2456 and 1228 in the example above;
    // entry 0 is not written.
    dte->tdep_r[1] = dte->r[4] * 2;
    for (uint32_t i = 2; i < SI_DTE_TEMP_DEPENDENT; i++)
        dte->tdep_r[i] = dte->r[4];
    return true;
}

void si_init_powertune(vazodu_device* rdev)
{
    si_power_info* si = si_get_pi(rdev);
    ni_power_info& ni = si->ni;
    si_powertune_selection sel{};
    // Cleared first, so that the early return for an unknown chip leaves these features off.
    ni.enable_power_containment = false;
    ni.enable_cac = false;
    ni.enable_sq_ramping = false;
    si->enable_dte = false;
    if (!si_select_powertune(rdev->family, device_id(rdev), &sel)) {
        print_log("DRM Error Unknown SI asic revision, failed to initialize PowerTune!\n");
        return;
    }
    si->powertune_data = sel.powertune;
    si->cac_weights = sel.cac_weights;
    si->lcac_config = sel.lcac_config;
    si->cac_override = sel.cac_override;
    // Copied by value, unlike the pointers above, because the lines below change the enable flag
    // and the r values while the selection's data is constant.
    si->dte = *sel.dte;
    if (sel.force_dte)
        si->dte.enable_dte_by_default = 1;
    if (sel.check_dte_disabled && si->dte.enable_dte_by_default)
        print_log("DRM Error DTE is not enabled!\n");
    if (sel.powertune->enable_powertune_by_default) {
        // The SMC estimates power, and from it containment and DTE their
        // temperatures, from the CAC manager's weights; without the chip's
        // own weights those features stay off. SQ ramping needs none.
        const bool weights = sel.cac_weights && sel.lcac_config;
        ni.enable_power_containment = weights;
        ni.enable_cac = weights;
        if (si->dte.enable_dte_by_default) {
            si->enable_dte = weights;
            // A refused limit only prints: the r values stay those of the chip's data and
            // enable_dte keeps its setting.
            if (sel.dte_from_limits &&
                !si_dte_from_limits(&si->dte, rdev->pm.dpm.tdp_limit, rdev->pm.dpm.near_tdp_limit))
                print_log("DRM Error Invalid PL2! DTE will not be updated.\n");
        }
        ni.enable_sq_ramping = true;
        if (!weights)
            print_log("vazodu: no CAC weights for this chip: CAC, power containment and DTE stay off\n");
    }
    // From here on the settings apply to any recognised chip, even one whose PowerTune is off by
    // default.
    ni.driver_calculate_cac_leakage = true;
    ni.cac_configuration_required = true;
    ni.support_cac_long_term_average = true;
    si->dyn_powertune.cac_leakage = rdev->pm.dpm.cac_leakage;
    si->dyn_powertune.l2_lta_window_size = sel.powertune->l2_lta_window_size_default;
    si->dyn_powertune.lts_truncate = sel.powertune->lts_truncate_default;
    si->dyn_powertune.disable_uvd_powertune = false;
}

// A failed init leaves no record behind, so that a later enable finds none
// and refuses while the board boots on without DPM.
int si_dpm_init(vazodu_device* rdev)
{
    const int r = build(rdev);
    if (r)
        si_dpm_fini(rdev);
    return r;
}
