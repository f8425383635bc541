// The R600 generation's UVD clocks: VCLK and DCLK from the UPLL, reprogrammed
// through the bus clock while the PLL relocks.
#include "asic/r600/r600.h"
#include "device/uvd.h"
#include "device/uvd_regs.h"
#include "device/vazodu.h"
#include "host/time.h"

namespace {

using namespace upll;

// The UPLL's dividers and sources beside the control bits every generation shares.
constexpr field UPLL_FB_DIV{4, 12};
constexpr field UPLL_REF_DIV{16, 6};
constexpr field UPLL_REFCLK_SRC_SEL{29, 1};    // the RS780 class's reference
constexpr field UPLL_SW_HILEN{0, 4};           // R600_CG_UPLL_FUNC_CNTL_2: the VCLK divider's halves
constexpr field UPLL_SW_LOLEN{4, 4};
constexpr field UPLL_SW_HILEN2{8, 4};          // and the DCLK divider's
constexpr field UPLL_SW_LOLEN2{12, 4};
constexpr field UPLL_DIVEN_MASK{16, 2};
constexpr field UPLL_CLK_SEL{20, 10};
constexpr uint32_t CLKS_FROM_BCLK = 0x021;
constexpr uint32_t CLKS_FROM_UPLL = 0x042;
constexpr reg32 GFX_MACRO_BYPASS_CNTL{0x30C0};
constexpr field UPLL_BYPASS_CNTL{1, 1};

constexpr uint32_t REF_CLOCK_27MHZ = 10000;   // 10 kHz units, as the SPLL reports it
// The VCO range is 500 to 1600 MHz in the same 10 kHz units.
constexpr uint32_t VCO_MIN = 50000;
constexpr uint32_t VCO_MAX = 160000;
// Matches the 12-bit width of UPLL_FB_DIV, so an accepted divider fits the field.
constexpr uint32_t FB_MASK = 0xFFF;
constexpr uint32_t PD_MIN = 2;
// The largest divider whose halves fit their 4-bit fields: 30 splits into 15 and 15, while 31
// would need a low half of 16.
constexpr uint32_t PD_MAX = 30;
constexpr uint32_t PD_ANY_PARITY = 0xFFFFFFFF;   // no divider is forced even
constexpr uint32_t RELOCK_US = 15000;
constexpr uint32_t SWITCH_SETTLE_US = 100000;

bool is_rs780_class(const vazodu_device* rdev)
{
    return rdev->family == CHIP_RS780 || rdev->family == CHIP_RS880;
}

// Splits a post divider into high and low phases, the low one taking the odd count: 7 gives 3 and
// 4, 8 gives 4 and 4.
uint32_t divider_halves(uint32_t div, field hi, field lo)
{
    return hi.make(div / 2) | lo.make(div / 2 + (div & 1));
}

}  // namespace

int r600_set_uvd_clocks(vazodu_device* rdev, uint32_t vclk, uint32_t dclk)
{
    const reg32 cntl = R600_CG_UPLL_FUNC_CNTL;
    const reg32 cntl2 = R600_CG_UPLL_FUNC_CNTL_2;
    // Both clocks move to the bus clock before the PLL is touched; every early return below leaves
    // them there.
    wreg_mask(rdev, cntl2, UPLL_CLK_SEL.mask(), UPLL_CLK_SEL.make(CLKS_FROM_BCLK));
    wreg_mask(rdev, cntl, UPLL_RESET.mask() | UPLL_SLEEP.mask() | UPLL_CTLREQ.mask(), 0);
    if (is_rs780_class(rdev))
        wreg_mask(rdev, GFX_MACRO_BYPASS_CNTL, 0, UPLL_BYPASS_CNTL.mask());
    // A zero for either clock means UVD is off: the PLL is put to sleep and the call succeeds.
    if (!vclk || !dclk) {
        wreg_mask(rdev, cntl, 0, UPLL_SLEEP.mask());
        return 0;
    }
    // The field holds one less than the real divider, hence ref_div + 1 in the calculation. A
    // reported 10000 is 100 MHz, and divided by 35 gives about 2.86 MHz.
    const uint32_t ref_div = rdev->clock.spll.reference_freq == REF_CLOCK_27MHZ ? 34 : 4;
    uint32_t fb_div, vclk_div, dclk_div;
    int r = vazodu_uvd_calc_upll_dividers(rdev, vclk, dclk, VCO_MIN, VCO_MAX, ref_div + 1, FB_MASK, PD_MIN, PD_MAX,
                                          PD_ANY_PARITY, &fb_div, &vclk_div, &dclk_div);
    if (r)
        return r;
    // These three families take half the computed feedback divider, 201 becoming 100; the others
    // take it with the low bit set, 200 becoming 201.
    if (rdev->family == CHIP_RV670 || rdev->family == CHIP_RV620 || rdev->family == CHIP_RV635)
        fb_div >>= 1;
    else
        fb_div |= 1;
    r = vazodu_uvd_send_upll_ctlreq(rdev, cntl);
    if (r)
        return r;
    // Reset is held while the dividers change, so the PLL does not run on a half-written set.
    wreg_mask(rdev, cntl, 0, UPLL_RESET.mask() | (is_rs780_class(rdev) ? UPLL_REFCLK_SRC_SEL.mask() : 0));
    wreg_mask(rdev, cntl, UPLL_FB_DIV.mask() | UPLL_REF_DIV.mask(), UPLL_FB_DIV.make(fb_div) | UPLL_REF_DIV.make(ref_div));
    const uint32_t dividers = divider_halves(vclk_div, UPLL_SW_HILEN, UPLL_SW_LOLEN)
                              | divider_halves(dclk_div, UPLL_SW_HILEN2, UPLL_SW_LOLEN2) | UPLL_DIVEN_MASK.mask();
    // The clear mask covers both dividers and their enables, so no bits of an earlier setting
    // survive.
    const uint32_t divider_bits = UPLL_SW_HILEN.mask() | UPLL_SW_LOLEN.mask() | UPLL_SW_HILEN2.mask()
                                  | UPLL_SW_LOLEN2.mask() | UPLL_DIVEN_MASK.mask();
    wreg_mask(rdev, cntl2, divider_bits, dividers);
    delay_us(RELOCK_US);
    wreg_mask(rdev, cntl, UPLL_RESET.mask(), 0);
    // The first wait passes with reset held, this one after its release, giving the PLL time to
    // lock.
    delay_us(RELOCK_US);
    wreg_mask(rdev, cntl, UPLL_BYPASS_EN.mask(), 0);
    if (is_rs780_class(rdev))
        wreg_mask(rdev, GFX_MACRO_BYPASS_CNTL, UPLL_BYPASS_CNTL.mask(), 0);
    r = vazodu_uvd_send_upll_ctlreq(rdev, cntl);
    if (r)
        return r;
    // The clocks return to the PLL only once the second control request has succeeded. With the
    // settling time below, a full change blocks for at least 130 ms.
    wreg_mask(rdev, cntl2, UPLL_CLK_SEL.mask(), UPLL_CLK_SEL.make(CLKS_FROM_UPLL));
    delay_us(SWITCH_SETTLE_US);
    return 0;
}
