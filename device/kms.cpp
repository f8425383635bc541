// The information request, a client's open and close, and the vblank hooks
// of the driver record.
#include "device/kms.h"

#include "device/ib.h"
#include "device/vazodu.h"
#include "device/vazodu_ioctl.h"
#include "framework/drm/core/drm_device.h"
#include "framework/drm/irq/drm_vblank.h"
#include "framework/drm/modeset/drm_crtc.h"
#include "host/lib/errno.h"
#include "host/lib/heap.h"
#include "host/log.h"
#include "host/memory.h"
#include "host/mutex.h"
#include "host/pci.h"
#include "platform/cpu.h"

namespace {

// The framework's record of CRTC `crtc`; NULL when the display code made no
// CRTC there (or the device is headless).
drm_crtc* display_crtc(vazodu_device* rdev, uint32_t crtc)
{
    // Both limits matter: num_crtc is what this device has, while VAZODU_MAX_CRTCS is a fixed
    // ceiling on the index whatever num_crtc says. Without the crtc_base hook the driver's record
    // cannot be converted.
    if (crtc >= rdev->num_crtc || crtc >= VAZODU_MAX_CRTCS || !vazodu_display.crtc_base)
        return nullptr;
    vazodu_crtc* c = rdev->mode_info.crtcs[crtc];
    return c ? vazodu_display.crtc_base(c) : nullptr;
}

// The index of the device's CRTC whose mode object has `id`.
int crtc_index_of(vazodu_device* rdev, uint32_t id, uint32_t* index)
{
    // Empty slots are skipped and do not end the search, so with CRTCs only at 0 and 2, the second
    // is still found, as index 2.
    for (uint32_t i = 0; i < rdev->num_crtc; ++i) {
        const drm_crtc* c = display_crtc(rdev, i);
        if (c && c->base.id == id) {
            *index = i;
            return 0;
        }
    }
    return -EINVAL;
}

constexpr uint32_t IB_POOL_VM_FLAGS = VAZODU_VM_PAGE_READABLE | VAZODU_VM_PAGE_SNOOPED;
constexpr uint32_t INFO_TRUE = 1;

// Clients send these numbers in info.request, so an existing value must not change.
enum : uint32_t {
    INFO_DEVICE_ID = 0,
    INFO_NUM_GB_PIPES = 1,
    INFO_NUM_Z_PIPES = 2,
    INFO_ACCEL_WORKING = 3,
    INFO_CRTC_FROM_ID = 4,
    INFO_ACCEL_WORKING2 = 5,
    INFO_TILING_CONFIG = 6,
    INFO_WANT_HYPERZ = 7,
    INFO_WANT_CMASK = 8,
    INFO_CLOCK_CRYSTAL_FREQ = 9,
    INFO_NUM_BACKENDS = 10,
    INFO_NUM_TILE_PIPES = 11,
    INFO_FUSION_GART_WORKING = 12,
    INFO_BACKEND_MAP = 13,
    INFO_VA_START = 14,
    INFO_IB_VM_MAX_SIZE = 15,
    INFO_MAX_PIPES = 16,
    INFO_TIMESTAMP = 17,
    INFO_MAX_SE = 18,
    INFO_MAX_SH_PER_SE = 19,
    INFO_FASTFB_WORKING = 20,
    INFO_RING_WORKING = 21,
    INFO_SI_TILE_MODE_ARRAY = 22,
    INFO_SI_CP_DMA_COMPUTE = 23,
    INFO_CIK_MACROTILE_MODE_ARRAY = 24,
    INFO_SI_BACKEND_ENABLED_MASK = 25,
    INFO_MAX_SCLK = 26,
    INFO_VCE_FW_VERSION = 27,
    INFO_VCE_FB_VERSION = 28,
    INFO_NUM_BYTES_MOVED = 29,
    INFO_VRAM_USAGE = 30,
    INFO_GTT_USAGE = 31,
    INFO_ACTIVE_CU_COUNT = 32,
    INFO_CURRENT_GPU_TEMP = 33,
    INFO_CURRENT_GPU_SCLK = 34,
    INFO_CURRENT_GPU_MCLK = 35,
    INFO_READ_REG = 36,
    INFO_VA_UNMAP_WORKING = 37,
    INFO_GPU_RESET_COUNTER = 38,
};

// Ring numbers as the client writes them, separate from the driver's VAZODU_RING_* indices; the
// INFO_RING_WORKING case translates between them.
enum : uint32_t {
    CS_RING_GFX = 0,
    CS_RING_COMPUTE = 1,
    CS_RING_DMA = 2,
    CS_RING_UVD = 3,
    CS_RING_VCE = 4,
};

// Loads the 64 bits in one atomic step, so a counter being updated is not seen half old and half
// new. Relaxed order is enough because the value is only reported and guards no other data.
uint64_t read64(volatile uint64_t* v) { return __atomic_load_n(v, __ATOMIC_RELAXED); }

// 1 claims the owner's role when it is free, 0 gives it up when the client
// holds it; the answer is whether the client holds it.
int claim_owner(vazodu_device* rdev, drm_file** owner, drm_file* file, uint32_t request, uint32_t* answer)
{
    if (request > 1)
        return -EINVAL;
    // Makes the test and the assignment one step, so two clients cannot both find the role free.
    // vazodu_driver_preclose releases the roles under the same mutex.
    mutex_guard lock(rdev->gem.mutex);
    // With the role free, client A sending 1 gets 1. B sending 1 then gets 0, and B sending 0
    // leaves A the owner.
    if (request == 1 && !*owner)
        *owner = file;
    else if (request == 0 && *owner == file)
        *owner = nullptr;
    *answer = *owner == file ? 1 : 0;
    return 0;
}

bool ring_ready(const vazodu_device* rdev, uint32_t ring) { return rdev->ring[ring].ready; }

}  // namespace

