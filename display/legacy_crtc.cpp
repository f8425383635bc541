// The register-driven CRTCs of families 0 to 17: power, scan-out base,
// timing, the two pixel PLLs (P1PLL feeds CRTC 0, P2PLL CRTC 1) and the first
// CRTC's flat-panel scaler.
#include "device/asic.h"
#include "device/bo.h"
#include "device/vazodu.h"
#include "display/crtc_hooks.h"
#include "display/legacy_display_regs.h"
#include "display/legacy_encoders.h"
#include "display/outputs.h"
#include "display/pll.h"
#include "display/vazodu_mode.h"
#include "framework/drm/core/drm_device.h"
#include "framework/drm/irq/drm_vblank.h"
#include "framework/drm/modeset/drm_plane.h"
#include "host/lib/errno.h"
#include "host/lib/list.h"
#include "host/log.h"
#include "host/time.h"

using namespace legacy_disp;

namespace {

using encoder_list = list_range<drm_encoder, &drm_encoder::head>;
using crtc_list = list_range<drm_crtc, &drm_crtc::head>;

// A PLL update is a handful of reference cycles; this bounds both waits on
// the update bit.
constexpr uint32_t PLL_UPDATE_POLLS = 10000;
// Multiplied by 1000 for delay_us, so set_pll waits 50000 microseconds after it lets a PLL out of
// reset.
constexpr uint32_t PLL_LOCK_MS = 50;
constexpr uint32_t PLL_FLAGS_LOW_CLOCK = VAZODU_PLL_LEGACY | VAZODU_PLL_PREFER_LOW_REF_DIV;
constexpr uint32_t PLL_FLAGS_HIGH_CLOCK = VAZODU_PLL_LEGACY | VAZODU_PLL_PREFER_HIGH_FB_DIV;
constexpr uint32_t HIGH_CLOCK_KHZ = 200000;
// Indexed by CRTC. The first entry's bits belong to CRTC_EXT_CNTL, the second's to CRTC2_GEN_CNTL;
// set they blank the output and stop its syncs, so switching on clears them and switching off sets
// them.
constexpr uint32_t CRTC_DPMS_MASK[2] = {CRTC_HSYNC_DIS | CRTC_VSYNC_DIS | CRTC_DISPLAY_DIS,
                                        CRTC2_DISP_DIS | CRTC2_DISP_REQ_EN_B | CRTC2_VSYNC_DIS | CRTC2_HSYNC_DIS};
// In characters of 8 pixels, so the cap is 880 pixels.
constexpr uint32_t MAX_CENTRE_BLANK = 110;
constexpr uint32_t MODE_FLAG_CSYNC = 0x40;   // composite sync

// The codes do not follow the size of the divider: 3 has code 4, while 16 has code 5.
struct post_div_code {
    uint32_t divider, code;
};
constexpr post_div_code POST_DIVS[] = {{1, 0}, {2, 1}, {4, 2}, {8, 3}, {3, 4}, {16, 5}, {6, 6}, {12, 7}};

vazodu_device* device_of(drm_crtc* crtc) { return vazodu_get_device(crtc->dev); }
drm_framebuffer* primary_fb(drm_crtc* crtc) { return crtc->primary ? crtc->primary->fb : nullptr; }

// Both ends are included; the test relies on the order of the chip family constants.
bool family_in(const vazodu_device* rdev, uint32_t first, uint32_t last)
{
    return rdev->family >= first && rdev->family <= last;
}
bool r300_class(const vazodu_device* rdev) { return family_in(rdev, CHIP_R300, CHIP_RS480); }
bool rs400_class(const vazodu_device* rdev) { return family_in(rdev, CHIP_RS400, CHIP_RS480); }

// 0 for a depth the CRTC cannot scan out.
uint32_t format_code(int bpp)
{
    switch (bpp) {
    case 8: return PIX_8BPP;
    case 15: return PIX_15BPP;
    case 16: return PIX_16BPP;
    case 24: return PIX_24BPP;
    case 32: return PIX_32BPP;
    default: return 0;
    }
}

// A divider that is not in the table gets code 0, the code of divide-by-1.
uint32_t post_div_code_of(uint32_t divider)
{
    for (const post_div_code& p : POST_DIVS)
        if (p.divider == divider)
            return p.code;
    return POST_DIVS[0].code;
}



// `enabled_only` tests the framework's crtc->enabled, not the driver's own `enabled` flag that the
// dpms code changes. `fn` is a plain function pointer, so a lambda passed here cannot capture.
void for_each_crtc(vazodu_device* rdev, void (*fn)(drm_crtc*, int), int mode, bool enabled_only)
{
    for (drm_crtc* crtc : crtc_list(&rdev->ddev->mode_config.crtc_list))
        if (!enabled_only || crtc->enabled)
            fn(crtc, mode);
}

// Picks the gain code from the frequency reference * feedback / reference divider. With a
// reference of 2700, a divider of 12 and feedback of 100 it is 22500, which gives 4. A zero
// divider gives 1 instead of dividing by zero, and the 64-bit product cannot overflow.
uint32_t pll_gain(uint32_t reference_freq, uint32_t ref_div, uint32_t fb_div)
{
    if (!ref_div)
        return 1;
    const uint32_t vco = static_cast<uint32_t>(uint64_t(reference_freq) * fb_div / ref_div);
    if (vco >= 30000)
        return 7;
    if (vco >= 18000)
        return 4;
    return 1;
}

// Waits for the update bit of a PLL reference divider register to clear;
// false when it did not within the bound.
bool wait_pll_update(vazodu_device* rdev, uint32_t reg)
{
    for (uint32_t i = 0; i < PLL_UPDATE_POLLS; ++i)
        if (!(rreg_pll(rdev, reg) & PPLL_ATOMIC_UPDATE_W))
            return true;
    return false;
}

// Clears before it sets, so `set` may hold bits that `clear` lacks. It is a separate read and
// write, so nothing else may change the register in between.
void pll_mask(vazodu_device* rdev, uint32_t reg, uint32_t clear, uint32_t set)
{
    wreg_pll(rdev, reg, (rreg_pll(rdev, reg) & ~clear) | set);
}

// Starts the atomic update of a programmed PLL: a previous update must have
// finished first, and both waits are bounded.
void pll_update(vazodu_device* rdev, uint32_t ref_div_reg)
{
    // Neither wait's result is used: after 10000 polls with the bit still set, programming simply
    // goes on, so a stuck PLL cannot hang the mode set.
    wait_pll_update(rdev, ref_div_reg);
    pll_mask(rdev, ref_div_reg, 0, PPLL_ATOMIC_UPDATE_W);
    wait_pll_update(rdev, ref_div_reg);
}

// Four ready-made register words. The same packing serves the CRTC's own timing registers and the
// flat-panel ones.
struct crtc_timing {
    uint32_t h_total_disp, h_sync_strt_wid, v_total_disp, v_sync_strt_wid;
};

// Packs the crtc_ timings of a mode. Horizontal totals count characters of 8 pixels and vertical
// ones count lines, both stored less one. For 1024 pixels in a line of 1344, the word is 127 << 16
// | 167, or 0x7F00A7.
crtc_timing timing_of(const drm_display_mode* m)
{
    crtc_timing t{};
    t.h_total_disp = (uint32_t(m->crtc_htotal / 8 - 1) & 0x3FF) | (uint32_t(m->crtc_hdisplay / 8 - 1) & 0x1FF) << 16;
    uint32_t hsync_wid = uint32_t(m->crtc_hsync_end - m->crtc_hsync_start) / 8;
    // A pulse shorter than 8 pixels divides down to 0; one character is the least that is
    // programmed.
    if (!hsync_wid)
        hsync_wid = 1;
    // Unlike the width, the start stays in pixels, less 8: a sync from 1048 to 1184 gives a start
    // of 1040 and a width of 17 characters.
    t.h_sync_strt_wid = (uint32_t(m->crtc_hsync_start - 8) & 0x1FFF) | (hsync_wid & 0x3F) << 16 |
                        ((m->flags & DRM_MODE_FLAG_NHSYNC) ? CRTC_H_SYNC_POL : 0);
    t.v_total_disp = (uint32_t(m->crtc_vtotal - 1) & 0xFFFF) | uint32_t(m->crtc_vdisplay - 1) << 16;
    uint32_t vsync_wid = uint32_t(m->crtc_vsync_end - m->crtc_vsync_start);
    if (!vsync_wid)
        vsync_wid = 1;
    t.v_sync_strt_wid = (uint32_t(m->crtc_vsync_start - 1) & 0xFFF) | (vsync_wid & 0x1F) << 16 |
                        ((m->flags & DRM_MODE_FLAG_NVSYNC) ? CRTC_V_SYNC_POL : 0);
    return t;
}

// Programs the mode's timing but leaves the picture blanked, so it has to be followed by
// vazodu_legacy_crtc_dpms with DRM_MODE_DPMS_ON. Without a framebuffer of a supported depth there
// is no pixel width to program, and no register is touched.
void set_crtc_timing(drm_crtc* crtc, const drm_display_mode* mode, drm_encoder* tv_encoder)
{
    vazodu_device* rdev = device_of(crtc);
    vazodu_crtc* c = to_vazodu_crtc(crtc);
    drm_framebuffer* fb = primary_fb(crtc);
    const uint32_t format = fb ? format_code(fb->bits_per_pixel) : 0;
    if (!format)
        return;
    crtc_timing t = timing_of(mode);
    const uint32_t f = mode->flags;
    // One mask is added to the control word of either CRTC. For other families nothing is added
    // here, and the dpms code sets the enable bit.
    const uint32_t rs400_enable = rs400_class(rdev) ? CRTC_EN.mask() : 0;
    if (c->crtc_id == 1) {
        // Only the bits of the KEEP mask survive from the register; the rest is rebuilt from the
        // mode. The disable bits set here are those that CRTC_DPMS_MASK[1] clears at switch-on.
        const uint32_t gen = (rreg(rdev, CRTC2_GEN_CNTL) & CRTC2_GEN_CNTL_KEEP) | CRTC2_PIX_WIDTH.make(format) |
                             CRTC2_DISP_DIS | CRTC2_DISP_REQ_EN_B | CRTC2_VSYNC_DIS | CRTC2_HSYNC_DIS |
                             CRTC2_DBL_SCAN_EN.make(!!(f & DRM_MODE_FLAG_DBLSCAN)) |
                             CRTC2_C_SYNC_EN.make(!!(f & MODE_FLAG_CSYNC)) |
                             CRTC2_INTERLACE_EN.make(!!(f & DRM_MODE_FLAG_INTERLACE)) | rs400_enable;
        wreg_mask(rdev, DISP2_MERGE_CNTL, DISP_RGB_OFFSET_EN, 0);
        wreg(rdev, CRTC2_GEN_CNTL, gen);
        // The second CRTC's flat-panel sync registers take the words before a TV encoder changes
        // them. Those of the first CRTC are written later by set_rmx.
        wreg(rdev, FP_H2_SYNC_STRT_WID, t.h_sync_strt_wid);
        wreg(rdev, FP_V2_SYNC_STRT_WID, t.v_sync_strt_wid);
    } else {
        const uint32_t gen = (rreg(rdev, CRTC_GEN_CNTL) & CRTC_GEN_CNTL_KEEP) | CRTC_EXT_DISP_EN.mask() |
                             CRTC_DISP_REQ_EN_B.mask() | CRTC_PIX_WIDTH.make(format) |
                             CRTC_DBL_SCAN_EN.make(!!(f & DRM_MODE_FLAG_DBLSCAN)) |
                             CRTC_C_SYNC_EN.make(!!(f & MODE_FLAG_CSYNC)) |
                             CRTC_INTERLACE_EN.make(!!(f & DRM_MODE_FLAG_INTERLACE)) | rs400_enable;
        wreg_mask(rdev, DISP_MERGE_CNTL, DISP_RGB_OFFSET_EN, 0);
        wreg(rdev, CRTC_GEN_CNTL, gen);
        wreg_mask(rdev, CRTC_EXT_CNTL, 0, CRTC_VSYNC_DIS | CRTC_HSYNC_DIS | CRTC_DISPLAY_DIS | CRTC_EXT_VGA_XOVERSCAN);
    }
    // The TV encoder gets pointers to all four words, so this must come before they are written to
    // the CRTC below.
    if (tv_encoder)
        vazodu_legacy_tv_adjust_crtc_reg(tv_encoder, &t.h_total_disp, &t.h_sync_strt_wid, &t.v_total_disp,
                                         &t.v_sync_strt_wid);
    wreg(rdev, CRTC_H_TOTAL_DISP.at(c->crtc_offset), t.h_total_disp);
    wreg(rdev, CRTC_H_SYNC_STRT_WID.at(c->crtc_offset), t.h_sync_strt_wid);
    wreg(rdev, CRTC_V_TOTAL_DISP.at(c->crtc_offset), t.v_total_disp);
    wreg(rdev, CRTC_V_SYNC_STRT_WID.at(c->crtc_offset), t.v_sync_strt_wid);
}

// Exactly 200000 kHz still counts as a low clock.
uint32_t search_flags(uint32_t clock_khz)
{
    return clock_khz > HIGH_CLOCK_KHZ ? PLL_FLAGS_HIGH_CLOCK : PLL_FLAGS_LOW_CLOCK;
}

// `fb_post` has the layout of the PLL's divider register: feedback divider in the low 11 bits,
// post divider code from bit 16.
struct pll_setting {
    uint32_t htotal_cntl, ref_div, fb_post, pixclks;
};

// Chooses the dividers, either from the panel's BIOS values or by search, lets a TV encoder adjust
// them, then programs the CRTC's PLL. The pixel clock is switched away from the PLL first and back
// only after the new dividers are loaded, reset is released and the lock time has passed; another
// order would clock the CRTC from an unsettled PLL.
void set_pll(drm_crtc* crtc, const drm_display_mode* mode, drm_encoder* tv_encoder)
{
    vazodu_device* rdev = device_of(crtc);
    vazodu_crtc* c = to_vazodu_crtc(crtc);
    vazodu_pll* pll = c->crtc_id == 1 ? &rdev->clock.p2pll : &rdev->clock.p1pll;
    // The flags live in the device's shared PLL description. Assigning them afresh drops whatever
    // the encoders of the previous mode set added.
    pll->flags = search_flags(uint32_t(mode->clock));

    pll_setting s{};
    bool use_bios_divs = false;
    for (drm_encoder* encoder : encoder_list(&crtc->dev->mode_config.encoder_list)) {
        if (encoder->crtc != crtc)
            continue;
        vazodu_encoder* re = to_vazodu_encoder(encoder);
        // A TV encoder ends the walk, so encoders listed after it add no flags; those met before
        // it already have.
        if (re->active_device & ATOM_DEVICE_TV_SUPPORT)
            break;
        if (encoder->encoder_type != DRM_MODE_ENCODER_DAC)
            pll->flags |= VAZODU_PLL_NO_ODD_POST_DIV;
        if (encoder->encoder_type == DRM_MODE_ENCODER_LVDS) {
            pll->flags |= VAZODU_PLL_USE_REF_DIV;
            auto* lvds = static_cast<vazodu_encoder_lvds*>(re->enc_priv);
            // The panel's own dividers replace the search. panel_post_divider goes into the word
            // unconverted, so it must already be a register code and not a divider such as 4.
            if (!rdev->is_atom_bios && lvds && lvds->use_bios_dividers) {
                s.ref_div = lvds->panel_ref_divider;
                s.fb_post = lvds->panel_fb_divider | uint32_t(lvds->panel_post_divider) << 16;
                s.htotal_cntl = 0;
                use_bios_divs = true;
            }
        }
    }
    if (!use_bios_divs) {
        uint32_t freq = 0, fb_div = 0, frac = 0, ref_div = 0, post_div = 0;
        vazodu_compute_pll_legacy(pll, uint32_t(mode->clock), &freq, &fb_div, &frac, &ref_div, &post_div);
        s.ref_div = ref_div;
        // Feedback 100 with post divider 4, whose code is 2, gives 0x20064.
        s.fb_post = fb_div | post_div_code_of(post_div) << 16;
        // The pixels of the line total beyond a whole character, which the division by 8 in
        // timing_of drops: a total of 1346 leaves 2.
        s.htotal_cntl = uint32_t(mode->htotal) & 7;
    }
    // Worked out before any TV adjustment of the dividers. The masks pick the 10-bit reference and
    // the 11-bit feedback divider out of their words.
    const uint32_t gain = pll_gain(pll->reference_freq, s.ref_div & 0x3FF, s.fb_post & 0x7FF);

    if (c->crtc_id == 1) {
        // A snapshot of the whole register with source 3 selected, taken before the source is
        // switched away below. The TV encoder may change it, and it is written back last.
        s.pixclks = (rreg_pll(rdev, PIXCLKS_CNTL) & ~PIX2CLK_SRC_SEL.mask()) | PIX2CLK_SRC_SEL.make(3);
        if (tv_encoder)
            vazodu_legacy_tv_adjust_pll2(tv_encoder, &s.htotal_cntl, &s.ref_div, &s.fb_post, &s.pixclks);
        // Takes the pixel clock off the PLL before the next write puts it in reset.
        pll_mask(rdev, PIXCLKS_CNTL, PIX2CLK_SRC_SEL.mask(), 0);
        pll_mask(rdev, P2PLL_CNTL, PPLL_RESET | PPLL_ATOMIC_UPDATE_EN | PPLL_PVG.mask(),
                 PPLL_RESET | PPLL_ATOMIC_UPDATE_EN | PPLL_PVG.make(gain));
        pll_mask(rdev, P2PLL_REF_DIV, PPLL_REF_DIV_LOW.mask(), PPLL_REF_DIV_LOW.make(s.ref_div));
        // Extracting each field and placing it again works because `fb_post` shares the register's
        // layout; bits outside the two fields are left as they were.
        pll_mask(rdev, P2PLL_DIV_0, PPLL_FB_DIV.mask() | PPLL_POST_DIV.mask(),
                 PPLL_FB_DIV.make(PPLL_FB_DIV.get(s.fb_post)) | PPLL_POST_DIV.make(PPLL_POST_DIV.get(s.fb_post)));
        pll_update(rdev, P2PLL_REF_DIV);
        wreg_pll(rdev, HTOTAL2_CNTL, s.htotal_cntl);
        // Leaves reset and sleep and ends atomic updating together, only after the dividers have
        // been taken over.
        pll_mask(rdev, P2PLL_CNTL, PPLL_RESET | PPLL_SLEEP | PPLL_ATOMIC_UPDATE_EN, 0);
        delay_us(PLL_LOCK_MS * 1000);
        pll_mask(rdev, PIXCLKS_CNTL, PIX2CLK_SRC_SEL.mask(), PIX2CLK_SRC_SEL.make(3));
        // Writes the full snapshot after the source is back on the PLL, so that the TV encoder's
        // changes to other bits take effect too.
        wreg_pll(rdev, PIXCLKS_CNTL, s.pixclks);
        return;
    }

    if (tv_encoder) {
        // Read only for a TV encoder; without one the register is neither changed here nor written
        // at the end.
        s.pixclks = rreg_pll(rdev, PIXCLKS_CNTL);
        vazodu_legacy_tv_adjust_pll1(tv_encoder, &s.htotal_cntl, &s.ref_div, &s.fb_post, &s.pixclks);
    }
    // A notebook's BIOS often left the panel's clock running: reprogramming
    // the same dividers would only blank the panel.
    if ((rdev->flags & VAZODU_IS_MOBILITY) && (rreg_pll(rdev, PPLL_REF_DIV) & 0x3FF) == s.ref_div &&
        (rreg_pll(rdev, PPLL_DIV_3) & 0x707FF) == s.fb_post) {
        // The dividers just compared are those of PPLL_DIV_3, so set 3 still has to be selected
        // even though nothing is reprogrammed.
        wreg_mask(rdev, CLOCK_CNTL_INDEX, PPLL_DIV_SEL.mask(), PPLL_DIV_SEL.make(3));
        r100_pll_errata_after_index(rdev);
        return;
    }
    // As with the second PLL, the clock source leaves the PLL before its reset and returns after
    // the lock wait.
    pll_mask(rdev, VCLK_ECP_CNTL, VCLK_SRC_SEL.mask(), 0);
    pll_mask(rdev, PPLL_CNTL, PPLL_RESET | PPLL_ATOMIC_UPDATE_EN | PPLL_VGA_ATOMIC_UPDATE_EN | PPLL_PVG.mask(),
             PPLL_RESET | PPLL_ATOMIC_UPDATE_EN | PPLL_VGA_ATOMIC_UPDATE_EN | PPLL_PVG.make(gain));
    wreg_mask(rdev, CLOCK_CNTL_INDEX, PPLL_DIV_SEL.mask(), PPLL_DIV_SEL.make(3));
    r100_pll_errata_after_index(rdev);
    // These chips take the reference divider in the high field, the others in the low one. A value
    // that already has bits in the high field is a complete register word and is written as it is;
    // a plain divider is shifted into place.
    if (rdev->family == CHIP_RS300 || r300_class(rdev)) {
        if (s.ref_div & PPLL_REF_DIV_HIGH.mask())
            wreg_pll(rdev, PPLL_REF_DIV, s.ref_div);
        else
            pll_mask(rdev, PPLL_REF_DIV, PPLL_REF_DIV_HIGH.mask(), PPLL_REF_DIV_HIGH.make(s.ref_div));
    } else {
        pll_mask(rdev, PPLL_REF_DIV, PPLL_REF_DIV_LOW.mask(), PPLL_REF_DIV_LOW.make(s.ref_div));
    }
    pll_mask(rdev, PPLL_DIV_3, PPLL_FB_DIV.mask() | PPLL_POST_DIV.mask(),
             PPLL_FB_DIV.make(PPLL_FB_DIV.get(s.fb_post)) | PPLL_POST_DIV.make(PPLL_POST_DIV.get(s.fb_post)));
    pll_update(rdev, PPLL_REF_DIV);
    wreg_pll(rdev, HTOTAL_CNTL, s.htotal_cntl);
    pll_mask(rdev, PPLL_CNTL, PPLL_RESET | PPLL_SLEEP | PPLL_ATOMIC_UPDATE_EN | PPLL_VGA_ATOMIC_UPDATE_EN, 0);
    delay_us(PLL_LOCK_MS * 1000);
    pll_mask(rdev, VCLK_ECP_CNTL, VCLK_SRC_SEL.mask(), VCLK_SRC_SEL.make(VCLK_SRC_PPLL));
    if (tv_encoder)
        wreg_pll(rdev, PIXCLKS_CNTL, s.pixclks);
}

// The panel timing comes from the adjusted mode; the size to scale from is
// the mode asked for (the adjusted one is the panel's own after its fix-up).
void set_rmx(drm_crtc* crtc, const drm_display_mode* requested, const drm_display_mode* mode)
{
    vazodu_device* rdev = device_of(crtc);
    vazodu_crtc* c = to_vazodu_crtc(crtc);
    // Only these high bits survive; ratio, panel size and enable bits are built anew. Bit 31 is
    // among them and is added to the source size in the ratios below.
    uint32_t vert = rreg(rdev, FP_VERT_STRETCH) & 0xF1000000;
    uint32_t horz = rreg(rdev, FP_HORZ_STRETCH) & 0xF0000000;
    uint32_t more = (rdev->family == CHIP_RS100 || rdev->family == CHIP_RS200) ? CRTC_H_CUTOFF_ACTIVE_EN : 0;
    crtc_timing t = timing_of(mode);
    uint32_t active = 0;

    uint32_t xres = uint32_t(requested->hdisplay), yres = uint32_t(requested->vdisplay);
    const uint32_t native_h = uint32_t(c->native_mode.hdisplay), native_v = uint32_t(c->native_mode.vdisplay);
    bool hscale = false, vscale = false;
    // Without a known panel size nothing is clamped or scaled, which also keeps zero out of the
    // divisions below. A request larger than the panel is cut to it, so the scaler only ever
    // enlarges.
    if (native_h && native_v) {
        if (xres > native_h)
            xres = native_h;
        if (yres > native_v)
            yres = native_v;
        hscale = xres != native_h;
        vscale = yres != native_v;
    }
    switch (c->rmx_type) {
    // Both types are handled alike: each axis is stretched on its own when it falls short of the
    // panel.
    case RMX_FULL:
    case RMX_ASPECT:
        // With bit 31 clear, 1024 pixels on a 1280 panel give 1024 * 4096 / 1280 + 1 = 3277, and a
        // panel size field of 1280 / 8 - 1 = 159. The 64-bit product avoids overflow.
        if (hscale)
            horz |= (((uint64_t(xres) + (horz >> 31)) * 4096 / native_h + 1) & 0xFFFF) | FP_HORZ_STRETCH_ENABLE |
                    FP_HORZ_AUTO_STRETCH | FP_HORZ_PANEL_SIZE.make(native_h / 8 - 1);
        else
            horz |= FP_HORZ_PANEL_SIZE.make(xres / 8 - 1);
        if (vscale)
            vert |= (((uint64_t(yres) + (vert >> 31)) * 4096 / native_v + 1) & 0xFFF) | FP_VERT_STRETCH_ENABLE |
                    FP_VERT_AUTO_STRETCH | FP_VERT_PANEL_SIZE.make(native_v - 1);
        else
            vert |= FP_VERT_PANEL_SIZE.make(yres - 1);
        break;
    case RMX_CENTER: {
        horz |= FP_HORZ_PANEL_SIZE.make(xres / 8 - 1);
        vert |= FP_VERT_PANEL_SIZE.make(yres - 1);
        more |= CRTC_AUTO_HORZ_CENTER_EN | CRTC_AUTO_VERT_CENTER_EN;
        // For centring, the total fields hold the length of blanking instead of the whole line or
        // frame: blanking from 1280 to 1688 gives 51 characters.
        uint32_t blank = uint32_t(mode->crtc_hblank_end - mode->crtc_hblank_start) / 8;
        if (blank > MAX_CENTRE_BLANK)
            blank = MAX_CENTRE_BLANK;
        t.h_total_disp = (blank & 0x3FF) | (uint32_t(mode->crtc_hdisplay / 8 - 1) & 0x1FF) << 16;
        uint32_t hsync_wid = uint32_t(mode->crtc_hsync_end - mode->crtc_hsync_start) / 8;
        if (!hsync_wid)
            hsync_wid = 1;
        // Counted from the start of blanking and in characters, unlike timing_of: a sync at 1328
        // with blanking from 1280 gives 6.
        t.h_sync_strt_wid = ((uint32_t(mode->crtc_hsync_start - mode->crtc_hblank_start) / 8) & 0x1FFF) |
                            (hsync_wid & 0x3F) << 16 | ((mode->flags & DRM_MODE_FLAG_NHSYNC) ? CRTC_H_SYNC_POL : 0);
        t.v_total_disp = (uint32_t(mode->crtc_vblank_end - mode->crtc_vblank_start) & 0xFFFF) |
                         uint32_t(mode->crtc_vdisplay - 1) << 16;
        uint32_t vsync_wid = uint32_t(mode->crtc_vsync_end - mode->crtc_vsync_start);
        if (!vsync_wid)
            vsync_wid = 1;
        t.v_sync_strt_wid = (uint32_t(mode->crtc_vsync_start - mode->crtc_vblank_start) & 0xFFF) |
                            (vsync_wid & 0x1F) << 16 | ((mode->flags & DRM_MODE_FLAG_NVSYNC) ? CRTC_V_SYNC_POL : 0);
        // Centring needs the panel's full size beside the picture's; for the other types this
        // register is written as 0.
        active = FP_VERT_ACTIVE.make(native_v) | FP_HORZ_ACTIVE.make(native_h / 8);
        break;
    }
    default:
        horz |= FP_HORZ_PANEL_SIZE.make(xres / 8 - 1);
        vert |= FP_VERT_PANEL_SIZE.make(yres - 1);
        break;
    }
    wreg(rdev, FP_HORZ_STRETCH, horz);
    wreg(rdev, FP_VERT_STRETCH, vert);
    wreg(rdev, CRTC_MORE_CNTL, more);
    wreg(rdev, FP_H_VERT_ACTIVE, active);
    wreg(rdev, FP_H_SYNC_STRT_WID, t.h_sync_strt_wid);
    wreg(rdev, FP_V_SYNC_STRT_WID, t.v_sync_strt_wid);
    wreg(rdev, FP_CRTC_H_TOTAL_DISP, t.h_total_disp);
    wreg(rdev, FP_CRTC_V_TOTAL_DISP, t.v_total_disp);
}

// The first encoder bound to this CRTC whose active device is a TV. Null means that timing and PLL
// values go in unadjusted.
drm_encoder* tv_encoder_of(drm_crtc* crtc)
{
    for (drm_encoder* encoder : encoder_list(&crtc->dev->mode_config.encoder_list))
        if (encoder->crtc == crtc && (to_vazodu_encoder(encoder)->active_device & ATOM_DEVICE_TV_SUPPORT))
            return encoder;
    return nullptr;
}

}  // namespace

