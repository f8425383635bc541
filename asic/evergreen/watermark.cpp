// DCE4 and DCE5 line buffers and display watermarks: each CRTC pair shares a
// line buffer; each CRTC gets a latency watermark for the high and the low
// memory clock of the power state, and its requests run at always-on
// priority when the memory cannot keep up with the mode.
#include <algorithm>

#include "asic/evergreen/dce4.h"
#include "asic/evergreen/display_regs.h"
#include "asic/evergreen/evergreen.h"
#include "device/vazodu.h"
#include "display/crtc_regs.h"
#include "display/vazodu_mode.h"
#include "framework/drm/modeset/drm_modes.h"

namespace {

using namespace fixed20_12;

constexpr uint32_t BYTES_PER_PIXEL = 4;
constexpr uint32_t MAX_LINE_TIME = 65535;       // ns, the width of the latency control's field
constexpr uint32_t MAX_WATERMARK = 65535;
constexpr uint32_t NO_LATENCY_HIDDEN = 0xFFFFFFFF;
constexpr uint32_t PRIORITY_MARK_MAX = 0x7FFF;
constexpr uint32_t LB_PIXELS_BEFORE_BARTS = 7680;   // half of a pair's line buffer
constexpr uint32_t LB_PIXELS_FROM_BARTS = 8192;

// Relies on the order of the family enumeration: a chip inserted between CHIP_PALM and CHIP_SUMO2,
// or after CHIP_BARTS, takes the per-CRTC path.
bool dmif_per_crtc(const vazodu_device* rdev)
{
    const uint32_t f = rdev->family;
    return (f >= CHIP_PALM && f <= CHIP_SUMO2) || f >= CHIP_BARTS;
}

// Four bytes per channel and memory clock. The kHz clock becomes MHz first, so the result is in
// megabytes per second: 1000000 kHz on two channels at 0.7 is about 5600.
uint32_t dram_bandwidth(const dce4_watermark_params& wm, uint32_t efficiency)
{
    const uint32_t yclk = ratio(wm.yclk, 1000);
    return trunc(mul(mul(yclk, make(wm.dram_channels * 4)), efficiency));
}

// The clocks of one watermark set, in kHz.
struct clock_set {
    uint32_t mclk, sclk;
};

// The DPM callbacks report units of 10 kHz, hence the factor 10. Without DPM, or with either
// callback absent, the current clocks serve and low has no effect, so both watermark sets come out
// equal.
clock_set clocks_of(vazodu_device* rdev, bool low)
{
    const auto& dpm = rdev->asic->dpm;
    if (vazodu_dpm_in_use(rdev) && dpm.get_mclk && dpm.get_sclk)
        return {dpm.get_mclk(rdev, low) * 10, dpm.get_sclk(rdev, low) * 10};
    return {rdev->pm.current_mclk * 10, rdev->pm.current_sclk * 10};
}

// One failed test is enough to ask for always-on priority, and a disp_priority of 2 asks for it
// even when the memory keeps up.
bool priority_needed(vazodu_device* rdev, const dce4_watermark_params& wm)
{
    return !dce4_display_dram_share_ok(wm) || !dce4_available_share_ok(wm) || !dce4_latency_hidden(wm)
           || rdev->disp_priority == 2;
}

// The watermark in pixels at the mode's clock and scaling, in units of 16.
// Kept in 64 bits: in 20.12 held in 32 the product wraps for watermarks
// of a few microseconds at high-definition clocks.
uint32_t priority_mark(uint32_t watermark, uint32_t pixel_clock, uint32_t hsc)
{
    // Both helpers round to nearest: the product adds half of 4096 before the shift, the quotient
    // is taken with one extra bit that is then rounded away.
    auto mul64 = [](uint64_t a, uint64_t b) { return (a * b + 2048) >> 12; };
    auto div64 = [](uint64_t a, uint64_t b) { return ((a << 13) / b + 1) >> 1; };
    // Nanoseconds times MHz over 1000 is pixels. A watermark of 5000 at 148500 kHz and unit
    // scaling is 742.5 pixels, and dividing by 16 leaves a mark of 46. A pixel clock of 0 gives
    // mark 0.
    uint64_t a = mul64(uint64_t(watermark) << 12, ratio(pixel_clock, 1000));
    a = mul64(a, hsc);
    a = div64(div64(a, make(1000)), make(16));
    return uint32_t(std::min<uint64_t>(a >> 12, PRIORITY_MARK_MAX));
}

}  // namespace

