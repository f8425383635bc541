// The ATOM encoders' mode set: encoder mode, dpms, the BIOS's output,
// DAC, TV, YUV, DVO, LVDS/TMDS and external-encoder commands by revision,
// the helper steps the mode-set helper drives, CRTC source selection, load
// detection, the encoders' INIT and the BIOS-driven backlight.
#include "display/atombios_encoder.h"

#include "device/asic.h"
#include "device/vazodu.h"
#include "display/atom/atom.h"
#include "display/atom/atom_bytecode.h"
#include "display/atom/bios_scratch.h"
#include "display/atom/bios_scratch_regs.h"
#include "display/atom/output_info.h"
#include "display/atombios_dig.h"
#include "display/atombios_dp.h"
#include "display/audio.h"
#include "display/i2c.h"
#include "display/outputs.h"
#include "display/vazodu_mode.h"
#include "framework/drm/core/drm_device.h"
#include "framework/drm/edid/drm_eld.h"
#include "framework/drm/helpers/drm_crtc_helper.h"
#include "framework/drm/modeset/drm_modes.h"
#include "host/lib/list.h"
#include "host/log.h"
#include "host/pci.h"

namespace {

using encoder_list = list_range<drm_encoder, &drm_encoder::head>;

// Turns mode-set helper calls into ATOM BIOS command tables, choosing the table by encoder object
// and filling its argument bytes by table revision. For a mode set, fixup picks the active device
// and adjusts the timing, prepare assigns a DIG block and takes the output lock, mode_set programs
// the encoder with its output off, and commit turns the output on and drops the lock. The steps
// share the encoder's active_device, pixel_clock and dig_encoder, so their order matters. The BIOS
// scratch registers carry load-detection results and the backlight level between driver and
// tables.
constexpr int ACTION_DISABLE = 0, ACTION_ENABLE = 1, ACTION_LCD_BLOFF = 2, ACTION_LCD_BLON = 3;
constexpr int ACTION_BRIGHTNESS = 4;
constexpr uint16_t GPU_CONTROL_BL = 0x20;    // firmware flag: the driver sets the backlight
constexpr uint32_t S3_DDI_OUTPUT_BIT = 0x200;
// Base addresses; the CRTC's register offset is added to reach its own copy.
constexpr uint32_t LB_DATA_FORMAT_DCE4 = 0x6B00;
constexpr uint32_t LB_DATA_FORMAT_AVIVO = 0x6528;
constexpr uint32_t QUIRK_REG = 0x7A94;
// The external (bridge) encoder's control took over slot 50 of the master
// table.
constexpr int EXTERNAL_ENCODER_CONTROL = atom::CMD_TV_BOOT_UP_STD_PIN_DETECTION;

vazodu_device* device_of(drm_encoder* encoder)
{
    return vazodu_get_device(encoder->dev);
}

atom_interp_context* ctx_of(vazodu_device* rdev)
{
    return rdev->mode_info.atom_context;
}

// The scratch registers sit in a different bank from CHIP_R600 on, so scratch access in this code
// goes through here.
reg32 bios_scratch(vazodu_device* rdev, uint32_t n)
{
    return rdev->family >= CHIP_R600 ? bios_scratch_regs::BIOS_SCRATCH_R600[n]
                                     : bios_scratch_regs::BIOS_SCRATCH_LEGACY[n];
}

bool is_dac_id(uint32_t id)
{
    return id == ENCODER_OBJECT_ID_INTERNAL_DAC1 || id == ENCODER_OBJECT_ID_INTERNAL_KLDSCP_DAC1
        || id == ENCODER_OBJECT_ID_INTERNAL_DAC2 || id == ENCODER_OBJECT_ID_INTERNAL_KLDSCP_DAC2;
}

bool is_dac1_id(uint32_t id)
{
    return id == ENCODER_OBJECT_ID_INTERNAL_DAC1 || id == ENCODER_OBJECT_ID_INTERNAL_KLDSCP_DAC1;
}

// Includes the DDI object, which shares the DVO tables. atombios_get_encoder_mode tests only the
// two DVO ids.
bool is_dvo_id(uint32_t id)
{
    return id == ENCODER_OBJECT_ID_INTERNAL_DVO1 || id == ENCODER_OBJECT_ID_INTERNAL_KLDSCP_DVO1
        || id == ENCODER_OBJECT_ID_INTERNAL_DDI;
}

bool is_tmds_lvds_id(uint32_t id)
{
    return id == ENCODER_OBJECT_ID_INTERNAL_LVDS || id == ENCODER_OBJECT_ID_INTERNAL_TMDS1
        || id == ENCODER_OBJECT_ID_INTERNAL_LVTM1 || id == ENCODER_OBJECT_ID_INTERNAL_KLDSCP_TMDS1;
}

// The encoders that atombios_encoder_dpms hands to the DIG code. mode_set has no branch for them,
// as their setup happens when they are switched on.
bool is_dig_id(uint32_t id)
{
    return id == ENCODER_OBJECT_ID_INTERNAL_UNIPHY || id == ENCODER_OBJECT_ID_INTERNAL_UNIPHY1
        || id == ENCODER_OBJECT_ID_INTERNAL_UNIPHY2 || id == ENCODER_OBJECT_ID_INTERNAL_UNIPHY3
        || id == ENCODER_OBJECT_ID_INTERNAL_KLDSCP_LVTMA;
}

vazodu_encoder_dig* dig_of(vazodu_encoder* re)
{
    return static_cast<vazodu_encoder_dig*>(re->enc_priv);
}

bool audio_on()
{
    return vazodu_audio != 0;
}

// Mode 5 is included because atombios_get_encoder_mode also returns it for DisplayPort with audio
// on some families.
bool carries_audio(int mode)
{
    return mode == ATOM_ENCODER_MODE_HDMI || mode == ATOM_ENCODER_MODE_DP || mode == ATOM_ENCODER_MODE_DP_MST;
}

// Whether the connector should get HDMI: audio forced on, or automatic with
// an HDMI monitor.
bool hdmi_wanted(vazodu_connector* rc)
{
    if (!audio_on())
        return false;
    if (rc->audio == VAZODU_AUDIO_ENABLE)
        return true;
    return rc->audio == VAZODU_AUDIO_AUTO && drm_detect_hdmi_monitor(vazodu_connector_edid(&rc->base));
}

// The tables take the clock as 16 bits in 10 kHz units, rounded down: 148500 kHz becomes 14850, or
// 0x3A02, stored as bytes 0x02 and 0x3A. The range ends at 655359 kHz.
uint16_t clock_10khz(uint32_t khz)
{
    return uint16_t(khz / 10);
}

// ---- the BIOS commands ----

struct action_params {
    // Only the first byte carries information; the rest pads the block to four bytes.
    uint8_t action;
    uint8_t reserved[3];
};

struct dac_params {
    // In 10 kHz units, from clock_10khz.
    uint16_t pixel_clock;
    uint8_t standard;
    uint8_t action;
};
// The BIOS table reads this block by byte position, so field order and size are part of its
// interface.
static_assert(sizeof(dac_params) == 4);

// The TV-standard byte of the BIOS tables by "tv standard" value.
uint8_t atom_tv_standard(int tv_std)
{
    static constexpr uint8_t CODES[] = {1, 3, 4, 7, 2, 3, 8, 5, 6};   // NTSC, PAL, PAL-M, PAL60, NTSC-J, SCART, SECAM, CN, N
    // A value outside the table falls back to code 1, the NTSC entry.
    return tv_std >= 0 && tv_std < int(sizeof CODES) ? CODES[tv_std] : 1;
}

// An encoder without private DAC data is treated as NTSC.
int dac_tv_std(vazodu_encoder* re)
{
    auto* dac = static_cast<vazodu_encoder_dac*>(re->enc_priv);
    return dac ? dac->tv_std : TV_STD_NTSC;
}

// Programs DAC 1 or DAC 2 for the active device. Needs pixel_clock and active_device to be set
// beforehand.
void atombios_dac_setup(drm_encoder* encoder, int action)
{
    vazodu_device* rdev = device_of(encoder);
    vazodu_encoder* re = to_vazodu_encoder(encoder);
    const int index = is_dac1_id(re->encoder_id) ? atom::CMD_DAC1_ENCODER_CONTROL : atom::CMD_DAC2_ENCODER_CONTROL;
    dac_params args{};
    args.action = uint8_t(action);
    args.pixel_clock = clock_10khz(re->pixel_clock);
    // The kind of signal goes in the standard byte: 1 for CRT, 2 for component video, 4 for the
    // PAL and SECAM group and 3 for the other TV standards.
    if (re->active_device & ATOM_DEVICE_CRT_SUPPORT) {
        args.standard = 1;
    } else if (re->active_device & ATOM_DEVICE_CV_SUPPORT) {
        args.standard = 2;
    } else {
        switch (dac_tv_std(re)) {
        case TV_STD_PAL:
        case TV_STD_PAL_M:
        case TV_STD_SCART_PAL:
        case TV_STD_SECAM:
        case TV_STD_PAL_CN:
            args.standard = 4;
            break;
        default:
            args.standard = 3;
            break;
        }
    }
    atom_execute_table(ctx_of(rdev), index, &args);
}

void atombios_tv_encoder_setup(drm_encoder* encoder, int action)
{
    vazodu_device* rdev = device_of(encoder);
    vazodu_encoder* re = to_vazodu_encoder(encoder);
    dac_params args{};
    args.action = uint8_t(action);
    args.pixel_clock = clock_10khz(re->pixel_clock);
    // Component video has the fixed code 16; TV outputs use the code of their standard.
    args.standard = (re->active_device & ATOM_DEVICE_CV_SUPPORT) ? 16 : atom_tv_standard(dac_tv_std(re));
    atom_execute_table(ctx_of(rdev), atom::CMD_TV_ENCODER_CONTROL, &args);
}

// Runs the YUV table with scratch register 3 changed for the length of the call, so that it names
// just this device and its CRTC.
void atombios_yuv_setup(drm_encoder* encoder, bool enable)
{
    vazodu_device* rdev = device_of(encoder);
    vazodu_encoder* re = to_vazodu_encoder(encoder);
    // An encoder without a CRTC is treated as being on CRTC 0.
    const int crtc_id = encoder->crtc ? to_vazodu_crtc(encoder->crtc)->crtc_id : 0;
    const reg32 s3 = bios_scratch(rdev, 3);
    const uint32_t saved = rreg(rdev, s3);
    uint32_t value = 0;
    // The CRTC number goes to bit 18 for TV and bit 24 for component video, next to the device's
    // own bit: TV on CRTC 1 gives 0x40004. With neither active the register is 0 during the call.
    if (re->active_device & ATOM_DEVICE_TV_SUPPORT)
        value = uint32_t(crtc_id) << 18 | 0x4;
    else if (re->active_device & ATOM_DEVICE_CV_SUPPORT)
        value = uint32_t(crtc_id) << 24 | 0x100;
    wreg(rdev, s3, value);
    uint8_t args[4] = {uint8_t(enable), uint8_t(crtc_id), 0, 0};
    atom_execute_table(ctx_of(rdev), atom::CMD_ENABLE_YUV, args, sizeof args);
    // Puts back the whole saved value, since the temporary write also cleared the bits of the
    // other outputs.
    wreg(rdev, s3, saved);
}

// The argument bytes sit at different places in each table revision; only the revision read from
// the BIOS says where the action goes.
void atombios_dvo_setup(drm_encoder* encoder, int action)
{
    vazodu_device* rdev = device_of(encoder);
    vazodu_encoder* re = to_vazodu_encoder(encoder);
    uint8_t frev = 0, crev = 0;
    if (!atom_parse_cmd_header(ctx_of(rdev), atom::CMD_DVO_ENCODER_CONTROL, &frev, &crev))
        return;
    // Families up to CHIP_RV410 use the format 1 layouts whatever the header reports.
    if (rdev->family <= CHIP_RV410)
        frev = 1;
    const bool dual = vazodu_dig_monitor_is_duallink(encoder, re->pixel_clock);
    uint8_t args[8] = {};
    if (frev == 1 && crev == 1) {
        args[0] = uint8_t(action);
        // Bit 1 is set in every case and bit 0 adds dual link, so the byte is 2 or 3.
        args[1] = uint8_t(2 | (dual ? 1 : 0));
    } else if (frev == 1 && crev == 2) {
        const uint16_t clock = clock_10khz(re->pixel_clock);
        args[0] = uint8_t(clock);
        args[1] = uint8_t(clock >> 8);
        args[4] = 3;
        args[5] = uint8_t(action);
        args[6] = dual ? 1 : 0;
    } else if (frev == 1 && (crev == 3 || crev == 4)) {
        const uint16_t clock = clock_10khz(re->pixel_clock);
        args[0] = uint8_t(clock);
        args[1] = uint8_t(clock >> 8);
        args[3] = uint8_t(action);
        // Revision 4 differs from revision 3 by the colour depth code in byte 4.
        if (crev == 4)
            args[4] = atombios_bpc_code(encoder);
    } else {
        print_log("DRM Error Unknown table version %d, %d\n", frev, crev);
    }
    atom_execute_table(ctx_of(rdev), atom::CMD_DVO_ENCODER_CONTROL, args, sizeof args);
}

// Drives the LVDS and TMDS encoder tables. Does nothing when the encoder has no digital private
// data.
void atombios_digital_setup(drm_encoder* encoder, int action)
{
    vazodu_device* rdev = device_of(encoder);
    vazodu_encoder* re = to_vazodu_encoder(encoder);
    vazodu_encoder_dig* dig = dig_of(re);
    if (!dig)
        return;
    // Uses the devices the encoder can serve, not the active one, so the choice of table stays the
    // same when active_device has been cleared.
    const bool lcd = re->devices & ATOM_DEVICE_LCD_SUPPORT;
    int index;
    switch (re->encoder_id) {
    case ENCODER_OBJECT_ID_INTERNAL_LVDS: index = atom::CMD_LVDS_ENCODER_CONTROL; break;
    case ENCODER_OBJECT_ID_INTERNAL_TMDS1:
    case ENCODER_OBJECT_ID_INTERNAL_KLDSCP_TMDS1: index = atom::CMD_TMDS1_ENCODER_CONTROL; break;
    // The encoders left over serve either a panel or a second TMDS output, and the supported
    // devices decide between the two.
    default: index = lcd ? atom::CMD_LVDS_ENCODER_CONTROL : atom::CMD_TMDS2_ENCODER_CONTROL; break;
    }
    uint8_t frev = 0, crev = 0;
    if (!atom_parse_cmd_header(ctx_of(rdev), index, &frev, &crev))
        return;
    const bool hdmi = atombios_get_encoder_mode(encoder) == ATOM_ENCODER_MODE_HDMI;
    const bool dual = vazodu_dig_monitor_is_duallink(encoder, re->pixel_clock);
    uint8_t args[8] = {};
    const uint16_t clock = clock_10khz(re->pixel_clock);
    // Clock in bytes 0 and 1, flags in byte 2, action in byte 3, shared by the revisions handled
    // below.
    args[0] = uint8_t(clock);
    args[1] = uint8_t(clock >> 8);
    args[3] = uint8_t(action);
    uint8_t misc = 0;
    if (frev == 1 && crev == 1) {
        if (hdmi)
            misc |= 8;
        if (lcd) {
            // The two low panel bits are copied as they are; a TMDS output builds its flags from
            // link and dual-link state instead.
            misc |= uint8_t(dig->lcd_misc & 0x3);
        } else {
            if (dig->linkb)
                misc |= 4;
            if (dual)
                misc |= 1;
            misc |= 2;
        }
    } else if (frev == 1 && (crev == 2 || crev == 3)) {
        // Bit 1 stands for coherent mode here and is read only at revision 3; revision 1 uses the
        // same bit differently.
        if (crev == 3 && dig->coherent_mode)
            misc |= 2;
        if (hdmi)
            misc |= 8;
        if (lcd) {
            misc |= uint8_t(dig->lcd_misc & 0x1);
            const bool b24 = dig->lcd_misc & 0x2;
            // Bit 5 of lcd_misc fills byte 5 and bit 6 fills byte 6, with 0x11 for a 24-bit panel
            // and 1 otherwise. With lcd_misc 0x4A, bits 1 and 6 are set and bits 2 and 3 hold 2,
            // so byte 6 becomes 0x11 | 0x20 = 0x31 and byte 5 stays 0.
            if (dig->lcd_misc & 0x20)
                args[5] = b24 ? 0x11 : 1;
            if (dig->lcd_misc & 0x40) {
                args[6] = b24 ? 0x11 : 1;
                if (((dig->lcd_misc >> 2) & 0x3) == 2)
                    args[6] |= 0x20;
            }
        } else {
            if (dig->linkb)
                misc |= 4;
            if (dual)
                misc |= 1;
        }
    } else {
        print_log("DRM Error Unknown table version %d, %d\n", frev, crev);
    }
    args[2] = misc;
    atom_execute_table(ctx_of(rdev), index, args, sizeof args);
}

// Switches one output on or off through its own table. Any mode other than DRM_MODE_DPMS_ON counts
// as off, so standby and suspend also disable it.
void atombios_output_control(drm_encoder* encoder, int mode)
{
    vazodu_device* rdev = device_of(encoder);
    vazodu_encoder* re = to_vazodu_encoder(encoder);
    const bool tv = re->active_device & ATOM_DEVICE_TV_SUPPORT;
    const bool cv = re->active_device & ATOM_DEVICE_CV_SUPPORT;
    const bool lcd = re->active_device & ATOM_DEVICE_LCD_SUPPORT;
    int index;
    switch (re->encoder_id) {
    case ENCODER_OBJECT_ID_INTERNAL_LVDS: index = atom::CMD_LCD1_OUTPUT_CONTROL; break;
    case ENCODER_OBJECT_ID_INTERNAL_TMDS1:
    case ENCODER_OBJECT_ID_INTERNAL_KLDSCP_TMDS1: index = atom::CMD_DFP1_OUTPUT_CONTROL; break;
    case ENCODER_OBJECT_ID_INTERNAL_DAC1:
    case ENCODER_OBJECT_ID_INTERNAL_KLDSCP_DAC1:
        // One DAC can feed TV, component or CRT, and each has its own output table; TV wins over
        // component, and CRT is the fallback.
        index = tv ? atom::CMD_TV1_OUTPUT_CONTROL : cv ? atom::CMD_CV1_OUTPUT_CONTROL : atom::CMD_CRT1_OUTPUT_CONTROL;
        break;
    case ENCODER_OBJECT_ID_INTERNAL_DAC2:
    case ENCODER_OBJECT_ID_INTERNAL_KLDSCP_DAC2:
        index = tv ? atom::CMD_TV1_OUTPUT_CONTROL : cv ? atom::CMD_CV1_OUTPUT_CONTROL : atom::CMD_CRT2_OUTPUT_CONTROL;
        break;
    case ENCODER_OBJECT_ID_INTERNAL_DVO1:
    case ENCODER_OBJECT_ID_INTERNAL_KLDSCP_DVO1:
    case ENCODER_OBJECT_ID_INTERNAL_DDI: index = atom::CMD_DVO_OUTPUT_CONTROL; break;
    case ENCODER_OBJECT_ID_INTERNAL_LVTM1:
        // This encoder can serve a panel or a second flat-panel output, so the supported devices
        // choose the table.
        index = (re->devices & ATOM_DEVICE_LCD_SUPPORT) ? atom::CMD_LCD1_OUTPUT_CONTROL : atom::CMD_DFP2_OUTPUT_CONTROL;
        break;
    // Encoders without an output table are left alone.
    default: return;
    }
    action_params args{};
    if (mode == DRM_MODE_DPMS_ON) {
        args.action = ACTION_ENABLE;
        if (re->encoder_id == ENCODER_OBJECT_ID_INTERNAL_DDI) {
            // The DDI output comes up only while the BIOS believes it is not
            // yet driving it.
            const reg32 s3 = bios_scratch(rdev, 3);
            const uint32_t saved = rreg(rdev, s3);
            wreg(rdev, s3, saved & ~S3_DDI_OUTPUT_BIT);
            atom_execute_table(ctx_of(rdev), index, &args);
            wreg(rdev, s3, saved);
        } else {
            atom_execute_table(ctx_of(rdev), index, &args);
        }
        if (lcd) {
            // Where the driver controls the backlight, the stored level is applied again. A stored
            // level of 0 therefore keeps the panel dark after switching on.
            if (atombios_has_backlight_encoder(rdev) && dig_of(re)) {
                atombios_set_backlight_level(re, dig_of(re)->backlight_level);
            } else {
                args.action = ACTION_LCD_BLON;
                atom_execute_table(ctx_of(rdev), index, &args);
            }
        }
        return;
    }
    args.action = ACTION_DISABLE;
    atom_execute_table(ctx_of(rdev), index, &args);
    // args and index are reused: the backlight-off action goes to the same table after the output
    // is disabled.
    if (lcd) {
        args.action = ACTION_LCD_BLOFF;
        atom_execute_table(ctx_of(rdev), index, &args);
    }
}

// Programs the DAC and, on encoders that can also serve TV or component video, the TV encoder.
void dac_or_tv_setup(drm_encoder* encoder, int action)
{
    vazodu_encoder* re = to_vazodu_encoder(encoder);
    atombios_dac_setup(encoder, action);
    if (re->devices & ATOM_DEVICE_TV_CV_SUPPORT) {
        const bool tv_active = re->active_device & ATOM_DEVICE_TV_CV_SUPPORT;
        // The TV encoder is enabled only if TV or component is the active device. Enabling the DAC
        // for a CRT switches it off explicitly, so no earlier TV setup stays on.
        atombios_tv_encoder_setup(encoder, action == ACTION_ENABLE && tv_active ? ACTION_ENABLE : ACTION_DISABLE);
    }
}

// ---- helper steps ----

bool atombios_encoder_mode_fixup(drm_encoder* encoder, const drm_display_mode*, drm_display_mode* adjusted)
{
    vazodu_device* rdev = device_of(encoder);
    vazodu_encoder* re = to_vazodu_encoder(encoder);
    // Must come first: the branches below read the active_device that this call chooses.
    vazodu_encoder_set_active_device(encoder);
    drm_mode_set_crtcinfo(adjusted, 0);
    // Keeps vertical sync at least two lines past the active area for interlaced modes: with 540
    // active lines a sync start of 541 moves to 542.
    if ((adjusted->flags & DRM_MODE_FLAG_INTERLACE) && adjusted->crtc_vsync_start < adjusted->crtc_vdisplay + 2)
        adjusted->crtc_vsync_start = adjusted->crtc_vdisplay + 2;
    // Sync must not start on the line where the active area ends; it moves one line later.
    if (adjusted->crtc_vsync_start == adjusted->crtc_vdisplay)
        adjusted->crtc_vsync_start++;
    // A panel uses its own timing and TV uses BIOS timings; other outputs are changed only if
    // scaling is requested.
    if (re->active_device & ATOM_DEVICE_LCD_SUPPORT) {
        vazodu_panel_mode_fixup(encoder, adjusted);
    } else if (re->active_device & ATOM_DEVICE_TV_SUPPORT) {
        const int std = dac_tv_std(re);
        // Timing set 0 serves NTSC, PAL-M and NTSC-J, set 1 the other standards.
        const int index = (std == TV_STD_NTSC || std == TV_STD_PAL_M || std == TV_STD_NTSC_J) ? 0 : 1;
        vazodu_atom_get_tv_timings(rdev, index, adjusted);
    } else if (re->rmx_type != RMX_OFF) {
        vazodu_panel_mode_fixup(encoder, adjusted);
    }
    // Runs after the branches that may rewrite the timing, so the DP link is sized for the clock
    // that is really programmed.
    if (rdev->family >= CHIP_RV620
        && ((re->active_device & (ATOM_DEVICE_DFP_SUPPORT | ATOM_DEVICE_LCD_SUPPORT))
            || vazodu_encoder_get_dp_bridge_encoder_id(encoder))) {
        if (drm_connector* connector = vazodu_get_connector_for_encoder(encoder))
            atombios_dp_set_link_config(connector, adjusted);
    }
    return true;
}

// Each display generation's bit-depth reduction, latest first; the legacy
// displays have none.
struct fmt_generation {
    // Lowest family that uses this routine; the range ends where the entry above it begins.
    uint32_t first_family;
    void (*program)(drm_encoder* encoder);
};
// The lookup stops at the first entry whose family is not above the chip's, so a new generation
// has to go in front of older ones.
constexpr fmt_generation FMT_GENERATIONS[] = {
    {CHIP_BONAIRE, cik_program_fmt},
    {CHIP_CEDAR, evergreen_program_fmt},
    {CHIP_RV620, r600_program_fmt},
    {CHIP_RS600, rs600_program_fmt},
};

// Gives the encoder its DIG block, takes the output lock and routes the CRTC before any mode is
// programmed.
void atombios_encoder_prepare(drm_encoder* encoder)
{
    vazodu_device* rdev = device_of(encoder);
    vazodu_encoder* re = to_vazodu_encoder(encoder);
    drm_connector* connector = vazodu_get_connector_for_encoder(encoder);
    vazodu_encoder_dig* dig = dig_of(re);
    if (vazodu_encoder_is_digital(encoder) && dig
        && ((re->active_device & (ATOM_DEVICE_DFP_SUPPORT | ATOM_DEVICE_LCD_SUPPORT))
            || vazodu_encoder_get_dp_bridge_encoder_id(encoder))) {
        // Gives back the encoder's own block before picking, so that it can be chosen again.
        if (dig->dig_encoder >= 0)
            atombios_release_dig_encoder(rdev, dig->dig_encoder);
        dig->dig_encoder = atombios_pick_dig_encoder(encoder, -1);
        // The audio and infoframe block follows the DIG block from CHIP_R600 on; older chips use
        // block 0. An index outside the array gives a null afmt.
        if (re->active_device & ATOM_DEVICE_DFP_SUPPORT) {
            const int block = rdev->family >= CHIP_R600 ? dig->dig_encoder : 0;
            dig->afmt = block >= 0 && uint32_t(block) < VAZODU_MAX_AFMT_BLOCKS ? rdev->mode_info.afmt[block] : nullptr;
        }
    }
    // The lock is held across mode_set and released in atombios_encoder_commit, so each prepare
    // needs a matching commit.
    vazodu_atom_output_lock(rdev, true);
    if (connector) {
        vazodu_connector* rc = to_vazodu_connector(connector);
        if (rc->router.cd_valid)
            vazodu_router_select_cd_port(rc);
        // An eDP panel must have power before its AUX channel or link can be used.
        if (connector->connector_type == DRM_MODE_CONNECTOR_eDP)
            atombios_set_edp_panel_power(connector, ATOM_TRANSMITTER_ACTION_POWER_ON);
    }
    // Comes after the DIG block is picked, because the routing code is derived from dig_encoder.
    atombios_set_encoder_crtc_source(encoder);
    // Stops at the first match. Family 45 is below the first entry's 57 but not below the second's
    // 39, so it runs evergreen_program_fmt; families below every entry run none.
    for (const fmt_generation& g : FMT_GENERATIONS) {
        if (rdev->family >= g.first_family) {
            g.program(encoder);
            break;
        }
    }
}

// Programs the encoder for the adjusted mode while its output is off; atombios_encoder_commit
// turns it on.
void atombios_encoder_mode_set(drm_encoder* encoder, drm_display_mode*, drm_display_mode* adjusted)
{
    vazodu_device* rdev = device_of(encoder);
    vazodu_encoder* re = to_vazodu_encoder(encoder);
    // Stored before anything else because the setup commands below read the clock from the
    // encoder.
    re->pixel_clock = uint32_t(adjusted->clock);
    atombios_encoder_dpms(encoder, DRM_MODE_DPMS_OFF);
    // Called for other devices too, with enable false, so YUV output left by an earlier TV mode is
    // switched off.
    if (rdev->family >= CHIP_RS600 && rdev->family < CHIP_CEDAR)
        atombios_yuv_setup(encoder, (re->active_device & ATOM_DEVICE_TV_CV_SUPPORT) != 0);

    // DIG encoders match none of these branches; atombios_encoder_dpms passes them to the DIG
    // code.
    if (is_dvo_id(re->encoder_id))
        atombios_dvo_setup(encoder, ACTION_ENABLE);
    else if (is_tmds_lvds_id(re->encoder_id))
        atombios_digital_setup(encoder, ACTION_ENABLE);
    else if (is_dac_id(re->encoder_id))
        dac_or_tv_setup(encoder, ACTION_ENABLE);

    pci_device* pdev = rdev->pdev;
    // One particular board, matched by device and subsystem ids, needs bits 0 and 8 of this
    // register cleared when its built-in panel is active.
    if (pdev && pdev->device == 0x71C5 && pdev->subsystem_vendor == 0x106B && pdev->subsystem_device == 0x0080
        && (re->active_device & ATOM_DEVICE_LCD1_SUPPORT))
        wreg(rdev, QUIRK_REG, rreg(rdev, QUIRK_REG) & ~0x101u);

    // Tells the CRTC's line buffer whether the mode is interlaced. Progressive modes write 0,
    // which clears the flag of an earlier interlaced mode. TV outputs are left out.
    if (rdev->family >= CHIP_RS600 && encoder->crtc && !(re->active_device & ATOM_DEVICE_TV_SUPPORT)) {
        vazodu_crtc* crtc = to_vazodu_crtc(encoder->crtc);
        const bool interlace = adjusted->flags & DRM_MODE_FLAG_INTERLACE;
        // From CHIP_BONAIRE on the interlace flag is bit 3 and no longer bit 0, though the
        // register address is the same.
        if (rdev->family >= CHIP_BONAIRE)
            wreg(rdev, LB_DATA_FORMAT_DCE4 + crtc->crtc_offset, interlace ? 8 : 0);
        else if (rdev->family >= CHIP_CEDAR)
            wreg(rdev, LB_DATA_FORMAT_DCE4 + crtc->crtc_offset, interlace ? 1 : 0);
        else
            wreg(rdev, LB_DATA_FORMAT_AVIVO + crtc->crtc_offset, interlace ? 1 : 0);
    }
    // Audio follows the mode programmed above, and only for encoder modes that can carry it.
    if (vazodu_get_connector_for_encoder(encoder) && audio_on() && carries_audio(atombios_get_encoder_mode(encoder)))
        vazodu_audio_mode_set(encoder, adjusted);
}

// Turns the output on while the lock from prepare is still held, then releases it.
void atombios_encoder_commit(drm_encoder* encoder)
{
    atombios_encoder_dpms(encoder, DRM_MODE_DPMS_ON);
    vazodu_atom_output_lock(device_of(encoder), false);
}

void atombios_encoder_disable(drm_encoder* encoder)
{
    vazodu_device* rdev = device_of(encoder);
    vazodu_encoder* re = to_vazodu_encoder(encoder);
    bool in_use = false;
    // Before CHIP_RV620 several encoder entries can share one hardware encoder. If any entry with
    // the same id is still in use, the hardware stays on and only this entry's own state is
    // dropped.
    if (rdev->family < CHIP_RV620) {
        for (drm_encoder* other : encoder_list(&encoder->dev->mode_config.encoder_list))
            if (to_vazodu_encoder(other)->encoder_id == re->encoder_id && drm_helper_encoder_in_use(other))
                in_use = true;
    }
    if (!in_use) {
        // Output off first, then the encoder behind it, the reverse of bringing it up.
        atombios_encoder_dpms(encoder, DRM_MODE_DPMS_OFF);
        if (is_tmds_lvds_id(re->encoder_id))
            atombios_digital_setup(encoder, ACTION_DISABLE);
        else if (is_dvo_id(re->encoder_id))
            atombios_dvo_setup(encoder, ACTION_DISABLE);
        else if (is_dac_id(re->encoder_id))
            dac_or_tv_setup(encoder, ACTION_DISABLE);
    }
    if (vazodu_encoder_is_digital(encoder)) {
        const int mode = atombios_get_encoder_mode(encoder);
        // The family's hook is optional, so both the asic table and the function pointer are
        // tested.
        if (mode == ATOM_ENCODER_MODE_HDMI && rdev->asic && rdev->asic->display.hdmi_enable)
            rdev->asic->display.hdmi_enable(encoder, false);
        if (mode != ATOM_ENCODER_MODE_DP_MST) {
            if (vazodu_encoder_dig* dig = dig_of(re)) {
                atombios_release_dig_encoder(rdev, dig->dig_encoder);
                // -1 marks that no block is held, which the next prepare checks before releasing.
                dig->dig_encoder = -1;
            }
            re->active_device = 0;
        }
    } else {
        re->active_device = 0;
    }
}

// Table 21 into scratch 0, and what scratch 0 then says of the connector.
drm_connector_status connected_from_scratch(vazodu_device* rdev, uint32_t devices)
{
    // Reads the result the detection table left behind, so it is only meaningful right after such
    // a table has run.
    const uint32_t s0 = rreg(rdev, bios_scratch(rdev, 0));
    // Each device has its own bits in the register, and any of them set counts as connected. With
    // 0x200 read, a connector with CRT2 is connected, while one with only CRT1 is not.
    if ((devices & ATOM_DEVICE_CRT1_SUPPORT) && (s0 & 0x3))
        return connector_status_connected;
    if ((devices & ATOM_DEVICE_CRT2_SUPPORT) && (s0 & 0x300))
        return connector_status_connected;
    if ((devices & ATOM_DEVICE_CV_SUPPORT) && (s0 & 0x3030))
        return connector_status_connected;
    if ((devices & ATOM_DEVICE_TV1_SUPPORT) && (s0 & 0xC0C))
        return connector_status_connected;
    return connector_status_disconnected;
}

// Runs the BIOS load-detection table for one device of the connector. True means that the table
// was run, not that a monitor was found; the answer is in scratch register 0.
bool dac_load_detect(drm_encoder* encoder, uint32_t connector_devices)
{
    vazodu_device* rdev = device_of(encoder);
    vazodu_encoder* re = to_vazodu_encoder(encoder);
    constexpr uint32_t DETECTABLE = ATOM_DEVICE_CRT_SUPPORT | ATOM_DEVICE_TV1_SUPPORT | ATOM_DEVICE_CV_SUPPORT;
    if (!(re->devices & DETECTABLE))
        return false;
    uint8_t frev = 0, crev = 0;
    if (!atom_parse_cmd_header(ctx_of(rdev), atom::CMD_DAC_LOAD_DETECTION, &frev, &crev))
        return false;
    uint16_t device = 0;
    // One device per run, chosen in a fixed order when the connector lists several: CRT1, CRT2,
    // component, TV.
    if (connector_devices & ATOM_DEVICE_CRT1_SUPPORT)
        device = ATOM_DEVICE_CRT1_SUPPORT;
    else if (connector_devices & ATOM_DEVICE_CRT2_SUPPORT)
        device = ATOM_DEVICE_CRT2_SUPPORT;
    else if (connector_devices & ATOM_DEVICE_CV_SUPPORT)
        device = ATOM_DEVICE_CV_SUPPORT;
    else if (connector_devices & ATOM_DEVICE_TV1_SUPPORT)
        device = ATOM_DEVICE_TV1_SUPPORT;
    // The device bit goes in as two bytes, low byte first, followed by the DAC: 0 for DAC 1, 1 for
    // DAC 2.
    uint8_t args[4] = {uint8_t(device), uint8_t(device >> 8), uint8_t(is_dac1_id(re->encoder_id) ? 0 : 1), 0};
    // From table revision 3 on, TV and component detection need this extra flag.
    if (crev >= 3 && (device == ATOM_DEVICE_TV1_SUPPORT || device == ATOM_DEVICE_CV_SUPPORT))
        args[3] = 1;
    atom_execute_table(ctx_of(rdev), atom::CMD_DAC_LOAD_DETECTION, args, sizeof args);
    return true;
}

// Returns unknown, not disconnected, when the table could not be run, so a failed probe is not
// taken for an empty connector.
int atombios_dac_detect(drm_encoder* encoder, drm_connector* connector)
{
    const uint32_t devices = to_vazodu_connector(connector)->devices;
    if (!dac_load_detect(encoder, devices))
        return connector_status_unknown;
    return connected_from_scratch(device_of(encoder), devices);
}

// Load detection for an analog connector behind an external encoder: the bridge does the sensing
// and the result arrives in the same scratch register as for a DAC.
int atombios_dig_detect(drm_encoder* encoder, drm_connector* connector)
{
    vazodu_device* rdev = device_of(encoder);
    drm_encoder* ext = vazodu_get_external_encoder(encoder);
    const uint32_t devices = to_vazodu_connector(connector)->devices;
    // Without an external encoder, an analog device and at least CHIP_CEDAR there is nothing to
    // sense, so the answer stays unknown.
    if (rdev->family < CHIP_CEDAR || !ext || !(devices & ATOM_DEVICE_CRT_SUPPORT))
        return connector_status_unknown;
    atombios_external_encoder_setup(encoder, ext, EXTERNAL_ENCODER_ACTION_V3_DACLOAD_DETECTION);
    return connected_from_scratch(rdev, devices);
}

// External encoders take no helper step of their own; they are commanded through the internal
// encoder that feeds them, in atombios_external_encoder_setup.
void ext_encoder_noop(drm_encoder*) {}
void ext_encoder_dpms(drm_encoder*, int) {}
void ext_encoder_mode_set(drm_encoder*, drm_display_mode*, drm_display_mode*) {}

}  // namespace

