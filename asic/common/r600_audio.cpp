// HDMI audio of the R600-class (families up to RV770) and DCE3.2 (RV730 to
// RV740) displays: the register slots of their audio operation tables, the
// audio controller's enable and status, and the set-up that hands the
// tables to the audio core.
#include "asic/common/r600_audio.h"

#include <iterator>

#include "asic/common/hdmi_regs.h"
#include "device/vazodu.h"
#include "display/audio.h"
#include "display/vazodu_mode.h"
#include "framework/drm/core/drm_device.h"
#include "framework/drm/edid/drm_eld.h"
#include "framework/drm/edid/drm_infoframe.h"
#include "host/lib/list.h"
#include "host/log.h"

using namespace r600_hdmi;

namespace {

// Serves twice: dce32_dto_wallclock_ratio divides the clock by it to pick a code, and
// dce32_set_dto shifts it left by that code to get the phase. The two uses have to agree.
constexpr uint32_t DCE32_DTO_UNIT = 24000;   // kHz of a wall-clock ratio step
constexpr uint32_t R600_DTO_MODULE_SCALE = 100;
constexpr size_t AUDIO_INFOFRAME_BYTES = 14;   // header, checksum and ten payload bytes

// The digital record of an encoder; NULL for analog encoders.
vazodu_encoder_dig* dig_of(drm_encoder* encoder)
{
    // The null test comes first because dig_block_of_crtc passes a CRTC's encoder unchecked. The
    // cast below it is valid only for digital encoders, whose private data is the digital record.
    if (!encoder || !vazodu_encoder_is_digital(encoder))
        return nullptr;
    return static_cast<vazodu_encoder_dig*>(to_vazodu_encoder(encoder)->enc_priv);
}

vazodu_device* device_of(drm_encoder* encoder) { return vazodu_get_device(encoder->dev); }

// The DIG block of the encoder a CRTC drives, -1 when there is none.
int dig_block_of_crtc(vazodu_device* rdev, int crtc)
{
    if (crtc < 0 || crtc >= static_cast<int>(VAZODU_MAX_CRTCS) || !rdev->mode_info.crtcs[crtc])
        return -1;
    const vazodu_encoder_dig* dig = dig_of(rdev->mode_info.crtcs[crtc]->encoder);
    // Every DIG number other than 0 counts as block 1, so the result can index the DTO registers
    // directly. Callers must test for -1 first.
    return dig ? (dig->dig_encoder == 0 ? 0 : 1) : -1;
}

// The block's audio endpoint registers behind the basic table.
uint32_t mmio_endpoint_read(vazodu_device* rdev, uint32_t, uint32_t reg) { return rreg(rdev, reg); }
// The unnamed parameter is the pin offset, which these direct registers have no use for; the
// DCE3.2 callers pass 0.
void mmio_endpoint_write(vazodu_device* rdev, uint32_t, uint32_t reg, uint32_t value) { wreg(rdev, reg, value); }

void set_field(vazodu_device* rdev, reg32 r, field f, uint32_t value) { wreg(rdev, r, f.set(rreg(rdev, r), value)); }

// For each of the three sample rates, CTS goes to the _0 register and N to the _1 register,
// leaving their other bits as read. Both ACR update functions end with this.
void write_acr_fields(vazodu_device* rdev, uint32_t offset, const vazodu_hdmi_acr* acr)
{
    set_field(rdev, ACR_32_0.at(offset), ACR_CTS, acr->cts_32khz);
    set_field(rdev, ACR_32_1.at(offset), ACR_N, acr->n_32khz);
    set_field(rdev, ACR_44_0.at(offset), ACR_CTS, acr->cts_44_1khz);
    set_field(rdev, ACR_44_1.at(offset), ACR_N, acr->n_44_1khz);
    set_field(rdev, ACR_48_0.at(offset), ACR_CTS, acr->cts_48khz);
    set_field(rdev, ACR_48_1.at(offset), ACR_N, acr->n_48khz);
}

// Routing of an encoder to its HDMI block and the control value that turns
// HDMI on for it (families 30 and below).
struct hdmi_route {
    uint32_t encoder_id;
    reg32 routing;        // offset 0: none
    // Written as the whole control register, not merged into it. The table's values all contain
    // the 0x100 of HDMI_CONTROL_OFF plus bit 0 and differ only in bits 2 and 3.
    uint32_t control_on;
};
constexpr hdmi_route HDMI_ROUTES[] = {
    {ENCODER_OBJECT_ID_INTERNAL_LVTM1, LVTMA_HDMI_ROUTING, 0x105},
    {ENCODER_OBJECT_ID_INTERNAL_KLDSCP_TMDS1, TMDSA_HDMI_ROUTING, 0x101},
    {ENCODER_OBJECT_ID_INTERNAL_KLDSCP_DVO1, {0}, 0x109},
    {ENCODER_OBJECT_ID_INTERNAL_DDI, DDIA_HDMI_ROUTING, 0x10D},
};
constexpr uint32_t HDMI_CONTROL_ON_UNKNOWN = 0x101;
constexpr uint32_t HDMI_CONTROL_OFF = 0x100;

}  // namespace

