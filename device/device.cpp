// Bring-up of the one GPU: finding it on the bus, the device record, the
// checked options, the apertures, and the family's start-up through its
// dispatch table.
#include "device/benchmark.h"
#include "device/gem.h"
#include "device/kms.h"
#include "device/pci_ids.h"
#include "device/vazodu.h"
#include "framework/drm/core/drm_device.h"
#include "framework/drm/drm_drv.h"
#include "framework/drm/fence/drm_fence.h"
#include "host/memory.h"
#include "host/lib/errno.h"
#include "host/lib/heap.h"
#include "host/lib/list.h"
#include "host/log.h"
#include "host/pci.h"

// ---- options: driver-wide words with built-in values ----
int vazodu_vram_limit = 0;
// In MiB; -1 picks a size by family. vazodu_check_arguments writes the chosen value back here, and
// vazodu_agp_disable reads it later.
int vazodu_gart_size = -1;
// -1 makes vazodu_device_init drop AGP and use the board as PCIe or PCI.
int vazodu_agp_mode = 0;
// In GiB, a power of two up to 1024.
int vazodu_vm_size = 8;
// In address bits; -1 derives it from vazodu_vm_size.
int vazodu_vm_block_size = -1;
// Bit 0 runs the move test, bit 1 the ring syncing test.
int vazodu_test_mode = 0;

