// GPU reset after a lockup, and the PCI configuration reset the families use.
#include "device/ib.h"
#include "device/vazodu.h"
#include "framework/drm/helpers/drm_crtc_helper.h"
#include "host/lib/errno.h"
#include "host/log.h"
#include "host/pci.h"

namespace {

constexpr uint32_t PCI_CONFIG_RESET_REG = 0x7C;
constexpr uint32_t PCI_CONFIG_RESET_VALUE = 0x39D5E86B;
const char* const GPU_RESET = "vazodu_gpu_reset";

void force_all_fences(vazodu_device* rdev)
{
    for (uint32_t i = 0; i < VAZODU_NUM_RINGS; i++)
        vazodu_fence_driver_force_completion(rdev, i);
}

// Stops the GPU, resets it and brings the rings back with what they had not
// executed. Entered with the exclusive lock held for writing; leaves with
// it released.
int recover(vazodu_device* rdev)
{
    uint32_t* ring_data[VAZODU_NUM_RINGS] = {};
    uint32_t ring_sizes[VAZODU_NUM_RINGS] = {};
    bool saved = false;

    if (vazodu_display.save_bios_scratch)
        vazodu_display.save_bios_scratch(rdev);
    rdev->asic->suspend(rdev);
    for (uint32_t i = 0; i < VAZODU_NUM_RINGS; i++) {
        ring_sizes[i] = vazodu_ring_backup(rdev, &rdev->ring[i], &ring_data[i]);
        if (ring_sizes[i]) {
            saved = true;
            print_log("Info %s Saved %d dwords of commands on ring %d.\n", GPU_RESET, ring_sizes[i], i);
        }
    }

    int r = rdev->asic->asic_reset(rdev);
    if (!r) {
        print_log("Info %s GPU reset succeeded, trying to resume\n", GPU_RESET);
        rdev->asic->resume(rdev);
    }
    if (vazodu_display.restore_bios_scratch)
        vazodu_display.restore_bios_scratch(rdev);

    for (uint32_t i = 0; i < VAZODU_NUM_RINGS; i++) {
        if (!r && ring_data[i]) {
            vazodu_ring_restore(rdev, &rdev->ring[i], ring_sizes[i], ring_data[i]);
        } else {
            vazodu_fence_driver_force_completion(rdev, i);
            vazodu_ring_backup_free(ring_sizes[i], ring_data[i]);
        }
    }

    // Readers (submissions) may come back in once the rings are restored;
    // the modes are set again under the read lock.
    rdev->in_reset = true;
    rdev->needs_reset = false;
    UpWrite(&rdev->exclusive_lock);
    DownRead(&rdev->exclusive_lock);

    if (rdev->mode_info.mode_config_initialized)
        drm_crtc_helper_restore_modes(rdev->ddev);

    if (!r) {
        // Restored commands that fail the IB tests again: the caller should
        // submit again, and the next lockup check resets once more.
        r = vazodu_ib_ring_tests(rdev);
        if (r && saved)
            r = -EAGAIN;
    } else {
        print_log("Info %s GPU reset failed\n", GPU_RESET);
    }

    rdev->needs_reset = r == -EAGAIN;
    rdev->in_reset = false;
    UpRead(&rdev->exclusive_lock);
    return r;
}

}  // namespace

int vazodu_gpu_reset(vazodu_device* rdev)
{
    DownWrite(&rdev->exclusive_lock);
    if (!rdev->needs_reset) {
        UpWrite(&rdev->exclusive_lock);
        return 0;
    }
    rdev->gpu_reset_counter++;

    if (!rdev->asic->suspend || !rdev->asic->resume) {
        print_log("Error %s GPU lockup: reset not supported by this build\n", GPU_RESET);
        force_all_fences(rdev);
        rdev->needs_reset = false;
        UpWrite(&rdev->exclusive_lock);
        return -EINVAL;
    }
    return recover(rdev);
}

void vazodu_pci_config_reset(vazodu_device* rdev)
{
    PciWrite32(rdev->pdev->busnr, rdev->pdev->devfn, PCI_CONFIG_RESET_REG, PCI_CONFIG_RESET_VALUE);
}
