#include "fuzz/support/dpm_init.h"

#include <memory>
#include <vector>

#include "asic/evergreen/btc_dpm.h"
#include "asic/evergreen/cypress_dpm.h"
#include "asic/evergreen/ni_dpm.h"
#include "asic/evergreen/sumo_dpm.h"
#include "asic/evergreen/trinity_dpm.h"
#include "asic/rv770/dpm.h"
#include "device/vazodu.h"
#include "fuzz/support/board_table_image.h"

namespace fuzz {

namespace {

bool rv7xx_usable(vazodu_ps* rps)
{
    const rv7xx_ps* ps = rv770_get_ps(rps);
    return ps->low.sclk && ps->medium.sclk && ps->high.sclk;
}

bool ni_usable(vazodu_ps* rps)
{
    const ni_ps* ps = ni_get_ps(rps);
    if (ps->performance_level_count < 1 || ps->performance_level_count > NI_MAX_LEVELS)
        return false;
    for (uint32_t i = 0; i < ps->performance_level_count; i++)
        if (!ps->performance_levels[i].sclk)
            return false;
    return true;
}

bool sumo_usable(vazodu_ps* rps)
{
    const auto* ps = static_cast<const sumo_ps*>(rps->ps_priv);
    return ps->num_levels >= 1 && ps->num_levels <= SUMO_MAX_HARDWARE_POWERLEVELS;
}

bool trinity_usable(vazodu_ps* rps)
{
    const auto* ps = static_cast<const trinity_ps*>(rps->ps_priv);
    return ps->level_count >= 1 && ps->level_count <= trinity_dpm::MAX_LEVELS;
}

constexpr dpm_family FAMILIES[] = {
    {"cypress", cypress_dpm_init, cypress_dpm_fini, rv7xx_usable},
    {"barts", btc_dpm_init, btc_dpm_fini, rv7xx_usable},
    {"cayman", ni_dpm_init, ni_dpm_fini, ni_usable},
    {"sumo", sumo_dpm_init, sumo_dpm_fini, sumo_usable},
    {"aruba", trinity_dpm_init, trinity_dpm_fini, trinity_usable},
};

void check_states(const vazodu_dpm_info& dpm, int r, bool (*usable)(vazodu_ps*))
{
    if (dpm.num_ps < 0 || (dpm.num_ps > 0 && !dpm.ps))
        __builtin_trap();
    auto among = [&](const vazodu_ps* p) { return !p || (p >= dpm.ps && p < dpm.ps + dpm.num_ps); };
    if (!among(dpm.boot_ps) || !among(dpm.uvd_ps))
        __builtin_trap();
    if (r == 0 && !dpm.boot_ps)
        __builtin_trap();
    for (int i = 0; i < dpm.num_ps; i++)
        if (!dpm.ps[i].ps_priv || !usable(&dpm.ps[i]))
            __builtin_trap();
}

}  // namespace

std::span<const dpm_family> dpm_families()
{
    return FAMILIES;
}

void run_dpm_init(const dpm_family& f, uint8_t index, uint8_t frev, uint8_t crev, const uint8_t* body, size_t size)
{
    const sim::boards::board* board = sim::boards::find_board(f.board);
    if (!board || size > board_table_image::MAX_BODY)
        __builtin_trap();
    board_table_image image(*board, index, frev, crev, body, size);
    if (!image.context())
        return;
    // Registers as plain memory: a family's init may read a revision or
    // strap register.
    static std::vector<uint32_t> registers(0x10000 / 4);
    std::fill(registers.begin(), registers.end(), 0u);
    auto rdev = std::make_unique<vazodu_device>();
    rdev->family = board->family;
    const bool igp = (board->family >= CHIP_PALM && board->family <= CHIP_SUMO2) || board->family == CHIP_ARUBA;
    rdev->flags = board->family | (igp ? uint32_t{VAZODU_IS_IGP} : 0u);
    rdev->mode_info.atom_context = image.context();
    rdev->rmmio = registers.data();
    rdev->rmmio_size = uint32_t(registers.size() * 4);
    rdev->clock.default_sclk = 50000;
    rdev->clock.default_mclk = 60000;
    rdev->clock.spll.reference_freq = 2700;
    vazodu_atom_get_power_modes(rdev.get());
    const int r = f.init(rdev.get());
    check_states(rdev->pm.dpm, r, f.usable);
    f.fini(rdev.get());
    if (rdev->pm.dpm.ps || rdev->pm.dpm.priv)
        __builtin_trap();
    vazodu_pm_free_power_states(rdev.get());
}

}  // namespace fuzz