namespace {

constexpr uint32_t DRIVER_FEATURES = 0xd0c1;
constexpr uint64_t MiB = 1ull << 20;
constexpr uint32_t DEFAULT_GTT_SIZE_MB = 512;
constexpr int VM_SIZE_FALLBACK_GB = 4;
constexpr int VM_SIZE_MAX_GB = 1024;
constexpr int VM_BLOCK_SIZE_MIN = 9;
constexpr int VM_BLOCK_SIZE_MAX = 24;
// 1 GiB holds 2^18 pages of 4 KiB.
constexpr uint32_t VM_PFN_PER_GB_SHIFT = 18;
constexpr int REGISTER_BAR = 2;
constexpr int CIK_REGISTER_BAR = 5;
// The same number as REGISTER_BAR, without a clash: from Bonaire on, the registers are in BAR 5
// and BAR 2 holds the doorbells.
constexpr int DOORBELL_BAR = 2;

pci_device_node vazodu_pci_device;

bool is_power_of_2(uint32_t v)
{
    return v && !(v & (v - 1));
}

// Rounds down: 8 gives 3. v must not be zero, for which __builtin_clz is undefined.
uint32_t ilog2(uint32_t v)
{
    return 31u - static_cast<uint32_t>(__builtin_clz(v));
}

// Size in MiB. The comparisons rely on the order of the family values.
int gart_size_auto(uint32_t family)
{
    if (family > CHIP_ARUBA)
        return 2048;
    if (family >= CHIP_RV770)
        return 1024;
    return 512;
}

const char* const CHECK = "vazodu_check_arguments";

// Needs a vazodu_vm_size already checked: a zero would reach ilog2, and the upper limit below is
// computed from it.
void check_vm_block_size()
{
    if (vazodu_vm_block_size == -1) {
        // 8 GiB gives 3 + 9 = 12 bits, leaving 9 of the 21 page-number bits to the directory; 64
        // GiB gives (6 + 21) / 2 = 13.
        const uint32_t bits = ilog2(static_cast<uint32_t>(vazodu_vm_size));
        // With more than 8 GiB, split the address bits evenly between the
        // page directory and the page tables.
        vazodu_vm_block_size = static_cast<int>(vazodu_vm_size <= 8 ? bits + 9 : (bits + 21) / 2);
    } else if (vazodu_vm_block_size < VM_BLOCK_SIZE_MIN) {
        print_log("Warning %s VM page table size (%d) too small\n", CHECK, vazodu_vm_block_size);
        vazodu_vm_block_size = VM_BLOCK_SIZE_MIN;
    }
    // Also checks a derived or raised value. For 8 GiB the second limit is 8192, so 13 bits pass
    // and 14 fall back to 9. The fallback itself fits even 1 GiB, as 512 is below 1024.
    if (vazodu_vm_block_size > VM_BLOCK_SIZE_MAX
        || (1ull << vazodu_vm_block_size) > static_cast<uint64_t>(vazodu_vm_size) * 1024) {
        print_log("Warning %s VM page table size (%d) too large\n", CHECK, vazodu_vm_block_size);
        vazodu_vm_block_size = VM_BLOCK_SIZE_MIN;
    }
}

uint32_t resource_start(pci_device* pdev, int resource)
{
    return pdev->resource[resource].start;
}

uint32_t resource_len(pci_device* pdev, int resource)
{
    const pci_resource& res = pdev->resource[resource];
    // The end address is inclusive, so an unassigned resource, zero at both ends, would otherwise
    // count as one byte long.
    if (res.start == 0 && res.end == 0)
        return 0;
    return res.end - res.start + 1;
}

// Has to run before the rest of the bring-up, which may take these locks or queue on these lists.
void init_locks(vazodu_device* rdev)
{
    MutexInit(&rdev->ring_lock);
    MutexInit(&rdev->dc_hw_i2c_mutex);
    MutexInit(&rdev->gem.mutex);
    MutexInit(&rdev->pm.mutex);
    MutexInit(&rdev->gpu_clock_mutex);
    MutexInit(&rdev->srbm_mutex);
    MutexInit(&rdev->grbm_idx_mutex);
    rdev->ih.lock = 0;
    InitRwsem(&rdev->pm.mclk_lock);
    InitRwsem(&rdev->exclusive_lock);
    list_init(&rdev->irq.vblank_queue);
    MutexInit(&rdev->audio_mutex);
}

int map_registers(vazodu_device* rdev)
{
    const int bar = rdev->family >= CHIP_BONAIRE ? CIK_REGISTER_BAR : REGISTER_BAR;
    rdev->rmmio_base = resource_start(rdev->pdev, bar);
    rdev->rmmio_size = resource_len(rdev->pdev, bar);
    rdev->rmmio = map_io_uncached(rdev->rmmio_base, rdev->rmmio_size);
    return rdev->rmmio ? 0 : -ENOMEM;
}

// Sea Islands rings are kicked through doorbells. A failed mapping leaves
// the device without them.
void map_doorbells(vazodu_device* rdev)
{
    if (rdev->family < CHIP_BONAIRE)
        return;
    vazodu_doorbell& db = rdev->doorbell;
    db.base = resource_start(rdev->pdev, DOORBELL_BAR);
    db.size = resource_len(rdev->pdev, DOORBELL_BAR);
    // One doorbell is a 32-bit word. Whatever lies past the cap is what
    // vazodu_doorbell_get_spare_range reports.
    db.num_doorbells = db.size / 4 < VAZODU_MAX_DOORBELLS ? db.size / 4 : VAZODU_MAX_DOORBELLS;
    if (!db.num_doorbells)
        return;
    db.ptr = map_io_uncached(db.base, db.num_doorbells * 4);
    if (db.ptr) {
        // Marks every index free for vazodu_doorbell_get.
        for (uint32_t& word : db.used)
            word = 0;
    }
}

// Takes the first I/O resource. Having none is logged but does not stop the bring-up.
void find_io_bar(vazodu_device* rdev)
{
    for (int i = 0; i < PCI_NUM_RESOURCES; i++) {
        if (rdev->pdev->resource[i].flags & IORESOURCE_IO) {
            rdev->rio_mem_size = resource_len(rdev->pdev, i);
            rdev->rio_mem = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pci_map_bar(rdev->pdev, i, 0)));
            break;
        }
    }
    if (!rdev->rio_mem)
        print_log("DRM Error Unable to find PCI I/O BAR\n");
}

// The table ends at an entry whose chip_device is zero, and the first entry matching all four ids
// wins. A quirk that disables PX clears the flag itself, so vazodu_device_is_px then answers
// false.
void apply_px_quirks(vazodu_device* rdev)
{
    if (!(rdev->flags & VAZODU_IS_PX))
        return;
    const pci_device* pdev = rdev->pdev;
    for (const vazodu_px_quirk* q = vazodu_px_quirk_list; q->chip_device; q++) {
        if (q->chip_vendor == pdev->vendor && q->chip_device == pdev->device
            && q->subsys_vendor == pdev->subsystem_vendor && q->subsys_device == pdev->subsystem_device) {
            rdev->px_quirk_flags = q->px_quirk_flags;
            break;
        }
    }
    if (rdev->px_quirk_flags & VAZODU_PX_QUIRK_DISABLE_PX)
        rdev->flags &= ~VAZODU_IS_PX;
}