// Copies the request in, lets one case of the switch pick the answer's address and size, then
// writes it back through the pointer the client gave. A case reports failure by setting r, and
// then nothing is copied out.
int vazodu_info_ioctl(drm_device* dev, void* data, drm_file* file)
{
    vazodu_device* rdev = vazodu_get_device(dev);
    if (!rdev)
        return -ENODEV;
    vazodu_info info;
    if (copy_from_user(&info, data, sizeof info))
        return -EFAULT;
    void* user_value = user_pointer(info.value);
    const uint32_t family = rdev->family;
    const vazodu_family_config& cfg = rdev->config;

    // Every answer goes through the user-range checks, and so does each value
    // a request reads first.
    uint32_t in = 0;
    // The input is read from the same address the answer is later written to, so such a request
    // overwrites its own argument.
    auto read_in = [&]() { return copy_from_user(&in, user_value, sizeof in) ? -EFAULT : 0; };
    uint32_t value32 = 0;
    uint64_t value64 = 0;
    const void* answer = &value32;
    uint32_t size = sizeof value32;
    // Switches the reply to eight bytes. value64 lives in the enclosing function because answer
    // still points at it when the final copy runs.
    auto answer64 = [&](uint64_t v) {
        value64 = v;
        answer = &value64;
        size = sizeof value64;
    };
    // Gate for requests that exist only from a given family on. The caller has already evaluated
    // v, so for an older family it is computed and then discarded.
    auto from_family = [&](uint32_t first, uint32_t v) {
        if (family < first)
            return -EINVAL;
        value32 = v;
        return 0;
    };

    int r = 0;
    switch (info.request) {
    case INFO_DEVICE_ID:
        value32 = rdev->pdev->device;
        break;
    case INFO_NUM_GB_PIPES:
        value32 = rdev->num_gb_pipes;
        break;
    case INFO_NUM_Z_PIPES:
        value32 = rdev->num_z_pipes;
        break;
    case INFO_ACCEL_WORKING:
        // Families from CEDAR to HEMLOCK get 0 here even with acceleration up; INFO_ACCEL_WORKING2
        // gives them the real state.
        value32 = family >= CHIP_CEDAR && family <= CHIP_HEMLOCK ? 0 : rdev->accel_working;
        break;
    case INFO_CRTC_FROM_ID:
        r = read_in();
        if (!r)
            r = crtc_index_of(rdev, in, &value32);
        break;
    case INFO_ACCEL_WORKING2:
        // HAWAII answers 0 without acceleration, 2 with it, and 3 when good_cp_firmware is also
        // set, so the answer is more than a yes or no.
        if (family == CHIP_HAWAII)
            value32 = !rdev->accel_working ? 0 : rdev->good_cp_firmware ? 3 : 2;
        else
            value32 = rdev->accel_working;
        break;
    case INFO_TILING_CONFIG:
        r = from_family(CHIP_R600, cfg.tile_config);
        break;
    case INFO_WANT_HYPERZ:
    case INFO_WANT_CMASK:
        r = read_in();
        // The claim must be skipped after a failed read: in would still be 0, which is a valid
        // release request.
        if (!r)
            r = claim_owner(rdev, info.request == INFO_WANT_HYPERZ ? &rdev->hyperz_filp : &rdev->cmask_filp, file, in,
                            &value32);
        break;
    case INFO_CLOCK_CRYSTAL_FREQ:
        value32 = rdev->asic->get_ref_clock ? rdev->asic->get_ref_clock(rdev) * 10
                                             : rdev->clock.p1pll.reference_freq * 10;
        break;
    case INFO_NUM_BACKENDS:
        // From CAYMAN on the limit is kept per shader engine, so 4 backends on each of 2 engines
        // give 8. R600 up to CAYMAN use max_backends as it is.
        if (family >= CHIP_CAYMAN)
            value32 = cfg.max_backends_per_se * cfg.max_shader_engines;
        else
            r = from_family(CHIP_R600, cfg.max_backends);
        break;
    case INFO_NUM_TILE_PIPES:
        r = from_family(CHIP_R600, cfg.num_tile_pipes);
        break;
    case INFO_FUSION_GART_WORKING:
    case INFO_SI_CP_DMA_COMPUTE:
    case INFO_VA_UNMAP_WORKING:
        value32 = INFO_TRUE;
        break;
    case INFO_BACKEND_MAP:
        r = from_family(CHIP_R600, cfg.backend_map);
        break;
    case INFO_VA_START:
        r = from_family(CHIP_CAYMAN, VAZODU_VA_RESERVED_SIZE);
        break;
    case INFO_IB_VM_MAX_SIZE:
        r = from_family(CHIP_CAYMAN, VAZODU_IB_MAX_DW);
        break;
    case INFO_MAX_PIPES:
        r = from_family(CHIP_R600, family >= CHIP_TAHITI ? cfg.max_cu_per_sh : cfg.max_pipes);
        break;
    case INFO_TIMESTAMP:
        if (family < CHIP_R600 || !rdev->asic->get_gpu_clock_counter)
            r = -EINVAL;
        else
            answer64(rdev->asic->get_gpu_clock_counter(rdev));
        break;
    case INFO_MAX_SE:
        value32 = family >= CHIP_CEDAR ? cfg.max_shader_engines : 1;
        break;
    case INFO_MAX_SH_PER_SE:
        r = from_family(CHIP_TAHITI, cfg.max_sh_per_se);
        break;
    case INFO_FASTFB_WORKING:
        value32 = rdev->fastfb_working;
        break;
    case INFO_RING_WORKING:
        r = read_in();
        if (r)
            break;
        switch (in) {
        case CS_RING_GFX:
        // Compute has no check of its own: both numbers report the GFX ring.
        case CS_RING_COMPUTE:
            value32 = ring_ready(rdev, VAZODU_RING_GFX);
            break;
        case CS_RING_DMA:
            value32 = ring_ready(rdev, VAZODU_RING_DMA) || ring_ready(rdev, VAZODU_RING_DMA1);
            break;
        case CS_RING_UVD:
            value32 = ring_ready(rdev, VAZODU_RING_UVD);
            break;
        case CS_RING_VCE:
            value32 = ring_ready(rdev, VAZODU_RING_VCE1);
            break;
        default:
            r = -EINVAL;
        }
        break;
    case INFO_SI_TILE_MODE_ARRAY:
        // On an older family answer and size are still set below, but the test of r after the
        // switch returns before they are used.
        if (family < CHIP_TAHITI)
            r = -EINVAL;
        answer = cfg.tile_mode_array;
        size = sizeof cfg.tile_mode_array;
        break;
    case INFO_CIK_MACROTILE_MODE_ARRAY:
        if (family < CHIP_BONAIRE)
            r = -EINVAL;
        answer = cfg.macrotile_mode_array;
        size = sizeof cfg.macrotile_mode_array;
        break;
    case INFO_SI_BACKEND_ENABLED_MASK:
        value32 = family >= CHIP_TAHITI ? cfg.backend_enable_mask : 0;
        break;
    case INFO_MAX_SCLK:
        value32 = (rdev->dpm_enabled ? rdev->dpm_max_sclk_ac : rdev->clock.default_sclk) * 10;
        break;
    case INFO_VCE_FW_VERSION:
        value32 = rdev->vce_fw_version;
        break;
    case INFO_VCE_FB_VERSION:
        value32 = rdev->vce_fb_version;
        break;
    case INFO_NUM_BYTES_MOVED:
        answer64(read64(&rdev->mman.num_bytes_moved));
        break;
    case INFO_VRAM_USAGE:
        answer64(read64(&rdev->mman.vram_usage));
        break;
    case INFO_GTT_USAGE:
        answer64(read64(&rdev->mman.gtt_usage));
        break;
    case INFO_ACTIVE_CU_COUNT:
        value32 = family >= CHIP_R600 ? cfg.active_cus : 1;
        break;
    case INFO_CURRENT_GPU_TEMP:
        value32 = rdev->asic->pm.get_temperature ? static_cast<uint32_t>(rdev->asic->pm.get_temperature(rdev)) : 0;
        break;
    case INFO_CURRENT_GPU_SCLK:
        // The live reading is preferred, with the stored current_sclk as the fallback when dpm is
        // off or the family lacks the callback. The integer division truncates: 80050 gives 800.
        value32 = (rdev->dpm_enabled && rdev->asic->dpm.get_current_sclk ? rdev->asic->dpm.get_current_sclk(rdev)
                                                                         : rdev->current_sclk)
                  / 100;
        break;
    case INFO_CURRENT_GPU_MCLK:
        value32 = (rdev->dpm_enabled && rdev->asic->dpm.get_current_mclk ? rdev->asic->dpm.get_current_mclk(rdev)
                                                                         : rdev->current_mclk)
                  / 100;
        break;
    case INFO_READ_REG:
        r = read_in();
        // The client picks the register number and the family's callback decides whether it can be
        // read: a missing callback or a nonzero result becomes -EINVAL.
        if (!r)
            r = rdev->asic->read_info_register && !rdev->asic->read_info_register(rdev, in, &value32) ? 0 : -EINVAL;
        break;
    case INFO_GPU_RESET_COUNTER:
        value32 = rdev->gpu_reset_counter;
        break;
    default:
        r = -EINVAL;
    }
    if (r)
        return r;
    // size is 4 by default, 8 for the 64-bit answers and the whole table for the tile mode arrays,
    // so the client's buffer must hold that much.
    return copy_to_user(user_value, answer, size) ? -EFAULT : 0;
}

