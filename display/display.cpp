// The display side's bring-up at load: the mode configuration, the driver's
// properties, the i2c buses, one CRTC per display controller, the outputs the
// BIOS describes, the audio-format blocks, the console and the late power
// step; and the CRTC and framebuffer objects themselves.
#include "host/lib/errno.h"

#include "device/bo.h"
#include "device/vazodu.h"
#include "display/outputs.h"
#include "display/vazodu_mode.h"
#include "framework/drm/core/drm_device.h"
#include "framework/drm/gem/drm_gem.h"
#include "framework/drm/helpers/drm_crtc_helper.h"
#include "framework/drm/helpers/drm_plane_helper.h"
#include "framework/drm/modeset/drm_mode_config.h"
#include "framework/drm/modeset/drm_property.h"
#include "host/lib/heap.h"
#include "host/log.h"

namespace {

// The table is positional: each nullptr holds a slot so that the entries after it still line up
// with drm_crtc_ops. An operation is added by replacing the null in its own slot, and leaving one
// out would shift every later handler.
const drm_crtc_ops vazodu_crtc_ops = {
    nullptr,                   // reset
    nullptr,                   // cursor_set: the host glue drives the cursor
    nullptr,                   // cursor_set2
    nullptr,                   // cursor_move
    vazodu_crtc_gamma_set,
    vazodu_crtc_destroy,
    vazodu_crtc_set_config,
    nullptr,                   // page_flip: nothing submits flips
    nullptr,                   // set_property
    nullptr,                   // atomic_duplicate_state
    nullptr,                   // atomic_destroy_state
    nullptr,                   // atomic_set_property
    nullptr,                   // atomic_get_property
};

// Declared ahead because the operations table below takes their addresses, while the bodies stand
// further down.
void vazodu_framebuffer_destroy(drm_framebuffer* fb);
int vazodu_framebuffer_create_handle(drm_framebuffer* fb, drm_file* file, uint32_t* handle);

const drm_framebuffer_ops vazodu_framebuffer_ops = {
    vazodu_framebuffer_destroy,
    vazodu_framebuffer_create_handle,
    nullptr,                   // dirty
};

// Every hook is null. The table still has to exist, because mode_config.funcs points at it and a
// reader tests the hooks through that pointer.
const drm_mode_config_ops vazodu_mode_config_ops = {};

// Each pair ties the value the driver stores to the name user space sees, so changing a string
// changes the interface. The lists hold enumerators rather than positions, which leaves their
// order free.
constexpr drm_prop_enum_list tmds_pll_enum_list[] = {{0, "driver"}, {1, "bios"}};
constexpr drm_prop_enum_list tv_std_enum_list[] = {
    {TV_STD_NTSC, "ntsc"},       {TV_STD_PAL, "pal"},           {TV_STD_PAL_M, "pal-m"},
    {TV_STD_PAL_60, "pal-60"},   {TV_STD_NTSC_J, "ntsc-j"},     {TV_STD_SCART_PAL, "scart-pal"},
    {TV_STD_PAL_CN, "pal-cn"},   {TV_STD_SECAM, "secam"},
};
constexpr drm_prop_enum_list underscan_enum_list[] = {
    {UNDERSCAN_OFF, "off"}, {UNDERSCAN_ON, "on"}, {UNDERSCAN_AUTO, "auto"}};
constexpr drm_prop_enum_list audio_enum_list[] = {
    {VAZODU_AUDIO_DISABLE, "off"}, {VAZODU_AUDIO_ENABLE, "on"}, {VAZODU_AUDIO_AUTO, "auto"}};
constexpr drm_prop_enum_list dither_enum_list[] = {
    {VAZODU_FMT_DITHER_DISABLE, "off"}, {VAZODU_FMT_DITHER_ENABLE, "on"}};
constexpr drm_prop_enum_list output_csc_enum_list[] = {
    {VAZODU_OUTPUT_CSC_BYPASS, "bypass"},
    {VAZODU_OUTPUT_CSC_TVRGB, "tvrgb"},
    {VAZODU_OUTPUT_CSC_YCBCR601, "ycbcr601"},
    {VAZODU_OUTPUT_CSC_YCBCR709, "ycbcr709"},
};

template <size_t N>
drm_property* create_enum(drm_device* dev, const char* name, const drm_prop_enum_list (&list)[N])
{
    // N is deduced from the array, so the count passed on follows the list when entries are added
    // or removed.
    return drm_property_create_enum(dev, 0, name, list, N);
}

// The properties in their creation order; a range property the connector code
// relies on fails the set-up, an enum left out only loses its control.
int create_properties(vazodu_device* rdev)
{
    drm_device* dev = rdev->ddev;
    vazodu_display_info& info = rdev->mode_info;

    if (rdev->is_atom_bios) {
        // Only ATOM boards get this property. On others the pointer stays unset, so code that
        // attaches it has to look at the BIOS type first.
        info.coherent_mode_property = drm_property_create_range(dev, 0, "coherent", 0, 1);
        if (!info.coherent_mode_property)
            return -ENOMEM;
    }
    if (rdev->family < CHIP_RS600)
        info.tmds_pll_property = create_enum(dev, "tmds_pll", tmds_pll_enum_list);

    info.load_detect_property = drm_property_create_range(dev, 0, "load detection", 0, 1);
    if (!info.load_detect_property)
        return -ENOMEM;

    drm_create_scaling_mode_property(dev);
    info.tv_std_property = create_enum(dev, "tv standard", tv_std_enum_list);
    info.underscan_property = create_enum(dev, "underscan", underscan_enum_list);

    info.underscan_hborder_property = drm_property_create_range(dev, 0, "underscan hborder", 0, 128);
    if (!info.underscan_hborder_property)
        return -ENOMEM;
    info.underscan_vborder_property = drm_property_create_range(dev, 0, "underscan vborder", 0, 128);
    if (!info.underscan_vborder_property)
        return -ENOMEM;

    info.audio_property = create_enum(dev, "audio", audio_enum_list);
    info.dither_property = create_enum(dev, "dither", dither_enum_list);
    info.output_csc_property = create_enum(dev, "output_csc", output_csc_enum_list);
    return 0;
}

int crtc_init(vazodu_device* rdev, int index)
{
    auto* crtc = static_cast<vazodu_crtc*>(kzalloc(sizeof(vazodu_crtc)));
    if (!crtc)
        return -ENOMEM;
    drm_crtc_init_with_primary_plane(rdev->ddev, &crtc->base, &vazodu_crtc_ops);
    drm_crtc_set_gamma_size(&crtc->base, VAZODU_LUT_SIZE);
    crtc->crtc_id = index;
    // The CRTC becomes reachable by its index here, before its cursor limits, gamma ramp and
    // BIOS-specific part are filled in. It is freed by vazodu_crtc_destroy, not through this
    // array.
    rdev->mode_info.crtcs[index] = crtc;

    const int cursor = rdev->family >= CHIP_BONAIRE ? 128 : 64;
    crtc->max_cursor_width = cursor;
    crtc->max_cursor_height = cursor;

    for (uint32_t i = 0; i < VAZODU_LUT_SIZE; i++) {
        // The shift stretches the table index to the wider gamma entry, giving a straight ramp
        // with equal red, green and blue: entry 1 holds 4 and entry 100 holds 400.
        const uint16_t ramp = static_cast<uint16_t>(i << 2);
        crtc->lut_r[i] = ramp;
        crtc->lut_g[i] = ramp;
        crtc->lut_b[i] = ramp;
    }

    // An ATOM BIOS alone is not enough for the ATOM code path: families below RS600 take it only
    // when vazodu_r4xx_atom is set, and otherwise use the legacy set-up even though their BIOS is
    // ATOM.
    if (rdev->is_atom_bios && (rdev->family >= CHIP_RS600 || vazodu_r4xx_atom))
        atombios_crtc_init(rdev, crtc);
    else
        vazodu_legacy_init_crtc(rdev, crtc);
    return 0;
}

// Which reader makes the outputs: the BIOS's tables, the built-in layout of a
// known legacy board, or none.
bool setup_enc_conn(vazodu_device* rdev)
{
    if (rdev->bios) {
        // The object table (content revision 2 on) describes what the
        // supported-devices table cannot: DIG encoders, routers, hot-plug
        // pins and DisplayPort; images that carry both keep the older table
        // for older software only.
        if (rdev->is_atom_bios)
            return vazodu_atom_connectors_from_object_table(rdev->ddev)
                   || vazodu_atom_connectors_from_supported_devices(rdev->ddev);
        // The || stops at the first reader that reports outputs, so the built-in board table is
        // consulted only when the BIOS yields none.
        return vazodu_combios_connectors_from_bios(rdev) || vazodu_combios_connectors_from_board_table(rdev);
    }
    // Without a BIOS image only the families below RS600 can fall back on a built-in layout. Newer
    // ones report no outputs, and vazodu_modeset_init then ends early.
    if (rdev->family < CHIP_RS600)
        return vazodu_combios_connectors_from_board_table(rdev);
    return false;
}

// Pairs a block count with the register offsets of those blocks. The count may be smaller than the
// array behind the pointer, so loops must run to count and not to the array's length.
struct afmt_layout {
    uint32_t count;
    const uint32_t* offsets;
};

constexpr uint32_t dce6_afmt[] = {0, 0xC00, 0x9800, 0xA400, 0xB000, 0xBC00, 0xC800};
constexpr uint32_t dce32_afmt[] = {0, 0x400};
constexpr uint32_t dce3_afmt[] = {0, 0x300};

// The order of the tests matters, since each lower bound is open towards newer families and relies
// on the tests above having returned. The integrated Palm to Sumo2 parts must be caught before the
// CEDAR line, which would give them six blocks instead of two.
afmt_layout afmt_layout_of(const vazodu_device* rdev)
{
    const uint32_t f = rdev->family;
    if (f == CHIP_HAINAN)
        return {0, nullptr};
    if (f >= CHIP_BONAIRE)
        return {7, dce6_afmt};
    if (f >= CHIP_PALM && f <= CHIP_SUMO2 && vazodu_is_igp(rdev))
        return {2, dce6_afmt};
    if (f >= CHIP_CEDAR)
        return {6, dce6_afmt};
    if (f >= CHIP_RV620 && f <= CHIP_RV740)
        return {2, dce32_afmt};
    if (f >= CHIP_R600 && f <= CHIP_RV670)
        return {2, dce3_afmt};
    // One block at offset 0, so only the first entry of the borrowed array is used.
    if (f >= CHIP_RS600 && f <= CHIP_RS740)
        return {1, dce6_afmt};
    return {0, nullptr};
}

void vazodu_framebuffer_destroy(drm_framebuffer* fb)
{
    vazodu_framebuffer* rfb = to_vazodu_framebuffer(fb);
    // The framebuffer holds a reference on its GEM object from vazodu_framebuffer_init on, and
    // this gives it back. The pointer may be null, and rfb is freed last because fb lives inside
    // it.
    if (rfb->obj)
        drm_gem_object_unreference_unlocked(rfb->obj);
    drm_framebuffer_cleanup(fb);
    kfree(rfb);
}

int vazodu_framebuffer_create_handle(drm_framebuffer*, drm_file*, uint32_t*)
{
    return 0;
}

}  // namespace

