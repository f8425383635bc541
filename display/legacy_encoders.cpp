// The five register-driven output blocks of families 0 to 17: the LVDS panel
// interface, the primary DAC, the internal and external TMDS transmitters and
// the TV DAC, with the panel backlight. Every step ends by telling the BIOS
// scratch registers what it did, so the BIOS and the driver agree on the
// outputs.
#include "display/legacy_encoders.h"

#include "device/asic.h"
#include "device/vazodu.h"
#include "display/atom/bios_scratch.h"
#include "display/atombios_outputs.h"
#include "display/legacy_display_regs.h"
#include "display/outputs.h"
#include "display/vazodu_mode.h"
#include "framework/drm/core/drm_device.h"
#include "framework/drm/modeset/drm_encoder.h"
#include "host/lib/heap.h"
#include "host/lib/list.h"
#include "host/pci.h"
#include "host/time.h"

using namespace legacy_disp;

namespace {

// Powers each output block up and down and programs it for a mode, mostly by reading a register,
// changing some bits and writing it back. Every block has a DPMS function and a mode-set function,
// which the helper template binds into the table that DRM calls. A mode change runs fixup,
// prepare, mode set and commit in that order, so the mode-set functions find their block powered
// down and leave the final power-up to commit. The type behind enc_priv depends on the block and
// on the kind of BIOS, and null is a normal value that means the registers' own settings apply.
constexpr uint32_t DEFAULT_PANEL_DELAY_MS = 2000;
constexpr uint32_t LVDS_PLL_SETTLE_MS = 1;
// Power-up sets all four in one write. Power-down clears all four only on boards without backlight
// modulation; the others keep LVDS_DIGON and LVDS_BLON set.
constexpr uint32_t LVDS_ON_BITS = LVDS_ON | LVDS_EN | LVDS_DIGON | LVDS_BLON;
// The board layouts whose LVDS block also drives the backlight modulation.
constexpr int BACKLIGHT_LAYOUT_FIRST = 2, BACKLIGHT_LAYOUT_LAST = 5;
// All three numbers must match; that board gets 0x10000008 in tmds_ext_mode_set where the rest of
// the R300 class gets 0x10400008, a difference of bit 22.
constexpr uint32_t DELL_TMDS_DEVICE = 0x4850, DELL_SUBSYS_VENDOR = 0x1028, DELL_SUBSYS_DEVICE = 0x2001;

vazodu_device* device_of(drm_encoder* encoder) { return vazodu_get_device(encoder->dev); }

// Both ends are included, and the test relies on the CHIP_ values being numbered in order of
// generation.
bool family_in(const vazodu_device* rdev, uint32_t first, uint32_t last)
{
    return rdev->family >= first && rdev->family <= last;
}
bool r300_class(const vazodu_device* rdev) { return family_in(rdev, CHIP_R300, CHIP_RS480); }
// Needed only for the TV DAC, whose power-down and clear masks differ on these chips.
bool r420_class(const vazodu_device* rdev) { return family_in(rdev, CHIP_R420, CHIP_RV410); }
bool single_crtc(const vazodu_device* rdev) { return rdev->flags & VAZODU_SINGLE_CRTC; }
// An encoder without a CRTC is treated as being on CRTC 0, so callers cannot tell the two cases
// apart and routing falls back to the first CRTC.
int crtc_id_of(drm_encoder* encoder)
{
    return encoder->crtc ? to_vazodu_crtc(encoder->crtc)->crtc_id : 0;
}

// The ATOM path names the output by active_device, which must still be set at this point;
// vazodu_legacy_encoder_disable clears it only after the DPMS step.
void dpms_scratch(drm_encoder* encoder, bool on)
{
    vazodu_device* rdev = device_of(encoder);
    vazodu_encoder* re = to_vazodu_encoder(encoder);
    if (rdev->is_atom_bios)
        vazodu_atom_update_encoder_dpms_scratch(rdev, re->active_device, on);
    else
        vazodu_combios_update_encoder_dpms_scratch(re, on);
}

void crtc_scratch(drm_encoder* encoder)
{
    vazodu_device* rdev = device_of(encoder);
    vazodu_encoder* re = to_vazodu_encoder(encoder);
    const int crtc = crtc_id_of(encoder);
    if (rdev->is_atom_bios)
        vazodu_atom_update_encoder_crtc_scratch(rdev, re->active_device, uint32_t(crtc));
    else
        vazodu_combios_update_encoder_crtc_scratch(encoder, crtc);
}

// Taken by prepare and released by commit, so the lock spans the whole mode set.
void output_lock(drm_encoder* encoder, bool lock)
{
    vazodu_device* rdev = device_of(encoder);
    if (rdev->is_atom_bios)
        vazodu_atom_output_lock(rdev, lock);
    else
        vazodu_combios_output_lock(encoder, lock);
}

// ---- LVDS ----

// The panel's power delay and stored state live in the legacy record or, on
// an ATOM BIOS, in the digital encoder's record.
struct panel_state {
    uint32_t delay_ms;
    // Points into the private record, so a write through it is remembered there. It is null on an
    // ATOM BIOS and when there is no record.
    int* dpms_mode;
    // Null only when there is no private record; otherwise it points at the stored level.
    uint8_t* level;
    bool has_bl_dev;
};

// The cast follows is_atom_bios, the same test lvds_priv uses when it allocates the record, and
// the two must stay in step. Without a record the panel gets the 2000 ms default delay.
panel_state panel_of(drm_encoder* encoder)
{
    vazodu_device* rdev = device_of(encoder);
    void* priv = to_vazodu_encoder(encoder)->enc_priv;
    if (!priv)
        return {DEFAULT_PANEL_DELAY_MS, nullptr, nullptr, false};
    if (rdev->is_atom_bios) {
        auto* dig = static_cast<vazodu_encoder_dig*>(priv);
        return {dig->panel_pwr_delay, nullptr, &dig->backlight_level, false};
    }
    auto* lvds = static_cast<vazodu_encoder_lvds*>(priv);
    return {lvds->panel_pwr_delay, &lvds->dpms_mode, &lvds->backlight_level, lvds->bl_dev != nullptr};
}

// Carries out a DPMS change on the panel without storing the mode, so the backlight code can use
// it too; lvds_dpms is the variant that stores it. It busies itself with delays of up to seconds,
// since a 2000 ms panel delay is waited once on the way up and twice on the way down.
void lvds_update(drm_encoder* encoder, int mode)
{
    vazodu_device* rdev = device_of(encoder);
    uint32_t gen = rreg(rdev, LVDS_GEN_CNTL);
    uint32_t level = LVDS_BL_MOD_LEVEL.get(gen);
    const panel_state p = panel_of(encoder);
    // The stored level counts only when a backlight device is registered; otherwise the level read
    // from the register is written back unchanged.
    if (p.has_bl_dev && p.level)
        level = *p.level;
    const int layout = rdev->mode_info.connector_table;
    const bool bl_mod = layout >= BACKLIGHT_LAYOUT_FIRST && layout <= BACKLIGHT_LAYOUT_LAST;

    switch (mode) {
    case DRM_MODE_DPMS_ON:
        wreg_mask(rdev, DISP_PWR_MAN, 0, DISP_PWR_MAN_AUTO_PWRUP);
        // The PLL is enabled first, given 1 ms to settle, and only then taken out of reset.
        wreg_mask(rdev, LVDS_PLL_CNTL, 0, LVDS_PLL_EN);
        delay_us(LVDS_PLL_SETTLE_MS * 1000);
        wreg_mask(rdev, LVDS_PLL_CNTL, LVDS_PLL_RESET, 0);
        gen = (gen & ~(LVDS_DISPLAY_DIS | LVDS_BL_MOD_LEVEL.mask())) | LVDS_BL_MOD_LEVEL.make(level) | LVDS_ON_BITS |
              (bl_mod ? LVDS_BL_MOD_EN : 0);
        // The panel delay passes before the single write that turns on the panel, its power and
        // its backlight.
        delay_us(p.delay_ms * 1000);
        wreg(rdev, LVDS_GEN_CNTL, gen);
        break;
    case DRM_MODE_DPMS_STANDBY:
    case DRM_MODE_DPMS_SUSPEND:
    case DRM_MODE_DPMS_OFF: {
        // The full value is kept so that the clock setting can be restored exactly once the panel
        // is off.
        const uint32_t pixclks = rreg_pll(rdev, PIXCLKS_CNTL);
        wreg_pll(rdev, PIXCLKS_CNTL, pixclks & ~PIXCLK_LVDS_ALWAYS_ON);
        gen |= LVDS_DISPLAY_DIS;
        // Power-down takes two writes with the panel delay between them: the first blanks the
        // display, and ends modulation where the board has it, and the second drops the enables.
        if (bl_mod) {
            gen &= ~LVDS_BL_MOD_EN;
            wreg(rdev, LVDS_GEN_CNTL, gen);
            gen &= ~(LVDS_ON | LVDS_EN);
        } else {
            wreg(rdev, LVDS_GEN_CNTL, gen);
            gen &= ~LVDS_ON_BITS;
        }
        delay_us(p.delay_ms * 1000);
        wreg(rdev, LVDS_GEN_CNTL, gen);
        wreg_pll(rdev, PIXCLKS_CNTL, pixclks);
        // A second wait after the panel is off, so a power-up that follows at once still starts a
        // full delay later.
        delay_us(p.delay_ms * 1000);
        break;
    }
    default:
        break;
    }
    // Standby, suspend and off are all reported to the BIOS as off.
    dpms_scratch(encoder, mode == DRM_MODE_DPMS_ON);
}

// The mode is stored before the hardware changes, so that a later backlight change can run
// lvds_update with the panel's current mode.
void lvds_dpms(drm_encoder* encoder, int mode)
{
    const panel_state p = panel_of(encoder);
    if (p.dpms_mode)
        *p.dpms_mode = mode;
    lvds_update(encoder, mode);
}

void lvds_mode_set(drm_encoder* encoder, drm_display_mode*, drm_display_mode* adjusted_mode)
{
    vazodu_device* rdev = device_of(encoder);
    vazodu_encoder* re = to_vazodu_encoder(encoder);
    const int crtc = crtc_id_of(encoder);
    uint32_t pll = rreg(rdev, LVDS_PLL_CNTL);
    uint32_t ss = rreg(rdev, LVDS_SS_GEN_CNTL);
    uint32_t gen;
    if (rdev->is_atom_bios) {
        re->pixel_clock = uint32_t(adjusted_mode->clock);
        gen = rreg(rdev, LVDS_GEN_CNTL);
    } else if (auto* lvds = static_cast<vazodu_encoder_lvds*>(re->enc_priv)) {
        // 0xFF00FFFF clears bits 16 to 23, the two delay fields. Delays of 3 and 2 then give
        // 0x30000 | 0x200000 = 0x230000.
        ss = (ss & 0xFF00FFFF) | LVDS_PWRSEQ_DELAY1.make(lvds->panel_digon_delay) |
             LVDS_PWRSEQ_DELAY2.make(lvds->panel_blon_delay);
        gen = lvds->lvds_gen_cntl;
    } else {
        gen = rreg(rdev, LVDS_GEN_CNTL);
    }
    constexpr uint32_t LVDS_MODE_SET_CLEAR = 0x800C1;   // on, enable, BLON and bit 6
    if (r300_class(rdev)) {
        // The source field is cleared here, so the additions below act as ORs: 1 adds 0x40000 and
        // 2 adds 0x80000, while zero leaves CRTC 0 selected. CRTC 1 is tested first because the
        // scaler belongs to CRTC 0.
        pll &= ~(LVDS_PLL_EN | LVDS_SRC_SEL.mask());
        gen = (gen & ~LVDS_MODE_SET_CLEAR) | LVDS_DISPLAY_DIS;
        if (crtc == 1)
            pll += LVDS_SRC_SEL.make(1);
        else if (re->rmx_type != RMX_OFF)
            pll += LVDS_SRC_SEL.make(2);
    } else {
        pll &= ~LVDS_PLL_EN;
        // Here the route is a bit of the general register. 0xFF77FF3E clears the same bits as
        // LVDS_MODE_SET_CLEAR and also bit 23, LVDS_SEL_CRTC2, which returns the panel to CRTC 0.
        if (crtc == 1)
            gen = (gen & ~LVDS_MODE_SET_CLEAR) | LVDS_SEL_CRTC2 | LVDS_DISPLAY_DIS;
        else
            gen = (gen & 0xFF77FF3E) | LVDS_DISPLAY_DIS;
    }
    // The panel is left blanked with its PLL disabled; the DPMS step in commit enables the PLL and
    // lights the panel.
    wreg(rdev, LVDS_GEN_CNTL, gen);
    wreg(rdev, LVDS_PLL_CNTL, pll);
    wreg(rdev, LVDS_SS_GEN_CNTL, ss);
    if (rdev->family == CHIP_RV410)
        wreg(rdev, CLOCK_CNTL_INDEX, 0);
    crtc_scratch(encoder);
}

// ---- primary DAC ----

void primary_dac_dpms(drm_encoder* encoder, int mode)
{
    vazodu_device* rdev = device_of(encoder);
    // Relies on DRM numbering the modes from on, 0, to off, 3; a value outside that range touches
    // no DAC register.
    if (mode >= DRM_MODE_DPMS_ON && mode <= DRM_MODE_DPMS_OFF) {
        const bool on = mode == DRM_MODE_DPMS_ON;
        // Chips with a single CRTC skip the CRT enable and are switched by the two power-down
        // controls alone.
        if (!single_crtc(rdev))
            wreg_mask(rdev, CRTC_EXT_CNTL, CRTC_CRT_ON, on ? CRTC_CRT_ON : 0);
        wreg_mask(rdev, DAC_CNTL, DAC_PDWN, on ? 0 : DAC_PDWN);
        wreg_mask(rdev, DAC_MACRO_CNTL, DAC_PDWN_RGB, on ? 0 : DAC_PDWN_RGB);
    }
    dpms_scratch(encoder, mode == DRM_MODE_DPMS_ON);
}

void primary_dac_mode_set(drm_encoder* encoder, drm_display_mode*, drm_display_mode*)
{
    vazodu_device* rdev = device_of(encoder);
    vazodu_encoder* re = to_vazodu_encoder(encoder);
    const int crtc = crtc_id_of(encoder);
    // R200 and the R300 class choose the DAC's source in the output control register, the other
    // chips through a clock select bit.
    if (rdev->family == CHIP_R200 || r300_class(rdev))
        wreg_mask(rdev, DISP_OUTPUT_CNTL, DISP_DAC_SOURCE.mask(), DISP_DAC_SOURCE.make(crtc == 1 ? 1 : 0));
    else
        wreg_mask(rdev, DAC_CNTL2, DAC2_DAC_CLK_SEL, crtc == 1 ? DAC2_DAC_CLK_SEL : 0);
    // Only the low three bits survive, which include the range control. DAC_PDWN is cleared as a
    // side effect, so the channel bits in the next write are what keep the output dark until
    // commit.
    wreg(rdev, DAC_CNTL, (rreg(rdev, DAC_CNTL) & 7) | DAC_MASK_ALL | DAC_VGA_ADR_EN | DAC_8BIT_EN);
    const auto* dac = static_cast<const vazodu_encoder_primary_dac*>(re->enc_priv);
    wreg(rdev, DAC_MACRO_CNTL, (dac ? dac->ps2_pdac_adj : rreg(rdev, DAC_MACRO_CNTL)) | DAC_PDWN_RGB);
    crtc_scratch(encoder);
}

// ---- internal TMDS ----

void tmds_int_dpms(drm_encoder* encoder, int mode)
{
    vazodu_device* rdev = device_of(encoder);
    if (mode >= DRM_MODE_DPMS_ON && mode <= DRM_MODE_DPMS_OFF)
        wreg_mask(rdev, FP_GEN_CNTL, FP_FPON | FP_TMDS_EN, mode == DRM_MODE_DPMS_ON ? FP_FPON | FP_TMDS_EN : 0);
    dpms_scratch(encoder, mode == DRM_MODE_DPMS_ON);
}

void tmds_int_mode_set(drm_encoder* encoder, drm_display_mode*, drm_display_mode* adjusted_mode)
{
    vazodu_device* rdev = device_of(encoder);
    vazodu_encoder* re = to_vazodu_encoder(encoder);
    constexpr uint32_t RV280_INVERTED = 1u << 22;   // that chip reads this bit back inverted
    uint32_t pll = rreg(rdev, TMDS_PLL_CNTL);
    uint32_t t = TMDS_PLL_VALUE.get(pll);
    if (rdev->family == CHIP_RV280) {
        t ^= RV280_INVERTED;
        pll ^= RV280_INVERTED;
    }
    if (const auto* tmds = static_cast<const vazodu_encoder_tmds_int*>(re->enc_priv)) {
        // Entries must be in rising order of frequency, in units of 10 kHz, and a zero ends the
        // list early. A clock of 148500 kHz becomes 14850, so with limits of 12000 and 20000 the
        // second entry is used. A clock equal to a limit moves on to the next entry, and with no
        // match the value from the register stays.
        for (const vazodu_tmds_pll& p : tmds->tmds_pll) {
            if (!p.freq)
                break;
            if (p.freq > uint32_t(adjusted_mode->clock) / 10) {
                t = p.value;
                break;
            }
        }
    }
    // On these families a value that fits in 20 bits keeps the register's upper twelve: 0x00A1B
    // over 0x12300FFF gives 0x12300A1B. A value with upper bits of its own replaces the whole
    // register, as happens on the remaining families in either case.
    if (rdev->family >= CHIP_RV280 && rdev->family <= CHIP_RS480)
        pll = (t & 0xFFF00000) ? t : (pll & 0xFFF00000) | t;
    else
        pll = t;

    uint32_t tx = rreg(rdev, TMDS_TRANSMITTER_CNTL) & ~(TMDS_PLLEN | TMDS_PLLRST);
    // On these chips the enable bit works the other way round, so it stays cleared.
    const bool inverted_pllen = rdev->family == CHIP_R100 || rdev->family == CHIP_R200 || r300_class(rdev);
    if (!inverted_pllen)
        tx |= TMDS_PLLEN;

    const uint32_t f = rreg(rdev, FP_GEN_CNTL);
    const bool newer = rdev->family == CHIP_R200 || r300_class(rdev);
    uint32_t fp;
    // Each mask clears FP_FPON and FP_TMDS_EN, so the transmitter stays off until commit. The
    // constants differ only in the route: 0x30408 is 0x30008 with source 1 in FP_SOURCE_SEL, and
    // 0x32008 is 0x30008 with FP_SEL_CRTC2. The scaler can be chosen only on CRTC 0 of the newer
    // chips.
    if (crtc_id_of(encoder) == 0)
        fp = newer ? (f & 0xFA0BF3FA) | 0x30008 | (re->rmx_type != RMX_OFF ? FP_SOURCE_SEL.make(2) : 0)
                   : (f & 0xFA0BDFFA) | 0x30008;
    else
        fp = newer ? (f & 0xFA0BF3FA) | 0x30408 : (f & 0xFA0BFFFA) | 0x32008;

    wreg(rdev, TMDS_PLL_CNTL, pll);
    wreg(rdev, TMDS_TRANSMITTER_CNTL, tx);
    wreg(rdev, FP_GEN_CNTL, fp);
    crtc_scratch(encoder);
}

// ---- external TMDS ----

void tmds_ext_dpms(drm_encoder* encoder, int mode)
{
    vazodu_device* rdev = device_of(encoder);
    if (mode >= DRM_MODE_DPMS_ON && mode <= DRM_MODE_DPMS_OFF) {
        // Blanking is the opposite of the two enables, so all three bits change in one write and
        // the block is never enabled and blanked at once.
        if (mode == DRM_MODE_DPMS_ON)
            wreg_mask(rdev, FP2_GEN_CNTL, FP2_BLANK_EN | FP2_ON | FP2_DVO_EN, FP2_ON | FP2_DVO_EN);
        else
            wreg_mask(rdev, FP2_GEN_CNTL, FP2_BLANK_EN | FP2_ON | FP2_DVO_EN, FP2_BLANK_EN);
    }
    dpms_scratch(encoder, mode == DRM_MODE_DPMS_ON);
}

void tmds_ext_mode_set(drm_encoder* encoder, drm_display_mode*, drm_display_mode* adjusted_mode)
{
    vazodu_device* rdev = device_of(encoder);
    vazodu_encoder* re = to_vazodu_encoder(encoder);
    const bool newer = rdev->family == CHIP_R200 || r300_class(rdev);
    uint32_t f;
    if (rdev->is_atom_bios) {
        re->pixel_clock = uint32_t(adjusted_mode->clock);
        f = rreg(rdev, FP2_GEN_CNTL);
    } else {
        // Clears bits 2, 25 and 26, which takes in FP2_ON and FP2_DVO_EN, so this path leaves the
        // output off until commit.
        f = rreg(rdev, FP2_GEN_CNTL) & 0xF9FFFFFB;
        if (r300_class(rdev)) {
            const pci_device* pdev = rdev->pdev;
            const bool dell = pdev && pdev->device == DELL_TMDS_DEVICE && pdev->subsystem_vendor == DELL_SUBSYS_VENDOR &&
                              pdev->subsystem_device == DELL_SUBSYS_DEVICE;
            f |= dell ? 0x10000008 : 0x10400008;
        } else {
            f |= 8;
        }
        // The general setup runs only when the BIOS initialisation reports that it did nothing.
        if (!vazodu_combios_run_ext_tmds_init(re))
            vazodu_ext_tmds_setup(encoder);
    }
    // The route is changed last, on top of whatever the BIOS branch left in f. The field's set
    // replaces an earlier source, while the older chips need the single bit set or cleared.
    if (crtc_id_of(encoder) == 1) {
        if (newer)
            f = FP2_SOURCE_SEL.set(f, 1);
        else
            f |= FP2_SRC_SEL_CRTC2;
    } else if (newer) {
        f = FP2_SOURCE_SEL.set(f, re->rmx_type != RMX_OFF ? 2 : 0);
    } else {
        f &= ~FP2_SRC_SEL_CRTC2;
    }
    wreg(rdev, FP2_GEN_CNTL, f);
    crtc_scratch(encoder);
}

// ---- TV DAC ----

bool on_tv(drm_encoder* encoder) { return to_vazodu_encoder(encoder)->active_device & ATOM_DEVICE_TV_SUPPORT; }

uint32_t tv_dac_pdwn(const vazodu_device* rdev) { return r420_class(rdev) ? TV_DAC_PDWN_R420 : TV_DAC_PDWN; }

// Switches one of three things besides the DAC: the FP2 block on R200, the TV encoder when the
// output is a TV, or CRTC 1's CRT enable. R200 ends there and never touches TV_DAC_CNTL.
void tv_dac_dpms(drm_encoder* encoder, int mode)
{
    vazodu_device* rdev = device_of(encoder);
    if (mode >= DRM_MODE_DPMS_ON && mode <= DRM_MODE_DPMS_OFF) {
        const bool on = mode == DRM_MODE_DPMS_ON;
        if (rdev->family == CHIP_R200) {
            wreg_mask(rdev, FP2_GEN_CNTL, FP2_ON | FP2_DVO_EN, on ? FP2_ON | FP2_DVO_EN : 0);
        } else {
            if (on_tv(encoder))
                wreg_mask(rdev, TV_MASTER_CNTL, TV_ON, on ? TV_ON : 0);
            else if (!single_crtc(rdev))
                wreg_mask(rdev, CRTC2_GEN_CNTL, CRTC2_CRT2_ON.mask(), on ? CRTC2_CRT2_ON.mask() : 0);
            // The sleep bit is switched together with the three channel bits, so one masked write
            // wakes or stops the whole DAC.
            const uint32_t pdwn = tv_dac_pdwn(rdev) | TV_DAC_BGSLEEP;
            wreg_mask(rdev, TV_DAC_CNTL, pdwn, on ? 0 : pdwn);
        }
    }
    dpms_scratch(encoder, mode == DRM_MODE_DPMS_ON);
}

// Works in three stages: the DAC's level and standard, then routing values gathered in local
// variables, then the writes. Which registers take part depends on the family, so a change to one
// branch must be matched in the read and write stages.
void tv_dac_mode_set(drm_encoder* encoder, drm_display_mode* mode, drm_display_mode* adjusted_mode)
{
    vazodu_device* rdev = device_of(encoder);
    vazodu_encoder* re = to_vazodu_encoder(encoder);
    const auto* priv = static_cast<const vazodu_encoder_tv_dac_legacy*>(re->enc_priv);
    const bool tv = on_tv(encoder);
    const bool r300 = r300_class(rdev), r200 = rdev->family == CHIP_R200;
    const int crtc = crtc_id_of(encoder);

    if (!r200) {
        // Both masks cover the standard code in bits 8 and 9 and the channel power-downs; the R420
        // mask reaches bit 28 because its power-downs extend to bit 27.
        const uint32_t clear = r420_class(rdev) ? 0x1FFF0300 : 0x07FF0300;
        uint32_t v = (rreg(rdev, TV_DAC_CNTL) & ~clear) | TV_DAC_NBLANK | TV_DAC_NHOLD;
        // Without a private record there are no BIOS adjustments to add.
        if (priv) {
            const int std = priv->dac.tv_std;
            if (tv) {
                // PAL M and PAL 60 share the NTSC adjustment but leave the standard code at 0, as
                // the PAL branch does; only the two NTSC standards set it.
                if (std == TV_STD_NTSC || std == TV_STD_PAL_M || std == TV_STD_PAL_60 || std == TV_STD_NTSC_J)
                    v |= priv->dac.ntsc_tvdac_adj | ((std == TV_STD_NTSC || std == TV_STD_NTSC_J) ? TV_DAC_STD_NTSC : 0);
                else
                    v |= priv->dac.pal_tvdac_adj;
            } else {
                v |= priv->dac.ps2_tvdac_adj | TV_DAC_STD_PS2;
            }
        } else if (!tv) {
            v |= TV_DAC_STD_PS2;
        }
        wreg(rdev, TV_DAC_CNTL, v);
    }

    // Only the registers that exist for the chip's routing are read below. The others stay 0 and
    // are not written, because the writes at the end repeat the same family tests.
    uint32_t out = 0, pad = 0, fp2 = 0, debug = 0, tv_out = 0;
    if (r300) {
        out = rreg(rdev, DISP_OUTPUT_CNTL);
        pad = rreg(rdev, FP2_GPIO_PAD_A) | 1;
    } else if (r200) {
        fp2 = rreg(rdev, FP2_GEN_CNTL);
    } else {
        debug = rreg(rdev, DISP_HW_DEBUG);
    }
    if (rdev->family >= CHIP_R200)
        tv_out = rreg(rdev, DISP_TV_OUT_CNTL);

    uint32_t dac2;
    if (tv) {
        wreg_mask(rdev, DAC_CNTL, DAC_TVO_EN, 0);
        if (r300)
            pad &= ~1u;
        dac2 = rreg(rdev, DAC_CNTL2) & ~DAC2_DAC2_CLK_SEL;
        // On the R300 class both branches set the DAC source alike, since the TV path feeds it
        // either way. The CRTC is chosen in DISP_TV_OUT_CNTL from R200 on, and by CRT2_DISP1_SEL
        // before that.
        if (crtc == 0) {
            if (r300)
                out = (out & ~DISP_TVDAC_SOURCE.mask()) | DISP_TV_SOURCE_CRTC;
            if (rdev->family >= CHIP_R200)
                tv_out &= ~DISP_TV_PATH_SRC_CRTC2;
            else
                debug |= CRT2_DISP1_SEL;
        } else {
            if (r300)
                out = (out & ~DISP_TVDAC_SOURCE.mask()) | DISP_TV_SOURCE_CRTC;
            if (rdev->family >= CHIP_R200)
                tv_out |= DISP_TV_PATH_SRC_CRTC2;
            else
                debug &= ~CRT2_DISP1_SEL;
        }
    } else {
        // For a monitor the DAC takes its clock select bit set and is routed straight from a CRTC:
        // through the source field on the R300 class, the FP2 block on R200 and CRT2_DISP1_SEL on
        // the rest.
        dac2 = rreg(rdev, DAC_CNTL2) | DAC2_DAC2_CLK_SEL;
        if (crtc == 0) {
            if (r300)
                out &= ~DISP_TVDAC_SOURCE.mask();
            else if (r200)
                fp2 &= ~(FP2_SOURCE_SEL.mask() | 0x04000000);
            else
                debug |= CRT2_DISP1_SEL;
        } else {
            if (r300)
                out = DISP_TVDAC_SOURCE.set(out, 1);
            else if (r200)
                fp2 = (fp2 & ~(FP2_SOURCE_SEL.mask() | 0x04000000)) | FP2_SOURCE_SEL.make(1);
            else
                debug &= ~CRT2_DISP1_SEL;
        }
    }
    wreg(rdev, DAC_CNTL2, dac2);
    if (r300) {
        // Only bit 0 of the pad register is written: 0 for a TV, 1 for a monitor.
        wreg_mask(rdev, FP2_GPIO_PAD_A, 1, pad & 1);
        wreg(rdev, DISP_OUTPUT_CNTL, out);
    } else if (r200) {
        wreg(rdev, FP2_GEN_CNTL, fp2);
    } else {
        wreg(rdev, DISP_HW_DEBUG, debug);
    }
    if (rdev->family >= CHIP_R200)
        wreg(rdev, DISP_TV_OUT_CNTL, tv_out);
    // The TV encoder is programmed once the DAC and its routing are in place.
    if (tv)
        vazodu_legacy_tv_mode_set(encoder, mode, adjusted_mode);
    crtc_scratch(encoder);
}

// ---- the common steps ----

bool legacy_mode_fixup(drm_encoder* encoder, const drm_display_mode*, drm_display_mode* adjusted_mode)
{
    // Must come first, because the panel test below and the later mode-set steps read
    // active_device.
    vazodu_encoder_set_active_device(encoder);
    drm_mode_set_crtcinfo(adjusted_mode, 0);
    if (to_vazodu_encoder(encoder)->active_device & ATOM_DEVICE_LCD_SUPPORT)
        vazodu_panel_mode_fixup(encoder, adjusted_mode);
    return true;
}

// The lock is taken before the power-down, so the BIOS scratch state is already locked when the
// output goes dark. Takes the DPMS function as a template argument, giving each block a plain
// function pointer for its table.
template <void (*Dpms)(drm_encoder*, int)>
void prepare(drm_encoder* encoder)
{
    output_lock(encoder, true);
    Dpms(encoder, DRM_MODE_DPMS_OFF);
}

// Mirrors prepare: power comes back first, and the lock is released only when the output runs.
template <void (*Dpms)(drm_encoder*, int)>
void commit(drm_encoder* encoder)
{
    Dpms(encoder, DRM_MODE_DPMS_ON);
    output_lock(encoder, false);
}

// Builds one table from a block's two functions; fixup and disable are common to all five. Only
// the two DACs pass a detect function, and the other blocks leave it null.
template <void (*Dpms)(drm_encoder*, int), void (*ModeSet)(drm_encoder*, drm_display_mode*, drm_display_mode*)>
constexpr drm_encoder_helper_ops helper(int (*detect)(drm_encoder*, drm_connector*) = nullptr)
{
    return {
        .dpms = Dpms,
        .mode_fixup = legacy_mode_fixup,
        .prepare = prepare<Dpms>,
        .commit = commit<Dpms>,
        .mode_set = ModeSet,
        .get_crtc = nullptr,
        .detect = detect,
        .disable = vazodu_legacy_encoder_disable,
    };
}

const drm_encoder_helper_ops lvds_helper_ops = helper<lvds_dpms, lvds_mode_set>();
const drm_encoder_helper_ops primary_dac_helper_ops =
    helper<primary_dac_dpms, primary_dac_mode_set>(vazodu_legacy_primary_dac_detect);
const drm_encoder_helper_ops tmds_int_helper_ops = helper<tmds_int_dpms, tmds_int_mode_set>();
const drm_encoder_helper_ops tmds_ext_helper_ops = helper<tmds_ext_dpms, tmds_ext_mode_set>();
const drm_encoder_helper_ops tv_dac_helper_ops = helper<tv_dac_dpms, tv_dac_mode_set>(vazodu_legacy_tv_dac_detect);

// Those with a private record of their own type free it with the encoder.
const drm_encoder_ops legacy_encoder_ops = {nullptr, vazodu_encoder_destroy};

void* alloc_priv(size_t bytes) { return kzalloc(bytes); }

// Returns a digital-encoder record on an ATOM BIOS and an LVDS record on a legacy one, or null
// when the BIOS has no panel data or memory runs out. The legacy reader always answers no record,
// so on such boards panel_of uses its defaults.
void* lvds_priv(vazodu_encoder* re)
{
    vazodu_device* rdev = vazodu_get_device(re->base.dev);
    if (rdev->is_atom_bios) {
        atom_panel_info panel{};
        if (!vazodu_atom_get_lvds_info(rdev, re->encoder_enum, &panel))
            return nullptr;
        auto* dig = static_cast<vazodu_encoder_dig*>(alloc_priv(sizeof(vazodu_encoder_dig)));
        if (dig) {
            dig->panel_pwr_delay = uint16_t(panel.panel_pwr_delay);
            dig->dig_encoder = -1;
        }
        return dig;
    }
    auto* lvds = static_cast<vazodu_encoder_lvds*>(alloc_priv(sizeof(vazodu_encoder_lvds)));
    if (lvds && !vazodu_combios_get_lvds_info(re, lvds)) {
        kfree(lvds);
        return nullptr;
    }
    return lvds;
}

}  // namespace

