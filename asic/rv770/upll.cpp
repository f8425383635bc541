// The UVD clocks of the RV740 and the discrete Evergreen chips: VCLK and
// DCLK from the UPLL, run from the bypass while it relocks.
#include "asic/rv770/rv770.h"
#include "asic/rv770/upll_regs.h"
#include "device/uvd.h"
#include "device/vazodu.h"
#include "host/time.h"

using namespace rv740_upll;

// The clock sources return to the PLL only in the last register write, so an error return at any
// step leaves the bypass selected.
int evergreen_set_uvd_clocks(vazodu_device* rdev, uint32_t vclk, uint32_t dclk)
{
    // Reads the register back each time, so the fields not named keep their values.
    auto update = [rdev](reg32 r, field f, uint32_t value) { wreg(rdev, r, f.set(rreg(rdev, r), value)); };
    // Run the clocks from the bypass while the PLL is reprogrammed.
    update(CG_UPLL_FUNC_CNTL_2, UPLL_CLK_SOURCES, UPLL_SOURCES_BYPASS);
    update(CG_UPLL_FUNC_CNTL, UPLL_BYPASS_EN, 1);
    // One zero clock is enough to put the whole PLL to sleep, since both outputs come from it.
    if (!vclk || !dclk) {
        update(CG_UPLL_FUNC_CNTL, UPLL_SLEEP, 1);
        return 0;
    }
    uint32_t fb_div = 0, vclk_div = 0, dclk_div = 0;
    // The search runs before the PLL's own settings change, so clocks it refuses leave the old
    // dividers in place.
    int r = vazodu_uvd_calc_upll_dividers(rdev, vclk, dclk, 125000, 250000, 16384, 0x03FFFFFF, 0, 128, 5, &fb_div,
                                          &vclk_div, &dclk_div);
    if (r)
        return r;
    update(CG_UPLL_FUNC_CNTL, UPLL_VCO_MODE, 1);
    update(CG_UPLL_FUNC_CNTL, UPLL_SLEEP, 1);
    update(CG_UPLL_FUNC_CNTL, UPLL_SLEEP, 0);
    update(CG_UPLL_FUNC_CNTL, UPLL_RESET, 0);
    sleep_ms(1);
    r = vazodu_uvd_send_upll_ctlreq(rdev, CG_UPLL_FUNC_CNTL);
    if (r)
        return r;
    // The PLL is held in reset while its dividers change, and released only after they have had
    // time to settle.
    update(CG_UPLL_FUNC_CNTL, UPLL_RESET, 1);
    update(CG_UPLL_SPREAD_SPECTRUM, UPLL_SSEN, 0);
    update(CG_UPLL_FUNC_CNTL_3, UPLL_FB_DIV, fb_div);
    update(CG_UPLL_FUNC_CNTL, UPLL_REF_DIV, 0);
    // The comparison gives the bit directly: 307199 clears it, 307200 sets it.
    update(CG_UPLL_FUNC_CNTL_4, UPLL_SPARE_ISPARE9, fb_div >= UPLL_FB_DIV_ISPARE9_MIN);
    // Both dividers go out in one write: 4 and 6 give 0x0604 in the low bits, with the bypass
    // selection above them kept.
    const uint32_t dividers = UPLL_PDIV_B.set(UPLL_PDIV_A.set(rreg(rdev, CG_UPLL_FUNC_CNTL_2), vclk_div), dclk_div);
    wreg(rdev, CG_UPLL_FUNC_CNTL_2, dividers);
    sleep_ms(15);
    update(CG_UPLL_FUNC_CNTL, UPLL_RESET, 0);
    sleep_ms(15);
    update(CG_UPLL_FUNC_CNTL, UPLL_BYPASS_EN, 0);
    r = vazodu_uvd_send_upll_ctlreq(rdev, CG_UPLL_FUNC_CNTL);
    if (r)
        return r;
    update(CG_UPLL_FUNC_CNTL_2, UPLL_CLK_SOURCES, UPLL_SOURCES_PLL);
    sleep_ms(100);
    return 0;
}
