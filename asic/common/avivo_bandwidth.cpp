// The AVIVO display engine's memory requests (families 18 to 38): the line
// buffer shared by the two CRTCs, how many requests each CRTC keeps
// outstanding, and the priority counts at which its requests turn urgent.
// The counts come from how long the CRTC can wait for memory (its line
// buffer's lead) against how long memory may keep it waiting: the engine
// clock's chunk time on the discrete chips, the sideport or system-memory
// path on the integrated ones.
#include <algorithm>

#include "asic/common/avivo_bandwidth.h"
#include "asic/common/avivo_bandwidth_regs.h"
#include "device/asic.h"
#include "device/fixed20_12.h"
#include "display/vazodu_mode.h"

namespace {

using namespace fixed20_12;
using namespace avivo_bw;

constexpr uint32_t WIDE_MODE = 2560;             // pixels: a wider one takes three quarters
// The test against this is strict, so a factor of exactly 2 still counts as one line pair.
constexpr uint32_t TWO_LINE_PAIRS_ABOVE = make(2);   // vertical scale factor
constexpr uint32_t MIN_REQUEST_DEPTH = 4;
constexpr uint32_t MARK_PIXELS = 16;              // a priority mark counts 16-pixel units
constexpr uint32_t RV515_CHUNK_NS_MHZ = 600000;   // chunk time x engine clock
constexpr uint32_t RV515_MEMORY_LATENCY_NS = 1000;
constexpr uint32_t IGP_UMA_READ_DELAY_NS = 5000;
constexpr uint32_t IGP_SIDEPORT_READ_DELAY = 296000;
constexpr uint32_t IGP_FAR_MARK = 10;
constexpr uint32_t IGP_DCP_CONTROL_RS690 = 0;
constexpr uint32_t IGP_DCP_CONTROL_RS780 = 2;

// The parts of a watermark that come from the mode alone.
struct mode_figures {
    uint32_t hdisplay;
    uint32_t request_depth;      // 20.12, before the minimum depth applies
    uint32_t consumption_time;   // ns per pixel fetched
    uint32_t line_time;          // ns
    bool period_known;           // the pixel clock and scale factors give a pixel period
};

// Fills the parts of the watermark that need no memory clock and returns the intermediate figures
// latency_marks works from. Both chip kinds call it before their own zero checks, so the line-pair
// count, request depth and largest mark are set even when the latency turns out unknown.
mode_figures mode_watermark(const vazodu_crtc* crtc, rv515_crtc_watermark* wm)
{
    const drm_display_mode& mode = crtc->base.mode;
    mode_figures m{};
    // A negative width or total is clamped to 0 before the cast, which would otherwise turn it
    // into a huge unsigned value.
    m.hdisplay = uint32_t(std::max(mode.crtc_hdisplay, 0));
    const uint32_t htotal = uint32_t(std::max(mode.crtc_htotal, 0));

    wm->num_line_pair = crtc->vsc > TWO_LINE_PAIRS_ABOVE ? make(2) : make(1);
    // In 20.12, dividing by 256 is a shift from 12 down to 4. A width of 1920 gives 7.5, so the
    // request depth is 8 with one line pair and 15 with two.
    const uint32_t a = m.hdisplay << 4;   // hdisplay / 256, exactly
    m.request_depth = ceil(mul(a, wm->num_line_pair));
    // The minimum is chosen on the width alone, before the line pairs multiply it. A 1000-pixel
    // mode with two pairs has a request_depth of 8 but programs 4; latency_marks accounts for that
    // gap.
    wm->lb_request_fifo_depth = a < make(MIN_REQUEST_DEPTH) ? MIN_REQUEST_DEPTH : trunc(m.request_depth);

    // mode.clock / 1000 is in MHz, so this is the pixel period in ns: a clock of 148500 gives
    // about 6.73.
    const uint32_t pclk = div(make(1000), ratio(uint32_t(std::max(mode.clock, 0)), 1000));
    m.consumption_time = pclk;
    if (crtc->rmx_type != RMX_OFF) {
        // Scaling down fetches more pixels per displayed one, which shortens the time per fetched
        // pixel. The vertical factor only counts beyond 2: with vsc 1 and hsc 1.5, b is 2 * 1.5 /
        // 2 = 1.5, and a 6 ns period becomes 4 ns.
        uint32_t b = std::max(crtc->vsc, make(2));
        b = mul(b, crtc->hsc);
        b = div(b, make(2));
        m.consumption_time = div(pclk, b);
    }
    m.period_known = pclk && m.consumption_time;
    wm->consumption_rate = div(make(1), m.consumption_time);
    m.line_time = mul(make(htotal), pclk);
    wm->active_time = div(mul(m.line_time, make(m.hdisplay)), make(htotal));
    // The width in 16-pixel units, rounded up: 1366 / 16 = 85.4 gives 86. It is also the starting
    // value of priority_mark, which stays in place when the caller stops early on an unknown
    // latency.
    wm->priority_mark_max = ceil(make(m.hdisplay) / MARK_PIXELS);
    wm->priority_mark = wm->priority_mark_max;
    return m;
}

// The priority mark from the latency the line buffer tolerates and the one
// memory may cause; `far_mark` when the buffer leads by more than a line.
void latency_marks(rv515_crtc_watermark* wm, const mode_figures& m, uint32_t chunk_time, uint32_t far_mark)
{
    const uint32_t depth = wm->lb_request_fifo_depth;
    uint32_t tolerable_latency = m.line_time;
    // True only for widths of 769 to 1023 with two line pairs, where the programmed minimum of 4
    // falls more than 2 short of the wanted depth. At 1000 pixels the wanted depth is 8, so 8 - (4
    // - 2) = 6 chunk times come off the line time. The depth is at least 4, so depth - 2 cannot
    // wrap.
    if (depth + 2 < trunc(m.request_depth))
        tolerable_latency = m.line_time - mul(m.request_depth - make(depth - 2), chunk_time);
    // The time left after memory's worst case, expressed in fetched pixels. For 1920 of 2200
    // pixels at 148.5 MHz and a 450 MHz engine clock with one line pair: (14815 - 2333) / 6.73 is
    // about 1853 pixels, or 116 marks rounded up, and the priority mark becomes 120 - 116 = 4.
    const uint32_t estimated_width = div(tolerable_latency - wm->worst_case_latency, m.consumption_time);
    if (trunc(estimated_width) > m.hdisplay)
        wm->priority_mark = far_mark;
    else
        wm->priority_mark = wm->priority_mark_max - ceil(div(estimated_width, make(MARK_PIXELS)));
}

// Both engines' count skeleton: a mode's count from its watermark and the
// fill rate; `weight` is a watermark's share of the fill clock.
template <typename Watermark, typename Weight, typename Mark>
void priority_counts(int disp_priority, const Watermark* wm0, const Watermark* wm1, const drm_display_mode* mode0,
                     const drm_display_mode* mode1, uint32_t* count0, uint32_t* count1, Weight weight, Mark mark)
{
    *count0 = *count1 = PRIORITY_OFF;
    // Display priority 2 sets the always-urgent bit on the count of each running CRTC, whatever
    // its mark.
    const uint32_t urgent = disp_priority == 2 ? PRIORITY_ALWAYS_ON : 0;
    // An unknown latency returns before mark() is called, since the latency and rate it would use
    // may be unset. Otherwise the largest of the three marks wins, so priority_mark_max is a floor
    // for the count.
    auto count = [&](const Watermark& wm, uint32_t fill_rate, bool alone) {
        if (wm.latency_unknown)
            return trunc(wm.priority_mark_max) | PRIORITY_ALWAYS_ON;
        return trunc(std::max({mark(wm, fill_rate, alone), wm.priority_mark, wm.priority_mark_max})) | urgent;
    };
    if (mode0 && mode1) {
        // The engine clock is shared out over the line pairs of both CRTCs: 450 MHz with one pair
        // on one CRTC and two on the other gives 450 / 3 = 150 for each. Watermarks of a CRTC
        // without a mode stay out of the divisor, and its count keeps PRIORITY_OFF.
        const uint32_t fill_rate = div(wm0->sclk, weight(*wm0) + weight(*wm1));
        *count0 = count(*wm0, fill_rate, false);
        *count1 = count(*wm1, fill_rate, false);
    } else if (mode0) {
        *count0 = count(*wm0, div(wm0->sclk, weight(*wm0)), true);
    } else if (mode1) {
        *count1 = count(*wm1, div(wm1->sclk, weight(*wm1)), false);
    }
}

const drm_display_mode* mode_of(const vazodu_crtc* crtc) { return crtc ? &crtc->base.mode : nullptr; }

// The four watermarks of a bandwidth update, set A then set B of each CRTC;
// a CRTC that is off asks for the minimum depth only.
template <typename Watermark, typename Compute>
void compute_sets(vazodu_crtc* crtc0, vazodu_crtc* crtc1, Watermark (&a)[2], Watermark (&b)[2], Compute compute)
{
    vazodu_crtc* crtcs[2] = {crtc0, crtc1};
    for (Watermark* set : {a, b})
        for (int i = 0; i < 2; i++) {
            // The callers declare these arrays uninitialized, and a compute function that stops
            // early leaves fields unwritten. Clearing first also makes latency_unknown false
            // unless compute sets it.
            set[i] = Watermark{};
            if (crtcs[i])
                compute(crtcs[i], &set[i], set == b);
            else
                set[i].lb_request_fifo_depth = MIN_REQUEST_DEPTH;
        }
}

// Each array holds one set and is indexed by CRTC, so a[1] is CRTC 1's count A.
void write_counts(vazodu_device* rdev, const uint32_t (&a)[2], const uint32_t (&b)[2])
{
    wreg(rdev, D1MODE_PRIORITY_A_CNT, a[0]);
    wreg(rdev, D1MODE_PRIORITY_B_CNT, b[0]);
    wreg(rdev, D2MODE_PRIORITY_A_CNT, a[1]);
    wreg(rdev, D2MODE_PRIORITY_B_CNT, b[1]);
}

// The display's priority in the memory controller (display priority 2).
void mc_display_priority(vazodu_device* rdev, uint32_t mc_reg, bool crtc0, bool crtc1)
{
    // Read, modify, write: the whole 8-bit priority field is cleared, then bit 8 is set for CRTC 0
    // and bit 12 for CRTC 1. A CRTC that has been switched off thus loses its priority, and the
    // other bits of the register survive.
    uint32_t v = rdev->mc_rreg(rdev, mc_reg) & ~MC_DISP_PRIORITY.mask();
    v |= (crtc1 ? MC_DISP1_PRIORITY : 0) | (crtc0 ? MC_DISP0_PRIORITY : 0);
    rdev->mc_wreg(rdev, mc_reg, v);
}

}  // namespace