// A block whose allocation fails stays absent; the audio code skips empty
// slots.
void vazodu_afmt_init(vazodu_device* rdev)
{
    for (vazodu_afmt_block*& block : rdev->mode_info.afmt)
        block = nullptr;
    const afmt_layout layout = afmt_layout_of(rdev);
    for (uint32_t i = 0; i < layout.count; i++) {
        auto* block = static_cast<vazodu_afmt_block*>(kzalloc(sizeof(vazodu_afmt_block)));
        if (!block)
            continue;
        // Slot number, id and offset all come from the same i, so a failed allocation leaves a
        // hole and does not renumber the blocks after it.
        block->offset = layout.offsets[i];
        block->id = static_cast<int>(i);
        rdev->mode_info.afmt[i] = block;
    }
}

int vazodu_modeset_init(vazodu_device* rdev)
{
    static constexpr const char* self = "vazodu_modeset_init";
    print_log("enter %s\n", self);

    drm_device* dev = rdev->ddev;
    drm_mode_config_init(dev);
    // Set as soon as the mode configuration exists, so vazodu_modeset_fini also does its work when
    // a later step here fails.
    rdev->mode_info.mode_config_initialized = true;

    drm_mode_config& config = dev->mode_config;
    config.funcs = &vazodu_mode_config_ops;
    // The largest framebuffer side in pixels: 16384 from BARTS on, 8192 from RS600 on and 4096 for
    // older families. Testing the newest family first makes the chain work.
    const int32_t max_size = rdev->family >= CHIP_BARTS ? 16384 : rdev->family >= CHIP_RS600 ? 8192 : 4096;
    config.max_width = max_size;
    config.max_height = max_size;
    config.fb_base = rdev->mc.aper_base;

    // The properties come before the outputs, because the connector code relies on them being
    // there.
    int r = create_properties(rdev);
    if (r)
        return r;

    // The buses have to exist before setup_enc_conn, as the outputs it makes are tied to their DDC
    // lines.
    vazodu_i2c_init(rdev);

    if (!rdev->is_atom_bios)
        vazodu_combios_read_hardcoded_edid(rdev);

    // The hardware count is capped so that the index crtc_init stores under stays below
    // VAZODU_MAX_CRTCS.
    const uint32_t num_crtc = rdev->num_crtc < VAZODU_MAX_CRTCS ? rdev->num_crtc : VAZODU_MAX_CRTCS;
    for (uint32_t i = 0; i < num_crtc; i++) {
        r = crtc_init(rdev, static_cast<int>(i));
        if (r)
            return r;
    }

    // A board without described outputs is not an error. The CRTCs and i2c buses stay, but the
    // encoder set-up, audio blocks, console and late power step are all skipped, and the closing
    // log line is not printed.
    if (!setup_enc_conn(rdev))
        return 0;

    vazodu_setup_encoder_clones(dev);
    if (rdev->is_atom_bios) {
        atombios_encoder_init_all(rdev);
        atombios_display_engine_clock_init(rdev);
    }
    vazodu_afmt_init(rdev);
    vazodu_fbdev_init(rdev);
    vazodu_pm_late_init(rdev);

    print_log("leave %s\n", self);
    return 0;
}

