/*
 * Runs HDMI and DisplayPort audio by dispatching through two kinds of operation tables: one bound
 * to each encoder for packets and clocks, one per device for pins. Initialisation picks the tables
 * by chip family and switches the pins off. A detect event binds the encoder to the HDMI or DP
 * table and gives it a pin when the sink reports audio; mode sets and DPMS changes then go through
 * that binding and do nothing while it is null. Encoders can share a pin, so switching one off
 * first counts its holders.
 */
#include "display/audio.h"

#include "device/vazodu.h"
#include "display/atombios_dp.h"
#include "display/atombios_encoder.h"
#include "display/vazodu_mode.h"
#include "framework/drm/core/drm_device.h"
#include "framework/drm/edid/drm_eld.h"
#include "framework/drm/edid/drm_infoframe.h"
#include "host/lib/heap.h"
#include "host/lib/list.h"
#include "host/log.h"

namespace {

using encoder_list = list_range<drm_encoder, &drm_encoder::head>;

// Columns follow the struct: the clock, then N before CTS for 32, 44.1 and 48 kHz. Each pair keeps
// CTS = clock * 1000 * N / (128 * rate), so 27000 with N 6272 at 44.1 kHz gives 30000. A new row
// must keep that relation, or the sink regenerates the wrong audio rate.
constexpr vazodu_hdmi_acr ACR_TABLE[] = {
    {25175, 4096, 25175, 28224, 125875, 6144, 25175},
    {25200, 4096, 25200, 6272, 28000, 6144, 25200},
    {27000, 4096, 27000, 6272, 30000, 6144, 27000},
    {27027, 4096, 27027, 6272, 30030, 6144, 27027},
    {54000, 4096, 54000, 6272, 60000, 6144, 54000},
    {54054, 4096, 54054, 6272, 60060, 6144, 54054},
    {74176, 4096, 74176, 5733, 75335, 6144, 74176},
    {74250, 4096, 74250, 6272, 82500, 6144, 74250},
    {148352, 4096, 148352, 5733, 150670, 6144, 148352},
    {148500, 4096, 148500, 6272, 165000, 6144, 148500},
};

// Distance between the register offsets of neighbouring pins, which puts pin 2 at 0x30.
constexpr uint32_t PIN_OFFSET_STRIDE = 0x18;

vazodu_device* device_of(drm_encoder* encoder)
{
    return vazodu_get_device(encoder->dev);
}

// The private pointer is cast only after the digital check, because another kind of encoder need
// not store a vazodu_encoder_dig there. Callers have to handle the null result.
vazodu_encoder_dig* dig_of(drm_encoder* encoder)
{
    vazodu_encoder* re = to_vazodu_encoder(encoder);
    return vazodu_encoder_is_digital(encoder) ? static_cast<vazodu_encoder_dig*>(re->enc_priv) : nullptr;
}

// The encoder's audio block, NULL when it has none.
vazodu_afmt_block* afmt_of(drm_encoder* encoder)
{
    vazodu_encoder_dig* dig = dig_of(encoder);
    return dig ? dig->afmt : nullptr;
}

// Can be null, so the public entry points test it. The file-local helpers below dereference it
// unchecked and rely on their caller having done so.
const vazodu_audio_ops* ops_of(drm_encoder* encoder)
{
    return to_vazodu_encoder(encoder)->audio;
}

// A list of exclusions, so a family that is not ruled out here counts as having audio.
bool has_audio(uint32_t family)
{
    return !(family <= CHIP_RS480 || (family >= CHIP_RV515 && family <= CHIP_R580) || family == CHIP_HAINAN);
}

// Euclid's algorithm. With b zero it returns a, so calc_cts gets a non-zero divisor even for a
// zero clock.
uint64_t gcd(uint64_t a, uint64_t b)
{
    while (b) {
        const uint64_t t = a % b;
        a = b;
        b = t;
    }
    return a;
}

// N and CTS for one sample rate: the smallest multiple of the reduced ratio
// whose N reaches 128 * freq / 1000.
void calc_cts(uint32_t clock, int* cts, int* n, uint32_t freq)
{
    // N / CTS must equal 128 * freq / (clock * 1000) exactly, so the fraction is reduced first and
    // then scaled up by a whole number. For clock 65000 at 48 kHz, 6144000 / 65000000 reduces to
    // 768 / 8125; the multiplier rounds up to 8, giving N 6144 and CTS 65000. The 64-bit type
    // keeps the products from overflowing.
    uint64_t nn = 128ull * freq;
    uint64_t cc = uint64_t(clock) * 1000;
    const uint64_t div = gcd(nn, cc);
    nn /= div;
    cc /= div;
    const uint64_t mul = (128ull * freq / 1000 + nn - 1) / nn;
    nn *= mul;
    cc *= mul;
    // At 48 kHz the accepted range for N is 4096 to 20480. A value outside it is only logged and
    // still returned.
    if (nn < 128ull * freq / 1500)
        print_log("<4>Calculated ACR N value is too small. You may experience audio problems.\n");
    if (nn > 128ull * freq / 300)
        print_log("<4>Calculated ACR N value is too large. You may experience audio problems.\n");
    *n = int(nn);
    *cts = int(cc);
}

void write_speaker_allocation(drm_encoder* encoder, drm_connector* connector)
{
    const vazodu_audio_ops* ops = ops_of(encoder);
    uint8_t* sadb = nullptr;
    int count = drm_edid_to_speaker_allocation(vazodu_connector_edid(connector), &sadb);
    // A failed read becomes an empty block, so the hardware step still runs with count 0 instead
    // of keeping the previous sink's speakers.
    if (count < 0)
        count = 0;
    if (ops->write_speaker_allocation)
        ops->write_speaker_allocation(encoder, sadb, count);
    kfree(sadb);
}

void write_sad_regs(drm_encoder* encoder, drm_connector* connector)
{
    const vazodu_audio_ops* ops = ops_of(encoder);
    cea_sad* sads = nullptr;
    const int count = drm_edid_to_sad(vazodu_connector_edid(connector), &sads);
    // Unlike the speaker block, an empty or failed descriptor list skips the register write
    // altogether.
    if (count <= 0) {
        print_log("DRM Error Couldn't read SADs: %d\n", count);
        kfree(sads);
        return;
    }
    if (ops->write_sad_regs)
        ops->write_sad_regs(encoder, sads, count);
    kfree(sads);
}

bool sink_has_audio(drm_connector* connector)
{
    return drm_detect_monitor_audio(vazodu_connector_edid(connector));
}

// Needs a CRTC, because the clock is programmed per CRTC id; without one the step is skipped
// silently.
void set_dto(drm_encoder* encoder, unsigned int clock)
{
    const vazodu_audio_ops* ops = ops_of(encoder);
    if (ops->set_dto && encoder->crtc)
        ops->set_dto(device_of(encoder), to_vazodu_crtc(encoder->crtc)->crtc_id, clock);
}

void select_pin(drm_encoder* encoder)
{
    const vazodu_audio_ops* ops = ops_of(encoder);
    if (ops->select_pin)
        ops->select_pin(encoder);
}

}  // namespace