// Standby, suspend and off all do the same here. Switching on and off mirror each other: vblank
// handling starts after the CRTC runs and stops before it is halted.
void vazodu_legacy_crtc_dpms(drm_crtc* crtc, int mode)
{
    vazodu_device* rdev = device_of(crtc);
    vazodu_crtc* c = to_vazodu_crtc(crtc);
    const uint32_t mask = CRTC_DPMS_MASK[c->crtc_id == 1 ? 1 : 0];
    const uint32_t crt_on = (rdev->flags & VAZODU_SINGLE_CRTC) ? CRTC_CRT_ON : 0;
    // Guards the vblank calls against a CRTC id outside the range the framework was set up with.
    const bool vblank_pipe = c->crtc_id >= 0 && uint32_t(c->crtc_id) < crtc->dev->num_crtcs;
    switch (mode) {
    case DRM_MODE_DPMS_ON:
        // The flag is updated before the clocks are recomputed, which happens ahead of starting
        // the CRTC here and after halting it in the off case.
        c->enabled = true;
        vazodu_pm_compute_clocks(rdev);
        if (c->crtc_id == 1) {
            wreg_mask(rdev, CRTC2_GEN_CNTL, mask, CRTC2_EN.mask());
        } else {
            // The second CRTC has enable and blanking bits in one register; the first needs two
            // writes, with blanking lifted only once it is enabled.
            wreg_mask(rdev, CRTC_GEN_CNTL, CRTC_EN.mask() | CRTC_DISP_REQ_EN_B.mask(), CRTC_EN.mask());
            wreg_mask(rdev, CRTC_EXT_CNTL, mask | crt_on, crt_on);
        }
        if (vblank_pipe)
            drm_vblank_on(crtc->dev, uint32_t(c->crtc_id));
        vazodu_crtc_load_lut(crtc);
        break;
    case DRM_MODE_DPMS_STANDBY:
    case DRM_MODE_DPMS_SUSPEND:
    case DRM_MODE_DPMS_OFF:
        if (vblank_pipe)
            drm_vblank_off(crtc->dev, uint32_t(c->crtc_id));
        if (c->crtc_id == 1) {
            wreg_mask(rdev, CRTC2_GEN_CNTL, CRTC2_EN.mask(), mask);
        } else {
            wreg_mask(rdev, CRTC_GEN_CNTL, CRTC_EN.mask() | CRTC_DISP_REQ_EN_B.mask(), CRTC_DISP_REQ_EN_B.mask());
            wreg_mask(rdev, CRTC_EXT_CNTL, mask | crt_on, mask);
        }
        c->enabled = false;
        vazodu_pm_compute_clocks(rdev);
        break;
    default:
        break;
    }
}