const drm_encoder_helper_ops atombios_dac_helper_ops = {
    .dpms = atombios_encoder_dpms,
    .mode_fixup = atombios_encoder_mode_fixup,
    .prepare = atombios_encoder_prepare,
    .commit = atombios_encoder_commit,
    .mode_set = atombios_encoder_mode_set,
    .detect = atombios_dac_detect,
};

// Same steps as the DAC table, with detection through the external encoder and a disable step that
// gives back the DIG block.
const drm_encoder_helper_ops atombios_dig_helper_ops = {
    .dpms = atombios_encoder_dpms,
    .mode_fixup = atombios_encoder_mode_fixup,
    .prepare = atombios_encoder_prepare,
    .commit = atombios_encoder_commit,
    .mode_set = atombios_encoder_mode_set,
    .detect = atombios_dig_detect,
    .disable = atombios_encoder_disable,
};

const drm_encoder_helper_ops atombios_ext_encoder_helper_ops = {
    .dpms = ext_encoder_dpms,
    .prepare = ext_encoder_noop,
    .commit = ext_encoder_noop,
    .mode_set = ext_encoder_mode_set,
    .disable = ext_encoder_noop,
};

// Derives the mode number the BIOS tables take. Encoder properties are tested first, in order of
// priority, and only then the connector type and its sink. It is worked out afresh on each call,
// so the result can change when the sink or the audio setting does.
int atombios_get_encoder_mode(drm_encoder* encoder)
{
    vazodu_device* rdev = device_of(encoder);
    vazodu_encoder* re = to_vazodu_encoder(encoder);
    if (vazodu_encoder_is_digital(encoder)) {
        vazodu_encoder_dig* dig = dig_of(re);
        if (dig && dig->active_mst_links)
            return ATOM_ENCODER_MODE_DP_MST;
    }
    if (re->is_mst_encoder || re->offset)
        return ATOM_ENCODER_MODE_DP_MST;
    // The link into a DP bridge is DisplayPort whatever connector sits behind it.
    if (vazodu_encoder_get_dp_bridge_encoder_id(encoder))
        return ATOM_ENCODER_MODE_DP;
    if (re->encoder_id == ENCODER_OBJECT_ID_INTERNAL_DVO1 || re->encoder_id == ENCODER_OBJECT_ID_INTERNAL_KLDSCP_DVO1)
        return ATOM_ENCODER_MODE_DVO;

    drm_connector* connector = vazodu_get_connector_for_encoder(encoder);
    // The second lookup covers encoders that have no connector assigned at the moment, as during
    // initialization.
    if (!connector)
        connector = vazodu_get_connector_for_encoder_init(encoder);
    // An encoder that serves no connector at all: a DAC drives an analog
    // monitor, anything else a DVI one.
    if (!connector)
        return is_dac_id(re->encoder_id) ? ATOM_ENCODER_MODE_CRT : ATOM_ENCODER_MODE_DVI;
    vazodu_connector* rc = to_vazodu_connector(connector);

    switch (connector->connector_type) {
    case DRM_MODE_CONNECTOR_VGA:
    case DRM_MODE_CONNECTOR_DVIA:
        return ATOM_ENCODER_MODE_CRT;
    case DRM_MODE_CONNECTOR_Composite:
    case DRM_MODE_CONNECTOR_SVIDEO:
    case DRM_MODE_CONNECTOR_9PinDIN:
        return ATOM_ENCODER_MODE_TV;
    case DRM_MODE_CONNECTOR_LVDS:
        return ATOM_ENCODER_MODE_LVDS;
    case DRM_MODE_CONNECTOR_DVII:
    case DRM_MODE_CONNECTOR_HDMIB:
        // These connectors can carry analog or digital signals; use_digital holds the choice made
        // for the attached monitor.
        if (!rc->use_digital)
            return ATOM_ENCODER_MODE_CRT;
        return hdmi_wanted(rc) ? ATOM_ENCODER_MODE_HDMI : ATOM_ENCODER_MODE_DVI;
    case DRM_MODE_CONNECTOR_DisplayPort:
    case DRM_MODE_CONNECTOR_eDP: {
        vazodu_connector_digital* dc = rc->con_priv;
        const bool dp_sink = dc && (dc->dp_sink_type == CONNECTOR_OBJECT_ID_DISPLAYPORT
                                    || dc->dp_sink_type == CONNECTOR_OBJECT_ID_eDP);
        // An eDP connector counts as DisplayPort even before its sink type is known. A DisplayPort
        // connector with another sink falls through to HDMI or DVI.
        if (dp_sink || connector->connector_type == DRM_MODE_CONNECTOR_eDP) {
            // On these families DisplayPort with an audio-capable monitor takes mode 5 instead of
            // 0, although no multi-stream link is involved.
            if (audio_on() && drm_detect_monitor_audio(vazodu_connector_edid(connector))
                && rdev->family >= CHIP_CEDAR && rdev->family <= CHIP_SUMO2)
                return ATOM_ENCODER_MODE_DP_MST;
            return ATOM_ENCODER_MODE_DP;
        }
        return hdmi_wanted(rc) ? ATOM_ENCODER_MODE_HDMI : ATOM_ENCODER_MODE_DVI;
    }
    default:
        return hdmi_wanted(rc) ? ATOM_ENCODER_MODE_HDMI : ATOM_ENCODER_MODE_DVI;
    }
}

