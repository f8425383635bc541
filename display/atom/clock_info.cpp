/*
 * Reads the firmware-info table into a local copy of the device's clock record and stores that
 * copy back only after one check that the reads stayed inside the table. The table's reader
 * remembers a failed read, so fields are taken one after another without a test at each. Several
 * values that come out zero are replaced by fixed ones, some chosen by chip family. Order matters:
 * the first pixel PLL is complete before it is copied to the others, and the display clock is
 * settled before the VCO frequency is taken from it.
 */
#include "display/atom/clock_info.h"

#include "device/vazodu.h"
#include "display/atom/atom_bytecode.h"
#include "display/atom/data_table.h"

namespace {

// Firmware-info fields, from the table's start; clocks in 10 kHz.
constexpr reg32 FW_DEFAULT_ENGINE_CLOCK{8};
constexpr reg32 FW_DEFAULT_MEMORY_CLOCK{12};
constexpr reg32 FW_GPU_PLL_OUTPUT{20};
constexpr reg32 FW_MAX_ENGINE_PLL_OUTPUT{24};
constexpr reg32 FW_MAX_MEMORY_PLL_OUTPUT{28};
constexpr reg32 FW_MAX_PIXEL_PLL_OUTPUT{32};
constexpr reg32 FW_DEFAULT_DISPCLK{40};
constexpr reg16 FW_LCD_MIN_PIXEL_PLL_MHZ{48};
constexpr reg16 FW_LCD_MAX_PIXEL_PLL_MHZ{50};
constexpr reg32 FW_MIN_PIXEL_PLL_OUTPUT{56};
constexpr reg16 FW_MIN_ENGINE_PLL_INPUT{60};
constexpr reg16 FW_MAX_ENGINE_PLL_INPUT{62};
constexpr reg16 FW_MIN_ENGINE_PLL_OUTPUT{64};
constexpr reg16 FW_MIN_MEMORY_PLL_INPUT{66};
constexpr reg16 FW_MAX_MEMORY_PLL_INPUT{68};
constexpr reg16 FW_MIN_MEMORY_PLL_OUTPUT{70};
constexpr reg16 FW_MAX_PIXEL_CLOCK{72};
constexpr reg16 FW_MIN_PIXEL_PLL_INPUT{74};
constexpr reg16 FW_MAX_PIXEL_PLL_INPUT{76};
constexpr reg16 FW_MIN_PIXEL_PLL_OUTPUT_OLD{78};
constexpr reg16 FW_CAPABILITY{80};
constexpr reg16 FW_REFERENCE_CLOCK{82};
constexpr reg16 FW_MEMORY_REFERENCE_CLOCK{84};
constexpr reg16 FW_DP_EXT_CLOCK{86};

// The integrated-system info's GPU PLL output (IGP families 44 to 46).
constexpr reg32 IGP_BOOTUP_UMA_CLOCK{8};

// In MHz these are 200, 648, 400 and 3600; each stands in where the value read or derived is zero.
constexpr uint32_t PLL_OUT_MIN_LEGACY = 20000;
constexpr uint32_t PLL_OUT_MIN = 64800;
constexpr uint32_t MAX_PIXEL_CLOCK_FALLBACK = 40000;
constexpr uint32_t VCO_FALLBACK = 360000;

// Passes 1.1 to 1.4 and 2.1 to 2.2. The fixed offsets above serve both major revisions, so a
// revision added here must keep its fields at those places.
bool known_revision(uint8_t frev, uint8_t crev)
{
    return (frev == 1 && crev >= 1 && crev <= 4) || (frev == 2 && crev >= 1 && crev <= 2);
}

// Zero means the table gives no minimum: a family after CHIP_RS480 then gets 64800, while a
// nonzero value is returned as it is.
uint32_t out_min(const vazodu_device* rdev, uint32_t v)
{
    return v ? v : rdev->family <= CHIP_RS480 ? PLL_OUT_MIN_LEGACY : PLL_OUT_MIN;
}

}  // namespace

