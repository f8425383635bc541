// The display audio layer with recording slots in place of a family's
// register code: the ACR rows, the DFS divider codes, pins shared by two
// outputs, and the HDMI and DP mode-set sequences in their order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "display/audio.h"
#include "display/vazodu_mode.h"
#include "framework/drm/edid/drm_eld.h"
#include "framework/drm/modeset/drm_mode_config.h"
#include "host/lib/heap.h"
#include "sim/monitor/edid_eeprom.h"
#include "tests/display/output_objects.h"

namespace {

// Runs the audio layer against ops tables whose slots append a short string to one shared list. A
// test compares the whole list with the expected one, which fixes the steps, their arguments and
// their order together. The mode-set slots hold the driver's own HDMI and DP functions, so the
// sequence comes from the driver and only the hardware writes are replaced. The list outlives each
// test, so the fixture empties it once its device is up. The ACR and divider tests are plain value
// checks and need no device.
std::vector<std::string> calls;

void rec(const std::string& s) { calls.push_back(s); }

const vazodu_audio_ops recording_hdmi = {
    .select_pin = [](drm_encoder*) { rec("select_pin"); },
    .get_pin = nullptr,
    .write_latency_fields = [](drm_encoder*, drm_connector*, const drm_display_mode*) { rec("latency"); },
    .write_sad_regs = [](drm_encoder*, const cea_sad*, int n) { rec("sads " + std::to_string(n)); },
    .write_speaker_allocation = [](drm_encoder*, const uint8_t*, int n) { rec("speakers " + std::to_string(n)); },
    .set_dto = [](vazodu_device*, int, unsigned int clock) { rec("dto " + std::to_string(clock)); },
    .update_acr = [](drm_encoder*, long, const vazodu_hdmi_acr* acr) { rec("acr " + std::to_string(acr->n_44_1khz)); },
    .set_vbi_packet = [](drm_encoder*, uint32_t) { rec("vbi"); },
    .set_color_depth = [](drm_encoder*, uint32_t, int bpc) { rec("bpc " + std::to_string(bpc)); },
    .set_avi_packet = [](vazodu_device*, uint32_t, const uint8_t* b, size_t n) {
        // Byte 0 is the infoframe type, 130 = 0x82 for AVI, and the length of 17 is 4 header bytes
        // plus 13 of payload.
        rec("avi " + std::to_string(b[0]) + " " + std::to_string(n));
    },
    .set_audio_packet = [](drm_encoder*, uint32_t) { rec("audio_packet"); },
    .set_mute = [](drm_encoder*, uint32_t, bool mute) { rec(mute ? "mute" : "unmute"); },
    .mode_set = vazodu_audio_hdmi_mode_set,
    .dpms = nullptr,
};

vazodu_audio_ops recording_dp()
{
    // Only the mode-set slot differs from the HDMI table, so a step missing from the DP list was
    // left out by the DP sequence, not by an empty slot.
    vazodu_audio_ops ops = recording_hdmi;
    ops.mode_set = vazodu_audio_dp_mode_set;
    return ops;
}

const vazodu_audio_basic_ops recording_basic = {
    .endpoint_rreg = nullptr,
    .endpoint_wreg = nullptr,
    .enable = [](vazodu_device*, vazodu_audio_pin* pin, uint8_t mask) {
        rec("enable " + std::to_string(pin->id) + " " + std::to_string(mask));
    },
};

using model_test::audio_edid;

class Audio : public model_test::output_objects {
protected:
    void SetUp() override
    {
        boot_outputs("cypress", CHIP_CYPRESS);
        // Cleared after the boot, so neither an earlier test nor the boot itself can leave entries
        // in the list.
        calls.clear();
    }

    // Hides the base's function of the same name, hence the qualified call. All encoders made here
    // share the one afmt block.
    vazodu_encoder* digital_encoder(uint32_t devices) { return output_objects::digital_encoder(devices, &afmt); }

    // The clock is in kHz: 1344 x 806 pixels at 65000 give about 60 Hz. The tests change the clock
    // and keep the timings.
    static drm_display_mode mode_1024x768(int clock)
    {
        drm_display_mode m{};
        m.clock = clock;
        m.hdisplay = 1024, m.hsync_start = 1048, m.hsync_end = 1184, m.htotal = 1344;
        m.vdisplay = 768, m.vsync_start = 771, m.vsync_end = 777, m.vtotal = 806;
        return m;
    }

