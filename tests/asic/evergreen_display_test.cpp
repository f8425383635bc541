// DCE4 display helpers and watermarks on the cypress board's model, reached
// the way the driver reaches it: vblank waits against the model's raster on
// the virtual clock (including a vblank bit that sticks or never comes),
// hot-plug pins, the line-buffer split, and the latency watermarks held
// against a computation of their own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "asic/evergreen/dce4.h"
#include "asic/evergreen/display_regs.h"
#include "device/asic.h"
#include "display/crtc_regs.h"
#include "display/hpd_regs.h"
#include "display/vazodu_mode.h"
#include "host/time.h"
#include "sim/gpu/evergreen/dce4.h"
#include "tests/asic/watermark_zero_cases.h"
#include "tests/display/output_objects.h"

namespace {

using namespace dce4_disp;

// 1024x768 at 65 MHz: 1344 x 806, vblank from line 768.
constexpr uint32_t HTOTAL = 1344, VTOTAL = 806, VBLANK_START = 768, CLOCK_10KHZ = 6500;

class EvergreenDisplay : public model_test::output_objects {
protected:
    void SetUp() override
    {
        boot_outputs("cypress", CHIP_CYPRESS);
        rdev->num_crtc = 6;
        ops.hpd.set_polarity = evergreen_hpd_set_polarity;
        rdev->asic = &ops;
    }

    void run_crtc(int crtc)
    {
        const uint32_t o = dce4::CRTC_OFFSETS[crtc];
        wreg(rdev.get(), dce4::CRTC_H_TOTAL.at(o), HTOTAL - 1);
        wreg(rdev.get(), dce4::CRTC_V_TOTAL.at(o), VTOTAL - 1);
        wreg(rdev.get(), dce4::CRTC_V_BLANK_START_END.at(o), VBLANK_START);
        wreg(rdev.get(), dce4::CRTC_PIXEL_CLOCK.at(o), CLOCK_10KHZ);
        wreg(rdev.get(), dce4::CRTC_CONTROL.at(o), crtc_regs::MASTER_EN.mask());
    }

    // Virtual nanoseconds a wait for vblank takes.
    uint64_t wait_ns(int crtc)
    {
        const uint64_t start = get_time_ns();
        evergreen_wait_for_vblank(rdev.get(), crtc);
        return get_time_ns() - start;
    }

    vazodu_connector* connector(int type, int pin)
    {
        vazodu_connector* c = output_objects::connector(0, {}, type);
        c->hpd.hpd = pin;
        return c;
    }

