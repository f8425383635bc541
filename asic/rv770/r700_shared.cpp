// Pieces of the RV770 generation that the Evergreen and later bring-ups call
// by name: the memory placement and the CP stop and teardown.
#include "asic/r600/r600.h"
#include "asic/rv770/regs.h"
#include "asic/rv770/rv770.h"
#include "device/vazodu.h"
#include "host/log.h"

namespace {

constexpr uint64_t VRAM_LIMIT = 0xE0000000;
constexpr const char* PLACEMENT = "r700_vram_gtt_location";

void limit_vram(vazodu_mc* mc, uint64_t limit)
{
    if (mc->mc_vram_size > limit) {
        print_log("Warning %s limiting VRAM\n", PLACEMENT);
        mc->real_vram_size = limit;
        mc->mc_vram_size = limit;
    }
}

}  // namespace

void r700_vram_gtt_location(vazodu_device* rdev, vazodu_mc* mc)
{
    limit_vram(mc, VRAM_LIMIT);
    if (rdev->flags & VAZODU_IS_AGP) {
        // The AGP aperture is fixed: VRAM goes into the larger gap beside it.
        const uint64_t before = mc->gtt_start;
        const uint64_t after = mc->mc_mask - mc->gtt_end;
        if (after >= before) {
            limit_vram(mc, after);
            mc->vram_start = mc->gtt_end + 1;
        } else {
            limit_vram(mc, before);
            mc->vram_start = mc->gtt_start - mc->mc_vram_size;
        }
        mc->vram_end = mc->vram_start + mc->mc_vram_size - 1;
        print_log("Info %s VRAM: %lluM 0x%08llX - 0x%08llX (%lluM used)\n", PLACEMENT,
                  static_cast<unsigned long long>(mc->mc_vram_size >> 20),
                  static_cast<unsigned long long>(mc->vram_start), static_cast<unsigned long long>(mc->vram_end),
                  static_cast<unsigned long long>(mc->real_vram_size >> 20));
        return;
    }
    // An integrated chip's carve-out stays where the system firmware put it.
    const uint64_t base =
        vazodu_is_igp(rdev)
            ? uint64_t(rv770::FB_LOCATION_START.get(rreg(rdev, rv770::MC_VM_FB_LOCATION))) << rv770::FB_LOCATION_SHIFT
            : 0;
    vazodu_vram_location(rdev, mc, base);
    mc->gtt_base_align = 0;
    vazodu_gtt_location(rdev, mc);
}

void r700_cp_stop(vazodu_device* rdev)
{
    if (rdev->asic->copy.copy_ring_index == VAZODU_RING_GFX)
        vazodu_ttm_set_active_vram_size(rdev, rdev->mc.visible_vram_size);
    wreg(rdev, rv770::CP_ME_CNTL, rv770::CP_ME_AND_PFP_HALT);
    wreg(rdev, rv770::SCRATCH_UMSK, 0);
    rdev->ring[VAZODU_RING_GFX].ready = false;
}

void r700_cp_fini(vazodu_device* rdev)
{
    r700_cp_stop(rdev);
    r600_gfx_ring_fini(rdev);
}
