/*
 * Drives one display controller through a mode set by running BIOS command tables for on/off,
 * blanking, timing, overscan and scaling, and by writing the scan-out surface registers directly.
 * The functions serve as hooks in the helper table that atombios_crtc_init installs. A mode change
 * goes from prepare, which locks and switches off, through mode_set, which programs the PLL,
 * timing, surface and scaler, to commit, which switches on and unlocks. The steps share the
 * per-CRTC state: enabled, pll_id, adjusted_clock and crtc_offset. Chip family tests choose
 * between the DCE4, AVIVO and legacy paths.
 */
#include "display/atombios_crtc.h"

#include "device/asic.h"
#include "device/bo.h"
#include "device/vazodu.h"
#include "display/atom/atom.h"
#include "display/crtc_hooks.h"
#include "display/crtc_regs.h"
#include "display/legacy_encoders.h"
#include "display/pll_regs.h"
#include "display/vazodu_mode.h"
#include "framework/drm/core/drm_device.h"
#include "framework/drm/irq/drm_vblank.h"
#include "framework/drm/modeset/drm_fourcc.h"
#include "framework/drm/modeset/drm_plane.h"
#include "host/lib/errno.h"
#include "host/log.h"

#include <algorithm>

namespace {

vazodu_device* device_of(drm_crtc* crtc) { return vazodu_get_device(crtc->dev); }
atom_interp_context* atom_of(drm_crtc* crtc) { return device_of(crtc)->mode_info.atom_context; }

// These tests compare positions in the family enum, so they depend on its order. The open-ended
// ones nest: a DCE8 chip also passes is_dce6, is_dce4 and is_avivo, so code that picks one path
// must test the newest generation first. This one has an upper bound, and it overlaps is_dce4 from
// Cedar to Cayman.
bool is_dce3_to_dce5(const vazodu_device* rdev) { return rdev->family >= CHIP_RV620 && rdev->family <= CHIP_CAYMAN; }
bool is_dce4(const vazodu_device* rdev) { return rdev->family >= CHIP_CEDAR; }
bool is_dce6(const vazodu_device* rdev) { return rdev->family >= CHIP_ARUBA; }
bool is_dce8(const vazodu_device* rdev) { return rdev->family >= CHIP_BONAIRE; }
bool is_avivo(const vazodu_device* rdev) { return rdev->family >= CHIP_RS600; }

// Composite sync, which the framework's flag list leaves out.
constexpr uint32_t MODE_FLAG_CSYNC = 0x40;
constexpr uint32_t FORMAT_XRGB4444 = fourcc_code('X', 'R', '1', '2');
constexpr uint32_t FORMAT_ARGB4444 = fourcc_code('A', 'R', '1', '2');

// The two-byte blocks: crtc id and a switch.
int crtc_switch_table(drm_crtc* crtc, int table, int state)
{
    // Bytes 2 and 3 stay zero, because the block is zeroed and just the first two bytes are
    // filled.
    atom_param_block<4> args;
    args.u8(0, uint32_t(to_vazodu_crtc(crtc)->crtc_id));
    args.u8(1, uint32_t(state));
    return atom_execute_table(atom_of(crtc), table, args.b, sizeof(args.b));
}

uint16_t mode_flags(const drm_display_mode* mode)
{
    uint16_t misc = 0;
    if (mode->flags & DRM_MODE_FLAG_NVSYNC)
        misc |= ATOM_VSYNC_POLARITY;
    if (mode->flags & DRM_MODE_FLAG_NHSYNC)
        misc |= ATOM_HSYNC_POLARITY;
    if (mode->flags & MODE_FLAG_CSYNC)
        misc |= ATOM_COMPOSITESYNC;
    if (mode->flags & DRM_MODE_FLAG_INTERLACE)
        misc |= ATOM_INTERLACE;
    if (mode->flags & DRM_MODE_FLAG_DBLCLK)
        misc |= ATOM_DOUBLE_CLOCK_MODE;
    // Double scan sets two bits, replicating both horizontally and vertically; the other flags map
    // one to one.
    if (mode->flags & DRM_MODE_FLAG_DBLSCAN)
        misc |= ATOM_H_REPLICATION_BY2 | ATOM_V_REPLICATION_BY2;
    return misc;
}

void overscan_setup(drm_crtc* crtc, const drm_display_mode* mode, const drm_display_mode* adjusted)
{
    vazodu_crtc* c = to_vazodu_crtc(crtc);
    // Right, left, bottom, top.
    int32_t right = 0, left = 0, bottom = 0, top = 0;
    // Centring splits the unused area evenly: 1024x768 on a 1920x1080 panel gives (1080 - 768) / 2
    // = 156 lines at top and bottom and (1920 - 1024) / 2 = 448 pixels at each side. Full-screen
    // scaling has no case of its own and takes the CRTC's configured borders through the default.
    switch (c->rmx_type) {
    case RMX_CENTER:
        top = bottom = (adjusted->crtc_vdisplay - mode->crtc_vdisplay) / 2;
        left = right = (adjusted->crtc_hdisplay - mode->crtc_hdisplay) / 2;
        break;
    case RMX_ASPECT: {
        // The cross products compare the two aspect ratios without fractions, and are 64-bit so
        // that the multiplication cannot overflow an int.
        const int64_t a1 = int64_t(mode->crtc_vdisplay) * adjusted->crtc_hdisplay;
        const int64_t a2 = int64_t(adjusted->crtc_vdisplay) * mode->crtc_hdisplay;
        // A larger a1 means the panel is wider than the mode, so bars go left and right. For
        // 1024x768 on 1920x1080, a1 is 1474560 and a2 is 1105920; a2 / 768 = 1440 is the scaled
        // width, leaving (1920 - 1440) / 2 = 240 per side. The opposite case puts bars above and
        // below: 1280x720 on 1280x1024 gives (1024 - 720) / 2 = 152. Equal ratios leave all four
        // at zero, and the checks on the divisor prevent a division by zero.
        if (a1 > a2 && mode->crtc_vdisplay)
            left = right = int32_t((adjusted->crtc_hdisplay - a2 / mode->crtc_vdisplay) / 2);
        else if (a2 > a1 && mode->crtc_hdisplay)
            top = bottom = int32_t((adjusted->crtc_vdisplay - a1 / mode->crtc_hdisplay) / 2);
        break;
    }
    default:
        right = left = c->h_border;
        bottom = top = c->v_border;
        break;
    }
    atom_param_block<12> args;
    args.u16(0, uint32_t(right));
    args.u16(2, uint32_t(left));
    args.u16(4, uint32_t(bottom));
    args.u16(6, uint32_t(top));
    args.u8(8, uint32_t(c->crtc_id));
    atom_execute_table(atom_of(crtc), ATOM_TABLE_SET_CRTC_OVERSCAN, args.b, sizeof(args.b));
}

// The TV standard byte of the scaler table by "tv standard" value.
constexpr uint8_t TV_STANDARD_BYTE[] = {1, 3, 4, 7, 2, 3, 8, 5};

void scaler_setup(drm_crtc* crtc)
{
    vazodu_device* rdev = device_of(crtc);
    vazodu_crtc* c = to_vazodu_crtc(crtc);
    // Before AVIVO the scaler table is run for CRTC 0 alone; a second controller returns without
    // touching anything.
    if (!is_avivo(rdev) && c->crtc_id)
        return;
    atom_param_block<4> args;
    args.u8(0, uint32_t(c->crtc_id));
    bool tv = false;
    // The encoder is null until one has been assigned and again after atombios_crtc_disable, so it
    // is checked before its active device is read.
    const vazodu_encoder* enc = c->encoder ? to_vazodu_encoder(c->encoder) : nullptr;
    if (enc && (enc->active_device & ATOM_DEVICE_TV_SUPPORT)) {
        tv = true;
        args.u8(1, ATOM_SCALER_MULTI_TAP);
        const auto* dac = static_cast<const vazodu_encoder_dac*>(enc->enc_priv);
        // Without DAC data the standard falls back to index 0, which sends byte 1. A value outside
        // the lookup array sends 0 instead of reading past its end.
        const int std = dac ? dac->tv_std : 0;
        args.u8(2, std >= 0 && std < int(sizeof(TV_STANDARD_BYTE)) ? TV_STANDARD_BYTE[std] : 0);
    } else {
        switch (c->rmx_type) {
        case RMX_FULL:
        case RMX_ASPECT:
            args.u8(1, ATOM_SCALER_EXPANSION);
            break;
        case RMX_CENTER:
            args.u8(1, ATOM_SCALER_CENTER);
            break;
        default:
            // With no scaling type chosen, AVIVO and later switch the scaler off, while older
            // chips are given the centre mode.
            args.u8(1, is_avivo(rdev) ? ATOM_SCALER_DISABLE : ATOM_SCALER_CENTER);
            break;
        }
    }
    atom_execute_table(atom_of(crtc), ATOM_TABLE_ENABLE_SCALER, args.b, sizeof(args.b));
    // On the RV515 class a TV scales with the driver's fixed set, whatever
    // the table wrote.
    if (tv && rdev->family >= CHIP_RV515 && rdev->family <= CHIP_R580)
        rv515_force_tv_scaler(rdev, c);
}

void legacy_fixup(drm_crtc* crtc)
{
    using namespace pre_avivo_atom;
    vazodu_device* rdev = device_of(crtc);
    const int id = to_vazodu_crtc(crtc)->crtc_id;
    // The id indexes CRTC_MORE_CNTL below, so values other than the two legacy controllers leave
    // early.
    if (id != 0 && id != 1)
        return;
    wreg(rdev, CRTC_MORE_CNTL[id], rreg(rdev, CRTC_MORE_CNTL[id]) & ~CRTC_H_CUTOFF_ACTIVE_EN.mask());
    if (id == 1) {
        wreg(rdev, FP_H2_SYNC_STRT_WID, rreg(rdev, CRTC2_H_TOTAL_DISP));
        wreg(rdev, FP_V2_SYNC_STRT_WID, rreg(rdev, CRTC2_V_TOTAL_DISP));
    }
}

// ---- the scan-out surface ----

// GRPH_CONTROL bits of a pixel format on each engine; 0xFFFF where the
// engine cannot scan it out.
struct surface_format {
    uint32_t fourcc;
    uint16_t dce4, avivo;
    // Set for the formats with ten bits per colour, which scan out past the lookup table.
    // write_surface turns it into the LUT bypass bit.
    bool lut_bypass;
};
constexpr uint16_t UNSUPPORTED = 0xFFFF;
constexpr surface_format FORMATS[] = {
    {DRM_FORMAT_C8, 0x000, 0x000, false},
    {DRM_FORMAT_XRGB1555, 0x001, 0x001, false},
    {DRM_FORMAT_ARGB1555, 0x001, UNSUPPORTED, false},
    {DRM_FORMAT_BGRX5551, 0x501, UNSUPPORTED, false},
    {DRM_FORMAT_BGRA5551, 0x501, UNSUPPORTED, false},
    {DRM_FORMAT_RGB565, 0x101, 0x101, false},
    {FORMAT_XRGB4444, 0x201, 0x201, false},
    {FORMAT_ARGB4444, 0x201, 0x201, false},
    {DRM_FORMAT_XRGB8888, 0x002, 0x002, false},
    {DRM_FORMAT_ARGB8888, 0x002, 0x002, false},
    {DRM_FORMAT_XRGB2101010, 0x102, 0x102, true},
    {DRM_FORMAT_ARGB2101010, 0x102, 0x102, true},
    {DRM_FORMAT_BGRX1010102, 0x402, UNSUPPORTED, true},
    {DRM_FORMAT_BGRA1010102, 0x402, UNSUPPORTED, true},
};

// The control bits for the framebuffer's format, or false after the
// message.
bool format_bits(const drm_framebuffer* fb, bool dce4_engine, uint32_t* bits, bool* bypass)
{
    // A format missing from the list and one marked unsupported for this engine both end at the
    // message below. In either case the outputs are left unwritten, so the caller must not use
    // them after false.
    for (const surface_format& f : FORMATS) {
        if (f.fourcc != fb->pixel_format)
            continue;
        const uint16_t v = dce4_engine ? f.dce4 : f.avivo;
        if (v == UNSUPPORTED)
            break;
        *bits = v;
        *bypass = f.lut_bypass;
        return true;
    }
    drm_format_name_buf name;
    print_log("DRM Error Unsupported screen format %s\n", drm_format_name(fb->pixel_format, &name));
    return false;
}

// Tiling fields of families 39 on: bank width, height and macro-tile aspect
// are stored as 1, 2, 4 or 8 and programmed as their log2.
uint32_t log2_field(uint32_t v)
{
    // A stored 4 becomes 2, for example. Zero and values that are not one of the listed powers of
    // two become 0, the same as a stored 1.
    switch (v) {
    case 2: return 1;
    case 4: return 2;
    case 8: return 3;
    default: return 0;
    }
}
void tiling_fields(uint32_t flags, uint32_t* bankw, uint32_t* bankh, uint32_t* mtaspect, uint32_t* tile_split)
{
    *bankw = log2_field((flags >> 8) & 0xF);
    *bankh = log2_field((flags >> 12) & 0xF);
    *mtaspect = log2_field((flags >> 16) & 0xF);
    *tile_split = (flags >> 24) & 0xF;
}

// The number-of-banks field from a tile word's bits 4-7.
uint32_t banks_from_config(uint32_t word)
{
    // Codes 0, 1 and 2 yield fields 1, 2 and 3; other codes share the middle value 2 through the
    // default.
    switch ((word >> 4) & 0xF) {
    case 0: return 1;
    case 2: return 3;
    default: return 2;
    }
}

// GRPH_CONTROL bits of the surface's tiling; false (after the message) for a
// DCE8 tile split that no macro-tile mode covers.
bool dce4_tiling_bits(vazodu_device* rdev, uint32_t tiling_flags, uint32_t bpp, uint32_t* out)
{
    constexpr uint32_t ARRAY_2D_TILED = 0x400000, ARRAY_1D_TILED = 0x200000;
    uint32_t bits = 0;
    if (tiling_flags & VAZODU_TILING_MACRO) {
        uint32_t bankw, bankh, mtaspect, tile_split;
        tiling_fields(tiling_flags, &bankw, &bankh, &mtaspect, &tile_split);
        uint32_t num_banks;
        // The bank count comes from a different place on each generation: the macro-tile mode
        // array on DCE8, the tile mode array from Tahiti on, and the tile_config word before that.
        if (is_dce8(rdev)) {
            // The size is the smaller of the tile split in bytes and the bytes in an 8x8 tile,
            // which is 64 * bpp / 8 = 8 * bpp. The index is how often it halves before reaching
            // 64. At 32 bpp with tile split code 4, min(1024, 256) = 256, which halves twice, so
            // entry 2 is read.
            uint32_t size = std::min<uint32_t>(64u << std::min<uint32_t>(tile_split, 26), 8 * bpp);
            uint32_t index = 0;
            while (size > 64) {
                size >>= 1;
                ++index;
            }
            if (index > 15) {
                print_log("DRM Error Wrong screen bpp (%u) or tile split (%u)\n", bpp, tile_split);
                return false;
            }
            num_banks = (rdev->config.macrotile_mode_array[index] >> 6) & 0x3;
        } else if (rdev->family >= CHIP_TAHITI) {
            // Entries 10, 11 and 12 serve 8, 16 and 32 bits per pixel; other depths also take
            // entry 12.
            const uint32_t entry = bpp == 8 ? 10 : bpp == 16 ? 11 : 12;
            num_banks = (rdev->config.tile_mode_array[entry] >> 20) & 0x3;
        } else {
            num_banks = banks_from_config(rdev->config.tile_config);
        }
        // Each field is masked to its width before it is shifted so that it cannot spill into a
        // neighbour. The 0xFFFF mask does this for the tile split: shifted to bit 13, just its low
        // three bits survive.
        bits |= (num_banks & 3) << 2 | (bankw & 3) << 6 | (bankh & 3) << 11 | ARRAY_2D_TILED |
                (mtaspect & 3) << 18 | ((tile_split << 13) & 0xFFFF);
    } else if (tiling_flags & VAZODU_TILING_MICRO) {
        bits |= ARRAY_1D_TILED;
    }
    // These bits are added whatever the tiling, so a linear surface gets them too. On DCE8 they
    // are bits 6 to 10 of tile_config moved up to bits 24 to 28; the other families listed use a
    // fixed value.
    if (is_dce8(rdev))
        bits |= (rdev->config.tile_config << 18) & 0x1F000000;
    else if (rdev->family == CHIP_TAHITI || rdev->family == CHIP_PITCAIRN)
        bits |= 0x0A000000;
    else if (rdev->family >= CHIP_VERDE && rdev->family <= CHIP_HAINAN)
        bits |= 0x04000000;
    *out = bits;
    return true;
}

uint32_t avivo_tiling_bits(const vazodu_device* rdev, uint32_t tiling_flags)
{
    // After R580 the tiling is a single mode, so macro takes precedence when both flags are set.
    // Up to R580, macro and micro are separate bits and both may be set together.
    if (rdev->family > CHIP_R580) {
        if (tiling_flags & VAZODU_TILING_MACRO)
            return 0x400000;
        if (tiling_flags & VAZODU_TILING_MICRO)
            return 0x200000;
        return 0;
    }
    uint32_t bits = 0;
    if (tiling_flags & VAZODU_TILING_MACRO)
        bits |= 0x200000;
    if (tiling_flags & VAZODU_TILING_MICRO)
        bits |= 0x100000;
    return bits;
}


// Pins the framebuffer (or, atomic, takes it as pinned) and reads its
// address and tiling.
int surface_bo(drm_framebuffer* fb, bool atomic, uint64_t* address, uint32_t* tiling_flags)
{
    vazodu_bo* bo = vazodu_fb_bo(fb);
    if (!bo)
        return -EINVAL;
    // The atomic path neither reserves nor pins, so the caller must ensure that the buffer already
    // sits at a valid GPU address and stays there.
    if (atomic) {
        *address = vazodu_bo_gpu_offset(bo);
        vazodu_bo_get_tiling_flags(bo, tiling_flags, nullptr);
        return 0;
    }
    // A failed reservation returns its own error code, whereas a failed pin is reported as
    // -EINVAL. The tiling flags are read while the reservation is still held, and it is dropped on
    // both ways out; the pin outlives it.
    int r = vazodu_bo_reserve(bo);
    if (r)
        return r;
    if (vazodu_bo_pin(bo, VAZODU_GEM_DOMAIN_VRAM, address)) {
        vazodu_bo_unreserve(bo);
        return -EINVAL;
    }
    vazodu_bo_get_tiling_flags(bo, tiling_flags, nullptr);
    vazodu_bo_unreserve(bo);
    return 0;
}


// The registers of the scan-out surface of one engine, at CRTC 0's address.
struct surface_regs {
    reg32 enable, control, lut_sel, swap, primary, secondary, pitch;
    reg32 offset_x, offset_y, x_start, y_start, x_end, y_end;
    reg32 flip_control, desktop_height, vp_start, vp_size, master_update_mode;
};

// What prepare_surface hands to write_surface: the control word with format and tiling bits
// merged, the lookup-table choice, and the full 64-bit GPU address.
struct surface_setup {
    uint32_t control;
    bool bypass;
    uint64_t address;
};

void write_surface(vazodu_device* rdev, vazodu_crtc* c, const surface_regs& s, const surface_setup& set,
                   drm_framebuffer* fb, int x, int y, bool dce4_engine)
{
    const uint32_t o = c->crtc_offset;
    // The low address word has its bottom eight bits cleared, giving a 256-byte aligned address.
    // The upper half is the callers' job: they write it beforehand where the chip has such
    // registers.
    const uint32_t addr = uint32_t(set.address) & ~0xFFu;
    wreg(rdev, s.primary.at(o), addr);
    wreg(rdev, s.secondary.at(o), addr);
    wreg(rdev, s.control.at(o), set.control);
    if (dce4_engine || rdev->family > CHIP_R580)
        wreg(rdev, s.swap.at(o), 0);
    const uint32_t lut = rreg(rdev, s.lut_sel.at(o));
    // The bit is written both ways, so going back from a ten-bit format to an eight-bit one brings
    // the lookup table into use again. The rest of the register is kept.
    wreg(rdev, s.lut_sel.at(o), crtc_regs::LUT_BYPASS_BIT.set(lut, set.bypass));
    for (reg32 r : {s.offset_x, s.offset_y, s.x_start, s.y_start})
        wreg(rdev, r.at(o), 0);
    wreg(rdev, s.x_end.at(o), fb->width);
    wreg(rdev, s.y_end.at(o), fb->height);
    const uint32_t bytes = uint32_t(fb->bits_per_pixel) / 8;
    // The pitch register takes pixels, not bytes: 7680 bytes per row at 32 bpp is 1920. A depth
    // below eight bits would make the divisor zero, so 0 is written then.
    wreg(rdev, s.pitch.at(o), bytes ? fb->pitches[0] / bytes : 0);
    wreg(rdev, s.enable.at(o), 1);
    wreg(rdev, s.desktop_height.at(o), fb->height);

    const drm_display_mode& mode = c->base.mode;
    // The start is rounded down to a multiple of four pixels and two lines, then packed with x in
    // the upper half. A pan to (101, 51) becomes (100, 50), written as 0x640032.
    wreg(rdev, s.vp_start.at(o), (uint32_t(x) & ~3u) << 16 | (uint32_t(y) & ~1u));
    // An odd height is rounded up to the next even one, so 1049 lines become 1050 while 1080
    // stays. The size comes from the mode stored in the CRTC, not from the framebuffer, which may
    // be larger.
    uint32_t vp_height = (uint32_t(mode.vdisplay) + 1) & ~1u;
    if (is_dce8(rdev) && (mode.flags & DRM_MODE_FLAG_INTERLACE))
        vp_height *= 2;
    wreg(rdev, s.vp_size.at(o), uint32_t(mode.hdisplay) << 16 | vp_height);
    const uint32_t flip = rreg(rdev, s.flip_control.at(o));
    wreg(rdev, s.flip_control.at(o), flip & ~crtc_regs::SURFACE_UPDATE_H_RETRACE.mask());
    wreg(rdev, s.master_update_mode.at(o), crtc_regs::MASTER_UPDATE_MODE_VSYNC_AND_HRETRACE);
}

// The initialisers are positional and of one type, so they must follow the field order of
// surface_regs exactly; the compiler would not notice two swapped entries. The same holds for the
// AVIVO set below.
constexpr surface_regs DCE4_SURFACE{dce4::GRPH_ENABLE, dce4::GRPH_CONTROL, dce4::GRPH_LUT_SEL,
                                    dce4::GRPH_SWAP_CONTROL, dce4::GRPH_PRIMARY_SURFACE_ADDRESS,
                                    dce4::GRPH_SECONDARY_SURFACE_ADDRESS, dce4::GRPH_PITCH,
                                    dce4::GRPH_SURFACE_OFFSET_X, dce4::GRPH_SURFACE_OFFSET_Y, dce4::GRPH_X_START,
                                    dce4::GRPH_Y_START, dce4::GRPH_X_END, dce4::GRPH_Y_END,
                                    dce4::GRPH_FLIP_CONTROL, dce4::DESKTOP_HEIGHT, dce4::VIEWPORT_START,
                                    dce4::VIEWPORT_SIZE, dce4::CRTC_MASTER_UPDATE_MODE};
constexpr surface_regs AVIVO_SURFACE{avivo::GRPH_ENABLE, avivo::GRPH_CONTROL, avivo::GRPH_LUT_SEL,
                                     avivo::GRPH_SWAP_CONTROL, avivo::GRPH_PRIMARY_SURFACE_ADDRESS,
                                     avivo::GRPH_SECONDARY_SURFACE_ADDRESS, avivo::GRPH_PITCH,
                                     avivo::GRPH_SURFACE_OFFSET_X, avivo::GRPH_SURFACE_OFFSET_Y,
                                     avivo::GRPH_X_START, avivo::GRPH_Y_START, avivo::GRPH_X_END,
                                     avivo::GRPH_Y_END, avivo::GRPH_FLIP_CONTROL, avivo::DESKTOP_HEIGHT,
                                     avivo::VIEWPORT_START, avivo::VIEWPORT_SIZE, avivo::CRTC_MASTER_UPDATE_MODE};

void finish_set_base(drm_crtc* crtc)
{
    // The bandwidth hook runs after the surface registers are written, and is skipped where the
    // device has no ASIC table or no such entry.
    vazodu_device* rdev = device_of(crtc);
    if (rdev->asic && rdev->asic->display.bandwidth_update)
        rdev->asic->display.bandwidth_update(rdev);
}

// The buffer pinned (or taken as pinned), its format and tiling as control
// bits; on failure nothing stays pinned.
int prepare_surface(drm_crtc* crtc, drm_framebuffer* fb, int atomic, bool dce4_engine, surface_setup* set)
{
    vazodu_device* rdev = device_of(crtc);
    uint32_t tiling_flags = 0;
    const int r = surface_bo(fb, atomic, &set->address, &tiling_flags);
    if (r)
        return r;
    uint32_t tiling = 0;
    // The short circuit keeps the tiling from being worked out for a format already refused. The
    // comma expression makes the AVIVO branch count as success, since its tiling bits cannot fail.
    const bool ok = format_bits(fb, dce4_engine, &set->control, &set->bypass) &&
                    (dce4_engine ? dce4_tiling_bits(rdev, tiling_flags, uint32_t(fb->bits_per_pixel), &tiling)
                                 : (tiling = avivo_tiling_bits(rdev, tiling_flags), true));
    if (!ok) {
        // Unpinning is limited to the path that pinned the buffer here; in atomic mode the pin
        // belongs to someone else.
        if (!atomic)
            vazodu_fb_unpin(fb);
        return -EINVAL;
    }
    set->control |= tiling;
    return 0;
}

drm_framebuffer* primary_fb(drm_crtc* crtc) { return crtc->primary ? crtc->primary->fb : nullptr; }

}  // namespace

