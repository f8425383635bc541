// The legacy display FIFOs (families 0 to 17): each CRTC's FIFO stops
// requesting when it holds a line's worth of octawords and raises its
// requests to critical when it drains below the critical point. The critical
// point must cover the memory latency at the mode's drain rate; the latency
// comes from the memory timings and the engine and memory clocks.
#include "asic/r100/bandwidth.h"

#include <algorithm>

#include "asic/r100/bandwidth_regs.h"
#include "asic/r100/regs.h"
#include "asic/common/avivo_bandwidth.h"
#include "device/asic.h"
#include "device/fixed20_12.h"
#include "display/vazodu_mode.h"
#include "framework/drm/modeset/drm_framebuffer.h"
#include "framework/drm/modeset/drm_plane.h"
#include "host/log.h"

namespace {

using namespace fixed20_12;
using namespace legacy_fifo;

constexpr uint32_t HALF = 2048;   // 0.5

// CAS latency by the mode register's code, in cycles.
constexpr uint32_t CAS_RV100_IGP[8] = {make(1), make(2), make(3), 0, make(1) + HALF, make(2) + HALF, 0, 0};
constexpr uint32_t CAS_RS480[8] = {0, make(1), make(2), make(3), 0, make(1) + HALF, make(2) + HALF, make(3) + HALF};
constexpr uint32_t CAS_OTHERS[8] = {0, make(1), make(2), make(3), make(4), make(5), make(6), make(7)};
// Read-to-bus delay by the read control's code, in cycles.
constexpr uint32_t TRBS_R300[8] = {make(1), make(1) + HALF, make(2), make(2) + HALF,
                                   make(3), make(3) + HALF, make(4), make(4) + HALF};
constexpr uint32_t TRBS_R420[8] = {make(4), make(5), make(6), make(7), make(8), make(9), make(10), make(11)};

// Where MEM_TIMING_CNTL keeps the RAS-to-CAS, precharge and active times,
// and the cycles each field counts from. `capped`: a time saturates at its
// field's largest value.
struct timing_layout {
    field trcd, trp, tras;
    uint32_t trcd_base, trp_base, tras_base;
    bool capped;
};
constexpr timing_layout TIMINGS_RV100_IGP{{2, 2}, {0, 2}, {4, 3}, 1, 1, 1, false};
constexpr timing_layout TIMINGS_R300{{0, 3}, {8, 3}, {11, 4}, 1, 1, 4, false};
constexpr timing_layout TIMINGS_RV350{{0, 3}, {8, 3}, {11, 4}, 3, 3, 6, false};
constexpr timing_layout TIMINGS_R420{{0, 4}, {8, 4}, {12, 5}, 3, 3, 6, true};
constexpr timing_layout TIMINGS_OTHERS{{0, 3}, {8, 3}, {12, 4}, 1, 1, 4, false};

// The AGP transfers take 16.666 MHz of the engine clock per AGP mode.
constexpr uint32_t AGP_SCLK_PER_MODE = 68267;
constexpr uint32_t MEM_EFFICIENCY = 3277;   // 0.8
constexpr uint32_t CURSOR_OCTAWORDS = 16;
constexpr uint32_t FIFO_OCTAWORD = 16;
constexpr uint32_t STOP_REQ_MAX_SMALL = 0x5C;
constexpr uint32_t STOP_REQ_MAX = 0x7C;
constexpr uint32_t CRITICAL_MARGIN = 4;
constexpr uint32_t R300_MIN_CRITICAL = 0x10;
constexpr uint32_t R350_START_LEAD = 0x10;
constexpr uint32_t R350_START_LEAD_FROM = 0x15;
// A critical point no FIFO holds: what an unbounded latency asks for.
constexpr uint32_t BEYOND_FIFO = 0xFFFFF;
constexpr uint32_t IGP_DISP_REQUEST[4] = {0x105DC1CC, 0x2749D000, 0x29CA71DC, 0x28FBC3AC};

bool r300_to_rs480(uint32_t family) { return family >= CHIP_R300 && family <= CHIP_RS480; }
bool r420_group(uint32_t family) { return family >= CHIP_R420 && family <= CHIP_RV410; }
bool rv100_or_igp(const vazodu_device* rdev) { return rdev->family == CHIP_RV100 || vazodu_is_igp(rdev); }

const timing_layout& timing_layout_of(const vazodu_device* rdev)
{
    const uint32_t f = rdev->family;
    if (rv100_or_igp(rdev))
        return TIMINGS_RV100_IGP;
    if (f == CHIP_R300 || f == CHIP_R350)
        return TIMINGS_R300;
    if (f == CHIP_RV350 || f == CHIP_RV380)
        return TIMINGS_RV350;
    if (r420_group(f))
        return TIMINGS_R420;
    return TIMINGS_OTHERS;
}

uint32_t timing(uint32_t t, field f, uint32_t base, bool capped)
{
    const uint32_t v = f.get(t) + base;
    return capped ? std::min(v, f.mask() >> f.shift) : v;
}

// The CAS latency with the read-to-bus delay, in memory cycles.
uint32_t cas_latency(vazodu_device* rdev)
{
    const uint32_t family = rdev->family;
    const uint32_t mode = rreg(rdev, r100::MEM_SDRAM_MODE_REG);
    const uint32_t code = SDRAM_CAS_LATENCY.get(mode);
    uint32_t tcas = family == CHIP_RS480 ? CAS_RS480[code] : rv100_or_igp(rdev) ? CAS_RV100_IGP[code] : CAS_OTHERS[code];
    if (family == CHIP_RS400 || family == CHIP_RS480) {
        const uint32_t extra = SDRAM_EXTRA_LATENCY.get(mode);
        if (extra <= 4)
            tcas += make(extra);
    }
    if (r300_to_rs480(family) && !vazodu_is_igp(rdev)) {
        const uint32_t mem_cntl = rreg(rdev, r100::MEM_CNTL);
        uint32_t k;
        if (MEM_CNTL_CHANNEL_MODE.get(mem_cntl) == 1 && MEM_CNTL_SECOND_READ_PATH.get(mem_cntl))
            k = MC_READ_TRBS.get(r420_mc_rreg(rdev, MC_READ_CNTL_CD));
        else
            k = MC_READ_TRBS.get(rreg(rdev, MC_READ_CNTL_AB));
        tcas += (r420_group(family) ? TRBS_R420 : TRBS_R300)[k];
    }
    return tcas;
}

// What the display latency derives from; `known` is false when a clock it
// divides by is zero (the BIOS gave none, or the AGP share ate the engine
// clock).
struct display_latency {
    bool known;
    uint32_t ns;
};

display_latency memory_latency(vazodu_device* rdev)
{
    const uint32_t family = rdev->family;
    const bool ddr = rdev->mc.vram_is_ddr;
    const uint32_t width = rdev->mc.vram_width;
    const uint32_t sclk = rdev->pm.sclk;
    const uint32_t mclk = rdev->pm.mclk;

    const timing_layout& layout = timing_layout_of(rdev);
    const uint32_t t = rreg(rdev, MEM_TIMING_CNTL);
    const uint32_t trcd = timing(t, layout.trcd, layout.trcd_base, layout.capped);
    const uint32_t trp = timing(t, layout.trp, layout.trp_base, layout.capped);
    const uint32_t tras = timing(t, layout.tras, layout.tras_base, layout.capped);
    const uint32_t tcas = cas_latency(rdev);

    uint32_t sclk_eff = sclk;
    if (rdev->flags & VAZODU_IS_AGP) {
        const uint32_t agp = uint32_t(std::max(vazodu_agp_mode, 0)) * AGP_SCLK_PER_MODE;
        sclk_eff = sclk_eff > agp ? sclk_eff - agp : 0;
    }
    if (!sclk || !sclk_eff || !mclk)
        return {false, 0};

    const uint32_t sclk_delay = r300_to_rs480(family) ? 250 : rv100_or_igp(rdev) ? (ddr ? 41 : 33) : (width == 128 ? 57 : 41);
    uint32_t mc_latency_sclk = div(make(sclk_delay), sclk_eff);

    const bool narrow = !ddr || width == 32;
    const uint32_t k1 = narrow ? 40 : 20;
    const uint32_t kc = narrow ? 3 : 1;
    uint32_t mc_latency_mclk =
        div(make(2 * trcd) + mul(tcas, make(kc)) + make(4 * tras) + make(4 * trp) + make(k1), mclk) + div(make(4), sclk_eff);

    const uint32_t cur_mclk =
        div(std::max(make(2 * (CURSOR_OCTAWORDS - (ddr + 1))) + make(trcd), make(tras)), mclk);
    const uint32_t cur_sclk = div(make(CURSOR_OCTAWORDS), sclk_eff);
    const uint32_t overhead = div(make(8), sclk);
    mc_latency_mclk += overhead + cur_mclk;
    mc_latency_sclk += overhead + cur_sclk;
    return {true, std::max(mc_latency_mclk, mc_latency_sclk)};
}

// Bytes a pixel of the CRTC's scan-out takes; a CRTC without a framebuffer
// is taken at 32 bits, the largest demand.
uint32_t pixel_bytes(const vazodu_crtc* crtc)
{
    const drm_framebuffer* fb = crtc->base.primary ? crtc->base.primary->fb : nullptr;
    const int32_t bpp = fb ? fb->bits_per_pixel : 32;
    return uint32_t(std::clamp<int32_t>(bpp / 8, 1, FIFO_OCTAWORD));
}

// One running CRTC's side of the computation.
struct fifo_crtc {
    const vazodu_crtc* crtc;
    uint32_t pixel_bytes;
    uint32_t pix_clk;   // MHz
    uint32_t stop, start;
    uint32_t drain;     // octawords per microsecond
};

fifo_crtc fifo_of(const vazodu_device* rdev, const vazodu_crtc* crtc, uint32_t max_stop_req)
{
    fifo_crtc c{crtc, pixel_bytes(crtc), ratio(uint32_t(std::max(crtc->base.mode.clock, 0)), 1000), 0, 0, 0};
    const uint32_t hdisplay = uint32_t(std::max(crtc->base.mode.hdisplay, 0));
    c.stop = std::min(hdisplay * c.pixel_bytes / FIFO_OCTAWORD, max_stop_req);
    c.start = rdev->family == CHIP_R350 && c.stop > R350_START_LEAD_FROM ? c.stop - R350_START_LEAD : c.stop;
    c.drain = div(c.pix_clk, make(FIFO_OCTAWORD / c.pixel_bytes));
    return c;
}

uint32_t buffer_cntl(uint32_t old, const fifo_crtc& c, uint32_t critical)
{
    uint32_t v = GRPH_STOP_REQ.set(GRPH_START_REQ.set(old, c.start), c.stop);
    v &= ~(GRPH_CRITICAL_POINT.mask() | GRPH_CRITICAL_CNTL.mask() | GRPH_CRITICAL_AT_SOF.mask() | GRPH_STOP_CNTL.mask());
    return v | GRPH_BUFFER_SIZE.mask() | GRPH_CRITICAL_POINT.make(critical);
}

}  // namespace

