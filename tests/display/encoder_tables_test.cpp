// The encoder commands through the boards' BIOS tables on the GPU model: the
// DIG front end and transmitter the commands program (cypress), what the
// monitor then shows, DP training through the encoder service before DCE4
// (rs780), and DAC load detection through the comparator and scratch 0
// (r600).
#include <gtest/gtest.h>

#include <memory>

#include "display/atom/atom.h"
#include "display/atom/atom_bytecode.h"
#include "display/atombios_dig.h"
#include "display/atombios_encoder.h"
#include "display/crtc_regs.h"
#include "display/dig_regs.h"
#include "display/dp_mst_regs.h"
#include "display/vazodu_mode.h"
#include "framework/drm/modeset/drm_connector.h"
#include "sim/gpu/device.h"
#include "tests/device/test_family.h"

namespace {

using namespace dig;

class EncoderTables : public ::testing::Test {
protected:
    void load(const char* board)
    {
        b = std::make_unique<test_family::board>(board);
        rdev = b->load();
        ASSERT_NE(rdev, nullptr) << b->log();
    }
    uint32_t reg(reg32 r) { return b->gpu().regs().get(r); }

    std::unique_ptr<test_family::board> b;
    vazodu_device* rdev = nullptr;
};

TEST_F(EncoderTables, DigFrontEndAndTransmitterFollowTheCommands)
{
    load("cypress");
    // The take-over lit the first output with a mode (here the DisplayPort
    // monitor: this family reads no clocks, so the HDMI monitor's modes fail
    // the pixel-clock limit); the commands below leave it as it is.
    const std::string dp_lit = b->gpu().monitor_signal("dp");
    vazodu_encoder_dig dig{};
    dig.dig_encoder = 0;
    vazodu_encoder enc{};
    enc.base.dev = rdev->ddev;
    enc.encoder_id = ENCODER_OBJECT_ID_INTERNAL_UNIPHY;
    enc.enc_priv = &dig;
    enc.pixel_clock = 65000;

    atombios_dig_encoder_setup(&enc.base, ATOM_ENCODER_CMD_SETUP, 0);
    const uint32_t fe = reg(DIG_FE_CONFIG);
    EXPECT_EQ(FE_ENABLE.get(fe), 1u);
    EXPECT_EQ(FE_MODE.get(fe), uint32_t(ATOM_ENCODER_MODE_DVI)) << "no connector: a DVI encoder";
    EXPECT_EQ(FE_LANES.get(fe), 4u);
    EXPECT_EQ(FE_BPC.get(fe), 2u);

    atombios_dig_transmitter_setup(&enc.base, ATOM_TRANSMITTER_ACTION_ENABLE, 0, 0);
    uint32_t tx = reg(TX_CONTROL);
    EXPECT_EQ(TX_ENABLE.get(tx) & TX_OUTPUT.get(tx), 1u);
    EXPECT_EQ(TX_LANES.get(tx), 4u);
    EXPECT_EQ(TX_FE.get(tx), 0u);
    EXPECT_EQ(reg(TX_SYMBOL_CLOCK), 6500u);
    atombios_dig_transmitter_setup(&enc.base, ATOM_TRANSMITTER_ACTION_SETUP_VSEMPH, 0, 0x0A);
    EXPECT_EQ(reg(TX_LANE_SET), 0x0A0A0A0Au);

    // The CRTC the front end takes (the CRTC code's routing) running
    // 1024x768 at 65 MHz: the HDMI socket's monitor shows it as DVI.
    using namespace ::dce4;
    const uint32_t o = CRTC_OFFSETS[1];
    auto& regs = b->gpu().regs();
    {
        auto lock = b->gpu().model_lock();
        regs.set(dp_mst::DIG_FE_CNTL, FE_SOURCE_SELECT.make(1));
        regs.set(CRTC_H_TOTAL.at(o), 1343);
        regs.set(CRTC_V_TOTAL.at(o), 805);
        regs.set(CRTC_PIXEL_CLOCK.at(o), 6500);
        regs.set(VIEWPORT_SIZE.at(o), crtc_regs::VIEWPORT_X.make(1024) | crtc_regs::VIEWPORT_Y.make(768));
        regs.set(CRTC_CONTROL.at(o), crtc_regs::MASTER_EN.mask());
    }
    EXPECT_EQ(b->gpu().monitor_signal("hdmi"), "1024x768@60 dvi crtc 1");
    EXPECT_EQ(b->gpu().monitor_signal("dp"), dp_lit) << "another transmitter";

    atombios_dig_transmitter_setup(&enc.base, ATOM_TRANSMITTER_ACTION_DISABLE, 0, 0);
    EXPECT_EQ(TX_OUTPUT.get(reg(TX_CONTROL)), 0u);
    EXPECT_EQ(b->gpu().monitor_signal("hdmi"), "no signal");
    ASSERT_TRUE(b->gpu().unplug_monitor("hdmi"));
    EXPECT_EQ(b->gpu().monitor_signal("hdmi"), "none");
}

TEST_F(EncoderTables, DisplayPortFrontEndClocksItsCrtc)
{
    // A DisplayPort front end's PLL runs at the link rate: DIG control gives
    // the CRTC the front end takes the pixel clock it sends, on set-up and
    // on video on, and leaves a DVI front end's CRTC to the pixel PLL.
    load("cypress");
    const uint32_t fe = 1, crtc = 2;
    auto& regs = b->gpu().regs();
    {
        auto lock = b->gpu().model_lock();
        regs.set(dp_mst::DIG_FE_CNTL.at(dp_mst::DIG_FE_OFFSETS[fe]), FE_SOURCE_SELECT.make(crtc));
    }
    const reg32 clock = ::dce4::CRTC_PIXEL_CLOCK.at(::dce4::CRTC_OFFSETS[crtc]);
    struct case_ {
        uint8_t action, mode;
        uint16_t clock;
        uint32_t expected;
    };
    constexpr case_ cases[] = {
        {ATOM_ENCODER_CMD_SETUP, ATOM_ENCODER_MODE_DVI, 6500, 0},
        {ATOM_ENCODER_CMD_SETUP, ATOM_ENCODER_MODE_DP, 6500, 6500},
        {ATOM_ENCODER_CMD_DP_VIDEO_ON, ATOM_ENCODER_MODE_DP_MST, 14850, 14850},
    };
    for (const case_& c : cases) {
        uint8_t block[8] = {uint8_t(c.clock), uint8_t(c.clock >> 8), uint8_t(fe << 4), c.action, c.mode, 2, 2, 0};
        ASSERT_EQ(atom_execute_table(rdev->mode_info.atom_context, atom::CMD_SET_CLOCKS_RATIO, block, sizeof block), 0);
        EXPECT_EQ(reg(clock), c.expected) << int(c.action) << " " << int(c.mode);
    }
    EXPECT_EQ(FE_LANES.get(reg(DIG_FE_CONFIG.at(dp_mst::DIG_FE_OFFSETS[fe]))), 2u);
}

// Before DCE4 the DP encoder service trains through the DIG block its
// config names: start sends pattern 1, select picks 1 or 2, complete ends
// the pattern; a sink-type query leaves the patterns alone.
TEST_F(EncoderTables, DpServiceTrainsTheDigBeforeDce4)
{
    load("rs780");
    struct case_ {
        uint8_t config, action, pattern;
        uint32_t fe0, fe1;   // the training patterns after the call
    };
    constexpr case_ cases[] = {
        {0, 2, 0, 1, 0},
        {1, 2, 0, 1, 1},
        {0, 4, 1, 2, 1},
        {1, 4, 0, 2, 1},
        {1, 1, 0, 2, 1},
        {0, 3, 0, 0, 1},
        {1, 3, 0, 0, 0},
    };
    for (const case_& c : cases) {
        uint8_t block[8] = {0x1B, 0x3C, c.config, c.action, 0xEE, c.pattern, 0, 0};
        ASSERT_EQ(atom_execute_table(rdev->mode_info.atom_context, atom::CMD_DP_ENCODER_SERVICE, block, sizeof block), 0);
        EXPECT_EQ(FE_TRAINING.get(reg(DIG_FE_CONFIG.at(dp_mst::DIG_FE_OFFSETS[0]))), c.fe0)
            << int(c.config) << " " << int(c.action);
        EXPECT_EQ(FE_TRAINING.get(reg(DIG_FE_CONFIG.at(dp_mst::DIG_FE_OFFSETS[1]))), c.fe1)
            << int(c.config) << " " << int(c.action);
        EXPECT_EQ(block[4], 0) << "status";
    }
}

TEST_F(EncoderTables, DacLoadDetectionFollowsTheMonitor)
{
    load("r600");
    vazodu_encoder_dac dac{};
    vazodu_encoder enc{};
    enc.base.dev = rdev->ddev;
    enc.encoder_id = ENCODER_OBJECT_ID_INTERNAL_KLDSCP_DAC1;
    enc.devices = ATOM_DEVICE_CRT1_SUPPORT;
    enc.enc_priv = &dac;
    vazodu_connector connector{};
    connector.base.dev = rdev->ddev;
    connector.devices = ATOM_DEVICE_CRT1_SUPPORT;

    EXPECT_EQ(atombios_dac_helper_ops.detect(&enc.base, &connector.base), connector_status_connected);
    ASSERT_TRUE(b->gpu().unplug_monitor("vga"));
    EXPECT_EQ(atombios_dac_helper_ops.detect(&enc.base, &connector.base), connector_status_disconnected);

    // A TV-only encoder has nothing the comparator can tell.
    enc.devices = 0;
    EXPECT_EQ(atombios_dac_helper_ops.detect(&enc.base, &connector.base), connector_status_unknown);
}

}  // namespace
