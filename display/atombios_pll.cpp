// Pixel clocks on ATOM BIOS boards: the CRTC's mode fix-up (spread spectrum,
// adjusted clock and PLL flags, the choice of a pixel PLL), the divider
// search and the BIOS's pixel-clock and spread-spectrum tables in mode_set,
// and the display-engine clock.
#include <algorithm>

#include "device/vazodu.h"
#include "display/atom/atom.h"
#include "display/atombios_crtc.h"
#include "display/crtc_hooks.h"
#include "display/dp_mst.h"
#include "display/pll.h"
#include "display/pll_regs.h"
#include "display/vazodu_mode.h"
#include "framework/drm/core/drm_device.h"
#include "host/lib/list.h"
#include "host/log.h"

namespace {

// Encoder modes of the ATOM tables.
enum : int {
    // DP is 0, so a mode has to be compared with these values and not tested for being non-zero.
    ENCODER_MODE_DP = 0,
    ENCODER_MODE_LVDS = 1,
    ENCODER_MODE_DVI = 2,
    ENCODER_MODE_HDMI = 3,
    ENCODER_MODE_DP_MST = 5,
};
bool dp_mode(int mode) { return mode == ENCODER_MODE_DP || mode == ENCODER_MODE_DP_MST; }

// Spread-spectrum ids of the pixel-PLL table for DisplayPort.
constexpr int DP_SS_ID1 = 241;   // 2.7 GHz links
constexpr int DP_SS_ID2 = 242;   // 1.62 GHz links
constexpr int DP_CLOCK_162 = 162000;
// Set for centre spread. It goes to the BIOS in the type byte and doubles the step that
// atombios_ss_amount_step computes.
constexpr uint8_t SS_CENTRE_MASK = 0x1;
// Set when the spread comes from outside the PLL. atombios_crtc_program_ss then enables nothing,
// and the pixel-clock table is told through its misc byte.
constexpr uint8_t SS_EXTERNAL_MASK = 0x2;

vazodu_device* device_of(drm_crtc* crtc) { return vazodu_get_device(crtc->dev); }
atom_interp_context* atom_of(vazodu_device* rdev) { return rdev->mode_info.atom_context; }

// These tests rely on the order of the CHIP_ values and have no upper bound, so a DCE5 chip also
// passes is_dce4 and is_dce3. Chains of them must therefore test the newest generation first.
bool is_avivo(const vazodu_device* rdev) { return rdev->family >= CHIP_RS600; }
bool is_dce3(const vazodu_device* rdev) { return rdev->family >= CHIP_RV620; }
bool is_dce4(const vazodu_device* rdev) { return rdev->family >= CHIP_CEDAR; }
bool is_dce5(const vazodu_device* rdev) { return rdev->family >= CHIP_BARTS; }
bool is_dce6(const vazodu_device* rdev) { return rdev->family >= CHIP_ARUBA; }
bool is_dce8(const vazodu_device* rdev) { return rdev->family >= CHIP_BONAIRE; }
// This has no upper bound either: a later integrated chip passes too, which is why
// atombios_crtc_pll_choice deals with DCE8 and ARUBA before asking it.
bool is_dce41(const vazodu_device* rdev) { return rdev->family >= CHIP_PALM && vazodu_is_igp(rdev); }

void unknown_table(uint8_t frev, uint8_t crev) { print_log("DRM Error Unknown table version %d %d\n", frev, crev); }

// The other CRTCs of the device.
template <typename Fn>
void for_other_crtcs(drm_crtc* crtc, Fn fn)
{
    vazodu_device* rdev = device_of(crtc);
    for (uint32_t i = 0; i < rdev->num_crtc && i < VAZODU_MAX_CRTCS; ++i) {
        vazodu_crtc* other = rdev->mode_info.crtcs[i];
        if (other && &other->base != crtc)
            if (fn(other))
                return;
    }
}

drm_encoder* encoder_on(drm_crtc* crtc)
{
    for (drm_encoder* e : list_range<drm_encoder, &drm_encoder::head>(&crtc->dev->mode_config.encoder_list))
        if (e->crtc == crtc)
            return e;
    return nullptr;
}

vazodu_connector_digital* digital_of(drm_connector* connector)
{
    return connector ? to_vazodu_connector(connector)->con_priv : nullptr;
}

// The bridge test lets an analogue output behind a DisplayPort bridge count as digital, since the
// encoder then really drives a DP link.
bool lcd_or_dfp_or_bridge(drm_encoder* encoder)
{
    const vazodu_encoder* enc = to_vazodu_encoder(encoder);
    return (enc->active_device & (ATOM_DEVICE_LCD_SUPPORT | ATOM_DEVICE_DFP_SUPPORT)) ||
           vazodu_encoder_get_dp_bridge_encoder_id(encoder) != ENCODER_OBJECT_ID_NONE;
}

// Settles colour depth and spread spectrum for the coming mode. It has to run before adjust_pll,
// which reads bpc, ss_enabled and ss. The CRTC's encoder must already be set.
void prepare_pll(drm_crtc* crtc, drm_display_mode* mode)
{
    vazodu_device* rdev = device_of(crtc);
    vazodu_crtc* c = to_vazodu_crtc(crtc);
    vazodu_encoder* enc = to_vazodu_encoder(c->encoder);
    // Defaults come first, so the early return for a plain analogue output leaves 8 bits and no
    // spread instead of the previous mode's values.
    c->bpc = 8;
    c->ss_enabled = false;
    // An MST encoder's private record is a vazodu_encoder_mst, not a digital record, so it must
    // leave before the code below casts enc_priv.
    if (enc->is_mst_encoder) {
        vazodu_mst_prepare_pll(crtc, mode);
        return;
    }
    if (!lcd_or_dfp_or_bridge(c->encoder))
        return;
    vazodu_connector* connector = to_vazodu_connector(c->connector);
    connector->pixelclock_for_modeset = mode->clock;
    c->bpc = vazodu_connector_get_monitor_bpc(c->connector);
    const int encoder_mode = atombios_get_encoder_mode(c->encoder);
    switch (encoder_mode) {
    case ENCODER_MODE_DP:
    case ENCODER_MODE_DP_MST: {
        const vazodu_connector_digital* dig = connector->con_priv;
        const int dp_clock = dig ? dig->dp_clock : 0;
        if (is_dce4(rdev)) {
            // The clock is handed over in units of 10 kHz: a link clock of 270000 is looked up as
            // 27000.
            c->ss_enabled = vazodu_atom_get_asic_ss_info(rdev, &c->ss, ASIC_INTERNAL_SS_ON_DP, uint32_t(dp_clock) / 10);
        } else {
            // Links at 162000 try their own id first and fall back to the 2.7 GHz one. The flag
            // ends up false whatever is found, though c->ss is still passed along with the later
            // disable call.
            if (dp_clock == DP_CLOCK_162)
                c->ss_enabled = vazodu_atom_get_ppll_ss_info(rdev, &c->ss, DP_SS_ID2);
            if (!c->ss_enabled)
                c->ss_enabled = vazodu_atom_get_ppll_ss_info(rdev, &c->ss, DP_SS_ID1);
            // The older DP PHYs spread by themselves; the PLL stays steady.
            c->ss_enabled = false;
        }
        break;
    }
    case ENCODER_MODE_LVDS: {
        const auto* dig = static_cast<const vazodu_encoder_dig*>(enc->enc_priv);
        // The id was stored by the panel lookup when the encoder was made. Without a digital
        // record it falls back to 0.
        const int id = dig ? int(dig->lcd_ss_id) : 0;
        if (is_dce4(rdev))
            c->ss_enabled = vazodu_atom_get_asic_ss_info(rdev, &c->ss, id, uint32_t(mode->clock) / 10);
        else
            c->ss_enabled = vazodu_atom_get_ppll_ss_info(rdev, &c->ss, id);
        break;
    }
    case ENCODER_MODE_DVI:
        // Before DCE4 there is no lookup for DVI or HDMI, so ss_enabled keeps the false set at the
        // top.
        if (is_dce4(rdev))
            c->ss_enabled =
                vazodu_atom_get_asic_ss_info(rdev, &c->ss, ASIC_INTERNAL_SS_ON_TMDS, uint32_t(mode->clock) / 10);
        break;
    case ENCODER_MODE_HDMI:
        if (is_dce4(rdev))
            c->ss_enabled =
                vazodu_atom_get_asic_ss_info(rdev, &c->ss, ASIC_INTERNAL_SS_ON_HDMI, uint32_t(mode->clock) / 10);
        break;
    default:
        break;
    }
}

// Picks the divider search's preferences from the family and the unscaled mode clock in kHz. Above
// 200000 the legacy and the RV730-and-later chips favour a high feedback divider; at 200000 and
// below they favour a low reference divider.
uint32_t initial_flags(const vazodu_device* rdev, uint32_t clock)
{
    if (!is_avivo(rdev))
        return VAZODU_PLL_LEGACY | (clock >= 200001 ? VAZODU_PLL_PREFER_HIGH_FB_DIV | VAZODU_PLL_LEGACY
                                                    : VAZODU_PLL_PREFER_LOW_REF_DIV | VAZODU_PLL_LEGACY);
    if (rdev->family == CHIP_RS600 || rdev->family == CHIP_RS690 || rdev->family == CHIP_RS740)
        return VAZODU_PLL_PREFER_MINM_OVER_MAXP | VAZODU_PLL_PREFER_CLOSEST_LOWER | VAZODU_PLL_PREFER_LOW_REF_DIV;
    uint32_t flags;
    if (rdev->family >= CHIP_RV730 && clock > 200000)
        flags = VAZODU_PLL_PREFER_HIGH_FB_DIV;
    else if (rdev->family >= CHIP_RV770)
        flags = VAZODU_PLL_PREFER_LOW_REF_DIV;
    else
        return VAZODU_PLL_PREFER_MINM_OVER_MAXP | VAZODU_PLL_PREFER_LOW_REF_DIV;
    // The older families have already returned, so the fractional feedback divider is added here
    // just for chips that reach this point.
    if (is_dce41(rdev) || is_dce8(rdev))
        flags |= VAZODU_PLL_USE_FRAC_FB_DIV;
    return flags;
}

bool is_dac(uint32_t encoder_id)
{
    return encoder_id == ENCODER_OBJECT_ID_INTERNAL_DAC1 || encoder_id == ENCODER_OBJECT_ID_INTERNAL_DAC2 ||
           encoder_id == ENCODER_OBJECT_ID_INTERNAL_KLDSCP_DAC1 || encoder_id == ENCODER_OBJECT_ID_INTERNAL_KLDSCP_DAC2;
}

// The BIOS's adjustment of the clock (table 17), from the display engine of
// DCE3 on.
uint32_t bios_adjust(drm_crtc* crtc, uint32_t clock, uint32_t dp_clock, int encoder_mode)
{
    vazodu_device* rdev = device_of(crtc);
    vazodu_crtc* c = to_vazodu_crtc(crtc);
    drm_encoder* encoder = c->encoder;
    const vazodu_encoder* enc = to_vazodu_encoder(encoder);
    uint8_t frev, crev;
    // With the table absent, or in a format or revision unknown here, the clock comes back
    // unchanged and the mode set goes on with it.
    if (!atom_parse_cmd_header(atom_of(rdev), ATOM_TABLE_ADJUST_DISPLAY_PLL, &frev, &crev))
        return clock;
    if (frev != 1) {
        unknown_table(frev, crev);
        return clock;
    }
    constexpr uint8_t CONFIG_SS_ENABLE = 0x10, CONFIG_COHERENT_OR_DP = 0x20, CONFIG_DUAL_LINK = 0x40;
    // A spread entry with a zero percentage counts as no spread.
    const bool ss = c->ss_enabled && c->ss.percentage;
    atom_param_block<8> args;
    switch (crev) {
    case 1:
    case 2:
        // The table works in units of 10 kHz in both directions, so the last digit is lost: 148505
        // goes in as 14850 and, if the BIOS changes nothing, comes back as 148500. The answer
        // overwrites the input at offset 0.
        args.u16(0, clock / 10);
        args.u8(2, enc->encoder_id);
        args.u8(3, uint32_t(encoder_mode));
        if (ss)
            args.u8(4, CONFIG_SS_ENABLE);
        atom_execute_table(atom_of(rdev), ATOM_TABLE_ADJUST_DISPLAY_PLL, args.b, sizeof(args.b));
        return args.get16(0) * 10;
    case 3: {
        uint8_t config = ss ? CONFIG_SS_ENABLE : 0;
        uint32_t field = clock / 10;
        // For DP the table wants the link clock in place of the pixel clock. The same config bit
        // means DP here and coherent mode for a DFP.
        if (dp_mode(encoder_mode)) {
            config |= CONFIG_COHERENT_OR_DP;
            field = dp_clock / 10;
        } else if (enc->active_device & ATOM_DEVICE_DFP_SUPPORT) {
            const auto* dig = static_cast<const vazodu_encoder_dig*>(enc->enc_priv);
            if (dig && dig->coherent_mode)
                config |= CONFIG_COHERENT_OR_DP;
            if (vazodu_dig_monitor_is_duallink(encoder, clock))
                config |= CONFIG_DUAL_LINK;
        }
        args.u16(0, field);
        args.u8(2, enc->encoder_id);
        args.u8(3, uint32_t(encoder_mode));
        args.u8(4, config);
        args.u8(5, vazodu_encoder_get_dp_bridge_encoder_id(encoder));
        atom_execute_table(atom_of(rdev), ATOM_TABLE_ADJUST_DISPLAY_PLL, args.b, sizeof(args.b));
        // The results replace the inputs in the same block: bytes 4 and 5 went in as config and
        // bridge id and come out as reference and post divider. A non-zero divider is binding, so
        // it is stored with its USE flag for the search to honour; zero leaves the search free.
        const uint32_t adjusted = args.get32(0) * 10;
        if (args.b[4]) {
            c->pll_flags |= VAZODU_PLL_USE_FRAC_FB_DIV | VAZODU_PLL_USE_REF_DIV;
            c->pll_reference_div = args.b[4];
        }
        if (args.b[5]) {
            c->pll_flags |= VAZODU_PLL_USE_FRAC_FB_DIV | VAZODU_PLL_USE_POST_DIV;
            c->pll_post_div = args.b[5];
        }
        return adjusted;
    }
    default:
        unknown_table(frev, crev);
        return clock;
    }
}

uint32_t adjust_pll(drm_crtc* crtc, const drm_display_mode* mode)
{
    vazodu_device* rdev = device_of(crtc);
    vazodu_crtc* c = to_vazodu_crtc(crtc);
    drm_encoder* encoder = c->encoder;
    const vazodu_encoder* enc = to_vazodu_encoder(encoder);
    const int encoder_mode = atombios_get_encoder_mode(encoder);
    uint32_t clock = uint32_t(mode->clock);

    // Flags and fixed dividers start afresh for each mode, because the steps below and bios_adjust
    // only add to them. Leftovers from an earlier mode would otherwise constrain the new search.
    c->pll_flags = initial_flags(rdev, clock);
    c->pll_reference_div = 0;
    c->pll_post_div = 0;
    if (rdev->family == CHIP_RS780 || rdev->family == CHIP_RS880)
        c->pll_flags |= VAZODU_PLL_USE_FRAC_FB_DIV;
    if (rdev->family >= CHIP_RV730 && clock > 165000)
        c->pll_flags |= VAZODU_PLL_USE_FRAC_FB_DIV;

    // The pixel clock stands in when no connector record supplies a link clock. Only revision 3 of
    // the adjustment table uses this value, and only in a DP mode.
    uint32_t dp_clock = clock;
    if (enc->is_mst_encoder) {
        const auto* mst = static_cast<const vazodu_encoder_mst*>(enc->enc_priv);
        const vazodu_connector_digital* dig = mst && mst->connector ? mst->connector->con_priv : nullptr;
        if (dig)
            dp_clock = uint32_t(dig->dp_clock);
    } else if (lcd_or_dfp_or_bridge(encoder) && c->connector) {
        if (const vazodu_connector_digital* dig = digital_of(c->connector))
            dp_clock = uint32_t(dig->dp_clock);
    }

    // A panel's spread entry can dictate the reference divider. bios_adjust runs later and may
    // replace it with one of its own.
    if ((enc->active_device & ATOM_DEVICE_LCD_SUPPORT) && c->ss_enabled && c->ss.refdiv) {
        c->pll_flags |= VAZODU_PLL_USE_REF_DIV;
        c->pll_reference_div = c->ss.refdiv;
        if (is_avivo(rdev))
            c->pll_flags |= VAZODU_PLL_USE_FRAC_FB_DIV | VAZODU_PLL_USE_REF_DIV;
    }

    if (is_avivo(rdev)) {
        // This encoder is clocked at twice the pixel rate, so a 65000 mode asks for 130000.
        if (enc->encoder_id == ENCODER_OBJECT_ID_INTERNAL_KLDSCP_DVO1)
            clock *= 2;
        if (enc->active_device & ATOM_DEVICE_TV_SUPPORT)
            c->pll_flags |= VAZODU_PLL_PREFER_CLOSEST_LOWER;
        if (enc->active_device & ATOM_DEVICE_LCD_SUPPORT)
            c->pll_flags |= VAZODU_PLL_IS_LCD;
    } else {
        if (!is_dac(enc->encoder_id))
            c->pll_flags |= VAZODU_PLL_NO_ODD_POST_DIV;
        if (enc->encoder_id == ENCODER_OBJECT_ID_INTERNAL_LVDS)
            c->pll_flags |= VAZODU_PLL_NO_ODD_POST_DIV | VAZODU_PLL_USE_REF_DIV;
    }

    // HDMI deep colour raises the clock by bpc / 8. A 148500 mode becomes 185625 at 10 bits,
    // 222750 at 12 and 297000 at 16. Multiplying before dividing keeps the precision. The flags
    // above were chosen from the clock before this scaling.
    if (encoder_mode == ENCODER_MODE_HDMI) {
        switch (c->bpc) {
        case 10: clock = clock * 5 / 4; break;
        case 12: clock = clock * 3 / 2; break;
        case 16: clock = clock * 2; break;
        default: break;
        }
    }

    // The BIOS adjustment comes last, so that it sees the doubled or deep-colour clock, and its
    // answer becomes the adjusted clock.
    if (is_dce3(rdev))
        clock = bios_adjust(crtc, clock, dp_clock, encoder_mode);
    return clock;
}

// The content revision of the pixel-clock table; false when it is absent or
// of a format this code does not know (after the message).
bool pixel_clock_revision(vazodu_device* rdev, uint8_t* crev)
{
    uint8_t frev;
    if (!atom_parse_cmd_header(atom_of(rdev), ATOM_TABLE_SET_PIXEL_CLOCK, &frev, crev))
        return false;
    if (frev != 1) {
        unknown_table(frev, *crev);
        return false;
    }
    return true;
}

// Bit n of in_use stands for PLL id n, so the id must be below 32 for the shift to be valid.
bool pll_free(uint32_t in_use, int pll) { return !(in_use & (1u << pll)); }

}  // namespace