// Pins the framebuffer's buffer in VRAM and points the CRTC at pixel (x, y). The pin outlives the
// call: it is dropped by a later call that gets this framebuffer as the old one, or by
// legacy_disable. A missing framebuffer or an unsupported depth returns 0 with nothing changed.
int vazodu_legacy_crtc_do_set_base(drm_crtc* crtc, drm_framebuffer* fb, int x, int y, int atomic)
{
    vazodu_device* rdev = device_of(crtc);
    vazodu_crtc* c = to_vazodu_crtc(crtc);
    // `fb` has two meanings: with `atomic` it is the framebuffer to show, otherwise the one being
    // replaced, while the new one comes from the primary plane. In the atomic case no old pin is
    // released.
    drm_framebuffer* old_fb = atomic ? nullptr : fb;
    drm_framebuffer* target = atomic ? fb : primary_fb(crtc);
    if (!target)
        return 0;
    const int bpp = target->bits_per_pixel;
    const uint32_t format = format_code(bpp);
    if (!format)
        return 0;
    vazodu_bo* bo = vazodu_fb_bo(target);
    if (!bo)
        return -EINVAL;

    uint64_t address = 0;
    // Runs at most twice. After the old framebuffer is unpinned `old_fb` is null, so a second
    // failure to pin returns -EINVAL.
    for (;;) {
        int r = vazodu_bo_reserve(bo);
        if (r)
            return r;
        if (!vazodu_bo_pin_restricted(bo, VAZODU_GEM_DOMAIN_VRAM, SCANOUT_LIMIT, &address))
            break;
        vazodu_bo_unreserve(bo);
        // Below the 27-bit limit there may be room only once the old
        // framebuffer's buffer, no smaller, gives its place up.
        vazodu_bo* old_bo = old_fb && old_fb != target ? vazodu_fb_bo(old_fb) : nullptr;
        if (!old_bo || vazodu_bo_size(bo) > vazodu_bo_size(old_bo))
            return -EINVAL;
        vazodu_fb_unpin(old_fb);
        old_fb = nullptr;
    }
    // Read while the buffer is still reserved, before the layout is used for the address below.
    uint32_t tiling_flags = 0;
    vazodu_bo_get_tiling_flags(bo, &tiling_flags, nullptr);
    vazodu_bo_unreserve(bo);
    if (tiling_flags & VAZODU_TILING_MICRO)
        print_log("DRM Error trying to scanout microtiled buffer\n");

    c->legacy_display_base_addr = rdev->mc.vram_start;
    // CRTC_OFFSET is relative to the display base address, which is programmed as the start of
    // VRAM.
    uint64_t base = address - rdev->mc.vram_start;
    // The added 1 makes 15 bpp count as 2 bytes and changes no other supported depth.
    const uint32_t bytes_pp = (uint32_t(bpp) + 1) / 8;
    const uint32_t pitch_pixels = target->pitches[0] / bytes_pp;
    // The pitch is in units of 8 pixels, rounded up: 1366 pixels give 171. The register takes the
    // same value in both halves, here 0x00AB00AB.
    const uint32_t pitch_units = (pitch_pixels * uint32_t(bpp) + uint32_t(bpp) * 8 - 1) / (uint32_t(bpp) * 8);
    const uint32_t pitch = pitch_units | pitch_units << 16;

    uint32_t offset_cntl = CRTC_OFFSET_CNTL_DEFAULT;
    uint32_t tile_origin = 0;
    const uint32_t ux = uint32_t(x), uy = uint32_t(y);
    if (tiling_flags & VAZODU_TILING_MACRO) {
        if (r300_class(rdev)) {
            // This class is given x and y through its tile origin register, so the base only has
            // to be aligned to 2 KB.
            offset_cntl = CRTC_OFFSET_CNTL_R300_TILED;
            tile_origin = ux | uy << 16;
            base &= ~0x7FFull;
        } else {
            const uint32_t byteshift = uint32_t(bpp) >> 4;
            // Adds whole 2 KB tiles, then the byte within a 256-byte tile row, then the row. At 32
            // bpp with a pitch of 1024, x = 70 and y = 19 give tile 33, byte 24 and row 3: 67584 +
            // 24 + 768 = 68376.
            base += uint64_t(((uy >> 3) * pitch_pixels + ux) >> (8 - byteshift)) << 11;
            base += (ux << byteshift) % 256;
            base += (uy % 8) << 8;
            offset_cntl = CRTC_OFFSET_CNTL_DEFAULT | CRTC_OFFSET_CNTL_TILE_EN | (uy % 16);
        }
    } else {
        base += (uint64_t(uy) * pitch_pixels + ux) * bytes_pp;
    }
    // The offset is rounded down to 8 bytes, so at 32 bpp a linear pan moves in steps of two
    // pixels.
    base &= ~7ull;

    const reg32 gen = c->crtc_id == 1 ? CRTC2_GEN_CNTL : CRTC_GEN_CNTL;
    wreg_mask(rdev, gen, CRTC_PIX_WIDTH.mask() | CRTC_VSTAT_MODE.mask(), CRTC_PIX_WIDTH.make(format));

    wreg(rdev, DISPLAY_BASE_ADDR.at(c->crtc_offset), uint32_t(c->legacy_display_base_addr));
    if (r300_class(rdev))
        wreg(rdev, c->crtc_id == 1 ? CRTC2_TILE_X0_Y0 : CRTC_TILE_X0_Y0, tile_origin);
    wreg(rdev, CRTC_OFFSET_CNTL.at(c->crtc_offset), offset_cntl);
    wreg(rdev, CRTC_OFFSET.at(c->crtc_offset), uint32_t(base));
    wreg(rdev, CRTC_PITCH.at(c->crtc_offset), pitch);

    // If the retry above already unpinned the old framebuffer, `old_fb` is null and its pin is not
    // dropped twice.
    if (!atomic && old_fb && old_fb != target)
        vazodu_fb_unpin(old_fb);
    if (rdev->asic && rdev->asic->display.bandwidth_update)
        rdev->asic->display.bandwidth_update(rdev);
    return 0;
}