// Sends the power change to the table or DIG routine that drives this encoder and then records the
// state for the BIOS.
void atombios_encoder_dpms(drm_encoder* encoder, int mode)
{
    vazodu_device* rdev = device_of(encoder);
    vazodu_encoder* re = to_vazodu_encoder(encoder);
    if (audio_on() && carries_audio(atombios_get_encoder_mode(encoder)))
        vazodu_audio_dpms(encoder, mode);

    const uint32_t id = re->encoder_id;
    // From CHIP_BARTS on, DAC 1 is switched with its encoder table and not with an output table.
    if (rdev->family >= CHIP_BARTS && (id == ENCODER_OBJECT_ID_INTERNAL_DAC1 || id == ENCODER_OBJECT_ID_INTERNAL_KLDSCP_DAC1)) {
        atombios_dac_setup(encoder, mode == DRM_MODE_DPMS_ON ? ACTION_ENABLE : ACTION_DISABLE);
    } else if (id == ENCODER_OBJECT_ID_INTERNAL_KLDSCP_DVO1) {
        // The same DVO encoder is switched in three ways depending on family: DVO table, DIG
        // routine or output table.
        if (rdev->family >= CHIP_BARTS)
            atombios_dvo_setup(encoder, mode == DRM_MODE_DPMS_ON ? ACTION_ENABLE : ACTION_DISABLE);
        else if (rdev->family >= CHIP_RV620)
            atombios_dig_dpms(encoder, mode);
        else
            atombios_output_control(encoder, mode);
    } else if (is_dig_id(id)) {
        atombios_dig_dpms(encoder, mode);
    } else if (id == ENCODER_OBJECT_ID_INTERNAL_LVDS || id == ENCODER_OBJECT_ID_INTERNAL_TMDS1 || is_dac_id(id)
               || id == ENCODER_OBJECT_ID_INTERNAL_DVO1 || id == ENCODER_OBJECT_ID_INTERNAL_LVTM1
               || id == ENCODER_OBJECT_ID_INTERNAL_KLDSCP_TMDS1 || id == ENCODER_OBJECT_ID_INTERNAL_DDI) {
        atombios_output_control(encoder, mode);
    } else {
        // An unknown encoder has switched nothing, so the scratch state is not updated either.
        return;
    }
    // Keeps the BIOS's record of active outputs in step with what was just done.
    vazodu_atom_update_encoder_dpms_scratch(rdev, re->active_device, mode == DRM_MODE_DPMS_ON);
}