// NULL covers an id the device does not have, an empty slot and a disabled CRTC alike. The update
// functions rely on this, asking for ids 0 and 1 without checking num_crtc.
vazodu_crtc* vazodu_bandwidth_crtc(vazodu_device* rdev, uint32_t id)
{
    if (id >= rdev->num_crtc || id >= VAZODU_MAX_CRTCS)
        return nullptr;
    vazodu_crtc* c = rdev->mode_info.crtcs[id];
    return c && c->base.enabled ? c : nullptr;
}

uint32_t vazodu_lb_vblank_lead_lines(int32_t crtc_hdisplay)
{
    constexpr uint32_t LINE_BUFFER_PIXELS = 8192;
    if (crtc_hdisplay <= 0)
        return 0;
    const uint32_t w = uint32_t(crtc_hdisplay);
    // Rounds up: 1920 pixels give 8192 / 1920 = 4.27, so 5 lines; 2560 give 4.
    return (LINE_BUFFER_PIXELS + w - 1) / w;
}

void rs690_line_buffer_adjust(vazodu_device* rdev, const drm_display_mode* mode0, const drm_display_mode* mode1)
{
    // Only the shift-mode bit is carried over; the old split is dropped, so with both CRTCs off
    // the field ends as 0, an even split.
    uint32_t v = rreg(rdev, DC_LB_MEMORY_SPLIT) & LB_MEMORY_SPLIT_SHIFT_MODE.mask();
    if (mode0 && mode1) {
        // Three quarters go only to a CRTC that is both the wider one and above 2560 pixels: 3840
        // beside 1920 gets them, while 2560 beside 1920, or two modes of 3840, share evenly.
        const int32_t w0 = mode0->hdisplay, w1 = mode1->hdisplay;
        if (w0 > w1)
            v |= w0 > int32_t(WIDE_MODE) ? LB_SPLIT_D1_THREE_QUARTERS : LB_SPLIT_HALF;
        else if (w1 > w0)
            v |= w1 > int32_t(WIDE_MODE) ? LB_SPLIT_D2_THREE_QUARTERS : LB_SPLIT_HALF;
        else
            v |= LB_SPLIT_HALF;
    } else if (mode0) {
        v |= LB_SPLIT_D1_ONLY;
    } else if (mode1) {
        // All four values of the two-bit field are taken and none gives CRTC 1 the whole buffer,
        // so three quarters is its largest share even when it runs alone.
        v |= LB_SPLIT_D2_THREE_QUARTERS;
    }
    wreg(rdev, DC_LB_MEMORY_SPLIT, v);

    const drm_display_mode* modes[2] = {mode0, mode1};
    for (uint32_t i = 0; i < 2; i++) {
        vazodu_crtc* crtc = i < VAZODU_MAX_CRTCS ? rdev->mode_info.crtcs[i] : nullptr;
        // The lead follows the CRTC timing's width, not the hdisplay the split is chosen by. A
        // CRTC without a mode keeps its previous value.
        if (modes[i] && crtc)
            crtc->lb_vblank_lead_lines = vazodu_lb_vblank_lead_lines(modes[i]->crtc_hdisplay);
    }
}

