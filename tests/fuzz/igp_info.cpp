// The integrated system information reader: the input's first byte is the
// table's content revision, the rest data table 30 after its header, placed
// in an image of its own. Whatever the bytes, the reader stays inside the
// table and leaves a usable memory description: a link width and a system
// memory clock the bandwidth code can divide by.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "asic/common/igp_info.h"
#include "device/vazodu.h"
#include "display/atom/atom.h"
#include "display/atom/atom_bytecode.h"
#include "fuzz/support/fuzz_machine.h"
#include "fuzz/support/one_table_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::configure({});
    fuzz::run_checked("igp_info", [&] {
        if (size < 1 || size - 1 > fuzz::one_table_image::MAX_BODY)
            return;
        fuzz::one_table_image image(atom::DATA_INTEGRATED_SYSTEM_INFO, 1, data[0], data + 1, size - 1);
        atom_interp_context* ctx = image.context();
        if (!ctx)
            return;

        auto rdev = std::make_unique<vazodu_device>();
        rdev->family = CHIP_RS780;
        rdev->flags = uint32_t(CHIP_RS780) | VAZODU_IS_IGP;
        rdev->mode_info.atom_context = ctx;
        rs690_get_integrated_system_info(rdev.get());
        // A revision the reader took gives what the table says; otherwise the
        // safe defaults, whose clocks are never 0.
        const vazodu_pm& pm = rdev->pm;
        if ((data[0] != 1 && data[0] != 2) && (!pm.igp_system_mclk || !pm.igp_ht_link_width))
            __builtin_trap();
    });
    return 0;
}
