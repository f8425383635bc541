// The audio of the DCE6 and DCE8 displays (ARUBA, the SI and CIK families):
// endpoints behind a per-pin index/data window, any AFMT block routed to any
// pin, and the tables the audio core installs for them. The AFMT-block
// slots are the DCE4 ones.
#include "asic/si/dce6_audio.h"

#include "asic/evergreen/hdmi.h"
#include "asic/common/r600_audio.h"
#include "asic/si/audio_regs.h"
#include "device/vazodu.h"
#include "display/audio.h"
#include "display/vazodu_mode.h"
#include "framework/drm/core/drm_device.h"
#include "framework/drm/modeset/drm_modes.h"
#include "host/lib/list.h"
#include "host/log.h"
#include "platform/cpu.h"

using namespace dce6_audio;

namespace {

using encoder_list = list_range<drm_encoder, &drm_encoder::head>;

vazodu_device* device_of(drm_encoder* encoder) { return vazodu_get_device(encoder->dev); }

vazodu_encoder_dig* dig_of(drm_encoder* encoder)
{
    if (!encoder || !vazodu_encoder_is_digital(encoder))
        return nullptr;
    return static_cast<vazodu_encoder_dig*>(to_vazodu_encoder(encoder)->enc_priv);
}

// The encoder's pin when it has an audio block and a pin, else NULL.
vazodu_audio_pin* pin_of(drm_encoder* encoder)
{
    vazodu_encoder_dig* dig = dig_of(encoder);
    return dig && dig->afmt ? dig->pin : nullptr;
}

bool dce8(const vazodu_device* rdev) { return rdev->family >= CHIP_BONAIRE; }

void write_speaker_allocation(drm_encoder* encoder, const uint8_t* sadb, int count, bool dp)
{
    if (vazodu_audio_pin* pin = pin_of(encoder))
        r600_audio_write_speaker_allocation(encoder, pin->offset, SPEAKER_ALLOCATION, sadb, count, dp);
}

}  // namespace

vazodu_audio_ops vazodu_audio_dce6_hdmi_ops = {
    .select_pin = dce6_select_pin,
    .get_pin = dce6_audio_get_pin,
    .write_latency_fields = dce6_write_latency_fields,
    .write_sad_regs = dce6_write_sad_regs,
    .write_speaker_allocation = dce6_hdmi_write_speaker_allocation,
    .set_dto = dce6_hdmi_set_dto,
    .update_acr = evergreen_hdmi_update_acr,
    .set_vbi_packet = evergreen_set_vbi_packet,
    .set_color_depth = evergreen_set_color_depth,
    .set_avi_packet = evergreen_set_avi_packet,
    .set_audio_packet = evergreen_set_audio_packet,
    .set_mute = evergreen_set_mute,
    .mode_set = vazodu_audio_hdmi_mode_set,
    .dpms = evergreen_hdmi_enable,
};

vazodu_audio_ops vazodu_audio_dce6_dp_ops = {
    .select_pin = dce6_select_pin,
    .get_pin = dce6_audio_get_pin,
    .write_latency_fields = dce6_write_latency_fields,
    .write_sad_regs = dce6_write_sad_regs,
    .write_speaker_allocation = dce6_dp_write_speaker_allocation,
    .set_dto = dce6_dp_set_dto,
    .update_acr = nullptr,
    .set_vbi_packet = nullptr,
    .set_color_depth = nullptr,
    .set_avi_packet = evergreen_set_avi_packet,
    .set_audio_packet = evergreen_set_audio_packet,
    .set_mute = nullptr,
    .mode_set = vazodu_audio_dp_mode_set,
    .dpms = evergreen_dp_enable,
};

vazodu_audio_basic_ops vazodu_audio_dce6_basic_ops = {dce6_endpoint_rreg, dce6_endpoint_wreg, dce6_audio_enable};

// ---- endpoint access ----

// The index/data pair is one window: an interrupt between the two accesses
// must not move the index.
uint32_t dce6_endpoint_rreg(vazodu_device* rdev, uint32_t offset, uint32_t reg)
{
    irq_guard irqs;
    wreg(rdev, ENDPOINT_INDEX.at(offset), reg);
    return rreg(rdev, ENDPOINT_DATA.at(offset));
}

void dce6_endpoint_wreg(vazodu_device* rdev, uint32_t offset, uint32_t reg, uint32_t value)
{
    irq_guard irqs;
    const uint32_t index = dce8(rdev) ? reg : ENDPOINT_INDEX_REG.get(reg) | ENDPOINT_INDEX_WRITE_EN.mask();
    wreg(rdev, ENDPOINT_INDEX.at(offset), index);
    wreg(rdev, ENDPOINT_DATA.at(offset), value);
}

void dce6_audio_enable(vazodu_device* rdev, vazodu_audio_pin* pin, uint8_t enable_mask)
{
    if (pin)
        dce6_endpoint_wreg(rdev, pin->offset, HOT_PLUG_CONTROL, enable_mask ? AUDIO_ENABLED.mask() : 0);
}