// ---- discrete chips ----

void rv515_crtc_watermark_compute(vazodu_device* rdev, vazodu_crtc* crtc, rv515_crtc_watermark* wm)
{
    uint32_t clock = rdev->pm.current_sclk;
    if (rdev->family >= CHIP_RV610 && vazodu_dpm_in_use(rdev) && rdev->asic->dpm.get_sclk)
        clock = rdev->asic->dpm.get_sclk(rdev, false);
    // The clock is divided by 100 to reach MHz, so 45000 becomes 450.
    const uint32_t sclk = ratio(clock, 100);

    const mode_figures m = mode_watermark(crtc, wm);
    wm->sclk = sclk;
    // This has to come before the divisions by sclk and by the pixel period below. priority_counts
    // turns the flag into the largest mark plus the always-urgent bit.
    if (!m.period_known || !sclk) {
        wm->latency_unknown = true;
        return;
    }
    const uint32_t chunk_time = div(make(RV515_CHUNK_NS_MHZ), sclk);
    const uint32_t chunks = wm->num_line_pair > make(1) ? 3 : 1;
    // chunks is a plain integer, so multiplying the 20.12 chunk time by it needs no mul(). At 450
    // MHz a chunk takes about 1333 ns, which gives 2333 ns for one line pair and 5000 ns for two.
    wm->worst_case_latency = chunks * chunk_time + make(RV515_MEMORY_LATENCY_NS);
    latency_marks(wm, m, chunk_time, wm->priority_mark_max);
}