namespace {

// Halts every CRTC of the device, not just the one being set; legacy_commit restarts those the
// framework has enabled.
void legacy_prepare(drm_crtc* crtc)
{
    for_each_crtc(device_of(crtc), [](drm_crtc* c, int mode) { vazodu_legacy_crtc_dpms(c, mode); },
                  DRM_MODE_DPMS_OFF, false);
}

void legacy_commit(drm_crtc* crtc)
{
    for_each_crtc(device_of(crtc), [](drm_crtc* c, int mode) { vazodu_legacy_crtc_dpms(c, mode); },
                  DRM_MODE_DPMS_ON, true);
}

bool legacy_mode_fixup(drm_crtc* crtc, const drm_display_mode* mode, drm_display_mode* adjusted_mode)
{
    return vazodu_crtc_scaling_mode_fixup(crtc, mode, adjusted_mode);
}

int legacy_set_base(drm_crtc* crtc, int x, int y, drm_framebuffer* old_fb)
{
    return vazodu_legacy_crtc_do_set_base(crtc, old_fb, x, y, 0);
}

int legacy_set_base_atomic(drm_crtc* crtc, drm_framebuffer* fb, int x, int y, int)
{
    return vazodu_legacy_crtc_do_set_base(crtc, fb, x, y, 1);
}

// The base comes first, then timing, PLL and scaler. Timing, PLL and scaler output use the
// adjusted mode; the requested one only tells set_rmx the source size.
int legacy_mode_set(drm_crtc* crtc, drm_display_mode* mode, drm_display_mode* adjusted_mode, int x, int y,
                    drm_framebuffer* old_fb)
{
    vazodu_device* rdev = device_of(crtc);
    vazodu_crtc* c = to_vazodu_crtc(crtc);
    vazodu_legacy_crtc_do_set_base(crtc, old_fb, x, y, 0);
    drm_encoder* tv = tv_encoder_of(crtc);
    set_crtc_timing(crtc, adjusted_mode, tv);
    set_pll(crtc, adjusted_mode, tv);
    wreg(rdev, OVR_CLR.at(c->crtc_offset), 0);
    wreg(rdev, OVR_WID_LEFT_RIGHT.at(c->crtc_offset), 0);
    wreg(rdev, OVR_WID_TOP_BOTTOM.at(c->crtc_offset), 0);
    if (c->crtc_id == 1) {
        if (c->rmx_type != RMX_OFF)
            print_log("DRM Error Mode need scaling but only first crtc can do that.\n");
    } else {
        set_rmx(crtc, mode, adjusted_mode);
    }
    return 0;
}

void legacy_disable(drm_crtc* crtc)
{
    // Scan-out is stopped before the buffer loses its pin, since an unpinned buffer may be moved.
    vazodu_legacy_crtc_dpms(crtc, DRM_MODE_DPMS_OFF);
    if (drm_framebuffer* fb = primary_fb(crtc))
        vazodu_fb_unpin(fb);
}

const drm_crtc_helper_ops vazodu_legacy_crtc_helper_ops = {
    .dpms = vazodu_legacy_crtc_dpms,
    .prepare = legacy_prepare,
    .commit = legacy_commit,
    .mode_fixup = legacy_mode_fixup,
    .mode_set = legacy_mode_set,
    .mode_set_nofb = nullptr,
    .mode_set_base = legacy_set_base,
    .mode_set_base_atomic = legacy_set_base_atomic,
    .load_lut = vazodu_crtc_load_lut,
    .disable = legacy_disable,
};

}  // namespace