int vazodu_driver_open(drm_device* dev, drm_file* file)
{
    vazodu_device* rdev = vazodu_get_device(dev);
    // Cleared first so that a failed open leaves NULL here; vazodu_driver_postclose takes NULL to
    // mean there is nothing to free.
    file->driver_priv = nullptr;
    if (rdev->family < CHIP_CAYMAN)
        return 0;
    auto* fpriv = kzalloc_record<vazodu_file_private>();
    if (!fpriv)
        return -ENOMEM;
    // A family whose VM manager is not up gives its clients no VM.
    if (!rdev->accel_working || !rdev->vm_manager.enabled) {
        // vm_ready is still false in the zeroed record, so the close hook frees the record without
        // touching the VM.
        file->driver_priv = fpriv;
        return 0;
    }
    vazodu_vm* vm = &fpriv->vm;
    int r = vazodu_vm_init(rdev, vm);
    if (r) {
        kfree(fpriv);
        return r;
    }
    vazodu_bo* pool = rdev->ring_tmp_bo.bo;
    vazodu_bo_reserve(pool);
    vm->ib_bo_va = vazodu_vm_bo_add(rdev, vm, pool);
    if (!vm->ib_bo_va) {
        // vazodu_vm_bo_set_addr is not reached on this path, so the reservation has to be dropped
        // here.
        vazodu_bo_unreserve(pool);
        r = -ENOMEM;
    } else {
        r = vazodu_vm_bo_set_addr(rdev, vm->ib_bo_va, VAZODU_VA_IB_OFFSET, IB_POOL_VM_FLAGS);   // unreserves
    }
    if (r) {
        // The VM is embedded in fpriv, so it must be torn down before the record is freed.
        vazodu_vm_fini(rdev, vm);
        kfree(fpriv);
        return r;
    }
    fpriv->vm_ready = true;
    file->driver_priv = fpriv;
    return 0;
}