int atombios_crtc_enable(drm_crtc* crtc, int state) { return crtc_switch_table(crtc, ATOM_TABLE_ENABLE_CRTC, state); }

int atombios_crtc_memory_requests(drm_crtc* crtc, int state)
{
    return crtc_switch_table(crtc, ATOM_TABLE_MEMORY_REQUESTS, state);
}

int atombios_crtc_power_gate(drm_crtc* crtc, int gate) { return crtc_switch_table(crtc, ATOM_TABLE_POWER_GATING, gate); }

int atombios_crtc_lock(drm_crtc* crtc, int lock)
{
    return crtc_switch_table(crtc, ATOM_TABLE_UPDATE_CRTC_DOUBLE_BUFFER, lock);
}

int atombios_crtc_blank(drm_crtc* crtc, int state)
{
    vazodu_device* rdev = device_of(crtc);
    const int id = to_vazodu_crtc(crtc)->crtc_id;
    // The DCE8 BIOS blanks only with the CRTC's VGA mode bit set.
    const bool toggle = is_dce8(rdev) && id >= 0 && id < int(dce4::MAX_CRTCS);
    uint32_t vga = 0;
    if (toggle) {
        vga = rreg(rdev, dce4::VGA_CONTROL[id]);
        wreg(rdev, dce4::VGA_CONTROL[id], vga | crtc_regs::VGA_MODE_ENABLE.mask());
    }
    const int r = crtc_switch_table(crtc, ATOM_TABLE_BLANK_CRTC, state);
    if (toggle)
        wreg(rdev, dce4::VGA_CONTROL[id], vga);
    return r;
}

