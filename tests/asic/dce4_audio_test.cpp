// HDMI and DP audio of the DCE4 displays on the cypress board's model: the
// registers each slot of the DCE4 tables leaves in the model, the DTO
// phases, the descriptors from a sink's SADs, the controller enable and the
// dpms steps with and without an audio sink.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "asic/evergreen/hdmi.h"
#include "asic/evergreen/hdmi_regs.h"
#include "display/audio.h"
#include "display/vazodu_mode.h"
#include "framework/drm/edid/drm_eld.h"
#include "framework/drm/modeset/drm_mode_config.h"
#include "host/lib/heap.h"
#include "sim/monitor/edid_eeprom.h"
#include "tests/display/output_objects.h"

namespace {

using namespace evergreen_hdmi;

constexpr uint32_t BLOCK = 0xC00;   // the second AFMT block

using model_test::audio_edid;

// Each test gets a fresh fixture, so a booted model and an AFMT block with its initial state. The
// tests call the driver functions directly and then read the registers back through gpu.
class Dce4Audio : public model_test::output_objects {
protected:
    void SetUp() override
    {
        // The boot comes first because the audio setup works on the device it creates;
        // ControllerEnable later takes its pin from that setup.
        boot_outputs("cypress", CHIP_CYPRESS);
        vazodu_audio_init(rdev.get());
    }

    vazodu_encoder* encoder(uint32_t devices, vazodu_afmt_block* block) { return digital_encoder(devices, block); }

