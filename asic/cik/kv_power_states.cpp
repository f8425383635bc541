// The KV dispatch slots that only read or print the record: the block
// flags setup clears, the state printers, and the clock queries (the
// running level as the firmware reports it, the requested state's levels,
// the boot memory clock).
#include <algorithm>

#include "asic/cik/kv_dpm.h"
#include "asic/cik/smc_regs.h"
#include "asic/evergreen/evergreen.h"
#include "asic/ni/ni.h"
#include "asic/r600/dpm.h"
#include "device/vazodu.h"
#include "host/lib/reg.h"
#include "host/log.h"

using namespace kv_dpm;

namespace {

// The graphics level the firmware runs.
uint32_t running_level(vazodu_device* rdev)
{
    return cik_smc::CURR_SCLK_INDEX.get(trinity_smc_rreg(rdev, cik_smc::TARGET_AND_CURRENT_PROFILE_INDEX));
}

uint32_t level_count(const kv_ps& ps)
{
    return std::min(ps.level_count, MAX_STATE_LEVELS);
}

const char* able(bool gated)
{
    return gated ? "dis" : "en";
}

}  // namespace

void kv_dpm_setup_asic(vazodu_device* rdev)
{
    kv_power_info* pi = kv_get_pi(rdev);
    if (!pi)
        return;
    pi->uvd_power_gated = pi->vce_power_gated = pi->samu_power_gated = pi->acp_power_gated = false;
    pi->low_sclk_threshold = 0;
}

void kv_dpm_display_configuration_changed(vazodu_device* /*rdev*/) {}

void kv_dpm_print_power_state(vazodu_device* rdev, vazodu_ps* rps)
{
    r600_dpm_print_class_info(rps->class_, rps->class2);
    r600_dpm_print_cap_info(rps->caps);
    print_log("\tuvd    vclk: %d dclk: %d\n", rps->vclk, rps->dclk);
    if (const kv_ps* ps = kv_get_ps(rps)) {
        for (uint32_t i = 0; i < level_count(*ps); i++)
            print_log("\t\tpower level %d    sclk: %u vddc: %u\n", i, ps->levels[i].sclk,
                      voltage_of_index(ps->levels[i].vddc_index));
    }
    r600_dpm_print_ps_status(rdev, rps);
}

void kv_dpm_print_performance_level(vazodu_device* rdev, void* out)
{
    const kv_power_info* pi = kv_get_pi(rdev);
    const uint32_t level = running_level(rdev);
    if (!pi || level >= MAX_LEVELS) {
        print_to_debug_file(out, "invalid dpm profile %d\n", level);
        return;
    }
    const kv_smc_graphics_level& l = pi->graphics_levels[level];
    print_to_debug_file(out, "uvd    %sabled\n", able(pi->uvd_power_gated));
    print_to_debug_file(out, "vce    %sabled\n", able(pi->vce_power_gated));
    print_to_debug_file(out, "power level %d    sclk: %u vddc: %u\n", level, l.sclk.get(), l.min_vddnb.get());
}

// Before the first request there is no state to answer for: 0.
uint32_t kv_dpm_get_sclk(vazodu_device* rdev, bool low)
{
    const kv_power_info* pi = kv_get_pi(rdev);
    if (!pi)
        return 0;
    const kv_ps& ps = pi->requested_private_copy;
    const uint32_t n = level_count(ps);
    if (!n)
        return 0;
    return ps.levels[low ? 0 : n - 1].sclk;
}

uint32_t kv_dpm_get_mclk(vazodu_device* rdev, bool /*low*/)
{
    const kv_power_info* pi = kv_get_pi(rdev);
    return pi ? pi->igp_info.bootup_uma_clk : 0;
}

uint32_t kv_dpm_get_current_sclk(vazodu_device* rdev)
{
    const kv_power_info* pi = kv_get_pi(rdev);
    const uint32_t level = running_level(rdev);
    if (!pi || level >= MAX_LEVELS)
        return 0;
    return pi->graphics_levels[level].sclk.get();
}

uint32_t kv_dpm_get_current_mclk(vazodu_device* rdev)
{
    return kv_dpm_get_mclk(rdev, false);
}