void rv515_priority_counts_compute(int disp_priority, const rv515_crtc_watermark* wm0,
                                   const rv515_crtc_watermark* wm1, const drm_display_mode* mode0,
                                   const drm_display_mode* mode1, uint32_t* count0, uint32_t* count1)
{
    auto weight = [](const rv515_crtc_watermark& wm) { return wm.num_line_pair; };
    auto mark = [](const rv515_crtc_watermark& wm, uint32_t fill_rate, bool alone) {
        const uint32_t latency_pixels = mul(wm.worst_case_latency, wm.consumption_rate);
        if (wm.consumption_rate > fill_rate)
            return latency_pixels + div(mul(wm.consumption_rate - fill_rate, wm.active_time), make(MARK_PIXELS));
        return div(latency_pixels, make(alone ? MARK_PIXELS : MARK_PIXELS * 1000));
    };
    priority_counts(disp_priority, wm0, wm1, mode0, mode1, count0, count1, weight, mark);
}

void rv515_watermarks_program(vazodu_device* rdev)
{
    vazodu_crtc* crtc0 = vazodu_bandwidth_crtc(rdev, 0);
    vazodu_crtc* crtc1 = vazodu_bandwidth_crtc(rdev, 1);
    const drm_display_mode* mode0 = mode_of(crtc0);
    const drm_display_mode* mode1 = mode_of(crtc1);
    rs690_line_buffer_adjust(rdev, mode0, mode1);

    rv515_crtc_watermark a[2], b[2];
    compute_sets(crtc0, crtc1, a, b,
                 [rdev](vazodu_crtc* c, rv515_crtc_watermark* wm, bool) { rv515_crtc_watermark_compute(rdev, c, wm); });
    // The register has one depth per CRTC, not one per set, so set A's is used. Set B's is the
    // same, because the lambda ignores which set it fills.
    wreg(rdev, LB_MAX_REQ_OUTSTANDING,
         LB_D1_MAX_REQ.make(a[0].lb_request_fifo_depth) | LB_D2_MAX_REQ.make(a[1].lb_request_fifo_depth));

    uint32_t count_a[2], count_b[2];
    rv515_priority_counts_compute(rdev->disp_priority, &a[0], &a[1], mode0, mode1, &count_a[0], &count_a[1]);
    rv515_priority_counts_compute(rdev->disp_priority, &b[0], &b[1], mode0, mode1, &count_b[0], &count_b[1]);
    write_counts(rdev, count_a, count_b);
}