namespace {

// The PLL of the first other CRTC whose encoder is (dp) or is not in DP mode
// and that `matches`; ARUBA's PPLL2 belongs to its UNIPHY link A and is not
// shared.
template <typename Match>
int find_pll(drm_crtc* crtc, bool dp, Match matches)
{
    const bool aruba = device_of(crtc)->family == CHIP_ARUBA;
    int pll = ATOM_PPLL_INVALID;
    for_other_crtcs(crtc, [&](vazodu_crtc* other) {
        // A CRTC without an encoder has no mode to compare, so it is skipped before its encoder
        // mode is asked for.
        if (!other->encoder || dp_mode(atombios_get_encoder_mode(other->encoder)) != dp)
            return false;
        if ((aruba && other->pll_id == ATOM_PPLL2) || other->pll_id == ATOM_PPLL_INVALID || !matches(other))
            return false;
        pll = other->pll_id;
        return true;
    });
    return pll;
}

}  // namespace

// Link rates are not compared: the first other CRTC in a DP mode that holds a PLL is taken. The
// result is ATOM_PPLL_INVALID when there is none.
int atombios_crtc_find_dp_pll(drm_crtc* crtc)
{
    return find_pll(crtc, true, [](const vazodu_crtc*) { return true; });
}

int atombios_crtc_find_shared_pll(drm_crtc* crtc)
{
    vazodu_crtc* c = to_vazodu_crtc(crtc);
    // A zero adjusted clock means no clock has been worked out, and it would match other CRTCs
    // that are in the same state.
    if (!c->adjusted_clock)
        return ATOM_PPLL_INVALID;
    return find_pll(crtc, false, [&](const vazodu_crtc* other) {
        const bool same_connector = c->connector && other->connector == c->connector;
        // Mode clock, adjusted clock and spread setting must all agree, since the sharers run from
        // one set of dividers and one spread setting. A CRTC on the same connector is accepted
        // without this comparison.
        const bool same_clock = other->base.mode.clock == crtc->mode.clock &&
                                other->adjusted_clock == c->adjusted_clock && other->ss_enabled == c->ss_enabled;
        return same_connector || same_clock;
    });
}

