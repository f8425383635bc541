// The power table reader: the input's first byte picks the chip family (its
// top bit an IGP), the second the table's format revision, the rest is data
// table 15 after its header, placed in an image of its own. Whatever the
// bytes, the reader stays inside the table and leaves at least one state,
// each with a clock mode, and a default state among them.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "device/vazodu.h"
#include "display/atom/atom.h"
#include "display/atom/atom_bytecode.h"
#include "fuzz/support/fuzz_machine.h"
#include "fuzz/support/one_table_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::configure({});
    fuzz::run_checked("powerplay", [&] {
        if (size < 2 || size - 2 > fuzz::one_table_image::MAX_BODY)
            return;
        const uint8_t selector = data[0], frev = data[1];
        fuzz::one_table_image image(atom::DATA_POWERPLAY_INFO, frev, 1, data + 2, size - 2);
        atom_interp_context* ctx = image.context();
        if (!ctx)
            return;

        auto rdev = std::make_unique<vazodu_device>();
        rdev->family = (selector & 0x7F) % CHIP_LAST;
        rdev->flags = rdev->family | (selector & 0x80 ? uint32_t{VAZODU_IS_IGP} : 0u);
        rdev->mode_info.atom_context = ctx;
        rdev->clock.default_sclk = 50000;
        rdev->clock.default_mclk = 60000;
        vazodu_atom_get_power_modes(rdev.get());
        const vazodu_pm& pm = rdev->pm;
        if (pm.num_power_states < 1 || pm.default_power_state_index < 0 ||
            pm.default_power_state_index >= pm.num_power_states)
            __builtin_trap();
        for (int i = 0; i < pm.num_power_states; i++)
            if (pm.power_state[i].num_clock_modes < 1 || !pm.power_state[i].clock_info)
                __builtin_trap();
        vazodu_pm_free_power_states(rdev.get());
    });
    return 0;
}