// crtc_id must already be set, as it decides the register offset used by all the
// `.at(crtc_offset)` accesses.
void vazodu_legacy_init_crtc(vazodu_device*, vazodu_crtc* crtc)
{
    crtc->crtc_offset = crtc->crtc_id == 1 ? CRTC2_OFFSET : 0;
    crtc->base.helper_private = &vazodu_legacy_crtc_helper_ops;
}

// The clock in kHz that the divider search would reach for `clock_khz`, or 0 when it finds none;
// no register is written. The search counts in 10 kHz units, so a result of 14850 returns 148500.
uint32_t vazodu_legacy_pll_clock(vazodu_device* rdev, uint32_t clock_khz, bool odd_post_div)
{
    // Works on a copy, so the flags set here do not disturb the shared P1PLL description that
    // set_pll uses.
    vazodu_pll pll = rdev->clock.p1pll;
    pll.flags = search_flags(clock_khz) | (odd_post_div ? 0u : uint32_t(VAZODU_PLL_NO_ODD_POST_DIV));
    uint32_t made = 0, fb_div = 0, frac = 0, ref_div = 0, post_div = 0;
    vazodu_compute_pll_legacy(&pll, clock_khz, &made, &fb_div, &frac, &ref_div, &post_div);
    return made == VAZODU_PLL_NOT_FOUND_CLOCK ? 0 : made * 10;
}
