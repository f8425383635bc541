// Bring-up of the R300 group (families 9 to 12) on PCI and PCI Express
// boards, and the pieces the later pre-R600 groups reuse: the fence of the
// graphics ring, the ring's initial state, the memory-controller set-up and
// the soft reset.
#include "asic/r100/r100.h"

#include "asic/r100/regs.h"
#include "asic/r100/ring_start.h"
#include "device/bo.h"
#include "device/gart.h"
#include "device/gem.h"
#include "device/ib.h"
#include "device/irq.h"
#include "display/atom/atombios_init.h"
#include "display/clocks.h"
#include "host/lib/errno.h"
#include "host/lib/heap.h"
#include "host/log.h"
#include "host/pci.h"
#include "host/time.h"

using namespace r100;

// Initialisation runs in two stages. r300_init gathers clock and memory details and prepares the
// fence, buffer and GART state, then hands startup to r100_start_acceleration as a callback.
// startup programs the memory controller, clocks and pipes and enables the GART before it starts
// the rings. The same board flags choose the GART variant at init, enable and teardown, so those
// choices must stay in step. The pipe count also links the stages: configure_pipes stores it and
// r300_ring_start reads it back.
extern int vazodu_dynclks;

namespace {

constexpr uint32_t RING_START_DWORDS = 64;
// Indexed directly by the channel field of MEM_CNTL, so that field must stay within 0 to 3.
constexpr uint32_t VRAM_WIDTH_BY_CHANNELS[4] = {64, 128, 256, 128};

bool is_pcie(const vazodu_device* rdev)
{
    return rdev->flags & VAZODU_IS_PCIE;
}

uint32_t tile_config(uint32_t pipes)
{
    switch (pipes) {
    case 2: return TILE_CONFIG_2_PIPES;
    case 3: return TILE_CONFIG_3_PIPES;
    case 4: return TILE_CONFIG_4_PIPES;
    default: return TILE_CONFIG_1_PIPE;
    }
}

// R300 and R350 get two pipes except for one device id each, and the other families get one. A
// wait that times out is only logged, so bring-up carries on with the remaining writes.
void configure_pipes(vazodu_device* rdev)
{
    const uint16_t id = rdev->pdev->device;
    const bool two = (rdev->family == CHIP_R300 && id != 0x4144) || (rdev->family == CHIP_R350 && id != 0x4148);
    rdev->num_gb_pipes = two ? 2 : 1;
    rdev->num_z_pipes = 1;
    wreg(rdev, GB_TILE_CONFIG, tile_config(rdev->num_gb_pipes));
    if (r100_gui_wait_for_idle(rdev))
        print_log("<4>Failed to wait GUI idle while programming pipes. Bad things might happen.\n");
    wreg_mask(rdev, DST_PIPE_CONFIG, 0, PIPE_AUTO_CONFIG.mask());
    wreg(rdev, VAP_PVS_STATE_FLUSH, VAP_START_UP_VALUE);
    if (r100_gui_wait_for_idle(rdev))
        print_log("<4>Failed to wait GUI idle while programming pipes. Bad things might happen.\n");
    if (r300_wait_mc_idle(rdev))
        print_log("<4>Failed to wait MC idle while programming pipes. Bad things might happen.\n");
}

int startup(vazodu_device* rdev)
{
    r100_set_common_regs(rdev);
    r300_mc_program(rdev);
    r300_clock_startup(rdev);
    configure_pipes(rdev);
    int r;
    if (is_pcie(rdev)) {
        r = rv370_pcie_gart_enable(rdev);
        if (r)
            return r;
    }
    // This comes before the PCI GART is enabled below, and RV380 is left out of it.
    if (rdev->family == CHIP_R300 || rdev->family == CHIP_R350 || rdev->family == CHIP_RV350)
        r100_enable_bm(rdev);
    if (rdev->flags & VAZODU_IS_PCI) {
        r = r100_pci_gart_enable(rdev);
        if (r)
            return r;
    }
    return r100_startup_rings(rdev, "r300_startup");
}

}  // namespace

// Polls about once a microsecond and returns 0 as soon as the idle bit is seen, or -1 after
// usec_timeout tries. A zero timeout returns -1 without reading the register. r300_mc_program also
// passes this function on as its idle test.
int r300_wait_mc_idle(vazodu_device* rdev)
{
    for (uint32_t i = 0; i < rdev->usec_timeout; i++) {
        if (MC_STATUS_R300_IDLE.get(rreg(rdev, MC_STATUS)))
            return 0;
        delay_us(1);
    }
    return -1;
}

void r300_mc_init(vazodu_device* rdev)
{
    vazodu_mc& mc = rdev->mc;
    mc.vram_is_ddr = true;
    mc.vram_width = VRAM_WIDTH_BY_CHANNELS[MEM_CNTL_R300_CHANNELS.get(rreg(rdev, MEM_CNTL))];
    r100_vram_init_sizes(rdev);
    uint64_t base = mc.aper_base;
    // Integrated chips take the base from the low half of NB_TOM, in units of 64 KiB: a low half
    // of 0x3800 gives 0x38000000. The shift drops the upper half.
    if (vazodu_is_igp(rdev))
        base = static_cast<uint32_t>(rreg(rdev, NB_TOM) << 16);
    r100_mc_place(rdev, base);
}

void r300_mc_program(vazodu_device* rdev)
{
    r100_mc_program_with(rdev, {r300_wait_mc_idle, true, nullptr});
}

