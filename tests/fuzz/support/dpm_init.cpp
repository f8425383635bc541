/*
 * Takes one family's DPM init from start to teardown on a board image with one fuzzed table. The
 * image is parsed first, a fresh device is pointed at its context and at zeroed registers, then
 * power modes, init, state check, prints and fini follow in that order. An image that does not
 * parse ends the run quietly.
 */
#include "fuzz/support/dpm_init.h"

#include <memory>
#include <vector>

#include "device/vazodu.h"
#include "fuzz/support/board_table_image.h"

namespace fuzz {

namespace {

void check_states(const vazodu_dpm_info& dpm, int r, bool (*usable)(vazodu_ps*))
{
    if (dpm.num_ps < 0 || (dpm.num_ps > 0 && !dpm.ps))
        __builtin_trap();
    auto among = [&](const vazodu_ps* p) { return !p || (p >= dpm.ps && p < dpm.ps + dpm.num_ps); };
    if (!among(dpm.boot_ps) || !among(dpm.uvd_ps))
        __builtin_trap();
    if (r == 0 && !dpm.boot_ps)
        __builtin_trap();
    // The null test comes first because the usable callbacks read through the private record.
    for (int i = 0; i < dpm.num_ps; i++)
        if (!dpm.ps[i].ps_priv || !usable(&dpm.ps[i]))
            __builtin_trap();
}

}  // namespace

void run_dpm_init(const dpm_families::family& f, uint8_t index, uint8_t frev, uint8_t crev, const uint8_t* body,
                  size_t size)
{
    const sim::boards::board* board = sim::boards::find_board(f.board);
    if (!board || size > board_table_image::MAX_BODY)
        __builtin_trap();
    // Declared before the device, so the context it owns is destroyed after it.
    board_table_image image(*board, index, frev, crev, body, size);
    if (!image.context())
        return;
    // Registers as plain memory: a family's init may read a revision or
    // strap register.
    static std::vector<uint32_t> registers(0x10000 / 4);
    // The vector outlives the call, so what one input wrote is wiped before the next.
    std::fill(registers.begin(), registers.end(), 0u);
    auto rdev = std::make_unique<vazodu_device>();
    rdev->family = board->family;
    rdev->flags = board->family | (dpm_families::integrated(board->family) ? uint32_t{VAZODU_IS_IGP} : 0u);
    rdev->mode_info.atom_context = image.context();
    rdev->rmmio = registers.data();
    rdev->rmmio_size = uint32_t(registers.size() * 4);
    rdev->pciep_rreg = [](vazodu_device*, uint32_t) { return 0u; };
    rdev->clock.default_sclk = 50000;
    rdev->clock.default_mclk = 60000;
    rdev->clock.spll.reference_freq = 2700;
    vazodu_atom_get_power_modes(rdev.get());
    const int r = f.init(rdev.get());
    check_states(rdev->pm.dpm, r, f.usable);
    vazodu_dpm_info& dpm = rdev->pm.dpm;
    dpm.current_ps = dpm.requested_ps = dpm.boot_ps;
    // f.print sits in the loop condition, so a family without one, such as cayman, prints nothing.
    for (int i = 0; f.print && i < dpm.num_ps; i++)
        f.print(rdev.get(), &dpm.ps[i]);
    f.fini(rdev.get());
    if (dpm.ps || dpm.priv)
        __builtin_trap();
    vazodu_pm_free_power_states(rdev.get());
}

}  // namespace fuzz
