// The UPLL that clocks the video engines: the search for its feedback and
// post dividers, and the control-request handshake the families' clock code
// runs after reprogramming it.
#include "device/uvd.h"
#include "device/uvd_regs.h"
#include "device/vazodu.h"
#include "host/lib/errno.h"
#include "host/log.h"
#include "host/time.h"

namespace {

constexpr uint32_t VCO_STEP = 100;              // 10 kHz units
constexpr uint32_t NO_SCORE = 0xFFFFFFFF;
constexpr uint32_t CTLREQ_SETTLE_US = 10000;
constexpr uint32_t CTLREQ_POLLS = 100;
constexpr uint32_t CTLREQ_POLL_US = 10000;

// The post divider that brings the VCO down to at most the target, within
// the divider's lower bound, rounded up to even above `pd_even`.
uint32_t post_divider(uint32_t vco, uint32_t target, uint32_t pd_min, uint32_t pd_even)
{
    uint32_t post = vco / target;
    if (post < pd_min)
        post = pd_min;
    if (vco / post > target)
        post++;
    if (post > pd_even && (post & 1))
        post++;
    return post;
}

}  // namespace

int vazodu_uvd_calc_upll_dividers(vazodu_device* rdev, uint32_t vclk, uint32_t dclk, uint32_t vco_min,
                                  uint32_t vco_max, uint32_t fb_factor, uint32_t fb_mask, uint32_t pd_min,
                                  uint32_t pd_max, uint32_t pd_even, uint32_t* optimal_fb_div,
                                  uint32_t* optimal_vclk_div, uint32_t* optimal_dclk_div)
{
    const uint32_t ref_freq = rdev->clock.spll.reference_freq;
    // Nothing to divide by: a clock of 0 is the caller's "off", which it
    // handles without dividers, and a board without a reference clock has none.
    if (!ref_freq || !vclk || !dclk)
        return -EINVAL;
    uint32_t vco = vclk > dclk ? vclk : dclk;
    if (vco < vco_min)
        vco = vco_min;
    if (vco > vco_max)
        return -EINVAL;
    uint32_t best = NO_SCORE;
    for (; vco <= vco_max; vco += VCO_STEP) {
        const uint64_t fb_div = uint64_t(vco) * fb_factor / ref_freq;
        if (fb_div > fb_mask)
            break;
        const uint32_t vclk_div = post_divider(vco, vclk, pd_min, pd_even);
        const uint32_t dclk_div = post_divider(vco, dclk, pd_min, pd_even);
        if (vclk_div > pd_max || dclk_div > pd_max)
            break;
        const uint32_t score = (vclk - vco / vclk_div) + (dclk - vco / dclk_div);
        if (score < best) {
            *optimal_fb_div = static_cast<uint32_t>(fb_div) & fb_mask;
            *optimal_vclk_div = vclk_div;
            *optimal_dclk_div = dclk_div;
            best = score;
            if (!score)
                return 0;
        }
        if (vco_max - vco < VCO_STEP)
            break;
    }
    return best == NO_SCORE ? -EINVAL : 0;
}

int vazodu_uvd_send_upll_ctlreq(vazodu_device* rdev, reg32 cg_upll_func_cntl)
{
    static constexpr vazodu_pll_access DIRECT{
        [](vazodu_device* d, uint32_t reg) { return rreg(d, reg32{reg}); },
        [](vazodu_device* d, uint32_t reg, uint32_t value) { wreg(d, reg32{reg}, value); },
    };
    return vazodu_pll_send_ctlreq(rdev, DIRECT, cg_upll_func_cntl.offset);
}

int vazodu_pll_send_ctlreq(vazodu_device* rdev, const vazodu_pll_access& io, uint32_t cntl)
{
    using namespace upll;
    const auto update = [&](field f, uint32_t v) { io.write(rdev, cntl, f.set(io.read(rdev, cntl), v)); };
    update(UPLL_CTLREQ, 0);
    delay_us(CTLREQ_SETTLE_US);
    update(UPLL_CTLREQ, 1);
    const uint32_t acks = UPLL_CTLACK.mask() | UPLL_CTLACK2.mask();
    bool acked = false;
    for (uint32_t i = 0; i < CTLREQ_POLLS && !acked; ++i) {
        acked = (io.read(rdev, cntl) & acks) == acks;
        if (!acked)
            delay_us(CTLREQ_POLL_US);
    }
    update(UPLL_CTLREQ, 0);
    if (!acked) {
        print_log("DRM Error Timeout setting UVD clocks!\n");
        return -ETIMEDOUT;
    }
    return 0;
}