// Starts with no mode_set, unlike the two HDMI tables below, so vazodu_audio_mode_set does nothing
// for an encoder bound here until that slot is filled.
vazodu_audio_ops vazodu_audio_dce32_dp_ops = {};
vazodu_audio_ops vazodu_audio_dce32_hdmi_ops = {.mode_set = vazodu_audio_hdmi_mode_set};
vazodu_audio_ops vazodu_audio_r600_hdmi_ops = {.mode_set = vazodu_audio_hdmi_mode_set};
vazodu_audio_basic_ops vazodu_audio_dce32_basic_ops = {};
vazodu_audio_basic_ops vazodu_audio_r600_basic_ops = {};

// When audio is switched off or the family has none, this returns before setting enabled, and
// detect and fini then return at once.
void vazodu_audio_init(vazodu_device* rdev)
{
    vazodu_audio_state& audio = rdev->mode_info.audio;
    if (!vazodu_audio || !has_audio(rdev->family))
        return;
    audio.enabled = true;
    // The single-family tests stand before the range tests, so that a named family gets its own
    // count even where a later range would also match it.
    if (rdev->family == CHIP_KABINI || rdev->family == CHIP_MULLINS)
        audio.num_pins = 3;
    else if (rdev->family >= CHIP_BONAIRE)
        audio.num_pins = 7;
    else if (rdev->family == CHIP_OLAND)
        audio.num_pins = 2;
    else if (rdev->family >= CHIP_ARUBA)
        audio.num_pins = 6;
    else
        audio.num_pins = 1;
    for (int i = 0; i < audio.num_pins; ++i) {
        vazodu_audio_pin& pin = audio.pin[i];
        pin = {};
        // The value -1 cannot be mistaken for a real channel count, rate or sample size.
        pin.channels = -1;
        pin.rate = -1;
        pin.bits_per_sample = -1;
        pin.offset = uint32_t(i) * PIN_OFFSET_STRIDE;
        pin.id = uint32_t(i);
    }
    if (rdev->family > CHIP_CAYMAN) {
        audio.hdmi_funcs = &vazodu_audio_dce6_hdmi_ops;
        audio.dp_funcs = &vazodu_audio_dce6_dp_ops;
        audio.funcs = &vazodu_audio_dce6_basic_ops;
    } else if (rdev->family >= CHIP_CEDAR) {
        audio.hdmi_funcs = &vazodu_audio_dce4_hdmi_ops;
        audio.dp_funcs = &vazodu_audio_dce4_dp_ops;
        audio.funcs = &vazodu_audio_dce4_basic_ops;
    } else if (rdev->family >= CHIP_RV730) {
        audio.hdmi_funcs = &vazodu_audio_dce32_hdmi_ops;
        audio.dp_funcs = &vazodu_audio_dce32_dp_ops;
        audio.funcs = &vazodu_audio_dce32_basic_ops;
    } else {
        audio.hdmi_funcs = &vazodu_audio_r600_hdmi_ops;
        // Null is a legal binding: detect then gets no pin, enabling a null pin returns at once,
        // and the public wrappers skip their work.
        audio.dp_funcs = nullptr;
        audio.funcs = &vazodu_audio_r600_basic_ops;
    }
    // Has to follow the table choice, because vazodu_audio_enable_pin works through audio.funcs
    // and does nothing while that is null.
    for (int i = 0; i < audio.num_pins; ++i)
        vazodu_audio_enable_pin(rdev, &audio.pin[i], 0);
}

