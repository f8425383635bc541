// Bring-up of the RS400 group (families 16 and 17): an R300-class engine
// whose memory is the system's, behind a northbridge memory controller with
// its own GART (the IGP GART), which the RS690 group keeps.
#include "asic/r100/r420.h"

#include "asic/r100/r100.h"
#include "asic/r100/regs.h"
#include "asic/r100/rs400_regs.h"
#include "device/gart.h"
#include "display/clocks.h"
#include "display/legacy_bios.h"
#include "host/lib/errno.h"
#include "host/log.h"
#include "host/time.h"

namespace {

constexpr uint64_t MiB = 1u << 20;
constexpr uint32_t IGP_VRAM_WIDTH = 128;
constexpr uint32_t AGP_BASE_NONE = 0xFFFFFFFF;

bool rs690_group(const vazodu_device* rdev)
{
    return rdev->family == CHIP_RS690 || rdev->family == CHIP_RS740;
}

// The size step of the GTT (32 MiB << step), or -1 when the GART cannot map
// a GTT of that size.
int size_step(uint64_t gtt_size)
{
    // Only an exact match counts: 256 MiB equals 32 MiB << 3 and gives step 3, while 48 MiB
    // matches no step and falls through to -1.
    for (uint32_t step = 0; step <= rs400::GART_MAX_STEP; step++)
        if (gtt_size == (uint64_t(rs400::GART_MIN_MIB) << step) * MiB)
            return static_cast<int>(step);
    return -1;
}

// The order matters: the GTT size is corrected first because the alignment and the GTT placement
// below are computed from it, and VRAM is placed before the GTT.
void mc_init(vazodu_device* rdev)
{
    vazodu_mc& mc = rdev->mc;
    rs400_gart_adjust_size(rdev);
    mc.igp_sideport_enabled = vazodu_combios_sideport_present(rdev);
    mc.vram_is_ddr = true;
    mc.vram_width = IGP_VRAM_WIDTH;
    r100_vram_init_sizes(rdev);
    // The shift drops the register's upper half and turns its lower half into address bits 16 to
    // 31, so a reading of 0x3FFF3C00 places VRAM at 0x3C000000.
    vazodu_vram_location(rdev, &mc, static_cast<uint32_t>(rreg(rdev, rs400::NB_TOM) << 16));
    // Accepted sizes are powers of two, so size minus one is a mask of the low address bits: 64
    // MiB gives 0x3FFFFFF.
    mc.gtt_base_align = mc.gtt_size - 1;
    vazodu_gtt_location(rdev, &mc);
    vazodu_update_bandwidth_info(rdev);
}

// The VRAM window is rewritten only between the stop and the resume, which share the saved state.
// An idle timeout is logged and the write still goes ahead.
void mc_program(vazodu_device* rdev)
{
    r100_mc_save save;
    r100_mc_stop(rdev, &save);
    if (rs400_wait_mc_idle(rdev))
        print_log("Warning %s rs400: Wait MC idle timeout before updating MC.\n", "rs400_mc_program");
    wreg(rdev, r100::MC_FB_LOCATION, r100_mc_location(rdev->mc.vram_start, rdev->mc.vram_end));
    r100_mc_resume(rdev, &save);
}

// Handed to r100_start_acceleration as the start-up step. The memory controller is programmed
// before the pipes, and the GART is enabled before the rings start; a GART error returns before
// any ring is touched.
int startup(vazodu_device* rdev)
{
    r100_set_common_regs(rdev);
    mc_program(rdev);
    r300_clock_startup(rdev);
    r420_pipes_init(rdev);
    if (rs400_wait_mc_idle(rdev))
        print_log("<4>rs400: Failed to wait MC idle while programming pipes. Bad things might happen. %08x\n",
                  rreg(rdev, rs400::MC_STATUS));
    r100_enable_bm(rdev);
    const int r = rs400_gart_enable(rdev);
    if (r)
        return r;
    return r100_startup_rings(rdev, "rs400_startup");
}

}  // namespace

