// The R600 graphics command-stream checker on arbitrary IBs. The first dword
// picks the family and the submission flags, the rest is the IB; it names
// relocation entries of buffers of several sizes, some above 4 GiB, and may
// wait on the vertical line of a CRTC that is on or off.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "asic/r600/cs.h"
#include "device/bo.h"
#include "device/vazodu.h"
#include "display/vazodu_mode.h"
#include "framework/drm/core/drm_device.h"
#include "framework/drm/modeset/drm_mode_config.h"
#include "framework/drm/modeset/drm_mode_object.h"
#include "fuzz/support/fuzz_machine.h"
#include "tests/asic/r600_stream.h"

namespace {

constexpr r600_stream::bo_layout bo_layouts[] = {
    {4096, 0x100000, 0},
    {16384, 0x200000, VAZODU_TILING_MICRO},
    {65536, 0x10000000000ull - 0x10000, VAZODU_TILING_MACRO},   // ends at the top of the 40-bit space
    {1 << 20, 0x100000000ull, 0},
};
constexpr uint32_t families[] = {CHIP_R600, CHIP_RV610, CHIP_RV635, CHIP_RS780, CHIP_RS880, CHIP_RV770};

// What lives as long as the process: the device record, the CRTCs the
// vertical-line wait looks up, the buffers.
struct world {
    drm_device ddev{};
    vazodu_device rdev{};
    vazodu_crtc crtcs[2]{};
    r600_stream::buffers b{bo_layouts};

    world()
    {
        rdev.ddev = &ddev;
        rdev.r600.tiling_group_size = 256;
        rdev.r600.tiling_nbanks = 4;
        rdev.r600.tiling_npipes = 2;
        drm_mode_config_init(&ddev);
        for (int i = 0; i < 2; ++i) {
            crtcs[i].crtc_id = i;
            crtcs[i].base.dev = &ddev;
            crtcs[i].base.enabled = i == 0;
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
    fuzz::run_checked("r600_cs", [&] {
        r600_stream::parser ps(&w->rdev, ib, w->b.relocs.data(), static_cast<uint32_t>(w->b.relocs.size()),
                               (selector >> 8) & VAZODU_CS_KEEP_TILING_FLAGS);
        r600_cs_parse(ps.p.get());
    });
    return 0;
}
