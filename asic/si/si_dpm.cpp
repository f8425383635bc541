// The SI power information as the other DPM pieces reach it: its accessor,
// the level the SMC runs (its clocks and its print), the leakage ids of a
// dependency table replaced by their voltages, and the teardown.
#include "asic/si/si_dpm.h"

#include <algorithm>

#include "asic/r600/dpm.h"
#include "device/vazodu.h"
#include "host/lib/errno.h"
#include "host/lib/heap.h"
#include "host/lib/reg.h"
#include "host/log.h"

namespace {

// The SMC reports the level it runs here.
constexpr reg32 TARGET_AND_CURRENT_PROFILE_INDEX{0x798};
constexpr field CURRENT_STATE_INDEX{4, 4};

// A leakage id: 0xFF in the high byte, 1 to 5 in the low one.
constexpr uint16_t LEAKAGE_ID_FIRST = 0xFF01, LEAKAGE_ID_LAST = 0xFF05;

const ni_ps* current_copy(si_power_info* si)
{
    const vazodu_ps& rps = si->ni.eg.current_rps;
    return rps.ps_priv ? static_cast<const ni_ps*>(rps.ps_priv) : nullptr;
}

// The running level of the current state; NULL past its levels. `index`
// is what the SMC reported.
const rv7xx_pl* running_level(vazodu_device* rdev, uint32_t* index)
{
    si_power_info* si = si_get_pi(rdev);
    *index = CURRENT_STATE_INDEX.get(rreg(rdev, TARGET_AND_CURRENT_PROFILE_INDEX));
    const ni_ps* ps = si ? current_copy(si) : nullptr;
    if (!ps || *index >= std::min<uint32_t>(ps->performance_level_count, NI_MAX_LEVELS))
        return nullptr;
    return &ps->performance_levels[*index];
}

bool is_leakage_id(uint16_t v) { return v >= LEAKAGE_ID_FIRST && v <= LEAKAGE_ID_LAST; }

}  // namespace

si_power_info* si_get_pi(vazodu_device* rdev) { return static_cast<si_power_info*>(rdev->pm.dpm.priv); }

uint32_t si_dpm_get_current_sclk(vazodu_device* rdev)
{
    uint32_t index;
    const rv7xx_pl* pl = running_level(rdev, &index);
    return pl ? pl->sclk : 0;
}

uint32_t si_dpm_get_current_mclk(vazodu_device* rdev)
{
    uint32_t index;
    const rv7xx_pl* pl = running_level(rdev, &index);
    return pl ? pl->mclk : 0;
}

void si_dpm_print_performance_level(vazodu_device* rdev, void* out)
{
    uint32_t index;
    const rv7xx_pl* pl = running_level(rdev, &index);
    if (!pl) {
        print_to_debug_file(out, "invalid dpm profile %d\n", index);
        return;
    }
    const vazodu_ps& rps = si_get_pi(rdev)->ni.eg.current_rps;
    print_to_debug_file(out, "power level %d    sclk: %u mclk: %u vddc: %u vddci: %u pcie gen: %u\n", index, pl->sclk,
                        pl->mclk, pl->vddc, pl->vddci, pl->pcie_gen + 1);
    print_to_debug_file(out, "uvd    vclk: %d dclk: %d\n", rps.vclk, rps.dclk);
}

int si_patch_leakage_in_table(vazodu_device* rdev, vazodu_clock_voltage_dependency_table* table)
{
    si_power_info* si = si_get_pi(rdev);
    if (!si || !table || !table->entries || !table->count)
        return 0;
    const si_leakage_voltage& leakage = si->leakage_table;
    const uint32_t known = std::min<uint32_t>(leakage.count, SI_MAX_LEAKAGE_COUNT);
    for (uint32_t i = 0; i < table->count; i++) {
        uint16_t& v = table->entries[i].v;
        if (!is_leakage_id(v))
            continue;
        if (!known)
            return -EINVAL;
        const si_leakage_voltage_entry* e = std::find_if(
            leakage.entries, leakage.entries + known, [&](const si_leakage_voltage_entry& x) { return x.leakage_index == v; });
        if (e == leakage.entries + known)
            return -EINVAL;
        v = e->voltage;
    }
    // No entry may need more than the one above it.
    for (uint32_t i = table->count - 1; i-- > 0;)
        table->entries[i].v = std::min(table->entries[i].v, table->entries[i + 1].v);
    return 0;
}

void si_dpm_fini(vazodu_device* rdev)
{
    vazodu_dpm_dynamic_state& dyn = rdev->pm.dpm.dyn_state;
    r600_free_power_states(rdev);
    kfree(dyn.vddc_dependency_on_dispclk.entries);
    dyn.vddc_dependency_on_dispclk = {};
    kfree(rdev->pm.dpm.priv);
    rdev->pm.dpm.priv = nullptr;
    r600_free_extended_power_table(rdev);
}
