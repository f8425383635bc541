/*
 * Loads each CRTC's colour lookup table into the hardware and reports where its scan-out currently
 * is. Gamma calls store 10-bit entries in the vazodu_crtc, and vazodu_crtc_load_lut writes them
 * out through one of three register layouts chosen by family. The stored table outlives a disabled
 * CRTC, so it can be loaded again once the CRTC is on. The scan-out query picks its registers by
 * family too, then turns the raw line into a position relative to vblank.
 */
#include "display/crtc_hooks.h"

#include <algorithm>

#include "device/vazodu.h"
#include "display/crtc_hooks_regs.h"
#include "display/crtc_regs.h"
#include "display/vazodu_mode.h"
#include "framework/drm/core/drm_device.h"
#include "host/time.h"
#include "platform/cpu.h"

using namespace crtc_hooks;

namespace {

vazodu_device* device_of(drm_crtc* crtc) { return vazodu_get_device(crtc->dev); }

void wreg_crtc(vazodu_device* rdev, const vazodu_crtc* c, reg32 r, uint32_t value)
{
    wreg(rdev, r.at(c->crtc_offset), value);
}

// Sends every entry to the same port and relies on the hardware to step its index after each
// write. Callers must set the index to 0 first, or the table would land shifted.
void write_lut_words(vazodu_device* rdev, reg32 port, const vazodu_crtc* c)
{
    for (uint32_t i = 0; i < VAZODU_LUT_SIZE; ++i)
        wreg(rdev, port,
             crtc_regs::LUT_RED.make(c->lut_r[i]) | crtc_regs::LUT_GREEN.make(c->lut_g[i])
                 | crtc_regs::LUT_BLUE.make(c->lut_b[i]));
}

// The LUT's black and white offsets: nothing added, nothing clipped.
struct lut_offsets {
    reg32 black[3];
    reg32 white[3];
};
constexpr lut_offsets DCE4_OFFSETS{
    {dce4::DC_LUT_BLACK_OFFSET_BLUE, dce4::DC_LUT_BLACK_OFFSET_GREEN, dce4::DC_LUT_BLACK_OFFSET_RED},
    {dce4::DC_LUT_WHITE_OFFSET_BLUE, dce4::DC_LUT_WHITE_OFFSET_GREEN, dce4::DC_LUT_WHITE_OFFSET_RED}};
constexpr lut_offsets AVIVO_OFFSETS{
    {avivo::DC_LUT_BLACK_OFFSET_BLUE, avivo::DC_LUT_BLACK_OFFSET_GREEN, avivo::DC_LUT_BLACK_OFFSET_RED},
    {avivo::DC_LUT_WHITE_OFFSET_BLUE, avivo::DC_LUT_WHITE_OFFSET_GREEN, avivo::DC_LUT_WHITE_OFFSET_RED}};

// The register lists run blue, green, red, but as all three channels get the same value the order
// has no effect.
void lut_range(vazodu_device* rdev, const vazodu_crtc* c, const lut_offsets& o)
{
    for (reg32 r : o.black)
        wreg_crtc(rdev, c, r, 0);
    for (reg32 r : o.white)
        wreg_crtc(rdev, c, r, LUT_OFFSET_WHITE);
}

// Each CRTC has its own LUT port at its offset, so no select register is needed as on the older
// layouts. The mode, write mask and index must be set before the entries go in.
void dce4_load_lut(vazodu_device* rdev, const vazodu_crtc* c)
{
    const bool dce5 = rdev->family >= CHIP_BARTS;
    if (dce5) {
        // Every conversion in front of the LUT bypassed.
        wreg_crtc(rdev, c, dce4::INPUT_CSC_CONTROL, 0);
        wreg_crtc(rdev, c, dce4::GRPH_PRESCALE_CONTROL, PRESCALE_BYPASS);
        wreg_crtc(rdev, c, dce4::OVL_PRESCALE_CONTROL, PRESCALE_BYPASS);
        wreg_crtc(rdev, c, dce4::GRPH_INPUT_GAMMA_CONTROL, 0);
    }
    wreg_crtc(rdev, c, dce4::DC_LUT_CONTROL, 0);
    lut_range(rdev, c, DCE4_OFFSETS);
    wreg_crtc(rdev, c, dce4::DC_LUT_RW_MODE, 0);
    wreg_crtc(rdev, c, dce4::DC_LUT_WRITE_EN_MASK, DCE4_LUT_WRITE_ALL);
    wreg_crtc(rdev, c, dce4::DC_LUT_RW_INDEX, 0);
    write_lut_words(rdev, dce4::DC_LUT_30_COLOR.at(c->crtc_offset), c);
    if (dce5) {
        // And every one behind it but the output colour space.
        wreg_crtc(rdev, c, dce4::DEGAMMA_CONTROL, 0);
        wreg_crtc(rdev, c, dce4::GAMUT_REMAP_CONTROL, 0);
        wreg_crtc(rdev, c, dce4::REGAMMA_CONTROL, 0);
        // Uses the CRTC's copy of the output colour space, which a connector property change
        // updates just before asking for a reload.
        wreg_crtc(rdev, c, dce4::OUTPUT_CSC_CONTROL,
                  OUTPUT_CSC_GRPH_MODE.make(static_cast<uint32_t>(c->output_csc)));
        wreg_crtc(rdev, c, dce4::GRPH_OUTPUT_CONTROL, 0);
        if (rdev->family >= CHIP_BONAIRE)
            wreg_crtc(rdev, c, dce4::DCE8_ALPHA_CONTROL, CURSOR_ALPHA_BLEND_ENABLE);
    }
}

void avivo_load_lut(vazodu_device* rdev, const vazodu_crtc* c)
{
    wreg_crtc(rdev, c, avivo::DC_LUT_CONTROL, 0);
    lut_range(rdev, c, AVIVO_OFFSETS);
    // One port serves both CRTCs: the select names whose LUT it fills.
    wreg(rdev, avivo::DC_LUT_RW_SELECT, static_cast<uint32_t>(c->crtc_id));
    wreg(rdev, avivo::DC_LUT_RW_MODE, 0);
    wreg(rdev, avivo::DC_LUT_WRITE_EN_MASK, AVIVO_LUT_WRITE_ALL);
    wreg_byte(rdev, avivo::DC_LUT_RW_INDEX.offset, 0);
    write_lut_words(rdev, avivo::DC_LUT_30_COLOR, c);
    // Points this CRTC's graphics plane at the LUT just filled. The read-modify-write keeps the
    // register's other bits, and `& 1` limits the choice to the two tables.
    const reg32 sel = avivo::GRPH_LUT_SEL.at(c->crtc_offset);
    wreg(rdev, sel, crtc_regs::LUT_SELECT.set(rreg(rdev, sel), static_cast<uint32_t>(c->crtc_id) & 1));
}

void legacy_load_lut(vazodu_device* rdev, const vazodu_crtc* c)
{
    // Both CRTCs share one palette port, and a bit in DAC_CNTL2 says whose palette it reaches. It
    // has to be set before the index and data writes; the register's other bits are kept.
    uint32_t v = rreg(rdev, DAC_CNTL2);
    if (c->crtc_id == 0)
        v &= ~DAC2_PALETTE_ACCESS_CRTC2;
    else
        v |= DAC2_PALETTE_ACCESS_CRTC2;
    wreg(rdev, DAC_CNTL2, v);
    wreg_byte(rdev, PALETTE_INDEX.offset, 0);
    write_lut_words(rdev, PALETTE_30_DATA, c);
}

bool regno_ok(int regno) { return regno >= 0 && regno < int(VAZODU_LUT_SIZE); }

}  // namespace

