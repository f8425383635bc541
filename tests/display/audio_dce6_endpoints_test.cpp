// The DCE6 and DCE8 audio endpoints of the GPU model, reached through the
// family's endpoint access and the audio layer's endpoint and pin calls:
// which pins are wired to a socket, what a pin keeps, and its enable.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <ostream>

#include "asic/si/audio_regs.h"
#include "device/vazodu.h"
#include "display/audio.h"
#include "display/dp_mst_regs.h"
#include "display/vazodu_mode.h"
#include "framework/drm/modeset/drm_connector.h"
#include "platform/core.h"
#include "asic/si/dce6_audio.h"
#include "framework/drm/edid/drm_eld.h"
#include "framework/drm/modeset/drm_modes.h"
#include "host/lib/list.h"
#include "sim/gpu/audio_dce6.h"
#include "sim/gpu/device.h"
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

// ---- the DCE6 audio operations, judged by what the model's pins hold ----

class Dce6Audio : public Dce6AudioEndpoints {
protected:
    void SetUp() override
    {
        Dce6AudioEndpoints::SetUp();
        for (drm_encoder* e : list_range<drm_encoder, &drm_encoder::head>(&rdev->ddev->mode_config.encoder_list))
            if (vazodu_encoder_is_digital(e))
                if (auto* dig = static_cast<vazodu_encoder_dig*>(to_vazodu_encoder(e)->enc_priv);
                    dig && digs.size() < afmts.size()) {
                    // Outputs the boot left without an audio block get one.
                    if (!dig->afmt) {
                        afmts[digs.size()].offset = dp_mst::DIG_FE_OFFSETS[digs.size()];
                        dig->afmt = &afmts[digs.size()];
                    }
                    dig->pin = nullptr;
                    digs.push_back(dig);
                    encoders.push_back(e);
                }
        ASSERT_GE(digs.size(), 2u);
    }

    void wire(uint32_t pin, uint32_t config)
    {
        b_->gpu().regs().set(sim::gpu::space::audio_endpoint, pin << 8 | PIN_CONFIGURATION, config);
    }

    size_t errors() const
    {
        const std::string log = b_->log();
        size_t n = 0;
        for (size_t at = log.find("No connected audio pins found!"); at != std::string::npos;
             at = log.find("No connected audio pins found!", at + 1))
            ++n;
        return n;
    }

    std::array<vazodu_afmt_block, 2> afmts{};
    std::vector<vazodu_encoder_dig*> digs;
    std::vector<drm_encoder*> encoders;
};

// The first wired pin no output plays; when all are taken, the last wired
// one is shared; with none wired, no pin and one message.
TEST_P(Dce6Audio, PinChoice)
{
    struct pin_case {
        const char* name;
        uint32_t wired;          // pins whose connectivity is not 1
        int taken[2];            // pins the first two outputs play, -1 none
        int expected;            // -1: none
    };
    constexpr pin_case cases[] = {
        {"first wired", 0b000110, {-1, -1}, 1},
        {"next free", 0b000110, {1, -1}, 2},
        {"all taken: the last wired", 0b000110, {1, 2}, 2},
        {"one pin for two outputs", 0b000001, {0, -1}, 0},
        {"none wired", 0, {-1, -1}, -1},
    };
    // Connectivity codes 0, 2 and 3 are wired, 1 is not.
    constexpr uint32_t wired_configs[] = {0x00000000, 0x80000000, 0xC0000000};
    vazodu_audio_state& audio = rdev->mode_info.audio;
    for (const pin_case& c : cases) {
        for (int n = 0; n < audio.num_pins; ++n)
            wire(uint32_t(n), (c.wired >> n) & 1 ? wired_configs[n % 3] : 0x40000000);
        for (size_t i = 0; i < 2; ++i)
            digs[i]->pin = c.taken[i] >= 0 ? &audio.pin[c.taken[i]] : nullptr;
        const size_t before = errors();
        vazodu_audio_pin* got = dce6_audio_get_pin(rdev);
        EXPECT_EQ(got, c.expected >= 0 ? &audio.pin[c.expected] : nullptr) << c.name;
        EXPECT_EQ(errors() - before, c.expected >= 0 ? 0u : 1u) << c.name;
        for (int n = 0; n < audio.num_pins; ++n)
            EXPECT_EQ(audio.pin[n].connected, bool((c.wired >> n) & 1)) << c.name << " pin " << n;
    }
}

