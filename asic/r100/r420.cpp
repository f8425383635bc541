// Bring-up of the R420 group (families 13 to 15) on PCI and PCI Express
// boards, with either BIOS kind, and the pieces the later pre-R600 groups
// reuse: the quad-pipe configuration and the power profiles.
#include "asic/r100/r420.h"

#include "asic/r100/cs.h"
#include "asic/r100/r100.h"
#include "asic/r100/r420_regs.h"
#include "asic/r100/regs.h"
#include "device/ring.h"
#include "display/atom/clock_control.h"
#include "display/clocks.h"
#include "host/log.h"
#include "host/pci.h"

using namespace r100;

extern int vazodu_dynclks;

namespace {

constexpr uint32_t RESYNC_DWORDS = 8;

// Chips wired with one quad pipe whatever the strap says.
constexpr uint16_t ONE_PIPE_IDS[] = {0x5E4C, 0x5E4F};

struct pipe_layout {
    uint32_t tile_config;
    uint32_t pipe_mask;
};
constexpr pipe_layout PIPE_LAYOUTS[4] = {
    {TILE_CONFIG_1_PIPE, 0x1},
    {TILE_CONFIG_2_PIPES, 0x3},
    {TILE_CONFIG_3_PIPES, 0x7},
    {TILE_CONFIG_4_PIPES, 0xF},
};

void wait_pipes_idle(vazodu_device* rdev)
{
    if (r100_gui_wait_for_idle(rdev))
        print_log("<4>Failed to wait GUI idle while programming pipes. Bad things might happen.\n");
}

uint32_t quad_pipes(vazodu_device* rdev)
{
    for (const uint16_t id : ONE_PIPE_IDS)
        if (rdev->pdev->device == id)
            return 1;
    return r420::GB_PIPE_COUNT.get(rreg(rdev, r420::GB_PIPE_SELECT)) + 1;
}

void clock_startup(vazodu_device* rdev)
{
    if (vazodu_dynclks != -1 && vazodu_dynclks != 0)
        vazodu_atom_set_clock_gating(rdev, 1);
    const uint32_t force = SCLK_FORCE_CP_VIP | (rdev->family == CHIP_R420 ? r420::SCLK_FORCE_PX_TX : 0);
    wreg_pll(rdev, PLL_SCLK_CNTL, rreg_pll(rdev, PLL_SCLK_CNTL) | force);
}

// The CP of these chips must resynchronise once after it starts: a write of
// the resync pair naming a scratch register of the driver's.
void cp_resync(vazodu_device* rdev)
{
    if (vazodu_scratch_get(rdev, &rdev->r100.resync_scratch))
        return;
    vazodu_ring* ring = &rdev->ring[VAZODU_RING_GFX];
    if (vazodu_ring_lock(rdev, ring, RESYNC_DWORDS))
        return;
    vazodu_ring_write(ring, packet0(r420::CP_RESYNC_ADDR, 2));
    vazodu_ring_write(ring, rdev->r100.resync_scratch);
    vazodu_ring_write(ring, r420::CP_RESYNC_MARK);
    vazodu_ring_unlock_commit(rdev, ring, false);
}

int startup(vazodu_device* rdev)
{
    r100_set_common_regs(rdev);
    r300_mc_program(rdev);
    clock_startup(rdev);
    int r = 0;
    if (rdev->flags & VAZODU_IS_PCIE)
        r = rv370_pcie_gart_enable(rdev);
    else if (rdev->flags & VAZODU_IS_PCI)
        r = r100_pci_gart_enable(rdev);
    if (r)
        return r;
    r420_pipes_init(rdev);
    return r100_startup_rings(rdev, "r420_startup", cp_resync);
}

}  // namespace

void r420_pipes_init(vazodu_device* rdev)
{
    wreg(rdev, GA_ENHANCE, r420::GA_ENHANCE_PIPES);
    wait_pipes_idle(rdev);
    const uint32_t pipes = quad_pipes(rdev);
    rdev->num_gb_pipes = pipes;
    const pipe_layout& layout = PIPE_LAYOUTS[pipes - 1];
    wreg(rdev, r420::SU_REG_DEST, layout.pipe_mask);
    wreg(rdev, GB_TILE_CONFIG, layout.tile_config);
    wait_pipes_idle(rdev);
    wreg_mask(rdev, DST_PIPE_CONFIG, 0, PIPE_AUTO_CONFIG.mask());
    wreg_mask(rdev, VAP_PVS_STATE_FLUSH, 0, r420::VAP_PIPES_FLUSH);
    wait_pipes_idle(rdev);
    const bool two_z = rdev->family == CHIP_RV530
                       && r420::GB_Z_PIPES.get(rreg(rdev, r420::GB_PIPE_SELECT2)) == r420::GB_Z_PIPES_TWO;
    rdev->num_z_pipes = two_z ? 2 : 1;
}

// As R100's, except that the middle profile for one display keeps the
// second power state on while the display runs.
void r420_pm_init_profile(vazodu_device* rdev)
{
    r100_pm_init_profile(rdev);
    rdev->pm.profiles[PM_PROFILE_MID_SH_IDX] = {0, 1, 0, 0};
}

int r420_init(vazodu_device* rdev)
{
    int r = r100_init_prologue(rdev, "r420_init", {.vga_render_disable = false, .atom_bios = true});
    if (r)
        return r;
    vazodu_get_clock_info(rdev);
    if ((rdev->flags & VAZODU_IS_AGP) && vazodu_agp_init(rdev))
        vazodu_agp_disable(rdev);
    r300_mc_init(rdev);
    r = r100_fence_bo_init(rdev);
    if (r)
        return r;
    if (rdev->family == CHIP_R420)
        r100_enable_bm(rdev);
    r = r300_gart_init(rdev);
    if (r)
        return r;
    rdev->r100.reg_safe_bm = r420_reg_safe_bm.data();
    rdev->r100.reg_safe_bm_size = R300_REG_SAFE_BM_WORDS;
    vazodu_pm_init(rdev);
    return r100_start_acceleration(rdev, "r420_init", startup, r300_gart_fini);
}

void r420_fini(vazodu_device* rdev)
{
    r100_teardown(rdev, r300_gart_fini);
}