void vazodu_audio_fini(vazodu_device* rdev)
{
    vazodu_audio_state& audio = rdev->mode_info.audio;
    if (!audio.enabled)
        return;
    for (int i = 0; i < audio.num_pins; ++i)
        vazodu_audio_enable_pin(rdev, &audio.pin[i], 0);
    audio.enabled = false;
}

// Switches a pin on or, with a zero mask, off. A null pin is accepted, so callers can pass an
// encoder's pin without checking that it has one.
void vazodu_audio_enable_pin(vazodu_device* rdev, vazodu_audio_pin* pin, uint8_t enable_mask)
{
    if (!pin)
        return;
    if (rdev->mode_info.mode_config_initialized && rdev->ddev) {
        // The count includes the encoder that is letting go, since detect clears its pin only
        // after this call; hence the test for more than one. With two encoders on a pin, the first
        // release counts 2 and leaves it running, the second counts 1 and switches it off.
        int users = 0;
        for (drm_encoder* encoder : encoder_list(&rdev->ddev->mode_config.encoder_list)) {
            vazodu_encoder_dig* dig = dig_of(encoder);
            if (dig && dig->pin == pin)
                ++users;
        }
        // Another output still plays through this pin.
        if (users > 1 && enable_mask == 0)
            return;
    }
    const vazodu_audio_basic_ops* funcs = rdev->mode_info.audio.funcs;
    if (funcs && funcs->enable)
        funcs->enable(rdev, pin, enable_mask);
}

