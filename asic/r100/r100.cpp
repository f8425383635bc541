// Bring-up of the R100 and R200 groups and the register routines every
// pre-R600 family stands on: memory-controller stop and resume, VRAM sizing,
// idle waits, bus mastering, the common register defaults.
#include "asic/r100/r100.h"

#include <initializer_list>

#include "asic/r100/regs.h"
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
#include "platform/cpu.h"

using namespace r100;

// The start-up code turns clock gating on for values other than -1 and 0, so this default leaves
// gating alone.
int vazodu_dynclks = -1;

namespace {

constexpr uint32_t BM_STEP_US = 1000;
// Microseconds in a millisecond, the unit delay_us takes.
constexpr uint32_t MS = 1000;
constexpr uint32_t RESET_PULSE_MS = 500;
// 8 MiB.
constexpr uint32_t DEFAULT_VRAM_BYTES = 0x800000;

// Chips whose second DAC must drive CRTC 1: two ids outright, two more on
// one maker's notebooks.
constexpr uint16_t DAC2_ON_CRTC1_IDS[] = {0x515E, 0x5969};
constexpr uint16_t DAC2_ON_CRTC1_NOTEBOOK_IDS[] = {0x5159, 0x515A};
constexpr uint16_t DAC2_ON_CRTC1_NOTEBOOK_VENDOR = 0x1028;
constexpr uint16_t DAC2_ON_CRTC1_NOTEBOOKS[] = {0x016C, 0x016D, 0x016E, 0x016F, 0x0170,
                                                0x017D, 0x017E, 0x0183, 0x018A, 0x019A};
constexpr uint32_t TV_DAC_KEEP = 0xF800FCFB;
constexpr uint32_t TV_DAC_ON_CRTC1 = 0x580203;
constexpr uint32_t DISP_HW_DEBUG_DAC2_CRTC1 = 0x20;
constexpr uint32_t DAC2_CLK_SEL_CRTC1 = 0x2;
constexpr uint32_t DAC2_CLK_SEL_CRTC2 = 0x1;

template <typename T, size_t N>
bool listed(const T (&list)[N], T value)
{
    for (T v : list)
        if (v == value)
            return true;
    return false;
}

bool dac2_on_crtc1(const pci_device* pdev)
{
    if (listed(DAC2_ON_CRTC1_IDS, pdev->device))
        return true;
    return listed(DAC2_ON_CRTC1_NOTEBOOK_IDS, pdev->device) && pdev->subsystem_vendor == DAC2_ON_CRTC1_NOTEBOOK_VENDOR
           && listed(DAC2_ON_CRTC1_NOTEBOOKS, pdev->subsystem_device);
}

uint8_t read_genmo(vazodu_device* rdev)
{
    // This register is one byte wide, so it goes through byte accesses on the mapped registers
    // instead of rreg and wreg.
    return readb(static_cast<volatile uint8_t*>(rdev->rmmio) + GENMO_WT.offset);
}

void write_genmo(vazodu_device* rdev, uint8_t value)
{
    writeb(value, static_cast<volatile uint8_t*>(rdev->rmmio) + GENMO_WT.offset);
}

bool two_crtcs(const vazodu_device* rdev)
{
    return !(rdev->flags & VAZODU_SINGLE_CRTC);
}

// Polls until (register & mask) is set (or clear), one microsecond apart, at
// most the device's poll limit: 0, or -1 when it never got there.
int poll(vazodu_device* rdev, reg32 r, uint32_t mask, bool set)
{
    // The register is read before the first delay, so a condition already met costs no wait. A
    // poll limit of zero gives -1 without a read.
    for (uint32_t i = 0; i < rdev->usec_timeout; i++) {
        if (((rreg(rdev, r) & mask) != 0) == set)
            return 0;
        delay_us(1);
    }
    return -1;
}

void mc_init(vazodu_device* rdev)
{
    vazodu_mc& mc = rdev->mc;
    const uint32_t family = rdev->family;
    mc.vram_is_ddr = vazodu_is_igp(rdev) || MEM_SDRAM_DDR.get(rreg(rdev, MEM_SDRAM_MODE_REG));
    const uint32_t mem_cntl = rreg(rdev, MEM_CNTL);
    if (family == CHIP_RV100 || family == CHIP_RS100 || family == CHIP_RS200) {
        // The single-CRTC variants have a quarter of this width: 64 becomes 16 and 32 becomes 8.
        // They are also counted as DDR whatever the mode register said.
        mc.vram_width = MEM_CNTL_R100_64BIT_HALF.get(mem_cntl) ? 32 : 64;
        if (rdev->flags & VAZODU_SINGLE_CRTC) {
            mc.vram_width /= 4;
            mc.vram_is_ddr = true;
        }
    } else if (family <= CHIP_RV280) {
        mc.vram_width = MEM_CNTL_R100_128BIT.get(mem_cntl) ? 128 : 64;
    } else {
        mc.vram_width = 128;
    }
    // Sizes come before placement: this fills in aper_base, used just below, and the VRAM sizes.
    r100_vram_init_sizes(rdev);
    uint64_t base = mc.aper_base;
    // Integrated chips use a slice of system memory. The low half of NB_TOM is its start in 64 KiB
    // units, and the shift pushes the high half out: 0x3FFF3800 gives base 0x38000000.
    if (vazodu_is_igp(rdev))
        base = static_cast<uint32_t>(rreg(rdev, NB_TOM) << 16);
    r100_mc_place(rdev, base);
}

int startup(vazodu_device* rdev)
{
    r100_set_common_regs(rdev);
    // On the integrated chips the second AGP base's offset holds the top of
    // system memory, which the next start-up reads back to place the VRAM.
    const bool agp_base_2 = rdev->family > CHIP_RV200 && !vazodu_is_igp(rdev);
    r100_mc_program_with(rdev, {r100_wait_mc_idle, agp_base_2, "r100_mc_program"});
    if (vazodu_dynclks != -1 && vazodu_dynclks != 0)
        vazodu_legacy_set_clock_gating(rdev, 1);
    const bool both_display_clocks = rdev->family == CHIP_RV250 || rdev->family == CHIP_RV280;
    wreg_pll(rdev, PLL_SCLK_CNTL,
             rreg_pll(rdev, PLL_SCLK_CNTL) | (both_display_clocks ? SCLK_FORCE_CP_VIP_DISP : SCLK_FORCE_CP_VIP));
    // Bus mastering must be on before the rings start, because the command processor fetches its
    // ring from memory by itself.
    r100_enable_bm(rdev);
    if (rdev->flags & VAZODU_IS_PCI) {
        const int r = r100_pci_gart_enable(rdev);
        if (r)
            return r;
    }
    return r100_startup_rings(rdev, "r100_startup");
}

void pci_gart_fini(vazodu_device* rdev)
{
    if (rdev->flags & VAZODU_IS_PCI)
        r100_pci_gart_fini(rdev);
}

}  // namespace