// Chooses a PLL id from the generation, the encoder mode and what the other CRTCs hold. It reads
// the adjusted clock and spread flag when it looks for a PLL to share, so prepare_pll and
// adjust_pll have to come first.
int atombios_crtc_pll_choice(drm_crtc* crtc)
{
    vazodu_device* rdev = device_of(crtc);
    vazodu_crtc* c = to_vazodu_crtc(crtc);
    const int encoder_mode = atombios_get_encoder_mode(c->encoder);
    const bool dp = dp_mode(encoder_mode);
    // Before DCE4 the PLL is tied to the CRTC, so CRTC 1 uses PLL id 1 and sharing is not
    // considered.
    if (!is_dce4(rdev))
        return c->crtc_id;

    uint32_t in_use = 0;
    for_other_crtcs(crtc, [&](vazodu_crtc* other) {
        // The bound on the id keeps the shift within the 32-bit mask.
        if (other->pll_id != ATOM_PPLL_INVALID && other->pll_id < 32)
            in_use |= 1u << other->pll_id;
        return false;
    });
    // The list is an order of preference. When every PLL in it is taken, the result is
    // ATOM_PPLL_INVALID, and atombios_crtc_mode_fixup refuses the mode unless it is DP.
    auto first_free = [&](std::initializer_list<int> order) {
        for (int pll : order)
            if (pll_free(in_use, pll))
                return pll;
        print_log("DRM Error unable to allocate a PPLL\n");
        return int(ATOM_PPLL_INVALID);
    };
    // DP takes another DP output's PLL; anything else a PLL already making
    // the same clock (or driving the same connector).
    auto share = [&]() {
        if (dp)
            return rdev->clock.dp_extclk ? int(ATOM_PPLL_INVALID) : atombios_crtc_find_dp_pll(crtc);
        return atombios_crtc_find_shared_pll(crtc);
    };

    if (is_dce8(rdev)) {
        // With an external DP clock the output needs no PLL, so ATOM_PPLL_INVALID is a normal
        // answer here and not a failure.
        if (dp && rdev->clock.dp_extclk)
            return ATOM_PPLL_INVALID;
        const int pll = share();
        if (pll != ATOM_PPLL_INVALID)
            return pll;
        if (rdev->family == CHIP_KABINI || rdev->family == CHIP_MULLINS)
            return first_free({ATOM_PPLL2, ATOM_PPLL1});
        return first_free({ATOM_PPLL2, ATOM_PPLL1, ATOM_PPLL0});
    }
    if (rdev->family == CHIP_ARUBA) {
        const vazodu_encoder* enc = to_vazodu_encoder(c->encoder);
        const auto* dig = static_cast<const vazodu_encoder_dig*>(enc->enc_priv);
        // Link A of UNIPHY is bound to PPLL2, so it is returned without looking at in_use. That is
        // why find_pll will not share PPLL2 on ARUBA and the list below leaves it out.
        if (enc->encoder_id == ENCODER_OBJECT_ID_INTERNAL_UNIPHY && dig && !dig->linkb)
            return ATOM_PPLL2;
        if (dp && rdev->clock.dp_extclk)
            return ATOM_PPLL_INVALID;
        const int pll = share();
        if (pll != ATOM_PPLL_INVALID)
            return pll;
        return first_free({ATOM_PPLL0, ATOM_PPLL1});
    }
    // This generation does not try to share: a CRTC takes whichever of the two PLLs is free.
    if (is_dce41(rdev)) {
        if (dp && rdev->clock.dp_extclk)
            return ATOM_PPLL_INVALID;
        return first_free({ATOM_PPLL1, ATOM_PPLL2});
    }
    if (dp) {
        if (rdev->clock.dp_extclk)
            return ATOM_PPLL_INVALID;
        if (is_dce5(rdev))
            return ATOM_DCPLL;   // PPLL0 from DCE6 on: the same id
        const int pll = atombios_crtc_find_dp_pll(crtc);
        if (pll != ATOM_PPLL_INVALID)
            return pll;
    } else {
        const int pll = atombios_crtc_find_shared_pll(crtc);
        if (pll != ATOM_PPLL_INVALID)
            return pll;
    }
    return first_free({ATOM_PPLL1, ATOM_PPLL2});
}

