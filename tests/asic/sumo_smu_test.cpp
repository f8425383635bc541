// SUMO's SMU services on the sumo board's GPU model: the mailbox against the
// model's SMU (messages taken, the request cleared, a silent SMU costing the
// four waits), the north-bridge voltage notice and its gates, the boost
// timer, the per-level TDP limits and the boost switch in the RCU registers.
#include <gtest/gtest.h>

#include <vector>

#include "asic/evergreen/sumo_dpm.h"
#include "asic/r600/r600.h"
#include "host/time.h"
#include "sim/gpu/device.h"
#include "sim/gpu/evergreen/knobs.h"
#include "tests/asic/evergreen_session.h"

namespace {

using evergreen_test::booted_evergreen;
using ids = std::vector<uint32_t>;

constexpr reg32 GFX_INT_REQ{0x120};

class SumoSmu : public booted_evergreen {
protected:
    void SetUp() override
    {
        boot("sumo");
        ASSERT_FALSE(HasFatalFailure());
        saved = rdev->pm.dpm.priv;
        pi = {};
        pi.enable_alt_vddnb = true;
        rdev->pm.dpm.priv = &pi;
        sim::gpu::clear_sumo_smu_messages(gpu());
    }
    void TearDown() override
    {
        if (rdev)
            rdev->pm.dpm.priv = saved;
        booted_evergreen::TearDown();
    }
    uint32_t rcu(uint32_t reg) { return gpu().get(sim::gpu::space::rcu, reg); }
    void set_rcu(uint32_t reg, uint32_t v)
    {
        const auto lock = gpu().model_lock();
        gpu().regs().set(sim::gpu::space::rcu, reg, v);
    }

    sumo_power_info pi{};
    void* saved = nullptr;
};

// A message reaches the SMU once and leaves the request bit clear; a silent
// SMU costs the four waits (done, echo, acknowledge, done) and the request
// is cleared all the same.
TEST_F(SumoSmu, Mailbox)
{
    sumo_smu_send_message(rdev, 20);
    sumo_smu_start_power_gating(rdev);
    EXPECT_EQ(sim::gpu::sumo_smu_messages(gpu()), (ids{20, 1}));
    EXPECT_EQ(gpu().get(GFX_INT_REQ), 1u << 1) << "request cleared, id kept";

    sim::gpu::set_sumo_smu_silent(gpu(), true);
    const uint64_t start = get_time_ns();
    sumo_smu_send_message(rdev, 27);
    EXPECT_GE(get_time_ns() - start, 4ull * rdev->usec_timeout * 1000) << "four full time-outs";
    EXPECT_EQ(gpu().get(GFX_INT_REQ), 27u << 1);
    EXPECT_EQ(sim::gpu::sumo_smu_messages(gpu()), (ids{20, 1}));
}

// The notice goes out only with the switch on, on SUMO or SUMO2, and with
// firmware 0x00010c00 or later; it is RCU 0x430 and message 27.
TEST_F(SumoSmu, NorthBridgeVoltageNotice)
{
    struct row {
        bool alt_switch;
        uint32_t family;
        uint32_t firmware;
        bool power_saving, force;
        bool sent;
        uint32_t notice;
    };
    const row rows[] = {
        {true, CHIP_SUMO, 0x00010C00, true, true, true, 3},   {true, CHIP_SUMO2, 0x00020000, false, true, true, 2},
        {true, CHIP_SUMO, 0x00010C00, true, false, true, 1},  {true, CHIP_SUMO, 0x00010BFF, true, true, false, 0},
        {true, CHIP_PALM, 0x00020000, true, true, false, 0},  {false, CHIP_SUMO, 0x00020000, true, true, false, 0},
    };
    const uint32_t family = rdev->family;
    for (const row& r : rows) {
        sim::gpu::clear_sumo_smu_messages(gpu());
        set_rcu(0x430, 0xA5A5A5A0);
        pi.enable_alt_vddnb = r.alt_switch;
        pi.fw_version = r.firmware;
        rdev->family = r.family;
        sumo_smu_notify_nb_voltage(rdev, r.power_saving, r.force);
        rdev->family = family;
        EXPECT_EQ(sim::gpu::sumo_smu_messages(gpu()), r.sent ? ids{27} : ids{}) << r.family << " " << r.firmware;
        EXPECT_EQ(rcu(0x430), r.sent ? r.notice : 0xA5A5A5A0) << r.family << " " << r.firmware;
    }
}

// The period counts the reference clock in steps of 4^prescaler, to 100s;
// the margins and limits follow and message 20 takes them.
TEST_F(SumoSmu, BoostTimer)
{
    pi.sys_info.sclk_dpm_boost_margin = 0x11;
    pi.sys_info.sclk_dpm_throttle_margin = 0x22;
    pi.sys_info.gnb_tdp_limit = 0x33;
    pi.sys_info.sclk_dpm_tdp_limit_pg = 0x44;
    const uint32_t xclk = rdev->asic->get_ref_clock(rdev);
    ASSERT_GT(xclk, 0u);
    for (const uint32_t unit : {0u, 2u}) {
        sim::gpu::clear_sumo_smu_messages(gpu());
        set_rcu(0x434, 0xFFFFFF0F | unit << 4);
        sumo_smu_program_boost_timer(rdev);
        uint32_t step = xclk / 100;
        for (uint32_t i = 0; i < unit; i++)
            step /= 4;
        EXPECT_EQ(rcu(0x50C), (100 * step) << 16 | unit << 4) << unit;
        EXPECT_EQ(rcu(0x544), 0x11u);
        EXPECT_EQ(rcu(0x548), 0x22u);
        EXPECT_EQ(rcu(0x540), 0x33u);
        EXPECT_EQ(rcu(0x520), 0x44u);
        EXPECT_EQ(sim::gpu::sumo_smu_messages(gpu()), ids{20});
    }
}

// Each level's 12 bits in its register, the others kept; a level that has
// no place changes nothing.
TEST_F(SumoSmu, LevelTdpLimitsAndBoost)
{
    struct row {
        uint32_t level, reg, shift;
    };
    const row rows[] = {{0, 0x514, 16}, {1, 0x514, 0}, {2, 0x518, 16}, {3, 0x518, 0}, {4, 0x51C, 16}, {7, 0x51C, 0}};
    for (const row& r : rows) {
        set_rcu(r.reg, 0xFFFFFFFF);
        sumo_smu_set_level_tdp_limit(rdev, r.level, 0x123);
        EXPECT_EQ(rcu(r.reg), ~(0xFFFu << r.shift) | 0x123u << r.shift) << r.level;
    }
    for (const uint32_t reg : {0x514u, 0x518u, 0x51Cu})
        set_rcu(reg, 0);
    sumo_smu_set_level_tdp_limit(rdev, 5, 0x123);
    for (const uint32_t reg : {0x514u, 0x518u, 0x51Cu})
        EXPECT_EQ(rcu(reg), 0u) << "level 5 has no limit";

    set_rcu(0x508, 0xF0);
    sumo_smu_set_boost(rdev, false);
    EXPECT_EQ(rcu(0x508), 0xF1u);
    sumo_smu_set_boost(rdev, true);
    EXPECT_EQ(rcu(0x508), 0xF0u);

    EXPECT_EQ(sumo_smu_read_fw_version(rdev), sim::gpu::SUMO_SMU_DEFAULT_FIRMWARE);
    sim::gpu::set_sumo_smu_firmware_version(gpu(), 0x00010BFF);
    EXPECT_EQ(sumo_smu_read_fw_version(rdev), 0x00010BFFu);
}

}  // namespace