uint8_t atombios_bpc_code(drm_encoder* encoder)
{
    // Indexed by bits per colour: 6 gives 1, 8 gives 2, 10 gives 3, 12 gives 4, 16 gives 5 and 0
    // gives 0. Other depths take the code of 8 bits.
    static constexpr uint8_t CODES[17] = {0, 2, 2, 2, 2, 2, 1, 2, 2, 2, 3, 2, 4, 2, 2, 2, 5};
    if (!encoder->crtc)
        return 2;
    const int bpc = to_vazodu_crtc(encoder->crtc)->bpc;
    return bpc >= 0 && bpc <= 16 ? CODES[bpc] : 2;
}

// Sends one action to the external encoder behind the given one. Clock, mode and link come from
// the internal encoder and its connector; the external encoder supplies only its instance number.
void atombios_external_encoder_setup(drm_encoder* encoder, drm_encoder* ext_encoder, int action)
{
    vazodu_device* rdev = device_of(encoder);
    vazodu_encoder* re = to_vazodu_encoder(encoder);
    vazodu_encoder* ext = to_vazodu_encoder(ext_encoder);
    // During INIT no connector is active yet, so the lookup made for initialization is used.
    drm_connector* connector = action == EXTERNAL_ENCODER_ACTION_V3_ENCODER_INIT
                                   ? vazodu_get_connector_for_encoder_init(encoder)
                                   : vazodu_get_connector_for_encoder(encoder);
    // Without a connector or digital data the link values stay 0 and are sent that way.
    int dp_clock = 0, dp_lanes = 0;
    uint16_t connector_object_id = 0;
    if (connector) {
        vazodu_connector* rc = to_vazodu_connector(connector);
        connector_object_id = rc->connector_object_id;
        if (rc->con_priv) {
            dp_clock = rc->con_priv->dp_clock;
            dp_lanes = rc->con_priv->dp_lane_count;
        }
    }
    uint8_t frev = 0, crev = 0;
    if (!atom_parse_cmd_header(ctx_of(rdev), EXTERNAL_ENCODER_CONTROL, &frev, &crev))
        return;
    uint8_t args[8] = {};
    const int mode = atombios_get_encoder_mode(encoder);
    const bool dp = mode == ATOM_ENCODER_MODE_DP || mode == ATOM_ENCODER_MODE_DP_MST;
    // Fields shared by the format 2 layouts. Byte 5 is a lane count: the trained one for
    // DisplayPort, otherwise 4 for single link and 8 for dual link.
    auto common = [&]() {
        const uint16_t clock = clock_10khz(re->pixel_clock);
        args[0] = uint8_t(clock);
        args[1] = uint8_t(clock >> 8);
        args[3] = uint8_t(action);
        args[4] = uint8_t(mode);
        if (dp)
            args[5] = uint8_t(dp_lanes);
        else
            args[5] = vazodu_dig_monitor_is_duallink(encoder, re->pixel_clock) ? 8 : 4;
    };
    if (frev == 1) {
        // The zeroed block.
    } else if (frev == 2 && (crev == 1 || crev == 2)) {
        common();
        if (dp && dp_clock == 270000)
            args[2] |= 1;
    } else if (frev == 2 && crev == 3) {
        common();
        // INIT has no clock to pass; the same two bytes carry the connector's object id instead.
        if (action == EXTERNAL_ENCODER_ACTION_V3_ENCODER_INIT) {
            args[0] = uint8_t(connector_object_id);
            args[1] = uint8_t(connector_object_id >> 8);
        }
        // The rate bits in byte 2 are 1 for 270000 and 2 for 540000; 162000 leaves them clear.
        if (dp && dp_clock == 270000)
            args[2] |= 1;
        else if (dp && dp_clock == 540000)
            args[2] |= 2;
        // The instance number is in bits 8 to 10 of the encoder enum. A value of 0x0221 gives 2
        // and sets 0x10; instance 1 adds nothing.
        const uint32_t enum_id = (ext->encoder_enum >> 8) & 7;
        if (enum_id == 2)
            args[2] |= 0x10;
        else if (enum_id == 3)
            args[2] |= 0x20;
        args[6] = atombios_bpc_code(encoder);
    } else {
        print_log("DRM Error Unknown table version: %d, %d\n", frev, crev);
        // Nothing is run for a layout that is not known.
        return;
    }
    atom_execute_table(ctx_of(rdev), EXTERNAL_ENCODER_CONTROL, args, sizeof args);
}