void vazodu_modeset_fini(vazodu_device* rdev)
{
    // The flag makes a second call, or one after a bring-up that never got this far, do nothing.
    if (!rdev->mode_info.mode_config_initialized)
        return;
    kfree(rdev->mode_info.bios_hardcoded_edid);
    rdev->mode_info.bios_hardcoded_edid = nullptr;
    rdev->mode_info.bios_hardcoded_edid_size = 0;
    vazodu_i2c_fini(rdev);
    rdev->mode_info.mode_config_initialized = false;
}

void vazodu_update_display_priority(vazodu_device* rdev)
{
    // Only 1 and 2 count as an explicit choice. Any other value, such as 0 or 3, falls through to
    // the automatic rule, which gives priority 2 to the listed discrete families and 0 to the
    // rest.
    if (vazodu_disp_priority > 0 && vazodu_disp_priority <= 2) {
        rdev->disp_priority = vazodu_disp_priority;
        return;
    }
    const uint32_t f = rdev->family;
    const bool fifo_starves = (f >= CHIP_R300 && f <= CHIP_RS480) || f == CHIP_RV515;
    rdev->disp_priority = fifo_starves && !vazodu_is_igp(rdev) ? 2 : 0;
}

int vazodu_crtc_set_config(drm_mode_set* set)
{
    // The helper works on set->crtc, so a request without one is refused before it gets there.
    if (!set || !set->crtc)
        return -EINVAL;
    return drm_crtc_helper_set_config(set);
}

