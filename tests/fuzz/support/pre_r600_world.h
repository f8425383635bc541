// What the pre-R600 checker fuzz targets share: a device of a chosen family
// with its safe-register bitmap, the CRTCs a vertical-line wait looks up
// (one on, one off), the buffers relocations name (some tiled, one ending at
// the top of the 32-bit space), and one checked run per input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "asic/r100/cs.h"
#include "device/bo.h"
#include "device/vazodu.h"
#include "display/vazodu_mode.h"
#include "framework/drm/core/drm_device.h"
#include "framework/drm/modeset/drm_mode_config.h"
#include "framework/drm/modeset/drm_mode_object.h"
#include "fuzz/support/fuzz_machine.h"
#include "tests/asic/r100_stream.h"

namespace fuzz {

struct pre_r600_world {
    static constexpr r600_stream::bo_layout layouts[] = {
        {4096, 0x100000, 0},
        {16384, 0x200000, VAZODU_TILING_MICRO},
        {65536, 0x100000000ull - 0x10000, VAZODU_TILING_MACRO | 0x20},
        {1 << 20, 0x400000, 0},
    };
    drm_device ddev{};
    vazodu_device rdev{};
    vazodu_crtc crtcs[2]{};
    drm_file owner{};
    r600_stream::buffers b{layouts};

    pre_r600_world()
    {
        rdev.ddev = &ddev;
        drm_mode_config_init(&ddev);
        for (int i = 0; i < 2; ++i) {
            crtcs[i].crtc_id = i;
            crtcs[i].base.dev = &ddev;
            crtcs[i].base.enabled = i == 0;
            drm_mode_object_add(&ddev, &crtcs[i].base.base, DRM_MODE_OBJECT_CRTC, true);
        }
        rdev.hyperz_filp = &owner;
        rdev.cmask_filp = &owner;
    }
};

// One input: the first dword picks the family from `families` (bits 0-7),
// the submission flags (bit 8), hyper-Z/CMASK ownership (bit 9) and, on the
// R100 group, the quirk bitmap (bit 10); the rest is the IB.
template <size_t N>
int run_pre_r600(const char* name, const uint8_t* data, size_t size, const uint32_t (&families)[N],
                 int (*checker)(vazodu_cs_parser*))
{
    uint32_t selector;
    std::vector<uint32_t> ib;
    if (!r600_stream::fuzz_input(data, size, &selector, &ib))
        return 0;
    machine();
    static pre_r600_world* w = new pre_r600_world;
    w->rdev.family = static_cast<vazodu_family>(families[(selector & 0xFF) % N]);
    r100_stream::install_bitmap(&w->rdev);
    if (w->rdev.family <= CHIP_RS200 && (selector >> 10 & 1))
        w->rdev.r100.reg_safe_bm = r100_quirk_reg_safe_bm.data();
    run_checked(name, [&] {
        r600_stream::parser ps(&w->rdev, ib, w->b.relocs.data(), static_cast<uint32_t>(w->b.relocs.size()),
                               (selector >> 8) & VAZODU_CS_KEEP_TILING_FLAGS);
        ps.p->filp = (selector >> 9 & 1) ? &w->owner : nullptr;
        checker(ps.p.get());
    });
    return 0;
}

}  // namespace fuzz