void atombios_set_encoder_crtc_source(drm_encoder* encoder)
{
    vazodu_device* rdev = device_of(encoder);
    vazodu_encoder* re = to_vazodu_encoder(encoder);
    // Without a CRTC there is nothing to route, so the previous routing stays.
    if (!encoder->crtc)
        return;
    const int crtc_id = to_vazodu_crtc(encoder->crtc)->crtc_id;
    uint8_t frev = 0, crev = 0;
    if (!atom_parse_cmd_header(ctx_of(rdev), atom::CMD_SELECT_CRTC_SOURCE, &frev, &crev))
        return;
    if (frev != 1) {
        print_log("DRM Error Unknown table version: %d, %d\n", frev, crev);
        return;
    }
    const bool tv = re->active_device & ATOM_DEVICE_TV_SUPPORT;
    const bool cv = re->active_device & ATOM_DEVICE_CV_SUPPORT;
    uint8_t args[4] = {};
    // Revision 2 takes CRTC, encoder code and encoder mode in bytes 0 to 2.
    if (crev == 2) {
        static constexpr uint8_t DIG_CODES[] = {3, 9, 10, 11, 12, 13, 14};
        args[0] = uint8_t(crtc_id);
        drm_connector* connector = vazodu_get_connector_for_encoder(encoder);
        // Behind a bridge the mode names the signal the connector finally carries, LVDS or CRT,
        // although the link into the bridge is DisplayPort.
        if (vazodu_encoder_get_dp_bridge_encoder_id(encoder) && connector) {
            if (connector->connector_type == DRM_MODE_CONNECTOR_LVDS)
                args[2] = ATOM_ENCODER_MODE_LVDS;
            else if (connector->connector_type == DRM_MODE_CONNECTOR_VGA)
                args[2] = ATOM_ENCODER_MODE_CRT;
            else
                args[2] = uint8_t(atombios_get_encoder_mode(encoder));
        } else if (re->active_device & ATOM_DEVICE_LCD_SUPPORT) {
            args[2] = ATOM_ENCODER_MODE_LVDS;
        } else {
            args[2] = uint8_t(atombios_get_encoder_mode(encoder));
        }
        switch (re->encoder_id) {
        case ENCODER_OBJECT_ID_INTERNAL_KLDSCP_DVO1: args[1] = 7; break;
        // TV or component on either DAC uses code 2; otherwise the code tells the DACs apart, 0
        // for the first and 4 for the second.
        case ENCODER_OBJECT_ID_INTERNAL_KLDSCP_DAC1: args[1] = (tv || cv) ? 2 : 0; break;
        case ENCODER_OBJECT_ID_INTERNAL_KLDSCP_DAC2: args[1] = (tv || cv) ? 2 : 4; break;
        default:
            if (vazodu_encoder_is_digital(encoder) && dig_of(re)) {
                const int fe = dig_of(re)->dig_encoder;
                // Block 0 has code 3 and blocks 1 to 6 have codes 9 to 14, so block 2 sends 10. An
                // unassigned block of -1 falls back to 3.
                args[1] = fe >= 0 && fe < 7 ? DIG_CODES[fe] : 3;
            }
            break;
        }
    } else {
        // Before CHIP_RS600 the CRTC number is shifted by two bits except for INTERNAL_DAC1: CRTC
        // 1 is sent as 4, or as 1 for that DAC.
        args[0] = uint8_t(rdev->family >= CHIP_RS600 || re->encoder_id == ENCODER_OBJECT_ID_INTERNAL_DAC1
                              ? crtc_id : crtc_id << 2);
        switch (re->encoder_id) {
        case ENCODER_OBJECT_ID_INTERNAL_TMDS1:
        case ENCODER_OBJECT_ID_INTERNAL_KLDSCP_TMDS1: args[1] = 3; break;
        case ENCODER_OBJECT_ID_INTERNAL_LVDS:
        case ENCODER_OBJECT_ID_INTERNAL_LVTM1:
            args[1] = (re->active_device & ATOM_DEVICE_LCD1_SUPPORT) ? 1 : 9;
            break;
        case ENCODER_OBJECT_ID_INTERNAL_DVO1:
        case ENCODER_OBJECT_ID_INTERNAL_KLDSCP_DVO1:
        case ENCODER_OBJECT_ID_INTERNAL_DDI: args[1] = 7; break;
        case ENCODER_OBJECT_ID_INTERNAL_DAC1:
        // Here TV and component have separate codes, 2 and 8, unlike in revision 2.
        case ENCODER_OBJECT_ID_INTERNAL_KLDSCP_DAC1: args[1] = tv ? 2 : cv ? 8 : 0; break;
        case ENCODER_OBJECT_ID_INTERNAL_DAC2:
        case ENCODER_OBJECT_ID_INTERNAL_KLDSCP_DAC2: args[1] = tv ? 2 : cv ? 8 : 4; break;
        default: break;
        }
    }
    atom_execute_table(ctx_of(rdev), atom::CMD_SELECT_CRTC_SOURCE, args, sizeof args);
    // Records the new CRTC for the active device, so the BIOS scratch state agrees with the
    // routing.
    vazodu_atom_update_encoder_crtc_scratch(rdev, re->active_device, uint32_t(crtc_id));
}

