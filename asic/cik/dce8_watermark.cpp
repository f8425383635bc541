// DCE8 line buffers, display watermarks and bit-depth reduction: each CRTC
// has a line buffer of its own, sized by its mode's width; the watermark
// arithmetic is DCE4's with the DMIF's refill bounding the line fill, and no
// priority marks. The memory channels are counted as on SI.
#include "asic/cik/cik.h"

#include <algorithm>

#include "asic/cik/regs.h"
#include "asic/evergreen/dce4.h"
#include "asic/ni/dce6.h"
#include "asic/ni/dce6_regs.h"
#include "device/vazodu.h"
#include "display/atombios_encoder.h"
#include "display/vazodu_mode.h"
#include "host/time.h"

namespace {

struct line_buffer_config {
    uint32_t config;
    uint32_t pixels;
};

// By the mode's width: a CRTC 2560 pixels wide and more takes the whole
// memory.
line_buffer_config config_for(uint32_t width)
{
    if (width < 1920)
        return {1, 3840};
    if (width < 2560)
        return {2, 5120};
    return {0, 8192};
}

constexpr uint32_t DISABLED_CONFIG = 1;
constexpr uint32_t DMIF_BUFFERS = 2;
constexpr uint32_t DMIF_BUFFERS_WIDE_DISCRETE = 4;

}  // namespace

uint32_t dce8_line_buffer_adjust(vazodu_device* rdev, vazodu_crtc* crtc)
{
    using namespace cik;
    const uint32_t id = uint32_t(crtc->crtc_id);
    const bool enabled = crtc->base.enabled;
    const int hdisplay = crtc->base.mode.crtc_hdisplay;
    const uint32_t width = hdisplay > 0 ? uint32_t(hdisplay) : 0;
    line_buffer_config lb{DISABLED_CONFIG, 0};
    uint32_t buffers = 0;
    if (enabled) {
        lb = config_for(width);
        buffers = width >= 2560 && !vazodu_is_igp(rdev) ? DMIF_BUFFERS_WIDE_DISCRETE : DMIF_BUFFERS;
    }
    wreg(rdev, DCE8_LB_MEMORY_CTRL.at(crtc->crtc_offset),
         DCE8_LB_MEMORY_CONFIG.make(lb.config) | DCE8_LB_MEMORY_SIZE.make(DCE8_LB_MEMORY_SIZE_VALUE));
    const reg32 dmif = dce6_disp::dmif_buffer_control(id);
    wreg(rdev, dmif, dce6_disp::DMIF_BUFFERS_ALLOCATED.make(buffers));
    for (uint32_t i = 0; i < rdev->usec_timeout; i++) {
        if (dce6_disp::DMIF_BUFFERS_ALLOCATION_COMPLETED.get(rreg(rdev, dmif)))
            break;
        delay_us(1);
    }
    return lb.pixels;
}

void dce8_program_watermarks(vazodu_device* rdev, vazodu_crtc* crtc, uint32_t lb_size, uint32_t num_heads)
{
    dce_watermark_target target{si_get_number_of_dram_channels, false,
                                cik::DCE8_DPG_WATERMARK_MASK_CONTROL.at(crtc->crtc_offset),
                                dce6_disp::DPG_PIPE_LATENCY_CONTROL.at(crtc->crtc_offset)};
    target.dce8 = true;
    target.watermark_set = cik::DCE8_LATENCY_WATERMARK_MASK;
    target.priority = false;
    dce_program_watermarks(rdev, crtc, lb_size, num_heads, target);
}

void cik_bandwidth_update(vazodu_device* rdev)
{
    if (!rdev->mode_info.mode_config_initialized)
        return;
    vazodu_update_display_priority(rdev);
    const uint32_t count = std::min<uint32_t>(rdev->num_crtc, VAZODU_MAX_CRTCS);
    const uint32_t heads = dce_enabled_heads(rdev);
    for (uint32_t i = 0; i < count; i++) {
        vazodu_crtc* crtc = rdev->mode_info.crtcs[i];
        if (!crtc)
            continue;
        dce8_program_watermarks(rdev, crtc, dce8_line_buffer_adjust(rdev, crtc), heads);
    }
}

// DCE8 reduces 10-bit sinks too.
void cik_program_fmt(drm_encoder* encoder)
{
    using namespace cik;
    static constexpr dce_fmt_values values{{DCE8_FMT_TRUNCATE_6, DCE8_FMT_TRUNCATE_8, DCE8_FMT_TRUNCATE_10},
                                           {DCE8_FMT_DITHER_6, DCE8_FMT_DITHER_8, DCE8_FMT_DITHER_10}};
    dce_program_fmt(encoder, values);
}
