// The driver-side tables the CI SMC tables are built from: the voltage
// tables of the rails under control and the engine, memory, PCIe and voltage
// DPM tables from the BIOS's dependency tables; and the power-management
// fuse table the SMC's power containment reads.
#include <algorithm>

#include "asic/cik/ci_dpm.h"
#include "asic/cik/ci_smc.h"
#include "asic/cik/ci_smc_table.h"
#include "asic/ni/ni_dpm.h"
#include "asic/si/si_smc_table.h"
#include "device/vazodu.h"
#include "display/atom/powerplay_layout.h"
#include "display/atom/voltage.h"
#include "host/lib/errno.h"

namespace {

namespace img = ci_smc_image;

// Turns the BIOS-derived tables held in the device's dynamic state into the working tables in
// ci_power_info, in three separate entry points. One fills the voltage tables rail by rail.
// Another builds the DPM tables in a local copy, stores it, then adds the PCIe levels straight
// into the stored one. The last assembles the fuse image byte by byte in ci_power_info and copies
// it to SMC SRAM at an address read from the firmware header. Failures come back as negative errno
// values, and the first one ends the work.
constexpr uint8_t VOLTAGE_MODE_GPIO_LUT = 0;

// A rail's voltage table: the BIOS's GPIO steps, or an SVI2 rail's
// dependency voltages; empty for a rail the driver does not control.
int rail_table(vazodu_device* rdev, uint32_t control, uint8_t rail, const vazodu_clock_voltage_dependency_table& deps,
               uint32_t levels, atom_voltage_table* t)
{
    *t = {};
    if (control == CI_VOLTAGE_CONTROL_BY_GPIO) {
        if (const int r = vazodu_atom_get_voltage_table(rdev, rail, VOLTAGE_MODE_GPIO_LUT, t))
            return r;
    } else if (control == CI_VOLTAGE_CONTROL_BY_SVID2) {
        si_voltage_table_from_dependencies(deps, t);
    }
    si_trim_voltage_table(rdev, levels, t);
    return 0;
}

// A level per entry of `deps` whose clock differs from the level before it;
// -EINVAL when there are more such clocks than `capacity`.
int clock_levels(const vazodu_clock_voltage_dependency_table& deps, uint32_t capacity, ci_dpm_single_table* t)
{
    *t = {};
    for (uint32_t i = 0; i < deps.count; i++) {
        const uint32_t clk = deps.entries[i].clk;
        // Only the level just before is compared, so equal clocks merge when they are adjacent:
        // 300, 300, 600 gives two levels, but 300, 600, 300 gives three. The test comes before the
        // capacity check, so a repeat of the last clock is still accepted when the table is full.
        if (t->count && t->dpm_levels[t->count - 1].value == clk)
            continue;
        if (t->count == capacity)
            return -EINVAL;
        // Only the first level starts out enabled; the later ones are listed but disabled.
        t->dpm_levels[t->count] = {t->count == 0, clk, 0};
        t->count++;
    }
    return 0;
}

// An enabled level per entry's voltage; -EINVAL for more entries than the
// table holds.
int voltage_levels(const vazodu_clock_voltage_dependency_table& deps, ci_dpm_single_table* t)
{
    *t = {};
    // A rail without dependency entries is not an error: its table stays empty.
    if (!deps.entries)
        return 0;
    if (deps.count > CI_MAX_DPM_LEVELS)
        return -EINVAL;
    // Equal voltages are not merged, so level i always stands for dependency entry i. The leakage
    // values are later attached by that index.
    for (uint32_t i = 0; i < deps.count; i++)
        t->dpm_levels[i] = {true, deps.entries[i].v, 0};
    t->count = deps.count;
    return 0;
}

// Fills the six PCIe levels by alternating between the powersaving and performance ranges, from
// their minimum generation to their maximum. It writes directly into the stored DPM table, so it
// has to run after that table has been assigned. With neither range in use the table is left
// empty.
void setup_pcie_table(vazodu_device* rdev, ci_power_info* pi)
{
    ci_dpm_single_table& t = pi->dpm_table.pcie_speed_table;
    t = {};
    if (!pi->use_pcie_performance_levels && !pi->use_pcie_powersaving_levels)
        return;
    // When only one range is in use it is copied over the other in ci_power_info itself, so the
    // levels below can draw on both and the copy outlasts this call.
    if (!pi->use_pcie_performance_levels) {
        pi->pcie_gen_performance = pi->pcie_gen_powersaving;
        pi->pcie_lane_performance = pi->pcie_lane_powersaving;
    } else if (!pi->use_pcie_powersaving_levels) {
        pi->pcie_gen_powersaving = pi->pcie_gen_performance;
        pi->pcie_lane_powersaving = pi->pcie_lane_performance;
    }
    const ci_pcie_range &pg = pi->pcie_gen_performance, &pl = pi->pcie_lane_performance;
    const ci_pcie_range &sg = pi->pcie_gen_powersaving, &sl = pi->pcie_lane_powersaving;
    // On BONAIRE the lowest level already has the full powersaving lane count, which makes it
    // equal to the third level; other chips start at the minimum lane count.
    const uint16_t first_lanes = rdev->family == CHIP_BONAIRE ? sl.max : sl.min;
    const uint16_t levels[][2] = {{sg.min, first_lanes}, {pg.min, pl.min}, {sg.min, sl.max},
                                  {pg.min, pl.max},      {sg.max, sl.max}, {pg.max, pl.max}};
    for (const auto& l : levels)
        t.dpm_levels[t.count++] = {true, l[0], l[1]};
}

// Stores the low 16 bits high byte first, whatever the host's byte order: 0x1234 becomes 0x12,
// 0x34. Higher bits are dropped.
void store_be16(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}

// The regulator's VID of a voltage (mV); a voltage above the top of its
// range is the top VID 0, not a wrapped byte.
uint8_t vddc_vid(uint32_t mv)
{
    constexpr uint32_t VID_TOP_MV = 1550;
    // One VID step is 6.25 mV downwards from the top, so 1000 mV gives 550 * 4 / 25 = 88. The
    // largest result, for 0 mV, is 248, which still fits the byte.
    return mv >= VID_TOP_MV ? 0 : uint8_t((VID_TOP_MV - mv) * 4 / 25);
}

}  // namespace