bool vazodu_atom_get_clock_info(vazodu_device* rdev)
{
    atom_interp_context* ctx = atom_context_of(rdev);
    atom_data_view fw;
    if (!atom_data_table(ctx, atom::DATA_FIRMWARE_INFO, &fw))
        return false;
    if (!known_revision(fw.frev, fw.crev)) {
        atom_unknown_revision(fw.frev, fw.crev);
        return false;
    }
    const byte_reader& t = fw.table;
    // Filling a copy leaves rdev->clock untouched on failure, and members not set below keep the
    // values they had.
    vazodu_clock c = rdev->clock;
    const uint16_t reference = t.le(FW_REFERENCE_CLOCK);

    vazodu_pll& p1 = c.p1pll;
    p1.reference_freq = reference;
    p1.reference_div = 0;
    p1.pll_out_min = fw.crev < 2 ? t.le(FW_MIN_PIXEL_PLL_OUTPUT_OLD) : t.le(FW_MIN_PIXEL_PLL_OUTPUT);
    p1.pll_out_max = t.le(FW_MAX_PIXEL_PLL_OUTPUT);
    p1.lcd_pll_out_min = p1.pll_out_min;
    p1.lcd_pll_out_max = p1.pll_out_max;
    // These limits are in MHz, so 650 becomes 65000 in 10 kHz units. A zero keeps the general
    // limit copied just above.
    if (fw.crev >= 4) {
        if (const uint16_t mhz = t.le(FW_LCD_MIN_PIXEL_PLL_MHZ))
            p1.lcd_pll_out_min = mhz * 100u;
        if (const uint16_t mhz = t.le(FW_LCD_MAX_PIXEL_PLL_MHZ))
            p1.lcd_pll_out_max = mhz * 100u;
    }
    p1.pll_out_min = out_min(rdev, p1.pll_out_min);
    p1.pll_in_min = t.le(FW_MIN_PIXEL_PLL_INPUT);
    p1.pll_in_max = t.le(FW_MAX_PIXEL_PLL_INPUT);
    c.p2pll = p1;

    c.spll.reference_freq = reference;
    c.spll.reference_div = 0;
    c.spll.pll_out_min = out_min(rdev, t.le(FW_MIN_ENGINE_PLL_OUTPUT));
    c.spll.pll_out_max = t.le(FW_MAX_ENGINE_PLL_OUTPUT);
    c.spll.pll_in_min = t.le(FW_MIN_ENGINE_PLL_INPUT);
    c.spll.pll_in_max = t.le(FW_MAX_ENGINE_PLL_INPUT);

    c.mpll.reference_freq = rdev->family >= CHIP_CEDAR ? t.le(FW_MEMORY_REFERENCE_CLOCK) : reference;
    c.mpll.reference_div = 0;
    c.mpll.pll_out_min = out_min(rdev, t.le(FW_MIN_MEMORY_PLL_OUTPUT));
    c.mpll.pll_out_max = t.le(FW_MAX_MEMORY_PLL_OUTPUT);
    c.mpll.pll_in_min = t.le(FW_MIN_MEMORY_PLL_INPUT);
    c.mpll.pll_in_max = t.le(FW_MAX_MEMORY_PLL_INPUT);

    c.default_sclk = t.le(FW_DEFAULT_ENGINE_CLOCK);
    c.default_mclk = t.le(FW_DEFAULT_MEMORY_CLOCK);

    if (rdev->family >= CHIP_CEDAR) {
        c.default_dispclk = t.le(FW_DEFAULT_DISPCLK);
        // Zero gives 540 MHz from CHIP_BARTS to CHIP_CAYMAN and 600 MHz elsewhere. From CHIP_ARUBA
        // on, a nonzero value under 539 MHz is raised too, so 40000 becomes 60000.
        if (c.default_dispclk == 0)
            c.default_dispclk = rdev->family >= CHIP_BARTS && rdev->family <= CHIP_CAYMAN ? 54000 : 60000;
        else if (rdev->family >= CHIP_ARUBA && c.default_dispclk < 53900)
            c.default_dispclk = 60000;
        c.current_dispclk = c.default_dispclk;
        c.dp_extclk = t.le(FW_DP_EXT_CLOCK);
    }
    c.dcpll = p1;

    c.max_pixel_clock = t.le(FW_MAX_PIXEL_CLOCK);
    if (c.max_pixel_clock == 0)
        c.max_pixel_clock = MAX_PIXEL_CLOCK_FALLBACK;
    const uint16_t flags = t.le(FW_CAPABILITY);

    if (rdev->family >= CHIP_BONAIRE) {
        c.vco_freq = t.le(FW_GPU_PLL_OUTPUT);
    } else if (rdev->family >= CHIP_PALM && rdev->family <= CHIP_SUMO2 && vazodu_is_igp(rdev)) {
        atom_data_view igp;
        if (atom_data_table(ctx, atom::DATA_INTEGRATED_SYSTEM_INFO, &igp)) {
            const uint32_t v = igp.table.le(IGP_BOOTUP_UMA_CLOCK);
            // This table has its own reader, so a short one only leaves vco_freq as it was instead
            // of failing the whole call.
            if (igp.table.ok())
                c.vco_freq = v;
        }
    } else {
        // Below CHIP_CEDAR nothing above sets current_dispclk, so this is what the record already
        // held.
        c.vco_freq = c.current_dispclk;
    }
    if (c.vco_freq == 0)
        c.vco_freq = VCO_FALLBACK;

    // A table cut short gives nothing rather than a half-read record.
    if (!t.ok())
        return false;
    rdev->clock = c;
    rdev->mode_info.firmware_flags = flags;
    return true;
}
