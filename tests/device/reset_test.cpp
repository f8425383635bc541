// GPU reset: refused by a family without suspend and resume (fences forced
// complete, the message, -22), nothing to do when no reset is pending, and the
// recovery of a family that offers both slots: on the device core alone, and
// on a board's model through the test family's suspend, resume and
// whole-chip reset.
#include "core_fixture.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <string>

#include "asic/r600/cs_regs.h"
#include "asic/r600/regs.h"
#include "device/benchmark.h"
#include "device/ib.h"
#include "display/atom/bios_scratch_regs.h"
#include "tests/device/test_family.h"

namespace {

using core_test::device_fixture;
using core_test::engine;

int suspends;
int resumes;
int asic_reset_result;
int do_suspend(vazodu_device*) { return ++suspends, 0; }
int do_resume(vazodu_device*) { return ++resumes, 0; }
int do_asic_reset(vazodu_device*) { return asic_reset_result; }

class reset_test : public device_fixture {
protected:
    void SetUp() override
    {
        device_fixture::SetUp();
        suspends = resumes = 0;
        asic_reset_result = 0;
        asic.asic_reset = do_asic_reset;
        m->clear_board();
    }
    std::string board() { return m->board(); }
};

TEST_F(reset_test, nothing_pending_returns_at_once)
{
    EXPECT_EQ(vazodu_gpu_reset(rdev), 0);
    EXPECT_EQ(rdev->gpu_reset_counter, 0u);
    EXPECT_EQ(board(), "");
}

TEST_F(reset_test, a_family_without_suspend_refuses_and_forces_every_fence_complete)
{
    engine.running = false;
    vazodu_fence* f = emit();
    ASSERT_TRUE(f);
    rdev->needs_reset = true;

    // Two requests that both met the lockup: the first refuses, the second
    // finds nothing left to do.
    EXPECT_EQ(vazodu_gpu_reset(rdev), -EINVAL);
    EXPECT_EQ(vazodu_gpu_reset(rdev), 0);

    EXPECT_EQ(board(), "Error vazodu_gpu_reset GPU lockup: reset not supported by this build\n");
    EXPECT_TRUE(vazodu_fence_signaled(f));
    EXPECT_GT(vazodu_fence_wait_timeout(f, false, 100), 0) << "a later wait returns at once";
    EXPECT_FALSE(rdev->needs_reset);
    EXPECT_EQ(rdev->gpu_reset_counter, 1u);
    EXPECT_TRUE(sim::rwsem_try_read(&rdev->exclusive_lock)) << "the exclusive lock is free again";
    UpRead(&rdev->exclusive_lock);
    vazodu_fence_unref(&f);
}

TEST_F(reset_test, each_attempt_that_found_a_lockup_counts)
{
    for (int i = 0; i < 3; i++) {
        rdev->needs_reset = true;
        EXPECT_EQ(vazodu_gpu_reset(rdev), -EINVAL);
    }
    EXPECT_EQ(rdev->gpu_reset_counter, 3u);
}

TEST_F(reset_test, a_family_with_suspend_and_resume_writes_back_the_unexecuted_commands)
{
    asic.suspend = do_suspend;
    asic.resume = do_resume;
    engine.running = false;
    vazodu_fence* f = emit();
    ASSERT_TRUE(f);
    const uint32_t unexecuted = gfx()->wptr;
    rdev->needs_reset = true;
    engine.running = true;

    EXPECT_EQ(vazodu_gpu_reset(rdev), 0);

    EXPECT_EQ(suspends, 1);
    EXPECT_EQ(resumes, 1);
    EXPECT_EQ(board(), "Info vazodu_gpu_reset Saved " + std::to_string(unexecuted)
                           + " dwords of commands on ring 0.\n"
                             "Info vazodu_gpu_reset GPU reset succeeded, trying to resume\n");
    EXPECT_TRUE(vazodu_fence_signaled(f)) << "the restored commands ran and wrote the fence";
    EXPECT_FALSE(rdev->needs_reset);
    EXPECT_FALSE(rdev->in_reset);
    vazodu_fence_unref(&f);
}

TEST_F(reset_test, a_failed_asic_reset_forces_the_fences_and_reports_its_error)
{
    asic.suspend = do_suspend;
    asic.resume = do_resume;
    asic_reset_result = -EIO;
    engine.running = false;
    vazodu_fence* f = emit();
    ASSERT_TRUE(f);
    rdev->needs_reset = true;

    EXPECT_EQ(vazodu_gpu_reset(rdev), -EIO);

    EXPECT_EQ(resumes, 0);
    EXPECT_NE(board().find("Info vazodu_gpu_reset GPU reset failed\n"), std::string::npos) << board();
    EXPECT_TRUE(vazodu_fence_signaled(f));
    EXPECT_FALSE(rdev->needs_reset);
    vazodu_fence_unref(&f);
}

// The test family on an R600 board, with its reset slots filled: the
// chip's reset clears the BIOS scratch registers and halts the engine, so
// the recovery must put both back. The engine is held by a poll on the ring,
// or (the parameter) by one inside an indirect buffer the ring called.
class board_reset : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        rdev = b.load();
        ASSERT_TRUE(rdev && rdev->accel_working) << b.log();
        rdev->asic->suspend = test_family::suspend;
        rdev->asic->resume = test_family::resume;
        rdev->asic->asic_reset = test_family::config_reset;
        ASSERT_EQ(vazodu_test_bo_create_pinned(rdev, 4096, VAZODU_GEM_DOMAIN_GTT, &flag_bo, &flag_addr), 0);
        void* p = nullptr;
        vazodu_bo_reserve(flag_bo);
        ASSERT_EQ(vazodu_bo_kmap(flag_bo, &p), 0);
        vazodu_bo_unreserve(flag_bo);
        flag = static_cast<volatile uint32_t*>(p);
        *flag = 0;
    }
    void TearDown() override
    {
        if (!flag_bo)
            return;
        vazodu_bo_reserve(flag_bo);
        vazodu_bo_kunmap(flag_bo);
        vazodu_bo_unreserve(flag_bo);
        vazodu_test_bo_release(&flag_bo);
    }

    // Commands the engine stops at: a poll of the flag word for 1, then a
    // fence.
    vazodu_fence* held_fence()
    {
        using namespace r600;
        const uint32_t poll[] = {packet3(PACKET3_WAIT_REG_MEM, 6),
                                 WAIT_FUNCTION.make(WAIT_FUNCTION_EQUAL) | WAIT_MEM_SPACE.make(1),
                                 static_cast<uint32_t>(flag_addr),
                                 PACKET_ADDRESS_HI.make(static_cast<uint32_t>(flag_addr >> 32)),
                                 1,
                                 0xFFFFFFFF,
                                 10};
        vazodu_fence* f = nullptr;
        if (GetParam()) {
            vazodu_ib ib{};
            EXPECT_EQ(vazodu_ib_get(rdev, VAZODU_RING_GFX, &ib, nullptr, sizeof poll), 0);
            std::copy(std::begin(poll), std::end(poll), ib.ptr);
            ib.length_dw = static_cast<uint32_t>(std::size(poll));
            EXPECT_EQ(vazodu_ib_schedule(rdev, &ib, nullptr, false), 0);
            f = vazodu_fence_ref(ib.fence);
            vazodu_ib_free(rdev, &ib);
            return f;
        }
        vazodu_ring* ring = &rdev->ring[VAZODU_RING_GFX];
        EXPECT_EQ(vazodu_ring_lock(rdev, ring, 64), 0);
        for (uint32_t w : poll)
            vazodu_ring_write(ring, w);
        EXPECT_EQ(vazodu_fence_emit(rdev, &f, VAZODU_RING_GFX), 0);
        vazodu_ring_unlock_commit(rdev, ring, false);
        return f;
    }
    std::array<uint32_t, 8> bios_scratch()
    {
        std::array<uint32_t, 8> v{};
        for (uint32_t i = 0; i < v.size(); ++i)
            v[i] = b.gpu().read(bios_scratch_regs::BIOS_SCRATCH_R600[i]);
        return v;
    }
    bool logged(const char* line) { return b.log().find(line) != std::string::npos; }

    test_family::board b{"r600"};
    vazodu_device* rdev = nullptr;
    vazodu_bo* flag_bo = nullptr;
    uint64_t flag_addr = 0;
    volatile uint32_t* flag = nullptr;
};