int ci_construct_voltage_tables(vazodu_device* rdev)
{
    ci_power_info* pi = ci_get_pi(rdev);
    const vazodu_dpm_dynamic_state& d = rdev->pm.dpm.dyn_state;
    int r = rail_table(rdev, pi->voltage_control, ATOM_VOLTAGE_VDDC, d.vddc_dependency_on_mclk, CI_MAX_VDDC_LEVELS,
                       &pi->vddc_voltage_table);
    // Each rail is tried only if the one before succeeded; tables already filled stay in place
    // when a later rail fails.
    if (!r)
        r = rail_table(rdev, pi->vddci_control, ATOM_VOLTAGE_VDDCI, d.vddci_dependency_on_mclk, CI_MAX_VDDCI_LEVELS,
                       &pi->vddci_voltage_table);
    if (!r)
        r = rail_table(rdev, pi->mvdd_control, ATOM_VOLTAGE_MVDDC, d.mvdd_dependency_on_mclk, CI_MAX_MVDD_LEVELS,
                       &pi->mvdd_voltage_table);
    return r;
}

int ci_setup_default_dpm_tables(vazodu_device* rdev)
{
    ci_power_info* pi = ci_get_pi(rdev);
    const vazodu_dpm_dynamic_state& d = rdev->pm.dpm.dyn_state;
    const vazodu_clock_voltage_dependency_table& sclk = d.vddc_dependency_on_sclk;
    const vazodu_clock_voltage_dependency_table& mclk = d.vddc_dependency_on_mclk;
    if (!sclk.entries || !sclk.count || !mclk.entries || !mclk.count)
        return -EINVAL;
    // Built in a local copy so that a failure in any table leaves the stored DPM tables as they
    // were.
    ci_dpm_table t{};
    int r = clock_levels(sclk, CI_MAX_SCLK_LEVELS, &t.sclk_table);
    if (!r)
        r = clock_levels(mclk, CI_MAX_MCLK_LEVELS, &t.mclk_table);
    if (!r)
        r = voltage_levels(sclk, &t.vddc_table);
    if (!r)
        r = voltage_levels(d.vddci_dependency_on_mclk, &t.vddci_table);
    if (!r)
        r = voltage_levels(d.mvdd_dependency_on_mclk, &t.mvdd_table);
    if (r)
        return r;
    const vazodu_cac_leakage_table& leakage = d.cac_leakage_table;
    // Walks the VDDC levels and the leakage entries side by side and stops at the shorter; levels
    // without a leakage entry keep param1 at 0.
    for (uint32_t i = 0; i < t.vddc_table.count && leakage.entries && i < leakage.count; i++)
        t.vddc_table.dpm_levels[i].param1 = leakage.entries[i].leakage;
    // This assignment replaces the whole structure, including the PCIe table, so the PCIe levels
    // must be set up after it.
    pi->dpm_table = t;
    setup_pcie_table(rdev, pi);
    return 0;
}

