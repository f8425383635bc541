// The power table reader: the input's first byte picks the chip family (its
// top bit an IGP), the second the table's format revision, the rest is data
// table 15 after its header, placed in an image of its own. Whatever the
// bytes, the reader stays inside the table and leaves at least one state,
// each with a clock mode, and a default state among them.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "device/vazodu.h"
#include "display/atom/atom.h"
#include "display/atom/atom_bytecode.h"
#include "fuzz/support/fuzz_machine.h"
#include "host/lib/heap.h"
#include "sim/bios/atom_builder.h"

namespace {

uint32_t read_reg(atom_card_callbacks*, uint32_t) { return 0; }
void write_reg(atom_card_callbacks*, uint32_t, uint32_t) {}

constexpr size_t HEADER = 4;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::configure({});
    fuzz::run_checked("powerplay", [&] {
        if (size < 2 || size - 2 + HEADER > 0xFFFF)
            return;
        const uint8_t selector = data[0], frev = data[1];
        sim::bios::table_bytes table(frev, 1, HEADER + size - 2);
        table.bytes(HEADER, std::vector<uint8_t>(data + 2, data + size));
        std::vector<uint8_t> image = sim::bios::atom_rom().data_table(atom::DATA_POWERPLAY_INFO, table).build();

        atom_card_callbacks card{};
        card.reg_read = card.ioreg_read = card.pll_read = card.mc_read = read_reg;
        card.reg_write = card.ioreg_write = card.pll_write = card.mc_write = write_reg;
        atom_interp_context* ctx = atom_parse(&card, image.data(), uint32_t(image.size()));
        if (!ctx)
            return;
        MutexInit(&ctx->mutex);
        MutexInit(&ctx->scratch_mutex);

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
        atom_destroy(ctx);
    });
    return 0;
}