void vazodu_crtc_destroy(drm_crtc* crtc)
{
    drm_crtc_cleanup(crtc);
    kfree(to_vazodu_crtc(crtc));
}

vazodu_bo* vazodu_fb_bo(drm_framebuffer* fb)
{
    drm_gem_object* obj = to_vazodu_framebuffer(fb)->obj;
    return obj ? vazodu_bo_from_gem(obj) : nullptr;
}

void vazodu_fb_unpin(drm_framebuffer* fb)
{
    // Accepts a null framebuffer and one without a buffer object. A non-zero result from the
    // reserve means the object is not held, so the pin is left in place instead of being changed
    // without the reservation.
    vazodu_bo* bo = fb ? vazodu_fb_bo(fb) : nullptr;
    if (!bo || vazodu_bo_reserve(bo))
        return;
    vazodu_bo_unpin(bo);
    vazodu_bo_unreserve(bo);
}

int vazodu_framebuffer_init(drm_device* dev, vazodu_framebuffer* rfb, const drm_mode_fb_cmd2* mode_cmd,
                            drm_gem_object* obj)
{
    // On success the framebuffer keeps the caller's object reference, which
    // vazodu_framebuffer_destroy later drops. No extra reference is taken here.
    rfb->obj = obj;
    // The size, pitch and format have to be in place before drm_framebuffer_init, which makes the
    // framebuffer visible to lookups.
    drm_fb_fill_from_mode_cmd(&rfb->base, mode_cmd);
    const int r = drm_framebuffer_init(dev, &rfb->base, &vazodu_framebuffer_ops);
    if (r) {
        // Clearing the pointer leaves the reference with the caller, who still has to release both
        // the object and rfb.
        rfb->obj = nullptr;
        return r;
    }
    return 0;
}
