// Stopping the display engine's memory traffic around memory-controller
// reprogramming and resuming it afterwards, for the RV515 class and every
// later family up to RV770; turning the VGA renderer off and starting the
// engine clocks.
#include "asic/common/avivo_mc.h"

#include "asic/common/rv515_regs.h"
#include "device/asic.h"
#include "device/vazodu.h"
#include "display/atom/clock_control.h"
#include "display/crtc_regs.h"
#include "host/time.h"

using namespace rv515;

// Quiets the display engine so that the memory controller can be reprogrammed, then points scanout
// and VGA at the VRAM start. The stop and the resume are a pair around the caller's programming
// and share one rv515_mc_save, which the stop fills and the resume reads. The stop silences the
// memory clients first, waits for the controller to go idle and, from R600 on, blacks out
// framebuffer access. The resume writes the new addresses while that blackout still holds, then
// lifts it and gives VGA back last. The polling loops here end after usec_timeout rounds, so a
// stalled CRTC delays the sequence but cannot hang it.
extern int vazodu_dynclks;

namespace {

constexpr uint32_t STOP_SETTLE_US = 100;
constexpr uint32_t RESUME_SETTLE_US = 1000;

reg32 crtc(reg32 r, uint32_t i) { return r.at(avivo::CRTC_OFFSETS[i]); }

// The smaller of the device's count and the offset table's size, so an index below it is valid for
// both.
uint32_t crtc_count(const vazodu_device* rdev)
{
    return rdev->num_crtc < avivo::CRTC_COUNT ? rdev->num_crtc : avivo::CRTC_COUNT;
}

// Through the display's hooks when the family has them, else by the CRTC's
// own status and frame counter.
void wait_for_vblank(vazodu_device* rdev, uint32_t i)
{
    if (rdev->asic->display.wait_for_vblank)
        return rdev->asic->display.wait_for_vblank(rdev, static_cast<int>(i));
    // A CRTC already in vblank returns at once; on timeout the caller carries on without being
    // told.
    for (uint32_t n = 0; n < rdev->usec_timeout; n++) {
        if (crtc_regs::IN_VBLANK.get(rreg(rdev, crtc(avivo::CRTC_STATUS, i))))
            return;
        delay_us(1);
    }
}

uint32_t frame_count(vazodu_device* rdev, uint32_t i)
{
    if (rdev->asic->display.get_vblank_counter)
        return rdev->asic->display.get_vblank_counter(rdev, static_cast<int>(i));
    return rreg(rdev, crtc(avivo::CRTC_FRAME_COUNT, i));
}

void wait_next_frame(vazodu_device* rdev, uint32_t i)
{
    // Tested for any change rather than for a larger value, so a counter that wraps to 0 still
    // ends the wait.
    const uint32_t frame = frame_count(rdev, i);
    for (uint32_t n = 0; n < rdev->usec_timeout && frame_count(rdev, i) == frame; n++)
        delay_us(1);
}

// Stop and resume both pick the register here, so the blackout is lifted where it was set.
reg32 blackout(const vazodu_device* rdev)
{
    return rdev->family >= CHIP_RV770 ? MC_BLACKOUT_RV770 : MC_BLACKOUT;
}

}  // namespace

void rv515_vga_render_disable(vazodu_device* rdev)
{
    // Clears this one field and keeps the register's other bits, whereas rv515_mc_stop zeroes the
    // whole register.
    wreg_mask(rdev, VGA_RENDER_CONTROL, VGA_VSTATUS_CNTL.mask(), 0);
}

void rv515_mc_stop(vazodu_device* rdev, rv515_mc_save* save)
{
    // Both VGA registers must be read before the zero is written below, or the resume would
    // restore the stopped state.
    save->vga_render_control = rreg(rdev, VGA_RENDER_CONTROL);
    save->vga_hdp_control = rreg(rdev, VGA_HDP_CONTROL);
    wreg(rdev, VGA_RENDER_CONTROL, 0);
    for (uint32_t i = 0; i < avivo::CRTC_COUNT; i++) {
        // Written even for CRTCs the device lacks, so the caller may pass an uninitialised save.
        save->crtc_enabled[i] = false;
        if (i >= crtc_count(rdev))
            continue;
        const reg32 control = crtc(avivo::CRTC_CONTROL, i);
        uint32_t v = rreg(rdev, control);
        // A CRTC that is off is left alone; its frame counter could not be relied on to end the
        // wait below.
        if (!crtc_regs::MASTER_EN.get(v))
            continue;
        save->crtc_enabled[i] = true;
        if (!crtc_regs::READ_REQUESTS_DISABLE.get(v)) {
            // Waiting for vblank makes the requests stop between frames instead of partway through
            // a visible picture.
            wait_for_vblank(rdev, i);
            wreg(rdev, crtc(CRTC_UPDATE_LOCK, i), 1);
            v |= crtc_regs::READ_REQUESTS_DISABLE.mask();
            wreg(rdev, control, v);
            wreg(rdev, crtc(CRTC_UPDATE_LOCK, i), 0);
        }
        // Lets a frame boundary pass with requests disabled before the CRTC itself is switched
        // off.
        wait_next_frame(rdev, i);
        // Left off: the next mode set turns the CRTC on again.
        wreg(rdev, crtc(CRTC_UPDATE_LOCK, i), 1);
        wreg(rdev, control, rreg(rdev, control) & ~crtc_regs::MASTER_EN.mask());
        wreg(rdev, crtc(CRTC_UPDATE_LOCK, i), 0);
        save->crtc_enabled[i] = false;
    }
    // Has to follow the CRTC loop: a display still fetching would keep the controller busy.
    rdev->asic->wait_mc_idle(rdev);
    if (rdev->family >= CHIP_R600) {
        const uint32_t b = rreg(rdev, blackout(rdev));
        // Mode 3 means the blackout is already in force, so neither register is touched; otherwise
        // framebuffer access is closed before the blackout begins.
        if (BLACKOUT_MODE.get(b) != 3) {
            wreg(rdev, BIF_FB_EN, 0);
            wreg(rdev, blackout(rdev), BLACKOUT_MODE.set(b, 3));
        }
    }
    delay_us(STOP_SETTLE_US);
    for (uint32_t i = 0; i < avivo::CRTC_COUNT; i++) {
        if (!save->crtc_enabled[i])
            continue;
        wreg_mask(rdev, crtc(GRPH_UPDATE, i), 0, GRPH_UPDATE_LOCK.mask());
        wreg_mask(rdev, crtc(MASTER_UPDATE_LOCK, i), 0, MASTER_UPDATE_LOCK_BIT.mask());
    }
}

