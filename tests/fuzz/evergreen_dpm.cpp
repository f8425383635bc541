// The DPM power-table readers of the SMC families (Cypress, BTC, CAYMAN):
// the input's first byte picks the board, the second and third the power
// table's format and content revisions, the rest is data table 15 after its
// header, in the board's own image. Whatever the bytes, the family's init
// stays inside the table and, failed or not, leaves only states the power
// core may print, pick and describe to the SMC: each with its record and
// levels (CAYMAN's 1 to 16, no engine clock of 0), the boot and UVD states
// among them, and a boot state when it succeeds.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "asic/evergreen/btc_dpm.h"
#include "asic/evergreen/cypress_dpm.h"
#include "asic/evergreen/ni_dpm.h"
#include "asic/rv770/dpm.h"
#include "device/vazodu.h"
#include "display/atom/atom_bytecode.h"
#include "fuzz/support/board_table_image.h"
#include "fuzz/support/fuzz_machine.h"
#include "fuzz/support/dpm_checks.h"

namespace {

struct family {
    const char* board;
    int (*init)(vazodu_device*);
    void (*fini)(vazodu_device*);
    bool (*usable)(vazodu_ps*);
};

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

constexpr family FAMILIES[] = {
    {"cypress", cypress_dpm_init, cypress_dpm_fini, rv7xx_usable},
    {"barts", btc_dpm_init, btc_dpm_fini, rv7xx_usable},
    {"cayman", ni_dpm_init, ni_dpm_fini, ni_usable},
};
constexpr size_t PREFIX = 3;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::configure({});
    fuzz::run_checked("evergreen_dpm", [&] {
        if (size < PREFIX || size - PREFIX > fuzz::board_table_image::MAX_BODY)
            return;
        const family& f = FAMILIES[data[0] % std::size(FAMILIES)];
        const sim::boards::board* board = sim::boards::find_board(f.board);
        if (!board)
            __builtin_trap();
        fuzz::board_table_image image(*board, atom::DATA_POWERPLAY_INFO, data[1], data[2], data + PREFIX,
                                      size - PREFIX);
        atom_interp_context* ctx = image.context();
        if (!ctx)
            return;
        auto rdev = fuzz::dpm_device(*board, ctx);
        const int r = f.init(rdev.get());
        fuzz::check_dpm_states(rdev->pm.dpm, r, f.usable);
        f.fini(rdev.get());
    });
    return 0;
}