void vazodu_driver_preclose(drm_device* dev, drm_file* file)
{
    vazodu_device* rdev = vazodu_get_device(dev);
    {
        // An owner pointer left behind would keep the role taken for good, since claim_owner
        // grants it only when the pointer is NULL.
        mutex_guard lock(rdev->gem.mutex);
        if (rdev->hyperz_filp == file)
            rdev->hyperz_filp = nullptr;
        if (rdev->cmask_filp == file)
            rdev->cmask_filp = nullptr;
    }
    // The client's video sessions end with it; their destroy messages wait
    // for the engines, so not under the GEM mutex.
    vazodu_uvd_free_handles(rdev, file);
    vazodu_vce_free_handles(rdev, file);
}

void vazodu_driver_postclose(drm_device* dev, drm_file* file)
{
    vazodu_device* rdev = vazodu_get_device(dev);
    auto* fpriv = static_cast<vazodu_file_private*>(file->driver_priv);
    if (rdev->family < CHIP_CAYMAN || !fpriv)
        return;
    // Only an open that got through the VM set-up has one to undo: the pool mapping goes first,
    // under the reservation, then the VM, then the record that holds it.
    if (fpriv->vm_ready) {
        vazodu_bo* pool = rdev->ring_tmp_bo.bo;
        vazodu_bo_reserve(pool);
        if (fpriv->vm.ib_bo_va)
            vazodu_vm_bo_rmv(rdev, fpriv->vm.ib_bo_va);
        vazodu_bo_unreserve(pool);
        vazodu_vm_fini(rdev, &fpriv->vm);
    }
    kfree(fpriv);
    file->driver_priv = nullptr;
}

