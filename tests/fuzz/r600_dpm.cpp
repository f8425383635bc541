// The DPM power-table readers of RV6xx and the RS780 class: the input's
// first byte picks the family (bit 0: RS780), the second the power table's
// format revision, the third the integrated system information's content
// revision and the fourth its length; that many bytes of it follow, then data
// table 15 after its header. Whatever the bytes, the readers stay inside the
// tables, and a successful init keeps only states with their levels and a
// boot state among them.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "asic/r600/dpm.h"
#include "asic/r600/rs780_dpm.h"
#include "asic/r600/rv6xx_dpm.h"
#include "device/vazodu.h"
#include "display/atom/atom.h"
#include "display/atom/atom_bytecode.h"
#include "fuzz/support/fuzz_machine.h"
#include "fuzz/support/one_table_image.h"
#include "sim/bios/atom_builder.h"

namespace {

constexpr size_t HEADER = 4;
constexpr size_t PREFIX = 4;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::configure({});
    fuzz::run_checked("r600_dpm", [&] {
        if (size < PREFIX)
            return;
        const bool igp = data[0] & 1;
        const uint8_t frev = data[1], igp_crev = data[2];
        const size_t igp_size = data[3];
        if (size < PREFIX + igp_size || size - PREFIX - igp_size + HEADER > 0xFFFF)
            return;
        sim::bios::atom_rom rom;
        rom.data_table(atom::DATA_POWERPLAY_INFO, fuzz::parsed_image::table_of(frev, 1, data + PREFIX + igp_size,
                                                                                size - PREFIX - igp_size));
        if (igp_size)
            rom.data_table(atom::DATA_INTEGRATED_SYSTEM_INFO,
                           fuzz::parsed_image::table_of(1, igp_crev, data + PREFIX, igp_size));
        fuzz::parsed_image image(rom.build());
        atom_interp_context* ctx = image.context();
        if (!ctx)
            return;

        auto rdev = std::make_unique<vazodu_device>();
        rdev->family = igp ? CHIP_RS780 : CHIP_RV670;
        rdev->flags = rdev->family | (igp ? uint32_t{VAZODU_IS_IGP} : 0u);
        rdev->mode_info.atom_context = ctx;
        rdev->clock.default_sclk = 50000;
        rdev->clock.default_mclk = 60000;
        rdev->clock.spll.reference_freq = 2700;
        (void)r600_parse_extended_power_table(rdev.get());
        r600_free_extended_power_table(rdev.get());
        const int r = igp ? rs780_dpm_init(rdev.get()) : rv6xx_dpm_init(rdev.get());
        const vazodu_dpm_info& dpm = rdev->pm.dpm;
        if (r == 0) {
            if (!dpm.boot_ps || !dpm.priv)
                __builtin_trap();
            for (int i = 0; i < dpm.num_ps; i++)
                if (!dpm.ps[i].ps_priv)
                    __builtin_trap();
        } else if (dpm.priv || dpm.ps) {
            __builtin_trap();   // a failed init keeps nothing
        }
        if (igp)
            rs780_dpm_fini(rdev.get());
        else
            rv6xx_dpm_fini(rdev.get());
    });
    return 0;
}
