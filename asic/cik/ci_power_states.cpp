// The BIOS power table's states as BONAIRE and HAWAII read them: counted
// state, clock-info and non-clock-info arrays, each entry found by index and
// read only inside its array, states of at most two levels.
#include <algorithm>

#include "asic/cik/ci_dpm.h"
#include "asic/r600/dpm.h"
#include "device/vazodu.h"
#include "display/atom/powerplay_layout.h"
#include "host/lib/byte_reader.h"
#include "host/lib/errno.h"
#include "host/lib/heap.h"

namespace {

using namespace powerplay;

// A CI clock-info entry.
constexpr uint32_t CI_SCLK = 0, CI_MCLK = 3;
constexpr uint32_t CI_PCIE_GEN = 6;
constexpr uint32_t CI_PCIE_LANES = 7;
constexpr uint32_t CLOCK_INFO_MIN_SIZE = CI_PCIE_LANES + 2;

int open_power_table(vazodu_device* rdev, r600_counted_power_table* out)
{
    r600_counted_power_table t;
    if (int r = r600_counted_power_table_open(rdev, &t))
        return r;
    if (t.clock_size < CLOCK_INFO_MIN_SIZE)
        return -EINVAL;
    *out = t;
    return 0;
}

void read_level(vazodu_device* rdev, const byte_reader& ci, const vazodu_ps& rps, ci_pl* pl)
{
    const ci_power_info* pi = ci_get_pi(rdev);
    const ci_vbios_boot_state& boot = pi->vbios_boot_state;
    if (rps.class_ & DPM_CLASSIFICATION_BOOT) {
        pl->sclk = boot.sclk_bootup_value;
        pl->mclk = boot.mclk_bootup_value;
        pl->pcie_gen = boot.pcie_gen_bootup_value;
        pl->pcie_lane = boot.pcie_lane_bootup_value;
        return;
    }
    pl->sclk = r600_power_table_clock24(ci, CI_SCLK);
    pl->mclk = r600_power_table_clock24(ci, CI_MCLK);
    pl->pcie_gen =
        r600_get_pcie_gen_support(rdev, pi->sys_pcie_mask, boot.pcie_gen_bootup_value, ci.u8(CI_PCIE_GEN));
    pl->pcie_lane = r600_get_pcie_lane_support(rdev, boot.pcie_lane_bootup_value, ci.le16(CI_PCIE_LANES));
}

// The levels the state's clock indices name: an index outside the
// clock-info array is passed over, indices past the second are ignored.
// False when the state is of no use: no level, or one without an engine or
// memory clock.
bool read_levels(vazodu_device* rdev, const r600_counted_power_table& t, const byte_reader& indices,
                 const vazodu_ps& rps, ci_ps* ps)
{
    for (uint64_t j = 0; j < indices.size() && ps->performance_level_count < CI_MAX_PS_LEVELS; j++) {
        byte_reader ci;
        if (!t.clock(indices.u8(j), &ci))
            continue;
        ci_pl& pl = ps->performance_levels[ps->performance_level_count];
        read_level(rdev, ci, rps, &pl);
        if (!ci.ok())
            continue;
        if (!pl.sclk || !pl.mclk)
            return false;
        ps->performance_level_count++;
    }
    return ps->performance_level_count > 0;
}

void widen(ci_pcie_range* gen, ci_pcie_range* lanes, const ci_pl& pl)
{
    gen->max = uint16_t(std::max<uint32_t>(gen->max, pl.pcie_gen));
    gen->min = uint16_t(std::min<uint32_t>(gen->min, pl.pcie_gen));
    lanes->max = std::max(lanes->max, pl.pcie_lane);
    lanes->min = std::min(lanes->min, pl.pcie_lane);
}

// What a level of a kept state teaches the record: ULV, and the PCIe ranges
// of the battery and performance states.
void note_level(ci_power_info* pi, const vazodu_ps& rps, const ci_pl& pl)
{
    if (rps.class2 & DPM_CLASSIFICATION2_ULV) {
        pi->ulv.supported = true;
        pi->ulv.cg_ulv_parameter = CI_ULV_PARAMETER_DEFAULT;
    }
    switch (rps.class_ & DPM_CLASSIFICATION_UI_MASK) {
    case DPM_CLASSIFICATION_UI_BATTERY:
        pi->use_pcie_powersaving_levels = true;
        widen(&pi->pcie_gen_powersaving, &pi->pcie_lane_powersaving, pl);
        break;
    case DPM_CLASSIFICATION_UI_PERFORMANCE:
        pi->use_pcie_performance_levels = true;
        widen(&pi->pcie_gen_performance, &pi->pcie_lane_performance, pl);
        break;
    default:
        break;
    }
}

int build_state(vazodu_device* rdev, const r600_counted_power_table& t, const byte_reader& indices, vazodu_ps* rps)
{
    ci_ps levels{};
    if (!read_levels(rdev, t, indices, *rps, &levels))
        return 0;
    auto* ps = kzalloc_record<ci_ps>();
    if (!ps)
        return -ENOMEM;
    *ps = levels;
    for (uint32_t j = 0; j < ps->performance_level_count; j++)
        note_level(ci_get_pi(rdev), *rps, ps->performance_levels[j]);
    rps->ps_priv = ps;
    return 0;
}

}  // namespace

int ci_parse_power_table(vazodu_device* rdev)
{
    r600_counted_power_table t;
    if (int r = open_power_table(rdev, &t))
        return r;
    // Enable and the table builder start from the boot state: a table
    // without one is refused.
    const int r = r600_parse_counted_power_states(rdev, t, build_state);
    if (r)
        r600_free_power_states(rdev);
    return r;
}

void ci_read_vce_state_clocks(vazodu_device* rdev)
{
    r600_counted_power_table t;
    r600_counted_vce_state_clocks(rdev, open_power_table(rdev, &t) == 0 ? &t : nullptr);
}