// ---- memory controller ----

void r100_mc_stop(vazodu_device* rdev, r100_mc_save* save)
{
    // Command submission is shut off first, so the command processor no longer feeds work in while
    // the display is stopped and the memory controller is changed.
    rdev->ring[VAZODU_RING_GFX].ready = false;
    wreg(rdev, CP_CSQ_CNTL, 0);

    // Everything r100_mc_resume puts back is read before the first display write below; reading
    // later would save the disabled state.
    save->GENMO_WT = read_genmo(rdev);
    save->CRTC_EXT_CNTL = rreg(rdev, CRTC_EXT_CNTL);
    save->CRTC_GEN_CNTL = rreg(rdev, CRTC_GEN_CNTL);
    save->CUR_OFFSET = rreg(rdev, CUR_OFFSET);
    if (two_crtcs(rdev)) {
        save->CRTC2_GEN_CNTL = rreg(rdev, CRTC2_GEN_CNTL);
        save->CUR2_OFFSET = rreg(rdev, CUR2_OFFSET);
    }

    write_genmo(rdev, static_cast<uint8_t>(save->GENMO_WT & ~GENMO_WT_VGA_RAM_EN));
    // The cursor lock is held across the CRTC writes and released after them, with the offset
    // itself unchanged. That is why r100_mc_resume has no cursor offset to restore.
    wreg(rdev, CUR_OFFSET, save->CUR_OFFSET | CUR_LOCK.mask());
    wreg(rdev, CRTC_EXT_CNTL, save->CRTC_EXT_CNTL | CRTC_DISPLAY_DIS.mask());
    wreg(rdev, CRTC_GEN_CNTL, (save->CRTC_GEN_CNTL & ~CRTC_CUR_EN.mask()) | CRTC_DISP_REQ_EN_B.mask());
    // The overlay is not saved, so it stays off after r100_mc_resume.
    wreg_mask(rdev, OV0_SCALE_CNTL, OV0_OVERLAY_EN.mask(), 0);
    wreg(rdev, CUR_OFFSET, save->CUR_OFFSET & ~CUR_LOCK.mask());
    if (two_crtcs(rdev)) {
        wreg(rdev, CUR2_OFFSET, save->CUR2_OFFSET | CUR_LOCK.mask());
        wreg(rdev, CRTC2_GEN_CNTL, (save->CRTC2_GEN_CNTL & ~CRTC_CUR_EN.mask()) | CRTC2_DISP_DIS.mask()
                                       | CRTC_DISP_REQ_EN_B.mask());
        wreg(rdev, CUR2_OFFSET, save->CUR2_OFFSET & ~CUR_LOCK.mask());
    }
}