// Returns 0 when there is no accessor, which a caller cannot tell from a register that reads 0.
uint32_t vazodu_audio_endpoint_read(vazodu_device* rdev, uint32_t offset, uint32_t reg)
{
    const vazodu_audio_basic_ops* funcs = rdev->mode_info.audio.funcs;
    return funcs && funcs->endpoint_rreg ? funcs->endpoint_rreg(rdev, offset, reg) : 0;
}

void vazodu_audio_endpoint_write(vazodu_device* rdev, uint32_t offset, uint32_t reg, uint32_t value)
{
    const vazodu_audio_basic_ops* funcs = rdev->mode_info.audio.funcs;
    if (funcs && funcs->endpoint_wreg)
        funcs->endpoint_wreg(rdev, offset, reg, value);
}

// Only asks the bound table for a pin; the caller must store it in the encoder's dig, because that
// field is what the user count looks at.
vazodu_audio_pin* vazodu_audio_get_pin(drm_encoder* encoder)
{
    const vazodu_audio_ops* ops = ops_of(encoder);
    return ops && ops->get_pin ? ops->get_pin(device_of(encoder)) : nullptr;
}

void vazodu_audio_detect(drm_connector* connector, drm_encoder* encoder, drm_connector_status status)
{
    vazodu_device* rdev = vazodu_get_device(connector->dev);
    if (!rdev->mode_info.audio.enabled || !encoder || !vazodu_encoder_is_digital(encoder))
        return;
    vazodu_encoder* re = to_vazodu_encoder(encoder);
    vazodu_encoder_dig* dig = dig_of(encoder);
    if (!dig)
        return;
    if (status == connector_status_connected) {
        // Both the connector and the attached sink must be DisplayPort. An HDMI or DVI sink behind
        // a DisplayPort connector takes the HDMI table.
        const bool dp = connector->connector_type == DRM_MODE_CONNECTOR_DisplayPort
                     && atombios_dp_get_sink_type(connector) == CONNECTOR_OBJECT_ID_DISPLAYPORT;
        // Must be set before a pin is requested, as vazodu_audio_get_pin looks the operation up in
        // this table.
        re->audio = dp ? rdev->mode_info.audio.dp_funcs : rdev->mode_info.audio.hdmi_funcs;
        if (sink_has_audio(connector)) {
            // A pin held from an earlier detect is kept, so repeated connect events do not take
            // another.
            if (!dig->pin)
                dig->pin = vazodu_audio_get_pin(encoder);
            vazodu_audio_enable_pin(rdev, dig->pin, 0xF);
            return;
        }
    }
    // Reached on disconnect and also when a connected sink has no audio. The pin is cleared only
    // after the call so that this encoder is still in the user count.
    vazodu_audio_enable_pin(rdev, dig->pin, 0);
    dig->pin = nullptr;
}

void vazodu_audio_mode_set(drm_encoder* encoder, drm_display_mode* mode)
{
    const vazodu_audio_ops* ops = ops_of(encoder);
    if (ops && ops->mode_set)
        ops->mode_set(encoder, mode);
}

void vazodu_audio_dpms(drm_encoder* encoder, int mode)
{
    const vazodu_audio_ops* ops = ops_of(encoder);
    // Standby, suspend and off all collapse to false.
    if (ops && ops->dpms)
        ops->dpms(encoder, mode == DRM_MODE_DPMS_ON);
}