int atombios_crtc_set_timing(drm_crtc* crtc, const drm_display_mode* mode)
{
    const vazodu_crtc* c = to_vazodu_crtc(crtc);
    atom_param_block<24> args;
    // This table takes totals and absolute sync starts, unlike the DTD table below, which takes
    // blanking lengths and offsets from the active area. Sync widths are differences in both.
    args.u16(0, uint32_t(mode->crtc_htotal));
    args.u16(2, uint32_t(mode->crtc_hdisplay));
    args.u16(4, uint32_t(mode->crtc_hsync_start));
    args.u16(6, uint32_t(mode->crtc_hsync_end - mode->crtc_hsync_start));
    args.u16(8, uint32_t(mode->crtc_vtotal));
    args.u16(10, uint32_t(mode->crtc_vdisplay));
    args.u16(12, uint32_t(mode->crtc_vsync_start));
    args.u16(14, uint32_t(mode->crtc_vsync_end - mode->crtc_vsync_start));
    args.u16(16, mode_flags(mode));
    args.u8(18, uint32_t(c->crtc_id));
    // Each border is sent twice, once for each opposite side.
    args.u8(19, c->h_border);
    args.u8(20, c->h_border);
    args.u8(21, c->v_border);
    args.u8(22, c->v_border);
    return atom_execute_table(atom_of(crtc), ATOM_TABLE_SET_CRTC_TIMING, args.b, sizeof(args.b));
}

