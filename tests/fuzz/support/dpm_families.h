// The Evergreen, Northern, Southern and Sea Islands boards with their family's DPM entry
// points and the rule a state's private record must meet for the power core
// to use it, shared by the DPM readers' fuzz targets and their bounded
// mutation tests.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "asic/cik/ci_dpm.h"
#include "asic/cik/kv_dpm.h"
#include "asic/ni/btc_dpm.h"
#include "asic/evergreen/cypress_dpm.h"
#include "asic/ni/ni_dpm.h"
#include "asic/evergreen/sumo_dpm.h"
#include "asic/ni/trinity_dpm.h"
#include "asic/rv770/dpm.h"
#include "asic/si/si_dpm.h"
#include "device/vazodu.h"

namespace dpm_families {

struct family {
    const char* board;
    int (*init)(vazodu_device*);
    void (*fini)(vazodu_device*);
    // Whether a state's private record is one the core may use: its level
    // count within the family's bounds (and, on the SMC families, no engine
    // clock of 0).
    bool (*usable)(vazodu_ps*);
    // The state print the core runs over every state at vazodu_dpm=1; NULL
    // where the family has none.
    void (*print)(vazodu_device*, vazodu_ps*);
};

inline bool rv7xx_usable(vazodu_ps* rps)
{
    const rv7xx_ps* ps = rv770_get_ps(rps);
    return ps->low.sclk && ps->medium.sclk && ps->high.sclk;
}

inline bool ni_usable(vazodu_ps* rps)
{
    const ni_ps* ps = ni_get_ps(rps);
    if (ps->performance_level_count < 1 || ps->performance_level_count > NI_MAX_LEVELS)
        return false;
    for (uint32_t i = 0; i < ps->performance_level_count; i++)
        if (!ps->performance_levels[i].sclk)
            return false;
    return true;
}

inline bool sumo_usable(vazodu_ps* rps)
{
    const auto* ps = static_cast<const sumo_ps*>(rps->ps_priv);
    return ps->num_levels >= 1 && ps->num_levels <= SUMO_MAX_HARDWARE_POWERLEVELS;
}

inline bool trinity_usable(vazodu_ps* rps)
{
    const auto* ps = static_cast<const trinity_ps*>(rps->ps_priv);
    return ps->level_count >= 1 && ps->level_count <= trinity_dpm::MAX_LEVELS;
}

// 1 to `max` levels, none without an engine or a memory clock.
template <typename Ps>
bool levels_with_both_clocks(const Ps* ps, uint32_t max)
{
    if (ps->performance_level_count < 1 || ps->performance_level_count > max)
        return false;
    for (uint32_t i = 0; i < ps->performance_level_count; i++)
        if (!ps->performance_levels[i].sclk || !ps->performance_levels[i].mclk)
            return false;
    return true;
}

inline bool si_usable(vazodu_ps* rps) { return levels_with_both_clocks(ni_get_ps(rps), SI_MAX_LEVELS); }

inline bool ci_usable(vazodu_ps* rps) { return levels_with_both_clocks(ci_get_ps(rps), CI_MAX_PS_LEVELS); }

inline bool kv_usable(vazodu_ps* rps)
{
    const kv_ps* ps = kv_get_ps(rps);
    return ps->level_count >= 1 && ps->level_count <= kv_dpm::MAX_STATE_LEVELS;
}

inline constexpr family FAMILIES[] = {
    {"cypress", cypress_dpm_init, cypress_dpm_fini, rv7xx_usable, rv770_dpm_print_power_state},
    {"barts", btc_dpm_init, btc_dpm_fini, rv7xx_usable, rv770_dpm_print_power_state},
    {"cayman", ni_dpm_init, ni_dpm_fini, ni_usable, nullptr},
    {"sumo", sumo_dpm_init, sumo_dpm_fini, sumo_usable, sumo_dpm_print_power_state},
    {"aruba", trinity_dpm_init, trinity_dpm_fini, trinity_usable, trinity_dpm_print_power_state},
    {"tahiti", si_dpm_init, si_dpm_fini, si_usable, ni_dpm_print_power_state},
    {"hainan", si_dpm_init, si_dpm_fini, si_usable, ni_dpm_print_power_state},
    {"bonaire", ci_dpm_init, ci_dpm_fini, ci_usable, ci_dpm_print_power_state},
    {"kaveri", kv_dpm_init, kv_dpm_fini, kv_usable, kv_dpm_print_power_state},
};

// Whether the board's chip is an integrated one (the device carries
// VAZODU_IS_IGP and its BIOS the integrated system information).
inline bool integrated(uint32_t family)
{
    return (family >= CHIP_PALM && family <= CHIP_SUMO2) || family == CHIP_ARUBA || family == CHIP_KAVERI;
}

// The board's family entry; NULL for a board not listed.
inline const family* of_board(std::string_view board)
{
    for (const family& f : FAMILIES)
        if (board == f.board)
            return &f;
    return nullptr;
}

}  // namespace dpm_families
