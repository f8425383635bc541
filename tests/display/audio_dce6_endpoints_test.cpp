// The DCE6 and DCE8 audio endpoints of the GPU model, reached through the
// family's endpoint access and the audio layer's endpoint and pin calls:
// which pins are wired to a socket, what a pin keeps, and its enable.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>

#include "asic/si/audio_regs.h"
#include "device/vazodu.h"
#include "display/audio.h"
#include "display/dp_mst_regs.h"
#include "display/vazodu_mode.h"
#include "framework/drm/modeset/drm_connector.h"
#include "platform/core.h"
#include "sim/gpu/audio_dce6.h"
#include "tests/device/test_family.h"

namespace {

using namespace dce6_audio;

struct endpoint_case {
    const char* board;
    uint32_t pins;
    uint32_t wired;   // digital sockets of the board: a pin each
    bool dce8;
    const char* lit;  // the output the boot lights
    const char* dark;
};

void PrintTo(const endpoint_case& c, std::ostream* os) { *os << c.board; }

const endpoint_case boards[] = {
    {"tahiti", 6, 3, false, "dp", "hdmi"},
    {"bonaire", 7, 3, true, "edp", "hdmi"},
};

class Dce6AudioEndpoints : public testing::TestWithParam<endpoint_case> {
protected:
    void SetUp() override
    {
        b_ = std::make_unique<test_family::board>(GetParam().board);
        rdev = b_->load();
        ASSERT_NE(rdev, nullptr) << b_->log();
        vazodu_audio_init(rdev);
        ASSERT_EQ(rdev->mode_info.audio.num_pins, int(GetParam().pins));
    }

    sim::gpu::audio_pin_state pin(uint32_t n)
    {
        const std::optional<sim::gpu::audio_pin_state> s = sim::gpu::dce6_audio_pin(b_->gpu(), n);
        EXPECT_TRUE(s.has_value()) << n;
        return s.value_or(sim::gpu::audio_pin_state{});
    }

