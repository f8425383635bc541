/*
 * Runs device registration, the reference-counted global items, DMA buffers and a few small
 * helpers of the DRM layer on a simulated machine. The fixture builds a new machine and
 * initialises the DRM core before each test. Driver hooks and item callbacks are plain functions,
 * so a test steers them through file-level result variables and reads their counters afterwards;
 * those variables outlive a test and have to be set again before use. Registration fills one
 * static device, and the tests inspect that object directly.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "framework/drm/core/drm_device.h"
#include "framework/drm/gem/drm_gem.h"
#include "host/lib/errno.h"
#include "host/lib/heap.h"
#include "host/pci.h"
#include "sim/host/machine.h"

namespace {

class Drv : public ::testing::Test {
protected:
    void SetUp() override
    {
        m = std::make_unique<sim::machine>();
        ASSERT_EQ(drm_core_init(), 0);
        pdev = {};
    }
    void TearDown() override { m.reset(); }
    std::unique_ptr<sim::machine> m;
    pci_device pdev;
};

int load_calls;
uint32_t load_data;
int open_result;
int load_hook(drm_device* dev, uint32_t data)
{
    ++load_calls;
    load_data = data;
    display_drm_device = dev;
    return 0;
}
int failing_load(drm_device*, uint32_t) { return -EIO; }
int open_hook(drm_device*, drm_file*) { return open_result; }

TEST_F(Drv, RegisterWithAndWithoutHooks)
{
    drm_driver bare{};
    EXPECT_EQ(drm_register_pci_device(&pdev, nullptr, &bare), 0);
    EXPECT_EQ(display_drm_file, &drm_static_file);
    EXPECT_EQ(drm_static_device.pdev, &pdev);
    EXPECT_EQ(drm_static_device.driver, &bare);

    const pci_device_id id{0x1002, 0x9999, 0, 0, 0, 0, 0x2a};
    drm_driver hooks{};
    hooks.load = load_hook;
    hooks.open = open_hook;
    hooks.features = DRIVER_GEM;
    load_calls = 0;
    // A positive result from open counts as success: registration returns 0 here, not 5.
    open_result = 5;
    EXPECT_EQ(drm_register_pci_device(&pdev, &id, &hooks), 0);
    EXPECT_EQ(load_calls, 1);
    // The last value given in the id reaches the load hook as its data argument.
    EXPECT_EQ(load_data, 0x2au);
    EXPECT_EQ(display_drm_device, &drm_static_device);
    ASSERT_TRUE(drm_static_device.mmap_offset_manager);   // GEM set up its mmap space

    open_result = -EACCES;
    EXPECT_EQ(drm_register_pci_device(&pdev, &id, &hooks), -EACCES);
    // open_result is still -EACCES, so -EIO shows that a failing load decides the result before
    // open's does.
    hooks.load = failing_load;
    EXPECT_EQ(drm_register_pci_device(&pdev, &id, &hooks), -EIO);
}

TEST_F(Drv, GemStartUpFailureIsReported)
{
    drm_driver gem{};
    gem.features = DRIVER_GEM;
    m->clear_board();
    m->fail_allocations(1, 1000);
    EXPECT_EQ(drm_register_pci_device(&pdev, nullptr, &gem), -ENOMEM);
    m->fail_allocations(0, 0);
    const std::string board = m->board();
    EXPECT_NE(board.find("DRM Error Cannot initialize graphics execution manager (GEM)"), std::string::npos);
    EXPECT_NE(board.find("DRM: Fill_in_dev failed."), std::string::npos);
}

int init_calls;
int init_result;
int item_init(drm_global_ref* ref)
{
    ++init_calls;
    // The object must already be allocated when init runs, since init writes its first word.
    static_cast<uint32_t*>(ref->object)[0] = 0xfeed;
    return init_result;
}
int releases;
void item_release(drm_global_ref*) { ++releases; }

TEST_F(Drv, GlobalItems)
{
    init_calls = releases = 0;
    init_result = -EIO;
    drm_global_ref a{DRM_GLOBAL_TTM_BO, 72, nullptr, item_init, item_release};
    // A failed init leaves no live reference behind; otherwise the next call would share the
    // object instead of running init.
    EXPECT_EQ(drm_global_item_ref(&a), -EIO);
    init_result = 0;
    EXPECT_EQ(drm_global_item_ref(&a), 0);   // the init runs again
    EXPECT_EQ(init_calls, 2);
    drm_global_ref b{DRM_GLOBAL_TTM_BO, 72, nullptr, item_init, item_release};
    EXPECT_EQ(drm_global_item_ref(&b), 0);
    EXPECT_EQ(init_calls, 2);
    EXPECT_EQ(a.object, b.object);
    EXPECT_EQ(static_cast<uint32_t*>(b.object)[0], 0xfeedu);
    // Two references are held, so the first unref releases nothing and the second one does.
    drm_global_item_unref(&a);
    EXPECT_EQ(releases, 0);
    drm_global_item_unref(&b);
    EXPECT_EQ(releases, 1);
    drm_global_release();
}

TEST_F(Drv, DmaBufferAndSmallServices)
{
    EXPECT_EQ(drm_dma_buffer_alloc(&drm_static_device, 4096, 8192), nullptr);
    drm_dma_buffer* buf = drm_dma_buffer_alloc(&drm_static_device, 4096, 4096);
    ASSERT_TRUE(buf);
    EXPECT_EQ(buf->size, 4096u);
    EXPECT_NE(buf->bus_address, 0u);
    EXPECT_EQ(static_cast<uint8_t*>(buf->vaddr)[100], 0);
    drm_dma_buffer_free(&drm_static_device, buf);

    struct { uint32_t n, k; } logs[] = {{0, 0}, {1, 0}, {2, 1}, {3, 2}, {4096, 12}, {4097, 13}, {0xffffffffu, 32}};
    for (auto c : logs)
        EXPECT_EQ(drm_log2_ceil(c.n), c.k) << c.n;

    // Preset to a nonzero value to show that the mask is cleared even when the call fails.
    uint32_t mask = 0xff;
    EXPECT_EQ(drm_pcie_get_speed_cap_mask(&drm_static_device, &mask), -EINVAL);
    EXPECT_EQ(mask, 0u);

    m->clear_board();
    drm_error_print("bad thing %d\n", 7);
    const std::string board = m->board();
    // Prefix and message are searched separately because an address stands between them.
    EXPECT_NE(board.find("<3>[drm:0x"), std::string::npos) << board;
    EXPECT_NE(board.find("] *ERROR* bad thing 7"), std::string::npos) << board;
}

}  // namespace
