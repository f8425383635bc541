// SI's clock slots on tahiti's model: both video PLLs relocked through their
// bypass (the VCE PLL's registers in the SMC's space), a zero clock leaving
// them bypassed (only the VCE PLL asleep), a PLL that never acknowledges
// failing with -110 after about a second; the info request's whitelist, the
// reference clock's straps, the latched clock counter and the sensor.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "asic/evergreen/evergreen.h"
#include "asic/ni/ni.h"
#include "asic/si/si.h"
#include "host/time.h"
#include "sim/gpu/thermal.h"
#include "sim/gpu/video.h"
#include "tests/asic/si_fixture.h"

namespace {

constexpr uint32_t UPLL_CNTL = 0x634, UPLL_CNTL2 = 0x638, UPLL_CNTL3 = 0x63C, UPLL_CNTL4 = 0x644;
constexpr uint32_t VCEPLL_CNTL = 0xC0030600, VCEPLL_CNTL2 = 0xC0030601, VCEPLL_CNTL3 = 0xC0030602;
constexpr uint32_t BYPASS = 1u << 2, SLEEP = 1u << 1, CTLREQ = 1u << 3;
constexpr uint32_t SOURCES = 0x3FF00000;   // the two clocks' selects

uint32_t sources(uint32_t select) { return select << 20 | select << 25; }

class SiClocks : public si_test::tahiti {
protected:
    void SetUp() override
    {
        si_test::tahiti::SetUp();
        // The engine PLL's reference the BIOS gives a real tahiti (the test
        // family reads no clock table).
        if (rdev)
            rdev->clock.spll.reference_freq = 2700;
    }
    sim::gpu::video_engines& video() { return sim::gpu::video_of(b.gpu()); }
    uint32_t smc(uint32_t reg) { return trinity_smc_rreg(rdev, reg); }
    // The debug board and the log file: the fixture loads the driver with a log file.
    std::string board() { return b.session().board_text() + b.log(); }
};

// A PLL runs from its bypass while it relocks, asks twice for the change
// and ends on its own outputs with the dividers it was given; the UVD PLL's
// spare bit follows the feedback divider.
TEST_F(SiClocks, BothPllsRelockThroughTheirBypass)
{
    const uint32_t before = video().upll_requests();
    ASSERT_EQ(si_set_uvd_clocks(rdev, 53300, 40000), 0) << board();
    EXPECT_EQ(video().upll_requests(), before + 2);
    EXPECT_EQ(reg(UPLL_CNTL2) & SOURCES, sources(2));
    EXPECT_EQ(reg(UPLL_CNTL) & (BYPASS | SLEEP | CTLREQ | 1), 0u) << "running, out of reset";
    const uint32_t fb = reg(UPLL_CNTL3) & 0x1FFFFFF;
    EXPECT_NE(fb, 0u);
    EXPECT_NE(reg(UPLL_CNTL2) & 0x7F, 0u) << "post divider A";
    EXPECT_NE(reg(UPLL_CNTL2) & 0x7F00, 0u) << "post divider B";
    EXPECT_EQ((reg(UPLL_CNTL4) >> 17) & 1, fb >= 307200 ? 1u : 0u);

    ASSERT_EQ(si_set_vce_clocks(rdev, 80000, 80000), 0) << board();
    EXPECT_EQ(video().upll_requests(), before + 4);
    EXPECT_EQ(smc(VCEPLL_CNTL2) & SOURCES, sources(16));
    EXPECT_EQ(smc(VCEPLL_CNTL) & (BYPASS | SLEEP | CTLREQ | 1), 0u);
    EXPECT_NE(smc(VCEPLL_CNTL3) & 0x1FFFFFF, 0u);
    EXPECT_NE(smc(VCEPLL_CNTL2) & 0x7F7F, 0u);
}

// A zero clock: both PLLs stay on their bypass, only the VCE PLL sleeps,
// neither asks for a change.
TEST_F(SiClocks, AZeroClockLeavesThePllBypassed)
{
    const uint32_t before = video().upll_requests();
    EXPECT_EQ(si_set_uvd_clocks(rdev, 0, 40000), 0);
    EXPECT_EQ(reg(UPLL_CNTL2) & SOURCES, sources(1));
    EXPECT_EQ(reg(UPLL_CNTL) & (BYPASS | SLEEP), BYPASS);
    EXPECT_EQ(si_set_vce_clocks(rdev, 80000, 0), 0);
    EXPECT_EQ(smc(VCEPLL_CNTL2) & SOURCES, sources(1));
    EXPECT_EQ(smc(VCEPLL_CNTL) & (BYPASS | SLEEP), BYPASS | SLEEP);
    EXPECT_EQ(video().upll_requests(), before);
}

// A PLL that never acknowledges: -110 after a second of polling, the
// request taken back, the clocks left on the bypass.
TEST_F(SiClocks, AnUnacknowledgedPllTimesOut)
{
    video().set_upll_ack_withheld(true);
    const uint64_t start = get_time_ns();
    EXPECT_EQ(si_set_vce_clocks(rdev, 80000, 80000), -110);
    EXPECT_GE(get_time_ns() - start, 1'000'000'000ull);
    EXPECT_NE(board().find("DRM Error Timeout setting UVD clocks!\n"), std::string::npos) << board();
    EXPECT_EQ(smc(VCEPLL_CNTL) & CTLREQ, 0u);
    EXPECT_EQ(smc(VCEPLL_CNTL2) & SOURCES, sources(1));
    EXPECT_EQ(si_set_uvd_clocks(rdev, 53300, 40000), -110);
    EXPECT_EQ(reg(UPLL_CNTL2) & SOURCES, sources(1));
    video().set_upll_ack_withheld(false);
}

TEST_F(SiClocks, InfoRegistersOnlyFromTheWhitelist)
{
    for (uint32_t r : {0xE50u, 0xEC4u, 0x8008u, 0x8010u, 0x8014u, 0x8018u, 0xD034u, 0xD834u, 0xF6BCu}) {
        b.gpu().set(reg32{r}, 0x5A000000 | r);
        uint32_t v = 0;
        EXPECT_EQ(si_read_info_register(rdev, r, &v), 0) << std::hex << r;
        EXPECT_EQ(v, b.gpu().read(reg32{r})) << std::hex << r;
    }
    for (uint32_t r : {0x8020u, 0x1478u, 0xE60u, 0xD030u, 0x0u}) {
        uint32_t v = 0x1234;
        EXPECT_EQ(si_read_info_register(rdev, r, &v), -22) << std::hex << r;
        EXPECT_EQ(v, 0x1234u) << "left alone";
    }
}

// The reference clock from its straps, the counter latched before both
// halves are read, the sensor's reading in millidegrees.
TEST_F(SiClocks, ReferenceCounterAndSensor)
{
    const uint32_t ref = rdev->clock.spll.reference_freq;
    ASSERT_NE(ref, 0u);
    struct strap_case {
        uint32_t clkpin, clkpin2, expected;
    };
    for (const strap_case& c : {strap_case{0, 0, ref}, strap_case{2, 0, ref / 4}, strap_case{2, 1u << 8, 1000}}) {
        b.gpu().set(reg32{0x660}, c.clkpin);
        b.gpu().set(reg32{0x664}, c.clkpin2);
        EXPECT_EQ(si_get_ref_clock(rdev), c.expected);
    }

    // The model latches its 100 MHz count of the virtual clock: 64 bits
    // once the low half has wrapped.
    si_test::write_trace t(b.gpu(), {0xC340});
    const uint64_t first = si_get_gpu_clock_counter(rdev);
    EXPECT_EQ(t.to(0xC340), std::vector<uint32_t>{1});
    b.m().advance(50'000'000'000ull);
    const uint64_t second = si_get_gpu_clock_counter(rdev);
    EXPECT_GE(second - first, 5'000'000'000ull) << "50 s at 100 MHz";
    EXPECT_LT(second - first, 5'100'000'000ull);
    EXPECT_GT(second >> 32, 0u);

    for (int celsius : {85, 0, 120}) {
        sim::gpu::set_temperature(b.gpu(), celsius);
        EXPECT_EQ(si_get_temperature(rdev), celsius * 1000);
    }
}

}  // namespace
