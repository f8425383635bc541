// HDMI and DisplayPort audio of the DCE4 and DCE5 displays: the register
// slots of their audio operation tables and the endpoint access. The audio
// core (display/audio.cpp) picks the tables by family and drives them.
#include "asic/evergreen/hdmi.h"

#include "asic/evergreen/hdmi_regs.h"
#include "asic/common/r600_audio.h"
#include "device/vazodu.h"
#include "display/audio.h"
#include "display/vazodu_mode.h"
#include "framework/drm/edid/drm_eld.h"
#include "framework/drm/modeset/drm_modes.h"

using namespace evergreen_hdmi;

namespace {

// The lowest DisplayPort link rate, 1.62 Gbit/s per lane, in the kHz units that dp_clock is
// compared in.
constexpr uint32_t RBR_LINK_KHZ = 162000;

vazodu_device* device_of(drm_encoder* encoder) { return vazodu_get_device(encoder->dev); }

// The encoder's digital record when it has an audio block, else NULL.
vazodu_encoder_dig* dig_with_afmt(drm_encoder* encoder)
{
    if (!encoder || !vazodu_encoder_is_digital(encoder))
        return nullptr;
    // The digital check has to come before this cast, because enc_priv is an untyped pointer and
    // is read as a digital record here.
    auto* dig = static_cast<vazodu_encoder_dig*>(to_vazodu_encoder(encoder)->enc_priv);
    return dig && dig->afmt ? dig : nullptr;
}

// A missing connector counts as a sink without audio, which lets the enable functions pass on a
// failed lookup unchecked.
bool sink_has_audio(drm_connector* connector)
{
    return connector && drm_detect_monitor_audio(vazodu_connector_edid(connector));
}

// Reads, changes one field and writes back, so the other fields survive. The two accesses are not
// atomic: two callers changing the same register at once could lose an update.
void set_field(vazodu_device* rdev, reg32 r, field f, uint32_t value) { wreg(rdev, r, f.set(rreg(rdev, r), value)); }

// The endpoint registers are plain MMIO here, so the unnamed endpoint index is ignored. That is
// why the functions below can pass 0 for it.
uint32_t mmio_endpoint_read(vazodu_device* rdev, uint32_t, uint32_t reg) { return rreg(rdev, reg); }
void mmio_endpoint_write(vazodu_device* rdev, uint32_t, uint32_t reg, uint32_t value) { wreg(rdev, reg, value); }

}  // namespace

vazodu_audio_ops vazodu_audio_dce4_hdmi_ops = {
    .select_pin = nullptr,
    .get_pin = r600_audio_get_pin,
    .write_latency_fields = evergreen_write_latency_fields,
    .write_sad_regs = evergreen_write_sad_regs,
    .write_speaker_allocation = evergreen_hdmi_write_speaker_allocation,
    .set_dto = evergreen_hdmi_set_dto,
    .update_acr = evergreen_hdmi_update_acr,
    .set_vbi_packet = evergreen_set_vbi_packet,
    .set_color_depth = evergreen_set_color_depth,
    .set_avi_packet = evergreen_set_avi_packet,
    .set_audio_packet = evergreen_set_audio_packet,
    .set_mute = evergreen_set_mute,
    .mode_set = vazodu_audio_hdmi_mode_set,
    .dpms = evergreen_hdmi_enable,
};

// Shares the latency, audio descriptor, AVI and audio packet functions with the HDMI table. The
// clock regeneration, VBI, colour depth and mute slots are null because their HDMI functions work
// purely on HDMI packet registers.
vazodu_audio_ops vazodu_audio_dce4_dp_ops = {
    .select_pin = nullptr,
    .get_pin = r600_audio_get_pin,
    .write_latency_fields = evergreen_write_latency_fields,
    .write_sad_regs = evergreen_write_sad_regs,
    .write_speaker_allocation = evergreen_dp_write_speaker_allocation,
    .set_dto = evergreen_dp_set_dto,
    .update_acr = nullptr,
    .set_vbi_packet = nullptr,
    .set_color_depth = nullptr,
    .set_avi_packet = evergreen_set_avi_packet,
    .set_audio_packet = evergreen_set_audio_packet,
    .set_mute = nullptr,
    .mode_set = vazodu_audio_dp_mode_set,
    .dpms = evergreen_dp_enable,
};