uint32_t evergreen_get_number_of_dram_channels(vazodu_device* rdev)
{
    // The field holds the base-2 logarithm of the count: 0 means one channel, 3 means eight.
    return 1u << dce4_disp::NOOFCHAN.get(rreg(rdev, dce4_disp::MC_SHARED_CHMAP));
}

uint32_t dce4_dram_bandwidth(const dce4_watermark_params& wm)
{
    return dram_bandwidth(wm, ratio(7, 10));
}

// Display is granted 30 % of the raw memory bandwidth here, against the 70 % dce4_dram_bandwidth
// counts as usable; dce4_display_dram_share_ok tests against this smaller share.
uint32_t dce4_dram_bandwidth_for_display(const dce4_watermark_params& wm)
{
    return dram_bandwidth(wm, ratio(3, 10));
}

// 32 bytes per clock at 80 % efficiency.
uint32_t dce4_engine_bandwidth(uint32_t clock_khz)
{
    return trunc(mul(32 * ratio(clock_khz, 1000), ratio(8, 10)));
}

// DCE6 fetches through the DMIF, whose requests run at 16 bytes per display
// clock or 32 per engine clock, whichever is fewer, at 80 % efficiency.
uint32_t dce4_available_bandwidth(const dce4_watermark_params& wm)
{
    if (!wm.dce6)
        return std::min({dce4_dram_bandwidth(wm), dce4_engine_bandwidth(wm.sclk), dce4_engine_bandwidth(wm.disp_clk)});
    const uint32_t dmif_request = std::min(trunc(16 * ratio(wm.disp_clk, 1000)), trunc(32 * ratio(wm.sclk, 1000)));
    const uint32_t dmif = mul(make(dmif_request), ratio(8, 10));
    return std::min({dce4_dram_bandwidth(wm), dce4_engine_bandwidth(wm.sclk), trunc(dmif)});
}

// Bytes of one source line, times the vertical scale, over the line time in microseconds. For 1920
// pixels of 4 bytes, unscaled, in 13200 ns: 7680 / 13.2 gives 581 megabytes per second. The line
// time must not be 0, which dce_program_watermarks ensures before it fills the parameters.
uint32_t dce4_average_bandwidth(const dce4_watermark_params& wm)
{
    const uint32_t line_time = ratio(wm.active_time + wm.blank_time, 1000);
    return trunc(div(mul(make(wm.src_width * wm.bytes_per_pixel), wm.vsc), line_time));
}

