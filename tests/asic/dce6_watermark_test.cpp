// DCE6 line buffers and watermarks on the aruba board's model: the line
// buffer and DMIF buffers a CRTC gets, and the latency watermarks and
// priority marks held against a computation of their own, as the model's
// arbiter keeps them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "asic/evergreen/display_regs.h"
#include "asic/evergreen/evergreen.h"
#include "asic/ni/ni.h"
#include "asic/ni/dce6.h"
#include "asic/ni/dce6_regs.h"
#include "device/asic.h"
#include "display/crtc_regs.h"
#include "display/vazodu_mode.h"
#include "sim/gpu/evergreen/dce4.h"
#include "tests/asic/watermark_zero_cases.h"
#include "tests/display/output_objects.h"

namespace {

using namespace dce6_disp;
using dce4_disp::PRIORITY_A_CNT;
using dce4_disp::PRIORITY_ALWAYS_ON;
using dce4_disp::PRIORITY_B_CNT;
using dce4_disp::PRIORITY_MARK;
using dce4_disp::PRIORITY_OFF;
using dce4_disp::LATENCY_WATERMARK_MASK;

// The DCE6 memory path worked out in floating point: what the fixed-point
// code must come close to.
double expected_latency(const dce4_watermark_params& wm)
{
    const double dram = wm.dram_channels * 4 * (wm.yclk / 1000.0) * 0.7;
    const double data_return = wm.sclk / 1000.0 * 32 * 0.8;
    const double dmif = std::min(std::floor(wm.disp_clk / 1000.0 * 16), std::floor(wm.sclk / 1000.0 * 32)) * 0.8;
    const double available = std::floor(std::min({dram, data_return, dmif}));
    const double heads = wm.num_heads;
    double latency = 2000 + (heads + 1) * std::floor(4096000 / available) + heads * std::floor(512000 / available)
                     + std::floor(40000000.0 / wm.disp_clk);
    const double fill = std::min({std::floor(available / heads), std::floor(12288 / (2512.0 / wm.disp_clk)),
                                  std::floor(wm.disp_clk / 1000.0 * wm.bytes_per_pixel)});
    const double line_fill = std::floor(2.0 * wm.src_width * wm.bytes_per_pixel / (fill / 1000));
    if (line_fill >= wm.active_time)
        latency += line_fill - wm.active_time;
    return latency;
}

class Dce6Watermark : public model_test::output_objects {
protected:
    void SetUp() override
    {
        boot_outputs("aruba", CHIP_ARUBA);
        rdev->num_crtc = 6;
        rdev->asic = &ops;
        crtc.crtc_id = 0;
        crtc.crtc_offset = 0;
        crtc.base.enabled = true;
        crtc.vsc = crtc.hsc = fixed20_12::make(1);
        crtc.base.mode.clock = 148500;
        crtc.base.mode.crtc_hdisplay = 1920;
        crtc.base.mode.crtc_htotal = 2200;
        rdev->pm.current_mclk = 100000;   // 1000 MHz
        rdev->pm.current_sclk = 85000;
        gpu->set(dce4_disp::MC_SHARED_CHMAP, dce4_disp::NOOFCHAN.make(1));   // two channels
    }

    // The latency control of one watermark set, as the model's arbiter holds it.
    uint32_t watermark_set(uint32_t set)
    {
        gpu->set(DPG_PIPE_ARBITRATION_CONTROL3, LATENCY_WATERMARK_MASK.make(set));
        return gpu->read(DPG_PIPE_LATENCY_CONTROL);
    }

    static dce4_watermark_params params_1080p()
    {
        dce4_watermark_params wm{};
        wm.dram_channels = 2, wm.yclk = 1000000, wm.sclk = 850000, wm.disp_clk = 148500;
        wm.src_width = 1920, wm.active_time = 11520, wm.blank_time = 1680;
        wm.vsc = fixed20_12::make(1), wm.num_heads = 1, wm.bytes_per_pixel = 4, wm.lb_size = 8192, wm.vtaps = 1;
        wm.dce6 = true;
        return wm;
    }

