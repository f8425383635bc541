// The ATOM BIOS image and interpreter: the image checks and the index of its
// indirect I/O programs, then one command table run on it, then the readers
// of the board's outputs (object, supported-devices, GPIO i2c and GPIO pin
// tables). The first byte picks the table (and the chip family the readers
// assume); the rest is the image, exactly as long as the input so a read
// past it is caught. Registers answer from a small file of their own.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "device/vazodu.h"
#include "display/atom/atom.h"
#include "display/atom/atom_outputs.h"
#include "fuzz/support/fuzz_machine.h"
#include "host/lib/heap.h"

namespace {

uint32_t file[4][64];

template <int Space>
uint32_t read_reg(atom_card_callbacks*, uint32_t reg)
{
    return file[Space][reg % 64];
}

template <int Space>
void write_reg(atom_card_callbacks*, uint32_t reg, uint32_t value)
{
    file[Space][reg % 64] = value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // A table that spins reaches the loop detector's five seconds in five
    // hundred busy-wait steps.
    sim::machine_config config;
    config.relax_ns = 10'000'000;
    fuzz::configure(config);
    fuzz::run_checked("atom", [&] {
        if (size < 1)
            return;
        const uint8_t table = data[0];
        const size_t length = size - 1;
        std::unique_ptr<uint8_t[]> image(new uint8_t[length ? length : 1]);
        std::memcpy(image.get(), data + 1, length);
        std::memset(file, 0, sizeof file);

        atom_card_callbacks card{};
        card.reg_read = read_reg<0>;
        card.reg_write = write_reg<0>;
        card.ioreg_read = read_reg<1>;
        card.ioreg_write = write_reg<1>;
        card.pll_read = read_reg<2>;
        card.pll_write = write_reg<2>;
        card.mc_read = read_reg<3>;
        card.mc_write = write_reg<3>;
        atom_interp_context* ctx = atom_parse(&card, image.get(), uint32_t(length));
        if (!ctx)
            return;
        MutexInit(&ctx->mutex);
        MutexInit(&ctx->scratch_mutex);
        // A scratch size from the image is up to 64 MiB: keep to the default.
        ctx->scratch = static_cast<uint32_t*>(kzalloc(20480));
        ctx->scratch_size_bytes = ctx->scratch ? 20480 : 0;
        uint32_t params[16] = {};
        const int r = atom_execute_table(ctx, table, params, sizeof params);
        if (r != 0 && r != -22)
            __builtin_trap();

        auto rdev = std::make_unique<vazodu_device>();
        rdev->family = table % CHIP_LAST;
        rdev->flags = rdev->family | (table & 0x80 ? VAZODU_IS_IGP : 0);
        rdev->mode_info.atom_context = ctx;
        atom_outputs outputs;
        if (atom_outputs_from_object_table(rdev.get(), &outputs) && outputs.connector_count > 255)
            __builtin_trap();
        atom_outputs_free(&outputs);
        atom_outputs_from_supported_devices(rdev.get(), &outputs);
        atom_outputs_free(&outputs);
        for (uint8_t id : {uint8_t(0x90), uint8_t(0x93), table}) {
            atom_gpio_i2c_entry entry;
            atom_gpio_i2c_find(rdev.get(), id, &entry);
            atom_gpio_pin_lookup(ctx, id);
        }
        kfree(ctx->scratch);
        atom_destroy(ctx);
    });
    return 0;
}