// The family's start-up decides whether acceleration works; an AGP board
// whose start-up failed to get there tries once more without AGP.
int run_family_init(vazodu_device* rdev)
{
    int r = rdev->asic->init(rdev);
    if (r)
        return r;
    if ((rdev->flags & VAZODU_IS_AGP) && !rdev->accel_working) {
        // Reset and fini come before vazodu_agp_disable because that call may replace the GART
        // functions in the dispatch table; fini still sees those the first init used.
        rdev->asic->asic_reset(rdev);
        rdev->asic->fini(rdev);
        vazodu_agp_disable(rdev);
        r = rdev->asic->init(rdev);
    }
    // Zero does not promise acceleration: callers must look at accel_working as well.
    return r;
}

}  // namespace

// Either hook may be empty; vazodu_driver_load tests each before calling it.
vazodu_display_hooks vazodu_display;

// The initializers are positional, so their order must follow the fields of drm_driver.
drm_driver vazodu_kms_driver = {
    vazodu_driver_load,
    vazodu_driver_open,
    vazodu_get_vblank_counter,
    vazodu_enable_vblank,
    vazodu_disable_vblank,
    nullptr,       // left empty
    nullptr,       // get_scanout_position: joins with the display code
    vazodu_get_vblank_timestamp,
    vazodu_irq_handler,
    vazodu_irq_preinstall,
    vazodu_irq_postinstall,
    vazodu_irq_uninstall,
    vazodu_gem_object_free,
    vazodu_gem_object_open,
    vazodu_gem_object_close,
    DRIVER_FEATURES,
};

// Returns null for a null ddev, so callers can pass display_drm_device unchecked and test just the
// result.
vazodu_device* vazodu_get_device(drm_device* ddev)
{
    return ddev ? static_cast<vazodu_device*>(ddev->dev_private) : nullptr;
}

uint32_t drm_device_resource_start(drm_device* ddev, int resource)
{
    return resource_start(ddev->pdev, resource);
}

uint32_t drm_device_resource_len(drm_device* ddev, int resource)
{
    return resource_len(ddev->pdev, resource);
}

bool vazodu_device_is_px(drm_device* ddev)
{
    const vazodu_device* rdev = vazodu_get_device(ddev);
    return rdev && (rdev->flags & VAZODU_IS_PX);
}

int vazodu_driver_init()
{
    const pci_device_id* entry = pci_find_listed_device(&vazodu_pci_device, vazodu_pci_id_table);
    if (!entry) {
        print_log("device not found\n");
        return -ENODEV;
    }
    drm_core_init();
    // Set before the registration below is handed the driver record.
    vazodu_kms_driver.features |= DRIVER_MODESET;
    return drm_register_pci_device(&vazodu_pci_device.dev, entry, &vazodu_kms_driver);
}

int vazodu_driver_load(drm_device* ddev, uint32_t flags)
{
    auto* rdev = static_cast<vazodu_device*>(kzalloc(sizeof(vazodu_device)));
    if (!rdev)
        return -ENOMEM;
    // Linked before the bring-up starts, so vazodu_get_device already works for code that runs
    // during it.
    ddev->dev_private = rdev;

    // Adds exactly one bus flag to the flags passed in. AGP is tested first and wins if a device
    // lists both capabilities.
    if (pci_lookup_capability(ddev->pdev, PCI_CAP_ID_AGP))
        flags |= VAZODU_IS_AGP;
    else if (pci_lookup_capability(ddev->pdev, PCI_CAP_ID_EXP))
        flags |= VAZODU_IS_PCIE;
    else
        flags |= VAZODU_IS_PCI;

    const int r = vazodu_device_init(rdev, ddev, ddev->pdev, flags);
    if (r) {
        print_log("DRM Error Fatal error while trying to initialize vazodu.\n");
        return r;
    }
    if (vazodu_display.modeset_init) {
        const int m = vazodu_display.modeset_init(rdev);
        if (m)
            return m;
    }
    // Set only once device and display start-up have succeeded; vazodu_print_current_clocks finds
    // the device through it.
    display_drm_device = ddev;
    if (vazodu_display.takeover)
        vazodu_display.takeover(rdev);
    return 0;
}