// Without bandwidth or a display clock no latency can be hidden: the result
// is the largest watermark, which also fails dce4_latency_hidden.
uint32_t dce4_latency_watermark(const dce4_watermark_params& wm)
{
    if (!wm.num_heads)
        return 0;
    const uint32_t available = dce4_available_bandwidth(wm);
    if (!available || !wm.disp_clk)
        return NO_LATENCY_HIDDEN;
    const uint32_t mc_latency = 2000;
    // Bytes times 1000 over megabytes per second is nanoseconds: at 8000 a 4096-byte chunk takes
    // 512 ns and the 512 cursor bytes below take 64 ns.
    const uint32_t worst_chunk_return = 4096u * 1000 / available;
    const uint32_t cursor_line_pair_return = 128u * 4 * 1000 / available;
    // Forty display clock periods in nanoseconds, 269 at 148500 kHz. This division is why a zero
    // disp_clk had to return earlier.
    const uint32_t dc_latency = 40000000 / wm.disp_clk;
    // With two heads, 8000 megabytes per second and 148500 kHz: 2000 + 3 * 512 + 2 * 64 + 269 =
    // 3933 ns, before any line fill excess.
    uint32_t latency = mc_latency + (wm.num_heads + 1) * worst_chunk_return + wm.num_heads * cursor_line_pair_return
                       + dc_latency;

    // Two source lines are enough for a vertical scale up to 2 with few taps; a larger scale, more
    // taps, or interlacing at exactly 2 needs four. With the 1 or 2 taps set in
    // dce_program_watermarks, the tap limits of 5 and 3 are not reached.
    uint32_t src_lines = 4;
    if (wm.vsc <= make(2) && wm.vtaps < (wm.vsc <= make(1) ? 5u : 3u))
        src_lines = (wm.vsc == make(2) && wm.interlaced) ? 4 : 2;

    // A head fills its line no faster than its equal part of the available bandwidth, nor faster
    // than the display clock consumes pixels.
    uint32_t fill_bandwidth = std::min(trunc(ratio(available, wm.num_heads)),
                                       trunc(mul(ratio(wm.disp_clk, 1000), make(wm.bytes_per_pixel))));
    // DCE6 and DCE8: the DMIF's 12288 bytes refill once per 2512 display clocks. A
    // display clock too fast for the fixed-point period leaves it unlimited.
    if (wm.dce6 || wm.dce8) {
        const uint32_t period = ratio(2512, wm.disp_clk);
        if (period)
            fill_bandwidth = std::min(fill_bandwidth, trunc(div(make(12288), period)));
    }
    // The fill time below divides by this value, so zero must leave here; it happens when the
    // heads outnumber the available megabytes per second.
    if (!fill_bandwidth)
        return NO_LATENCY_HIDDEN;
    const uint32_t line_fill_time =
        trunc(div(make(src_lines * wm.src_width * wm.bytes_per_pixel), ratio(fill_bandwidth, 1000)));
    // Only the part of the fill that outlasts the active time adds latency. The comparison also
    // keeps the unsigned difference from wrapping.
    if (line_fill_time >= wm.active_time)
        latency += line_fill_time - wm.active_time;
    return latency;
}

bool dce4_display_dram_share_ok(const dce4_watermark_params& wm)
{
    // Testing num_heads first guards the division; with no heads the share counts as insufficient.
    // One head's part is compared with one head's average need.
    return wm.num_heads && dce4_dram_bandwidth_for_display(wm) / wm.num_heads >= dce4_average_bandwidth(wm);
}

bool dce4_available_share_ok(const dce4_watermark_params& wm)
{
    return wm.num_heads && dce4_available_bandwidth(wm) / wm.num_heads >= dce4_average_bandwidth(wm);
}

bool dce4_latency_hidden(const dce4_watermark_params& wm)
{
    uint32_t lines = 1;
    // A second line of hiding needs no downscaling and a buffer holding more than vtaps + 1 source
    // lines. 7680 pixels hold four lines of 1920, so one tap gives 2 < 4 and two lines; at 2560
    // with two taps, 3 < 3 fails and one line remains.
    if (wm.vsc <= make(1) && wm.src_width && wm.vtaps + 1 < wm.lb_size / wm.src_width)
        lines = 2;
    // For an active time of 11520 ns and a blank time of 1680, two lines hide 1680 + 2 * 13200 =
    // 28080 ns. NO_LATENCY_HIDDEN is far above what the capped line times can reach, so it fails
    // here.
    const uint64_t hidden = wm.blank_time + uint64_t(lines) * (wm.active_time + wm.blank_time);
    return hidden >= dce4_latency_watermark(wm);
}

uint32_t dce4_line_buffer_split(vazodu_device* rdev, vazodu_crtc* crtc, const drm_display_mode* mode,
                                const drm_display_mode* other_mode)
{
    (void)mode;
    (void)other_mode;
    const uint32_t id = uint32_t(crtc->crtc_id);
    const bool enabled = crtc->base.enabled;
    // The odd CRTC of a pair takes the other half of the shared buffer. This and the DMIF request
    // run for a disabled CRTC too, so that its buffers are given up before the function returns 0.
    wreg(rdev, dce4_disp::LB_MEMORY_SPLIT.at(crtc->crtc_offset), (id & 1) ? dce4_disp::LB_SPLIT_ODD_CRTC : 0);
    if (dmif_per_crtc(rdev)) {
        wreg(rdev, dce4_disp::dmif_buffer_control(id), dce4_disp::DMIF_BUFFERS_ALLOCATED.make(enabled));
        // Waits about usec_timeout microseconds at most for the allocation to complete; running
        // out of time is not reported and the split still counts as done.
        for (uint32_t i = 0; i < rdev->usec_timeout; i++) {
            if (dce4_disp::DMIF_BUFFERS_ALLOCATION_COMPLETED.get(rreg(rdev, dce4_disp::dmif_buffer_control(id))))
                break;
            delay_us(1);
        }
    }
    if (!enabled)
        return 0;
    return rdev->family >= CHIP_BARTS ? LB_PIXELS_FROM_BARTS : LB_PIXELS_BEFORE_BARTS;
}

