// DCE4 display helpers: vblank waits, frame counters, hot-plug pins, the
// encoders' bit-depth reduction and the scan-out address, for every family
// from Evergreen on.
#include "asic/evergreen/dce4.h"

#include "asic/evergreen/display_regs.h"
#include "asic/evergreen/evergreen.h"
#include "device/vazodu.h"
#include "display/atom/object_info.h"
#include "display/atombios_encoder.h"
#include "display/crtc_regs.h"
#include "display/hpd_regs.h"
#include "display/vazodu_mode.h"
#include "framework/drm/core/drm_device.h"
#include "host/lib/list.h"
#include "host/time.h"

namespace {

using connector_list = list_range<drm_connector, &drm_connector::head>;

constexpr uint32_t HPD_PINS = sizeof hpd::DCE4_PINS / sizeof hpd::DCE4_PINS[0];
// Polls between two looks at the position counter while waiting for vblank.
constexpr uint32_t MOVEMENT_CHECK_POLLS = 100;
constexpr uint32_t LCD_DEVICES = 0x22;

uint32_t bank(int crtc) { return dce4::CRTC_OFFSETS[crtc]; }

bool crtc_exists(vazodu_device* rdev, int crtc)
{
    return crtc >= 0 && uint32_t(crtc) < rdev->num_crtc && uint32_t(crtc) < dce4::MAX_CRTCS;
}

const hpd::pin_regs* pin_of(int hpd)
{
    return hpd >= 0 && uint32_t(hpd) < HPD_PINS ? &hpd::DCE4_PINS[hpd] : nullptr;
}

// One phase of the vblank wait: poll while the CRTC's vblank state is
// `in_vblank`. A display whose position counter stands still ends the wait,
// and so does the device's timeout: a vblank bit that sticks, or never comes
// while the raster moves, cannot hold the caller for ever.
bool wait_while(vazodu_device* rdev, int crtc, bool in_vblank, uint32_t& polls)
{
    while (evergreen_crtc_in_vblank(rdev, crtc) == in_vblank) {
        if (polls % MOVEMENT_CHECK_POLLS == 0 && !evergreen_crtc_counter_moving(rdev, crtc))
            return false;
        if (++polls >= rdev->usec_timeout)
            return false;
        delay_us(1);
    }
    return true;
}

}  // namespace

bool evergreen_crtc_in_vblank(vazodu_device* rdev, int crtc)
{
    return crtc_regs::IN_VBLANK.get(rreg(rdev, dce4::CRTC_STATUS.at(bank(crtc))));
}

// Two reads a poll step apart: a scanning CRTC's position always moves in a
// microsecond.
bool evergreen_crtc_counter_moving(vazodu_device* rdev, int crtc)
{
    const reg32 position = dce4::CRTC_STATUS_POSITION.at(bank(crtc));
    const uint32_t first = rreg(rdev, position);
    delay_us(1);
    return rreg(rdev, position) != first;
}

void evergreen_wait_for_vblank(vazodu_device* rdev, int crtc)
{
    if (!crtc_exists(rdev, crtc) || !crtc_regs::MASTER_EN.get(rreg(rdev, dce4::CRTC_CONTROL.at(bank(crtc)))))
        return;
    uint32_t polls = 0;
    if (!wait_while(rdev, crtc, true, polls))
        return;
    wait_while(rdev, crtc, false, polls);
}

uint32_t evergreen_get_vblank_counter(vazodu_device* rdev, int crtc)
{
    if (!crtc_exists(rdev, crtc))
        return 0;
    return rreg(rdev, dce4::CRTC_FRAME_COUNT.at(bank(crtc)));
}

void evergreen_set_scanout_address(vazodu_device* rdev, int crtc, uint32_t low, uint32_t high)
{
    if (!crtc_exists(rdev, crtc))
        return;
    wreg(rdev, dce4::GRPH_PRIMARY_SURFACE_ADDRESS_HIGH.at(bank(crtc)), high);
    wreg(rdev, dce4::GRPH_PRIMARY_SURFACE_ADDRESS.at(bank(crtc)), low);
    rreg(rdev, dce4::GRPH_PRIMARY_SURFACE_ADDRESS.at(bank(crtc)));   // posts the writes
}

