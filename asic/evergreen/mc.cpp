// The memory controller of the Evergreen group and its successors: sizing,
// placement of VRAM and GTT, the display quiesce around reprogramming (which
// Cayman, SI and CIK reuse), the apertures, and the VM context 0 GART.
#include <initializer_list>

#include "asic/evergreen/evergreen.h"
#include "asic/evergreen/regs.h"
#include "device/gart.h"
#include "host/log.h"
#include "host/time.h"

using namespace evergreen;

namespace {

// Places VRAM and GTT in the GPU's address space and controls the page-table translation behind
// the GTT. evergreen_mc_init reads the memory's width and size into rdev->mc and has both ranges
// placed. evergreen_mc_program_as then writes them to the hardware between evergreen_mc_stop,
// which quiets the display and blacks out the controller, and evergreen_mc_resume, which reopens
// access; the two share an rv515_mc_save. evergreen_pcie_gart_enable relies on that GTT range and
// on an existing page-table object. The polling loops are bounded, so hardware that does not
// answer costs time but does not hang them.
constexpr uint32_t STOP_SETTLE_US = 100;
constexpr uint32_t RESUME_SETTLE_US = 1000;
constexpr uint32_t DP_STREAM_STOP_TRIES = 32;

uint32_t lo32(uint64_t v) { return static_cast<uint32_t>(v); }
uint32_t hi32(uint64_t v) { return static_cast<uint32_t>(v >> 32); }

// Caps the count at DIG_BLOCKS, the size of the offset table in crtc(), so loops up to it stay
// inside the table.
uint32_t crtc_count(const vazodu_device* rdev)
{
    return rdev->num_crtc < DIG_BLOCKS ? rdev->num_crtc : DIG_BLOCKS;
}

// Also serves the DIG and DP registers, whose blocks use the same offsets. For i = 2 the register
// lies 0x9800 past its block 0 copy. The index is not checked.
reg32 crtc(reg32 r, uint32_t i)
{
    constexpr uint32_t OFFSETS[DIG_BLOCKS] = {0, 0xC00, 0x9800, 0xA400, 0xB000, 0xBC00};
    return r.at(OFFSETS[i]);
}

// Depends on the family enum placing PALM to SUMO2 side by side. The RAMCFG register, the unit of
// the memory size and the extra FB offset register all follow from it.
bool is_sumo_class(const vazodu_device* rdev)
{
    return rdev->family >= CHIP_PALM && rdev->family <= CHIP_SUMO2;
}

reg32 ramcfg_register(const vazodu_device* rdev)
{
    return is_sumo_class(rdev) ? FUS_MC_ARB_RAMCFG : MC_ARB_RAMCFG;
}

// Changes one field under the CRTC's update lock and leaves the other bits as read. The lock has
// to be released at the end for the CRTC to take up updates again.
void with_lock(vazodu_device* rdev, uint32_t i, reg32 r, field f, bool value)
{
    wreg(rdev, crtc(CRTC_UPDATE_LOCK, i), 1);
    wreg(rdev, crtc(r, i), f.set(rreg(rdev, crtc(r, i)), value));
    wreg(rdev, crtc(CRTC_UPDATE_LOCK, i), 0);
}

// Stops the display's memory reads on CRTC i at a frame boundary.
void stop_display_reads(vazodu_device* rdev, uint32_t i)
{
    const bool blank_control = rdev->family >= CHIP_ARUBA;
    const reg32 r = blank_control ? CRTC_BLANK_CONTROL : CRTC_CONTROL;
    const field f = blank_control ? CRTC_BLANK_DATA_EN : CRTC_DISP_READ_REQUEST_DISABLE;
    // If reads are already stopped there is no point in waiting for a vblank.
    if (f.get(rreg(rdev, crtc(r, i))))
        return;
    // The hook is optional; without it the change is made at once, not timed to a vblank.
    if (rdev->asic->display.wait_for_vblank)
        rdev->asic->display.wait_for_vblank(rdev, static_cast<int>(i));
    with_lock(rdev, i, r, f, true);
}

// Returns once the counter differs from its first reading, so a wrap to a smaller value counts
// too. A counter that stands still ends the wait after usec_timeout steps of 1 us.
void wait_next_frame(vazodu_device* rdev, uint32_t i)
{
    if (!rdev->asic->display.get_vblank_counter)
        return;
    const uint32_t frame = rdev->asic->display.get_vblank_counter(rdev, static_cast<int>(i));
    for (uint32_t n = 0; n < rdev->usec_timeout; n++) {
        if (rdev->asic->display.get_vblank_counter(rdev, static_cast<int>(i)) != frame)
            return;
        delay_us(1);
    }
}

// Switches the stream off, waits for its status to drop and then resets the steering FIFO. The
// reset also happens when the wait runs out.
void blank_dp_stream(vazodu_device* rdev, uint32_t fe)
{
    const reg32 stream = crtc(DP_VID_STREAM_CNTL, fe);
    uint32_t v = rreg(rdev, stream);
    if (!DP_VID_STREAM_ENABLE.get(v)) {
        print_log("DRM Error dig %d , should be enable\n", fe);
        return;
    }
    wreg(rdev, stream, DP_VID_STREAM_ENABLE.set(v, 0));
    uint32_t tries = 0;
    while (DP_VID_STREAM_STATUS.get(rreg(rdev, stream))) {
        // The count is compared before it is raised, so there are 32 sleeps of 1 ms, and the 33rd
        // busy reading gives up.
        if (tries++ >= DP_STREAM_STOP_TRIES) {
            print_log("DRM Error counter exceeds %d\n", DP_STREAM_STOP_TRIES);
            break;
        }
        sleep_ms(1);
    }
    const reg32 fifo = crtc(DP_STEER_FIFO, fe);
    wreg(rdev, fifo, rreg(rdev, fifo) | DP_STEER_FIFO_RESET.mask());
}

// A DisplayPort single-stream output fed by CRTC i: the first enabled DIG
// front end on it, and a back end in DP mode driving an enabled link.
void blank_dp_output_of(vazodu_device* rdev, uint32_t i)
{
    uint32_t fe = DIG_BLOCKS;
    for (uint32_t f = 0; f < DIG_BLOCKS; f++) {
        const uint32_t v = rreg(rdev, crtc(DIG_FE_CNTL, f));
        if (DIG_FE_ENABLE.get(v) && DIG_FE_SOURCE_SELECT.get(v) == i) {
            fe = f;
            break;
        }
    }
    // DIG_BLOCKS is one past the last valid index and stands for no front end found.
    if (fe == DIG_BLOCKS)
        return;
    for (uint32_t b = 0; b < DIG_BLOCKS; b++) {
        const uint32_t be = rreg(rdev, crtc(DIG_BE_CNTL, b));
        // The back end's source select is a bit mask, not a number: front end 2 is tested with 1
        // << 2, which is 4.
        if (!(DIG_BE_FE_SOURCE_SELECT.get(be) & (1u << fe)) || DIG_BE_MODE.get(be) != DIG_BE_MODE_DP_SST)
            continue;
        // Compares with the whole mask, so a back end with only part of it set does not count as
        // enabled.
        if ((rreg(rdev, crtc(DIG_BE_EN_CNTL, b)) & DIG_BE_ENABLED) != DIG_BE_ENABLED)
            continue;
        if (!UNIPHY_LINK_ENABLE.get(rreg(rdev, UNIPHY_LINK_CNTL.at(UNIPHY_LINK_OFFSETS[b]))))
            continue;
        blank_dp_stream(rdev, fe);
        return;
    }
}

// Only the three MD TLBs have separate fusion registers; the four MB TLBs are written either way.
// The MD TLB3 that some chips have is left to evergreen_pcie_gart_enable.
void set_l1_tlbs(vazodu_device* rdev, uint32_t value, bool fusion_set)
{
    if (fusion_set) {
        for (reg32 r : {FUS_MC_VM_MD_L1_TLB0_CNTL, FUS_MC_VM_MD_L1_TLB1_CNTL, FUS_MC_VM_MD_L1_TLB2_CNTL})
            wreg(rdev, r, value);
    } else {
        for (reg32 r : {MC_VM_MD_L1_TLB0_CNTL, MC_VM_MD_L1_TLB1_CNTL, MC_VM_MD_L1_TLB2_CNTL})
            wreg(rdev, r, value);
    }
    for (reg32 r : {MC_VM_MB_L1_TLB0_CNTL, MC_VM_MB_L1_TLB1_CNTL, MC_VM_MB_L1_TLB2_CNTL, MC_VM_MB_L1_TLB3_CNTL})
        wreg(rdev, r, value);
}

void set_l2(vazodu_device* rdev, uint32_t cntl)
{
    wreg(rdev, VM_L2_CNTL, cntl);
    wreg(rdev, VM_L2_CNTL2, 0);
    wreg(rdev, VM_L2_CNTL3, VM_L2_CNTL3_DEFAULT);
}

}  // namespace