void r100_mc_resume(vazodu_device* rdev, const r100_mc_save* save)
{
    const auto vram_start = static_cast<uint32_t>(rdev->mc.vram_start);
    // VRAM may have a new address by now, so the scanout bases are set before the saved control
    // values turn the display back on.
    wreg(rdev, DISPLAY_BASE_ADDR, vram_start);
    if (two_crtcs(rdev))
        wreg(rdev, CRTC2_DISPLAY_BASE_ADDR, vram_start);
    write_genmo(rdev, static_cast<uint8_t>(save->GENMO_WT));
    wreg(rdev, CRTC_EXT_CNTL, save->CRTC_EXT_CNTL);
    wreg(rdev, CRTC_GEN_CNTL, save->CRTC_GEN_CNTL);
    if (two_crtcs(rdev))
        wreg(rdev, CRTC2_GEN_CNTL, save->CRTC2_GEN_CNTL);
}

void r100_vram_init_sizes(vazodu_device* rdev)
{
    vazodu_mc& mc = rdev->mc;
    const uint32_t start = drm_device_resource_start(rdev->ddev, 0);
    const uint32_t len = drm_device_resource_len(rdev->ddev, 0);
    mc.aper_base = start;
    mc.aper_size = len;

    const uint32_t config_aper = rreg(rdev, CONFIG_APER_SIZE);
    uint64_t accessible;
    if (rdev->family == CHIP_RV280 || rdev->family >= CHIP_RV350) {
        wreg_mask(rdev, HOST_PATH_CNTL, 0, HDP_APER_CNTL.mask());
        accessible = uint64_t(config_aper) * 2;
    } else {
        accessible = HDP_APER_CNTL.get(rreg(rdev, HOST_PATH_CNTL)) ? uint64_t(config_aper) * 2 : config_aper;
    }
    // The CPU can reach no more than the smaller of the two: a 64 MiB aperture register doubled to
    // 128 MiB behind a 64 MiB BAR leaves 64 MiB visible.
    mc.visible_vram_size = accessible < mc.aper_size ? accessible : mc.aper_size;

    if (vazodu_is_igp(rdev)) {
        const uint32_t tom = rreg(rdev, NB_TOM);
        // Both halves of NB_TOM count 64 KiB units and the end is inclusive: 0x3FFF3800 gives
        // 0x3FFF - 0x3800 + 1 = 0x800 units, or 128 MiB.
        mc.real_vram_size = static_cast<uint32_t>(((tom >> 16) - (tom & 0xFFFF) + 1) << 16);
        wreg(rdev, CONFIG_MEMSIZE, static_cast<uint32_t>(mc.real_vram_size));
        mc.mc_vram_size = mc.real_vram_size;
        return;
    }
    mc.real_vram_size = rreg(rdev, CONFIG_MEMSIZE);
    // A chip that reports no memory has the smallest amount any board had.
    if (mc.real_vram_size == 0) {
        mc.real_vram_size = DEFAULT_VRAM_BYTES;
        wreg(rdev, CONFIG_MEMSIZE, DEFAULT_VRAM_BYTES);
    }
    const uint64_t aperture = config_aper > mc.aper_size ? config_aper : mc.aper_size;
    // The address range reserved for VRAM covers the aperture even when the board has less memory:
    // 32 MiB behind a 64 MiB aperture reserves 64 MiB, while real_vram_size stays at 32 MiB.
    mc.mc_vram_size = mc.real_vram_size > aperture ? mc.real_vram_size : aperture;
}