// ---- vblank hooks ----

uint32_t vazodu_get_vblank_counter(drm_device* dev, int crtc)
{
    vazodu_device* rdev = vazodu_get_device(dev);
    if (crtc < 0 || static_cast<uint32_t>(crtc) >= rdev->num_crtc) {
        print_log("DRM Error Invalid crtc %u\n", static_cast<uint32_t>(crtc));
        // The return type is unsigned, so the error reaches the caller as a very large count, not
        // as a negative number.
        return static_cast<uint32_t>(-EINVAL);
    }
    auto counter = [rdev, crtc] {
        return rdev->asic->display.get_vblank_counter ? rdev->asic->display.get_vblank_counter(rdev, crtc) : 0;
    };
    const drm_crtc* c = display_crtc(rdev, static_cast<uint32_t>(crtc));
    if (!c || !dev->driver->get_scanout_position)
        return counter();
    // Read again when the counter stepped during the position query.
    uint32_t count;
    uint32_t status;
    int vpos = 0, hpos = 0;
    // Count and position must belong to the same frame. If the count reads 100 and the raster
    // wraps before the position is taken, the second read gives 101 and the pair is taken again.
    do {
        count = counter();
        status = dev->driver->get_scanout_position(dev, crtc, VAZODU_SCANOUTPOS_DISTANCE_TO_VBLANK_START, &vpos, &hpos,
                                                   nullptr, nullptr, &c->hwmode);
    } while (count != counter());
    constexpr uint32_t trusted = DRM_SCANOUTPOS_VALID | DRM_SCANOUTPOS_ACCURATE;
    // vpos is measured from the start of vblank and is negative before it. At hardware count 100,
    // vpos -5 gives 100 and vpos 3 gives 101; after the wrap the hardware reads 101 with vpos
    // negative, so the result stays 101 and does not step twice.
    if ((status & trusted) == trusted && vpos >= 0)
        ++count;
    return count;
}

namespace {

int set_vblank_request(drm_device* dev, int crtc, bool on)
{
    vazodu_device* rdev = vazodu_get_device(dev);
    if (crtc < 0 || static_cast<uint32_t>(crtc) >= rdev->num_crtc) {
        print_log("DRM Error Invalid crtc %d\n", crtc);
        return -EINVAL;
    }
    // Interrupts stay off from the flag change until irq.set has applied it, so the handler cannot
    // run on this CPU in between.
    irq_guard irqs;
    rdev->irq.crtc_vblank_int[crtc] = on;
    return rdev->asic->irq.set ? rdev->asic->irq.set(rdev) : 0;
}

}  // namespace

int vazodu_enable_vblank(drm_device* dev, int crtc) { return set_vblank_request(dev, crtc, true); }

void vazodu_disable_vblank(drm_device* dev, int crtc) { set_vblank_request(dev, crtc, false); }

int vazodu_get_vblank_timestamp(drm_device* dev, int crtc, int* max_error, sec_usec* time, uint32_t flags)
{
    // Checked against the framework's count; display_crtc then checks the driver's own, so both
    // have to accept the index.
    if (crtc < 0 || static_cast<uint32_t>(crtc) >= dev->num_crtcs) {
        print_log("DRM Error Invalid crtc %d\n", crtc);
        return -EINVAL;
    }
    // The scan-out position of the CRTC's raster, with the mode its
    // hardware runs.
    const drm_crtc* c = display_crtc(vazodu_get_device(dev), static_cast<uint32_t>(crtc));
    if (!c)
        return -EINVAL;
    return drm_vblank_timestamp_from_scanoutpos(dev, static_cast<uint32_t>(crtc), max_error, time, flags, &c->hwmode);
}