// Goes through the encoder's own table, so one function serves all five blocks. The power-down
// comes before active_device is cleared, because the scratch update needs to know which output
// went off.
void vazodu_legacy_encoder_disable(drm_encoder* encoder)
{
    const auto* ops = static_cast<const drm_encoder_helper_ops*>(encoder->helper_private);
    ops->dpms(encoder, DRM_MODE_DPMS_OFF);
    to_vazodu_encoder(encoder)->active_device = 0;
}

// Reads the level from the register, not from the stored record.
uint8_t vazodu_legacy_get_backlight_level(vazodu_encoder* encoder)
{
    return uint8_t(LVDS_BL_MOD_LEVEL.get(rreg(vazodu_get_device(encoder->base.dev), LVDS_GEN_CNTL)));
}

void vazodu_legacy_set_backlight_level(vazodu_encoder* encoder, uint8_t level)
{
    drm_encoder* e = &encoder->base;
    const panel_state p = panel_of(e);
    // There is nowhere to keep a level or a mode, so the panel is run through power-up with the
    // level the register holds.
    if (!encoder->enc_priv) {
        lvds_update(e, DRM_MODE_DPMS_ON);
        return;
    }
    int mode = DRM_MODE_DPMS_ON;
    if (p.level)
        mode = *p.level ? (p.dpms_mode ? *p.dpms_mode : DRM_MODE_DPMS_ON) : DRM_MODE_DPMS_OFF;
    if (p.level)
        *p.level = level;
    lvds_update(e, mode);
}

