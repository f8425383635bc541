// HDMI audio of the R600-class and DCE3.2 displays on the r600 board: the
// slots the start-up hands the audio core, and the registers each slot
// writes as the model holds them.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "asic/common/hdmi_regs.h"
#include "asic/r600/r600.h"
#include "asic/common/r600_audio.h"
#include "display/audio.h"
#include "display/vazodu_mode.h"
#include "framework/drm/core/drm_device.h"
#include "framework/drm/edid/drm_eld.h"
#include "host/lib/list.h"
#include "tests/asic/r600_session.h"

namespace {

using namespace r600_hdmi;

using r600_test::contains;

// Boots the r600 board and picks out one digital encoder, so that the tests can call the audio
// routines directly and read back what the model's registers hold. The tests share no device state
// beyond a boot: each gets its own from SetUp, and a test that swaps a field of the encoder or its
// DIG data puts it back itself, except for the family, which TearDown restores.
class R600Audio : public r600_test::booted_r600 {
protected:
    void SetUp() override
    {
        boot();
        family_ = rdev->family;
        // The loop does not stop at a match, so with several digital encoders the last one in the
        // list is used.
        for (drm_encoder* e : list_range<drm_encoder, &drm_encoder::head>(&rdev->ddev->mode_config.encoder_list))
            if (vazodu_encoder_is_digital(e))
                encoder = e;
        ASSERT_NE(encoder, nullptr) << "the board's DVI output";
        dig = static_cast<vazodu_encoder_dig*>(to_vazodu_encoder(encoder)->enc_priv);
        ASSERT_NE(dig, nullptr);
    }
    void TearDown() override
    {
        // rdev is still null if the boot failed early. The family goes back before the base class
        // tears down, so that the teardown runs with the family the board booted as.
        if (rdev)
            rdev->family = family_;
        booted_r600::TearDown();
    }