uint32_t r100_mc_location(uint64_t start, uint64_t end)
{
    // Addresses are kept in 64 KiB units, with the end in the upper half. Start 0xE0000000 and end
    // 0xE7FFFFFF give 0xE000 for the start field and 0xE7FF on top.
    return MC_LOCATION_START.make(static_cast<uint32_t>(start >> 16)) | (static_cast<uint32_t>(end) & 0xFFFF0000u);
}

void r100_mc_place(vazodu_device* rdev, uint64_t base)
{
    vazodu_mc& mc = rdev->mc;
    // VRAM is placed before the GTT, whose range must not overlap it. On AGP boards the GTT range
    // is left as it already stands.
    vazodu_vram_location(rdev, &mc, base);
    mc.gtt_base_align = 0;
    if (!(rdev->flags & VAZODU_IS_AGP))
        vazodu_gtt_location(rdev, &mc);
    vazodu_update_bandwidth_info(rdev);
}

void r100_mc_program_with(vazodu_device* rdev, const r100_mc_program_steps& steps)
{
    r100_mc_save save;
    // The display and command processor are stopped for the whole change, since moving VRAM under
    // a running scanout would make it fetch from wrong addresses.
    r100_mc_stop(rdev, &save);
    if (rdev->flags & VAZODU_IS_AGP) {
        wreg(rdev, MC_AGP_LOCATION, r100_mc_location(rdev->mc.gtt_start, rdev->mc.gtt_end));
        wreg(rdev, AGP_BASE, rdev->mc.agp_base);
    } else {
        wreg(rdev, MC_AGP_LOCATION, MC_AGP_LOCATION_NONE);
        wreg(rdev, AGP_BASE, 0);
    }
    if (steps.agp_base_2)
        wreg(rdev, AGP_BASE_2, 0);
    // A timeout does not stop the programming: VRAM is still placed and the display resumed. A
    // null timeout_who silences the warning.
    if (steps.wait_idle(rdev) && steps.timeout_who)
        print_log("Warning %s Wait for MC idle timeout.\n", steps.timeout_who);
    wreg(rdev, MC_FB_LOCATION, r100_mc_location(rdev->mc.vram_start, rdev->mc.vram_end));
    r100_mc_resume(rdev, &save);
}

// ---- idle waits, bus mastering ----

int r100_wait_mc_idle(vazodu_device* rdev)
{
    return poll(rdev, MC_STATUS, MC_STATUS_R100_IDLE.mask(), true);
}

int r100_gui_wait_for_idle(vazodu_device* rdev)
{
    // A FIFO that never drains is logged but not returned; the result depends on the busy bit
    // alone.
    if (poll(rdev, RBBM_STATUS, RBBM_FIFO_64_FREE.mask(), true))
        print_log("<4>vazodu: wait for empty RBBM fifo failed ! Bad things might happen.\n");
    return poll(rdev, RBBM_STATUS, RBBM_GUI_ACTIVE.mask(), false);
}

bool r100_is_gui_idle(vazodu_device* rdev)
{
    return !RBBM_GUI_ACTIVE.get(rreg(rdev, RBBM_STATUS));
}

void r100_enable_bm(vazodu_device* rdev)
{
    wreg_mask(rdev, BUS_CNTL, BUS_MASTER_DIS.mask(), 0);
    // r100_bm_disable also cleared the function's bus-master bit: without it
    // again the GPU could not reach its ring or fences after a soft reset.
    pci_enable_bus_master(rdev->pdev);
}

void r100_bm_disable(vazodu_device* rdev)
{
    // Read once: the three steps are each built on this original value, so the bits of one step do
    // not pile up in the next.
    const uint32_t v = rreg(rdev, BUS_CNTL);
    wreg(rdev, BUS_CNTL, v | BUS_STOP_STEP1);
    delay_us(BM_STEP_US);
    wreg(rdev, BUS_CNTL, v | BUS_STOP_STEP2);
    delay_us(BM_STEP_US);
    wreg(rdev, BUS_CNTL, v | BUS_STOP_STEP3);
    (void)rreg(rdev, BUS_CNTL);
    // The read before this pushes the last step out to the chip, so the delay counts from its
    // arrival.
    delay_us(BM_STEP_US);
    pci_disable_bus_master(rdev->pdev);
    delay_us(BM_STEP_US);
}

