// The DPM power-table readers of the Evergreen, Northern, Southern and Sea
// Islands boards (Cypress, BTC, CAYMAN, SI and CI on their SMCs, SUMO,
// TRINITY and KV on their SMUs): the input's first byte picks the board, the
// second and third the power table's format and content revisions, the rest
// is data table 15 after its header, in the board's own image. Whatever the bytes, the family's init
// stays inside the table and, failed or not, leaves only states the power
// core may print, pick and program (see fuzz/support/dpm_init.h).
#include <cstddef>
#include <cstdint>
#include <iterator>

#include "display/atom/atom_bytecode.h"
#include "fuzz/support/board_table_image.h"
#include "fuzz/support/dpm_init.h"
#include "fuzz/support/fuzz_machine.h"

namespace {

constexpr size_t PREFIX = 3;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::configure({});
    fuzz::run_checked("evergreen_dpm", [&] {
        if (size < PREFIX || size - PREFIX > fuzz::board_table_image::MAX_BODY)
            return;
        const auto& families = dpm_families::FAMILIES;
        fuzz::run_dpm_init(families[data[0] % std::size(families)], atom::DATA_POWERPLAY_INFO, data[1], data[2],
                           data + PREFIX, size - PREFIX);
    });
    return 0;
}
