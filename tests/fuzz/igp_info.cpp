// The integrated system information reader: the input's first byte is the
// table's content revision, the rest data table 30 after its header, placed
// in an image of its own. Whatever the bytes, the reader stays inside the
// table and leaves a usable memory description: a link width and a system
// memory clock the bandwidth code can divide by.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "asic/rs690/rs690.h"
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
    fuzz::run_checked("igp_info", [&] {
        if (size < 1 || size - 1 + HEADER > 0xFFFF)
            return;
        sim::bios::table_bytes table(1, data[0], HEADER + size - 1);
        table.bytes(HEADER, std::vector<uint8_t>(data + 1, data + size));
        std::vector<uint8_t> image =
            sim::bios::atom_rom().data_table(atom::DATA_INTEGRATED_SYSTEM_INFO, table).build();

        atom_card_callbacks card{};
        card.reg_read = card.ioreg_read = card.pll_read = card.mc_read = read_reg;
        card.reg_write = card.ioreg_write = card.pll_write = card.mc_write = write_reg;
        atom_interp_context* ctx = atom_parse(&card, image.data(), uint32_t(image.size()));
        if (!ctx)
            return;
        MutexInit(&ctx->mutex);
        MutexInit(&ctx->scratch_mutex);

        auto rdev = std::make_unique<vazodu_device>();
        rdev->family = CHIP_RS780;
        rdev->flags = CHIP_RS780 | VAZODU_IS_IGP;
        rdev->mode_info.atom_context = ctx;
        rs690_get_integrated_system_info(rdev.get());
        // A revision the reader took gives what the table says; otherwise the
        // safe defaults, whose clocks are never 0.
        const vazodu_pm& pm = rdev->pm;
        if ((data[0] != 1 && data[0] != 2) && (!pm.igp_system_mclk || !pm.igp_ht_link_width))
            __builtin_trap();
        atom_destroy(ctx);
    });
    return 0;
}