// Binds the CRTC to its encoder and connector, then fixes the clock and PLL that
// atombios_crtc_set_pll programs later. False rejects the mode.
bool atombios_crtc_mode_fixup(drm_crtc* crtc, const drm_display_mode* mode, drm_display_mode* adjusted_mode)
{
    vazodu_crtc* c = to_vazodu_crtc(crtc);
    drm_encoder* encoder = encoder_on(crtc);
    drm_connector* connector = encoder ? vazodu_get_connector_for_encoder(encoder) : nullptr;
    if (!encoder || !connector) {
        // Clearing both pointers makes a later atombios_crtc_set_pll return at once instead of
        // using the previous encoder.
        c->encoder = nullptr;
        c->connector = nullptr;
        return false;
    }
    c->encoder = encoder;
    c->connector = connector;
    c->output_csc = to_vazodu_encoder(encoder)->output_csc;
    // Scaling may rewrite adjusted_mode, so it comes before the clock work, which reads the
    // adjusted mode and not the requested one.
    if (!vazodu_crtc_scaling_mode_fixup(crtc, mode, adjusted_mode))
        return false;
    prepare_pll(crtc, adjusted_mode);
    // The order matters: this needs the depth and spread from prepare_pll, and the PLL choice
    // below compares the adjusted clock stored here.
    c->adjusted_clock = adjust_pll(crtc, adjusted_mode);
    c->pll_id = atombios_crtc_pll_choice(crtc);
    if (c->pll_id == ATOM_PPLL_INVALID && !dp_mode(atombios_get_encoder_mode(encoder)))
        return false;
    return true;
}

