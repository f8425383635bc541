// The integrated system information readers of SUMO (content revision 6)
// and TRINITY (revision 7) DPM: the input's first byte picks the board
// (bit 0: aruba, else sumo), the second and third the table's format and
// content revisions, the rest is data table 30 after its header, in the
// board's own image beside its power table. Whatever the bytes, the init
// stays inside the table, refuses one too short for its revision, and,
// failed or not, leaves only states the power core may print, pick and
// program (see fuzz/support/dpm_init.h).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "display/atom/atom_bytecode.h"
#include "fuzz/support/board_table_image.h"
#include "fuzz/support/dpm_init.h"
#include "fuzz/support/fuzz_machine.h"

namespace {

constexpr size_t PREFIX = 3;

const fuzz::dpm_family& family_of(std::string_view board)
{
    for (const fuzz::dpm_family& f : fuzz::dpm_families())
        if (board == f.board)
            return f;
    __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::configure({});
    fuzz::run_checked("igp_dpm", [&] {
        if (size < PREFIX || size - PREFIX > fuzz::board_table_image::MAX_BODY)
            return;
        static const fuzz::dpm_family& sumo = family_of("sumo");
        static const fuzz::dpm_family& aruba = family_of("aruba");
        fuzz::run_dpm_init(data[0] & 1 ? aruba : sumo, atom::DATA_INTEGRATED_SYSTEM_INFO, data[1], data[2],
                           data + PREFIX, size - PREFIX);
    });
    return 0;
}