int atombios_crtc_set_dtd_timing(drm_crtc* crtc, const drm_display_mode* mode)
{
    const vazodu_crtc* c = to_vazodu_crtc(crtc);
    const int32_t hb = c->h_border, vb = c->v_border;
    atom_param_block<24> args;
    // The border is cut from the active size and added to the blanking, so the total is unchanged.
    // With 1920 active, blanking end 2200, sync from 2008 to 2052 and a border of 8, the table
    // gets 1904 active, 296 blanking, sync offset 96 and width 44; 1904 + 296 is still 2200.
    args.u16(0, uint32_t(mode->crtc_hdisplay - hb * 2));
    args.u16(2, uint32_t(mode->crtc_hblank_end - mode->crtc_hdisplay + hb * 2));
    args.u16(4, uint32_t(mode->crtc_vdisplay - vb * 2));
    args.u16(6, uint32_t(mode->crtc_vblank_end - mode->crtc_vdisplay + vb * 2));
    args.u16(8, uint32_t(mode->crtc_hsync_start - mode->crtc_hdisplay + hb));
    args.u16(10, uint32_t(mode->crtc_hsync_end - mode->crtc_hsync_start));
    args.u16(12, uint32_t(mode->crtc_vsync_start - mode->crtc_vdisplay + vb));
    args.u16(14, uint32_t(mode->crtc_vsync_end - mode->crtc_vsync_start));
    args.u16(16, mode_flags(mode));
    args.u8(18, uint32_t(hb));
    args.u8(19, uint32_t(vb));
    args.u8(20, uint32_t(c->crtc_id));
    return atom_execute_table(atom_of(crtc), ATOM_TABLE_SET_CRTC_DTD_TIMING, args.b, sizeof(args.b));
}