void rv515_mc_resume(vazodu_device* rdev, const rv515_mc_save* save)
{
    // Read at resume time, so the caller must have stored the new VRAM start by now.
    const uint64_t start = rdev->mc.vram_start;
    for (uint32_t i = 0; i < crtc_count(rdev); i++) {
        // From RV770 on the address has a high dword too: a start of 0x120000000 gives high 1 and
        // low 0x20000000.
        if (rdev->family >= CHIP_RV770) {
            wreg(rdev, avivo::GRPH_PRIMARY_SURFACE_ADDRESS_HIGH[i], static_cast<uint32_t>(start >> 32));
            wreg(rdev, avivo::GRPH_SECONDARY_SURFACE_ADDRESS_HIGH[i], static_cast<uint32_t>(start >> 32));
        }
        wreg(rdev, crtc(avivo::GRPH_PRIMARY_SURFACE_ADDRESS, i), static_cast<uint32_t>(start));
        wreg(rdev, crtc(avivo::GRPH_SECONDARY_SURFACE_ADDRESS, i), static_cast<uint32_t>(start));
    }
    wreg(rdev, VGA_MEMORY_BASE_ADDRESS, static_cast<uint32_t>(start));
    for (uint32_t i = 0; i < avivo::CRTC_COUNT; i++) {
        if (!save->crtc_enabled[i])
            continue;
        const reg32 mode = crtc(avivo::CRTC_MASTER_UPDATE_MODE, i);
        const uint32_t v = rreg(rdev, mode);
        if (MASTER_UPDATE_MODE_FIELD.get(v) != MASTER_UPDATE_MODE_VALUE)
            wreg(rdev, mode, MASTER_UPDATE_MODE_FIELD.set(v, MASTER_UPDATE_MODE_VALUE));
        wreg_mask(rdev, crtc(GRPH_UPDATE, i), GRPH_UPDATE_LOCK.mask(), 0);
        wreg_mask(rdev, crtc(MASTER_UPDATE_LOCK, i), MASTER_UPDATE_LOCK_BIT.mask(), 0);
        for (uint32_t n = 0; n < rdev->usec_timeout; n++) {
            if (!GRPH_SURFACE_UPDATE_PENDING.get(rreg(rdev, crtc(GRPH_UPDATE, i))))
                break;
            delay_us(1);
        }
    }
    if (rdev->family >= CHIP_R600) {
        // The blackout goes first and framebuffer access opens after it, the reverse of the stop.
        wreg_mask(rdev, blackout(rdev), BLACKOUT_MODE.mask(), 0);
        wreg(rdev, BIF_FB_EN, FB_READ_EN | FB_WRITE_EN);
    }
    for (uint32_t i = 0; i < avivo::CRTC_COUNT; i++) {
        if (!save->crtc_enabled[i])
            continue;
        wreg_mask(rdev, crtc(avivo::CRTC_CONTROL, i), crtc_regs::READ_REQUESTS_DISABLE.mask(), 0);
        wait_next_frame(rdev, i);
    }
    wreg(rdev, VGA_HDP_CONTROL, save->vga_hdp_control);
    // The renderer is restored only after this pause, so that it does not draw into memory that
    // has just come back.
    delay_us(RESUME_SETTLE_US);
    wreg(rdev, VGA_RENDER_CONTROL, save->vga_render_control);
}

void rv515_clock_startup(vazodu_device* rdev)
{
    // Both -1 and 0 leave clock gating as it is; other values turn it on.
    if (vazodu_dynclks != -1 && vazodu_dynclks != 0)
        vazodu_atom_set_clock_gating(rdev, 1);
    for (uint32_t reg : PLL_CLOCK_STARTUP)
        wreg_pll(rdev, reg, rreg_pll(rdev, reg) | PLL_CLOCK_ON);
}