void rv515_bandwidth_update(vazodu_device* rdev)
{
    if (!rdev->mode_info.mode_config_initialized)
        return;
    // Called ahead of the reads of disp_priority, both in the test below and in
    // rv515_watermarks_program.
    vazodu_update_display_priority(rdev);
    if (rdev->family == CHIP_RV515 && rdev->disp_priority == 2)
        mc_display_priority(rdev, RV515_MC_MISC_LAT_TIMER, vazodu_bandwidth_crtc(rdev, 0),
                            vazodu_bandwidth_crtc(rdev, 1));
    rv515_watermarks_program(rdev);
}

// ---- integrated chips ----

void rs600_bandwidth_update(vazodu_device* rdev)
{
    if (!rdev->mode_info.mode_config_initialized)
        return;
    vazodu_update_display_priority(rdev);
    rs690_line_buffer_adjust(rdev, mode_of(vazodu_bandwidth_crtc(rdev, 0)), mode_of(vazodu_bandwidth_crtc(rdev, 1)));
    // No watermarks are computed for this family. Below priority 2 the counts stay as they are; at
    // 2, each CRTC's count A gets the always-urgent bit and is written to both A and B, replacing
    // the old B.
    if (rdev->disp_priority == 2) {
        const uint32_t d1 = rreg(rdev, D1MODE_PRIORITY_A_CNT) | PRIORITY_ALWAYS_ON;
        const uint32_t d2 = rreg(rdev, D2MODE_PRIORITY_A_CNT) | PRIORITY_ALWAYS_ON;
        write_counts(rdev, {d1, d2}, {d1, d2});
    }
}

void rs690_crtc_watermark_compute(vazodu_device* rdev, vazodu_crtc* crtc, rs690_crtc_watermark* wm, bool low)
{
    const vazodu_pm& pm = rdev->pm;
    const mode_figures m = mode_watermark(crtc, wm);
    wm->sclk = pm.sclk;
    wm->bits_per_pixel = make(32);

    // The paths are compared as bandwidths, so the engine clock is first divided by 16 and the
    // narrowest result multiplied back below. With a 400 MHz clock, 25 narrowed by a path of 20
    // gives a fetch rate of 320.
    uint32_t max_bandwidth = div(pm.sclk, make(16));
    uint32_t read_delay = make(IGP_UMA_READ_DELAY_NS);
    bool known = m.period_known;
    // A bandwidth of 0 counts as not known and sets no limit, instead of forcing the fetch rate to
    // 0.
    auto narrow_to = [&max_bandwidth](uint32_t bw) {
        if (bw && bw < max_bandwidth)
            max_bandwidth = bw;
    };
    if (rdev->mc.igp_sideport_enabled) {
        narrow_to(pm.sideport_bandwidth);
        const uint32_t sideport_ghz = div(pm.igp_sideport_mclk, make(1000));
        // Without a sideport clock there is no read delay to derive, so the latency is marked
        // unknown below, and the 0 stored in read_delay is not used.
        known = known && sideport_ghz;
        read_delay = sideport_ghz ? mul(div(make(IGP_SIDEPORT_READ_DELAY), sideport_ghz), make(1000)) : 0;
    } else {
        narrow_to(pm.k8_bandwidth);
        narrow_to(pm.ht_bandwidth);
    }
    const uint32_t fetch_rate = mul(max_bandwidth, make(16));
    if (!known || !fetch_rate) {
        wm->latency_unknown = true;
        return;
    }
    const uint32_t sclk_period = div(make(1000), fetch_rate);
    // At a fetch rate of 320 the period is 3.125 ns and a chunk takes 3.125 * 332.8 = 1040 ns. One
    // line pair waits for two chunks here, so over system memory the worst case is 5000 + 2080 =
    // 7080 ns.
    const uint32_t chunk_time = div(mul(sclk_period, make(3328)), make(10));
    const uint32_t chunks = wm->num_line_pair > make(1) ? 3 : 2;
    wm->worst_case_latency = read_delay + chunks * chunk_time;
    latency_marks(wm, m, chunk_time, make(IGP_FAR_MARK));
}

