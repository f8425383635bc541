// Stand-ins until the CI/KV DPM pieces meet; removed when they do.
//
// Enable reads the firmware header, builds the graphics levels from the
// engine-clock steps (voltage, clock, bypass code, the boot level enabled
// for activity), uploads them and starts DPM; the upload copies the eight
// graphics levels and their count into the firmware's DPM table; VCE
// gating only keeps its flag.
#include <cstdint>

#include "asic/cik/kv_dpm.h"
#include "asic/cik/kv_smc.h"
#include "host/lib/errno.h"

int kv_upload_dpm_settings(vazodu_device* rdev)
{
    kv_power_info* pi = kv_get_pi(rdev);
    if (!pi)
        return -EINVAL;
    if (int r = kv_smc_copy_to_sram(rdev, pi->dpm_table_address + 84,
                                    reinterpret_cast<const uint8_t*>(pi->graphics_levels),
                                    sizeof(pi->graphics_levels), pi->sram_limit))
        return r;
    return kv_smc_copy_to_sram(rdev, pi->dpm_table_address + 76, &pi->graphics_level_count, 1, pi->sram_limit);
}

void kv_gate_vce(vazodu_device* rdev, bool gate)
{
    if (kv_power_info* pi = kv_get_pi(rdev))
        pi->vce_power_gated = gate;
}

int kv_dpm_enable(vazodu_device* rdev)
{
    kv_power_info* pi = kv_get_pi(rdev);
    if (!pi)
        return -EINVAL;
    if (int r = kv_smc_read_sram_dword(rdev, cik_smc::HEADER_DPM_TABLE, &pi->dpm_table_address, pi->sram_limit))
        return r;
    const uint32_t n = kv_sclk_step_count(rdev);
    if (!n)
        return -EINVAL;
    for (uint32_t i = 0; i < n; i++) {
        kv_smc_graphics_level& l = pi->graphics_levels[i];
        l.sclk.set(kv_sclk_step(rdev, i));
        l.activity_level.set(kv_dpm::DEFAULT_ACTIVITY_THRESHOLD);
        l.enabled_for_throttle = 1;
        l.clk_bypass_cntl = kv_graphics_bypass_code(rdev, kv_sclk_step(rdev, i));
    }
    pi->graphics_level_count = uint8_t(n);
    uint32_t boot = 0;
    for (uint32_t i = n - 1; i > 0; i--) {
        if (kv_sclk_step(rdev, i) == pi->boot_perf_level.sclk) {
            boot = i;
            break;
        }
    }
    pi->graphics_boot_level = uint8_t(boot);
    pi->graphics_levels[boot].enabled_for_activity = 1;
    if (int r = kv_upload_dpm_settings(rdev))
        return r;
    (void)kv_smc_set_dpm(rdev, true);
    pi->acp_boot_level = 0xff;
    return 0;
}
