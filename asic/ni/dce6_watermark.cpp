// DCE6 line buffers and display watermarks: a CRTC alone in its pair gets
// the whole line buffer and two DMIF buffers; the watermark arithmetic is
// DCE4's with the DMIF's fetch limits (dce4_watermark_params::dce6).
#include "asic/ni/dce6.h"

#include "asic/ni/dce6_regs.h"
#include "device/vazodu.h"
#include "display/vazodu_mode.h"

using namespace dce6_disp;

// The code is an index, not a count: 3 gives 8 channels, yet 4 gives 3. Code 0 and codes above 8
// count as a single channel.
uint32_t si_get_number_of_dram_channels(vazodu_device* rdev)
{
    switch (NOOFCHAN.get(rreg(rdev, MC_SHARED_CHMAP))) {
    case 1: return 2;
    case 2: return 4;
    case 3: return 8;
    case 4: return 3;
    case 5: return 6;
    case 6: return 10;
    case 7: return 12;
    case 8: return 16;
    default: return 1;
    }
}

// Returns the CRTC's share of the line buffer in pixels, or 0 when it is disabled. Of the
// partner's mode, only whether it is null matters.
uint32_t dce6_line_buffer_adjust(vazodu_device* rdev, vazodu_crtc* crtc, const drm_display_mode* mode,
                                 const drm_display_mode* other_mode)
{
    (void)mode;
    const uint32_t id = uint32_t(crtc->crtc_id);
    const bool enabled = crtc->base.enabled;
    const uint32_t config = enabled && !other_mode ? LB_CONFIG_WHOLE : LB_CONFIG_SHARED;
    const uint32_t buffers = !enabled ? 0 : other_mode ? 1 : 2;
    // The line buffer register is found by the CRTC's register offset, the DMIF one by its index:
    // CRTC 2 uses 0xCA0 + 2 * 0x20 = 0xCE0.
    wreg(rdev, LB_MEMORY_CTRL.at(crtc->crtc_offset), LB_MEMORY_CONFIG.make(config));
    wreg(rdev, dmif_buffer_control(id), DMIF_BUFFERS_ALLOCATED.make(buffers));
    // The wait is bounded by usec_timeout polls, and the return value is the same whether or not
    // the completed bit came up.
    for (uint32_t i = 0; i < rdev->usec_timeout; i++) {
        if (DMIF_BUFFERS_ALLOCATION_COMPLETED.get(rreg(rdev, dmif_buffer_control(id))))
            break;
        delay_us(1);
    }
    if (!enabled)
        return 0;
    return config == LB_CONFIG_WHOLE ? LB_PIXELS_WHOLE : LB_PIXELS_HALF;
}

void dce6_program_watermarks(vazodu_device* rdev, vazodu_crtc* crtc, uint32_t lb_size, uint32_t num_heads)
{
    // The channel counter is the one choice made by family; both registers are this CRTC's own.
    const dce_watermark_target target{
        rdev->family == CHIP_ARUBA ? evergreen_get_number_of_dram_channels : si_get_number_of_dram_channels, true,
        DPG_PIPE_ARBITRATION_CONTROL3.at(crtc->crtc_offset), DPG_PIPE_LATENCY_CONTROL.at(crtc->crtc_offset)};
    dce_program_watermarks(rdev, crtc, lb_size, num_heads, target);
}

void si_bandwidth_update(vazodu_device* rdev)
{
    dce_bandwidth_update(rdev, dce6_line_buffer_adjust, dce6_program_watermarks);
}