// ---- pins ----

// The first wired pin no digital output plays yet; when all are taken, the
// last wired one is shared.
vazodu_audio_pin* dce6_audio_get_pin(vazodu_device* rdev)
{
    vazodu_audio_state& audio = rdev->mode_info.audio;
    for (int i = 0; i < audio.num_pins; ++i) {
        vazodu_audio_pin& pin = audio.pin[i];
        pin.connected = PORT_CONNECTIVITY.get(dce6_endpoint_rreg(rdev, pin.offset, PIN_CONFIGURATION)) != PORT_NOT_CONNECTED;
    }
    vazodu_audio_pin* last = nullptr;
    for (int i = 0; i < audio.num_pins; ++i) {
        vazodu_audio_pin* pin = &audio.pin[i];
        if (!pin->connected)
            continue;
        last = pin;
        int users = 0;
        if (rdev->ddev)
            for (drm_encoder* encoder : encoder_list(&rdev->ddev->mode_config.encoder_list)) {
                vazodu_encoder_dig* dig = dig_of(encoder);
                if (dig && dig->pin == pin)
                    ++users;
            }
        if (users == 0)
            return pin;
    }
    if (!last)
        print_log("DRM Error No connected audio pins found!\n");
    return last;
}

void dce6_select_pin(drm_encoder* encoder)
{
    vazodu_encoder_dig* dig = dig_of(encoder);
    if (!dig || !dig->afmt || !dig->pin)
        return;
    wreg(device_of(encoder), AFMT_AUDIO_SRC_CONTROL.at(dig->afmt->offset), AFMT_AUDIO_SRC_SELECT.make(dig->pin->id & 7));
}

// ---- endpoint registers ----

void dce6_write_latency_fields(drm_encoder* encoder, drm_connector* connector, const drm_display_mode* mode)
{
    vazodu_audio_pin* pin = pin_of(encoder);
    if (!pin || !connector)
        return;
    const int i = (mode->flags & DRM_MODE_FLAG_INTERLACE) ? 1 : 0;
    uint32_t value = 0;
    if (connector->latency_present[i])
        value = VIDEO_LIPSYNC.make(uint32_t(connector->video_latency[i]))
                | AUDIO_LIPSYNC.make(uint32_t(connector->audio_latency[i]));
    dce6_endpoint_wreg(device_of(encoder), pin->offset, LIPSYNC, value);
}

void dce6_hdmi_write_speaker_allocation(drm_encoder* encoder, const uint8_t* sadb, int count)
{
    write_speaker_allocation(encoder, sadb, count, false);
}

void dce6_dp_write_speaker_allocation(drm_encoder* encoder, const uint8_t* sadb, int count)
{
    write_speaker_allocation(encoder, sadb, count, true);
}

void dce6_write_sad_regs(drm_encoder* encoder, const cea_sad* sads, int count)
{
    if (vazodu_audio_pin* pin = pin_of(encoder))
        r600_audio_write_sads(encoder, pin->offset, AUDIO_DESCRIPTOR0, 1, sads, count);
}

// ---- DTOs ----

// The phase is the 24 MHz unit with no wall-clock ratio.
void dce6_hdmi_set_dto(vazodu_device* rdev, int crtc, unsigned int clock)
{
    wreg(rdev, DCCG_AUDIO_DTO_SOURCE, DTO0_SOURCE_SEL.make(crtc >= 0 ? uint32_t(crtc) : 0));
    wreg(rdev, DCCG_AUDIO_DTO0_PHASE, DTO_PHASE);
    wreg(rdev, DCCG_AUDIO_DTO0_MODULE, clock);
}

// From DCE8 on, DTO 1 runs behind the display clock's DFS divider, which the
// clock given does not include; an unknown divider code leaves it unscaled.
void dce6_dp_set_dto(vazodu_device* rdev, int crtc, unsigned int clock)
{
    wreg(rdev, DCCG_AUDIO_DTO_SOURCE, DTO0_SOURCE_SEL.make(crtc >= 0 ? uint32_t(crtc) : 0) | DTO_SEL.make(1));
    if (!dce8(rdev)) {
        wreg(rdev, DCE6_AUDIO_DTO1_PHASE, DTO_PHASE);
        wreg(rdev, DCE6_AUDIO_DTO1_MODULE, clock);
        return;
    }
    const uint32_t divider = vazodu_audio_decode_dfs_div(DP_DTO_DFS_DIVIDER.get(rreg(rdev, DCE8_DCCG_DISP_CLK_SRCSEL)));
    if (divider)
        clock = unsigned(uint64_t(clock) * 100 / divider);
    wreg(rdev, DCE8_AUDIO_DTO1_PHASE, DTO_PHASE);
    wreg(rdev, DCE8_AUDIO_DTO1_MODULE, clock);
}
