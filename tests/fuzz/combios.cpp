// The legacy BIOS readers: the table lookup by id, posting (the register, PLL
// and RAM reset tables and the memory size), and the clock, TV, TMDS, EDID,
// i2c, DVI-link and power-state readers. The first byte picks the chip family
// (low five bits) and whether it is integrated (0x20) or mobile (0x40); the
// rest is the image, exactly as long as the input so a read past it is
// caught. Registers answer from memory of their own.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "device/vazodu.h"
#include "display/atom/atombios_init.h"
#include "display/combios/combios_layout.h"
#include "display/legacy_bios.h"
#include "display/outputs.h"
#include "display/vazodu_mode.h"
#include "framework/drm/core/drm_device.h"
#include "fuzz/support/fuzz_machine.h"
#include "host/lib/heap.h"
#include "host/pci.h"

namespace {

constexpr uint32_t REGISTER_BYTES = 0x10000;
constexpr uint32_t LEGACY_FAMILIES = CHIP_RS480 + 1;
constexpr size_t ROM_HEADER_POINTER = 0x48;

uint32_t registers[REGISTER_BYTES / 4];
uint32_t pll_file[64];

uint32_t pll_read(vazodu_device*, uint32_t reg)
{
    return pll_file[reg % 64];
}

void pll_write(vazodu_device*, uint32_t reg, uint32_t value)
{
    pll_file[reg % 64] = value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Posting's waits are busy-waits: coarse steps keep a long one short.
    sim::machine_config config;
    config.relax_ns = 1'000'000;
    fuzz::configure(config);
    fuzz::run_checked("combios", [&] {
        if (size < 1)
            return;
        const size_t length = size - 1;
        std::memset(registers, 0, sizeof registers);
        std::memset(pll_file, 0, sizeof pll_file);

        auto rdev = std::make_unique<vazodu_device>();
        drm_device ddev{};
        pci_device pdev{};
        ddev.dev_private = rdev.get();
        rdev->ddev = &ddev;
        rdev->pdev = &pdev;
        rdev->family = data[0] % 32 % LEGACY_FAMILIES;
        rdev->flags = rdev->family | (data[0] & 0x20 ? VAZODU_IS_IGP : 0) | (data[0] & 0x40 ? VAZODU_IS_MOBILITY : 0);
        rdev->usec_timeout = VAZODU_USEC_TIMEOUT;
        rdev->rmmio = registers;
        rdev->rmmio_size = REGISTER_BYTES;
        rdev->pll_rreg = pll_read;
        rdev->pll_wreg = pll_write;
        rdev->bios = static_cast<uint8_t*>(kmalloc(length ? length : 1));
        if (!rdev->bios)
            return;
        std::memcpy(rdev->bios, data + 1, length);
        rdev->bios_size = static_cast<uint32_t>(length);
        if (length >= ROM_HEADER_POINTER + 2)
            rdev->bios_header_start = static_cast<uint16_t>(data[1 + ROM_HEADER_POINTER] |
                                                            data[1 + ROM_HEADER_POINTER + 1] << 8);

        for (uint8_t id = 0; id <= combios::LAST_TABLE; ++id)
            if (vazodu_combios_get_table_offset(rdev.get(), id) >= length && length)
                __builtin_trap();
        vazodu_combios_asic_init(rdev.get());
        vazodu_combios_get_clock_info(rdev.get());
        vazodu_combios_get_tv_std(rdev.get());
        vazodu_combios_check_dvi_link(rdev.get(), true);
        vazodu_combios_monid_i2c_record(rdev.get());
        vazodu_combios_sideport_present(rdev.get());
        vazodu_encoder enc{};
        enc.base.dev = &ddev;
        vazodu_encoder_tmds_int tmds{};
        vazodu_combios_get_tmds_info(&enc, &tmds);
        if (vazodu_combios_read_hardcoded_edid(rdev.get()))
            kfree(rdev->mode_info.bios_hardcoded_edid);
        vazodu_combios_get_power_modes(rdev.get());
        vazodu_pm_free_power_states(rdev.get());
        kfree(rdev->bios);
    });
    return 0;
}