// Filled by position: endpoint read, endpoint write, then enable.
vazodu_audio_basic_ops vazodu_audio_dce4_basic_ops = {mmio_endpoint_read, mmio_endpoint_write, evergreen_audio_enable};

// ---- the audio controller and endpoint ----

void evergreen_audio_enable(vazodu_device* rdev, vazodu_audio_pin* pin, uint8_t enable_mask)
{
    r600_audio_enable_at(rdev, AZ_HOT_PLUG_CONTROL, pin, enable_mask);
}

void evergreen_write_latency_fields(drm_encoder* encoder, drm_connector* connector, const drm_display_mode* mode)
{
    // Entry 0 holds the progressive latencies and entry 1 the interlaced ones. An interlaced mode
    // whose entry is absent is reported as unknown; the progressive values are not used in its
    // place.
    const int i = (mode->flags & DRM_MODE_FLAG_INTERLACE) ? 1 : 0;
    uint32_t value = LIPSYNC_UNKNOWN;
    if (connector->latency_present[i])
        value = VIDEO_LIPSYNC.make(uint32_t(connector->video_latency[i]))
                | AUDIO_LIPSYNC.make(uint32_t(connector->audio_latency[i]));
    vazodu_audio_endpoint_write(device_of(encoder), 0, LIPSYNC_LATENCY, value);
}

void evergreen_hdmi_write_speaker_allocation(drm_encoder* encoder, const uint8_t* sadb, int count)
{
    // The last argument is the sole difference from the DisplayPort version: false here, true
    // there.
    r600_audio_write_speaker_allocation(encoder, 0, SPEAKER_ALLOCATION, sadb, count, false);
}

void evergreen_dp_write_speaker_allocation(drm_encoder* encoder, const uint8_t* sadb, int count)
{
    r600_audio_write_speaker_allocation(encoder, 0, SPEAKER_ALLOCATION, sadb, count, true);
}

void evergreen_write_sad_regs(drm_encoder* encoder, const cea_sad* sads, int count)
{
    r600_audio_write_sads(encoder, 0, SAD_REGISTER_LPCM, 4, sads, count);
}

// ---- DTOs ----

void evergreen_hdmi_set_dto(vazodu_device* rdev, int crtc, unsigned int clock)
{
    // The same exponent goes into the ratio field and into the phase shift below, and the two must
    // stay in step. An exponent of 2 makes the phase four times DTO_UNIT while the module remains
    // the plain clock.
    const uint32_t wallclock = dce32_dto_wallclock_ratio(clock);
    wreg(rdev, DCCG_AUDIO_DTO0_CNTL,
         DTO_DIVISOR_DISABLE.set(DTO_WALLCLOCK_RATIO.set(rreg(rdev, DCCG_AUDIO_DTO0_CNTL), wallclock), 0));
    // A negative crtc selects source 0. The whole register is written, which also clears DTO_SEL
    // and so undoes the choice made by evergreen_dp_set_dto.
    wreg(rdev, DCCG_AUDIO_DTO_SOURCE, DTO0_SOURCE_SEL.make(crtc >= 0 ? uint32_t(crtc) : 0));
    wreg(rdev, DCCG_AUDIO_DTO0_PHASE, DTO_UNIT << wallclock);
    wreg(rdev, DCCG_AUDIO_DTO0_MODULE, clock);
}

// The integrated chips feed DTO 1 from the display clock behind a DFS
// divider, which the clock given does not include.
void evergreen_dp_set_dto(vazodu_device* rdev, int crtc, unsigned int clock)
{
    // Unlike the HDMI path, DisplayPort uses ratio 0 and sets the divisor disable bit, so the
    // phase below is DTO_UNIT without a shift.
    wreg(rdev, DCCG_AUDIO_DTO1_CNTL,
         DTO_DIVISOR_DISABLE.set(DTO_WALLCLOCK_RATIO.set(rreg(rdev, DCCG_AUDIO_DTO1_CNTL), 0), 1));
    wreg(rdev, DCCG_AUDIO_DTO_SOURCE, DTO0_SOURCE_SEL.make(crtc >= 0 ? uint32_t(crtc) : 0) | DTO_SEL.make(1));
    if (rdev->family >= CHIP_PALM && vazodu_is_igp(rdev)) {
        // The decoded divider is in hundredths: a clock of 60000 with divider 150 becomes 40000. A
        // zero result leaves the clock as given and avoids a division by zero. The product is 32
        // bits wide, so the clock must stay below about 42.9 million.
        const uint32_t divider = vazodu_audio_decode_dfs_div(DP_DTO_DFS_DIVIDER.get(rreg(rdev, DCCG_DISP_CLK_SRCSEL)));
        if (divider)
            clock = clock * 100 / divider;
    }
    wreg(rdev, DCCG_AUDIO_DTO1_PHASE, DTO_UNIT);
    wreg(rdev, DCCG_AUDIO_DTO1_MODULE, clock);
}