// A mode whose timing gives no pixel period, width or line time cannot be
// measured against the memory's bandwidth: such a CRTC gets the largest
// watermarks at always-on priority, so that its requests are never starved.
void dce_program_watermarks(vazodu_device* rdev, vazodu_crtc* crtc, uint32_t lb_size, uint32_t num_heads,
                            const dce_watermark_target& target)
{
    const drm_display_mode& mode = crtc->base.mode;
    uint32_t line_time = 0, wm_a = 0, wm_b = 0;
    // These values stand for a disabled CRTC or no active heads: zero watermarks, zero line time
    // and priority off still get written below.
    uint32_t priority_a = dce4_disp::PRIORITY_OFF.mask(), priority_b = dce4_disp::PRIORITY_OFF.mask();

    if (crtc->base.enabled && num_heads) {
        const uint32_t pixel_clock = mode.clock > 0 ? uint32_t(mode.clock) : 0;
        // Whole nanoseconds, rounded down: 148500 kHz gives 6. A clock above 1000000 kHz gives 0
        // and falls into the branch for unmeasurable modes.
        const uint32_t pixel_period = pixel_clock ? 1000000 / pixel_clock : 0;
        const uint32_t hdisplay = mode.crtc_hdisplay > 0 ? uint32_t(mode.crtc_hdisplay) : 0;
        const uint32_t htotal = mode.crtc_htotal > 0 ? uint32_t(mode.crtc_htotal) : 0;
        const uint32_t active_time = hdisplay * pixel_period;
        line_time = uint32_t(std::min<uint64_t>(uint64_t(htotal) * pixel_period, MAX_LINE_TIME));
        // The last test also catches lines longer than the field can hold: 1920 pixels at 100 ns
        // are active for 192000 ns, while line_time was capped at 65535. It keeps blank_time from
        // wrapping as well.
        if (!pixel_period || !hdisplay || !line_time || line_time < active_time) {
            wm_a = wm_b = MAX_WATERMARK;
            priority_a = priority_b = dce4_disp::PRIORITY_ALWAYS_ON.mask();
        } else {
            dce4_watermark_params wm{};
            wm.dram_channels = target.dram_channels(rdev);
            wm.dce6 = target.dce6;
            wm.dce8 = target.dce8;
            wm.disp_clk = pixel_clock;
            wm.src_width = hdisplay;
            wm.active_time = active_time;
            wm.blank_time = line_time - active_time;
            wm.interlaced = mode.flags & DRM_MODE_FLAG_INTERLACE;
            wm.vsc = crtc->vsc;
            wm.vtaps = crtc->rmx_type != RMX_OFF ? 2 : 1;
            wm.bytes_per_pixel = BYTES_PER_PIXEL;
            wm.lb_size = lb_size;
            wm.num_heads = num_heads;

            // The two sets differ only in their memory and engine clocks, so every shared
            // parameter must be filled in before this copy.
            dce4_watermark_params high = wm, low = wm;
            const clock_set hi = clocks_of(rdev, false), lo = clocks_of(rdev, true);
            high.yclk = hi.mclk, high.sclk = hi.sclk;
            low.yclk = lo.mclk, low.sclk = lo.sclk;
            // The cap turns NO_LATENCY_HIDDEN into the largest value the register field can take.
            wm_a = std::min(dce4_latency_watermark(high), MAX_WATERMARK);
            wm_b = std::min(dce4_latency_watermark(low), MAX_WATERMARK);
            priority_a = priority_needed(rdev, high) ? dce4_disp::PRIORITY_ALWAYS_ON.mask() : 0;
            priority_b = priority_needed(rdev, low) ? dce4_disp::PRIORITY_ALWAYS_ON.mask() : 0;
            // Line buffer capacity in display lines, rounded up: 7680 / 1920 is 4, 8192 / 1920
            // becomes 5. An unmeasurable mode or a disabled CRTC leaves the earlier value.
            crtc->lb_vblank_lead_lines = (lb_size + hdisplay - 1) / hdisplay;
        }
        priority_a |= dce4_disp::PRIORITY_MARK.make(priority_mark(wm_a, pixel_clock, crtc->hsc));
        priority_b |= dce4_disp::PRIORITY_MARK.make(priority_mark(wm_b, pixel_clock, crtc->hsc));
    }

    const reg32 arbitration = target.arbitration, latency = target.latency;
    const uint32_t saved = rreg(rdev, arbitration);
    // Both sets go through the same latency register, and the arbitration field picks which one a
    // write reaches. The selection must therefore precede the write, and the saved arbitration
    // value is put back once both are done.
    auto program_set = [&](uint32_t set, uint32_t watermark) {
        wreg(rdev, arbitration, target.watermark_set.set(rreg(rdev, arbitration), set));
        wreg(rdev, latency,
             dce4_disp::LATENCY_LOW_WATERMARK.make(watermark) | dce4_disp::LATENCY_HIGH_WATERMARK.make(line_time));
    };
    program_set(dce4_disp::WATERMARK_SET_A, wm_a);
    program_set(dce4_disp::WATERMARK_SET_B, wm_b);
    wreg(rdev, arbitration, saved);
    if (target.priority) {
        wreg(rdev, dce4_disp::PRIORITY_A_CNT.at(crtc->crtc_offset), priority_a);
        wreg(rdev, dce4_disp::PRIORITY_B_CNT.at(crtc->crtc_offset), priority_b);
    }

    crtc->line_time = line_time;
    crtc->wm_high = wm_a;
    crtc->wm_low = wm_b;
}