// Routes a CRTC to a multi-stream encoder. The caller names the DIG block, as it is not taken from
// the encoder's own data, and the mode is fixed. Unlike the single-stream version it does not
// update the scratch registers.
void atombios_set_mst_crtc_source(drm_encoder* encoder, int fe)
{
    vazodu_device* rdev = device_of(encoder);
    static constexpr uint8_t DIG_CODES[] = {3, 9, 10, 11, 12, 13, 14};
    uint8_t frev = 0, crev = 0;
    if (!atom_parse_cmd_header(ctx_of(rdev), atom::CMD_SELECT_CRTC_SOURCE, &frev, &crev))
        return;
    if (frev != 1 || crev != 2)
        print_log("DRM Error Unknown table for MST %d, %d\n", frev, crev);
    uint8_t args[4] = {};
    // An encoder without a CRTC is routed as CRTC 0.
    args[0] = uint8_t(encoder->crtc ? to_vazodu_crtc(encoder->crtc)->crtc_id : 0);
    args[1] = fe >= 0 && fe < 7 ? DIG_CODES[fe] : 3;
    args[2] = ATOM_ENCODER_MODE_DP_MST;
    atom_execute_table(ctx_of(rdev), atom::CMD_SELECT_CRTC_SOURCE, args, sizeof args);
}