// Returns 0 at the first idle reading and -1 after usec_timeout polls. Programming treats a
// timeout as a warning and carries on.
int evergreen_wait_mc_idle(vazodu_device* rdev)
{
    for (uint32_t i = 0; i < rdev->usec_timeout; i++) {
        if (!SRBM_MC_BUSY.get(rreg(rdev, SRBM_STATUS)))
            return 0;
        delay_us(1);
    }
    return -1;
}

void evergreen_pcie_gart_tlb_flush(vazodu_device* rdev)
{
    // The HDP flush comes first so that page-table entries written by the CPU reach memory before
    // the TLB can fetch them again.
    wreg(rdev, HDP_MEM_COHERENCY_FLUSH_CNTL, 1);
    wreg(rdev, VM_CONTEXT0_REQUEST_RESPONSE, VM_REQUEST_TYPE.make(1));
    for (uint32_t i = 0; i < rdev->usec_timeout; i++) {
        // A pending response keeps polling, a failed one is logged, and any other value counts as
        // done. Running out of polls returns without a message.
        const uint32_t response = VM_RESPONSE_TYPE.get(rreg(rdev, VM_CONTEXT0_REQUEST_RESPONSE));
        if (response == VM_RESPONSE_FAILED) {
            print_log("<4>[drm] r600 flush TLB failed\n");
            return;
        }
        if (response != VM_RESPONSE_PENDING)
            return;
        delay_us(1);
    }
}

