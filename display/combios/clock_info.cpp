// The legacy BIOS's clock facts: the pixel, engine and memory PLLs' limits
// and the default clocks (PLL table), and whether an integrated chip has
// sideport memory.
#include "device/vazodu.h"
#include "display/combios/combios_layout.h"
#include "display/combios/image.h"
#include "display/legacy_bios.h"
#include "display/outputs.h"

namespace {

using namespace combios;

constexpr uint32_t DEFAULT_CLOCK = 20000;        // 10 kHz
constexpr uint32_t DEFAULT_MAX_PIXEL_CLOCK = 35000;
constexpr uint32_t DEFAULT_PLL_IN_MIN = 40;
constexpr uint32_t DEFAULT_PLL_IN_MAX = 500;

// Where a PLL's fields sit in the table, and from which revision its input
// limits are there.
struct pll_place {
    uint32_t at;            // reference frequency, divider, output min and max follow
    uint32_t input_at;
    int input_from;
};
constexpr pll_place P1PLL{14, 54, PLL_INFO_P1PLL_INPUT_FROM};
constexpr pll_place SPLL{26, 72, PLL_INFO_SPLL_MPLL_INPUT_FROM};
constexpr pll_place MPLL{38, 90, PLL_INFO_SPLL_MPLL_INPUT_FROM};

void read_pll(const byte_reader& t, int revision, const pll_place& p, vazodu_pll* pll)
{
    pll->reference_freq = t.le16(p.at);
    pll->reference_div = t.le16(p.at + 2);
    pll->pll_out_min = t.le32(p.at + 4);
    pll->pll_out_max = t.le32(p.at + 8);
    if (revision >= p.input_from) {
        pll->pll_in_min = t.le32(p.input_at);
        pll->pll_in_max = t.le32(p.input_at + 4);
    } else {
        pll->pll_in_min = DEFAULT_PLL_IN_MIN;
        pll->pll_in_max = DEFAULT_PLL_IN_MAX;
    }
}

}  // namespace

bool vazodu_combios_get_clock_info(vazodu_device* rdev)
{
    const byte_reader t = table(rdev, vazodu_combios_get_table_offset(rdev, PLL_INFO));
    if (t.empty())
        return false;
    const int revision = static_cast<int8_t>(t.u8(0));
    vazodu_pll p1{}, spll{}, mpll{};
    read_pll(t, revision, P1PLL, &p1);
    read_pll(t, revision, SPLL, &spll);
    read_pll(t, revision, MPLL, &mpll);
    const uint32_t mclk = t.le16(8);
    const uint32_t sclk = t.le16(10);
    const uint32_t max_pixel = t.le32(22);
    // A table cut short by the image's end is no table.
    if (!t.ok())
        return false;

    vazodu_clock& c = rdev->clock;
    p1.lcd_pll_out_min = p1.pll_out_min;
    p1.lcd_pll_out_max = p1.pll_out_max;
    c.p1pll = p1;
    c.p2pll = p1;
    c.spll = spll;
    c.mpll = mpll;
    c.default_mclk = mclk ? mclk : DEFAULT_CLOCK;
    c.default_sclk = sclk ? sclk : DEFAULT_CLOCK;
    c.max_pixel_clock = max_pixel ? max_pixel : DEFAULT_MAX_PIXEL_CLOCK;
    return true;
}

bool vazodu_combios_sideport_present(vazodu_device* rdev)
{
    if (rdev->family == CHIP_RS400)
        return false;
    const byte_reader t = table(rdev, vazodu_combios_get_table_offset(rdev, INTEGRATED_SYSTEM_INFO));
    return t.has(4, 2) && t.le16(4) != 0;
}