void atombios_crtc_dpms(drm_crtc* crtc, int mode)
{
    vazodu_device* rdev = device_of(crtc);
    vazodu_crtc* c = to_vazodu_crtc(crtc);
    // The vblank calls take an unsigned pipe number, so a negative or out-of-range id must be
    // filtered out before the cast.
    const bool valid_pipe = c->crtc_id >= 0 && uint32_t(c->crtc_id) < rdev->num_crtc;
    switch (mode) {
    case DRM_MODE_DPMS_ON:
        c->enabled = true;
        // Bring-up order: the controller starts, memory requests follow on the generations that
        // switch them separately, and the picture is unblanked after both. Vblank handling resumes
        // once the controller is running.
        atombios_crtc_enable(crtc, 1);
        if (is_dce3_to_dce5(rdev))
            atombios_crtc_memory_requests(crtc, 1);
        atombios_crtc_blank(crtc, 0);
        if (valid_pipe)
            drm_vblank_on(crtc->dev, uint32_t(c->crtc_id));
        vazodu_crtc_load_lut(crtc);
        break;
    case DRM_MODE_DPMS_STANDBY:
    case DRM_MODE_DPMS_SUSPEND:
    case DRM_MODE_DPMS_OFF:
        // Shutdown mirrors the bring-up. Vblank handling stops while the controller still runs,
        // then the screen is blanked, memory requests end and the controller goes off. Blanking is
        // skipped if the CRTC is not marked enabled, but the remaining steps run regardless, so
        // repeated calls still execute those tables.
        if (valid_pipe)
            drm_vblank_off(crtc->dev, uint32_t(c->crtc_id));
        if (c->enabled)
            atombios_crtc_blank(crtc, 1);
        if (is_dce3_to_dce5(rdev))
            atombios_crtc_memory_requests(crtc, 0);
        atombios_crtc_enable(crtc, 0);
        c->enabled = false;
        break;
    default:
        break;
    }
    // Clocks are recomputed after the switch so that the new enabled state is already in place.
    vazodu_pm_compute_clocks(rdev);
}