// ---- the audio controller ----

void r600_audio_enable(vazodu_device* rdev, vazodu_audio_pin* pin, uint8_t enable_mask)
{
    r600_audio_enable_at(rdev, AUDIO_ENABLE, pin, enable_mask);
}

// Pins only ever switch on while the controller is on; 0 switches all off.
void r600_audio_enable_at(vazodu_device* rdev, reg32 reg, vazodu_audio_pin* pin, uint8_t enable_mask)
{
    // The pin serves only as a presence check: what is switched is the whole controller register,
    // and which pins are affected comes from the mask.
    if (!pin)
        return;
    uint32_t v = rreg(rdev, reg);
    if (!enable_mask) {
        v &= ~(AUDIO_ON.mask() | AUDIO_PIN_MASK << AUDIO_PIN_ENABLE_SHIFT);
    } else {
        // The bits are or-ed in, so pins enabled earlier stay on: mask 1 followed by mask 2 leaves
        // both enabled. Taking a single pin away needs a call with 0 and then one with the
        // remaining pins.
        v |= AUDIO_ON.mask() | uint32_t(enable_mask & AUDIO_PIN_MASK) << AUDIO_PIN_ENABLE_SHIFT;
    }
    wreg(rdev, reg, v);
}

vazodu_audio_pin* r600_audio_get_pin(vazodu_device* rdev)
{
    // All encoders share pin 0, the same one whose stored format r600_audio_update_hdmi keeps
    // current.
    return &rdev->mode_info.audio.pin[0];
}

vazodu_audio_pin r600_audio_status(vazodu_device* rdev)
{
    // Zeroed first, and only the five format fields are filled in below, so a caller must not take
    // the other members as real pin state.
    vazodu_audio_pin status{};
    const uint32_t format = rreg(rdev, AUDIO_STATUS_FORMAT);
    // The field holds the channel count less one: a code of 1 means stereo.
    status.channels = static_cast<int>(STATUS_CHANNELS.get(format)) + 1;
    static constexpr int BITS[] = {8, 16, 20, 24, 32};
    const uint32_t bits = STATUS_BITS.get(format);
    // Codes 0 to 4 index the table. A larger one is logged with the whole format register and
    // treated as 16 bits, so the caller always gets a usable depth.
    if (bits < std::size(BITS)) {
        status.bits_per_sample = BITS[bits];
    } else {
        print_log("Error %s Unknown bits per sample 0x%x, using 16\n", "r600_audio_status", format);
        status.bits_per_sample = 16;
    }
    const int base = STATUS_RATE_44100.get(format) ? 44100 : 48000;
    // Both codes are stored less one, so the divisor cannot be zero. Multiplier code 1 and divisor
    // code 2 on the 48000 base give 2 * 48000 / 3 = 32000; divisor code 1 alone on the 44100 base
    // gives 22050.
    status.rate = (static_cast<int>(STATUS_MULTIPLIER.get(format)) + 1) * base
                  / (static_cast<int>(STATUS_DIVISOR.get(format)) + 1);
    const uint32_t bits_reg = rreg(rdev, AUDIO_STATUS_BITS);
    status.status_bits = static_cast<uint8_t>(STATUS_CHANNEL_STATUS.get(bits_reg));
    status.category_code = static_cast<uint8_t>(STATUS_CATEGORY.get(bits_reg));
    return status;
}

