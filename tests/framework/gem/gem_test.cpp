/*
 * Checks GEM objects, their per-file handles and their global names, both by direct calls and
 * through display service requests. All handles of an object share a single reference, so an
 * object lives until its last handle and every other reference are gone, while its name goes with
 * the last handle. The driver hooks count opens, closes and frees in globals, which the fixture
 * resets. Requests carry their arguments in a block of user memory, and the handler finds its
 * device and file through two global pointers that the fixture sets.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <vector>

#include "driver/dispatch.h"
#include "framework/drm/core/drm_device.h"
#include "framework/drm/drm_drv.h"
#include "framework/drm/gem/drm_gem.h"
#include "host/lib/errno.h"
#include "host/lib/heap.h"
#include "platform/core.h"
#include "sim/host/machine.h"

namespace {

int frees;
int opens;
int closes;
// Result of the open hook: 0 lets a handle be created, an error makes the creation fail.
int fail_open;

// Runs when the last reference goes. The object's GEM state is released first, because kfree takes
// away the memory that holds it.
void free_object(drm_gem_object* obj)
{
    ++frees;
    drm_gem_object_release(obj);
    kfree(obj);
}
int open_object(drm_gem_object*, drm_file*)
{
    ++opens;
    return fail_open;
}
void close_object(drm_gem_object*, drm_file*) { ++closes; }

drm_driver gem_driver = [] {
    drm_driver d{};
    d.gem_free_object = free_object;
    d.gem_open_object = open_object;
    d.gem_close_object = close_object;
    d.features = DRIVER_GEM;
    return d;
}();

class Gem : public ::testing::Test {
protected:
    void SetUp() override
    {
        m = std::make_unique<sim::machine>();
        // These globals outlive the fixture, so counts from an earlier test would otherwise leak
        // into this one.
        frees = opens = closes = fail_open = 0;
        dev = &drm_static_device;
        ASSERT_EQ(drm_fill_in_dev(dev, nullptr, &gem_driver), 0);
        drm_file_init(&drm_static_file);
        // Requests carry no device or file, so the handler works on these two. They must match dev
        // and file, or handles created directly would not be found by requests.
        display_drm_device = dev;
        display_drm_file = &drm_static_file;
        file = display_drm_file;
        block = static_cast<uint8_t*>(m->user_alloc(4096));
        ASSERT_TRUE(block);
    }
    void TearDown() override { m.reset(); }

    // The caller owns the one reference of the new object and must drop it, even after creating
    // handles.
    drm_gem_object* new_object(uint32_t size)
    {
        auto* obj = static_cast<drm_gem_object*>(kzalloc(sizeof(drm_gem_object)));
        EXPECT_EQ(drm_gem_object_init(dev, obj, size), 0);
        return obj;
    }

    // A request of the "DISPLAY" service with its block in user memory; the
    // reply comes back in the same block.
    template <typename T>
    int request(uint32_t code, T* args)
    {
        memcpy(block, args, sizeof *args);
        service_request r{0, code, block, sizeof *args, nullptr, 0};
        int result = handle_display_request(&r);
        // The block is copied back whatever the result, so after a failure the caller sees what
        // the handler left there.
        memcpy(args, block, sizeof *args);
        return result;
    }
    int close(uint32_t handle)
    {
        drm_gem_close args{handle, 0};
        return request(DISPLAY_REQ_GEM_CLOSE, &args);
    }
    int flink(uint32_t handle, uint32_t* name)
    {
        drm_gem_flink args{handle, 0};
        int r = request(DISPLAY_REQ_GEM_FLINK, &args);
        *name = args.name;
        return r;
    }
    int open(uint32_t name, uint32_t* handle, uint64_t* size)
    {
        drm_gem_open args{name, 0, 0};
        int r = request(DISPLAY_REQ_GEM_OPEN, &args);
        *handle = args.handle;
        *size = args.size;
        return r;
    }

    std::unique_ptr<sim::machine> m;
    drm_device* dev = nullptr;
    drm_file* file = nullptr;
    uint8_t* block = nullptr;
};

TEST_F(Gem, HandlesAreSmallestFreeFromOne)
{
    drm_gem_object* obj = new_object(8192);
    uint32_t h1 = 0, h2 = 0, h3 = 0;
    ASSERT_EQ(drm_gem_handle_create(file, obj, &h1), 0);
    ASSERT_EQ(drm_gem_handle_create(file, obj, &h2), 0);
    EXPECT_EQ(h1, 1u);
    EXPECT_EQ(h2, 2u);
    // Two handles add only one reference between them: handle_count is 2, and refcount is 2 with
    // the test's own.
    EXPECT_EQ(obj->handle_count, 2u);
    EXPECT_EQ(obj->refcount, 2u);   // ours and the handles' one
    EXPECT_EQ(opens, 2);
    EXPECT_EQ(close(h1), 0);
    EXPECT_EQ(closes, 1);
    // Closing h1 freed number 1, so the next handle takes 1 again and not 3.
    ASSERT_EQ(drm_gem_handle_create(file, obj, &h3), 0);
    EXPECT_EQ(h3, 1u);

    drm_gem_object* found = drm_gem_object_lookup(dev, file, h2);
    EXPECT_EQ(found, obj);
    // A successful lookup adds a reference, from 2 to 3, which the caller must give back.
    EXPECT_EQ(obj->refcount, 3u);
    drm_gem_object_unreference_unlocked(found);
    EXPECT_EQ(drm_gem_object_lookup(dev, file, 7), nullptr);

    EXPECT_EQ(close(h2), 0);
    EXPECT_EQ(close(h3), 0);
    EXPECT_EQ(obj->refcount, 1u);
    EXPECT_EQ(frees, 0);
    drm_gem_object_unreference_unlocked(obj);
    EXPECT_EQ(frees, 1);
}

TEST_F(Gem, CloseBadHandles)
{
    // Closing an unknown handle gives -EINVAL, while flink and open answer -ENOENT. Handles and
    // names both start at 1, so 0 is unknown in either case.
    EXPECT_EQ(close(0), -EINVAL);
    EXPECT_EQ(close(5), -EINVAL);
    EXPECT_EQ(close(0xffffffffu), -EINVAL);
    uint32_t name = 0;
    EXPECT_EQ(flink(9, &name), -ENOENT);
    uint32_t handle = 0;
    uint64_t size = 0;
    EXPECT_EQ(open(0, &handle, &size), -ENOENT);
    EXPECT_EQ(open(3, &handle, &size), -ENOENT);
}

TEST_F(Gem, FlinkAndOpenByName)
{
    drm_gem_object* obj = new_object(3 * 4096);
    uint32_t handle = 0;
    ASSERT_EQ(drm_gem_handle_create(file, obj, &handle), 0);
    drm_gem_object_unreference_unlocked(obj);   // the handle keeps it alive

    uint32_t name = 0, again = 0;
    EXPECT_EQ(flink(handle, &name), 0);
    EXPECT_EQ(name, 1u);
    // An object has one name; asking again returns it and does not make another.
    EXPECT_EQ(flink(handle, &again), 0);
    EXPECT_EQ(again, name);

    uint32_t second = 0;
    uint64_t size = 0;
    // Opening by name creates a new handle even though this file already has one for the object.
    EXPECT_EQ(open(name, &second, &size), 0);
    EXPECT_NE(second, handle);
    EXPECT_EQ(size, 3u * 4096);
    EXPECT_EQ(obj->handle_count, 2u);
    EXPECT_EQ(obj->refcount, 1u);   // one handles' reference between both handles

    EXPECT_EQ(close(handle), 0);
    EXPECT_EQ(obj->name, name);     // a handle remains
    // This close frees the object, so obj must not be read from here on.
    EXPECT_EQ(close(second), 0);
    EXPECT_EQ(frees, 1);            // the last handle dropped the last reference
    EXPECT_EQ(open(name, &second, &size), -ENOENT);
}

TEST_F(Gem, NameGoesWithLastHandleWhileObjectLives)
{
    drm_gem_object* obj = new_object(4096);
    uint32_t handle = 0, name = 0;
    ASSERT_EQ(drm_gem_handle_create(file, obj, &handle), 0);
    ASSERT_EQ(flink(handle, &name), 0);
    // The test keeps its own reference, so the object can still be read after its last handle has
    // gone.
    ASSERT_EQ(close(handle), 0);
    EXPECT_EQ(obj->name, 0u);
    EXPECT_EQ(frees, 0);   // still referenced
    uint32_t h = 0;
    uint64_t size = 0;
    EXPECT_EQ(open(name, &h, &size), -ENOENT);
    drm_gem_object_unreference_unlocked(obj);
    EXPECT_EQ(frees, 1);
}

TEST_F(Gem, FailingOpenHookRemovesHandle)
{
    drm_gem_object* obj = new_object(4096);
    fail_open = -EACCES;
    // The value 77 is a marker: it must survive, since a failed create may not write the output
    // handle.
    uint32_t handle = 77;
    EXPECT_EQ(drm_gem_handle_create(file, obj, &handle), -EACCES);
    EXPECT_EQ(handle, 77u);
    // The failed hook undoes the whole creation: the count returns to 0, the handles' reference is
    // dropped and number 1 is no longer found.
    EXPECT_EQ(obj->handle_count, 0u);
    EXPECT_EQ(obj->refcount, 1u);
    EXPECT_EQ(drm_gem_object_lookup(dev, file, 1), nullptr);
    drm_gem_object_unreference_unlocked(obj);
}

TEST_F(Gem, RequestsNeedGemAndUserBlocks)
{
    // The device points at this driver, so the change takes effect at once. It is put back below
    // because other tests use the same driver.
    gem_driver.features = 0;
    EXPECT_EQ(close(1), -ENODEV);
    uint32_t name = 0;
    EXPECT_EQ(flink(1, &name), -ENODEV);
    gem_driver.features = DRIVER_GEM;
    // A block in kernel memory is refused before any request reads it.
    drm_gem_close kernel_block{1, 0};
    service_request r{0, DISPLAY_REQ_GEM_CLOSE, &kernel_block, 8, nullptr, 0};
    EXPECT_NE(handle_display_request(&r), 0);
    // Called directly, the ioctl refuses the kernel pointer as well, so the check does not rest on
    // the request entry alone.
    EXPECT_EQ(drm_gem_close_ioctl(dev, &kernel_block, file), -EFAULT);
}

// Several processes share the one client: concurrent create, lookup and
// close keep the tables consistent and every object is freed exactly once.
TEST_F(Gem, ConcurrentRequestsShareTheTables)
{
    constexpr int THREADS = 4, ROUNDS = 150;
    std::atomic<int> errors{0};
    // Each thread closes only handles it created, so between create and delete the lookup must
    // return its own object, even though handle numbers are reused across threads.
    auto worker = [&] {
        for (int i = 0; i < ROUNDS; ++i) {
            drm_gem_object* obj = new_object(4096);
            uint32_t handle = 0;
            if (drm_gem_handle_create(file, obj, &handle)) {
                ++errors;
                continue;
            }
            drm_gem_object_unreference_unlocked(obj);
            drm_gem_object* found = drm_gem_object_lookup(dev, file, handle);
            if (found != obj)
                ++errors;
            drm_gem_object_unreference_unlocked(found);
            drm_gem_close args{handle, 0};
            if (drm_gem_handle_delete(file, args.handle))
                ++errors;
        }
    };
    std::vector<uint32_t> threads;
    for (int t = 0; t < THREADS; ++t)
        threads.push_back(m->spawn(worker));
    for (uint32_t t : threads)
        m->join(t);
    EXPECT_EQ(errors.load(), 0);
    // 4 threads with 150 objects each make 600 frees. A lower count means a lost reference, and a
    // used count above 0 means a handle left in the table.
    EXPECT_EQ(frees, THREADS * ROUNDS);
    EXPECT_EQ(file->object_table.used, 0u);
}

}  // namespace
