// The Evergreen graphics command-stream checker on arbitrary IBs. The first
// dword picks the family (Evergreen, SUMO, BTC or Cayman), the tiling
// configuration and the submission flags; the rest is the IB. It names
// relocation entries of buffers of several sizes and tilings, some above
// 4 GiB, and may wait on the vertical line of one of six controllers.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "asic/evergreen/cs.h"
#include "device/bo.h"
#include "device/vazodu.h"
#include "display/vazodu_mode.h"
#include "framework/drm/core/drm_device.h"
#include "framework/drm/modeset/drm_mode_config.h"
#include "framework/drm/modeset/drm_mode_object.h"
#include "fuzz/support/fuzz_machine.h"
#include "tests/asic/r600_stream.h"

namespace {

// Macro-tiled flags with bank width 2, bank height 4, aspect 2, split 2.
constexpr uint32_t MACRO = VAZODU_TILING_MACRO | (2u << 8) | (4u << 12) | (2u << 16) | (2u << 24);
constexpr r600_stream::bo_layout bo_layouts[] = {
    {4096, 0x100000, 0},
    {16384, 0x200000, VAZODU_TILING_MICRO},
    {65536, 0x10000000000ull - 0x10000, MACRO},   // ends at the top of the 40-bit space
    {1 << 20, 0x100000000ull, 0},
};
constexpr uint32_t families[] = {CHIP_CEDAR, CHIP_CYPRESS, CHIP_SUMO, CHIP_BARTS, CHIP_CAICOS, CHIP_CAYMAN, CHIP_ARUBA};
constexpr uint32_t tile_configs[] = {0x12, 0x0, 0x21, 0x1333, 0xFFFF};

// What lives as long as the process: the device record, the CRTCs the
// vertical-line wait looks up, the buffers.
struct world {
    drm_device ddev{};
    vazodu_device rdev{};
    vazodu_crtc crtcs[6]{};
    r600_stream::buffers b{bo_layouts};

    world()
    {
        rdev.ddev = &ddev;
        drm_mode_config_init(&ddev);
        for (int i = 0; i < 6; ++i) {
            crtcs[i].crtc_id = i;
            crtcs[i].base.dev = &ddev;
            crtcs[i].base.enabled = i % 2 == 0;
            drm_mode_object_add(&ddev, &crtcs[i].base.base, DRM_MODE_OBJECT_CRTC, true);
        }
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    uint32_t selector;
    std::vector<uint32_t> ib;
    if (!r600_stream::fuzz_input(data, size, &selector, &ib))
        return 0;
    fuzz::machine();
    static world* w = new world;
    w->rdev.family = families[selector % std::size(families)];
    w->rdev.evergreen.tile_config = tile_configs[(selector >> 4) % std::size(tile_configs)];
    w->rdev.cayman.tile_config = w->rdev.evergreen.tile_config;
    fuzz::run_checked("evergreen_cs", [&] {
        r600_stream::parser ps(&w->rdev, ib, w->b.relocs.data(), static_cast<uint32_t>(w->b.relocs.size()),
                               (selector >> 12) & VAZODU_CS_KEEP_TILING_FLAGS);
        evergreen_cs_parse(ps.p.get());
    });
    return 0;
}