// ---- HDMI per encoder ----

void r600_hdmi_enable(drm_encoder* encoder, bool enable)
{
    vazodu_encoder_dig* dig = dig_of(encoder);
    if (!dig || !dig->afmt)
        return;
    vazodu_device* rdev = device_of(encoder);
    // Only families up to RV670 have their routing and control registers written here; for later
    // ones the call just records the state in `enabled`.
    if (rdev->family <= CHIP_RV670) {
        const uint32_t id = to_vazodu_encoder(encoder)->encoder_id;
        const hdmi_route* route = nullptr;
        for (const hdmi_route& r : HDMI_ROUTES)
            if (r.encoder_id == id)
                route = &r;
        // An encoder outside the table is logged but still gets its control register written
        // below, with the fallback value. The DVO1 entry has no routing register, so that step is
        // skipped for it without a message.
        if (!route)
            print_log("Error %s Invalid encoder for HDMI: 0x%X\n", "r600_hdmi_enable", id);
        else if (route->routing.offset)
            set_field(rdev, route->routing, HDMI_ROUTING, enable);
        const uint32_t on = route ? route->control_on : HDMI_CONTROL_ON_UNKNOWN;
        wreg(rdev, HDMI_CONTROL.at(dig->afmt->offset), enable ? on : HDMI_CONTROL_OFF);
    }
    // This flag gates r600_hdmi_buffer_status_changed and r600_hdmi_update_audio_settings, which
    // both do nothing for a block that is not enabled.
    dig->afmt->enabled = enable;
}

void r600_hdmi_set_dto(vazodu_device* rdev, int crtc, unsigned int clock)
{
    // A CRTC without a digital encoder leaves the DTOs and the current selection untouched.
    const int block = dig_block_of_crtc(rdev, crtc);
    if (block < 0)
        return;
    wreg(rdev, DTO[block].phase, R600_DTO_PHASE);
    // The phase is a constant here, so the module alone carries the clock: 148500 is written as
    // 14850000.
    wreg(rdev, DTO[block].module, clock * R600_DTO_MODULE_SCALE);
    wreg(rdev, DTO_SELECT, static_cast<uint32_t>(block));
}

void dce32_set_dto(vazodu_device* rdev, int crtc, unsigned int clock)
{
    const int block = dig_block_of_crtc(rdev, crtc);
    if (block < 0)
        return;
    // The ratio code and the phase must come from the same clock. For 148500 kHz the code is 2,
    // the phase 24000 << 2 = 96000 and the module 148500.
    const uint32_t wallclock = dce32_dto_wallclock_ratio(clock);
    set_field(rdev, DTO[block].control, DTO_WALLCLOCK_RATIO, wallclock);
    wreg(rdev, DTO[block].phase, DCE32_DTO_UNIT << wallclock);
    wreg(rdev, DTO[block].module, clock);
    // Selected last, once the block's phase and module hold the new clock.
    wreg(rdev, DTO_SELECT, static_cast<uint32_t>(block));
}

// The phase grows with the clock so that the DTO's ratio stays below 2.
uint32_t dce32_dto_wallclock_ratio(unsigned int clock)
{
    // Integer division, so the code steps up exactly at 48000, 96000 and 192000 kHz. 3 is the
    // largest code, giving a phase of 192000.
    const uint32_t ratio = clock / DCE32_DTO_UNIT;
    return ratio >= 8 ? 3 : ratio >= 4 ? 2 : ratio >= 2 ? 1 : 0;
}

void r600_hdmi_update_acr(drm_encoder* encoder, long offset, const vazodu_hdmi_acr* acr)
{
    vazodu_device* rdev = device_of(encoder);
    const uint32_t o = static_cast<uint32_t>(offset);
    // The control register sits elsewhere up to RV670. Choosing it here lets one function serve
    // both layouts, while the CTS and N registers are common to them.
    const reg32 control = rdev->family <= CHIP_RV670 ? R600_ACR_PACKET_CONTROL : ACR_PACKET_CONTROL;
    wreg_mask(rdev, control.at(o), 0, ACR_SEND_AND_SOURCE);
    write_acr_fields(rdev, o, acr);
}