// Speaker allocation, descriptors and latency land in the output's own pin;
// the AFMT block selects it; an output without a pin touches nothing.
TEST_P(Dce6Audio, EndpointRegistersOfTheOutputsPin)
{
    vazodu_audio_state& audio = rdev->mode_info.audio;
    drm_encoder* e = encoders[0];
    digs[0]->pin = &audio.pin[1];
    const uint8_t sadb[] = {0x8B};
    dce6_hdmi_write_speaker_allocation(e, sadb, 1);
    sim::gpu::audio_pin_state p = pin(1);
    EXPECT_EQ(p.speaker_allocation, 0x0Bu);
    EXPECT_TRUE(p.hdmi);
    EXPECT_FALSE(p.dp);
    dce6_dp_write_speaker_allocation(e, nullptr, 0);
    p = pin(1);
    EXPECT_EQ(p.speaker_allocation, 5u) << "without a speaker block";
    EXPECT_TRUE(p.dp);
    EXPECT_FALSE(p.hdmi);

    // Two LPCM descriptors (the stereo rates of both, the channels of the
    // larger) and an AC-3 one.
    const cea_sad sads[] = {{1, 1, 0x07, 0x07}, {1, 7, 0x7F, 0x07}, {2, 5, 0x07, 0x50}};
    dce6_write_sad_regs(e, sads, 3);
    p = pin(1);
    EXPECT_EQ(p.descriptors[0], 0x7F077F07u);
    EXPECT_EQ(p.descriptors[1], 0x00500705u);
    EXPECT_EQ(p.descriptors[13], 0u);

    drm_connector connector{};
    drm_display_mode mode{};
    dce6_write_latency_fields(e, &connector, &mode);
    EXPECT_EQ(pin(1).video_latency, 0u) << "no latency information: 0";
    connector.latency_present[1] = true;
    connector.video_latency[1] = 31;
    connector.audio_latency[1] = 40;
    mode.flags = DRM_MODE_FLAG_INTERLACE;
    dce6_write_latency_fields(e, &connector, &mode);
    EXPECT_EQ(pin(1).video_latency, 31u);
    EXPECT_EQ(pin(1).audio_latency, 40u);

    dce6_select_pin(e);
    EXPECT_EQ(AFMT_AUDIO_SRC_SELECT.get(rreg(rdev, AFMT_AUDIO_SRC_CONTROL.at(digs[0]->afmt->offset))), 1u);

    const sim::gpu::audio_pin_state untouched = pin(2);
    dce6_hdmi_write_speaker_allocation(encoders[1], sadb, 1);
    dce6_write_sad_regs(encoders[1], sads, 3);
    dce6_write_latency_fields(encoders[1], &connector, &mode);
    EXPECT_EQ(pin(2).speaker_allocation, untouched.speaker_allocation);
    EXPECT_EQ(pin(2).descriptors, untouched.descriptors);
    EXPECT_EQ(pin(0).descriptors[0], 0u);
}

// The audio clocks: HDMI on DTO 0 at the pixel clock, DP on DTO 1, scaled
// by the display clock's DFS divider from DCE8 on unless its code is invalid.
TEST_P(Dce6Audio, Dtos)
{
    const bool dce8 = GetParam().dce8;
    dce6_hdmi_set_dto(rdev, 3, 148500);
    EXPECT_EQ(rreg(rdev, DCCG_AUDIO_DTO_SOURCE), 3u);
    EXPECT_EQ(rreg(rdev, DCCG_AUDIO_DTO0_PHASE), 24000u);
    EXPECT_EQ(rreg(rdev, DCCG_AUDIO_DTO0_MODULE), 148500u);

    struct dp_case {
        uint32_t divider_code;
        uint32_t module;   // from 600000 kHz
    };
    const dp_case cases[] = {{0, 600000}, {16, dce8 ? 150000u : 600000u}, {127, dce8 ? 9523u : 600000u}};
    const reg32 phase = dce8 ? DCE8_AUDIO_DTO1_PHASE : DCE6_AUDIO_DTO1_PHASE;
    const reg32 module = dce8 ? DCE8_AUDIO_DTO1_MODULE : DCE6_AUDIO_DTO1_MODULE;
    for (const dp_case& c : cases) {
        wreg(rdev, DCE8_DCCG_DISP_CLK_SRCSEL, DP_DTO_DFS_DIVIDER.make(c.divider_code));
        dce6_dp_set_dto(rdev, -1, 600000);
        EXPECT_EQ(rreg(rdev, DCCG_AUDIO_DTO_SOURCE), 0x10u) << c.divider_code;
        EXPECT_EQ(rreg(rdev, phase), 24000u) << c.divider_code;
        EXPECT_EQ(rreg(rdev, module), c.module) << c.divider_code;
    }
}

// The index the family's write puts in the window: the write-enable bit
// and the low byte before DCE8, the register number from DCE8 on.
TEST_P(Dce6Audio, WriteIndex)
{
    const bool dce8 = GetParam().dce8;
    const uint32_t cases[][2] = {{0x25, dce8 ? 0x25u : 0x125u}, {0x225, dce8 ? 0x225u : 0x125u}};
    for (const auto& c : cases) {
        dce6_endpoint_wreg(rdev, ENDPOINT_PIN_STRIDE, c[0], 0);
        EXPECT_EQ(b_->gpu().get(ENDPOINT_INDEX.at(ENDPOINT_PIN_STRIDE)), c[1]) << std::hex << c[0];
    }
}

// The tables the audio core installs for every DCE6 and DCE8 family.
TEST_P(Dce6Audio, TheCoreInstallsTheDce6Tables)
{
    const vazodu_audio_state& audio = rdev->mode_info.audio;
    EXPECT_EQ(audio.hdmi_funcs, &vazodu_audio_dce6_hdmi_ops);
    EXPECT_EQ(audio.dp_funcs, &vazodu_audio_dce6_dp_ops);
    EXPECT_EQ(audio.funcs, &vazodu_audio_dce6_basic_ops);
    EXPECT_EQ(vazodu_audio_dce6_hdmi_ops.get_pin, dce6_audio_get_pin);
    EXPECT_EQ(vazodu_audio_dce6_dp_ops.set_dto, dce6_dp_set_dto);
    EXPECT_EQ(vazodu_audio_dce6_dp_ops.update_acr, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Boards, Dce6Audio, testing::ValuesIn(boards),
                         [](const testing::TestParamInfo<endpoint_case>& info) { return std::string(info.param.board); });

}  // namespace
