/*
 * Turns a PLL's divider registers into its output clock, and hooks each pixel PLL's frequency
 * counter so that a read computes the clock from the register values held at that moment.
 */
#include "sim/gpu/pll.h"

#include <vector>

#include "sim/gpu/registers.h"

namespace sim::gpu {

namespace {
constexpr uint32_t DCE4_FIRST = 39;
constexpr uint64_t FRACTION_UNITS = 1'000'000;
}  // namespace

uint32_t pll_clock(uint32_t ref_div, uint32_t fb_div, uint32_t fb_frac, uint32_t post_div, uint32_t control)
{
    using namespace pll_regs;
    // Fixed point in millionths: a whole part of 40 with fb_frac 500000 gives 40500000. The
    // denominator carries the same scale, so it cancels out.
    const uint64_t fb = FB_DIV.get(fb_div) * FRACTION_UNITS + fb_frac % FRACTION_UNITS;
    const uint64_t den = uint64_t(ref_div) * post_div * FRACTION_UNITS;
    if (PLL_RESET.get(control) || !fb || !den)
        return 0;
    return static_cast<uint32_t>((CRYSTAL_10KHZ * fb + den / 2) / den);
}

void install_pixel_plls(register_file& r, uint32_t family)
{
    using namespace pll_regs;
    const std::vector<ppll_block> blocks = family >= DCE4_FIRST
                                               ? std::vector<ppll_block>{dce4::PPLL1, dce4::PPLL2, dce4::PPLL0}
                                               : std::vector<ppll_block>{avivo::PPLL1, avivo::PPLL2};
    for (const ppll_block& b : blocks) {
        // A PLL comes up held in reset.
        r.set(b.control, PLL_RESET.mask());
        // The block is captured by value because the vector ends with this function; the register
        // file is captured by reference.
        r.on_read(b.freq_counter, [&r, b]() {
            return pll_clock(r.get(b.ref_div), r.get(b.fb_div), r.get(b.fb_frac), r.get(b.post_div), r.get(b.control));
        });
    }
}

}  // namespace sim::gpu