void dce32_hdmi_update_acr(drm_encoder* encoder, long offset, const vazodu_hdmi_acr* acr)
{
    vazodu_device* rdev = device_of(encoder);
    const uint32_t o = static_cast<uint32_t>(offset);
    // A plain write that replaces the whole register, where r600_hdmi_update_acr uses a masked
    // one.
    wreg(rdev, ACR_PACKET_CONTROL.at(o), ACR_SEND_AND_SOURCE);
    write_acr_fields(rdev, o, acr);
}

void r600_set_vbi_packet(drm_encoder* encoder, uint32_t offset)
{
    wreg_mask(device_of(encoder), VBI_PACKET_CONTROL.at(offset), 0, VBI_NULL_GC_SEND);
}

void r600_set_avi_packet(vazodu_device* rdev, uint32_t offset, const uint8_t* b, size_t size)
{
    constexpr size_t AVI_BYTES = 17;
    // The highest byte read is b[16], hence 17. A shorter buffer leaves the previous frame and its
    // send bits as they were.
    if (size < AVI_BYTES)
        return;
    const reg32 regs[4] = {AVI_INFO[0].at(offset), AVI_INFO[1].at(offset), AVI_INFO[2].at(offset), AVI_INFO[3].at(offset)};
    r600_write_avi_infoframe(rdev, regs, b);
    wreg_mask(rdev, INFOFRAME_CONTROL1.at(offset), 0, AVI_INFO_LINE_2);
    // Sending is turned on last, after the contents and the line are in place.
    wreg_mask(rdev, INFOFRAME_CONTROL0.at(offset), 0, AVI_INFO_SEND_CONT);
}

// The packed frame: type, version, length, checksum, then the payload; the
// registers take the checksum and payload, with the version in the top byte
// of the last.
void r600_write_avi_infoframe(vazodu_device* rdev, const reg32 regs[4], const uint8_t* b)
{
    auto word = [b](size_t i) {
        // Each byte is widened before its shift; otherwise a byte of 0x80 or more shifted by 24
        // would land in the sign bit of an int.
        return uint32_t(b[i]) | uint32_t(b[i + 1]) << 8 | uint32_t(b[i + 2]) << 16 | uint32_t(b[i + 3]) << 24;
    };
    // Starts at the checksum, b[3]. The type b[0] and length b[2] are not written to any of the
    // four registers.
    wreg(rdev, regs[0], word(3));
    wreg(rdev, regs[1], word(7));
    wreg(rdev, regs[2], word(11));
    wreg(rdev, regs[3], uint32_t(b[15]) | uint32_t(b[16]) << 8 | uint32_t(b[1]) << 24);
}

void r600_set_audio_packet(drm_encoder* encoder, uint32_t offset)
{
    vazodu_device* rdev = device_of(encoder);
    // Read once, changed in four fields and written once, so the register never holds a half-made
    // setting.
    uint32_t v = rreg(rdev, AUDIO_PACKET_CONTROL.at(offset));
    v = AUDIO_SAMPLE_SEND.set(v, 1);
    v = AUDIO_DELAY_EN.set(v, 1);
    v = AUDIO_PACKETS_PER_LINE.set(v, 3);
    v = AUDIO_CHANNEL_SWAP.set(v, 1);
    wreg(rdev, AUDIO_PACKET_CONTROL.at(offset), v);
    wreg_mask(rdev, INFOFRAME_CONTROL0.at(offset), 0, AUDIO_INFO_SEND_CONT_SOURCE);
    set_field(rdev, INFOFRAME_CONTROL1.at(offset), AUDIO_INFO_LINE, 2);
    wreg_mask(rdev, GENERIC_PACKET_CONTROL.at(offset), GENERIC_CLEARED_BITS, 0);
    uint32_t cs = rreg(rdev, IEC60958_CS_3.at(offset));
    // Nested so that both fields go out in the single write below; CS_3 gets channel number 1 and
    // CS_4 number 2.
    cs = IEC_CLOCK_ACCURACY.set(IEC_CHANNEL_NUMBER.set(cs, 1), 0);
    wreg(rdev, IEC60958_CS_3.at(offset), cs);
    set_field(rdev, IEC60958_CS_4.at(offset), IEC_CHANNEL_NUMBER, 2);
}

