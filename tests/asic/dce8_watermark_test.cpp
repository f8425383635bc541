// DCE8 line buffers, watermarks and bit-depth reduction on the bonaire
// board's model: the line buffer and DMIF buffers each CRTC gets by its
// width, the latency watermarks held against a computation of their own in
// the model's arbiter (sets selected in bits 9:8), and the FMT value a sink's
// depth selects.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "asic/cik/cik.h"
#include "asic/cik/regs.h"
#include "asic/evergreen/dce4.h"
#include "asic/ni/dce6_regs.h"
#include "asic/evergreen/display_regs.h"
#include "device/asic.h"
#include "display/atom/object_info.h"
#include "display/atombios_encoder.h"
#include "display/crtc_regs.h"
#include "display/vazodu_mode.h"
#include "framework/drm/modeset/drm_crtc.h"
#include "host/lib/heap.h"
#include "tests/asic/watermark_zero_cases.h"
#include "tests/display/output_objects.h"

namespace {

using namespace cik;
using dce6_disp::DMIF_BUFFERS_ALLOCATION_COMPLETED;
using dce6_disp::dmif_buffer_control;
using dce6_disp::DPG_PIPE_LATENCY_CONTROL;

constexpr uint32_t UNTOUCHED = 0xDEAD;

// The DCE8 memory path worked out in floating point: DCE4's available
// bandwidth (memory, engine and display clock at 32 bytes and 80 %), the
// line fill bounded by the DMIF's 12288 bytes per 2512 display clocks.
double expected_latency(double mclk, double sclk, double disp_clk, double channels, double heads, double width,
                        double active_time)
{
    const double dram = channels * 4 * (mclk / 1000.0) * 0.7;
    const double engine = sclk / 1000.0 * 32 * 0.8;
    const double display = disp_clk / 1000.0 * 32 * 0.8;
    const double available = std::floor(std::min({dram, engine, display}));
    double latency = 2000 + (heads + 1) * std::floor(4096000 / available) + heads * std::floor(512000 / available)
                     + std::floor(40000000.0 / disp_clk);
    const double fill = std::min({std::floor(available / heads), std::floor(12288 / (2512.0 / disp_clk)),
                                  std::floor(disp_clk / 1000.0 * 4)});
    const double line_fill = std::floor(2.0 * width * 4 / (fill / 1000));
    if (line_fill >= active_time)
        latency += line_fill - active_time;
    return latency;
}

class Dce8Watermark : public model_test::output_objects {
protected:
    void SetUp() override
    {
        boot_outputs("bonaire", CHIP_BONAIRE);
        rdev->num_crtc = 6;
        rdev->asic = &ops;
        for (uint32_t i = 0; i < 2; ++i) {
            crtcs[i].crtc_id = int(i);
            crtcs[i].crtc_offset = dce4::CRTC_OFFSETS[i];
            crtcs[i].vsc = crtcs[i].hsc = fixed20_12::make(1);
            set_mode(crtcs[i], 148500, 1920, 2200);
        }
        rdev->pm.current_mclk = 100000;   // 1000 MHz
        rdev->pm.current_sclk = 85000;
        gpu->set(dce6_disp::MC_SHARED_CHMAP, dce6_disp::NOOFCHAN.make(1));   // two channels
        gpu->set(dce4_disp::PRIORITY_A_CNT, UNTOUCHED);
        gpu->set(dce4_disp::PRIORITY_B_CNT, UNTOUCHED);
    }

    static void set_mode(vazodu_crtc& c, int clock, int hdisplay, int htotal)
    {
        c.base.enabled = true;
        c.base.mode.clock = clock;
        c.base.mode.crtc_hdisplay = hdisplay;
        c.base.mode.crtc_htotal = htotal;
    }

    // The latency control of one watermark set, as the model's arbiter holds it.
    uint32_t watermark_set(const vazodu_crtc& c, uint32_t set)
    {
        gpu->set(DCE8_DPG_WATERMARK_MASK_CONTROL.at(c.crtc_offset), DCE8_LATENCY_WATERMARK_MASK.make(set));
        return gpu->read(DPG_PIPE_LATENCY_CONTROL.at(c.crtc_offset));
    }

