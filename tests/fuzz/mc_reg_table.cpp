// The memory-controller register tables' readers and builders of the SMC
// families: the input's first byte is the memory module the board's
// straps name, the second's bit 0 GDDR5, the third and fourth the VRAM info
// table's format and content revisions, the rest data table 28 after its
// header. Whatever the bytes, the clock-range reader (Cypress) gives at most
// 16 bounds, and the BTC and CAYMAN builders stay inside the BIOS table and
// their own, leaving a table whose band selection writes no more values
// than it has registers.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "asic/evergreen/dpm.h"
#include "asic/evergreen/mc_reg_table.h"
#include "asic/ni/ni_dpm.h"
#include "asic/rv770/dpm_regs.h"
#include "device/asic.h"
#include "device/vazodu.h"
#include "display/atom/atom_bytecode.h"
#include "display/atom/vram_info.h"
#include "fuzz/support/fuzz_machine.h"
#include "fuzz/support/one_table_image.h"

namespace {

constexpr size_t PREFIX = 4;

// Selects the band of a few clocks around the table's bounds into a buffer
// just large enough for every register.
template <uint32_t N>
void select_bands(const evergreen_mc_reg_table<N>& t, void (*select)(const evergreen_mc_reg_table<N>&, uint32_t, uint8_t*))
{
    if (t.last > N || t.num_entries > CYPRESS_MC_ENTRY_COUNT)
        __builtin_trap();
    std::vector<uint8_t> out(4 * N);
    select(t, 0, out.data());
    select(t, 0xFFFFFFFFu, out.data());
    for (uint32_t k = 0; k < t.num_entries; k++) {
        select(t, t.mc_reg_table_entry[k].mclk_max, out.data());
        select(t, t.mc_reg_table_entry[k].mclk_max + 1, out.data());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::configure({});
    fuzz::run_checked("mc_reg_table", [&] {
        if (size < PREFIX || size - PREFIX > fuzz::one_table_image::MAX_BODY)
            return;
        const uint8_t module = data[0];
        const bool gddr5 = data[1] & 1;
        fuzz::one_table_image image(atom::DATA_VRAM_INFO, data[2], data[3], data + PREFIX, size - PREFIX);
        atom_interp_context* ctx = image.context();
        if (!ctx)
            return;

        // Registers as plain memory: the builders read the straps and the
        // sequencer's write-control and timing registers, and copy a few.
        static std::vector<uint32_t> registers(0x10000 / 4);
        std::fill(registers.begin(), registers.end(), 0x5A5A5A5Au);
        auto rdev = std::make_unique<vazodu_device>();
        rdev->family = CHIP_CAYMAN;
        rdev->flags = CHIP_CAYMAN;
        rdev->mode_info.atom_context = ctx;
        rdev->rmmio = registers.data();
        rdev->rmmio_size = uint32_t(registers.size() * 4);
        wreg(rdev.get(), rv770_dpm::BIOS_SCRATCH_4, rv770_dpm::MEMORY_MODULE_INDEX.make(module));
        auto ni = std::make_unique<ni_power_info>();
        ni->eg.rv7xx.mem_gddr5 = gddr5;
        rdev->pm.dpm.priv = ni.get();

        atom_memory_clock_range_table ranges;
        if (vazodu_atom_get_mclk_range_table(rdev.get(), gddr5, module, &ranges) == 0 &&
            ranges.num_entries > MAX_AC_TIMING_ENTRIES)
            __builtin_trap();

        ni->eg.dynamic_ac_timing = true;
        btc_init_mc_reg_table(rdev.get());
        if (ni->eg.dynamic_ac_timing)
            select_bands(ni->eg.mc_reg_table, cypress_select_mc_data);

        ni->eg.dynamic_ac_timing = true;
        auto table = std::make_unique<ni_mc_reg_table>();
        ni_init_mc_reg_table(rdev.get(), table.get());
        if (ni->eg.dynamic_ac_timing)
            select_bands(*table, ni_select_mc_data);
        rdev->pm.dpm.priv = nullptr;
    });
    return 0;
}