void dce32_set_audio_packet(drm_encoder* encoder, uint32_t offset)
{
    vazodu_device* rdev = device_of(encoder);
    wreg(rdev, AUDIO_PACKET_CONTROL.at(offset), DCE32_AUDIO_PACKET);
    wreg(rdev, DCE32_AUDIO_PACKET_CONTROL2.at(offset), DCE32_AUDIO_PACKET2);
    // The two infoframe control registers also hold the AVI bits set by r600_set_avi_packet, so
    // they get masked writes, while the packet controls above are replaced whole.
    wreg_mask(rdev, INFOFRAME_CONTROL0.at(offset), 0, DCE32_AUDIO_INFO_SEND_CONT);
    wreg_mask(rdev, INFOFRAME_CONTROL1.at(offset), 0, DCE32_AUDIO_INFO_LINE_2);
}

void r600_set_mute(drm_encoder* encoder, uint32_t offset, bool mute)
{
    set_field(device_of(encoder), GC.at(offset), GC_AVMUTE, mute);
}

// ---- DCE3.2 audio endpoint ----

void dce32_hdmi_write_speaker_allocation(drm_encoder* encoder, const uint8_t* sadb, int count)
{
    r600_audio_write_speaker_allocation(encoder, 0, SPEAKER_ALLOCATION, sadb, count, false);
}

void dce32_dp_write_speaker_allocation(drm_encoder* encoder, const uint8_t* sadb, int count)
{
    r600_audio_write_speaker_allocation(encoder, 0, SPEAKER_ALLOCATION, sadb, count, true);
}

// The DCE4 endpoint keeps the same layout at its own registers.
void r600_audio_write_speaker_allocation(drm_encoder* encoder, uint32_t pin_offset, uint32_t reg, const uint8_t* sadb,
                                         int count, bool dp)
{
    const field connection = dp ? SPEAKER_DP_CONNECTION : SPEAKER_HDMI_CONNECTION;
    const field other = dp ? SPEAKER_HDMI_CONNECTION : SPEAKER_DP_CONNECTION;
    vazodu_device* rdev = device_of(encoder);
    uint32_t v = vazodu_audio_endpoint_read(rdev, pin_offset, reg);
    // Clears the other connection type as well as the old allocation, so an endpoint last used for
    // HDMI does not keep that bit when it turns to DP, or the reverse.
    v &= ~(SPEAKER_ALLOCATION_BITS.mask() | other.mask());
    v |= connection.mask();
    // Without a speaker block: front left and right, and LFE.
    constexpr uint32_t STEREO_LFE = 5;
    // Only the first byte of the block is used, and `sadb` is not read at all when `count` is 0.
    v |= SPEAKER_ALLOCATION_BITS.make(count ? sadb[0] : STEREO_LFE);
    vazodu_audio_endpoint_write(rdev, pin_offset, reg, v);
}

// One register per coding type: the descriptor with the most channels, and
// for PCM the stereo rates of all of its descriptors.
void r600_audio_write_sads(drm_encoder* encoder, uint32_t pin_offset, uint32_t lpcm_register, uint32_t register_step,
                           const cea_sad* sads, int count)
{
    vazodu_device* rdev = device_of(encoder);
    for (const sad_register& row : SAD_REGISTERS) {
        // Reset for each row and written even when no descriptor matches, so a format the current
        // display lacks is cleared from its register.
        uint32_t value = 0;
        uint32_t stereo_rates = 0;
        // Below any real count, so that a descriptor whose channel field is 0 is still taken.
        int best_channels = -1;
        for (int i = 0; i < count; ++i) {
            const cea_sad& sad = sads[i];
            if (sad.format != row.coding_type)
                continue;
            if (sad.channels > best_channels) {
                value = SAD_CHANNELS.make(sad.channels) | SAD_RATES.make(sad.freq) | SAD_BYTE2.make(sad.byte2);
                best_channels = sad.channels;
            }
            // Formats other than PCM stop at their first descriptor; only PCM goes on through the
            // list. PCM descriptors with channel fields 1 and 7 give the value of the second and
            // the rates of both as stereo rates.
            if (sad.format != CODING_TYPE_PCM)
                break;
            stereo_rates |= sad.freq;
        }
        // Turns the row's distance from the first row into the caller's register spacing. A row 8
        // bytes on lands at lpcm_register + 8 with a step of 4, and at lpcm_register + 2 with a
        // step of 1.
        const uint32_t reg = (row.reg - SAD_REGISTERS[0].reg) / 4 * register_step + lpcm_register;
        vazodu_audio_endpoint_write(rdev, pin_offset, reg, value | SAD_STEREO_RATES.make(stereo_rates));
    }
}