    vazodu_asic_ops ops{};
};

TEST_F(EvergreenDisplay, VblankWaitEndsAtTheStartOfVblank)
{
    run_crtc(1);
    const uint64_t ns = wait_ns(1);
    EXPECT_TRUE(evergreen_crtc_in_vblank(rdev.get(), 1));
    const uint32_t position = rreg(rdev.get(), dce4::CRTC_STATUS_POSITION.at(dce4::CRTC_OFFSETS[1]));
    EXPECT_EQ(crtc_regs::POSITION_LINE.get(position), VBLANK_START);
    EXPECT_LT(ns, 1'000'000'000ull / 60 * 11 / 10) << "within one frame";
    const uint32_t frames = evergreen_get_vblank_counter(rdev.get(), 1);
    wait_ns(1);
    EXPECT_EQ(evergreen_get_vblank_counter(rdev.get(), 1), frames + 1) << "the next wait takes a whole frame";
    EXPECT_EQ(evergreen_get_vblank_counter(rdev.get(), 6), 0u);
}

TEST_F(EvergreenDisplay, VblankWaitReturnsAtOnceWithoutARunningCrtc)
{
    // The board's boot screen runs on CRTC 0 until it is stopped.
    wreg(rdev.get(), dce4::CRTC_CONTROL.at(dce4::CRTC_OFFSETS[0]), 0);
    EXPECT_EQ(wait_ns(0), 0u) << "master enable clear";
    run_crtc(0);
    EXPECT_EQ(wait_ns(6), 0u) << "no sixth CRTC";
    rdev->num_crtc = 2;
    run_crtc(2);
    EXPECT_EQ(wait_ns(2), 0u) << "beyond the device's CRTC count";
}

// A display whose position stands still ends the wait at the first look;
// a vblank bit that sticks, or never comes while the raster moves, holds the
// caller no longer than the device's timeout.
TEST_F(EvergreenDisplay, VblankWaitIsBounded)
{
    const reg32 status = dce4::CRTC_STATUS.at(0), position = dce4::CRTC_STATUS_POSITION.at(0);
    run_crtc(0);
    gpu->stick(status, crtc_regs::IN_VBLANK.mask(), crtc_regs::IN_VBLANK.mask());
    gpu->stick(position, 0xFFFFFFFF, 770);
    EXPECT_LE(wait_ns(0), 2'000u) << "frozen inside vblank";
    gpu->unstick(position);

    const uint64_t bound = uint64_t(rdev->usec_timeout) * 1000 * 3;
    EXPECT_LE(wait_ns(0), bound) << "vblank bit stuck set";
    gpu->stick(status, crtc_regs::IN_VBLANK.mask(), 0);
    EXPECT_LE(wait_ns(0), bound) << "vblank never comes";
}

TEST_F(EvergreenDisplay, HotPlugPinsFollowTheMonitors)
{
    // cypress: the HDMI monitor on pin 0, nothing on the DVI socket's pin 2.
    vazodu_connector* panel = connector(DRM_MODE_CONNECTOR_eDP, 1);
    connector(DRM_MODE_CONNECTOR_HDMIA, 0);
    connector(DRM_MODE_CONNECTOR_DVII, 2);
    connector(DRM_MODE_CONNECTOR_HDMIA, 7);   // a pin the display lacks: ignored
    constexpr uint32_t BIOS_VALUE = 0x1234;
    wreg(rdev.get(), hpd::DCE4_PINS[1].control, BIOS_VALUE);

    evergreen_hpd_init(rdev.get());
    EXPECT_EQ(gpu->get(hpd::DCE4_PINS[0].control), hpd::CONTROL_ENABLED);
    EXPECT_EQ(gpu->get(hpd::DCE4_PINS[2].control), hpd::CONTROL_ENABLED);
    EXPECT_EQ(gpu->get(hpd::DCE4_PINS[1].control), BIOS_VALUE) << "panels get no hot-plug";
    EXPECT_TRUE(evergreen_hpd_sense(rdev.get(), 0));
    EXPECT_FALSE(evergreen_hpd_sense(rdev.get(), 2));
    EXPECT_FALSE(evergreen_hpd_sense(rdev.get(), 6));
    EXPECT_FALSE(hpd::INT_POLARITY.get(gpu->get(hpd::DCE4_PINS[0].int_control))) << "next event: disconnect";
    EXPECT_TRUE(hpd::INT_POLARITY.get(gpu->get(hpd::DCE4_PINS[2].int_control))) << "next event: connect";

    evergreen_hpd_fini(rdev.get());
    for (int pin : {0, 1, 2})
        EXPECT_EQ(gpu->get(hpd::DCE4_PINS[pin].control), 0u) << "pin " << pin;
    (void)panel;
}

// ---- watermarks ----

// The latency watermark worked out in floating point from the same model of
// the memory path: what the fixed-point code must come close to.
double expected_latency(const dce4_watermark_params& wm)
{
    const double dram = wm.yclk / 1000.0 * wm.dram_channels * 4 * 0.7;
    auto engine = [](double khz) { return 32 * khz / 1000.0 * 0.8; };
    const double available = std::floor(std::min({dram, engine(wm.sclk), engine(wm.disp_clk)}));
    double latency = 2000 + (wm.num_heads + 1) * std::floor(4096000 / available)
                     + wm.num_heads * std::floor(512000 / available) + std::floor(40000000.0 / wm.disp_clk);
    const double fill = std::min(std::floor(available / wm.num_heads), wm.disp_clk / 1000.0 * wm.bytes_per_pixel);
    const double line_fill = 2.0 * wm.src_width * wm.bytes_per_pixel / (fill / 1000);
    if (line_fill >= wm.active_time)
        latency += line_fill - wm.active_time;
    return latency;
}

class Dce4Watermark : public EvergreenDisplay {
protected:
    void SetUp() override
    {
        EvergreenDisplay::SetUp();
        crtc.crtc_id = 0;
        crtc.crtc_offset = 0;
        crtc.base.enabled = true;
        crtc.vsc = crtc.hsc = fixed20_12::make(1);
        crtc.base.mode = mode_1080p();
        rdev->pm.current_mclk = 100000;   // 1000 MHz
        rdev->pm.current_sclk = 85000;
        gpu->set(MC_SHARED_CHMAP, NOOFCHAN.make(1));   // two channels
    }

    static drm_display_mode mode_1080p()
    {
        drm_display_mode m{};
        m.clock = 148500;
        m.crtc_hdisplay = 1920;
        m.crtc_htotal = 2200;
        return m;
    }

    // The latency control of one watermark set, as the arbiter holds it.
    uint32_t watermark_set(uint32_t set)
    {
        gpu->set(arbitration_control(0), LATENCY_WATERMARK_MASK.make(set));
        return gpu->read(latency_control(0));
    }

    vazodu_crtc crtc{};
};

TEST_F(Dce4Watermark, HighDefinitionModeAgainstAnIndependentComputation)
{
    dce4_program_watermarks(rdev.get(), &crtc, 7680, 1);
    // 6 ns pixels: 11520 ns active of a 13200 ns line.
    EXPECT_EQ(crtc.line_time, 13200u);
    dce4_watermark_params wm{};
    wm.dram_channels = 2, wm.yclk = 1000000, wm.sclk = 850000, wm.disp_clk = 148500;
    wm.src_width = 1920, wm.active_time = 11520, wm.blank_time = 1680;
    wm.vsc = fixed20_12::make(1), wm.num_heads = 1, wm.bytes_per_pixel = 4, wm.lb_size = 7680, wm.vtaps = 1;
    const double expected = expected_latency(wm);
    EXPECT_NEAR(double(dce4_latency_watermark(wm)), expected, 4.0);
    EXPECT_NEAR(double(crtc.wm_high), expected, 4.0);
    // Clocks above 1048575 kHz do not wrap the fixed point.
    for (uint32_t khz : {1200000u, 4000000u}) {
        dce4_watermark_params fast = wm;
        fast.yclk = fast.sclk = khz;
        fast.dram_channels = 1;
        EXPECT_NEAR(double(dce4_latency_watermark(fast)), expected_latency(fast), 4.0) << khz;
    }
    EXPECT_EQ(crtc.wm_low, crtc.wm_high) << "one clock set without DPM";
    EXPECT_EQ(watermark_set(WATERMARK_SET_A), crtc.wm_high | 13200u << 16);
    EXPECT_EQ(watermark_set(WATERMARK_SET_B), crtc.wm_low | 13200u << 16);
    EXPECT_EQ(crtc.lb_vblank_lead_lines, 4u);
    // The memory keeps up and two lines hide the latency: no always-on
    // priority, only the mark (the watermark in pixels, in 16s).
    const uint32_t mark = uint32_t(std::lround(crtc.wm_high * 148.5 / 16000));
    EXPECT_NEAR(double(gpu->get(PRIORITY_A_CNT)), double(mark), 1.0);
    EXPECT_EQ(gpu->get(PRIORITY_A_CNT) & ~PRIORITY_MARK.mask(), 0u);
}

TEST_F(Dce4Watermark, PriorityTwoAndLongLines)
{
    rdev->disp_priority = 2;
    crtc.base.mode.crtc_htotal = 12000;   // 72000 ns: the line time saturates
    dce4_program_watermarks(rdev.get(), &crtc, 7680, 1);
    EXPECT_EQ(crtc.line_time, 65535u);
    EXPECT_TRUE(PRIORITY_ALWAYS_ON.get(gpu->get(PRIORITY_A_CNT)));
    EXPECT_TRUE(PRIORITY_ALWAYS_ON.get(gpu->get(PRIORITY_B_CNT)));
}

// What cannot be measured (no pixel clock, width or line, no memory or
// engine clock) is served first and with the largest watermark; nothing
// divides by zero.
TEST_F(Dce4Watermark, ZeroTimingsAndClocksGetTheSafeSettings)
{
    for (const watermark_test::zero_case& c : watermark_test::ZERO_CASES) {
        crtc.base.mode.clock = c.clock;
        crtc.base.mode.crtc_hdisplay = c.hdisplay;
        crtc.base.mode.crtc_htotal = c.htotal;
        rdev->pm.current_mclk = c.mclk;
        rdev->pm.current_sclk = c.sclk;
        dce4_program_watermarks(rdev.get(), &crtc, 7680, 1);
        EXPECT_EQ(crtc.wm_high, 65535u) << c.name;
        EXPECT_EQ(crtc.wm_low, 65535u) << c.name;
        EXPECT_TRUE(PRIORITY_ALWAYS_ON.get(gpu->get(PRIORITY_A_CNT))) << c.name;
        EXPECT_TRUE(PRIORITY_ALWAYS_ON.get(gpu->get(PRIORITY_B_CNT))) << c.name;
    }
    dce4_watermark_params wm{};
    EXPECT_EQ(dce4_latency_watermark(wm), 0u) << "no heads";
    EXPECT_FALSE(dce4_available_share_ok(wm));
}

TEST_F(Dce4Watermark, LineBufferSplitByFamily)
{
    struct split_case {
        uint32_t family;
        bool enabled;
        int crtc;
        uint32_t pixels, split;
        bool dmif;
    };
    constexpr split_case cases[] = {
        {CHIP_CEDAR, true, 0, 7680, 0, false},
        {CHIP_CYPRESS, true, 1, 7680, 4, false},
        {CHIP_BARTS, true, 1, 8192, 4, true},
        {CHIP_SUMO, true, 0, 7680, 0, true},
        {CHIP_BARTS, false, 0, 0, 0, true},
    };
    for (const split_case& c : cases) {
        rdev->family = c.family;
        crtc.crtc_id = c.crtc;
        crtc.crtc_offset = dce4::CRTC_OFFSETS[c.crtc];
        crtc.base.enabled = c.enabled;
        gpu->set(dmif_buffer_control(uint32_t(c.crtc)), 0xDEAD);
        EXPECT_EQ(dce4_line_buffer_split(rdev.get(), &crtc, &crtc.base.mode, &crtc.base.mode), c.pixels) << c.family;
        EXPECT_EQ(gpu->get(LB_MEMORY_SPLIT.at(crtc.crtc_offset)), c.split) << c.family;
        const uint32_t dmif = gpu->get(dmif_buffer_control(uint32_t(c.crtc)));
        EXPECT_EQ(dmif, c.dmif ? (DMIF_BUFFERS_ALLOCATION_COMPLETED.mask() | c.enabled) : 0xDEADu) << c.family;
    }

    // A disabled CRTC: both sets and priorities off.
    crtc.crtc_id = 0, crtc.crtc_offset = 0;
    dce4_program_watermarks(rdev.get(), &crtc, 0, 1);
    EXPECT_EQ(watermark_set(WATERMARK_SET_A), 0u);
    EXPECT_EQ(watermark_set(WATERMARK_SET_B), 0u);
    EXPECT_EQ(gpu->get(PRIORITY_A_CNT), PRIORITY_OFF.mask());
    EXPECT_EQ(gpu->get(PRIORITY_B_CNT), PRIORITY_OFF.mask());
}

// Buffers that never report their allocation hold the split for the
// device's timeout, no longer.
TEST_F(Dce4Watermark, DmifAllocationThatNeverCompletes)
{
    rdev->family = CHIP_BARTS;
    sim::gpu::withhold_dmif_allocation(*gpu);
    const uint64_t start = get_time_ns();
    EXPECT_EQ(dce4_line_buffer_split(rdev.get(), &crtc, &crtc.base.mode, &crtc.base.mode), 8192u);
    const uint64_t ns = get_time_ns() - start;
    EXPECT_GE(ns, uint64_t(rdev->usec_timeout) * 1000);
    EXPECT_LE(ns, uint64_t(rdev->usec_timeout) * 1000 * 3);
}

}  // namespace