    vazodu_afmt_block afmt{true, 0x10, false, 0};
};

TEST(AudioAcr, TableRowsAndComputedRows)
{
    const vazodu_hdmi_acr r74 = vazodu_audio_calc_acr(74250);
    EXPECT_EQ(r74.n_44_1khz, 6272);
    EXPECT_EQ(r74.cts_44_1khz, 82500);
    const vazodu_hdmi_acr r65 = vazodu_audio_calc_acr(65000);
    // N / CTS equals 128 x rate / clock. For 32 kHz, 4096000 / 65000000 reduces to 512 / 8125, and
    // eight times that is 4096 / 65000.
    EXPECT_EQ(r65.n_32khz, 4096);
    EXPECT_EQ(r65.cts_32khz, 65000);
    EXPECT_EQ(r65.n_48khz, 6144);
    EXPECT_EQ(r65.cts_48khz, 65000);
    // 44.1 kHz: 5644800 / 65000000 reduces to 3528 / 40625, doubled to
    // reach N >= 5644.
    EXPECT_EQ(r65.n_44_1khz, 7056);
    EXPECT_EQ(r65.cts_44_1khz, 81250);
}

TEST(AudioDfs, DividerCodes)
{
    struct dfs_case {
        uint32_t code, divider;
    };
    // Both ends of each range: steps of 25 from code 8, of 50 from 64 and of 100 from 96, so 95
    // gives 1600 + 31 x 50 = 3150. Codes below 8 or above 127 give 0.
    constexpr dfs_case cases[] = {{7, 0}, {8, 200}, {63, 1575}, {64, 1600}, {95, 3150}, {96, 3200}, {127, 6300}, {128, 0}};
    for (const dfs_case& c : cases)
        EXPECT_EQ(vazodu_audio_decode_dfs_div(c.code), c.divider) << c.code;
}

TEST_F(Audio, SharedPinStaysOnWhileAnotherOutputUsesIt)
{
    rdev->mode_info.audio.funcs = &recording_basic;
    rdev->mode_info.mode_config_initialized = true;
    vazodu_audio_pin pin{};
    pin.id = 2;
    vazodu_encoder* a = digital_encoder(ATOM_DEVICE_DFP1_SUPPORT);
    vazodu_encoder* b = digital_encoder(ATOM_DEVICE_DFP2_SUPPORT);
    static_cast<vazodu_encoder_dig*>(a->enc_priv)->pin = &pin;
    static_cast<vazodu_encoder_dig*>(b->enc_priv)->pin = &pin;

    // Two encoders hold the pin, so a zero mask must not reach the enable slot.
    vazodu_audio_enable_pin(rdev.get(), &pin, 0);
    EXPECT_TRUE(calls.empty()) << "the other output still plays through it";
    // A non-zero mask goes through even while the pin is shared; only switching off is held back.
    vazodu_audio_enable_pin(rdev.get(), &pin, 0xF);
    // With one holder left, the same zero mask is now written. The encoder being switched off may
    // still hold the pin itself.
    static_cast<vazodu_encoder_dig*>(b->enc_priv)->pin = nullptr;
    vazodu_audio_enable_pin(rdev.get(), &pin, 0);
    EXPECT_EQ(calls, (std::vector<std::string>{"enable 2 15", "enable 2 0"}));
    vazodu_audio_enable_pin(rdev.get(), nullptr, 0);
    EXPECT_EQ(calls.size(), 2u);
}

TEST_F(Audio, HdmiModeSetSequence)
{
    vazodu_encoder* e = digital_encoder(ATOM_DEVICE_DFP1_SUPPORT);
    e->audio = &recording_hdmi;
    connector(ATOM_DEVICE_DFP1_SUPPORT, audio_edid(), DRM_MODE_CONNECTOR_HDMIA);
    vazodu_crtc crtc{};
    crtc.bpc = 10;
    // The 10 in the expected "bpc 10" comes from this crtc. The second encoder below is given
    // none, and 8 is recorded for it.
    e->base.crtc = &crtc.base;
    drm_display_mode m = mode_1024x768(74250);
    vazodu_audio_mode_set(&e->base, &m);
    // Mute comes first and unmute last, so the packets and clocks change while the output is
    // silent. The 6272 is the 44.1 kHz N of the 74250 row.
    EXPECT_EQ(calls, (std::vector<std::string>{"mute", "speakers 3", "sads 1", "latency", "dto 74250", "vbi", "bpc 10",
                                               "acr 6272", "audio_packet", "select_pin", "avi 130 17", "unmute"}));

    // A monitor without audio gets its colour depth and infoframe only.
    calls.clear();
    vazodu_encoder* quiet = digital_encoder(ATOM_DEVICE_DFP2_SUPPORT);
    quiet->audio = &recording_hdmi;
    connector(ATOM_DEVICE_DFP2_SUPPORT, sim::make_test_edid(1), DRM_MODE_CONNECTOR_HDMIA);
    vazodu_audio_mode_set(&quiet->base, &m);
    EXPECT_EQ(calls, (std::vector<std::string>{"bpc 8", "avi 130 17"}));
}

TEST_F(Audio, DpModeSetSequence)
{
    // The encoder keeps a pointer to this table, so it must outlive the mode set.
    const vazodu_audio_ops dp = recording_dp();
    vazodu_encoder* e = digital_encoder(ATOM_DEVICE_DFP1_SUPPORT);
    e->audio = &dp;
    connector(ATOM_DEVICE_DFP1_SUPPORT, audio_edid(), DRM_MODE_CONNECTOR_DisplayPort);
    vazodu_crtc crtc{};
    e->base.crtc = &crtc.base;
    rdev->clock.vco_freq = 60000;
    drm_display_mode m = mode_1024x768(65000);
    vazodu_audio_mode_set(&e->base, &m);
    // The DTO clock follows the VCO frequency, 60000 x 10, and not the mode's 65000. Mute, VBI,
    // colour depth and ACR belong to the HDMI sequence alone.
    EXPECT_EQ(calls, (std::vector<std::string>{"speakers 3", "sads 1", "latency", "dto 600000", "audio_packet",
                                               "select_pin", "avi 130 17"}));

    // The DCE3.2 DP table has no mode-set step: nothing happens.
    calls.clear();
    e->audio = &vazodu_audio_dce32_dp_ops;
    vazodu_audio_mode_set(&e->base, &m);
    EXPECT_TRUE(calls.empty());
}

}  // namespace