void evergreen_mc_stop(vazodu_device* rdev, rv515_mc_save* save)
{
    // HAINAN is kept away from the VGA registers. Its VGA save fields stay unset, so
    // evergreen_mc_resume must make the same test before using them.
    const bool has_vga = rdev->family != CHIP_HAINAN;
    if (has_vga) {
        save->vga_render_control = rreg(rdev, VGA_RENDER_CONTROL);
        save->vga_hdp_control = rreg(rdev, VGA_HDP_CONTROL);
        wreg(rdev, VGA_RENDER_CONTROL, 0);
    }
    for (uint32_t i = 0; i < DIG_BLOCKS; i++)
        save->crtc_enabled[i] = false;
    for (uint32_t i = 0; i < crtc_count(rdev); i++) {
        if (!CRTC_MASTER_EN.get(rreg(rdev, crtc(CRTC_CONTROL, i))))
            continue;
        save->crtc_enabled[i] = true;
        stop_display_reads(rdev, i);
        wait_next_frame(rdev, i);
        if (rdev->family >= CHIP_BARTS)
            blank_dp_output_of(rdev, i);
        // The CRTC is switched off only after its reads have stopped, the frame wait has ended
        // and, from BARTS on, its DP stream is blanked. Doing it earlier would cut off a running
        // scanout.
        with_lock(rdev, i, CRTC_CONTROL, CRTC_MASTER_EN, false);
        save->crtc_enabled[i] = false;
    }
    (void)rdev->asic->wait_mc_idle(rdev);

    const uint32_t blackout = rreg(rdev, MC_SHARED_BLACKOUT_CNTL);
    // If the blackout is already on, both writes are skipped, the one closing CPU access included.
    if (BLACKOUT_MODE.get(blackout) != BLACKOUT_ON) {
        // Block CPU access to VRAM while the memory controller is reprogrammed.
        wreg(rdev, BIF_FB_EN, 0);
        wreg(rdev, MC_SHARED_BLACKOUT_CNTL, BLACKOUT_MODE.set(blackout, BLACKOUT_ON));
    }
    delay_us(STOP_SETTLE_US);
}