// A bad option never fails the load: it is logged and replaced, in the global itself, by a usable
// value. rdev->family must be set, since the automatic GART size depends on it.
void vazodu_check_arguments(vazodu_device* rdev)
{
    if (vazodu_vram_limit != 0 && !is_power_of_2(static_cast<uint32_t>(vazodu_vram_limit))) {
        print_log("Warning %s vram limit (%d) must be a power of 2\n", CHECK, vazodu_vram_limit);
        vazodu_vram_limit = 0;
    } else if (vazodu_vram_limit != 0 && uint64_t(vazodu_vram_limit) * MiB <= VAZODU_STOLEN_VGA_SIZE) {
        // The VGA area is the first VRAM allocation: a limit it fills leaves
        // no room for the GART table or any ring, and the device could not
        // come up at all.
        print_log("Warning %s vram limit (%d) leaves no VRAM beside the %u MiB VGA area\n", CHECK,
                  vazodu_vram_limit, static_cast<unsigned>(VAZODU_STOLEN_VGA_SIZE / MiB));
        vazodu_vram_limit = 0;
    }

    if (vazodu_gart_size == -1) {
        vazodu_gart_size = gart_size_auto(rdev->family);
    } else if (vazodu_gart_size < 32) {
        print_log("Warning %s gart size (%d) too small\n", CHECK, vazodu_gart_size);
        vazodu_gart_size = gart_size_auto(rdev->family);
    } else if (!is_power_of_2(static_cast<uint32_t>(vazodu_gart_size))) {
        print_log("Warning %s gart size (%d) must be a power of 2\n", CHECK, vazodu_gart_size);
        vazodu_gart_size = gart_size_auto(rdev->family);
    }
    // Replaces the default set by vazodu_device_init. The multiplication is done in 64 bits, as
    // 4096 MiB would already overflow 32.
    rdev->mc.gtt_size = static_cast<uint64_t>(vazodu_gart_size) * MiB;

    switch (vazodu_agp_mode) {
    case -1: case 0: case 1: case 2: case 4: case 8:
        break;
    default:
        print_log("Warning %s invalid AGP mode %d (valid mode: -1, 0, 1, 2, 4, 8)\n", CHECK, vazodu_agp_mode);
        vazodu_agp_mode = 0;
        break;
    }

    if (!is_power_of_2(static_cast<uint32_t>(vazodu_vm_size))) {
        print_log("Warning %s VM size (%d) must be a power of 2\n", CHECK, vazodu_vm_size);
        vazodu_vm_size = VM_SIZE_FALLBACK_GB;
    } else if (vazodu_vm_size <= 0) {
        // Zero and ordinary negative values have failed the power-of-two test above. Only the
        // lowest int gets here, because as unsigned it is the single bit 0x80000000.
        print_log("Warning %s VM size (%d) too small, min is 1GB\n", CHECK, vazodu_vm_size);
        vazodu_vm_size = VM_SIZE_FALLBACK_GB;
    } else if (vazodu_vm_size > VM_SIZE_MAX_GB) {
        print_log("Warning %s VM size (%d) too large, max is 1TB\n", CHECK, vazodu_vm_size);
        vazodu_vm_size = VM_SIZE_FALLBACK_GB;
    }

    // Follows the VM size checks because it computes from their result.
    check_vm_block_size();
    // 8 GiB gives 8 << 18 = 2097152 pages; the 1024 GiB maximum gives 2^28, which still fits 32
    // bits.
    rdev->vm_manager.max_pfn = static_cast<uint32_t>(vazodu_vm_size) << VM_PFN_PER_GB_SHIFT;
}