void atombios_crtc_prepare(drm_crtc* crtc)
{
    // Power must be back before the lock and switch-off tables touch the controller;
    // atombios_crtc_disable is the counterpart that gates it again.
    if (is_dce6(device_of(crtc)))
        atombios_crtc_power_gate(crtc, 0);
    // The lock taken here is held across mode_set and released at the end of atombios_crtc_commit,
    // so each prepare needs a matching commit.
    atombios_crtc_lock(crtc, 1);
    atombios_crtc_dpms(crtc, DRM_MODE_DPMS_OFF);
}

void atombios_crtc_commit(drm_crtc* crtc)
{
    atombios_crtc_dpms(crtc, DRM_MODE_DPMS_ON);
    atombios_crtc_lock(crtc, 0);
}

int atombios_crtc_mode_set(drm_crtc* crtc, drm_display_mode* mode, drm_display_mode* adjusted_mode, int x, int y,
                           drm_framebuffer* old_fb)
{
    vazodu_device* rdev = device_of(crtc);
    vazodu_crtc* c = to_vazodu_crtc(crtc);
    // atombios_crtc_init and atombios_crtc_disable zero the adjusted clock, so a CRTC with no
    // clock worked out since then is refused before any hardware is programmed.
    if (!c->adjusted_clock)
        return -EINVAL;

    atombios_crtc_set_pll(crtc, adjusted_mode);
    // DCE4 and later use the DTD table alone. Chips before AVIVO run the plain timing table, plus
    // the DTD table on CRTC 0, and then the legacy fix-up. AVIVO chips in between pick by output:
    // plain timing for TV and component video, DTD for the rest.
    if (is_dce4(rdev)) {
        atombios_crtc_set_dtd_timing(crtc, adjusted_mode);
    } else if (!is_avivo(rdev)) {
        atombios_crtc_set_timing(crtc, adjusted_mode);
        if (c->crtc_id == 0)
            atombios_crtc_set_dtd_timing(crtc, adjusted_mode);
        legacy_fixup(crtc);
    } else {
        const vazodu_encoder* enc = c->encoder ? to_vazodu_encoder(c->encoder) : nullptr;
        if (enc && (enc->active_device & ATOM_DEVICE_TV_CV_SUPPORT))
            atombios_crtc_set_timing(crtc, adjusted_mode);
        else
            atombios_crtc_set_dtd_timing(crtc, adjusted_mode);
    }
    atombios_crtc_set_base(crtc, x, y, old_fb);
    overscan_setup(crtc, mode, adjusted_mode);
    scaler_setup(crtc);
    // This is a copy by value, so it does not depend on the caller's mode structure staying alive.
    c->hw_mode = *adjusted_mode;
    return 0;
}