bool atombios_ss_amount_step(const vazodu_ss_info* ss, uint32_t fb_div, uint32_t frac_fb_div, uint32_t ref_div,
                             uint32_t reference_freq, uint32_t* amount, uint32_t* step)
{
    // A zero in either divisor would divide by zero below, so the function reports false and
    // atombios_crtc_set_pll turns spread off. The 64-bit types keep the products from overflowing.
    const uint64_t per_divider = uint64_t(ss->percentage_divider) * 100;
    const uint64_t step_divider = uint64_t(reference_freq) * 3125 / 100;
    if (!per_divider || !step_divider)
        return false;
    // The feedback divider is taken in tenths. With fb_div 100, frac_fb_div 5, percentage 300 and
    // percentage_divider 100, a is 1005 * 300 / 10000 = 30.
    const uint64_t a = (uint64_t(fb_div) * 10 + frac_fb_div) * ss->percentage / per_divider;
    *amount = uint32_t((a / 10) & 0xFF) | uint32_t(((a - a / 10) << 8) & 0xF00);
    // Centre spread shifts by one more bit, which doubles the step. With a = 30, ref_div 2, rate
    // 30 and reference_freq 2700, step_divider is 84375 and the step is 174 for centre spread,
    // against 87 without it.
    const uint64_t ref = uint64_t(ref_div) << ((ss->type & SS_CENTRE_MASK) ? 13 : 12);
    *step = uint32_t(a * ref * ss->rate / step_divider);
    return true;
}

