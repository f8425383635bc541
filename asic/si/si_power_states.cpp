// The BIOS power table's states as the SI chips read them: counted state,
// clock-info and non-clock-info arrays, each entry found by index and read
// only inside its array and the table, states of at most five levels.
#include <algorithm>

#include "asic/r600/dpm.h"
#include "asic/si/si_dpm_init.h"
#include "device/vazodu.h"
#include "display/atom/powerplay_layout.h"
#include "display/atom/voltage.h"
#include "host/lib/byte_reader.h"
#include "host/lib/errno.h"
#include "host/lib/heap.h"

namespace {

using namespace powerplay;

// An SI clock-info entry.
constexpr uint32_t CI_SCLK = 0, CI_MCLK = 3;
constexpr uint32_t CI_PCIE_GEN = 10;
constexpr uint32_t CI_SI_FLAGS = 12;
constexpr uint32_t CLOCK_INFO_MIN_SIZE = CI_SI_FLAGS + 4;
constexpr uint32_t NON_CLOCK_MIN_SIZE = NC_CLASSIFICATION2.offset + 2;
constexpr uint32_t NON_CLOCK_SIZE_WITH_UVD = 13;
constexpr uint32_t UVD_DEFAULT_VCLK = 53300, UVD_DEFAULT_DCLK = 40000;

// The array headers, and entries no shorter than the fields read.
int open_power_table(vazodu_device* rdev, r600_counted_power_table* out)
{
    r600_counted_power_table t;
    if (int r = r600_counted_power_table_open(rdev, &t))
        return r;
    if (t.clock_size < CLOCK_INFO_MIN_SIZE || t.non_clock_size < NON_CLOCK_MIN_SIZE)
        return -EINVAL;
    *out = t;
    return 0;
}

// SI boards give a UVD state whose entry carries no clocks the default ones.
void default_uvd_clocks(const r600_counted_power_table& t, vazodu_ps* rps)
{
    if (t.non_clock_size < NON_CLOCK_SIZE_WITH_UVD && r600_is_uvd_state(rps->class_, rps->class2)) {
        rps->vclk = UVD_DEFAULT_VCLK;
        rps->dclk = UVD_DEFAULT_DCLK;
    }
}

void read_level(vazodu_device* rdev, const byte_reader& ci, rv7xx_pl* pl)
{
    const si_power_info* si = si_get_pi(rdev);
    pl->sclk = r600_power_table_clock24(ci, CI_SCLK);
    pl->mclk = r600_power_table_clock24(ci, CI_MCLK);
    pl->vddc = ci.le16(CI_VDDC.offset);
    pl->vddci = ci.le16(CI_VDDCI.offset);
    pl->flags = ci.le32(CI_SI_FLAGS);
    pl->pcie_gen = r600_get_pcie_gen_support(rdev, si->sys_pcie_mask, si->boot_pcie_gen, ci.u8(CI_PCIE_GEN));
}

// A leakage id in place of a VDDC becomes the voltage the BIOS gave for it.
void patch_leakage(const si_leakage_voltage& t, uint16_t* vddc)
{
    const uint32_t n = std::min<uint32_t>(t.count, SI_MAX_LEAKAGE_COUNT);
    for (uint32_t i = 0; i < n; i++)
        if (t.entries[i].leakage_index == *vddc) {
            *vddc = t.entries[i].voltage;
            return;
        }
}

// What a level of a kept state teaches the whole table.
void note_level(vazodu_device* rdev, const vazodu_ps& rps, rv7xx_pl* pl)
{
    si_power_info* si = si_get_pi(rdev);
    rv7xx_power_info& pi = si->ni.eg.rv7xx;
    if (rps.class_ & DPM_CLASSIFICATION_ACPI) {
        pi.acpi_vddc = pl->vddc;
        si->ni.eg.acpi_vddci = pl->vddci;
        si->acpi_pcie_gen = pl->pcie_gen;
    }
    pi.max_vddc_in_table = std::max(pi.max_vddc_in_table, pl->vddc);
    if (rps.class_ & DPM_CLASSIFICATION_BOOT) {
        uint16_t vddc = 0, vddci = 0, mvdd = 0;
        vazodu_atom_get_default_voltages(rdev, &vddc, &vddci, &mvdd);
        pl->mclk = rdev->clock.default_mclk;
        pl->sclk = rdev->clock.default_sclk;
        pl->vddc = vddc;
        pl->vddci = vddci;
        si->mvdd_bootup_value = mvdd;
    }
    ni_take_ac_limits(rdev, rps, *pl);
}

// The levels the state's clock indices name: indices outside the
// clock-info array are passed over, the sixth and later ignored. False when
// the state is of no use: no level, or one without an engine or memory clock
// (the level conversion divides by both), the boot state judged by the
// clocks it runs at.
bool read_levels(vazodu_device* rdev, const r600_counted_power_table& t, const byte_reader& indices,
                 const vazodu_ps& rps, ni_ps* ps)
{
    const si_power_info* si = si_get_pi(rdev);
    const bool boot = rps.class_ & DPM_CLASSIFICATION_BOOT;
    for (uint64_t j = 0; j < indices.size() && ps->performance_level_count < SI_MAX_LEVELS; j++) {
        byte_reader ci;
        if (!t.clock(indices.u8(j), &ci))
            continue;
        rv7xx_pl& pl = ps->performance_levels[ps->performance_level_count];
        read_level(rdev, ci, &pl);
        if (!ci.ok())
            continue;
        patch_leakage(si->leakage_table, &pl.vddc);
        const bool clocks = boot ? rdev->clock.default_sclk && rdev->clock.default_mclk : pl.sclk && pl.mclk;
        if (!clocks)
            return false;
        ps->performance_level_count++;
    }
    return ps->performance_level_count > 0;
}

int build_state(vazodu_device* rdev, const r600_counted_power_table& t, const byte_reader& indices, vazodu_ps* rps)
{
    default_uvd_clocks(t, rps);
    ni_ps levels{};
    if (!read_levels(rdev, t, indices, *rps, &levels))
        return 0;
    auto* ps = static_cast<ni_ps*>(kzalloc(sizeof(ni_ps)));
    if (!ps)
        return -ENOMEM;
    *ps = levels;
    for (uint32_t j = 0; j < ps->performance_level_count; j++)
        note_level(rdev, *rps, &ps->performance_levels[j]);
    rps->ps_priv = ps;
    return 0;
}

}  // namespace

int si_parse_power_states(vazodu_device* rdev)
{
    r600_counted_power_table t;
    if (int r = open_power_table(rdev, &t))
        return r;
    // Every state must be one the power-mode reader found with clock modes.
    const vazodu_pm& pm = rdev->pm;
    for (uint32_t i = 0; i < t.num_states; i++)
        if (!pm.power_state || int(i) >= pm.num_power_states || !pm.power_state[i].num_clock_modes)
            return -EINVAL;
    return r600_parse_counted_power_states(rdev, t, build_state);
}

void si_read_vce_state_clocks(vazodu_device* rdev)
{
    r600_counted_power_table t;
    r600_counted_vce_state_clocks(rdev, open_power_table(rdev, &t) == 0 ? &t : nullptr);
}