// ---- common registers ----

void r100_set_common_regs(vazodu_device* rdev)
{
    for (reg32 r : {OV0_SCALE_CNTL, SUBPIC_CNTL, VIPH_CONTROL, I2C_CNTL_1, DVI_I2C_CNTL_1, CAP0_TRIG_CNTL,
                    CAP1_TRIG_CNTL})
        wreg(rdev, r, 0);
    if (dac2_on_crtc1(rdev->pdev)) {
        const uint32_t disp_hw_debug = rreg(rdev, DISP_HW_DEBUG);
        const uint32_t tv_dac_cntl = rreg(rdev, TV_DAC_CNTL);
        const uint32_t dac2_cntl = rreg(rdev, DAC_CNTL2);
        // The new values come from copies read before the first write, so one change cannot
        // disturb what is read for another.
        wreg(rdev, TV_DAC_CNTL, (tv_dac_cntl & TV_DAC_KEEP) | TV_DAC_ON_CRTC1);
        wreg(rdev, DISP_HW_DEBUG, disp_hw_debug | DISP_HW_DEBUG_DAC2_CRTC1);
        wreg(rdev, DAC_CNTL2, (dac2_cntl & ~DAC2_CLK_SEL_CRTC2) | DAC2_CLK_SEL_CRTC1);
    }
    wreg_pll(rdev, PLL_PWRMGT_CNTL, rreg_pll(rdev, PLL_PWRMGT_CNTL) & ~PWRMGT_TVPLL_PWRMGT_OFF_ACPI.mask());
}

void r100_restore_sanity(vazodu_device* rdev)
{
    // Stops whatever an earlier driver or the firmware left running: the command queue, the ring
    // control and the scratch write-back mask. Registers already at zero are not written.
    for (reg32 r : {CP_CSQ_CNTL, CP_RB_CNTL, SCRATCH_UMSK})
        if (rreg(rdev, r))
            wreg(rdev, r, 0);
}

void r100_vga_render_disable(vazodu_device* rdev)
{
    write_genmo(rdev, static_cast<uint8_t>(read_genmo(rdev) & ~GENMO_WT_VGA_RAM_EN));
}

void r100_delay_ms(uint32_t ms)
{
    // The wait is split into one-millisecond calls, so a long pulse does not hand delay_us a large
    // argument.
    for (uint32_t i = 0; i < ms; i++)
        delay_us(MS);
}

// ---- soft reset ----

void r100_cp_stop_at_start(vazodu_device* rdev)
{
    wreg(rdev, CP_CSQ_CNTL, 0);
    const uint32_t rb_cntl = rreg(rdev, CP_RB_CNTL);
    // The read pointer accepts a write just while this bit is set. With both pointers at zero the
    // ring is empty, and the saved control value then closes the pointer again.
    wreg(rdev, CP_RB_CNTL, rb_cntl | RB_RPTR_WR_ENA.mask());
    wreg(rdev, CP_RB_RPTR_WR, 0);
    wreg(rdev, CP_RB_WPTR, 0);
    wreg(rdev, CP_RB_CNTL, rb_cntl);
}

uint32_t r100_soft_reset_pulse(vazodu_device* rdev, uint32_t mask, const char* who, int line)
{
    // The read after this write makes sure the reset has reached the chip before the pulse time
    // starts. The bits are released after 500 ms and the status is read one millisecond later.
    wreg(rdev, RBBM_SOFT_RESET, mask);
    (void)rreg(rdev, RBBM_SOFT_RESET);
    r100_delay_ms(RESET_PULSE_MS);
    wreg(rdev, RBBM_SOFT_RESET, 0);
    r100_delay_ms(1);
    const uint32_t status = rreg(rdev, RBBM_STATUS);
    print_log("Info %s (%s:%d) RBBM_STATUS=0x%08X\n", who, who, line, status);
    return status;
}