int ci_populate_pm_base(vazodu_device* rdev)
{
    ci_power_info* pi = ci_get_pi(rdev);
    const vazodu_dpm_dynamic_state& d = rdev->pm.dpm.dyn_state;
    const ci_pt_defaults* pt = pi->powertune_defaults;
    const vazodu_cac_leakage_table& leakage = d.cac_leakage_table;
    const vazodu_cac_tdp_table* tdp = d.cac_tdp_table;
    uint32_t fuse_at = 0;
    // The entry count is bounded here because it indexes the fixed VID rows below. The SRAM read
    // comes last, so the SMC is touched only once the driver's own tables have passed.
    if (!pt || !tdp || !leakage.entries || leakage.count > img::FUSE_VID_ENTRIES ||
        leakage.count != d.vddc_dependency_on_sclk.count ||
        ci_read_smc_sram_dword(rdev, cik_smc::HEADER_PM_FUSE_TABLE, &fuse_at, pi->sram_end))
        return -EINVAL;

    uint8_t* f = pi->smc_powertune_table;
    std::fill(f, f + img::FUSE_TABLE_BYTES, 0);
    const bool evv = rdev->pm.dpm.platform_caps & powerplay::PLATFORM_CAP_EVV;
    for (uint32_t i = 0; i < leakage.count; i++) {
        const vazodu_cac_leakage_entry& e = leakage.entries[i];
        // With EVV each entry supplies three voltages, one per row. Otherwise the low 16 bits of
        // the leakage field are taken as the millivolts of the high row, and the second high row
        // is not written.
        if (evv) {
            f[img::FUSE_BAPM_VDDC_VID_LO_SIDD + i] = vddc_vid(e.vddc1);
            f[img::FUSE_BAPM_VDDC_VID_HI_SIDD + i] = vddc_vid(e.vddc2);
            f[img::FUSE_BAPM_VDDC_VID_HI_SIDD_2 + i] = vddc_vid(e.vddc3);
        } else {
            f[img::FUSE_BAPM_VDDC_VID_LO_SIDD + i] = vddc_vid(e.vddc);
            f[img::FUSE_BAPM_VDDC_VID_HI_SIDD + i] = vddc_vid(e.leakage & 0xFFFF);
        }
    }
    f[img::FUSE_SVI_LOAD_LINE_EN] = pt->svi_load_line_en;
    f[img::FUSE_SVI_LOAD_LINE_VDDC] = pt->svi_load_line_vddc;
    f[img::FUSE_SVI_LOAD_LINE_TRIM] = 3;
    f[img::FUSE_SVI_LOAD_LINE_OFFSET] = 0;
    // The limit goes out in 1/256 units, whole units in the first byte: 100 becomes 25600, stored
    // as 0x64, 0x00.
    store_be16(f + img::FUSE_TDC_VDDC_PKG_LIMIT, uint32_t(tdp->tdc) * 256);
    f[img::FUSE_TDC_THROTTLE_RELEASE] = pt->tdc_vddc_throttle_release_limit_perc;
    f[img::FUSE_TDC_MAWT] = pt->tdc_mawt;

    // The three bytes after the waterfall control are the SMC's own: they go
    // back as it holds them, in the host order it reads that word in.
    uint32_t kept = 0;
    if (ci_read_smc_sram_dword(rdev, cik_smc::UCODE_START + 0x6C, &kept, pi->sram_end))
        return -EINVAL;
    // Unpacks the word lowest byte first: 0xAABBCCDD is stored as DD, CC, BB, AA. The control byte
    // must be set after this loop, which would otherwise overwrite it.
    for (uint32_t i = 0; i < 4; i++)
        f[img::FUSE_TDC_WATERFALL_CTL + i] = uint8_t(kept >> (8 * i));
    f[img::FUSE_TDC_WATERFALL_CTL] = pt->tdc_waterfall_ctl;

    vazodu_dpm_fan& fan = rdev->pm.dpm.fan;
    // Zero, or a value with bit 15 set, counts as no usable sensitivity. The default is written
    // back to the device's fan settings, not just to the image.
    if (fan.fan_output_sensitivity == 0 || (fan.fan_output_sensitivity & 0x8000))
        fan.fan_output_sensitivity = fan.default_fan_output_sensitivity;
    store_be16(f + img::FUSE_FUZZY_FAN_SENSITIVITY, fan.fan_output_sensitivity);

    uint8_t lo = 0xFF, hi = 0;
    for (uint32_t i = 0; i < 2 * img::FUSE_VID_ENTRIES; i++) {
        const uint8_t v = f[img::FUSE_BAPM_VDDC_VID_HI_SIDD + i];
        // Zero bytes are skipped, since slots without an entry still hold the 0 of the initial
        // fill and would drag the minimum down to 0. A voltage that maps to VID 0 is passed over
        // in the same way.
        if (v) {
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
    }
    // No nonzero VID was found, as happens with an empty leakage table, so there is no range to
    // report and nothing is uploaded.
    if (hi == 0)
        return -EINVAL;
    f[img::FUSE_GNB_LPML_MAX_VID] = hi;
    f[img::FUSE_GNB_LPML_MIN_VID] = lo;
    // The integer division comes first and drops the remainder: 1250 / 100 * 256 is 12 * 256 =
    // 3072, stored as 0x0C, 0x00.
    store_be16(f + img::FUSE_BAPM_BASE_LEAKAGE_HI_SIDD, tdp->high_cac_leakage / 100 * 256u);
    store_be16(f + img::FUSE_BAPM_BASE_LEAKAGE_LO_SIDD, tdp->low_cac_leakage / 100 * 256u);
    return ci_copy_bytes_to_smc(rdev, fuse_at, f, img::FUSE_TABLE_BYTES, pi->sram_end) ? -EINVAL : 0;
}