void evergreen_mc_resume(vazodu_device* rdev, rv515_mc_save* save)
{
    const uint64_t vram = rdev->mc.vram_start;
    for (uint32_t i = 0; i < crtc_count(rdev); i++) {
        // Points the primary and secondary surfaces at the new start of VRAM, since the old
        // addresses may lie outside it after the move.
        wreg(rdev, crtc(GRPH_PRIMARY_SURFACE_ADDRESS_HIGH, i), hi32(vram));
        wreg(rdev, crtc(GRPH_SECONDARY_SURFACE_ADDRESS_HIGH, i), hi32(vram));
        wreg(rdev, crtc(GRPH_PRIMARY_SURFACE_ADDRESS, i), lo32(vram));
        wreg(rdev, crtc(GRPH_SECONDARY_SURFACE_ADDRESS, i), lo32(vram));
    }
    const bool has_vga = rdev->family != CHIP_HAINAN;
    if (has_vga) {
        wreg(rdev, VGA_MEMORY_BASE_ADDRESS_HIGH, hi32(vram));
        wreg(rdev, VGA_MEMORY_BASE_ADDRESS, lo32(vram));
    }
    // Undoes the stop in reverse: the blackout is lifted first, and only then may the CPU reach
    // VRAM again.
    wreg_mask(rdev, MC_SHARED_BLACKOUT_CNTL, BLACKOUT_MODE.mask(), 0);
    wreg(rdev, BIF_FB_EN, FB_READ_WRITE_EN);
    // Every CRTC was turned off by the stop; the mode setting brings them back.
    if (has_vga) {
        wreg(rdev, VGA_HDP_CONTROL, save->vga_hdp_control);
        delay_us(RESUME_SETTLE_US);
        wreg(rdev, VGA_RENDER_CONTROL, save->vga_render_control);
    }
}

void evergreen_mc_program(vazodu_device* rdev)
{
    evergreen_mc_program_as(rdev, "evergreen_mc_program", true);
}