void dce32_write_sad_regs(drm_encoder* encoder, const cea_sad* sads, int count)
{
    // With the table's own first register and a step of 4, each row maps back to its own address.
    r600_audio_write_sads(encoder, 0, SAD_REGISTERS[0].reg, 4, sads, count);
}

// ---- buffer status ----

bool r600_hdmi_buffer_status_changed(drm_encoder* encoder)
{
    vazodu_encoder_dig* dig = dig_of(encoder);
    if (!dig || !dig->afmt || !dig->afmt->enabled)
        return false;
    const bool filled = AUDIO_BUFFER_STATUS.get(rreg(device_of(encoder), HDMI_STATUS.at(dig->afmt->offset)));
    const bool changed = filled != dig->afmt->last_buffer_filled_status;
    // Looking consumes the change: a second call returns false until the status flips again.
    dig->afmt->last_buffer_filled_status = filled;
    return changed;
}

// ---- audio format changes ----

void r600_hdmi_update_audio_settings(drm_encoder* encoder)
{
    vazodu_encoder_dig* dig = dig_of(encoder);
    if (!dig || !dig->afmt || !dig->afmt->enabled)
        return;
    vazodu_device* rdev = device_of(encoder);
    const uint32_t o = dig->afmt->offset;
    const vazodu_audio_pin status = r600_audio_status(rdev);

    hdmi_audio_infoframe frame;
    // Both steps that can fail come before the first register write, so on an error the block
    // keeps its previous infoframe.
    if (hdmi_audio_infoframe_init(&frame) < 0) {
        print_log("DRM Error failed to setup audio infoframe\n");
        return;
    }
    frame.channels = static_cast<uint8_t>(status.channels);
    uint8_t b[AUDIO_INFOFRAME_BYTES];
    if (hdmi_audio_infoframe_pack(&frame, b, sizeof b) < 0) {
        print_log("DRM Error failed to pack audio infoframe\n");
        return;
    }

    const uint32_t packet = rreg(rdev, AUDIO_PACKET_CONTROL.at(o));
    if (AUDIO_PACKET_BIT12.get(packet))
        wreg(rdev, AUDIO_PACKET_CONTROL.at(o), AUDIO_PACKET_BIT12.set(packet, 0));
    set_field(rdev, HDMI_CONTROL.at(o), HDMI_ERROR_ACK, 1);
    // Repetition is turned off before the two content registers change, and the send and update
    // bits are set only after both are written.
    set_field(rdev, INFOFRAME_CONTROL0.at(o), AUDIO_INFO_CONT, 0);
    wreg(rdev, AUDIO_INFO0.at(o), uint32_t(b[3]) | uint32_t(b[4]) << 8 | uint32_t(b[5]) << 16 | uint32_t(b[6]) << 24);
    wreg(rdev, AUDIO_INFO1.at(o), uint32_t(b[7]) | uint32_t(b[8]) << 8 | uint32_t(b[9]) << 16 | uint32_t(b[11]) << 24);
    wreg(rdev, INFOFRAME_CONTROL0.at(o), rreg(rdev, INFOFRAME_CONTROL0.at(o)) | AUDIO_INFO_SEND_UPDATE);
}