    vazodu_asic_ops ops{};
    vazodu_crtc crtc{};
};

// At 148.5 MHz the DMIF's 16 bytes per display clock, not the engine's 32,
// limit the fetch.
TEST_F(Dce6Watermark, HighDefinitionModeAgainstAnIndependentComputation)
{
    dce6_program_watermarks(rdev.get(), &crtc, 8192, 1);
    EXPECT_EQ(crtc.line_time, 13200u);
    const dce4_watermark_params wm = params_1080p();
    const double expected = expected_latency(wm);
    EXPECT_NEAR(double(dce4_latency_watermark(wm)), expected, 4.0);
    EXPECT_NEAR(double(crtc.wm_high), expected, 4.0);
    EXPECT_EQ(crtc.wm_low, crtc.wm_high) << "one clock set without DPM";
    EXPECT_EQ(dce4_available_bandwidth(wm), 1900u);
    EXPECT_EQ(watermark_set(dce4_disp::WATERMARK_SET_A), crtc.wm_high | 13200u << 16);
    EXPECT_EQ(watermark_set(dce4_disp::WATERMARK_SET_B), crtc.wm_low | 13200u << 16);
    EXPECT_EQ(crtc.lb_vblank_lead_lines, 5u);
    const uint32_t mark = uint32_t(std::lround(crtc.wm_high * 148.5 / 16000));
    EXPECT_NEAR(double(gpu->get(PRIORITY_A_CNT)), double(mark), 1.0);
    EXPECT_EQ(gpu->get(PRIORITY_A_CNT) & ~PRIORITY_MARK.mask(), 0u);
    // DCE4's arbiter is not where DCE6 keeps its sets.
    gpu->set(dce4_disp::arbitration_control(0), LATENCY_WATERMARK_MASK.make(1));
    EXPECT_EQ(gpu->read(dce4_disp::latency_control(0)), 0u);
}

// Always-on priority when the memory for display, the fetch or the line
// buffer cannot keep up, or when asked for; the line time and the
// watermarks stop at 65535.
TEST_F(Dce6Watermark, PriorityWhereTheMemoryCannotKeepUp)
{
    struct priority_case {
        const char* name;
        uint32_t mclk, sclk, lb_size;
        int disp_priority, htotal;
        bool always_on;
        uint32_t line_time;
    };
    constexpr priority_case cases[] = {
        {"keeps up", 100000, 85000, 8192, 0, 2200, false, 13200},
        {"slow engine keeps up", 100000, 5000, 8192, 0, 2200, false, 13200},
        {"memory for display", 10000, 85000, 8192, 0, 2200, true, 13200},
        {"line buffer of two lines", 100000, 5000, 4096, 0, 2200, true, 13200},
        {"asked for", 100000, 85000, 8192, 2, 2200, true, 13200},
        {"long line", 100000, 85000, 8192, 0, 12000, false, 65535},
    };
    for (const priority_case& c : cases) {
        rdev->pm.current_mclk = c.mclk;
        rdev->pm.current_sclk = c.sclk;
        rdev->disp_priority = c.disp_priority;
        crtc.base.mode.crtc_htotal = c.htotal;
        dce6_program_watermarks(rdev.get(), &crtc, c.lb_size, 1);
        EXPECT_EQ(crtc.line_time, c.line_time) << c.name;
        EXPECT_LE(crtc.wm_high, 65535u) << c.name;
        EXPECT_EQ(bool(PRIORITY_ALWAYS_ON.get(gpu->get(PRIORITY_A_CNT))), c.always_on) << c.name;
        EXPECT_EQ(bool(PRIORITY_ALWAYS_ON.get(gpu->get(PRIORITY_B_CNT))), c.always_on) << c.name;
        EXPECT_EQ(watermark_set(dce4_disp::WATERMARK_SET_A) >> 16, c.line_time) << c.name;
    }
}

// What cannot be measured (no pixel clock, width or line, no memory or
// engine clock, a display clock past the fixed point's DMIF period) is
// served first and with the largest watermark; nothing divides by zero.
TEST_F(Dce6Watermark, ZeroTimingsAndClocksGetTheSafeSettings)
{
    for (const watermark_test::zero_case& c : watermark_test::ZERO_CASES) {
        crtc.base.mode.clock = c.clock;
        crtc.base.mode.crtc_hdisplay = c.hdisplay;
        crtc.base.mode.crtc_htotal = c.htotal;
        rdev->pm.current_mclk = c.mclk;
        rdev->pm.current_sclk = c.sclk;
        dce6_program_watermarks(rdev.get(), &crtc, 8192, 1);
        EXPECT_EQ(crtc.wm_high, 65535u) << c.name;
        EXPECT_EQ(crtc.wm_low, 65535u) << c.name;
        EXPECT_TRUE(PRIORITY_ALWAYS_ON.get(gpu->get(PRIORITY_A_CNT))) << c.name;
        EXPECT_TRUE(PRIORITY_ALWAYS_ON.get(gpu->get(PRIORITY_B_CNT))) << c.name;
    }
    dce4_watermark_params wm = params_1080p();
    wm.disp_clk = 30000000;   // 2512 clocks round to no time at all
    EXPECT_NEAR(double(dce4_latency_watermark(wm)), expected_latency(wm), 4.0);
    wm.num_heads = 0;
    EXPECT_EQ(dce4_latency_watermark(wm), 0u) << "no heads";
    EXPECT_FALSE(dce4_available_share_ok(wm));
}

TEST_F(Dce6Watermark, LineBufferAndDmifBuffers)
{
    struct lb_case {
        const char* name;
        bool enabled, partner;
        int crtc;
        uint32_t pixels, config, buffers;
    };
    constexpr lb_case cases[] = {
        {"shared", true, true, 1, 8192, 0, 1},
        {"alone", true, false, 2, 16384, 0x200000, 2},
        {"disabled", false, true, 3, 0, 0, 0},
        {"disabled alone", false, false, 0, 0, 0, 0},
    };
    for (const lb_case& c : cases) {
        crtc.crtc_id = c.crtc;
        crtc.crtc_offset = dce4::CRTC_OFFSETS[c.crtc];
        crtc.base.enabled = c.enabled;
        gpu->set(LB_MEMORY_CTRL.at(crtc.crtc_offset), 0xDEAD);
        const drm_display_mode* partner = c.partner ? &crtc.base.mode : nullptr;
        EXPECT_EQ(dce6_line_buffer_adjust(rdev.get(), &crtc, &crtc.base.mode, partner), c.pixels) << c.name;
        EXPECT_EQ(gpu->get(LB_MEMORY_CTRL.at(crtc.crtc_offset)), c.config) << c.name;
        EXPECT_EQ(gpu->get(dmif_buffer_control(uint32_t(c.crtc))),
                  DMIF_BUFFERS_ALLOCATION_COMPLETED.mask() | c.buffers) << c.name;
    }

    // A disabled CRTC: both sets and priorities off.
    crtc.crtc_id = 0, crtc.crtc_offset = 0;
    crtc.base.enabled = false;
    dce6_program_watermarks(rdev.get(), &crtc, 0, 1);
    EXPECT_EQ(watermark_set(dce4_disp::WATERMARK_SET_A), 0u);
    EXPECT_EQ(watermark_set(dce4_disp::WATERMARK_SET_B), 0u);
    EXPECT_EQ(gpu->get(PRIORITY_A_CNT), PRIORITY_OFF.mask());
    EXPECT_EQ(gpu->get(PRIORITY_B_CNT), PRIORITY_OFF.mask());
}

TEST_F(Dce6Watermark, SiMemoryChannels)
{
    const uint32_t channels[16] = {1, 2, 4, 8, 3, 6, 10, 12, 16, 1, 1, 1, 1, 1, 1, 1};
    for (uint32_t code = 0; code < 16; ++code) {
        gpu->set(MC_SHARED_CHMAP, NOOFCHAN.make(code));
        EXPECT_EQ(si_get_number_of_dram_channels(rdev.get()), channels[code]) << code;
    }
}

TEST(Dce6WatermarkTable, ArubaUsesTheDce6Code)
{
    EXPECT_EQ(trinity_asic_ops.display.bandwidth_update, si_bandwidth_update);
}

}  // namespace