// The name in who only labels the warnings. With display false the two VGA steps of this function
// are skipped, but the stop and resume still run.
void evergreen_mc_program_as(vazodu_device* rdev, const char* who, bool display)
{
    // Clears all surface registers: set i starts HDP_SURFACE_STRIDE * i bytes after the base, and
    // its registers are 4 bytes apart.
    for (uint32_t i = 0; i < HDP_SURFACE_COUNT; i++) {
        for (uint32_t j = 0; j < HDP_SURFACE_REGS; j++)
            wreg(rdev, HDP_SURFACE_BASE.offset + HDP_SURFACE_STRIDE * i + 4 * j, 0);
    }
    wreg(rdev, HDP_REG_COHERENCY_FLUSH_CNTL, 0);

    rv515_mc_save save;
    evergreen_mc_stop(rdev, &save);
    if (evergreen_wait_mc_idle(rdev))
        print_log("Warning %s Wait for MC idle timedout !\n", who);
    // Lock out access through the VGA aperture.
    if (display)
        wreg(rdev, VGA_HDP_CONTROL, VGA_MEMORY_DISABLE);

    const vazodu_mc& mc = rdev->mc;
    // The system aperture is one range, so with AGP it is stretched over VRAM and GTT: up to
    // gtt_end when the GTT lies above VRAM, otherwise down to gtt_start.
    uint64_t low = mc.vram_start, high = mc.vram_end;
    if (rdev->flags & VAZODU_IS_AGP) {
        if (mc.vram_start < mc.gtt_start)
            high = mc.gtt_end;
        else
            low = mc.gtt_start;
    }
    // These registers take 4 KB page numbers, so address 0x10000000 is written as 0x10000.
    wreg(rdev, MC_VM_SYSTEM_APERTURE_LOW_ADDR, lo32(low >> 12));
    wreg(rdev, MC_VM_SYSTEM_APERTURE_HIGH_ADDR, lo32(high >> 12));
    wreg(rdev, MC_VM_SYSTEM_APERTURE_DEFAULT_ADDR, lo32(rdev->vram_scratch.gpu_addr >> 12));
    if (is_sumo_class(rdev)) {
        uint32_t offset = FB_OFFSET_KEEP.get(rreg(rdev, MC_FUS_VM_FB_OFFSET));
        offset |= FB_OFFSET_START.make(lo32(mc.vram_start >> 20)) | FB_OFFSET_END.make(lo32(mc.vram_end >> 20));
        wreg(rdev, MC_FUS_VM_FB_OFFSET, offset);
    }
    // Both bounds are in 16 MB units. VRAM from 0 to 0x3FFFFFFF gives start 0 and top 0x3F.
    wreg(rdev, MC_VM_FB_LOCATION,
         FB_LOCATION_TOP.make(lo32(mc.vram_end >> 24)) | FB_LOCATION_START.make(lo32(mc.vram_start >> 24)));
    wreg(rdev, HDP_NONSURFACE_BASE, lo32(mc.vram_start >> 8));
    wreg(rdev, HDP_NONSURFACE_INFO, HDP_NONSURFACE_INFO_DEFAULT);
    wreg(rdev, HDP_NONSURFACE_SIZE, HDP_NONSURFACE_SIZE_ALL);
    if (rdev->flags & VAZODU_IS_AGP) {
        wreg(rdev, MC_VM_AGP_TOP, lo32(mc.gtt_end >> 16));
        wreg(rdev, MC_VM_AGP_BOT, lo32(mc.gtt_start >> 16));
        wreg(rdev, MC_VM_AGP_BASE, mc.agp_base >> 22);
    } else {
        wreg(rdev, MC_VM_AGP_BASE, 0);
        wreg(rdev, MC_VM_AGP_TOP, 0x0FFFFFFF);
        wreg(rdev, MC_VM_AGP_BOT, 0x0FFFFFFF);
    }
    if (evergreen_wait_mc_idle(rdev))
        print_log("Warning %s Wait for MC idle timedout !\n", who);
    evergreen_mc_resume(rdev, &save);
    if (display)
        rv515_vga_render_disable(rdev);
}

int evergreen_mc_init(vazodu_device* rdev)
{
    vazodu_mc& mc = rdev->mc;
    mc.vram_is_ddr = true;
    const uint32_t ramcfg = rreg(rdev, ramcfg_register(rdev));
    uint32_t chansize = 32;
    // The override bit wins over the size bit: 16 bits if it is set, otherwise 64 or 32.
    if (RAMCFG_CHANSIZE_OVERRIDE.get(ramcfg))
        chansize = 16;
    else if (RAMCFG_CHANSIZE.get(ramcfg))
        chansize = 64;
    // The field holds a power of two: 3 means 8 channels, which at 32 bits each make a width of
    // 256.
    const uint32_t channels = 1u << NOOFCHAN.get(rreg(rdev, MC_SHARED_CHMAP));
    mc.vram_width = channels * chansize;
    mc.aper_base = drm_device_resource_start(rdev->ddev, 0);
    mc.aper_size = drm_device_resource_len(rdev->ddev, 0);
    const uint32_t memsize = rreg(rdev, CONFIG_MEMSIZE);
    // The Sumo class reports bytes, the others megabytes. The cast comes before the shift because
    // 4096 MB shifted by 20 no longer fits in 32 bits.
    mc.mc_vram_size = mc.real_vram_size = is_sumo_class(rdev) ? uint64_t(memsize) : uint64_t(memsize) << 20;
    mc.visible_vram_size = mc.aper_size;
    // Called after the sizes are filled in, since placing the ranges depends on them.
    r700_vram_gtt_location(rdev, &mc);
    vazodu_update_bandwidth_info(rdev);
    return 0;
}

