// TRINITY's SMU lock and mailbox against the aruba board's SMU model: what
// each wrapper sent and what the model did with it, the answers that fail
// a message (refusal, unknown id, no answer), and the lock.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "asic/evergreen/evergreen.h"
#include "asic/ni/ni.h"
#include "asic/ni/trinity_smu.h"
#include "device/vazodu.h"
#include "host/lib/reg.h"
#include "host/time.h"
#include "sim/gpu/device.h"
#include "sim/gpu/trinity/smu.h"
#include "tests/asic/trinity_board.h"

namespace {

constexpr reg32 SMU_LOCK{0x220};
constexpr reg32 SMU_RESPONSE{0x230};
constexpr reg32 SCLK_PWRMGT_CNTL{0x678};
constexpr uint32_t DPM_RUNNING = 1u << 21;
constexpr reg32 CURRENT_PROFILE_INDEX{0x684};
constexpr uint32_t SMC_LEVEL_RECORDS = 0x1F000;
constexpr uint32_t SMC_UVD_DIVIDERS = 0x1F1A0;

using TrinitySmu = trinity_board_test;

// Each wrapper sends its id with its argument in SMC 0xe0003040 (the last
// one written for those without), and the SMU does what was asked.
TEST_F(TrinitySmu, WrappersSendTheirMessages)
{
    // Three levels enabled in the records the SMU runs from.
    for (uint32_t i = 0; i < 3; ++i)
        trinity_smc_wreg(rdev, SMC_LEVEL_RECORDS + 32 * i, 1);
    trinity_smc_wreg(rdev, SMC_UVD_DIVIDERS, 0x04030201);
    smu->set_load_level(2);

    struct step {
        std::function<int()> call;
        uint32_t id, argument;
    };
    const step steps[] = {
        {[&] { return trinity_smu_dpm_config(rdev, true); }, 0x102, 1},
        {[&] { return trinity_smu_force_level(rdev, 1); }, 0x104, 1},
        {[&] { return trinity_smu_unforce_levels(rdev); }, 0x41, 1},
        {[&] { return trinity_smu_disable_levels(rdev, 2); }, 0x112, 2},
        {[&] { return trinity_smu_bapm(rdev, true); }, 0x120, 2},
        {[&] { return trinity_smu_uvd_dpm_config(rdev); }, 0x124, 2},
        {[&] { return trinity_smu_bapm(rdev, false); }, 0x121, 2},
        {[&] { return trinity_smu_disable_levels(rdev, 0); }, 0x112, 0},
        {[&] { return trinity_smu_dpm_config(rdev, false); }, 0x102, 0},
    };
    std::vector<uint32_t> levels;
    for (const step& s : steps) {
        const size_t before = smu->messages().size();
        EXPECT_EQ(s.call(), 0) << std::hex << s.id;
        const auto sent = smu->messages();
        ASSERT_EQ(sent.size(), before + 1);
        EXPECT_EQ(sent.back().id, s.id);
        EXPECT_EQ(sent.back().argument, s.argument) << std::hex << s.id;
        EXPECT_EQ(b->gpu().read(SMU_RESPONSE), 1u);
        levels.push_back((b->gpu().read(CURRENT_PROFILE_INDEX) >> 4) & 0xF);
        if (s.id == 0x120)
            EXPECT_TRUE(smu->bapm_on());
    }
    // Running from config on: load level 2; forced 1; released 2; top two
    // disabled leaves level 0; ... ; all enabled 2; stopped 0.
    EXPECT_EQ(levels, (std::vector<uint32_t>{2, 1, 2, 0, 0, 0, 0, 2, 0}));
    EXPECT_FALSE(smu->bapm_on());
    EXPECT_EQ(smu->uvd_dividers(), 0x04030201u);
    EXPECT_EQ(b->gpu().get(SCLK_PWRMGT_CNTL) & DPM_RUNNING, 0u);
}

// Only an answer of 1 is success: a refused message, an id the SMU does not
// know and one never answered (after the whole time-out) are -22, the first
// two with their line.
TEST_F(TrinitySmu, FailedAnswers)
{
    smu->refuse(0x104);
    EXPECT_EQ(trinity_smu_force_level(rdev, 0), -22);
    EXPECT_EQ(b->gpu().read(SMU_RESPONSE), 0xFFu);
    EXPECT_EQ(count("DRM Error SMC failed to handle the message!"), 1u);
    EXPECT_EQ(trinity_smu_dpm_config(rdev, true), 0) << "others still answered";

    EXPECT_EQ(trinity_smu_send_message(rdev, 0x999), -22);
    EXPECT_EQ(b->gpu().read(SMU_RESPONSE), 0xFEu);
    EXPECT_EQ(count("DRM Error Unknown SMC message!"), 1u);

    smu->set_silent(true);
    const uint64_t start = get_time_ns();
    EXPECT_EQ(trinity_smu_bapm(rdev, true), -22);
    EXPECT_GE(get_time_ns() - start, uint64_t(rdev->usec_timeout) * 1000) << "the whole time-out";
    EXPECT_EQ(b->gpu().read(SMU_RESPONSE), 0u) << "the earlier answer was cleared";
    EXPECT_FALSE(smu->bapm_on());
    EXPECT_EQ(count("DRM Error SMC failed to handle the message!"), 1u);
    EXPECT_EQ(count("DRM Error Unknown SMC message!"), 1u);
}

// The lock is taken and released; one never granted is waited for the
// whole time-out and then given up on, and releasing it still writes 0.
TEST_F(TrinitySmu, Lock)
{
    trinity_smu_lock(rdev);
    EXPECT_TRUE(smu->locked());
    trinity_smu_unlock(rdev);
    EXPECT_FALSE(smu->locked());
    EXPECT_EQ(b->gpu().get(SMU_LOCK), 0u);

    smu->set_lock_never_granted(true);
    const uint64_t start = get_time_ns();
    trinity_smu_lock(rdev);
    EXPECT_GE(get_time_ns() - start, uint64_t(rdev->usec_timeout) * 1000);
    EXPECT_FALSE(smu->locked());
    b->gpu().set(SMU_LOCK, 0xFFFF);
    trinity_smu_unlock(rdev);
    EXPECT_EQ(b->gpu().get(SMU_LOCK), 0u);
}

}  // namespace