// Three linear pieces with steps of 0.25, 0.5 and 1.0 that meet at their borders: 8 gives 200, 63
// gives 1575, 64 gives 1600, 96 gives 3200 and 127 gives 6300. A caller that divides by the result
// must check for 0 first.
uint32_t vazodu_audio_decode_dfs_div(uint32_t div)
{
    if (div >= 8 && div < 64)
        return div * 25;
    if (div >= 64 && div < 96)
        return div * 50 - 1600;
    if (div >= 96 && div < 128)
        return div * 100 - 6400;
    return 0;
}

vazodu_hdmi_acr vazodu_audio_calc_acr(uint32_t clock)
{
    // Only an exact match counts. The table can differ from the computed pair while keeping the
    // same ratio: 27027 at 44.1 kHz is listed as 6272 / 30030, where calc_cts would give 5824 /
    // 27885.
    for (const vazodu_hdmi_acr& row : ACR_TABLE)
        if (row.clock == clock)
            return row;
    vazodu_hdmi_acr acr{};
    calc_cts(clock, &acr.cts_32khz, &acr.n_32khz, 32000);
    calc_cts(clock, &acr.cts_44_1khz, &acr.n_44_1khz, 44100);
    calc_cts(clock, &acr.cts_48khz, &acr.n_48khz, 48000);
    return acr;
}

void vazodu_audio_set_color_depth(drm_encoder* encoder)
{
    const vazodu_audio_ops* ops = ops_of(encoder);
    vazodu_afmt_block* afmt = afmt_of(encoder);
    if (!afmt || !ops || !ops->set_color_depth)
        return;
    // Falls back to 8 bits per colour when no CRTC is attached.
    const int bpc = encoder->crtc ? to_vazodu_crtc(encoder->crtc)->bpc : 8;
    ops->set_color_depth(encoder, afmt->offset, bpc);
}

void vazodu_audio_set_audio_packet(drm_encoder* encoder)
{
    const vazodu_audio_ops* ops = ops_of(encoder);
    vazodu_afmt_block* afmt = afmt_of(encoder);
    if (afmt && ops && ops->set_audio_packet)
        ops->set_audio_packet(encoder, afmt->offset);
}

void vazodu_audio_set_mute(drm_encoder* encoder, bool mute)
{
    const vazodu_audio_ops* ops = ops_of(encoder);
    vazodu_afmt_block* afmt = afmt_of(encoder);
    if (afmt && ops && ops->set_mute)
        ops->set_mute(encoder, afmt->offset, mute);
}

void vazodu_audio_write_latency_fields(drm_encoder* encoder, drm_display_mode* mode)
{
    const vazodu_audio_ops* ops = ops_of(encoder);
    drm_connector* connector = vazodu_get_connector_for_encoder(encoder);
    if (afmt_of(encoder) && connector && ops && ops->write_latency_fields)
        ops->write_latency_fields(encoder, connector, mode);
}