void vazodu_crtc_load_lut(drm_crtc* crtc)
{
    // A disabled CRTC isn't touched. Its entries stay in the vazodu_crtc and need another call
    // after it is enabled.
    if (!crtc->enabled)
        return;
    vazodu_device* rdev = device_of(crtc);
    const vazodu_crtc* c = to_vazodu_crtc(crtc);
    if (rdev->family >= CHIP_CEDAR)
        dce4_load_lut(rdev, c);
    else if (rdev->family >= CHIP_RS600)
        avivo_load_lut(rdev, c);
    else
        legacy_load_lut(rdev, c);
}

void vazodu_crtc_gamma_set(drm_crtc* crtc, uint16_t* red, uint16_t* green, uint16_t* blue,
                           uint32_t start, uint32_t size)
{
    vazodu_crtc* c = to_vazodu_crtc(crtc);
    // The sum is made in 64 bits so that a large start plus size can't wrap round and slip under
    // the limit. A start beyond the table leaves the loop with nothing to do.
    const uint32_t end = static_cast<uint32_t>(std::min<uint64_t>(uint64_t(start) + size, VAZODU_LUT_SIZE));
    for (uint32_t i = start; i < end; ++i) {
        // Keeps the top 10 of 16 bits: 0xFFFF becomes 0x3FF and 0x8000 becomes 0x200. The inputs
        // are indexed from i, not from i - start, so they must reach up to `end`.
        c->lut_r[i] = red[i] >> 6;
        c->lut_g[i] = green[i] >> 6;
        c->lut_b[i] = blue[i] >> 6;
    }
    vazodu_crtc_load_lut(crtc);
}