    drm_encoder* encoder = nullptr;
    vazodu_encoder_dig* dig = nullptr;
    // The family as booted, kept because HdmiEnablePerEncoder overwrites rdev->family to reach the
    // RV770 path.
    uint32_t family_ = 0;
};

// The start-up fills each generation's table with its register slots.
TEST_F(R600Audio, StartUpFillsTheSlots)
{
    const vazodu_audio_ops& r600 = vazodu_audio_r600_hdmi_ops;
    EXPECT_EQ(r600.set_dto, r600_hdmi_set_dto);
    EXPECT_EQ(r600.update_acr, r600_hdmi_update_acr);
    EXPECT_EQ(r600.set_audio_packet, r600_set_audio_packet);
    // Null slots are part of what is checked: this table has no descriptor writer, and the DCE3.2
    // DP table below has no ACR, mute or dpms routine.
    EXPECT_EQ(r600.write_sad_regs, nullptr);
    EXPECT_EQ(r600.dpms, r600_hdmi_enable);
    const vazodu_audio_ops& hdmi = vazodu_audio_dce32_hdmi_ops;
    EXPECT_EQ(hdmi.set_dto, dce32_set_dto);
    EXPECT_EQ(hdmi.update_acr, dce32_hdmi_update_acr);
    EXPECT_EQ(hdmi.write_speaker_allocation, dce32_hdmi_write_speaker_allocation);
    const vazodu_audio_ops& dp = vazodu_audio_dce32_dp_ops;
    EXPECT_EQ(dp.write_speaker_allocation, dce32_dp_write_speaker_allocation);
    EXPECT_EQ(dp.update_acr, nullptr);
    EXPECT_EQ(dp.set_mute, nullptr);
    EXPECT_EQ(dp.dpms, nullptr);
    EXPECT_EQ(rdev->mode_info.audio.funcs, &vazodu_audio_r600_basic_ops);
    EXPECT_EQ(vazodu_audio_r600_basic_ops.enable, r600_audio_enable);
    EXPECT_EQ(rdev->mode_info.audio.num_pins, 1);
    EXPECT_EQ(r600_audio_get_pin(rdev), &rdev->mode_info.audio.pin[0]);
}

TEST_F(R600Audio, ControllerEnableAndStatus)
{
    vazodu_audio_pin* pin = r600_audio_get_pin(rdev);
    // Bit 27 is set beforehand to show that enabling adds to the register: mask 0x5 lands in bits
    // 24 and 26, bit 31 is the overall enable, and bit 27 survives. A mask of 0 then clears all of
    // them, bit 27 included.
    wreg(rdev, AUDIO_ENABLE, 1u << 27);
    r600_audio_enable(rdev, pin, 0x5);
    EXPECT_EQ(gpu().get(AUDIO_ENABLE), 1u << 31 | 1u << 27 | 1u << 26 | 1u << 24);
    r600_audio_enable(rdev, pin, 0);
    EXPECT_EQ(gpu().get(AUDIO_ENABLE), 0u);

    struct status_case {
        uint32_t format;
        int channels, bits, rate;
    };
    // The low nibble is the channel count less one, the next nibble the sample size, bits 8-10 the
    // rate divisor less one, and bit 14 selects a 44.1 kHz base over 48 kHz. So 0x0137 gives 7 + 1
    // = 8 channels, 24 bits and 48000 / 2 = 24000 Hz.
    for (const status_case& c : {status_case{0x4011, 2, 16, 44100}, status_case{0x0137, 8, 24, 24000},
                                 status_case{0x0070, 1, 16, 48000}}) {
        gpu().set(AUDIO_STATUS_FORMAT, c.format);
        // The low byte, 0x04, comes back as the status bits and the next one, 0x12, as the
        // category code.
        gpu().set(AUDIO_STATUS_BITS, 0x1204);
        const vazodu_audio_pin st = r600_audio_status(rdev);
        EXPECT_EQ(st.channels, c.channels) << std::hex << c.format;
        EXPECT_EQ(st.bits_per_sample, c.bits) << std::hex << c.format;
        EXPECT_EQ(st.rate, c.rate) << std::hex << c.format;
        EXPECT_EQ(st.status_bits, 0x04);
        EXPECT_EQ(st.category_code, 0x12);
    }
    // The third format has sample size nibble 7, which falls back to 16 bits. The message prints
    // the field in place, as 0x70 rather than 7.
    EXPECT_TRUE(contains(s->log_text(), "Error r600_audio_status Unknown bits per sample 0x70, using 16\n"));
}

// The DTO follows the DIG block of the encoder the CRTC drives.
TEST_F(R600Audio, AudioClockDto)
{
    vazodu_crtc* crtc = rdev->mode_info.crtcs[0];
    ASSERT_NE(crtc, nullptr);
    // The DTO routines get only a CRTC index, so the encoder must be linked to that CRTC for them
    // to find its DIG block.
    crtc->encoder = encoder;
    struct dto_case {
        uint32_t clock;
        uint32_t phase, wallclock;
    };
    dig->dig_encoder = 1;
    // The phase is 24000 shifted left by the wallclock ratio, for example 24000 << 3 = 192000 for
    // a 297000 clock, while the module is the clock unchanged.
    for (const dto_case& c : {dto_case{74250, 48000, 1}, dto_case{297000, 192000, 3}, dto_case{25175, 24000, 0},
                              dto_case{148500, 96000, 2}}) {
        dce32_set_dto(rdev, 0, c.clock);
        EXPECT_EQ(gpu().get(DTO[1].phase), c.phase) << c.clock;
        EXPECT_EQ(DTO_WALLCLOCK_RATIO.get(gpu().get(DTO[1].control)), c.wallclock) << c.clock;
        EXPECT_EQ(gpu().get(DTO[1].module), c.clock);
        EXPECT_EQ(gpu().get(DTO_SELECT), 1u);
    }
    dig->dig_encoder = 0;
    // The older routine keeps one fixed phase and scales the module instead: 74250 * 100 =
    // 7425000.
    r600_hdmi_set_dto(rdev, 0, 74250);
    EXPECT_EQ(gpu().get(DTO[0].phase), R600_DTO_PHASE);
    EXPECT_EQ(gpu().get(DTO[0].module), 7425000u);
    EXPECT_EQ(gpu().get(DTO_SELECT), 0u);

    crtc->encoder = nullptr;
    // A working call on DIG block 0 would leave 0 here, as just seen, so a 7 that stays proves
    // nothing was selected.
    gpu().set(DTO_SELECT, 7);
    r600_hdmi_set_dto(rdev, 0, 74250);
    EXPECT_EQ(gpu().get(DTO_SELECT), 7u) << "no encoder, nothing written";
}

// Two LPCM descriptors: the one with more channels, and both rate sets as
// the stereo rates; a coding type without descriptors writes 0.
TEST_F(R600Audio, ShortAudioDescriptorsAndSpeakers)
{
    // All ones beforehand, so that the 0 expected for a coding type without a descriptor can only
    // come from a write.
    for (const sad_register& row : SAD_REGISTERS)
        gpu().set({row.reg}, 0xFFFFFFFF);
    // Each entry is coding type, channels, rates and the type's third byte. For LPCM (type 1) the
    // entry with 7 channels fills the low three bytes, and the top byte is the OR of both rate
    // sets, 0x07 | 0x7F = 0x7F. For type 2 the later entry loses although it has more channels.
    const cea_sad sads[] = {{1, 1, 0x07, 0x07}, {2, 5, 0x05, 0x50}, {1, 7, 0x7F, 0x07}, {2, 7, 0x07, 0x60}};
    dce32_write_sad_regs(encoder, sads, 4);
    EXPECT_EQ(gpu().get({0x71C8}), 7u | 0x7Fu << 8 | 0x07u << 16 | 0x7Fu << 24);
    EXPECT_EQ(gpu().get({0x71CC}), 5u | 0x05u << 8 | 0x50u << 16) << "AC-3: the first match only";
    EXPECT_EQ(gpu().get({0x71D0}), 0u);

    // Starts with the other connection type, a full allocation and an unrelated bit 20. The
    // allocation must be replaced, since 0x7F OR 0x4B would stay 0x7F, and bit 20 must be kept.
    gpu().set({SPEAKER_ALLOCATION}, SPEAKER_DP_CONNECTION.mask() | 0x7F | 1u << 20);
    const uint8_t speakers[] = {0x4B};
    dce32_hdmi_write_speaker_allocation(encoder, speakers, 1);
    EXPECT_EQ(gpu().get({SPEAKER_ALLOCATION}), SPEAKER_HDMI_CONNECTION.mask() | 0x4B | 1u << 20);
    // With a length of 0 there is no allocation byte to use, and the routine falls back to 5.
    dce32_dp_write_speaker_allocation(encoder, speakers, 0);
    EXPECT_EQ(gpu().get({SPEAKER_ALLOCATION}), SPEAKER_DP_CONNECTION.mask() | 5 | 1u << 20);
}

// HDMI on an encoder: routed and switched on up to RV670, only recorded
// from RV770 on.
TEST_F(R600Audio, HdmiEnablePerEncoder)
{
    vazodu_afmt_block block{};
    block.offset = 0;
    vazodu_afmt_block* saved = dig->afmt;
    // The block lives on this test's stack, so the saved pointer has to be back in place before
    // the test returns.
    dig->afmt = &block;
    vazodu_encoder* e = to_vazodu_encoder(encoder);
    const uint32_t id = e->encoder_id;

    e->encoder_id = ENCODER_OBJECT_ID_INTERNAL_KLDSCP_TMDS1;
    r600_hdmi_enable(encoder, true);
    EXPECT_TRUE(HDMI_ROUTING.get(gpu().get(TMDSA_HDMI_ROUTING)));
    EXPECT_EQ(gpu().get(HDMI_CONTROL), 0x101u);
    EXPECT_TRUE(block.enabled);
    r600_hdmi_enable(encoder, false);
    EXPECT_FALSE(HDMI_ROUTING.get(gpu().get(TMDSA_HDMI_ROUTING)));
    EXPECT_EQ(gpu().get(HDMI_CONTROL), 0x100u);
    EXPECT_FALSE(block.enabled);

    // An encoder the routing does not know is logged, but HDMI_CONTROL is still written, so the
    // block ends up switched on.
    e->encoder_id = ENCODER_OBJECT_ID_INTERNAL_UNIPHY;
    r600_hdmi_enable(encoder, true);
    EXPECT_TRUE(contains(s->log_text(), "Error r600_hdmi_enable Invalid encoder for HDMI: 0x1E\n"));
    EXPECT_EQ(gpu().get(HDMI_CONTROL), 0x101u);

    rdev->family = CHIP_RV770;
    // On the older path a disable writes 0x100, so a register that stays 0 shows that path was not
    // taken.
    gpu().set(HDMI_CONTROL, 0);
    r600_hdmi_enable(encoder, false);
    EXPECT_FALSE(block.enabled);
    EXPECT_EQ(gpu().get(HDMI_CONTROL), 0u) << "no register from RV770 on";

    e->encoder_id = id;
    dig->afmt = saved;
}

// The packets of a block at its offset.
TEST_F(R600Audio, PacketsOfABlock)
{
    constexpr uint32_t o = 0x300;
    // The clock, then an N and CTS pair each for 32, 44.1 and 48 kHz. CTS is clock * N / (128 *
    // rate), so 74250 * 6272 / (128 * 44.1) = 82500.
    const vazodu_hdmi_acr acr{74250, 4096, 74250, 6272, 82500, 6144, 74250};
    // CTS goes in from bit 12 up, and the low twelve bits set here must survive the update.
    gpu().set(ACR_32_0.at(o), 0xABC);
    r600_hdmi_update_acr(encoder, o, &acr);
    EXPECT_EQ(gpu().get(R600_ACR_PACKET_CONTROL.at(o)), ACR_SEND_AND_SOURCE) << "RV670 and older";
    EXPECT_EQ(gpu().get(ACR_32_0.at(o)), 74250u << 12 | 0xABC);
    EXPECT_EQ(gpu().get(ACR_44_1.at(o)), 6272u);
    EXPECT_EQ(gpu().get(ACR_48_1.at(o)), 6144u);

    // Three header bytes, the checksum 0x55, then 13 payload bytes. They are packed low byte
    // first, so word 0 is the checksum and bytes 1 to 3, and word 3 holds bytes 12 and 13 with the
    // header's version 2 in its top byte.
    const uint8_t avi[17] = {0x82, 2, 13, 0x55, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
    r600_set_avi_packet(rdev, o, avi, sizeof avi);
    EXPECT_EQ(gpu().get(AVI_INFO[0].at(o)), 0x03020155u);
    EXPECT_EQ(gpu().get(AVI_INFO[3].at(o)), 0x02000D0Cu);
    EXPECT_EQ(gpu().get(INFOFRAME_CONTROL0.at(o)) & 3, 3u);

    r600_set_audio_packet(encoder, o);
    EXPECT_EQ(gpu().get(AUDIO_PACKET_CONTROL.at(o)), 0x04030011u);
    EXPECT_EQ(IEC_CHANNEL_NUMBER.get(gpu().get(IEC60958_CS_4.at(o))), 2u);
    dce32_set_audio_packet(encoder, o);
    EXPECT_EQ(gpu().get(AUDIO_PACKET_CONTROL.at(o)), DCE32_AUDIO_PACKET);
    EXPECT_EQ(gpu().get(DCE32_AUDIO_PACKET_CONTROL2.at(o)), DCE32_AUDIO_PACKET2);

    r600_set_mute(encoder, o, true);
    EXPECT_TRUE(GC_AVMUTE.get(gpu().get(GC.at(o))));
    r600_set_mute(encoder, o, false);
    EXPECT_FALSE(GC_AVMUTE.get(gpu().get(GC.at(o))));
}

// An audio format change: pin 0 takes the controller's format and the
// enabled block sends the audio infoframe again (its test bit cleared, the
// error acknowledged); nothing more while neither the format nor the buffer
// status changes.
TEST_F(R600Audio, AudioFormatChangeSendsTheAudioInfoframeAgain)
{
    vazodu_afmt_block block{};
    block.offset = 0;
    block.enabled = true;
    vazodu_afmt_block* saved = dig->afmt;
    dig->afmt = &block;

    gpu().set(AUDIO_STATUS_FORMAT, 0x4011);   // 2 channels, 16 bits, 44.1 kHz
    gpu().set(AUDIO_PACKET_CONTROL, 0x1001);
    gpu().set(INFOFRAME_CONTROL0, 0x40);
    gpu().set(HDMI_CONTROL, 0x101);
    r600_audio_update_hdmi(rdev);

    // A reference, so the check after the last update sees the pin's new contents.
    const vazodu_audio_pin& pin = rdev->mode_info.audio.pin[0];
    EXPECT_EQ(pin.channels, 2);
    EXPECT_EQ(pin.rate, 44100);
    EXPECT_EQ(pin.bits_per_sample, 16);
    EXPECT_EQ(gpu().get(AUDIO_PACKET_CONTROL), 0x1u) << "bit 12 cleared, the rest kept";
    EXPECT_EQ(gpu().get(HDMI_CONTROL), 0x101u | HDMI_ERROR_ACK.mask());
    EXPECT_EQ(gpu().get(INFOFRAME_CONTROL0), AUDIO_INFO_SEND_UPDATE);
    // Type 0x84, version 1, length 10: checksum 0x70, then channel count - 1.
    EXPECT_EQ(gpu().get(AUDIO_INFO0), 0x0170u);
    // The other payload bytes are zero, so the checksum covers just the header and the channel
    // byte: 0x84 + 0x01 + 0x0A + 0x01 = 0x90, and 0x70 brings the sum to 0x100.
    EXPECT_EQ(gpu().get(AUDIO_INFO1), 0u);

    gpu().set(INFOFRAME_CONTROL0, 0);
    r600_audio_update_hdmi(rdev);
    EXPECT_EQ(gpu().get(INFOFRAME_CONTROL0), 0u) << "no change, nothing sent";
    // The format is unchanged here, so only the buffer status can cause this resend.
    gpu().set(HDMI_STATUS, AUDIO_BUFFER_STATUS.mask());
    r600_audio_update_hdmi(rdev);
    EXPECT_EQ(gpu().get(INFOFRAME_CONTROL0), AUDIO_INFO_SEND_UPDATE) << "the buffer status changed";

    gpu().set(AUDIO_PACKET_CONTROL, 0x1011);
    r600_hdmi_clear_audio_packet_bit12(encoder);
    EXPECT_EQ(gpu().get(AUDIO_PACKET_CONTROL), 0x11u);

    block.enabled = false;
    gpu().set(INFOFRAME_CONTROL0, 0);
    // The low nibble goes from 1 to 3, which makes 4 channels: a real format change, so the
    // silence below is due to the disabled block alone.
    gpu().set(AUDIO_STATUS_FORMAT, 0x4013);
    r600_audio_update_hdmi(rdev);
    EXPECT_EQ(pin.channels, 4) << "the pin follows the format";
    EXPECT_EQ(gpu().get(INFOFRAME_CONTROL0), 0u) << "a disabled block sends nothing";
    dig->afmt = saved;
}

}  // namespace