constinit const vazodu_gart_funcs rs400_gart_funcs = {rs400_gart_tlb_flush, rs400_gart_get_page_entry,
                                                      rs400_gart_set_page};

// ---- IGP GART ----

void rs400_gart_adjust_size(vazodu_device* rdev)
{
    if (size_step(rdev->mc.gtt_size) >= 0)
        return;
    print_log("DRM Error Unable to use IGP GART size %uM\n", static_cast<uint32_t>(rdev->mc.gtt_size >> 20));
    print_log("DRM Error Valid GART size for IGP are 32M,64M,128M,256M,512M,1G,2G\n");
    print_log("DRM Error Forcing to 32M GART size\n");
    // A 48 MiB request ends up here as 32 MiB, so the size checks in rs400_gart_init and
    // rs400_gart_enable then pass.
    rdev->mc.gtt_size = rs400::GART_MIN_MIB * MiB;
}

int rs400_gart_init(vazodu_device* rdev)
{
    // A GART that is already set up is kept, so a repeated call allocates nothing.
    if (rdev->gart.ptr)
        return 0;
    if (size_step(rdev->mc.gtt_size) < 0)
        return -EINVAL;
    const int r = vazodu_gart_init(rdev);
    if (r)
        return r;
    // Four bytes per entry, because rs400_gart_set_page stores only the low 32 bits. With 4 KiB
    // pages, a 32 MiB GTT has 8192 entries and needs a 32 KiB table.
    rdev->gart.table_size = rdev->gart.num_gpu_pages * 4;
    return vazodu_gart_table_ram_alloc(rdev);
}

int rs400_gart_enable(vazodu_device* rdev)
{
    using namespace rs400;
    wreg_mc(rdev, AIC_CTRL_SCRATCH, rreg_mc(rdev, AIC_CTRL_SCRATCH) | DIS_OUT_OF_PCI_GART_ACCESS.mask());
    const int step = size_step(rdev->mc.gtt_size);
    if (step < 0)
        return -EINVAL;
    const uint32_t location = r100_mc_location(rdev->mc.gtt_start, rdev->mc.gtt_end);
    // Both branches set the same GTT window; the RS690 group has these registers in the MC index
    // space, the RS400 group among the directly addressed ones.
    if (rs690_group(rdev)) {
        wreg_mc(rdev, RS690_MC_AGP_BASE, AGP_BASE_NONE);
        wreg_mc(rdev, RS690_MC_AGP_BASE_2, 0);
        wreg_mc(rdev, RS690_MC_AGP_LOCATION, location);
        wreg_mask(rdev, BUS_CNTL, RS690_BUS_MASTER_DIS.mask(), 0);
    } else {
        wreg(rdev, AGP_BASE, AGP_BASE_NONE);
        wreg(rdev, AGP_BASE_2, 0);
        wreg(rdev, MC_AGP_LOCATION, location);
        wreg_mask(rdev, BUS_CNTL, BUS_MASTER_DIS.mask(), 0);
    }
    wreg_mc(rdev, GART_BASE, rdev->gart.table_addr & GART_BASE_MASK);
    wreg_mc(rdev, GART_FEATURE_ID, GART_FEATURES);
    wreg_mc(rdev, AGP_MODE_CNTL, AGP_MODE_GART);
    const uint32_t index_en = rs690_group(rdev) ? RS690_GART_INDEX_REG_EN : GART_INDEX_REG_EN;
    wreg_mc(rdev, NB_MC_MISC_CNTL, rreg_mc(rdev, NB_MC_MISC_CNTL) | index_en);
    // Size and enable bit go in together, after the window and table base are in place, so
    // translation does not start on stale settings. A 256 MiB GTT writes step 3.
    wreg_mc(rdev, AGP_ADDRESS_SPACE_SIZE, GART_EN.make(1) | GART_SIZE_STEP.make(static_cast<uint32_t>(step)));
    rs400_gart_tlb_flush(rdev);
    rdev->gart.ready = true;
    return 0;
}

