// The RV7xx clocks and sensors: the UVD PLL, the reference clock, the die
// temperature, the engine clock's bypass, and the page copy on the DMA ring.
#include "asic/r600/dma_regs.h"
#include "asic/r600/r600.h"
#include "asic/rv770/regs.h"
#include "asic/rv770/rv770.h"
#include "device/uvd.h"
#include "host/log.h"
#include "host/time.h"

using namespace rv770;

namespace {

constexpr uint32_t CLKS_FROM_BCLK = 0x21;
constexpr uint32_t CLKS_FROM_UPLL = 0x42;
constexpr uint32_t VCO_MIN = 50000;
constexpr uint32_t VCO_MAX = 160000;
constexpr uint32_t VCO_FACTOR = 43663;
// Bit 0 lies outside this mask. rv770_set_uvd_clocks sets that bit itself once the dividers are
// known.
constexpr uint32_t FB_MASK = 0x03FFFFFE;
constexpr uint32_t PD_MIN = 1;
constexpr uint32_t PD_MAX = 30;
constexpr uint32_t PD_ANY_PARITY = 0xFFFFFFFF;   // no divider is forced even
constexpr uint32_t FB_DIV_WHILE_RELOCKING = 0x50000;
constexpr uint32_t RELOCK_US = 15000;
constexpr uint32_t SWITCH_SETTLE_US = 100000;

constexpr uint32_t XTAL_REFERENCE = 1000;   // 10 MHz in 10 kHz units
constexpr int SATURATED_MILLIDEGREES = 127500;
constexpr int MILLIDEGREES_PER_STEP = 500;

// Splits a divider into two halves that add up to it, with the odd one going to the low half: 8
// gives 4 and 4, 7 gives 3 and 4.
uint32_t divider_halves(uint32_t div, field hi, field lo)
{
    return hi.make(div / 2) | lo.make(div / 2 + (div & 1));
}

uint32_t lo32(uint64_t v) { return static_cast<uint32_t>(v); }
// With lo32 this covers a 40-bit address: 0x1234567890 splits into 0x34567890 and 0x12. Bits from
// 40 up are dropped.
uint32_t hi8(uint64_t v) { return static_cast<uint32_t>(v >> 32) & 0xFF; }

}  // namespace

// Parks the UVD clocks on the bus clock, reprograms the PLL in bypass and moves the clocks over as
// the last step. An error return on the way therefore leaves them on the bus clock. RV740 takes
// the Evergreen routine instead.
int rv770_set_uvd_clocks(vazodu_device* rdev, uint32_t vclk, uint32_t dclk)
{
    if (rdev->family == CHIP_RV740)
        return evergreen_set_uvd_clocks(rdev, vclk, dclk);

    // The clocks run from the bus clock while the PLL changes.
    wreg_mask(rdev, CG_UPLL_FUNC_CNTL_2, UPLL_CLK_SEL.mask(), UPLL_CLK_SEL.make(CLKS_FROM_BCLK));
    // A 0 for either clock means UVD is off: the PLL goes to sleep, the clocks stay on the bus
    // clock, and this counts as success.
    if (!vclk || !dclk) {
        wreg_mask(rdev, CG_UPLL_FUNC_CNTL, 0, UPLL_SLEEP.mask());
        return 0;
    }
    uint32_t fb_div, vclk_div, dclk_div;
    int r = vazodu_uvd_calc_upll_dividers(rdev, vclk, dclk, VCO_MIN, VCO_MAX, VCO_FACTOR, FB_MASK, PD_MIN, PD_MAX,
                                          PD_ANY_PARITY, &fb_div, &vclk_div, &dclk_div);
    if (r)
        return r;
    fb_div |= 1;
    // The fields take the divider less one: 8 is written as 7, in halves of 3 and 4. PD_MIN of 1
    // keeps this from wrapping below 0.
    vclk_div -= 1;
    dclk_div -= 1;

    // A stand-by feedback divider for the first control request; the computed one follows once the
    // PLL is in reset.
    wreg_mask(rdev, CG_UPLL_FUNC_CNTL_3, UPLL_FB_DIV.mask(), UPLL_FB_DIV.make(FB_DIV_WHILE_RELOCKING));
    wreg_mask(rdev, CG_UPLL_FUNC_CNTL, UPLL_RESET.mask() | UPLL_SLEEP.mask(), UPLL_BYPASS_EN.mask());
    wreg_mask(rdev, CG_UPLL_FUNC_CNTL_3, 0, UPLL_FB_DIV_EN.mask());
    r = vazodu_uvd_send_upll_ctlreq(rdev, CG_UPLL_FUNC_CNTL);
    if (r)
        return r;
    // Reset is held while the reference, output and feedback dividers change, and for 15 ms after
    // the last of them.
    wreg_mask(rdev, CG_UPLL_FUNC_CNTL, 0, UPLL_RESET.mask());
    wreg_mask(rdev, CG_UPLL_FUNC_CNTL, UPLL_REF_DIV.mask(), UPLL_REF_DIV.make(1));
    const uint32_t dividers = divider_halves(vclk_div, UPLL_SW_HILEN, UPLL_SW_LOLEN)
                              | divider_halves(dclk_div, UPLL_SW_HILEN2, UPLL_SW_LOLEN2);
    wreg_mask(rdev, CG_UPLL_FUNC_CNTL_2, 0xFFFF, dividers);
    wreg_mask(rdev, CG_UPLL_FUNC_CNTL_3, UPLL_FB_DIV.mask(), UPLL_FB_DIV.make(fb_div));
    delay_us(RELOCK_US);
    wreg_mask(rdev, CG_UPLL_FUNC_CNTL, UPLL_RESET.mask(), 0);
    // Another 15 ms pass after reset is released and before bypass ends, so that the output is not
    // used while the PLL is still locking.
    delay_us(RELOCK_US);
    wreg_mask(rdev, CG_UPLL_FUNC_CNTL, UPLL_BYPASS_EN.mask(), 0);
    wreg_mask(rdev, CG_UPLL_FUNC_CNTL_3, UPLL_FB_DIV_EN.mask(), 0);
    r = vazodu_uvd_send_upll_ctlreq(rdev, CG_UPLL_FUNC_CNTL);
    if (r)
        return r;
    // Reached only when both control requests succeeded; from here the clocks come from the PLL.
    wreg_mask(rdev, CG_UPLL_FUNC_CNTL_2, UPLL_CLK_SEL.mask(), UPLL_CLK_SEL.make(CLKS_FROM_UPLL));
    delay_us(SWITCH_SETTLE_US);
    return 0;
}