void atombios_crtc_set_pll(drm_crtc* crtc, drm_display_mode*)
{
    vazodu_device* rdev = device_of(crtc);
    vazodu_crtc* c = to_vazodu_crtc(crtc);
    // No PLL is the normal case for DP on an external clock, and no encoder means the fix-up
    // failed; neither leaves anything to program.
    if (!c->encoder || c->pll_id == ATOM_PPLL_INVALID)
        return;
    const vazodu_encoder* enc = to_vazodu_encoder(c->encoder);
    const int encoder_mode = atombios_get_encoder_mode(c->encoder);
    vazodu_pll* pll = c->pll_id == ATOM_PPLL1   ? &rdev->clock.p1pll
                      : c->pll_id == ATOM_PPLL2 ? &rdev->clock.p2pll
                                                : &rdev->clock.dcpll;
    // The PLL records belong to the device and serve whichever CRTC uses them, so this mode's
    // flags and fixed dividers are copied in before the search reads them.
    pll->flags = c->pll_flags;
    pll->reference_div = c->pll_reference_div;
    pll->post_div = c->pll_post_div;

    uint32_t pll_clock, fb_div, frac_fb_div, ref_div, post_div;
    // TV outputs and chips before RS600 use the legacy divider search; the rest use the fractional
    // one.
    if ((enc->active_device & ATOM_DEVICE_TV_SUPPORT) || !is_avivo(rdev))
        vazodu_compute_pll_legacy(pll, c->adjusted_clock, &pll_clock, &fb_div, &frac_fb_div, &ref_div, &post_div);
    else
        vazodu_compute_pll_fractional(pll, c->adjusted_clock, &pll_clock, &fb_div, &frac_fb_div, &ref_div,
                                      &post_div);

    uint32_t amount = 0, step = 0;
    if (c->ss_enabled && is_dce4(rdev) &&
        !atombios_ss_amount_step(&c->ss, fb_div, frac_fb_div, ref_div, pll->reference_freq, &amount, &step))
        c->ss_enabled = false;   // the BIOS's spread cannot be computed: none

    // Spread is switched off before the dividers change and back on once the PLL has its new
    // setting. If another enabled CRTC runs from the same PLL, the off call leaves it alone.
    atombios_crtc_program_ss(rdev, 0, c->pll_id, c->crtc_id, &c->ss);
    atombios_crtc_program_pll(crtc, c->crtc_id, c->pll_id, uint32_t(encoder_mode), enc->encoder_id,
                              c->adjusted_clock, ref_div, fb_div, frac_fb_div, post_div, c->bpc, c->ss_enabled,
                              &c->ss);
    if (c->ss_enabled) {
        // The enabling call sends amount and step to the BIOS, so they must be stored first. Older
        // chips use the values already in the spread entry.
        if (is_dce4(rdev)) {
            c->ss.amount = uint16_t(amount);
            c->ss.step = uint16_t(step);
        }
        atombios_crtc_program_ss(rdev, 1, c->pll_id, c->crtc_id, &c->ss);
    }
}