// Runs the INIT action once per UNIPHY transmitter and then for external encoders on integrated
// chips newer than CHIP_HEMLOCK.
void atombios_encoder_init_all(vazodu_device* rdev)
{
    for (drm_encoder* encoder : encoder_list(&rdev->ddev->mode_config.encoder_list)) {
        vazodu_encoder* re = to_vazodu_encoder(encoder);
        switch (re->encoder_id) {
        case ENCODER_OBJECT_ID_INTERNAL_UNIPHY:
        case ENCODER_OBJECT_ID_INTERNAL_UNIPHY1:
        case ENCODER_OBJECT_ID_INTERNAL_UNIPHY2:
        case ENCODER_OBJECT_ID_INTERNAL_UNIPHY3:
            atombios_dig_transmitter_setup(encoder, ATOM_TRANSMITTER_ACTION_INIT, 0, 0);
            break;
        default:
            break;
        }
        drm_encoder* ext = vazodu_get_external_encoder(encoder);
        // The internal encoder is passed along with the external one because the connector and
        // mode are looked up through it.
        if (ext && vazodu_is_igp(rdev) && rdev->family > CHIP_HEMLOCK)
            atombios_external_encoder_setup(encoder, ext, EXTERNAL_ENCODER_ACTION_V3_ENCODER_INIT);
    }
}