// ---- packets ----

void evergreen_hdmi_update_acr(drm_encoder* encoder, long offset, const vazodu_hdmi_acr* acr)
{
    vazodu_device* rdev = device_of(encoder);
    const uint32_t o = uint32_t(offset);
    // An encoder without a CRTC gives 0 and so takes the 8-bit setting.
    const int bpc = encoder->crtc ? to_vazodu_crtc(encoder->crtc)->bpc : 0;
    wreg(rdev, HDMI_ACR_PACKET_CONTROL.at(o), bpc > 8 ? HDMI_ACR_DEEP_COLOR : HDMI_ACR_8BPC);
    // Rows must follow the order of HDMI_ACR: 32, 44.1 and 48 kHz. The sink rebuilds 128 times the
    // sample rate as link clock * N / CTS: at 148.5 MHz, N = 6144 and CTS = 148500 give 6.144 MHz,
    // which is 128 * 48 kHz. All three pairs are loaded, whichever rate is playing.
    const int rows[3][2] = {{acr->cts_32khz, acr->n_32khz}, {acr->cts_44_1khz, acr->n_44_1khz}, {acr->cts_48khz, acr->n_48khz}};
    for (int i = 0; i < 3; ++i) {
        wreg(rdev, HDMI_ACR[i].cts.at(o), ACR_CTS.make(uint32_t(rows[i][0])));
        wreg(rdev, HDMI_ACR[i].n.at(o), ACR_N.make(uint32_t(rows[i][1])));
    }
}

void evergreen_set_vbi_packet(drm_encoder* encoder, uint32_t offset)
{
    wreg(device_of(encoder), HDMI_VBI_PACKET_CONTROL.at(offset), HDMI_VBI_NULL_GC_CONT);
}

void evergreen_set_color_depth(drm_encoder* encoder, uint32_t offset, int bpc)
{
    vazodu_device* rdev = device_of(encoder);
    // Both fields are cleared first, so a change from 12 bits to 8 really turns deep colour off.
    // Any depth other than 10 or 12 is treated as 8.
    uint32_t v = rreg(rdev, HDMI_CONTROL.at(offset)) & ~(HDMI_DEEP_COLOR_ENABLE.mask() | HDMI_DEEP_COLOR_DEPTH.mask());
    if (bpc == 10)
        v |= HDMI_DEEP_COLOR_30;
    else if (bpc == 12)
        v |= HDMI_DEEP_COLOR_36;
    wreg(rdev, HDMI_CONTROL.at(offset), v);
}

void evergreen_set_avi_packet(vazodu_device* rdev, uint32_t offset, const uint8_t* buffer, size_t size)
{
    // Three header bytes, one checksum and 13 data bytes. A shorter buffer is dropped silently and
    // the registers keep the previous infoframe.
    constexpr size_t AVI_BYTES = 17;
    if (size < AVI_BYTES)
        return;
    const reg32 regs[4] = {AFMT_AVI_INFO[0].at(offset), AFMT_AVI_INFO[1].at(offset), AFMT_AVI_INFO[2].at(offset),
                           AFMT_AVI_INFO[3].at(offset)};
    r600_write_avi_infoframe(rdev, regs, buffer);
    set_field(rdev, HDMI_INFOFRAME_CONTROL1.at(offset), HDMI_AVI_INFO_LINE, AVI_INFO_LINE);
}