void r300_clock_startup(vazodu_device* rdev)
{
    // Both -1 and 0 leave the clock gating call out. The forced clocks below are set either way,
    // and the OR keeps the other bits of the register.
    if (vazodu_dynclks != -1 && vazodu_dynclks != 0)
        vazodu_legacy_set_clock_gating(rdev, 1);
    const bool vap = rdev->family == CHIP_RV350 || rdev->family == CHIP_RV380;
    wreg_pll(rdev, PLL_SCLK_CNTL, rreg_pll(rdev, PLL_SCLK_CNTL) | (vap ? SCLK_FORCE_CP_VIP_VAP : SCLK_FORCE_CP_VIP));
}

int r300_gart_init(vazodu_device* rdev)
{
    if (is_pcie(rdev))
        return rv370_pcie_gart_init(rdev);
    if (rdev->flags & VAZODU_IS_PCI)
        return r100_pci_gart_init(rdev);
    // A board with neither flag, such as an AGP one, needs no table here, and that counts as
    // success.
    return 0;
}

void r300_gart_fini(vazodu_device* rdev)
{
    if (is_pcie(rdev))
        rv370_pcie_gart_fini(rdev);
    else if (rdev->flags & VAZODU_IS_PCI)
        r100_pci_gart_fini(rdev);
}

void r300_set_safe_registers(vazodu_device* rdev)
{
    // The device only borrows this table, and the size is in words, not bytes. A set bit sends the
    // register to the per-register check.
    rdev->r100.reg_safe_bm = r300_reg_safe_bm.data();
    rdev->r100.reg_safe_bm_size = R300_REG_SAFE_BM_WORDS;
}

// The order carries the guarantee. The caches are flushed and the engines waited for before the
// sequence number is written, so whoever reads that number can rely on the earlier rendering being
// finished. The interrupt comes last, so its handler finds the number already written.
void r300_fence_emit(vazodu_device* rdev, vazodu_fence* fence)
{
    vazodu_ring* ring = &rdev->ring[fence->ring];
    // Written twice below, first with the invalidate bit and then without it, so the bit is pulsed
    // and the saved value restored.
    const uint32_t hdp = rdev->r100.hdp_cntl;
    const r100_reg_write writes[] = {
        {R300_SC_SCISSOR0, 0},
        {R300_SC_SCISSOR1, 0},
        {R300_RB3D_DSTCACHE_CTLSTAT, R300_RB3D_DC_FLUSH},
        {R300_ZB_ZCACHE_CTLSTAT, R300_ZC_FLUSH},
        {WAIT_UNTIL, WAIT_2D_IDLECLEAN | WAIT_3D_IDLECLEAN | WAIT_DMA_GUI_IDLE},
        {HOST_PATH_CNTL, hdp | HDP_READ_BUFFER_INVALIDATE.mask()},
        {HOST_PATH_CNTL, hdp},
        {reg32{rdev->fence_drv[fence->ring].scratch_reg}, static_cast<uint32_t>(fence->seq)},
        {GEN_INT_STATUS, INT_SW_INT_FIRE.mask()},
    };
    r100_ring_write_regs(ring, writes);
}

// One lock of RING_START_DWORDS covers all the runs together, so their headers and values must fit
// in 64 dwords. If the lock fails, nothing is written.
void r300_ring_start_runs(vazodu_device* rdev, vazodu_ring* ring,
                          std::initializer_list<std::span<const r100_reg_write>> runs)
{
    if (vazodu_ring_lock(rdev, ring, RING_START_DWORDS))
        return;
    for (std::span<const r100_reg_write> run : runs)
        r100_ring_write_regs(ring, run);
    vazodu_ring_unlock_commit(rdev, ring, false);
}

void r300_ring_start(vazodu_device* rdev, vazodu_ring* ring)
{
    // The tile setting repeats the one made by configure_pipes, which must have stored
    // num_gb_pipes by now.
    const r100_reg_write setup[] = {
        {ISYNC_CNTL, ISYNC_ALL},
        {GB_TILE_CONFIG, tile_config(rdev->num_gb_pipes)},
        {WAIT_UNTIL, WAIT_2D_IDLECLEAN | WAIT_3D_IDLECLEAN},
        {DST_PIPE_CONFIG, PIPE_AUTO_CONFIG.mask()},
        {GB_SELECT, 0},
        {GB_ENABLE, 0},
    };
    r300_ring_start_runs(rdev, ring, {setup, R300_RING_START_3D});
}

int r300_asic_reset(vazodu_device* rdev)
{
    return r100_soft_reset(rdev, {"r300_asic_reset", {425, 444, 456}, R300_SOFT_RESET_3D, R300_RESET_STILL_BUSY});
}

int r300_init(vazodu_device* rdev)
{
    int r = r100_init_prologue(rdev, "r300_init");
    if (r)
        return r;
    // Cleared first because the flag below is ORed in, and only revision 0 of R300 gets it.
    rdev->pll_errata = 0;
    if (rdev->family == CHIP_R300 && CONFIG_CNTL_R300_REV.get(rreg(rdev, CONFIG_CNTL)) == 0)
        rdev->pll_errata |= CHIP_ERRATA_R300_CG;
    vazodu_get_clock_info(rdev);
    // A failed AGP set-up is not fatal: AGP is disabled and initialisation goes on.
    if ((rdev->flags & VAZODU_IS_AGP) && vazodu_agp_init(rdev))
        vazodu_agp_disable(rdev);
    r300_mc_init(rdev);
    r = r100_fence_bo_init(rdev);
    if (r)
        return r;
    r = r300_gart_init(rdev);
    if (r)
        return r;
    r300_set_safe_registers(rdev);
    vazodu_pm_init(rdev);
    return r100_start_acceleration(rdev, "r300_init", startup, r300_gart_fini);
}

void r300_fini(vazodu_device* rdev)
{
    r100_teardown(rdev, r300_gart_fini);
}
