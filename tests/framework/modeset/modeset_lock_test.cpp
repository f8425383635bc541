// Mode-set locks: contexts, back-off between contexts and the lock-all pair.
#include <atomic>

#include "framework/modeset/modeset_test_driver.h"
#include "host/heap_exhausted.h"

#include "framework/drm/modeset/drm_mode_config.h"
#include "framework/drm/modeset/drm_modeset_lock_all.h"
#include "host/eventually.h"
#include "host/lib/errno.h"
#include "host/lib/list.h"
#include "platform/core.h"

namespace modeset_test {
namespace {

// Walks the circular list from the head's next link until it is back at the head, so an empty list
// gives 0. A lock is linked into the context that took it, which makes the result the number of
// distinct locks the context holds.
size_t locked_count(drm_acquire_ctx* ctx)
{
    size_t n = 0;
    for (list_links* l = ctx->locked.next; l != &ctx->locked; l = l->next)
        ++n;
    return n;
}


// Works on the fixture's two crtcs. Each crtc has a lock of its own and its primary plane has
// another; together with the one connection lock that makes the five locks lock-all has to take.
class Locks : public fixture {};

TEST_F(Locks, SameLockTwiceIsListedOnce)
{
    drm_acquire_ctx ctx;
    drm_modeset_acquire_init(&ctx, 0);
    EXPECT_EQ(drm_modeset_lock(&crtc[0]->mutex, &ctx), 0);
    // Taking a lock again with the context that already holds it succeeds without a second list
    // entry, so a single drop is enough to free it.
    EXPECT_EQ(drm_modeset_lock(&crtc[0]->mutex, &ctx), 0);
    EXPECT_EQ(locked_count(&ctx), 1u);
    drm_modeset_drop_locks(&ctx);
    EXPECT_FALSE(drm_modeset_is_locked(&crtc[0]->mutex));
    drm_modeset_acquire_fini(&ctx);
}

TEST_F(Locks, UnlockAllWithoutLockAllDoesNothing)
{
    // No lock-all has run yet, so acquire_ctx is still null, and unlock-all has to accept that.
    drm_modeset_unlock_all(dev);
    EXPECT_EQ(dev->mode_config.acquire_ctx, nullptr);
    drm_modeset_lock_all(dev);
    ASSERT_NE(dev->mode_config.acquire_ctx, nullptr);
    EXPECT_TRUE(drm_modeset_is_locked(&dev->mode_config.connection_mutex));
    EXPECT_TRUE(drm_modeset_is_locked(&crtc[1]->mutex));
    EXPECT_TRUE(drm_modeset_is_locked(&crtc[1]->primary->mutex));
    drm_modeset_unlock_all(dev);
    EXPECT_EQ(dev->mode_config.acquire_ctx, nullptr);
    EXPECT_FALSE(drm_modeset_is_locked(&crtc[1]->mutex));
}

TEST_F(Locks, WithoutMemoryLockAllStillHoldsEveryLock)
{
    {
        heap_exhausted no_memory(*machine, sizeof(drm_acquire_ctx));
        drm_modeset_lock_all(dev);
        ASSERT_NE(dev->mode_config.acquire_ctx, nullptr);
        EXPECT_TRUE(drm_modeset_is_locked(&dev->mode_config.connection_mutex));
        for (int i = 0; i < 2; ++i) {
            EXPECT_TRUE(drm_modeset_is_locked(&crtc[i]->mutex)) << i;
            EXPECT_TRUE(drm_modeset_is_locked(&crtc[i]->primary->mutex)) << i;
        }
        drm_modeset_unlock_all(dev);
        EXPECT_FALSE(drm_modeset_is_locked(&crtc[0]->mutex));

        // Passing the other crtc's plane shows that the plane argument is what gets locked, not
        // the crtc's own primary. The unlock is given just the crtc and still frees both, because
        // the context can be found again from the crtc.
        drm_modeset_lock_crtc(crtc[0], crtc[1]->primary);
        EXPECT_TRUE(drm_modeset_is_locked(&crtc[0]->mutex));
        EXPECT_TRUE(drm_modeset_is_locked(&crtc[1]->primary->mutex));
        EXPECT_NE(drm_modeset_legacy_acquire_ctx(crtc[0]), nullptr);
        drm_modeset_unlock_crtc(crtc[0]);
        EXPECT_FALSE(drm_modeset_is_locked(&crtc[0]->mutex));
        EXPECT_FALSE(drm_modeset_is_locked(&crtc[1]->primary->mutex));
    }
    // With memory back, the next lock-all takes a context of its own again.
    drm_modeset_lock_all(dev);
    EXPECT_NE(dev->mode_config.acquire_ctx, &dev->mode_config.lock_all_reserve);
    EXPECT_TRUE(drm_modeset_is_locked(&crtc[1]->mutex));
    drm_modeset_unlock_all(dev);
}

TEST_F(Locks, TrylockContextNeverWaits)
{
    drm_acquire_ctx holder, trier;
    drm_modeset_acquire_init(&holder, 0);
    drm_modeset_acquire_init(&trier, 0);
    trier.trylock_only = true;
    ASSERT_EQ(drm_modeset_lock(&crtc[0]->mutex, &holder), 0);
    // The holder belongs to this same thread, so a real wait here would never end. The refusal
    // leaves the context usable, as the next lock shows.
    EXPECT_EQ(drm_modeset_lock(&crtc[0]->mutex, &trier), -EBUSY);
    EXPECT_EQ(drm_modeset_lock(&crtc[1]->mutex, &trier), 0);
    drm_modeset_drop_locks(&trier);
    drm_modeset_drop_locks(&holder);
}

// The thread functions take no argument, so tests hand them their data through these globals. The
// pointers are set before CreateThread; the result and the flag are atomic because two threads use
// them while both run.
std::atomic<int> backoff_result;
std::atomic<bool> thread_done;
drm_acquire_ctx* thread_ctx;
drm_device* thread_dev;

void back_off_in_thread()
{
    // The result is stored before the flag, so a test that has seen thread_done set reads the
    // final result.
    backoff_result = drm_modeset_backoff(thread_ctx);
    thread_done = true;
}

// Crossed order: the older context holds A, the younger holds B and wants A.
TEST_F(Locks, YoungerContextBacksOffAndBothComplete)
{
    drm_acquire_ctx older, younger;
    // The order of the two init calls decides which context is older; swapping them would change
    // which one is told to back off.
    drm_modeset_acquire_init(&older, 0);
    drm_modeset_acquire_init(&younger, 0);
    struct drm_modeset_lock* a = &crtc[0]->mutex;
    struct drm_modeset_lock* b = &crtc[1]->mutex;
    ASSERT_EQ(drm_modeset_lock(a, &older), 0);
    ASSERT_EQ(drm_modeset_lock(b, &younger), 0);
    // The younger context may not wait for an older one while it holds b. The refused lock is
    // remembered in contended, and that is the lock the back-off then waits for.
    EXPECT_EQ(drm_modeset_lock(a, &younger), -EDEADLK);
    EXPECT_EQ(younger.contended, a);

    thread_ctx = &younger;
    thread_done = false;
    ASSERT_NE(CreateThread(back_off_in_thread, 0, 0), 0u);
    // The younger one gave B up and waits for A; the older one gets B.
    ASSERT_TRUE(eventually([&] { return !drm_modeset_is_locked(b); }));
    EXPECT_EQ(drm_modeset_lock(b, &older), 0);
    // The older context still holds a, so the back-off cannot have returned yet.
    EXPECT_FALSE(thread_done.load());
    drm_modeset_drop_locks(&older);
    ASSERT_TRUE(eventually([] { return thread_done.load(); }));
    EXPECT_EQ(backoff_result, 0);
    EXPECT_EQ(younger.contended, nullptr);
    // The back-off took back a alone. b was given up and must be locked again, which brings the
    // count to two.
    EXPECT_EQ(drm_modeset_lock(b, &younger), 0);
    EXPECT_EQ(locked_count(&younger), 2u);
    drm_modeset_drop_locks(&younger);
}

void lock_all_in_thread()
{
    // The locks stay held when this thread ends. Their context is reachable through the mode
    // config, so the test can release them from its own thread.
    drm_modeset_lock_all(thread_dev);
    thread_done = true;
}

// Lock-all meets a lock held by an older context: it drops what it took,
// lets the older one through and finishes once the lock is free.
TEST_F(Locks, LockAllBacksOffFromAnOlderContext)
{
    drm_acquire_ctx older;
    drm_modeset_acquire_init(&older, 0);
    ASSERT_EQ(drm_modeset_lock(&crtc[1]->mutex, &older), 0);

    thread_dev = dev;
    thread_done = false;
    ASSERT_NE(CreateThread(lock_all_in_thread, 0, 0), 0u);
    // Lock-all took the connection lock first; after backing off it holds
    // nothing, so the older context can take the connection lock too.
    ASSERT_TRUE(eventually([&] {
        // Both conditions are needed. The waiter shows that lock-all has reached the contended
        // crtc lock; a free connection lock alone would also be seen before the thread had
        // started.
        return !list_empty(&crtc[1]->mutex.mutex.base.wait_list) &&
               !drm_modeset_is_locked(&dev->mode_config.connection_mutex);
    }));
    EXPECT_EQ(drm_modeset_lock(&dev->mode_config.connection_mutex, &older), 0);
    EXPECT_FALSE(thread_done.load());
    drm_modeset_drop_locks(&older);

    ASSERT_TRUE(eventually([] { return thread_done.load(); }));
    ASSERT_NE(dev->mode_config.acquire_ctx, nullptr);
    EXPECT_TRUE(drm_modeset_is_locked(&crtc[1]->mutex));
    EXPECT_EQ(locked_count(dev->mode_config.acquire_ctx), 5u);   // connection, 2 crtcs, 2 planes
    drm_modeset_unlock_all(dev);
}

}  // namespace
}  // namespace modeset_test