TEST_P(board_reset, the_bios_scratch_survives_and_the_saved_commands_run_after_the_reset)
{
    // What the BIOS knows of the outputs, as the boot left it, and one more
    // bit of our own.
    wreg(rdev, bios_scratch_regs::BIOS_SCRATCH_R600[7], 0x5A5A0001);
    const std::array<uint32_t, 8> before = bios_scratch();
    vazodu_fence* f = held_fence();
    ASSERT_TRUE(f);
    ASSERT_TRUE(b.gpu().engine("gfx").waiting) << "the engine holds at the poll";
    EXPECT_FALSE(vazodu_fence_signaled(f));
    *flag = 1;   // met, but the clock has not moved: the reset stops the engine before it looks again
    rdev->needs_reset = true;

    EXPECT_EQ(vazodu_gpu_reset(rdev), 0) << b.log();

    EXPECT_TRUE(logged("GPU reset succeeded, trying to resume")) << b.log();
    EXPECT_TRUE(logged("dwords of commands on ring 0.")) << b.log();
    EXPECT_EQ(bios_scratch(), before) << "the reset cleared them; the recovery puts them back";
    EXPECT_TRUE(vazodu_fence_signaled(f)) << "the written-back poll passed and the fence came";
    EXPECT_FALSE(rdev->needs_reset);
    EXPECT_TRUE(rdev->ring[VAZODU_RING_GFX].ready);
    vazodu_fence_unref(&f);
}

// The written-back commands stop the engine again: the IB test after the
// reset fails, and the caller is told to submit again (-11) with the reset
// still pending.
TEST_P(board_reset, saved_commands_that_stall_again_answer_try_again)
{
    vazodu_fence* f = held_fence();
    ASSERT_TRUE(f);
    rdev->needs_reset = true;

    EXPECT_EQ(vazodu_gpu_reset(rdev), -EAGAIN) << b.log();

    EXPECT_TRUE(logged("DRM Error vazodu: failed testing IB on GFX ring")) << b.log();
    EXPECT_TRUE(rdev->needs_reset);
    EXPECT_FALSE(rdev->in_reset);
    EXPECT_FALSE(rdev->ring[VAZODU_RING_GFX].ready);
    vazodu_fence_unref(&f);
}

INSTANTIATE_TEST_SUITE_P(Poll, board_reset, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "in_an_ib" : "on_the_ring"; });

}  // namespace