int evergreen_pcie_gart_enable(vazodu_device* rdev)
{
    // A missing table object or a failed pin returns before any register is written, so
    // translation stays as it was.
    if (!rdev->gart.robj) {
        print_log("Error %s No VRAM object for PCIE GART.\n", "evergreen_pcie_gart_enable");
        return -22;
    }
    const int r = vazodu_gart_table_vram_pin(rdev);
    if (r)
        return r;
    set_l2(rdev, VM_L2_CNTL_ENABLED);
    if (vazodu_is_igp(rdev)) {
        set_l1_tlbs(rdev, L1_TLB_ENABLED, true);
    } else {
        set_l1_tlbs(rdev, L1_TLB_ENABLED, false);
        if (rdev->family == CHIP_JUNIPER || rdev->family == CHIP_CYPRESS || rdev->family == CHIP_HEMLOCK
            || rdev->family == CHIP_BARTS)
            wreg(rdev, MC_VM_MD_L1_TLB3_CNTL, L1_TLB_ENABLED);
    }
    // Context 0 maps just the GTT range, in 4 KB pages, through the pinned table; the dummy page
    // serves as the default address for faults.
    wreg(rdev, VM_CONTEXT0_PAGE_TABLE_START_ADDR, lo32(rdev->mc.gtt_start >> 12));
    wreg(rdev, VM_CONTEXT0_PAGE_TABLE_END_ADDR, lo32(rdev->mc.gtt_end >> 12));
    wreg(rdev, VM_CONTEXT0_PAGE_TABLE_BASE_ADDR, rdev->gart.table_addr >> 12);
    wreg(rdev, VM_CONTEXT0_CNTL, VM_CONTEXT0_ENABLED);
    wreg(rdev, VM_CONTEXT0_PROTECTION_FAULT_DEFAULT_ADDR, rdev->dummy_page.addr >> 12);
    wreg(rdev, VM_CONTEXT1_CNTL, 0);
    // The flush follows the new table setup so that no old translation is used, and ready is set
    // only after it.
    evergreen_pcie_gart_tlb_flush(rdev);
    rdev->gart.ready = true;
    return 0;
}

void evergreen_pcie_gart_disable(vazodu_device* rdev)
{
    // Both contexts go off before the caches, and the table is unpinned last: its memory may move
    // once unpinned, so the hardware must no longer walk it.
    wreg(rdev, VM_CONTEXT0_CNTL, 0);
    wreg(rdev, VM_CONTEXT1_CNTL, 0);
    set_l2(rdev, VM_L2_CNTL_DISABLED);
    set_l1_tlbs(rdev, L1_TLB_DISABLED, false);
    vazodu_gart_table_vram_unpin(rdev);
}

// Turns on the L2 and L1 caches but leaves both contexts off, so no page table is used; the AGP
// range itself is set in evergreen_mc_program_as.
void evergreen_agp_enable(vazodu_device* rdev)
{
    set_l2(rdev, VM_L2_CNTL_ENABLED);
    set_l1_tlbs(rdev, L1_TLB_ENABLED, false);
    wreg(rdev, VM_CONTEXT0_CNTL, 0);
    wreg(rdev, VM_CONTEXT1_CNTL, 0);
}