// Changes only the stored entry; the screen follows at the next vazodu_crtc_load_lut. An index out
// of range is ignored.
void vazodu_fb_gamma_set(drm_crtc* crtc, uint16_t red, uint16_t green, uint16_t blue, int regno)
{
    if (!regno_ok(regno))
        return;
    vazodu_crtc* c = to_vazodu_crtc(crtc);
    c->lut_r[regno] = (red >> 6) & 0x3FF;
    c->lut_g[regno] = (green >> 6) & 0x3FF;
    c->lut_b[regno] = (blue >> 6) & 0x3FF;
}

// The low 6 bits were dropped when stored, so 0xFFFF reads back as 0xFFC0. For a bad index the
// outputs are left unwritten.
void vazodu_fb_gamma_get(drm_crtc* crtc, uint16_t* red, uint16_t* green, uint16_t* blue, int regno)
{
    if (!regno_ok(regno))
        return;
    const vazodu_crtc* c = to_vazodu_crtc(crtc);
    *red = static_cast<uint16_t>(c->lut_r[regno] << 6);
    *green = static_cast<uint16_t>(c->lut_g[regno] << 6);
    *blue = static_cast<uint16_t>(c->lut_b[regno] << 6);
}

drm_crtc* vazodu_crtc_base(vazodu_crtc* crtc) { return &crtc->base; }
// Returns the vazodu_crtc's own flag, not the base CRTC's `enabled` that vazodu_crtc_load_lut
// tests.
bool vazodu_crtc_enabled(vazodu_crtc* crtc) { return crtc->enabled; }

// ---- scan-out position ----