// The result is in 10 kHz units. The mux bit is tested first, so the divide bit has no effect
// while it is set.
uint32_t rv770_get_ref_clock(vazodu_device* rdev)
{
    const uint32_t pins = rreg(rdev, CG_CLKPIN_CNTL);
    if (MUX_TCLK_TO_XCLK.get(pins))
        return XTAL_REFERENCE;
    if (XTALIN_DIVIDE.get(pins))
        return rdev->clock.spll.reference_freq / 4;
    return rdev->clock.spll.reference_freq;
}

// Decodes a signed reading in half-degree steps to millidegrees: 0x064 is 100 steps, or 50000, and
// 0x1F0 is -16 steps, or -8000.
int rv770_get_temperature(vazodu_device* rdev)
{
    const uint32_t t = ASIC_T.get(rreg(rdev, CG_MULT_THERMAL_STATUS));
    // Tested before the sign bit, so a reading with both bits set gives the upper limit and not a
    // negative temperature.
    if (t & 0x200)
        return SATURATED_MILLIDEGREES;
    if (t & 0x100)
        return static_cast<int>(t | ~0x1FFu) * MILLIDEGREES_PER_STEP;
    return static_cast<int>(t & 0xFF) * MILLIDEGREES_PER_STEP;
}

void rv770_set_clk_bypass_mode(vazodu_device* rdev)
{
    if (vazodu_is_igp(rdev))
        return;
    const uint32_t mux = SCLK_MUX_SEL.get(rreg(rdev, CG_SPLL_FUNC_CNTL_2));
    // Only the selector's bits are carried over from the old value. The update bit is set for this
    // write and dropped by the next one, after the wait.
    wreg(rdev, CG_SPLL_FUNC_CNTL_2, mux | SCLK_MUX_UPDATE | 1);
    // The switch goes on whether or not the PLL says it took.
    (void)vazodu_wait_reg(rdev, CG_SPLL_STATUS, SPLL_CHG_STATUS.mask(), SPLL_CHG_STATUS.mask());
    wreg(rdev, CG_SPLL_FUNC_CNTL_2, mux | 1);
    // The memory clock's selector is a different field on RV730 and RV710, so the family has to
    // pick the mask to clear.
    const bool rv730_class = rdev->family == CHIP_RV730 || rdev->family == CHIP_RV710;
    const field mclk_sel = rv730_class ? RV730_MPLL_MCLK_SEL : MPLL_MCLK_SEL;
    wreg_mask(rdev, MPLL_CNTL_MODE, mclk_sel.mask(), 0);
}

vazodu_fence* rv770_copy_dma(vazodu_device* rdev, uint64_t src, uint64_t dst, uint32_t num_gpu_pages,
                             reservation_object* resv)
{
    using namespace r600;
    // The most one packet can move: 65535 dwords are 262140 bytes, one dword short of 256 KiB.
    static constexpr uint32_t MAX_DWORDS = 0xFFFF;
    static constexpr uint32_t FENCE_DWORDS = 8;
    static constexpr r600_dma_copy_form form{
        MAX_DWORDS, DMA_COPY_LINEAR_RV770_DWORDS, FENCE_DWORDS,
        [](vazodu_ring* ring, uint64_t from, uint64_t to, uint32_t n) {
            // Each packet is five dwords: the header with the count, both low address words, then
            // both high bytes. The destination goes before the source, the reverse of the
            // parameter order.
            vazodu_ring_write(ring, dma_packet(DMA_PACKET_COPY, false, false, n));
            vazodu_ring_write(ring, lo32(to) & DMA_ADDRESS_LO_MASK);
            vazodu_ring_write(ring, lo32(from) & DMA_ADDRESS_LO_MASK);
            vazodu_ring_write(ring, hi8(to));
            vazodu_ring_write(ring, hi8(from));
        }};
    return r600_dma_copy_pages(rdev, src, dst, num_gpu_pages, resv, form);
}
