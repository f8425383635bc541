// ARUBA's SMC pair, temperature and VCE clock on the aruba board's GPU
// model: the sensor the model reports from its temperature knob, read
// through the pair; the divider the BIOS works out, written into the
// model's clock control; and a clock that never reports stable.
#include <gtest/gtest.h>

#include <memory>

#include "asic/evergreen/evergreen.h"
#include "asic/ni/ni.h"
#include "device/vazodu.h"
#include "host/lib/errno.h"
#include "host/lib/reg.h"
#include "host/time.h"
#include "platform/cpu.h"
#include "sim/gpu/cayman/knobs.h"
#include "sim/gpu/device.h"
#include "sim/gpu/thermal.h"
#include "tests/device/test_family.h"

namespace {

constexpr reg32 SMC_INDEX{0x200};
constexpr reg32 ECLK_CNTL{0x620};
constexpr uint32_t SENSOR = 0x1F390;

class TrinitySmc : public ::testing::Test {
protected:
    void SetUp() override
    {
        b = std::make_unique<test_family::board>("aruba");
        rdev = b->load("");
        ASSERT_NE(rdev, nullptr) << b->session().board_text() << b->log();
    }
    sim::gpu::device& gpu() { return b->gpu(); }

    std::unique_ptr<test_family::board> b;
    vazodu_device* rdev = nullptr;
};

// The sensor through the pair, the knob's degrees back as millidegrees,
// below 0 as well; the caller's interrupt state is what it was.
TEST_F(TrinitySmc, TemperatureFromTheSensor)
{
    for (const int celsius : {55, 0, -20, 100}) {
        sim::gpu::set_temperature(gpu(), celsius);
        EXPECT_EQ(trinity_get_temperature(rdev), celsius * 1000) << celsius;
        EXPECT_EQ(gpu().get(SMC_INDEX), SENSOR) << "read through the pair";
    }

    EXPECT_TRUE(irqs_enabled());
    (void)trinity_smc_rreg(rdev, SENSOR);
    EXPECT_TRUE(irqs_enabled()) << "interrupts back on";
    const uint32_t flags = irq_save();
    (void)trinity_smc_rreg(rdev, SENSOR);
    trinity_smc_wreg(rdev, SENSOR, 0);
    EXPECT_FALSE(irqs_enabled()) << "a caller with interrupts off keeps them off";
    irq_restore(flags);
}

// The VCE clock takes the BIOS's post divider of the IGP's clock source in
// the divider bits and keeps the others; a clock that never reports stable
// fails with -110 before anything is written.
TEST_F(TrinitySmc, VceClock)
{
    gpu().set(ECLK_CNTL, 0xFFFFFFFF);
    ASSERT_EQ(trinity_set_vce_clocks(rdev, 0, 40000), 0);
    EXPECT_EQ(gpu().get(ECLK_CNTL), 0xFFFFFE84u) << "1.6 GHz / 4 for 400 MHz, bits outside 0x17f kept";
    ASSERT_EQ(trinity_set_vce_clocks(rdev, 12345, 80000), 0) << "evclk plays no part";
    EXPECT_EQ(gpu().get(ECLK_CNTL), 0xFFFFFE82u);

    sim::gpu::set_vce_clock_never_stable(gpu(), true);
    gpu().set(ECLK_CNTL, 0x5A5A5A5A);
    const uint64_t start = get_time_ns();
    EXPECT_EQ(trinity_set_vce_clocks(rdev, 0, 40000), -ETIMEDOUT);
    EXPECT_GE(get_time_ns() - start, 1'000'000'000ull) << "100 polls of 10 ms";
    EXPECT_EQ(gpu().get(ECLK_CNTL), 0x5A5A5A5Au) << "nothing written";
}

}  // namespace