void vazodu_legacy_backlight_init(vazodu_encoder*, drm_connector*) {}

// Creates an encoder for a BIOS output entry, or extends an existing one, then attaches the
// private record its block needs. Failures return silently, and a missing private record does not
// stop the encoder from being added.
void vazodu_add_legacy_encoder(drm_device* dev, uint32_t encoder_enum, uint32_t supported_device)
{
    vazodu_device* rdev = vazodu_get_device(dev);
    // When an encoder with this number already exists, it only gains the new devices.
    if (vazodu_encoder_add_devices(dev, encoder_enum, supported_device))
        return;
    // The low byte holds the object id; the rest of the number stays in encoder_enum.
    const uint32_t id = encoder_enum & 0xFF;
    uint32_t type;
    const drm_encoder_helper_ops* helper_ops;
    switch (id) {
    case ENCODER_OBJECT_ID_INTERNAL_LVDS: type = DRM_MODE_ENCODER_LVDS, helper_ops = &lvds_helper_ops; break;
    case ENCODER_OBJECT_ID_INTERNAL_TMDS1: type = DRM_MODE_ENCODER_TMDS, helper_ops = &tmds_int_helper_ops; break;
    case ENCODER_OBJECT_ID_INTERNAL_DAC1: type = DRM_MODE_ENCODER_DAC, helper_ops = &primary_dac_helper_ops; break;
    case ENCODER_OBJECT_ID_INTERNAL_DAC2: type = DRM_MODE_ENCODER_TVDAC, helper_ops = &tv_dac_helper_ops; break;
    case ENCODER_OBJECT_ID_INTERNAL_DVO1: type = DRM_MODE_ENCODER_TMDS, helper_ops = &tmds_ext_helper_ops; break;
    default: return;
    }
    auto* enc = static_cast<vazodu_encoder*>(kzalloc(sizeof(vazodu_encoder)));
    if (!enc)
        return;
    enc->encoder_enum = encoder_enum;
    enc->encoder_id = id;
    enc->devices = supported_device;
    enc->rmx_type = RMX_OFF;
    // A bit mask of usable CRTCs: 1 is CRTC 0 alone, 3 is both.
    enc->base.possible_crtcs = single_crtc(rdev) ? 1 : 3;
    // The memory can be freed directly here because DRM has not taken the encoder on; after
    // success it belongs to vazodu_encoder_destroy.
    if (drm_encoder_init(dev, &enc->base, &legacy_encoder_ops, type, nullptr)) {
        kfree(enc);
        return;
    }
    enc->base.helper_private = helper_ops;

    switch (id) {
    case ENCODER_OBJECT_ID_INTERNAL_LVDS:
        // The panel is tied to CRTC 0, which owns the flat-panel scaler that RMX_FULL below asks
        // for.
        enc->base.possible_crtcs = 1;
        enc->is_lvds = true;
        enc->enc_priv = lvds_priv(enc);
        enc->rmx_type = RMX_FULL;
        break;
    case ENCODER_OBJECT_ID_INTERNAL_TMDS1: {
        auto* tmds = static_cast<vazodu_encoder_tmds_int*>(alloc_priv(sizeof(vazodu_encoder_tmds_int)));
        if (tmds) {
            const bool found = rdev->is_atom_bios ? vazodu_atom_get_tmds_info(rdev, tmds)
                                                  : vazodu_combios_get_tmds_info(enc, tmds);
            // The record is kept even when the BIOS has no table, since the defaults fill it. Only
            // a failed allocation leaves it null, and then the mode set keeps the PLL value it
            // reads.
            if (!found)
                vazodu_combios_default_tmds_info(enc, tmds);
        }
        enc->enc_priv = tmds;
        break;
    }
    case ENCODER_OBJECT_ID_INTERNAL_DAC1: {
        auto* dac = static_cast<vazodu_encoder_primary_dac*>(alloc_priv(sizeof(vazodu_encoder_primary_dac)));
        const bool found = dac && (rdev->is_atom_bios ? vazodu_atom_get_primary_dac_info(rdev, dac)
                                                      : vazodu_combios_get_primary_dac_info(enc, dac));
        // A record without BIOS data is dropped, because its zeroes would be written as the
        // adjustment; null makes the mode set keep the register's value.
        if (dac && !found) {
            kfree(dac);
            dac = nullptr;
        }
        enc->enc_priv = dac;
        break;
    }
    case ENCODER_OBJECT_ID_INTERNAL_DAC2: {
        auto* dac = static_cast<vazodu_encoder_tv_dac_legacy*>(alloc_priv(sizeof(vazodu_encoder_tv_dac_legacy)));
        // The ATOM reader fills only the inner dac part, while the legacy reader gets the whole
        // record. The record type is the same for both, so tv_dac_mode_set needs no BIOS test.
        const bool found = dac && (rdev->is_atom_bios ? vazodu_atom_get_tv_dac_info(rdev, &dac->dac)
                                                      : vazodu_combios_get_tv_dac_info(enc, dac));
        if (dac && !found) {
            kfree(dac);
            dac = nullptr;
        }
        enc->enc_priv = dac;
        break;
    }
    case ENCODER_OBJECT_ID_INTERNAL_DVO1:
        // On an ATOM BIOS this block has no private record, and enc_priv stays null.
        if (!rdev->is_atom_bios) {
            auto* tmds = static_cast<vazodu_encoder_tmds_ext*>(alloc_priv(sizeof(vazodu_encoder_tmds_ext)));
            if (tmds && !vazodu_combios_get_ext_tmds_info(enc, tmds))
                vazodu_combios_default_ext_tmds_info(enc, tmds);
            enc->enc_priv = tmds;
        }
        break;
    default:
        break;
    }
}