// Fills the parameter block in the layout of the BIOS table's revision and runs the table. Clocks
// go in as units of 10 kHz. With an absent or unknown table the PLL is left as it was.
void atombios_crtc_program_pll(drm_crtc* crtc, int crtc_id, int pll_id, uint32_t encoder_mode, uint32_t encoder_id,
                               uint32_t clock, uint32_t ref_div, uint32_t fb_div, uint32_t frac_fb_div,
                               uint32_t post_div, int bpc, bool ss_enabled, const vazodu_ss_info* ss)
{
    vazodu_device* rdev = device_of(crtc);
    uint8_t crev;
    if (!pixel_clock_revision(rdev, &crev))
        return;
    constexpr uint8_t MISC_CRTC2 = 0x04, MISC_REF_DIV_SRC = 0x10;
    const bool external_ss = ss_enabled && ss && (ss->type & SS_EXTERNAL_MASK);
    const bool hdmi = encoder_mode == ENCODER_MODE_HDMI;
    atom_param_block<16> args;
    switch (crev) {
    case 1:
    case 2:
        if (crev == 1 && !clock)
            return;
        args.u16(0, clock / 10);
        args.u16(2, ref_div);
        args.u16(4, fb_div);
        args.u8(6, post_div);
        args.u8(7, frac_fb_div);
        args.u8(8, uint32_t(pll_id));
        args.u8(9, 1);
        args.u8(10, uint32_t(crtc_id));
        break;
    // These revisions share bytes 4 to 6 and 8 to 11, filled after the inner branches. They differ
    // in where the clock, CRTC, reference divider and feedback fraction go.
    case 3:
    case 5:
    case 6: {
        uint8_t misc = external_ss ? MISC_REF_DIV_SRC : 0;
        if (crev == 3) {
            // Revision 3 has no CRTC field, so the second CRTC is marked by a bit in misc.
            if (crtc_id == 1)
                misc |= MISC_CRTC2;
            args.u16(0, clock / 10);
            args.u16(2, ref_div);
            args.u8(7, frac_fb_div);
        } else {
            // The two revisions pair the deep-colour bits the other way round.
            if (hdmi && crev == 5)
                misc |= bpc == 10 ? 0x08 : bpc == 12 ? 0x04 : 0;
            else if (hdmi)
                misc |= bpc == 10 ? 0x04 : bpc == 12 ? 0x08 : bpc == 16 ? 0x0C : 0;
            if (crev == 5) {
                args.u8(0, uint32_t(crtc_id));
                args.u16(2, clock / 10);
            } else {
                // The CRTC sits in the top byte above a 24-bit clock: CRTC 2 at 148500 gives
                // 14850, or 0x3A02, and the word 0x02003A02.
                args.u32(0, ((clock / 10) & 0xFFFFFF) | uint32_t(crtc_id) << 24);
            }
            args.u8(7, ref_div);
            // The fraction is held in tenths and the table takes millionths, so 5 becomes 500000.
            args.u32(12, frac_fb_div * 100000);
        }
        args.u16(4, fb_div);
        args.u8(6, post_div);
        args.u8(8, uint32_t(pll_id));
        args.u8(9, encoder_id);
        args.u8(10, encoder_mode);
        args.u8(11, misc);
        break;
    }
    default:
        unknown_table(1, crev);
        return;
    }
    atom_execute_table(atom_of(rdev), ATOM_TABLE_SET_PIXEL_CLOCK, args.b, sizeof(args.b));
}

// Clears the enable bit directly in the PLL's register and keeps the other bits. Ids other than
// PPLL1 and PPLL2 have no block here and are ignored, as are chips before RS600.
void atombios_pll_ss_off(vazodu_device* rdev, int pll_id)
{
    using namespace pll_regs;
    if (is_dce4(rdev)) {
        const ppll_block* b = pll_id == ATOM_PPLL1 ? &dce4::PPLL1 : pll_id == ATOM_PPLL2 ? &dce4::PPLL2 : nullptr;
        if (b)
            wreg(rdev, b->ss_control, rreg(rdev, b->ss_control) & ~DCE4_SS_EN.mask());
    } else if (is_avivo(rdev)) {
        const ppll_block* b = pll_id == ATOM_PPLL1 ? &avivo::PPLL1 : pll_id == ATOM_PPLL2 ? &avivo::PPLL2 : nullptr;
        if (b)
            wreg(rdev, b->ss_control, rreg(rdev, b->ss_control) & ~AVIVO_SS_EN.mask());
    }
}

