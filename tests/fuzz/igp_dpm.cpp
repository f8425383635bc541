// The integrated system information readers of SUMO (content revision 6),
// TRINITY (revision 7) and KV (revision 8) DPM: the input's first byte picks
// the board (modulo 3: sumo, aruba, kaveri), the second and third the
// table's format and content revisions, the rest is data table 30 after its
// header, in the board's own image beside its power table. Whatever the bytes, the init
// stays inside the table, refuses one too short for its revision, and,
// failed or not, leaves only states the power core may print, pick and
// program (see fuzz/support/dpm_init.h).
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
    fuzz::run_checked("igp_dpm", [&] {
        if (size < PREFIX || size - PREFIX > fuzz::board_table_image::MAX_BODY)
            return;
        static const dpm_families::family* const boards[] = {dpm_families::of_board("sumo"),
                                                              dpm_families::of_board("aruba"),
                                                              dpm_families::of_board("kaveri")};
        fuzz::run_dpm_init(*boards[data[0] % std::size(boards)], atom::DATA_INTEGRATED_SYSTEM_INFO, data[1], data[2],
                           data + PREFIX, size - PREFIX);
    });
    return 0;
}