bool evergreen_scanout_update_pending(vazodu_device* rdev, int crtc)
{
    if (!crtc_exists(rdev, crtc))
        return false;
    return dce4::GRPH_SURFACE_UPDATE_PENDING.get(rreg(rdev, dce4::GRPH_UPDATE.at(bank(crtc))));
}

// ---- hot-plug ----

bool evergreen_hpd_sense(vazodu_device* rdev, int hpd)
{
    const hpd::pin_regs* pin = pin_of(hpd);
    return pin && hpd::SENSE.get(rreg(rdev, pin->status));
}

// The pin interrupts on the next change: on a disconnect while connected.
void evergreen_hpd_set_polarity(vazodu_device* rdev, int hpd)
{
    const hpd::pin_regs* pin = pin_of(hpd);
    if (!pin)
        return;
    const bool connected = evergreen_hpd_sense(rdev, hpd);
    const uint32_t v = rreg(rdev, pin->int_control);
    wreg(rdev, pin->int_control, hpd::INT_POLARITY.set(v, connected ? 0 : 1));
}

// Panels (eDP and LVDS) are left without hot-plug.
void evergreen_hpd_init(vazodu_device* rdev)
{
    for (drm_connector* connector : connector_list(&rdev->ddev->mode_config.connector_list)) {
        if (connector->connector_type == DRM_MODE_CONNECTOR_eDP || connector->connector_type == DRM_MODE_CONNECTOR_LVDS)
            continue;
        const int hpd = to_vazodu_connector(connector)->hpd.hpd;
        if (const hpd::pin_regs* pin = pin_of(hpd))
            wreg(rdev, pin->control, hpd::CONTROL_ENABLED);
        rdev->asic->hpd.set_polarity(rdev, hpd);
    }
}

void evergreen_hpd_fini(vazodu_device* rdev)
{
    for (drm_connector* connector : connector_list(&rdev->ddev->mode_config.connector_list))
        if (const hpd::pin_regs* pin = pin_of(to_vazodu_connector(connector)->hpd.hpd))
            wreg(rdev, pin->control, 0);
}

// ---- bit-depth reduction ----

// Panels and the analog DACs keep what the BIOS set; digital sinks get
// truncation or dithering to their depth.
void dce_program_fmt(drm_encoder* encoder, const dce_fmt_values& values)
{
    vazodu_encoder* re = to_vazodu_encoder(encoder);
    drm_connector* connector = vazodu_get_connector_for_encoder(encoder);
    if (!connector || !encoder->crtc)
        return;
    const int bpc = vazodu_connector_get_monitor_bpc(connector);
    if ((re->active_device & LCD_DEVICES) || re->encoder_id == ENCODER_OBJECT_ID_INTERNAL_KLDSCP_DAC1
        || re->encoder_id == ENCODER_OBJECT_ID_INTERNAL_KLDSCP_DAC2 || bpc == 0)
        return;
    const bool dither = to_vazodu_connector(connector)->dither == VAZODU_FMT_DITHER_ENABLE;
    uint32_t value = 0;
    if (bpc == 6 || bpc == 8 || bpc == 10) {
        const size_t depth = size_t(bpc - 6) / 2;
        value = dither ? values.dither[depth] : values.truncate[depth];
    }
    vazodu_device* rdev = vazodu_get_device(encoder->dev);
    wreg(rdev, dce4::FMT_BIT_DEPTH_CONTROL.at(to_vazodu_crtc(encoder->crtc)->crtc_offset), value);
}

// DCE4 to DCE6 reduce 6 and 8 bits only.
void evergreen_program_fmt(drm_encoder* encoder)
{
    static constexpr dce_fmt_values values{{dce4_disp::FMT_TRUNCATE_6, dce4_disp::FMT_TRUNCATE_8, 0},
                                           {dce4_disp::FMT_DITHER_6, dce4_disp::FMT_DITHER_8, 0}};
    dce_program_fmt(encoder, values);
}