    vazodu_device* rdev = nullptr;
    std::unique_ptr<test_family::board> b_;
};

// A pin is wired to a socket unless its configuration's connectivity reads
// 1; the driver cannot change that.
TEST_P(Dce6AudioEndpoints, PinConfigurationTellsTheWiredPins)
{
    const endpoint_case& c = GetParam();
    for (uint32_t n = 0; n < c.pins; ++n) {
        const uint32_t offset = rdev->mode_info.audio.pin[n].offset;
        EXPECT_EQ(offset, n * ENDPOINT_PIN_STRIDE);
        const uint32_t config = vazodu_audio_endpoint_read(rdev, offset, PIN_CONFIGURATION);
        EXPECT_EQ(PORT_CONNECTIVITY.get(config) != PORT_NOT_CONNECTED, n < c.wired) << "pin " << n;
        vazodu_audio_endpoint_write(rdev, offset, PIN_CONFIGURATION, 0);
        EXPECT_EQ(vazodu_audio_endpoint_read(rdev, offset, PIN_CONFIGURATION), config) << "read only, pin " << n;
        EXPECT_EQ(pin(n).connected, n < c.wired);
    }
    EXPECT_FALSE(sim::gpu::dce6_audio_pin(b_->gpu(), c.pins).has_value());
}

// The audio layer switches every pin off at start-up and a pin on while an
// output plays it; each pin keeps its own registers.
TEST_P(Dce6AudioEndpoints, EnableAndRegistersPerPin)
{
    const endpoint_case& c = GetParam();
    vazodu_audio_state& audio = rdev->mode_info.audio;
    for (uint32_t n = 0; n < c.pins; ++n)
        EXPECT_FALSE(pin(n).enabled) << n;
    vazodu_audio_enable_pin(rdev, &audio.pin[1], 0xF);
    EXPECT_TRUE(pin(1).enabled);
    EXPECT_FALSE(pin(0).enabled);
    EXPECT_FALSE(pin(2).enabled);

    vazodu_audio_endpoint_write(rdev, audio.pin[1].offset, SPEAKER_ALLOCATION, HDMI_CONNECTION.mask() | 0x0B);
    vazodu_audio_endpoint_write(rdev, audio.pin[1].offset, AUDIO_DESCRIPTOR0, 0x07070701);
    vazodu_audio_endpoint_write(rdev, audio.pin[1].offset, LIPSYNC, AUDIO_LIPSYNC.make(20) | VIDEO_LIPSYNC.make(11));
    const sim::gpu::audio_pin_state p = pin(1);
    EXPECT_TRUE(p.hdmi);
    EXPECT_FALSE(p.dp);
    EXPECT_EQ(p.speaker_allocation, 0x0Bu);
    EXPECT_EQ(p.descriptors[0], 0x07070701u);
    EXPECT_EQ(p.video_latency, 11u);
    EXPECT_EQ(p.audio_latency, 20u);
    EXPECT_EQ(pin(0).speaker_allocation, 0u) << "another pin's window";
    EXPECT_EQ(vazodu_audio_endpoint_read(rdev, audio.pin[0].offset, SPEAKER_ALLOCATION), 0u);

    vazodu_audio_enable_pin(rdev, &audio.pin[1], 0);
    EXPECT_FALSE(pin(1).enabled);
}

// How the index names a register: before DCE8 its low byte, and a data write
// lands only with the write-enable bit; from DCE8 on the whole index, and an
// index past the endpoint's registers names nothing.
TEST_P(Dce6AudioEndpoints, IndexAndWriteEnable)
{
    const bool dce8 = GetParam().dce8;
    const reg32 index = ENDPOINT_INDEX, data = ENDPOINT_DATA;
    struct write_case {
        uint32_t index;
        bool lands;   // at SPEAKER_ALLOCATION
    };
    const write_case cases[] = {
        {SPEAKER_ALLOCATION, dce8},
        {SPEAKER_ALLOCATION | ENDPOINT_INDEX_WRITE_EN.mask(), !dce8},
        {0x200 | SPEAKER_ALLOCATION | ENDPOINT_INDEX_WRITE_EN.mask(), !dce8},
    };
    uint32_t value = 0x10;
    for (const write_case& w : cases) {
        vazodu_audio_endpoint_write(rdev, 0, SPEAKER_ALLOCATION, 0);
        wreg(rdev, index, w.index);
        wreg(rdev, data, ++value);
        EXPECT_EQ(pin(0).speaker_allocation, w.lands ? value : 0u) << std::hex << w.index;
        const bool names_it = !dce8 || w.index < ENDPOINT_REGISTERS;
        EXPECT_EQ(rreg(rdev, data), names_it ? pin(0).speaker_allocation : 0u) << std::hex << w.index;
    }
}

// Any AFMT block plays any pin: a lit output's monitor hears the pin its
// DIG front end's AFMT block selects.
TEST_P(Dce6AudioEndpoints, TheLitOutputsFrontEndSelectsItsPin)
{
    const endpoint_case& c = GetParam();
    auto* connector = static_cast<drm_connector*>(b_->m().display().connector);
    ASSERT_NE(connector, nullptr) << b_->log();
    const auto* dig = static_cast<const vazodu_encoder_dig*>(to_vazodu_encoder(connector->encoder)->enc_priv);
    ASSERT_GE(dig->dig_encoder, 0);
    for (uint32_t fe = 0; fe < dp_mst::DIG_FE_COUNT; ++fe)
        wreg(rdev, AFMT_AUDIO_SRC_CONTROL.at(dp_mst::DIG_FE_OFFSETS[fe]), AFMT_AUDIO_SRC_SELECT.make(fe % c.pins));
    EXPECT_EQ(sim::gpu::dce6_output_audio_pin(b_->gpu(), c.lit), uint32_t(dig->dig_encoder) % c.pins);
    EXPECT_FALSE(sim::gpu::dce6_output_audio_pin(b_->gpu(), c.dark).has_value()) << "no transmitter drives it";
}

INSTANTIATE_TEST_SUITE_P(Boards, Dce6AudioEndpoints, testing::ValuesIn(boards),
                         [](const testing::TestParamInfo<endpoint_case>& info) { return std::string(info.param.board); });

}  // namespace
