// Stand-ins for the DCE4 display helpers, watermarks, PCIe and power hooks of
// the Evergreen group until they join the build: nothing programmed, nothing
// sensed, every optional operation refused.
#include "asic/evergreen/evergreen.h"
#include "host/lib/errno.h"

// Gives each hook a body that ignores its arguments and touches no register. Counter and register
// reads and temperatures come back as 0 and hot-plug sense as false, while the info read and the
// video clock changes fail with -EINVAL. No state is kept, so the hooks depend on no order of
// calls.
void evergreen_wait_for_vblank(vazodu_device*, int) {}

uint32_t evergreen_get_vblank_counter(vazodu_device*, int)
{
    return 0;
}

bool evergreen_hpd_sense(vazodu_device*, int)
{
    return false;
}

void evergreen_hpd_set_polarity(vazodu_device*, int) {}
void evergreen_hpd_init(vazodu_device*) {}
void evergreen_hpd_fini(vazodu_device*) {}
void evergreen_program_fmt(drm_encoder*) {}
void evergreen_bandwidth_update(vazodu_device*) {}
void evergreen_pcie_gen2_enable(vazodu_device*) {}
void evergreen_program_aspm(vazodu_device*) {}
void evergreen_aspm_if_enabled(vazodu_device*) {}
void evergreen_fix_pci_max_read_req_size(vazodu_device*) {}

uint32_t evergreen_cg_rreg(vazodu_device*, uint32_t)
{
    return 0;
}

// The value is dropped, so a read through evergreen_cg_rreg after this still gives 0.
void evergreen_cg_wreg(vazodu_device*, uint32_t, uint32_t) {}

uint32_t evergreen_pif_phy0_rreg(vazodu_device*, uint32_t)
{
    return 0;
}

void evergreen_pif_phy0_wreg(vazodu_device*, uint32_t, uint32_t) {}

uint32_t evergreen_pif_phy1_rreg(vazodu_device*, uint32_t)
{
    return 0;
}

void evergreen_pif_phy1_wreg(vazodu_device*, uint32_t, uint32_t) {}

// The output pointer is not written, so a caller must look at the result before it uses the value.
int evergreen_read_info_register(vazodu_device*, uint32_t, uint32_t*)
{
    return -EINVAL;
}

int evergreen_set_uvd_clocks(vazodu_device*, uint32_t, uint32_t)
{
    return -EINVAL;
}

int sumo_set_uvd_clocks(vazodu_device*, uint32_t, uint32_t)
{
    return -EINVAL;
}

int evergreen_get_temperature(vazodu_device*)
{
    return 0;
}

int sumo_get_temperature(vazodu_device*)
{
    return 0;
}

void sumo_pm_init_profile(vazodu_device*) {}
void btc_pm_init_profile(vazodu_device*) {}
void evergreen_pm_misc(vazodu_device*) {}
void evergreen_pm_prepare(vazodu_device*) {}
void evergreen_pm_finish(vazodu_device*) {}