// Builds the AVI infoframe and hands it to the bound table. A negative result means no connector
// or a failed build or pack; 0 is also returned when there is no audio block or operation to write
// it.
int vazodu_audio_set_avi_packet(drm_encoder* encoder, drm_display_mode* mode)
{
    vazodu_encoder* re = to_vazodu_encoder(encoder);
    drm_connector* connector = vazodu_get_connector_for_encoder(encoder);
    vazodu_afmt_block* afmt = afmt_of(encoder);
    if (!connector)
        return -22;
    hdmi_avi_infoframe frame;
    int err = drm_hdmi_avi_infoframe_from_mode(&frame, mode);
    if (err < 0) {
        print_log("DRM Error failed to setup AVI infoframe: %d\n", err);
        return err;
    }
    // In bypass the range chosen from the mode stays. Otherwise TV RGB output is marked limited,
    // and full range is announced only if the EDID says the sink lets the source select it.
    if (re->output_csc != VAZODU_OUTPUT_CSC_BYPASS) {
        if (re->output_csc == VAZODU_OUTPUT_CSC_TVRGB)
            frame.quantization_range = HDMI_QUANTIZATION_RANGE_LIMITED;
        else if (drm_rgb_quant_range_selectable(vazodu_connector_edid(connector)))
            frame.quantization_range = HDMI_QUANTIZATION_RANGE_FULL;
        else
            frame.quantization_range = HDMI_QUANTIZATION_RANGE_DEFAULT;
    }
    // Room for the 4 header bytes, checksum included, and the 13 payload bytes of an AVI
    // infoframe.
    uint8_t buffer[17];
    const ptrdiff_t packed = hdmi_avi_infoframe_pack(&frame, buffer, sizeof buffer);
    if (packed < 0) {
        print_log("DRM Error failed to pack AVI infoframe: %d\n", int(packed));
        return int(packed);
    }
    const vazodu_audio_ops* ops = ops_of(encoder);
    if (afmt && ops && ops->set_avi_packet)
        ops->set_avi_packet(device_of(encoder), afmt->offset, buffer, sizeof buffer);
    return 0;
}

// The audio stays muted while the packets and clocks are rewritten, and the unmute comes last,
// once they all describe the new mode.
void vazodu_audio_hdmi_mode_set(drm_encoder* encoder, drm_display_mode* mode)
{
    drm_connector* connector = vazodu_get_connector_for_encoder(encoder);
    vazodu_afmt_block* afmt = afmt_of(encoder);
    const vazodu_audio_ops* ops = ops_of(encoder);
    if (!afmt || !connector || !ops)
        return;
    // A sink without audio still needs the right colour depth and AVI infoframe for its picture,
    // so only the audio steps are skipped.
    if (!sink_has_audio(connector)) {
        vazodu_audio_set_color_depth(encoder);
        vazodu_audio_set_avi_packet(encoder, mode);
        return;
    }
    vazodu_audio_set_mute(encoder, true);
    write_speaker_allocation(encoder, connector);
    write_sad_regs(encoder, connector);
    vazodu_audio_write_latency_fields(encoder, mode);
    set_dto(encoder, unsigned(mode->clock));
    if (ops->set_vbi_packet)
        ops->set_vbi_packet(encoder, afmt->offset);
    vazodu_audio_set_color_depth(encoder);
    if (ops->update_acr) {
        const vazodu_hdmi_acr acr = vazodu_audio_calc_acr(uint32_t(mode->clock));
        ops->update_acr(encoder, long(afmt->offset), &acr);
    }
    vazodu_audio_set_audio_packet(encoder);
    select_pin(encoder);
    // On failure the output is left muted.
    if (vazodu_audio_set_avi_packet(encoder, mode) < 0)
        return;
    vazodu_audio_set_mute(encoder, false);
}

// Differs from the HDMI sequence in that a sink without audio gets nothing at all, and there is no
// mute, ACR or colour depth step. The audio clock is derived from vco_freq, not from the mode's
// pixel clock. A failed infoframe is ignored, as no later step depends on it.
void vazodu_audio_dp_mode_set(drm_encoder* encoder, drm_display_mode* mode)
{
    drm_connector* connector = vazodu_get_connector_for_encoder(encoder);
    const vazodu_audio_ops* ops = ops_of(encoder);
    if (!afmt_of(encoder) || !connector || !ops || !sink_has_audio(connector))
        return;
    write_speaker_allocation(encoder, connector);
    write_sad_regs(encoder, connector);
    vazodu_audio_write_latency_fields(encoder, mode);
    set_dto(encoder, device_of(encoder)->clock.vco_freq * 10);
    vazodu_audio_set_audio_packet(encoder);
    select_pin(encoder);
    vazodu_audio_set_avi_packet(encoder, mode);
}