int r100_soft_reset(vazodu_device* rdev, const r100_reset_steps& steps)
{
    uint32_t status = rreg(rdev, RBBM_STATUS);
    // An idle engine needs no reset, so this returns success with the display untouched.
    if (!RBBM_GUI_ACTIVE.get(status))
        return 0;
    r100_mc_save save;
    r100_mc_stop(rdev, &save);
    status = rreg(rdev, RBBM_STATUS);
    print_log("Info %s (%s:%d) RBBM_STATUS=0x%08X\n", steps.who, steps.who, steps.lines[0], status);

    r100_cp_stop_at_start(rdev);
    r100_bm_disable(rdev);
    // The caller's 3D mask goes first and the command processor second. steps.lines holds three
    // numbers: the first for the log above, the others for the two pulses.
    const uint32_t pulses[2] = {steps.reset_3d, SOFT_RESET_CP.mask()};
    for (int i = 0; i < 2; i++)
        status = r100_soft_reset_pulse(rdev, pulses[i], steps.who, steps.lines[i + 1]);
    r100_enable_bm(rdev);

    int result = 0;
    // Judged on the status read after the second pulse.
    if (status & steps.still_busy) {
        print_log("Error %s failed to reset GPU\n", steps.who);
        result = -1;
    } else {
        print_log("Info %s GPU reset succeed\n", steps.who);
    }
    // Done after a failed reset too, so the display returns even if the engine does not.
    r100_mc_resume(rdev, &save);
    return result;
}

// ---- init and fini ----

int r100_init_prologue(vazodu_device* rdev, const char* who, const r100_prologue_steps& steps)
{
    if (steps.vga_render_disable)
        r100_vga_render_disable(rdev);
    vazodu_scratch_init(rdev);
    vazodu_surface_init(rdev);
    r100_restore_sanity(rdev);
    const bool bios = vazodu_get_bios(rdev);
    // An ATOM-only family needs a BIOS that was found and is ATOM. Other families go on without
    // one, and vazodu_combios_init is then called.
    if (steps.atom_only && (!bios || !rdev->is_atom_bios)) {
        if (bios)
            print_log("Error %s Expecting atombios for %s GPU\n", who, steps.atom_only);
        return -EINVAL;
    }
    if (rdev->is_atom_bios && !steps.atom_bios && !steps.atom_only) {
        print_log("Error %s Expecting combios for RS400/RS480 GPU\n", who);
        return -EINVAL;
    }
    const int r = rdev->is_atom_bios ? vazodu_atombios_init(rdev) : vazodu_combios_init(rdev);
    if (r)
        return r;
    // A failed reset is reported with two status registers, but bring-up goes on.
    if (rdev->asic->asic_reset(rdev))
        print_log("Warning %s GPU reset failed ! (0xE40=0x%08X, 0x7C0=0x%08X)\n", who, rreg(rdev, RBBM_STATUS),
                  rreg(rdev, CP_STAT));
    if (!vazodu_boot_test_post_card(rdev))
        return -EINVAL;
    return 0;
}

int r100_fence_bo_init(vazodu_device* rdev)
{
    const int r = vazodu_fence_driver_init(rdev);
    // Buffer objects are set up only once the fence driver is there.
    return r ? r : vazodu_bo_init(rdev);
}

int r100_startup_rings(vazodu_device* rdev, const char* who, r100_step after_cp)
{
    // The order matters: the fence ring and interrupts are ready before the command processor
    // starts, and the indirect-buffer pool comes last. An error returns at once with nothing
    // undone; r100_start_acceleration does the cleanup.
    int r = vazodu_wb_init(rdev);
    if (r)
        return r;
    r = vazodu_fence_driver_start_ring(rdev, VAZODU_RING_GFX);
    if (r) {
        print_log("Error %s failed initializing CP fences (%d).\n", who, r);
        return r;
    }
    // A later start-up that finds the handler installed skips this and just programs the interrupt
    // sources again.
    if (!rdev->irq.installed) {
        r = vazodu_irq_kms_init(rdev);
        if (r)
            return r;
    }
    rdev->asic->irq.set(rdev);
    rdev->r100.hdp_cntl = rreg(rdev, HOST_PATH_CNTL);
    r = r100_cp_init(rdev, R100_CP_RING_BYTES);
    if (r) {
        print_log("Error %s failed initializing CP (%d).\n", who, r);
        return r;
    }
    if (after_cp)
        after_cp(rdev);
    r = vazodu_ib_pool_init(rdev);
    if (r) {
        print_log("Error %s IB initialization failed (%d).\n", who, r);
        return r;
    }
    return 0;
}