void r100_bandwidth_update(vazodu_device* rdev)
{
    if (!rdev->mode_info.mode_config_initialized)
        return;
    vazodu_update_display_priority(rdev);
    const uint32_t family = rdev->family;
    const bool priority2 = rdev->disp_priority == 2;
    vazodu_crtc* crtc0 = vazodu_bandwidth_crtc(rdev, 0);
    vazodu_crtc* crtc1 = vazodu_bandwidth_crtc(rdev, 1);

    if (priority2 && r300_to_rs480(family)) {
        const uint32_t set = (crtc1 ? MC_DISP1_PRIORITY : 0) | (crtc0 ? MC_DISP0_PRIORITY : 0);
        wreg_mask(rdev, MC_INIT_MISC_LAT_TIMER, MC_DISP_PRIORITY.mask(), set);
    }

    const uint32_t max_stop_req =
        (family >= CHIP_RV100 && family <= CHIP_RS200) || (family >= CHIP_RV250 && family <= CHIP_RV280)
            ? STOP_REQ_MAX_SMALL
            : STOP_REQ_MAX;
    fifo_crtc c0{}, c1{};
    if (crtc0)
        c0 = fifo_of(rdev, crtc0, max_stop_req);
    if (crtc1)
        c1 = fifo_of(rdev, crtc1, max_stop_req);

    const bool ddr = rdev->mc.vram_is_ddr;
    const uint32_t width = rdev->mc.vram_width;
    const uint32_t mem_bw = mul(rdev->pm.mclk * (width / 8) * (ddr ? 2 : 1), MEM_EFFICIENCY);
    const uint32_t peak = c0.pix_clk * c0.pixel_bytes + c1.pix_clk * c1.pixel_bytes;
    if (peak >= mem_bw)
        print_log("DRM Error You may not have enough display bandwidth for current mode\n"
                  "If you have flickering problem, try to lower resolution, refresh rate, or color depth\n");

    const display_latency latency = memory_latency(rdev);

    // A critical point the FIFO cannot hold above its stop level, and any
    // under the display's constant priority, is left to the stop level.
    auto clip = [&](uint32_t critical) {
        return priority2 || critical + CRITICAL_MARGIN > max_stop_req ? 0 : critical;
    };

    uint32_t crit_ff = 0;
    if (crtc0) {
        crit_ff = latency.known ? mul(c0.drain, latency.ns) + HALF : 0;
        uint32_t critical = clip(latency.known ? trunc(crit_ff) : BEYOND_FIFO);
        if (critical == 0 && crtc1 && family == CHIP_R300)
            critical = R300_MIN_CRITICAL;
        wreg(rdev, GRPH_BUFFER_CNTL, buffer_cntl(rreg(rdev, GRPH_BUFFER_CNTL), c0, critical));
    }

    if (crtc1) {
        uint32_t critical2 = 0;
        if (family != CHIP_RS100 && family != CHIP_RS200) {
            const uint32_t read_return = std::min(rdev->pm.sclk, rdev->pm.mclk * ((width * ddr + 1) / 128));
            // The first CRTC's FIFO refills at the read return less its own
            // drain; with nothing to spare the drop never ends.
            const bool drop_unbounded = crtc0 && read_return == c0.drain;
            const uint32_t drop = crtc0 && !drop_unbounded ? div(crit_ff, read_return - c0.drain) : 0;
            const bool known = latency.known && !drop_unbounded;
            critical2 = clip(known ? trunc(mul(c1.drain, 2 * latency.ns + drop) + HALF) : BEYOND_FIFO);
        }
        if (critical2 == 0 && family == CHIP_R300)
            critical2 = R300_MIN_CRITICAL;
        wreg(rdev, GRPH2_BUFFER_CNTL, buffer_cntl(rreg(rdev, GRPH2_BUFFER_CNTL), c1, critical2));
        if (family == CHIP_RS400 || family == CHIP_RS480)
            for (uint32_t i = 0; i < 4; i++)
                wreg(rdev, DISP_REQUEST[i], IGP_DISP_REQUEST[i]);
    }

    for (vazodu_crtc* c : {crtc0, crtc1})
        if (c)
            c->lb_vblank_lead_lines = vazodu_lb_vblank_lead_lines(c->base.mode.crtc_hdisplay);
}