int atombios_crtc_set_base_dce4(drm_crtc* crtc, drm_framebuffer* fb, int x, int y, int atomic)
{
    vazodu_device* rdev = device_of(crtc);
    vazodu_crtc* c = to_vazodu_crtc(crtc);
    surface_setup set{};
    const int r = prepare_surface(crtc, fb, atomic, true, &set);
    if (r)
        return r;
    // Legacy VGA control is cleared before the surface is programmed; the check keeps the id
    // inside the register array.
    const int id = c->crtc_id;
    if (id >= 0 && id < int(dce4::MAX_CRTCS))
        wreg(rdev, dce4::VGA_CONTROL[id], 0);
    // These hold address bits 32 to 39, and write_surface fills in the low words afterwards.
    wreg(rdev, dce4::GRPH_PRIMARY_SURFACE_ADDRESS_HIGH.at(c->crtc_offset), uint32_t(set.address >> 32) & 0xFF);
    wreg(rdev, dce4::GRPH_SECONDARY_SURFACE_ADDRESS_HIGH.at(c->crtc_offset), uint32_t(set.address >> 32) & 0xFF);
    // A local copy is changed because DCE8 has the desktop height at another address; the shared
    // constant table stays as it is for other chips.
    surface_regs s = DCE4_SURFACE;
    if (is_dce8(rdev))
        s.desktop_height = dce4::DCE8_DESKTOP_HEIGHT;
    write_surface(rdev, c, s, set, fb, x, y, true);
    finish_set_base(crtc);
    return 0;
}

int atombios_crtc_set_base_rs600(drm_crtc* crtc, drm_framebuffer* fb, int x, int y, int atomic)
{
    vazodu_device* rdev = device_of(crtc);
    vazodu_crtc* c = to_vazodu_crtc(crtc);
    surface_setup set{};
    const int r = prepare_surface(crtc, fb, atomic, false, &set);
    if (r)
        return r;
    // An id other than 0 selects the second register set, so the index stays within 0 and 1.
    const int id = c->crtc_id == 0 ? 0 : 1;
    wreg(rdev, avivo::VGA_CONTROL[id], 0);
    // The high address registers are written from RV770 on; earlier chips in this path get the low
    // word alone.
    if (rdev->family >= CHIP_RV770) {
        wreg(rdev, avivo::GRPH_PRIMARY_SURFACE_ADDRESS_HIGH[id], uint32_t(set.address >> 32));
        wreg(rdev, avivo::GRPH_SECONDARY_SURFACE_ADDRESS_HIGH[id], uint32_t(set.address >> 32));
    }
    write_surface(rdev, c, AVIVO_SURFACE, set, fb, x, y, false);
    finish_set_base(crtc);
    return 0;
}