void atombios_crtc_program_ss(vazodu_device* rdev, int enable, int pll_id, int crtc_id, const vazodu_ss_info* ss)
{
    if (enable) {
        // An entry with no percentage, or one whose spread is external, has nothing for the PLL to
        // do.
        if (!ss->percentage || (ss->type & SS_EXTERNAL_MASK))
            return;
    } else {
        // Spread belongs to the PLL and not to the CRTC, so switching it off would disturb another
        // enabled CRTC that shares the PLL. A crtc_id of -1 matches no CRTC, so they are all
        // checked.
        for (uint32_t i = 0; i < rdev->num_crtc && i < VAZODU_MAX_CRTCS; ++i) {
            const vazodu_crtc* other = rdev->mode_info.crtcs[i];
            if (other && other->crtc_id != crtc_id && other->enabled && other->pll_id == pll_id)
                return;
        }
    }
    atom_param_block<8> args;
    const uint8_t centre = ss->type & SS_CENTRE_MASK;
    if (is_dce4(rdev)) {
        if (pll_id == ATOM_PPLL_INVALID)
            return;
        uint8_t type = centre;
        // The PLL is named by bits in the type byte: PPLL2 adds 0x04 and DCPLL adds 0x08, while
        // PPLL1 leaves them clear.
        if (pll_id == ATOM_PPLL2)
            type |= 0x04;
        else if (pll_id == ATOM_DCPLL)
            type |= 0x08;
        args.u16(0, is_dce5(rdev) ? 0 : ss->percentage);
        args.u8(2, type);
        args.u8(3, uint32_t(enable));
        args.u16(4, ss->amount);
        args.u16(6, ss->step);
    } else if (is_dce3(rdev)) {
        // This layout names the PLL in its own byte, 7, and takes the step as a byte together with
        // delay and range.
        args.u16(0, ss->percentage);
        args.u8(2, centre);
        args.u8(3, ss->step);
        args.u8(4, uint32_t(enable));
        args.u8(5, ss->delay);
        args.u8(6, ss->range);
        args.u8(7, uint32_t(pll_id));
    } else if (is_avivo(rdev)) {
        // On these chips spread is switched off through the PLL register; the table is used for
        // enabling.
        if (!enable || !ss->percentage || (ss->type & SS_EXTERNAL_MASK)) {
            atombios_pll_ss_off(rdev, pll_id);
            return;
        }
        args.u16(0, ss->percentage);
        args.u8(2, centre);
        args.u8(3, ss->step);
        args.u8(4, uint32_t(enable));
        args.u8(5, ss->delay);
        args.u8(6, ss->range);
    } else {
        if (!enable) {
            atombios_pll_ss_off(rdev, pll_id);
            return;
        }
        args.u16(0, ss->percentage);
        args.u8(2, centre);
        // Step and delay share one byte, with step in bits 2 and 3 and delay in bits 4 to 6. Step
        // 3 with delay 5 gives 12 + 80 = 0x5C.
        args.u8(3, uint32_t(ss->step & 3) << 2 | uint32_t(ss->delay & 7) << 4);
        args.u8(4, uint32_t(enable));
    }
    atom_execute_table(atom_of(rdev), ATOM_TABLE_ENABLE_SPREAD_SPECTRUM, args.b, sizeof(args.b));
}

// Runs the pixel-clock table for the display engine instead of a CRTC. The clock is passed on
// undivided, so the caller must give it in units of 10 kHz already. Revisions other than 5 and 6
// are reported and nothing is set.
void atombios_set_display_engine_clock(vazodu_device* rdev, uint32_t clock)
{
    uint8_t crev;
    if (!pixel_clock_revision(rdev, &crev))
        return;
    atom_param_block<16> args;
    switch (crev) {
    case 5:
        // Byte 0 holds the CRTC in this revision, and the invalid id says that none is meant.
        args.u8(0, ATOM_PPLL_INVALID);
        args.u16(2, clock);
        args.u8(8, ATOM_DCPLL);
        break;
    case 6:
        args.u32(0, clock);
        args.u8(8, rdev->family == CHIP_ARUBA || is_dce8(rdev) ? ATOM_EXT_PLL1 : ATOM_DCPLL);
        break;
    default:
        unknown_table(1, crev);
        return;
    }
    atom_execute_table(atom_of(rdev), ATOM_TABLE_SET_PIXEL_CLOCK, args.b, sizeof(args.b));
}

void atombios_display_engine_clock_init(vazodu_device* rdev)
{
    const uint32_t clock = rdev->clock.default_dispclk;
    // From DCE6 on the clock is set without touching spread. This test must come first because
    // those chips also pass is_dce4. Before DCE4 nothing is done.
    if (is_dce6(rdev)) {
        atombios_set_display_engine_clock(rdev, clock);
    } else if (is_dce4(rdev)) {
        vazodu_ss_info ss{};
        if (vazodu_atom_get_asic_ss_info(rdev, &ss, ASIC_INTERNAL_SS_ON_DCPLL, clock)) {
            // The clock changes while spread is off, the same order as in atombios_crtc_set_pll.
            // Here amount and step are sent as the lookup left them, not computed from dividers.
            atombios_crtc_program_ss(rdev, 0, ATOM_DCPLL, -1, &ss);
            atombios_set_display_engine_clock(rdev, clock);
            atombios_crtc_program_ss(rdev, 1, ATOM_DCPLL, -1, &ss);
        } else {
            atombios_set_display_engine_clock(rdev, clock);
        }
    }
}