void dce4_program_watermarks(vazodu_device* rdev, vazodu_crtc* crtc, uint32_t lb_size, uint32_t num_heads)
{
    const uint32_t id = uint32_t(crtc->crtc_id);
    const dce_watermark_target target{evergreen_get_number_of_dram_channels, false,
                                      dce4_disp::arbitration_control(id), dce4_disp::latency_control(id)};
    dce_program_watermarks(rdev, crtc, lb_size, num_heads, target);
}

void evergreen_bandwidth_update(vazodu_device* rdev)
{
    dce_bandwidth_update(rdev, dce4_line_buffer_split, dce4_program_watermarks);
}

// Counts over all CRTCs, not just a pair, because the memory bandwidth is divided among every
// enabled head. The clamp keeps the index inside the crtcs array.
uint32_t dce_enabled_heads(vazodu_device* rdev)
{
    const uint32_t count = std::min<uint32_t>(rdev->num_crtc, VAZODU_MAX_CRTCS);
    uint32_t heads = 0;
    for (uint32_t i = 0; i < count; i++)
        if (rdev->mode_info.crtcs[i] && rdev->mode_info.crtcs[i]->base.enabled)
            heads++;
    return heads;
}

void dce_bandwidth_update(vazodu_device* rdev, dce_line_buffer_fn line_buffer, dce_watermark_fn watermarks)
{
    if (!rdev->mode_info.mode_config_initialized)
        return;
    // Comes ahead of the loop, in which priority_needed reads rdev->disp_priority.
    vazodu_update_display_priority(rdev);
    const uint32_t count = std::min<uint32_t>(rdev->num_crtc, VAZODU_MAX_CRTCS);
    const uint32_t heads = dce_enabled_heads(rdev);
    // Steps over whole pairs, 0 with 1, 2 with 3, and passes over a pair with a null member. Each
    // CRTC's line buffer size is settled first because its watermarks take it as input.
    for (uint32_t i = 0; i + 1 < count; i += 2) {
        vazodu_crtc* a = rdev->mode_info.crtcs[i];
        vazodu_crtc* b = rdev->mode_info.crtcs[i + 1];
        if (!a || !b)
            continue;
        uint32_t lb = line_buffer(rdev, a, &a->base.mode, &b->base.mode);
        watermarks(rdev, a, lb, heads);
        lb = line_buffer(rdev, b, &b->base.mode, &a->base.mode);
        watermarks(rdev, b, lb, heads);
    }
}