int r100_start_acceleration(vazodu_device* rdev, const char* init_name, int (*startup)(vazodu_device*),
                            r100_step gart_fini)
{
    // Set before start-up runs and taken back if it fails. Failure still returns 0, so the device
    // stays usable without acceleration instead of failing to load.
    rdev->accel_working = true;
    if (startup(rdev)) {
        print_log("Error %s Disabling GPU acceleration\n", init_name);
        r100_cp_fini(rdev);
        vazodu_wb_fini(rdev);
        vazodu_ib_pool_fini(rdev);
        vazodu_irq_kms_fini(rdev);
        gart_fini(rdev);
        vazodu_agp_fini(rdev);
        rdev->accel_working = false;
        return 0;
    }
    // The indirect-buffer test of the ring, as the device core runs it after
    // a family's start-up.
    const int r = vazodu_ib_ring_tests(rdev);
    // A failed test is only logged; accel_working is not changed here.
    if (r)
        print_log("DRM Error ib ring test failed (%d).\n", r);
    return 0;
}

void r100_teardown(vazodu_device* rdev, r100_step gart_fini)
{
    // Power management and the users of the ring go first, the memory managers they rest on later.
    // The BIOS image is freed last, after vazodu_atombios_fini, and its pointer is cleared so that
    // nothing can reach the freed copy.
    vazodu_pm_fini(rdev);
    r100_cp_fini(rdev);
    vazodu_wb_fini(rdev);
    vazodu_ib_pool_fini(rdev);
    vazodu_gem_fini(rdev);
    gart_fini(rdev);
    vazodu_agp_fini(rdev);
    vazodu_irq_kms_fini(rdev);
    vazodu_fence_driver_fini(rdev);
    vazodu_bo_fini(rdev);
    vazodu_atombios_fini(rdev);
    kfree(rdev->bios);
    rdev->bios = nullptr;
}

int r100_init(vazodu_device* rdev)
{
    int r = r100_init_prologue(rdev, "r100_init");
    if (r)
        return r;
    // RS200 matches both tests and ends up with both flags, which is why the second one is OR-ed
    // in. RV200 gets the dummy reads alone, RV100 and RS100 the delay alone.
    rdev->pll_errata = 0;
    if (rdev->family == CHIP_RV200 || rdev->family == CHIP_RS200)
        rdev->pll_errata = CHIP_ERRATA_PLL_DUMMYREADS;
    if (rdev->family == CHIP_RV100 || rdev->family == CHIP_RS100 || rdev->family == CHIP_RS200)
        rdev->pll_errata |= CHIP_ERRATA_PLL_DELAY;

    vazodu_get_clock_info(rdev);
    // This precedes mc_init because the placement there depends on the AGP flag and, on AGP
    // boards, on a GTT range that is already set. A failed AGP set-up is not fatal.
    if ((rdev->flags & VAZODU_IS_AGP) && vazodu_agp_init(rdev))
        vazodu_agp_disable(rdev);
    mc_init(rdev);
    r = r100_fence_bo_init(rdev);
    if (r)
        return r;
    if (rdev->flags & VAZODU_IS_PCI) {
        r = r100_pci_gart_init(rdev);
        if (r)
            return r;
    }
    // These two ids are tested ahead of the family, so their own register table wins over the one
    // the family would select.
    if (rdev->pdev->device == 0x515E || rdev->pdev->device == 0x5969) {
        rdev->r100.reg_safe_bm = r100_quirk_reg_safe_bm.data();
        rdev->r100.reg_safe_bm_size = R100_REG_SAFE_BM_WORDS;
    } else if (rdev->family < CHIP_R200) {
        rdev->r100.reg_safe_bm = r100_reg_safe_bm.data();
        rdev->r100.reg_safe_bm_size = R100_REG_SAFE_BM_WORDS;
    } else {
        r200_set_safe_registers(rdev);
    }
    vazodu_pm_init(rdev);
    // From here on a start-up failure no longer fails the init: acceleration is switched off and 0
    // returned.
    return r100_start_acceleration(rdev, "r100_init", startup, pci_gart_fini);
}

void r100_fini(vazodu_device* rdev)
{
    r100_teardown(rdev, pci_gart_fini);
}
