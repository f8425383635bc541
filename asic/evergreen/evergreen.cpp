// Bring-up of the Evergreen group: the software half (BIOS, golden
// registers, clocks, memory layout, buffers, microcode, ring sizes, GART
// table), then the hardware start, whose failure only turns acceleration off.
#include "asic/evergreen/evergreen.h"

#include "asic/r600/r600.h"
#include "device/gem.h"
#include "device/ib.h"
#include "device/uvd.h"
#include "display/atom/atom.h"
#include "display/atom/atombios_init.h"
#include "display/audio.h"
#include "display/clocks.h"
#include "host/lib/errno.h"
#include "host/lib/heap.h"
#include "host/log.h"

namespace {


const char* const STARTUP = "evergreen_startup";

bool is_btc(const vazodu_device* rdev)
{
    return rdev->family >= CHIP_BARTS && rdev->family <= CHIP_CAICOS;
}

int startup(vazodu_device* rdev)
{
    evergreen_pcie_gen2_enable(rdev);
    evergreen_aspm_if_enabled(rdev);

    int r = r600_vram_scratch_init(rdev);
    if (r)
        return r;
    evergreen_mc_program(rdev);

    if (is_btc(rdev)) {
        r = ni_startup_mc_microcode(rdev);
        if (r)
            return r;
    }

    if (rdev->flags & VAZODU_IS_AGP) {
        evergreen_agp_enable(rdev);
    } else {
        r = evergreen_pcie_gart_enable(rdev);
        if (r)
            return r;
    }
    evergreen_gpu_init(rdev);

    if (vazodu_is_igp(rdev)) {
        r = sumo_rlc_init_with(rdev, sumo_rlc_save_restore_register_list, sumo_rlc_save_restore_register_list_size,
                               evergreen_cs_data);
        if (r)
            return r;
    }

    r = rv770_start_rings(rdev, STARTUP, evergreen_irq_set);
    if (r)
        return r;

    r = evergreen_cp_load_microcode(rdev);
    if (r)
        return r;
    evergreen_cp_resume(rdev);
    // A failed start leaves the ring test below to fail.
    (void)evergreen_cp_start(rdev);
    r = vazodu_ring_start_test(rdev, VAZODU_RING_GFX);
    if (r)
        return r;
    if (rdev->asic->copy.copy_ring_index == VAZODU_RING_GFX)
        vazodu_ttm_set_active_vram_size(rdev, rdev->mc.real_vram_size);

    r = rv770_finish_startup(rdev, STARTUP, "error");
    if (r)
        return r;
    vazodu_audio_init(rdev);
    return 0;
}

// What start-up brought up, taken down again when it fails part way.
void teardown_acceleration(vazodu_device* rdev)
{
    r700_cp_fini(rdev);
    r600_dma_fini(rdev);
    r600_irq_fini(rdev);
    if (vazodu_is_igp(rdev))
        sumo_rlc_fini(rdev);
    vazodu_wb_fini(rdev);
    vazodu_ib_pool_fini(rdev);
    vazodu_irq_kms_fini(rdev);
    evergreen_pcie_gart_disable(rdev);
    vazodu_gart_table_vram_free(rdev);
    vazodu_gart_fini(rdev);
}

}  // namespace

int evergreen_init(vazodu_device* rdev)
{
    if (!vazodu_get_bios(rdev))
        return -EINVAL;
    if (!rdev->is_atom_bios) {
        print_log("Error %s Expecting atombios for evergreen GPU\n", "evergreen_init");
        return -EINVAL;
    }
    int r = vazodu_atombios_init(rdev);
    if (r)
        return r;
    // A chip the system firmware left busy is reset before anything is
    // programmed; a reset that does not take is no reason to stop.
    if (rdev->asic->asic_reset(rdev))
        print_log("Warning %s GPU reset failed !\n", "evergreen_init");
    if (!vazodu_card_posted(rdev)) {
        if (!rdev->bios) {
            print_log("Error %s Card not posted and no BIOS - ignoring\n", "evergreen_init");
            return -EINVAL;
        }
        atom_asic_init(rdev->mode_info.atom_context);
    }
    evergreen_init_golden_registers(rdev);
    r600_scratch_init(rdev);
    vazodu_surface_init(rdev);
    vazodu_get_clock_info(rdev);
    r = vazodu_fence_driver_init(rdev);
    if (r)
        return r;
    if (rdev->flags & VAZODU_IS_AGP) {
        if (vazodu_agp_init(rdev))
            vazodu_agp_disable(rdev);
    }
    r = evergreen_mc_init(rdev);
    if (r)
        return r;
    r = vazodu_bo_init(rdev);
    if (r)
        return r;

    if (is_btc(rdev)) {
        if (!rdev->me_fw || !rdev->pfp_fw || !rdev->rlc_fw || !rdev->mc_fw)
            r = ni_init_microcode(rdev);
    } else if (!rdev->me_fw || !rdev->pfp_fw || !rdev->rlc_fw) {
        r = r600_init_microcode(rdev);
    }
    if (r) {
        print_log("DRM Error Failed to load firmware!\n");
        return r;
    }

    vazodu_pm_init(rdev);
    r600_size_rings(rdev, true);
    // A discrete BTC chip has its MC image here: the loader fails without it.
    return r600_finish_init(rdev, "evergreen_init", startup, teardown_acceleration);
}

void evergreen_fini(vazodu_device* rdev)
{
    vazodu_pm_fini(rdev);
    vazodu_audio_fini(rdev);
    r700_cp_fini(rdev);
    r600_dma_fini(rdev);
    r600_irq_fini(rdev);
    if (vazodu_is_igp(rdev))
        sumo_rlc_fini(rdev);
    vazodu_wb_fini(rdev);
    vazodu_ib_pool_fini(rdev);
    vazodu_irq_kms_fini(rdev);
    uvd_hw_fini(rdev);
    vazodu_uvd_fini(rdev);
    evergreen_pcie_gart_disable(rdev);
    vazodu_gart_table_vram_free(rdev);
    vazodu_gart_fini(rdev);
    r600_vram_scratch_fini(rdev);
    vazodu_agp_fini(rdev);
    vazodu_gem_fini(rdev);
    vazodu_fence_driver_fini(rdev);
    vazodu_bo_fini(rdev);
    vazodu_atombios_fini(rdev);
    kfree(rdev->bios);
    rdev->bios = nullptr;
}