    vazodu_asic_ops ops{};
    vazodu_crtc crtcs[2]{};
};

// At 148.5 MHz the display clock's 32 bytes per clock, not the DMIF request,
// bound what is available (DCE6 would take 16 bytes a clock); the DMIF's
// refill bounds the line fill. No priority mark is written.
TEST_F(Dce8Watermark, HighDefinitionModeAgainstAnIndependentComputation)
{
    vazodu_crtc& crtc = crtcs[0];
    const uint32_t saved = 0x3;   // bits outside the selection survive
    gpu->set(DCE8_DPG_WATERMARK_MASK_CONTROL, saved);
    dce8_program_watermarks(rdev.get(), &crtc, 5120, 1);
    EXPECT_EQ(crtc.line_time, 13200u);
    const double expected = expected_latency(1000000, 850000, 148500, 2, 1, 1920, 11520);
    EXPECT_NEAR(double(crtc.wm_high), expected, 4.0);
    EXPECT_EQ(crtc.wm_low, crtc.wm_high) << "one clock set without DPM";
    EXPECT_EQ(gpu->get(DCE8_DPG_WATERMARK_MASK_CONTROL), saved) << "the selection is put back";
    EXPECT_EQ(watermark_set(crtc, dce4_disp::WATERMARK_SET_A), crtc.wm_high | 13200u << 16);
    EXPECT_EQ(watermark_set(crtc, dce4_disp::WATERMARK_SET_B), crtc.wm_low | 13200u << 16);
    EXPECT_EQ(crtc.lb_vblank_lead_lines, 3u) << "5120 pixels over 1920";
    EXPECT_EQ(gpu->get(dce4_disp::PRIORITY_A_CNT), UNTOUCHED);
    EXPECT_EQ(gpu->get(dce4_disp::PRIORITY_B_CNT), UNTOUCHED);

    // Two heads share the bandwidth: the line fill takes longer, the
    // watermark grows with it.
    dce8_program_watermarks(rdev.get(), &crtc, 5120, 2);
    EXPECT_NEAR(double(crtc.wm_high), expected_latency(1000000, 850000, 148500, 2, 2, 1920, 11520), 4.0);
}

// What cannot be measured (no pixel clock, width or line, a pixel clock
// whose period rounds to nothing, no memory or engine clock) gets the
// largest watermark in both sets: nothing divides by zero, and the display
// is served as early as the arbiter can.
TEST_F(Dce8Watermark, ZeroTimingsAndClocksGetTheLargestWatermarks)
{
    vazodu_crtc& crtc = crtcs[0];
    for (const watermark_test::zero_case& c : watermark_test::ZERO_CASES) {
        set_mode(crtc, c.clock, c.hdisplay, c.htotal);
        rdev->pm.current_mclk = c.mclk;
        rdev->pm.current_sclk = c.sclk;
        dce8_program_watermarks(rdev.get(), &crtc, 5120, 1);
        EXPECT_EQ(crtc.wm_high, 65535u) << c.name;
        EXPECT_EQ(crtc.wm_low, 65535u) << c.name;
        EXPECT_EQ(watermark_set(crtc, dce4_disp::WATERMARK_SET_A) & 0xFFFF, 65535u) << c.name;
        EXPECT_EQ(watermark_set(crtc, dce4_disp::WATERMARK_SET_B) & 0xFFFF, 65535u) << c.name;
    }
    // No heads or a disabled CRTC: everything 0.
    set_mode(crtc, 148500, 1920, 2200);
    dce8_program_watermarks(rdev.get(), &crtc, 5120, 0);
    EXPECT_EQ(watermark_set(crtc, dce4_disp::WATERMARK_SET_A), 0u);
    crtc.base.enabled = false;
    dce8_program_watermarks(rdev.get(), &crtc, 0, 1);
    EXPECT_EQ(watermark_set(crtc, dce4_disp::WATERMARK_SET_B), 0u);
    EXPECT_EQ(crtc.line_time, 0u);
}

// The line buffer by the mode's width, the DMIF buffers by width and chip.
TEST_F(Dce8Watermark, LineBufferByWidth)
{
    struct lb_case {
        const char* name;
        bool enabled, igp;
        int width;
        uint32_t control, buffers, pixels;
    };
    constexpr lb_case cases[] = {
        {"1919 wide", true, false, 1919, 0x001006B0, 2, 3840},
        {"1920 wide", true, false, 1920, 0x002006B0, 2, 5120},
        {"2559 wide", true, false, 2559, 0x002006B0, 2, 5120},
        {"3840 wide, discrete", true, false, 3840, 0x000006B0, 4, 8192},
        {"3840 wide, integrated", true, true, 3840, 0x000006B0, 2, 8192},
        {"disabled", false, false, 1920, 0x001006B0, 0, 0},
    };
    vazodu_crtc& crtc = crtcs[1];
    for (const lb_case& c : cases) {
        rdev->flags = CHIP_BONAIRE | (c.igp ? VAZODU_IS_IGP : 0);
        set_mode(crtc, 148500, c.width, c.width + 280);
        crtc.base.enabled = c.enabled;
        gpu->set(DCE8_LB_MEMORY_CTRL.at(crtc.crtc_offset), UNTOUCHED);
        EXPECT_EQ(dce8_line_buffer_adjust(rdev.get(), &crtc), c.pixels) << c.name;
        EXPECT_EQ(gpu->get(DCE8_LB_MEMORY_CTRL.at(crtc.crtc_offset)), c.control) << c.name;
        EXPECT_EQ(gpu->get(dmif_buffer_control(1)), DMIF_BUFFERS_ALLOCATION_COMPLETED.mask() | c.buffers) << c.name;
    }
}

// Every CRTC gets its own line buffer (no pairs) and its watermarks with
// the number of heads that are on.
TEST_F(Dce8Watermark, BandwidthUpdatePerCrtc)
{
    rdev->mode_info.mode_config_initialized = true;
    rdev->mode_info.crtcs[0] = &crtcs[0];
    rdev->mode_info.crtcs[1] = &crtcs[1];
    set_mode(crtcs[1], 108000, 1280, 1688);
    cik_bandwidth_update(rdev.get());
    EXPECT_EQ(gpu->get(DCE8_LB_MEMORY_CTRL), 0x002006B0u);
    EXPECT_EQ(gpu->get(DCE8_LB_MEMORY_CTRL.at(dce4::CRTC_OFFSETS[1])), 0x001006B0u);
    EXPECT_EQ(crtcs[0].lb_vblank_lead_lines, 3u);
    EXPECT_EQ(crtcs[1].lb_vblank_lead_lines, 3u) << "3840 pixels over 1280";
    EXPECT_NEAR(double(crtcs[0].wm_high), expected_latency(1000000, 850000, 148500, 2, 2, 1920, 11520), 4.0);
    EXPECT_EQ(watermark_set(crtcs[1], dce4_disp::WATERMARK_SET_A) >> 16, crtcs[1].line_time);
    rdev->mode_info.crtcs[0] = rdev->mode_info.crtcs[1] = nullptr;
}

// The sink's depth picks the reduction; 10-bit sinks are reduced too.
TEST_F(Dce8Watermark, BitDepthReductionBySinkDepth)
{
    vazodu_encoder* encoder = digital_encoder(ATOM_DEVICE_DFP1_SUPPORT, nullptr);
    vazodu_connector* dp = connector(ATOM_DEVICE_DFP1_SUPPORT, model_test::audio_edid(),
                                     DRM_MODE_CONNECTOR_DisplayPort);
    dp->con_priv = kzalloc_record<vazodu_connector_digital>();
    dp->con_priv->dp_sink_type = CONNECTOR_OBJECT_ID_DISPLAYPORT;
    encoder->base.crtc = &crtcs[1].base;
    struct fmt_case {
        uint32_t bpc;
        int dither;
        uint32_t value;
    };
    constexpr fmt_case cases[] = {
        {6, VAZODU_FMT_DITHER_DISABLE, 0x1},   {6, VAZODU_FMT_DITHER_ENABLE, 0xA100},
        {8, VAZODU_FMT_DITHER_DISABLE, 0x11},  {8, VAZODU_FMT_DITHER_ENABLE, 0xE900},
        {10, VAZODU_FMT_DITHER_DISABLE, 0x21}, {10, VAZODU_FMT_DITHER_ENABLE, 0xF100},
        {12, VAZODU_FMT_DITHER_ENABLE, 0},
    };
    const reg32 fmt = dce4::FMT_BIT_DEPTH_CONTROL.at(crtcs[1].crtc_offset);
    const int deep_color = vazodu_deep_color;
    vazodu_deep_color = 1;   // sinks keep their depth past 8 bits
    for (const fmt_case& c : cases) {
        dp->base.display_info.bpc = c.bpc;
        dp->dither = c.dither;
        gpu->set(fmt, UNTOUCHED);
        cik_program_fmt(&encoder->base);
        EXPECT_EQ(gpu->get(fmt), c.value) << c.bpc << " bpc, dither " << c.dither;
    }
    vazodu_deep_color = deep_color;
    // A panel keeps what its BIOS set.
    encoder->active_device = ATOM_DEVICE_LCD1_SUPPORT;
    gpu->set(fmt, UNTOUCHED);
    cik_program_fmt(&encoder->base);
    EXPECT_EQ(gpu->get(fmt), UNTOUCHED);
}

}  // namespace