uint32_t vazodu_get_crtc_scanoutpos(drm_device* dev, int pipe, uint32_t flags, int* vpos, int* hpos,
                                    uint64_t* stime, uint64_t* etime, const drm_display_mode* mode)
{
    vazodu_device* rdev = vazodu_get_device(dev);
    uint32_t result = 0;
    bool in_vblank = true;
    uint32_t vbl = 0, position = 0;

    // The two timestamps enclose the register reads, so a caller can tell how exactly the position
    // is placed in time.
    if (stime)
        *stime = get_time_ns();
    if (rdev->family >= CHIP_CEDAR) {
        if (pipe >= 0 && pipe < int(dce4::MAX_CRTCS)) {
            vbl = rreg(rdev, dce4::CRTC_V_BLANK_START_END.at(dce4::CRTC_OFFSETS[pipe]));
            position = rreg(rdev, dce4::CRTC_STATUS_POSITION.at(dce4::CRTC_OFFSETS[pipe]));
            result = DRM_SCANOUTPOS_VALID;
        }
    } else if (rdev->family >= CHIP_RS600) {
        if (pipe >= 0 && pipe < int(avivo::CRTC_COUNT)) {
            vbl = rreg(rdev, avivo::CRTC_V_BLANK_START_END.at(avivo::CRTC_OFFSETS[pipe]));
            position = rreg(rdev, avivo::CRTC_STATUS_POSITION.at(avivo::CRTC_OFFSETS[pipe]));
            result = DRM_SCANOUTPOS_VALID;
        }
    } else if (pipe == 0 || pipe == 1) {
        vbl = LEGACY_CRTC_LINE.get(rreg(rdev, CRTC_V_TOTAL_DISP[pipe]));
        position = LEGACY_CRTC_LINE.get(rreg(rdev, CRTC_VLINE_CRNT_VLINE[pipe]));
        // Only this layout reads a vblank status bit. The others start with in_vblank true and
        // leave it to the range test below to clear it.
        in_vblank = CRTC_VBLANK_CUR.get(rreg(rdev, CRTC_STATUS[pipe]));
        result = DRM_SCANOUTPOS_VALID;
    }
    if (etime)
        *etime = get_time_ns();

    *vpos = static_cast<int>(crtc_regs::POSITION_LINE.get(position));
    *hpos = static_cast<int>(crtc_regs::POSITION_PIXEL.get(position));

    int vbl_start, vbl_end;
    if (vbl) {
        result |= DRM_SCANOUTPOS_ACCURATE;
        vbl_start = static_cast<int>(crtc_regs::BLANK_START.get(vbl));
        vbl_end = static_cast<int>(crtc_regs::BLANK_END.get(vbl));
    } else {
        // With no blanking data the mode's visible height stands in, and the result isn't marked
        // accurate. This path also runs for an invalid pipe, so `mode` must not be null.
        vbl_start = mode->crtc_vdisplay;
        vbl_end = 0;
    }

    if (flags & VAZODU_SCANOUTPOS_DISTANCE_TO_VBLANK_START)
        *hpos = *vpos - vbl_start;
    if (!(flags & VAZODU_SCANOUTPOS_USE_REAL_VBLANK_START)) {
        const vazodu_crtc* c = pipe >= 0 && pipe < int(VAZODU_MAX_CRTCS) ? rdev->mode_info.crtcs[pipe] : nullptr;
        if (c)
            vbl_start -= static_cast<int>(c->lb_vblank_lead_lines);
    }
    // Active lines run from vbl_end up to, but not including, vbl_start. Moving the start earlier
    // makes the last few active lines count as vblank.
    if (*vpos >= vbl_end && *vpos < vbl_start)
        in_vblank = false;
    if (in_vblank)
        result |= DRM_SCANOUTPOS_IN_VBLANK;

    if (flags & VAZODU_SCANOUTPOS_DISTANCE_TO_VBLANK_START) {
        *vpos -= vbl_start;
        return result;
    }
    // Inside vblank the line counts up to the end of vblank as a negative
    // number, so callers see the distance to the next active line.
    if (in_vblank && *vpos >= vbl_start)
        *vpos -= mode->crtc_vtotal;
    *vpos -= vbl_end;
    return result;
}

// ---- vblank ----

void vazodu_crtc_handle_vblank(vazodu_device* rdev, int crtc_id)
{
    // An id within range can still have no CRTC on chips with fewer of them, so the pointer is
    // tested as well.
    if (crtc_id < 0 || crtc_id >= int(VAZODU_MAX_CRTCS) || !rdev->mode_info.crtcs[crtc_id])
        return;
    // Flip completion is driven by the page-flip interrupt on these engines.
    if (vazodu_pflip_irq_mode == 2 && rdev->family >= CHIP_CEDAR)
        return;
    int status;
    {
        irq_guard irqs;
        status = rdev->mode_info.crtcs[crtc_id]->flip_status;
    }
    // Nothing in this driver submits page flips, so no flip is ever pending
    // here and there is nothing to complete.
    (void)status;
}
