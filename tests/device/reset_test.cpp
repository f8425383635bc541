// GPU reset: refused by a family without suspend and resume (fences forced
// complete, the message, -22), nothing to do when no reset is pending, and the
// recovery of a family that offers both slots.
#include "core_fixture.h"

#include <cerrno>
#include <string>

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

}  // namespace