    // The encoders are handed a pointer to this block, which lets a test read back the state a
    // dpms step leaves in it.
    vazodu_afmt_block afmt{false, BLOCK, false, 1};
};

// One register per coding type: the descriptor with the most channels (the
// first of equals), and for LPCM the rates of every LPCM descriptor on top.
TEST_F(Dce4Audio, DescriptorsFromTheSinksSads)
{
    vazodu_encoder* e = encoder(ATOM_DEVICE_DFP1_SUPPORT, &afmt);
    const uint32_t lpcm = SAD_REGISTER_LPCM, ac3 = SAD_REGISTER_LPCM + 4;
    const cea_sad sads[] = {
        {1, 1, 0x07, 0x07},   // LPCM 2 channels, 32-48 kHz
        {1, 7, 0x60, 0x05},   // LPCM 8 channels, 88.2-96 kHz
        {2, 5, 0x07, 0x50},   // AC-3, 6 channels
        {2, 7, 0x07, 0x60},   // a second AC-3: not used
    };
    evergreen_write_sad_regs(&e->base, sads, 4);
    // From the top byte down: 0x67 is the rates of both LPCM entries (0x07 | 0x60), then 0x05,
    // 0x60 and 7 come from the 8-channel entry alone.
    EXPECT_EQ(gpu->get(reg32{lpcm}), 0x67056007u);
    // The word is built from the first AC-3 entry (5, 0x07, 0x50) although the second names more
    // channels. The top byte stays 0 because rates are merged for LPCM only.
    EXPECT_EQ(gpu->get(reg32{ac3}), 0x00500705u);
    // With a count of 0 the registers must be cleared, or the words of the previous sink would
    // remain.
    evergreen_write_sad_regs(&e->base, sads, 0);
    for (uint32_t reg : {lpcm, ac3, 0x5FB8u})
        EXPECT_EQ(gpu->get(reg32{reg}), 0u) << std::hex << reg;
}

TEST_F(Dce4Audio, DtoPhaseFollowsThePixelClock)
{
    struct dto_case {
        unsigned clock;
        uint32_t phase, code;
    };
    // The phase is the highest of 48000, 96000 and 192000 that does not exceed the clock, and
    // 24000 below them all. So 47999 falls to 24000, while 297000 stays at 192000.
    constexpr dto_case cases[] = {{47999, 24000, 0}, {48000, 48000, 1}, {96000, 96000, 2}, {192000, 192000, 3},
                                  {297000, 192000, 3}};
    // The seed shows which bits the update owns: 0xF0 must survive every case, while bit 3 must be
    // cleared and the low bits replaced by the code.
    wreg(rdev.get(), DCCG_AUDIO_DTO0_CNTL, 0xF0 | 0x8);
    for (const dto_case& c : cases) {
        evergreen_hdmi_set_dto(rdev.get(), 2, c.clock);
        EXPECT_EQ(gpu->get(DCCG_AUDIO_DTO0_PHASE), c.phase) << c.clock;
        EXPECT_EQ(gpu->get(DCCG_AUDIO_DTO0_MODULE), c.clock) << c.clock;
        EXPECT_EQ(gpu->get(DCCG_AUDIO_DTO0_CNTL), 0xF0 | c.code) << c.clock;
        EXPECT_EQ(gpu->get(DCCG_AUDIO_DTO_SOURCE), 2u) << c.clock;
    }
}

// The integrated chips' DP DTO runs behind the display clock's divider; a
// code the divider table lacks leaves the clock as given.
TEST_F(Dce4Audio, DpDtoOnIntegratedChips)
{
    struct dp_case {
        uint32_t family, flags, code, module;
    };
    constexpr dp_case cases[] = {
        {CHIP_CYPRESS, 0, 32, 600000},            // discrete: no divider
        {CHIP_PALM, VAZODU_IS_IGP, 32, 75000},    // code 32: divider 8
        {CHIP_PALM, VAZODU_IS_IGP, 7, 600000},    // outside 8..127
        {CHIP_PALM, VAZODU_IS_IGP, 0, 600000},
    };
    for (const dp_case& c : cases) {
        // Only the driver's idea of the chip changes here; the model stays the cypress board
        // booted in SetUp.
        rdev->family = c.family;
        rdev->flags = c.family | c.flags;
        gpu->set(DCCG_DISP_CLK_SRCSEL, DP_DTO_DFS_DIVIDER.make(c.code));
        evergreen_dp_set_dto(rdev.get(), 1, 600000);
        // With code 32 the integrated chip gets 600000 / 8 = 75000; the other rows keep 600000.
        EXPECT_EQ(gpu->get(DCCG_AUDIO_DTO1_MODULE), c.module) << c.family << " code " << c.code;
        EXPECT_EQ(gpu->get(DCCG_AUDIO_DTO1_PHASE), DTO_UNIT);
        // The source number 1 appears with 0x10 added, whereas the HDMI DTO test reads back its
        // plain 2.
        EXPECT_EQ(gpu->get(DCCG_AUDIO_DTO_SOURCE), 0x11u);
        EXPECT_EQ(gpu->get(DCCG_AUDIO_DTO1_CNTL) & 0xF, 0x8u);
    }
}

// The steps build on each other: the register is seeded once, and each call starts from what the
// one before left.
TEST_F(Dce4Audio, ControllerEnable)
{
    vazodu_audio_pin* pin = &rdev->mode_info.audio.pin[0];
    gpu->set(AZ_HOT_PLUG_CONTROL, 1u << 26 | 0x3);
    evergreen_audio_enable(rdev.get(), nullptr, 1);
    EXPECT_EQ(gpu->get(AZ_HOT_PLUG_CONTROL), 1u << 26 | 0x3) << "no pin: nothing written";
    evergreen_audio_enable(rdev.get(), pin, 1);
    EXPECT_EQ(gpu->get(AZ_HOT_PLUG_CONTROL), 1u << 31 | 1u << 26 | 1u << 24 | 0x3);
    evergreen_audio_enable(rdev.get(), pin, 0);
    // Disabling clears bit 26 as well, although the seed and not the enable had set it; only the
    // low 0x3 is kept.
    EXPECT_EQ(gpu->get(AZ_HOT_PLUG_CONTROL), 0x3u);
}

TEST_F(Dce4Audio, LatencyAndColourDepth)
{
    vazodu_encoder* e = encoder(ATOM_DEVICE_DFP1_SUPPORT, &afmt);
    vazodu_connector* c = connector(ATOM_DEVICE_DFP1_SUPPORT, audio_edid(), DRM_MODE_CONNECTOR_HDMIA);
    drm_display_mode mode{};
    evergreen_write_latency_fields(&e->base, &c->base, &mode);
    EXPECT_EQ(gpu->get(reg32{LIPSYNC_LATENCY}), 0xFFFFu) << "no latency information";
    c->base.latency_present[1] = true;
    c->base.video_latency[1] = 0x21;
    // The value is wider than its byte on purpose: only 0x34 may reach the register, above the
    // video latency 0x21, giving 0x3421.
    c->base.audio_latency[1] = 0x1234;
    // An interlaced mode selects entry 1 of the latency arrays, the only entry filled in here.
    mode.flags = DRM_MODE_FLAG_INTERLACE;
    evergreen_write_latency_fields(&e->base, &c->base, &mode);
    EXPECT_EQ(gpu->get(reg32{LIPSYNC_LATENCY}), 0x3421u);

    struct depth_case {
        int bpc;
        uint32_t bits;
    };
    constexpr depth_case depths[] = {{10, 0x11000000}, {12, 0x21000000}, {8, 0}, {16, 0}};
    const reg32 control = HDMI_CONTROL.at(BLOCK);
    for (const depth_case& d : depths) {
        // The seed has bits 28, 29 and 24 all set, so a depth must clear stale bits as well as set
        // its own: 10 leaves 0x11000005 and 8 leaves 0x5.
        gpu->set(control, 0x31000005);
        evergreen_set_color_depth(&e->base, BLOCK, d.bpc);
        EXPECT_EQ(gpu->get(control), 0x5u | d.bits) << d.bpc;
    }
}

TEST_F(Dce4Audio, HdmiDpmsBySink)
{
    const reg32 infoframes = HDMI_INFOFRAME_CONTROL0.at(BLOCK), packets = AFMT_AUDIO_PACKET_CONTROL.at(BLOCK);
    vazodu_encoder* plain = encoder(ATOM_DEVICE_DFP2_SUPPORT, nullptr);
    evergreen_hdmi_enable(&plain->base, true);
    EXPECT_EQ(gpu->get(infoframes), 0u) << "no AFMT block: nothing changes";

    vazodu_encoder* e = encoder(ATOM_DEVICE_DFP1_SUPPORT, &afmt);
    // The connector is made for its effect alone: sharing the encoder's device bit ties this audio
    // sink to it.
    connector(ATOM_DEVICE_DFP1_SUPPORT, audio_edid(), DRM_MODE_CONNECTOR_HDMIA);
    evergreen_hdmi_enable(&e->base, true);
    EXPECT_EQ(gpu->get(infoframes), HDMI_INFOFRAMES_WITH_AUDIO);
    EXPECT_TRUE(AFMT_AUDIO_SAMPLE_SEND.get(gpu->get(packets)));
    EXPECT_TRUE(afmt.enabled);
    evergreen_hdmi_enable(&e->base, false);
    EXPECT_EQ(gpu->get(infoframes), 0u);
    EXPECT_FALSE(AFMT_AUDIO_SAMPLE_SEND.get(gpu->get(packets)));
    EXPECT_FALSE(afmt.enabled);

    // This encoder reuses the block just switched off, so the registers start cleared and what is
    // read below comes from this enable.
    vazodu_encoder* quiet = encoder(ATOM_DEVICE_DFP3_SUPPORT, &afmt);
    connector(ATOM_DEVICE_DFP3_SUPPORT, sim::make_test_edid(1), DRM_MODE_CONNECTOR_HDMIA);
    evergreen_hdmi_enable(&quiet->base, true);
    EXPECT_EQ(gpu->get(infoframes), HDMI_INFOFRAMES_AVI) << "a sink without audio gets its infoframe only";
    EXPECT_FALSE(AFMT_AUDIO_SAMPLE_SEND.get(gpu->get(packets)));
}

TEST_F(Dce4Audio, DpDpmsSetsTheSecondaryStream)
{
    vazodu_encoder* e = encoder(ATOM_DEVICE_DFP1_SUPPORT, &afmt);
    vazodu_connector* c = connector(ATOM_DEVICE_DFP1_SUPPORT, audio_edid(), DRM_MODE_CONNECTOR_DisplayPort);
    auto* digital = kzalloc_record<vazodu_connector_digital>();
    c->con_priv = digital;
    struct link_case {
        int clock;
        uint32_t multiple;
    };
    // Both multiples are the link clock over 54000: 162000 gives 3 and 270000 gives 5. No disable
    // comes between the passes, so the second enable must update a stream that is already on.
    for (const link_case& l : {link_case{162000, 3}, link_case{270000, 5}}) {
        digital->dp_clock = l.clock;
        // All ones show that only bits 27:24 are replaced: the results are 0xF3FFFFFF and
        // 0xF5FFFFFF.
        gpu->set(DP_SEC_AUD_N.at(BLOCK), 0xFFFFFFFF);
        evergreen_dp_enable(&e->base, true);
        EXPECT_EQ(gpu->get(DP_SEC_CNTL.at(BLOCK)), DP_SEC_AUDIO);
        EXPECT_EQ(gpu->get(DP_SEC_TIMESTAMP.at(BLOCK)), DP_SEC_TIMESTAMP_MODE);
        EXPECT_EQ(gpu->get(DP_SEC_AUD_N.at(BLOCK)), 0xF0FFFFFFu | l.multiple << 24) << l.clock;
    }
    evergreen_dp_enable(&e->base, false);
    EXPECT_EQ(gpu->get(DP_SEC_CNTL.at(BLOCK)), 0u);
    EXPECT_FALSE(AFMT_AUDIO_SAMPLE_SEND.get(gpu->get(AFMT_AUDIO_PACKET_CONTROL.at(BLOCK))));
}

}  // namespace