void evergreen_set_audio_packet(drm_encoder* encoder, uint32_t offset)
{
    vazodu_device* rdev = device_of(encoder);
    wreg(rdev, AFMT_INFOFRAME_CONTROL0.at(offset), AFMT_AUDIO_INFO_UPDATE);
    wreg(rdev, AFMT_60958_0.at(offset), AFMT_60958_LEFT);
    wreg(rdev, AFMT_60958_1.at(offset), AFMT_60958_RIGHT);
    wreg(rdev, AFMT_60958_2.at(offset), AFMT_60958_OTHERS);
    wreg(rdev, AFMT_AUDIO_PACKET_CONTROL2.at(offset), AFMT_AUDIO_ALL_CHANNELS);
    wreg(rdev, HDMI_AUDIO_PACKET_CONTROL.at(offset), HDMI_AUDIO_DELAY_3_PACKETS);
    // This register also holds AFMT_AUDIO_SAMPLE_SEND, which the enable functions switch, so it is
    // changed through a mask while the registers above are written whole.
    wreg_mask(rdev, AFMT_AUDIO_PACKET_CONTROL.at(offset), 0, AFMT_RESET_FIFO_AND_CS_UPDATE);
}

void evergreen_set_mute(drm_encoder* encoder, uint32_t offset, bool mute)
{
    // Sets the mute flag in the general control packet; the audio samples themselves are switched
    // by evergreen_hdmi_enable.
    set_field(device_of(encoder), HDMI_GC.at(offset), HDMI_GC_AVMUTE, mute);
}

// ---- dpms ----

void evergreen_hdmi_enable(drm_encoder* encoder, bool enable)
{
    vazodu_encoder_dig* dig = dig_with_afmt(encoder);
    if (!dig)
        return;
    vazodu_device* rdev = device_of(encoder);
    const uint32_t o = dig->afmt->offset;
    const reg32 packets = AFMT_AUDIO_PACKET_CONTROL.at(o);
    // Infoframes are set up before samples start, and on the way down samples stop before the
    // infoframes do. A sink without audio still gets the AVI infoframe.
    if (enable) {
        const bool audio = sink_has_audio(vazodu_get_connector_for_encoder(encoder));
        wreg(rdev, HDMI_INFOFRAME_CONTROL0.at(o), audio ? HDMI_INFOFRAMES_WITH_AUDIO : HDMI_INFOFRAMES_AVI);
        set_field(rdev, packets, AFMT_AUDIO_SAMPLE_SEND, audio);
    } else {
        set_field(rdev, packets, AFMT_AUDIO_SAMPLE_SEND, 0);
        wreg(rdev, HDMI_INFOFRAME_CONTROL0.at(o), 0);
    }
    // Records the request, not whether sound is sent: it becomes true for a sink without audio as
    // well.
    dig->afmt->enabled = enable;
}

void evergreen_dp_enable(drm_encoder* encoder, bool enable)
{
    vazodu_encoder_dig* dig = dig_with_afmt(encoder);
    if (!dig)
        return;
    vazodu_device* rdev = device_of(encoder);
    const uint32_t o = dig->afmt->offset;
    drm_connector* connector = vazodu_get_connector_for_encoder(encoder);
    // A sink without audio takes the shutdown branch even when enable is true. The test also
    // guarantees a non-null connector for the code inside.
    if (enable && sink_has_audio(connector)) {
        set_field(rdev, AFMT_AUDIO_PACKET_CONTROL.at(o), AFMT_AUDIO_SAMPLE_SEND, 1);
        wreg(rdev, DP_SEC_TIMESTAMP.at(o), DP_SEC_TIMESTAMP_MODE);
        const vazodu_connector_digital* digital = to_vazodu_connector(connector)->con_priv;
        if (rdev->family <= CHIP_CAYMAN && digital) {
            // The match is exact: a dp_clock of 162000 takes the reduced-rate multiple, and
            // another rate such as 270000 takes the general one.
            const uint32_t multiple = digital->dp_clock == int(RBR_LINK_KHZ) ? DP_N_MULTIPLE_RBR : DP_N_MULTIPLE;
            set_field(rdev, DP_SEC_AUD_N.at(o), DP_SEC_N_BASE_MULTIPLE, multiple);
        }
        // Comes last, once samples, timestamps and the N multiple are in place; the shutdown
        // branch clears this register first for the same reason.
        wreg(rdev, DP_SEC_CNTL.at(o), DP_SEC_AUDIO);
    } else {
        wreg(rdev, DP_SEC_CNTL.at(o), 0);
        set_field(rdev, AFMT_AUDIO_PACKET_CONTROL.at(o), AFMT_AUDIO_SAMPLE_SEND, 0);
    }
    dig->afmt->enabled = enable;
}