void rs400_gart_tlb_flush(vazodu_device* rdev)
{
    using namespace rs400;
    wreg_mc(rdev, GART_CACHE_CNTL, GART_CACHE_INVALIDATE.mask());
    // Polls about once per microsecond, for at most usec_timeout rounds. A timeout is not
    // reported: the control register is zeroed either way.
    for (uint32_t i = 0; i < rdev->usec_timeout; i++) {
        if (!GART_CACHE_INVALIDATE.get(rreg_mc(rdev, GART_CACHE_CNTL)))
            break;
        delay_us(1);
    }
    wreg_mc(rdev, GART_CACHE_CNTL, 0);
}

void rs400_gart_disable(vazodu_device* rdev)
{
    using namespace rs400;
    wreg_mc(rdev, AIC_CTRL_SCRATCH, rreg_mc(rdev, AIC_CTRL_SCRATCH) | DIS_OUT_OF_PCI_GART_ACCESS.mask());
    // Zero clears the enable bit and the size step together; rs400_gart_enable writes both again.
    wreg_mc(rdev, AGP_ADDRESS_SPACE_SIZE, 0);
}

void rs400_gart_fini(vazodu_device* rdev)
{
    vazodu_gart_fini(rdev);
    // Translation must be off before the table's memory is freed, or the GART could still read
    // entries from released pages.
    rs400_gart_disable(rdev);
    vazodu_gart_table_ram_free(rdev);
}

uint64_t rs400_gart_get_page_entry(uint64_t addr, uint32_t flags)
{
    using namespace rs400;
    // The page address is split over two fields: for 0x123456000 the low one is given 0x123456 and
    // the high one 0x1.
    uint32_t entry = ENTRY_ADDR_LO.make(static_cast<uint32_t>(addr >> 12))
                     | ENTRY_ADDR_HI.make(static_cast<uint32_t>(addr >> 32));
    if (flags & VAZODU_GART_PAGE_READ)
        entry |= ENTRY_READ.mask();
    if (flags & VAZODU_GART_PAGE_WRITE)
        entry |= ENTRY_WRITE.mask();
    // The snoop flag is inverted in the entry: leaving it out sets a bit, so flags of 0 still give
    // a nonzero entry, without read or write permission.
    if (!(flags & VAZODU_GART_PAGE_SNOOP))
        entry |= ENTRY_UNSNOOPED.mask();
    return entry;
}

// The table holds the entries' low 32 bits, as the PCI GART's does.
void rs400_gart_set_page(vazodu_device* rdev, uint32_t i, uint64_t entry)
{
    r100_pci_gart_set_page(rdev, i, entry);
}

// ---- bring-up ----

// The northbridge reports its idle state in R100's bit.
int rs400_wait_mc_idle(vazodu_device* rdev)
{
    // Stops the build if the two idle fields ever differ, since the shared wait would then poll
    // the wrong bit.
    static_assert(rs400::MC_STATUS_IDLE == r100::MC_STATUS_R100_IDLE);
    return r100_wait_mc_idle(rdev);
}

int rs400_init(vazodu_device* rdev)
{
    int r = r100_init_prologue(rdev, "rs400_init");
    if (r)
        return r;
    vazodu_get_clock_info(rdev);
    mc_init(rdev);
    r = r100_fence_bo_init(rdev);
    if (r)
        return r;
    // Relies on mc_init having already replaced an unmappable GTT size.
    r = rs400_gart_init(rdev);
    if (r)
        return r;
    r300_set_safe_registers(rdev);
    vazodu_pm_init(rdev);
    return r100_start_acceleration(rdev, "rs400_init", startup, rs400_gart_fini);
}

void rs400_fini(vazodu_device* rdev)
{
    r100_teardown(rdev, rs400_gart_fini);
}