void rs690_priority_counts_compute(int disp_priority, const rs690_crtc_watermark* wm0,
                                   const rs690_crtc_watermark* wm1, const drm_display_mode* mode0,
                                   const drm_display_mode* mode1, uint32_t* count0, uint32_t* count1)
{
    auto weight = [](const rs690_crtc_watermark& wm) {
        // rs690_crtc_watermark_compute stores 32 bits per pixel, which is not above 64, so the
        // weight is then the line-pair count alone.
        return trunc(wm.bits_per_pixel) > 64 ? mul(wm.bits_per_pixel, wm.num_line_pair) : wm.num_line_pair;
    };
    auto mark = [](const rs690_crtc_watermark& wm, uint32_t fill_rate, bool) {
        uint32_t pixels = mul(wm.worst_case_latency, wm.consumption_rate);
        if (wm.consumption_rate > fill_rate)
            pixels += mul(wm.consumption_rate - fill_rate, wm.active_time);
        return div(pixels, make(MARK_PIXELS * 1000));
    };
    priority_counts(disp_priority, wm0, wm1, mode0, mode1, count0, count1, weight, mark);
}

void rs690_bandwidth_update(vazodu_device* rdev)
{
    if (!rdev->mode_info.mode_config_initialized)
        return;
    vazodu_update_display_priority(rdev);
    vazodu_crtc* crtc0 = vazodu_bandwidth_crtc(rdev, 0);
    vazodu_crtc* crtc1 = vazodu_bandwidth_crtc(rdev, 1);
    const drm_display_mode* mode0 = mode_of(crtc0);
    const drm_display_mode* mode1 = mode_of(crtc1);
    // Families in this group take their own DCP_CONTROL value and, at display priority 2, the
    // memory-controller priority; the others handled here get neither.
    const bool rs690_group = rdev->family == CHIP_RS690 || rdev->family == CHIP_RS740;
    if (rs690_group && rdev->disp_priority == 2)
        mc_display_priority(rdev, RS690_MC_INIT_MISC_LAT_TIMER, crtc0, crtc1);
    rs690_line_buffer_adjust(rdev, mode0, mode1);
    wreg(rdev, DCP_CONTROL, rs690_group ? IGP_DCP_CONTROL_RS690 : IGP_DCP_CONTROL_RS780);

    rs690_crtc_watermark a[2], b[2];
    compute_sets(crtc0, crtc1, a, b, [rdev](vazodu_crtc* c, rs690_crtc_watermark* wm, bool low) {
        rs690_crtc_watermark_compute(rdev, c, wm, low);
    });
    // These chips are programmed with the depth less one, unlike the discrete ones. compute_sets
    // and mode_watermark leave at least 4, so the subtraction cannot wrap; a CRTC that is off gets
    // 3.
    wreg(rdev, LB_MAX_REQ_OUTSTANDING,
         LB_D1_MAX_REQ.make(a[0].lb_request_fifo_depth - 1) | LB_D2_MAX_REQ.make(a[1].lb_request_fifo_depth - 1));

    uint32_t count_a[2], count_b[2];
    rs690_priority_counts_compute(rdev->disp_priority, &a[0], &a[1], mode0, mode1, &count_a[0], &count_a[1]);
    rs690_priority_counts_compute(rdev->disp_priority, &b[0], &b[1], mode0, mode1, &count_b[0], &count_b[1]);
    write_counts(rdev, count_a, count_b);
}