// Does nothing for encoders without an external encoder.
void atombios_ext_encoder_setup_ddc(drm_encoder* encoder)
{
    if (drm_encoder* ext = vazodu_get_external_encoder(encoder))
        atombios_external_encoder_setup(encoder, ext, EXTERNAL_ENCODER_ACTION_V3_DDC_SETUP);
}

bool atombios_has_backlight_encoder(vazodu_device* rdev)
{
    return rdev->mode_info.firmware_flags & GPU_CONTROL_BL;
}

// The level is kept in bits 8 to 15 of scratch register 2, where atombios_set_backlight_level
// writes it. Returns 0 when the driver does not control the backlight.
uint8_t atombios_get_backlight_level(vazodu_encoder* encoder)
{
    vazodu_device* rdev = device_of(&encoder->base);
    if (!atombios_has_backlight_encoder(rdev))
        return 0;
    return uint8_t(rreg(rdev, bios_scratch(rdev, 2)) >> 8);
}

// Stores the level and makes the BIOS apply it. Ignored unless the driver controls the backlight,
// a panel is the active device and digital data exists.
void atombios_set_backlight_level(vazodu_encoder* re, uint8_t level)
{
    drm_encoder* encoder = &re->base;
    vazodu_device* rdev = device_of(encoder);
    vazodu_encoder_dig* dig = dig_of(re);
    if (!atombios_has_backlight_encoder(rdev) || !(re->active_device & ATOM_DEVICE_LCD_SUPPORT) || !dig)
        return;
    // Kept so that atombios_output_control can restore it when the panel is switched on again.
    dig->backlight_level = level;
    const reg32 s2 = bios_scratch(rdev, 2);
    // Replaces only bits 8 to 15: level 0x80 turns 0x12345678 into 0x12348078. This must precede
    // the commands below, which carry no level in their arguments.
    wreg(rdev, s2, (rreg(rdev, s2) & ~0xFF00u) | uint32_t(level) << 8);
    switch (re->encoder_id) {
    case ENCODER_OBJECT_ID_INTERNAL_LVDS:
    case ENCODER_OBJECT_ID_INTERNAL_LVTM1: {
        action_params args{};
        // A level above 0 sets the brightness first and then switches the backlight on; level 0
        // only switches it off.
        if (level) {
            args.action = ACTION_BRIGHTNESS;
            atom_execute_table(ctx_of(rdev), atom::CMD_LCD1_OUTPUT_CONTROL, &args);
            args.action = ACTION_LCD_BLON;
        } else {
            args.action = ACTION_LCD_BLOFF;
        }
        atom_execute_table(ctx_of(rdev), atom::CMD_LCD1_OUTPUT_CONTROL, &args);
        break;
    }
    case ENCODER_OBJECT_ID_INTERNAL_UNIPHY:
    case ENCODER_OBJECT_ID_INTERNAL_UNIPHY1:
    case ENCODER_OBJECT_ID_INTERNAL_UNIPHY2:
        // The same sequence as for the LVDS encoders, sent through the transmitter table instead.
        if (level) {
            atombios_dig_transmitter_setup(encoder, ATOM_TRANSMITTER_ACTION_BL_BRIGHTNESS_CONTROL, 0, 0);
            atombios_dig_transmitter_setup(encoder, ATOM_TRANSMITTER_ACTION_LCD_BLON, 0, 0);
        } else {
            atombios_dig_transmitter_setup(encoder, ATOM_TRANSMITTER_ACTION_LCD_BLOFF, 0, 0);
        }
        break;
    default:
        break;
    }
}

void atombios_backlight_init(vazodu_encoder*, drm_connector*) {}