int atombios_crtc_set_base(drm_crtc* crtc, int x, int y, drm_framebuffer* old_fb)
{
    vazodu_device* rdev = device_of(crtc);
    drm_framebuffer* fb = primary_fb(crtc);
    // With no framebuffer attached there is nothing to scan out, and this counts as success.
    if (!fb)
        return 0;
    int r;
    if (is_dce4(rdev))
        r = atombios_crtc_set_base_dce4(crtc, fb, x, y, 0);
    else if (is_avivo(rdev))
        r = atombios_crtc_set_base_rs600(crtc, fb, x, y, 0);
    else
        return vazodu_legacy_crtc_do_set_base(crtc, old_fb, x, y, 0);
    // The old buffer is released after the new surface has been set up, so a failure leaves it
    // pinned for the scan-out that is still using it. The legacy branch returned earlier and was
    // given old_fb to deal with itself.
    if (!r && old_fb && old_fb != fb)
        vazodu_fb_unpin(old_fb);
    return r;
}

int atombios_crtc_set_base_atomic(drm_crtc* crtc, drm_framebuffer* fb, int x, int y, int)
{
    vazodu_device* rdev = device_of(crtc);
    // The final 1 marks the buffer as already pinned, so these calls neither pin the new
    // framebuffer nor release a previous one. The last parameter is ignored.
    if (is_dce4(rdev))
        return atombios_crtc_set_base_dce4(crtc, fb, x, y, 1);
    if (is_avivo(rdev))
        return atombios_crtc_set_base_rs600(crtc, fb, x, y, 1);
    return vazodu_legacy_crtc_do_set_base(crtc, fb, x, y, 1);
}

void atombios_crtc_disable(drm_crtc* crtc)
{
    vazodu_device* rdev = device_of(crtc);
    vazodu_crtc* c = to_vazodu_crtc(crtc);
    atombios_crtc_dpms(crtc, DRM_MODE_DPMS_OFF);
    if (drm_framebuffer* fb = primary_fb(crtc))
        vazodu_fb_unpin(fb);
    if (is_dce4(rdev))
        wreg(rdev, dce4::GRPH_ENABLE.at(c->crtc_offset), 0);
    else if (is_avivo(rdev))
        wreg(rdev, avivo::GRPH_ENABLE.at(c->crtc_offset), 0);
    if (is_dce6(rdev))
        atombios_crtc_power_gate(crtc, 1);

    // A PLL may feed several CRTCs, so it is left running while another enabled controller still
    // has the same pll_id. This CRTC's own id must therefore stay intact until the check is done.
    bool shared = false;
    for (uint32_t i = 0; i < rdev->num_crtc && i < VAZODU_MAX_CRTCS; ++i) {
        const vazodu_crtc* other = rdev->mode_info.crtcs[i];
        if (other && other != c && other->enabled && other->pll_id == c->pll_id)
            shared = true;
    }
    if (!shared) {
        // ATOM_PPLL0 and ATOM_DCPLL are both 2, so the id alone cannot tell them apart; id 2 is
        // programmed off just on these four families.
        const bool ppll0_off = rdev->family == CHIP_ARUBA || rdev->family == CHIP_BONAIRE ||
                               rdev->family == CHIP_KAVERI || rdev->family == CHIP_HAWAII;
        if (c->pll_id == ATOM_PPLL1 || c->pll_id == ATOM_PPLL2 || (c->pll_id == ATOM_PPLL0 && ppll0_off))
            atombios_crtc_program_pll(crtc, c->crtc_id, c->pll_id, 0, 0, 0, 0, 0, 0, 0, 0, false, &c->ss);
    }
    // Clearing the PLL, clock, encoder and connector makes a later mode_set fail until the clock
    // has been set afresh.
    c->pll_id = ATOM_PPLL_INVALID;
    c->adjusted_clock = 0;
    c->encoder = nullptr;
    c->connector = nullptr;
}

void atombios_crtc_init(vazodu_device* rdev, vazodu_crtc* crtc)
{
    static constexpr uint32_t AVIVO_CRTC1_OFFSET = 0x800;
    // The table is static because the CRTC keeps a pointer to it after this function returns.
    static const drm_crtc_helper_ops atombios_crtc_helper_ops = {
        .dpms = atombios_crtc_dpms,
        .prepare = atombios_crtc_prepare,
        .commit = atombios_crtc_commit,
        .mode_fixup = atombios_crtc_mode_fixup,
        .mode_set = atombios_crtc_mode_set,
        .mode_set_nofb = nullptr,
        .mode_set_base = atombios_crtc_set_base,
        .mode_set_base_atomic = atombios_crtc_set_base_atomic,
        .load_lut = vazodu_crtc_load_lut,
        .disable = atombios_crtc_disable,
    };
    // A negative id becomes a very large unsigned number here, so it fails the bounds check and
    // falls back to offset 0. Before DCE4 the second controller's registers lie 0x800 above the
    // first's.
    const uint32_t id = uint32_t(crtc->crtc_id);
    if (is_dce4(rdev))
        crtc->crtc_offset = id < dce4::MAX_CRTCS ? dce4::CRTC_OFFSETS[id] : 0;
    else
        crtc->crtc_offset = id == 1 ? AVIVO_CRTC1_OFFSET : 0;
    crtc->pll_id = ATOM_PPLL_INVALID;
    crtc->adjusted_clock = 0;
    crtc->encoder = nullptr;
    crtc->connector = nullptr;
    crtc->base.helper_private = &atombios_crtc_helper_ops;
}
