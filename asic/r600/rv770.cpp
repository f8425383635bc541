// Pieces of the RV770 generation that the Evergreen and later bring-ups call
// by name.
#include "asic/r600/rv770.h"

#include "asic/r600/r600.h"
#include "asic/r600/regs.h"
#include "device/bios_regs.h"
#include "device/vazodu.h"
#include "host/log.h"

namespace {

// Places VRAM and GTT in the chip's address space, stops and tears down the command processor, and
// requests the engine PLL's bypass. Teardown goes through the stop, so both micro engines are
// halted before the gfx ring is released.
constexpr uint64_t VRAM_LIMIT = 0xE0000000;
constexpr reg32 RV770_MC_VM_FB_LOCATION{0x2024};   // 16 MiB units, start in bits 15:0
constexpr field FB_LOCATION_START{0, 16};
constexpr uint32_t CP_ME_AND_PFP_HALT = 0x14000000;

}  // namespace

void r700_vram_gtt_location(vazodu_device* rdev, vazodu_mc* mc)
{
    if (mc->mc_vram_size > VRAM_LIMIT) {
        print_log("Warning %s limiting VRAM\n", "r700_vram_gtt_location");
        // Both sizes are cut to 3.5 GiB; with VRAM at 0 that leaves 512 MiB below the 4 GiB mark.
        mc->real_vram_size = VRAM_LIMIT;
        mc->mc_vram_size = VRAM_LIMIT;
    }
    // An integrated chip's carve-out stays where the system firmware put it.
    const uint64_t base = vazodu_is_igp(rdev)
                              ? uint64_t(FB_LOCATION_START.get(rreg(rdev, RV770_MC_VM_FB_LOCATION))) << 24
                              : 0;
    vazodu_vram_location(rdev, mc, base);
    mc->gtt_base_align = 0;
    // Comes after the VRAM placement because GTT goes into the larger gap beside it.
    vazodu_gtt_location(rdev, mc);
}

void r700_cp_stop(vazodu_device* rdev)
{
    // With the gfx ring doing the copies, halting it leaves no way to move buffers out of VRAM the
    // CPU cannot reach.
    if (rdev->asic->copy.copy_ring_index == VAZODU_RING_GFX)
        vazodu_ttm_set_active_vram_size(rdev, rdev->mc.visible_vram_size);
    wreg(rdev, r600::CP_ME_CNTL, CP_ME_AND_PFP_HALT);
    wreg(rdev, r600::SCRATCH_UMSK, 0);
    rdev->ring[VAZODU_RING_GFX].ready = false;
}

void r700_cp_fini(vazodu_device* rdev)
{
    r700_cp_stop(rdev);
    r600_gfx_ring_fini(rdev);
}

void rv770_set_clk_bypass_mode(vazodu_device* rdev)
{
    using namespace bios_regs;
    wreg_mask(rdev, CG_SPLL_FUNC_CNTL, 0, SPLL_BYPASS_EN.mask());
    // A timeout is only logged and the caller is not told.
    if (!vazodu_wait_reg(rdev, CG_SPLL_STATUS, SPLL_CHG_STATUS.mask(), SPLL_CHG_STATUS.mask()))
        print_log("Error %s engine PLL did not acknowledge the bypass\n", "rv770_set_clk_bypass_mode");
}
