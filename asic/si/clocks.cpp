// Small SI slots around the clocks: the info request's register whitelist,
// the reference clock, the GPU clock counter, the temperature sensor, and
// the two video PLLs: UVD's behind direct registers, VCE's behind the SMC's
// index/data pair, both reprogrammed through their bypass by one sequence.
#include "asic/si/si.h"

#include "asic/evergreen/evergreen.h"
#include "asic/ni/ni.h"
#include "asic/r600/r600.h"
#include "asic/si/regs.h"
#include "device/uvd.h"
#include "device/vazodu.h"
#include "host/lib/errno.h"
#include "host/time.h"

namespace {

using namespace si;

// The divider search both PLLs use.
constexpr uint32_t VCO_MIN = 125000, VCO_MAX = 250000;   // 10 kHz units
constexpr uint32_t FB_FACTOR = 16384, FB_MASK = 0x03FFFFFF;
constexpr uint32_t PD_MIN = 0, PD_MAX = 128, PD_EVEN = 5;

constexpr uint32_t SOURCES_BYPASS = 1;
constexpr uint32_t SOURCES_UPLL = 2;
constexpr uint32_t SOURCES_VCEPLL = 16;

// One video PLL: its registers, how they are reached, and where the two
// differ.
struct video_pll {
    vazodu_pll_access io;
    uint32_t cntl, cntl2, cntl3, cntl5, spread;
    uint32_t cntl4;          // the high-divider spare bit's register; 0: none
    uint32_t sources_on;     // the clocks' source once the PLL runs
    bool sleep_when_off;     // a zero clock also puts the PLL to sleep
    bool pulse_sleep;        // the sleep bit set before it is cleared at the restart
};

constexpr video_pll UVD_PLL{
    {[](vazodu_device* rdev, uint32_t reg) { return rreg(rdev, reg32{reg}); },
     [](vazodu_device* rdev, uint32_t reg, uint32_t v) { wreg(rdev, reg32{reg}, v); }},
    CG_UPLL_FUNC_CNTL.offset, CG_UPLL_FUNC_CNTL_2.offset, CG_UPLL_FUNC_CNTL_3.offset, CG_UPLL_FUNC_CNTL_5.offset,
    CG_UPLL_SPREAD_SPECTRUM.offset, CG_UPLL_FUNC_CNTL_4.offset, SOURCES_UPLL, false, false,
};

constexpr video_pll VCE_PLL{
    {trinity_smc_rreg, trinity_smc_wreg},
    CG_VCEPLL_FUNC_CNTL, CG_VCEPLL_FUNC_CNTL_2, CG_VCEPLL_FUNC_CNTL_3, CG_VCEPLL_FUNC_CNTL_5,
    CG_VCEPLL_SPREAD_SPECTRUM, 0, SOURCES_VCEPLL, true, true,
};

class pll_writer {
public:
    pll_writer(vazodu_device* rdev, const video_pll& pll) : rdev_(rdev), pll_(pll) {}
    void set(uint32_t reg, field f, uint32_t value) const
    {
        pll_.io.write(rdev_, reg, f.set(pll_.io.read(rdev_, reg), value));
    }
    void sources(uint32_t select) const
    {
        set(pll_.cntl2, PLL_SEL_A, select);
        set(pll_.cntl2, PLL_SEL_B, select);
    }
    int handshake() const { return vazodu_pll_send_ctlreq(rdev_, pll_.io, pll_.cntl); }

private:
    vazodu_device* rdev_;
    const video_pll& pll_;
};

int set_video_clocks(vazodu_device* rdev, const video_pll& pll, uint32_t clk_a, uint32_t clk_b)
{
    const pll_writer w(rdev, pll);
    // The clocks run from the bypass while the PLL is reprogrammed.
    w.sources(SOURCES_BYPASS);
    w.set(pll.cntl, PLL_BYPASS_EN, 1);
    if (!clk_a || !clk_b) {
        if (pll.sleep_when_off)
            w.set(pll.cntl, PLL_SLEEP, 1);
        return 0;
    }
    uint32_t fb_div = 0, div_a = 0, div_b = 0;
    int r = vazodu_uvd_calc_upll_dividers(rdev, clk_a, clk_b, VCO_MIN, VCO_MAX, FB_FACTOR, FB_MASK, PD_MIN, PD_MAX,
                                          PD_EVEN, &fb_div, &div_a, &div_b);
    if (r)
        return r;

    w.set(pll.cntl5, PLL_RESET_ANTI_MUX, 0);
    w.set(pll.cntl, PLL_VCO_MODE, 3);
    if (pll.pulse_sleep)
        w.set(pll.cntl, PLL_SLEEP, 1);
    w.set(pll.cntl, PLL_SLEEP, 0);
    w.set(pll.cntl, PLL_RESET, 0);
    sleep_ms(1);
    r = w.handshake();
    if (r)
        return r;

    w.set(pll.cntl, PLL_RESET, 1);
    w.set(pll.spread, SSEN, 0);
    w.set(pll.cntl3, PLL_FB_DIV, fb_div);
    w.set(pll.cntl, PLL_REF_DIV, 0);
    if (pll.cntl4)
        w.set(pll.cntl4, UPLL_SPARE_ISPARE9, fb_div >= UPLL_FB_DIV_HIGH);
    w.set(pll.cntl2, PLL_PDIV, (div_a | div_b << 8) & PLL_PDIV_MASK);
    sleep_ms(15);
    w.set(pll.cntl, PLL_RESET, 0);
    sleep_ms(15);
    w.set(pll.cntl, PLL_BYPASS_EN, 0);
    r = w.handshake();
    if (r)
        return r;
    w.sources(pll.sources_on);
    sleep_ms(100);
    return 0;
}

}  // namespace

int si_read_info_register(vazodu_device* rdev, uint32_t reg, uint32_t* val)
{
    // The status registers of the bus managers, the graphics engine, both
    // DMA engines and the UVD block.
    static constexpr uint32_t READABLE[] = {0xE50, 0xEC4, 0x8008, 0x8010, 0x8014, 0x8018, 0xD034, 0xD834, 0xF6BC};
    return read_whitelisted(rdev, READABLE, reg, val);
}

uint32_t si_get_ref_clock(vazodu_device* rdev)
{
    if (MUX_TCLK_TO_XCLK.get(rreg(rdev, CG_CLKPIN_CNTL_2)))
        return TCLK_REF_CLOCK;
    const uint32_t reference = rdev->clock.spll.reference_freq;
    return XTALIN_DIVIDE.get(rreg(rdev, CG_CLKPIN_CNTL)) ? reference / 4 : reference;
}

uint64_t si_get_gpu_clock_counter(vazodu_device* rdev)
{
    return r600_read_gpu_clock_counter(rdev, RLC_CAPTURE_GPU_CLOCK_COUNT, RLC_GPU_CLOCK_COUNT_LSB,
                                       RLC_GPU_CLOCK_COUNT_MSB);
}

int si_get_temperature(vazodu_device* rdev)
{
    return static_cast<int>(CTF_TEMP.get(rreg(rdev, CG_MULT_THERMAL_STATUS))) * 1000;
}

int si_set_uvd_clocks(vazodu_device* rdev, uint32_t vclk, uint32_t dclk)
{
    return set_video_clocks(rdev, UVD_PLL, vclk, dclk);
}

int si_set_vce_clocks(vazodu_device* rdev, uint32_t evclk, uint32_t ecclk)
{
    return set_video_clocks(rdev, VCE_PLL, evclk, ecclk);
}