void r600_audio_update_hdmi(vazodu_device* rdev)
{
    vazodu_audio_pin& pin = rdev->mode_info.audio.pin[0];
    const vazodu_audio_pin now = r600_audio_status(rdev);
    const bool changed = now.channels != pin.channels || now.rate != pin.rate
                         || now.bits_per_sample != pin.bits_per_sample || now.status_bits != pin.status_bits
                         || now.category_code != pin.category_code;
    // Copies the five compared fields one by one, because assigning the whole status would
    // overwrite the pin's other members with zeros.
    if (changed) {
        pin.channels = now.channels;
        pin.rate = now.rate;
        pin.bits_per_sample = now.bits_per_sample;
        pin.status_bits = now.status_bits;
        pin.category_code = now.category_code;
    }
    for (drm_encoder* e : list_range<drm_encoder, &drm_encoder::head>(&rdev->ddev->mode_config.encoder_list)) {
        // After a format change every digital encoder is updated and its buffer status is not
        // looked at, so the stored status stays as it was for that pass.
        if (vazodu_encoder_is_digital(e) && (changed || r600_hdmi_buffer_status_changed(e)))
            r600_hdmi_update_audio_settings(e);
    }
}

void r600_hdmi_clear_audio_packet_bit12(drm_encoder* encoder)
{
    vazodu_encoder_dig* dig = dig_of(encoder);
    // Unlike the update functions, this one does not require the block to be enabled.
    if (!dig || !dig->afmt)
        return;
    set_field(device_of(encoder), AUDIO_PACKET_CONTROL.at(dig->afmt->offset), AUDIO_PACKET_BIT12, 0);
}

// ---- set-up ----

// The audio core's tables get this generation's register slots, then the
// core sets up the pins.
int r600_audio_init(vazodu_device* rdev)
{
    // This table gets no speaker allocation or descriptor slot here; only the two DCE3.2 tables
    // do.
    vazodu_audio_r600_hdmi_ops.get_pin = r600_audio_get_pin;
    vazodu_audio_r600_hdmi_ops.set_dto = r600_hdmi_set_dto;
    vazodu_audio_r600_hdmi_ops.update_acr = r600_hdmi_update_acr;
    vazodu_audio_r600_hdmi_ops.set_vbi_packet = r600_set_vbi_packet;
    vazodu_audio_r600_hdmi_ops.set_avi_packet = r600_set_avi_packet;
    vazodu_audio_r600_hdmi_ops.set_audio_packet = r600_set_audio_packet;
    vazodu_audio_r600_hdmi_ops.set_mute = r600_set_mute;
    vazodu_audio_r600_hdmi_ops.dpms = r600_hdmi_enable;

    // Shares the pin, VBI, AVI, mute and dpms functions with the R600 table; the DTO, ACR and
    // audio packet have DCE3.2 versions.
    vazodu_audio_ops& dce32_hdmi = vazodu_audio_dce32_hdmi_ops;
    dce32_hdmi.get_pin = r600_audio_get_pin;
    dce32_hdmi.write_sad_regs = dce32_write_sad_regs;
    dce32_hdmi.write_speaker_allocation = dce32_hdmi_write_speaker_allocation;
    dce32_hdmi.set_dto = dce32_set_dto;
    dce32_hdmi.update_acr = dce32_hdmi_update_acr;
    dce32_hdmi.set_vbi_packet = r600_set_vbi_packet;
    dce32_hdmi.set_avi_packet = r600_set_avi_packet;
    dce32_hdmi.set_audio_packet = dce32_set_audio_packet;
    dce32_hdmi.set_mute = r600_set_mute;
    dce32_hdmi.dpms = r600_hdmi_enable;

    // The DP table uses the same DTO and audio packet functions as HDMI, but gets no ACR, VBI,
    // mute or dpms slot here.
    vazodu_audio_ops& dce32_dp = vazodu_audio_dce32_dp_ops;
    dce32_dp.get_pin = r600_audio_get_pin;
    dce32_dp.write_sad_regs = dce32_write_sad_regs;
    dce32_dp.write_speaker_allocation = dce32_dp_write_speaker_allocation;
    dce32_dp.set_dto = dce32_set_dto;
    dce32_dp.set_avi_packet = r600_set_avi_packet;
    dce32_dp.set_audio_packet = dce32_set_audio_packet;

    for (vazodu_audio_basic_ops* basic : {&vazodu_audio_r600_basic_ops, &vazodu_audio_dce32_basic_ops})
        *basic = {mmio_endpoint_read, mmio_endpoint_write, r600_audio_enable};

    // Has to follow the assignments above, since the core's tables must be filled before it sets
    // up the pins.
    vazodu_audio_init(rdev);
    return 0;
}

void r600_audio_fini(vazodu_device* rdev)
{
    vazodu_audio_fini(rdev);
}