// The order matters: the family comes from the flags, the options need the family, the AGP
// decision needs the dispatch table, and the family's start-up needs the mapped registers. The
// first failing step ends the bring-up with its error code.
int vazodu_device_init(vazodu_device* rdev, drm_device* ddev, pci_device* pdev, uint32_t flags)
{
    rdev->ddev = ddev;
    rdev->pdev = pdev;
    rdev->flags = flags;
    rdev->family = flags & VAZODU_FAMILY_MASK;
    rdev->shutdown = false;
    rdev->is_atom_bios = false;
    rdev->usec_timeout = VAZODU_USEC_TIMEOUT;
    rdev->mc.gtt_size = DEFAULT_GTT_SIZE_MB * MiB;
    rdev->accel_working = false;
    for (uint32_t i = 0; i < VAZODU_NUM_RINGS; i++)
        rdev->ring[i].idx = i;
    // Reserves one fence context per ring; vazodu_fence_emit adds the ring number to this base.
    rdev->fence_context = fence_context_alloc(VAZODU_NUM_RINGS);

    init_locks(rdev);
    vazodu_gem_init(rdev);

    vazodu_check_arguments(rdev);

    int r = vazodu_asic_init(rdev);
    if (r)
        return r;

    if (rdev->family >= CHIP_RS400 && (rdev->flags & VAZODU_IS_IGP))
        rdev->flags &= ~VAZODU_IS_AGP;
    // Must follow vazodu_asic_init, since disabling AGP may write GART functions through
    // rdev->asic.
    if ((rdev->flags & VAZODU_IS_AGP) && vazodu_agp_mode == -1)
        vazodu_agp_disable(rdev);

    // Address masks of 40, 36 and 32 bits, tested from the newest families down because each
    // comparison also matches all later ones.
    if (rdev->family >= CHIP_CAYMAN)
        rdev->mc.mc_mask = 0xffffffffffull;
    else if (rdev->family >= CHIP_CEDAR)
        rdev->mc.mc_mask = 0xfffffffffull;
    else
        rdev->mc.mc_mask = 0xffffffffull;
    // Evaluated after the AGP decisions above, which can change the bus flags it reads.
    rdev->need_dma32 = (rdev->flags & VAZODU_IS_AGP)
                       || ((rdev->flags & VAZODU_IS_PCI) && rdev->family <= CHIP_RS740);

    // Without registers nothing further can run, so this failure is fatal, unlike a missing
    // doorbell mapping or I/O BAR.
    r = map_registers(rdev);
    if (r)
        return r;
    map_doorbells(rdev);
    find_io_bar(rdev);
    apply_px_quirks(rdev);

    r = run_family_init(rdev);
    if (r)
        return r;

    // Self-tests and the benchmark only report; without acceleration the
    // ring test ends the bring-up here.
    if ((vazodu_test_mode & 1) && rdev->accel_working)
        vazodu_test_moves(rdev);
    if (vazodu_test_mode & 2) {
        if (!rdev->accel_working)
            return 0;
        vazodu_test_syncing(rdev);
    }
    if (vazodu_benchmark_test && rdev->accel_working)
        vazodu_benchmark(rdev, vazodu_benchmark_test);
    return 0;
}

int vazodu_agp_init(vazodu_device*)
{
    return -1;
}

void vazodu_agp_fini(vazodu_device*) {}
void vazodu_agp_suspend(vazodu_device*) {}
void vazodu_agp_resume(vazodu_device*) {}

// Trades the AGP flag for PCIe or PCI according to family, and for the older families also swaps
// in the matching GART functions if they are present. Needs rdev->asic and a checked
// vazodu_gart_size.
void vazodu_agp_disable(vazodu_device* rdev)
{
    rdev->flags &= ~VAZODU_IS_AGP;
    const uint32_t family = rdev->family;
    // Families after R580 change only the flag and keep the GART functions they have.
    if (family > CHIP_R580) {
        rdev->flags |= VAZODU_IS_PCIE;
    } else if (family == CHIP_RV380 || family == CHIP_R423 || family == CHIP_RV410
               || (family >= CHIP_RV515 && family <= CHIP_R580)) {
        rdev->flags |= VAZODU_IS_PCIE;
        if (vazodu_pcie_gart_funcs)
            rdev->asic->gart = *vazodu_pcie_gart_funcs;
    } else {
        rdev->flags |= VAZODU_IS_PCI;
        if (vazodu_pci_gart_funcs)
            rdev->asic->gart = *vazodu_pci_gart_funcs;
    }
    // Goes back to the size from the options, dropping any other size set while AGP was in use.
    rdev->mc.gtt_size = static_cast<uint64_t>(vazodu_gart_size) * MiB;
}

void vazodu_print_current_clocks()
{
    vazodu_device* rdev = vazodu_get_device(display_drm_device);
    if (!rdev || !rdev->asic)
        return;
    // The zero after %u multiplies by ten: the getter counts in units of 10 kHz, so 50000 prints
    // as 500000 kHz. Families without a getter print nothing.
    if (rdev->asic->pm.get_engine_clock)
        print_board("current engine clock: %u0 kHz\n", rdev->asic->pm.get_engine_clock(rdev));
    if (rdev->asic->pm.get_memory_clock)
        print_board("current memory clock: %u0 kHz\n", rdev->asic->pm.get_memory_clock(rdev));
}
