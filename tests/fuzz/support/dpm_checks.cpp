/*
 * Sets up a device record that borrows the caller's ATOM context, and judges the state array a DPM
 * init leaves on it, trapping at the first broken rule.
 */
#include "fuzz/support/dpm_checks.h"

#include "sim/boards/board.h"

namespace fuzz {

std::unique_ptr<vazodu_device> dpm_device(const sim::boards::board& b, atom_interp_context* ctx)
{
    auto rdev = std::make_unique<vazodu_device>();
    rdev->family = b.family;
    const bool igp = (b.family >= CHIP_PALM && b.family <= CHIP_SUMO2) || b.family == CHIP_ARUBA;
    rdev->flags = b.family | (igp ? uint32_t{VAZODU_IS_IGP} : 0u);
    rdev->mode_info.atom_context = ctx;
    rdev->clock.default_sclk = 50000;
    rdev->clock.default_mclk = 60000;
    rdev->clock.spll.reference_freq = 2700;
    return rdev;
}

void check_dpm_states(const vazodu_dpm_info& dpm, int r, bool (*usable)(vazodu_ps*))
{
    if (dpm.num_ps < 0 || (dpm.num_ps > 0 && !dpm.ps))
        __builtin_trap();
    // A null pointer passes here, so a missing UVD state is fine; a non-null one must lie in the
    // array, with ps + num_ps already outside.
    auto among = [&](const vazodu_ps* p) { return !p || (p >= dpm.ps && p < dpm.ps + dpm.num_ps); };
    if (!among(dpm.boot_ps) || !among(dpm.uvd_ps))
        __builtin_trap();
    if (r == 0 && !dpm.boot_ps)
        __builtin_trap();
    for (int i = 0; i < dpm.num_ps; i++)
        if (!dpm.ps[i].ps_priv || !usable(&dpm.ps[i]))
            __builtin_trap();
}

}  // namespace fuzz
