/*
 * Tests the host services the driver builds on against the simulated machine, from arithmetic
 * helpers and memory to sleeping, the page window, locks and deferred frees. Where a second task
 * is needed, CreateThread runs a plain function that takes its input from globals and leaves its
 * result in globals, so these are set before the thread starts. To show that the task blocks, a
 * test lets the machine settle, checks that no result has arrived, then gives up the slot or lock
 * and waits for the result.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "framework/drm/helpers/drm_fb_helper.h"
#include "host/cpu_info.h"
#include "host/deferred_free.h"
#include "host/eventually.h"
#include "host/lib/bits.h"
#include "host/lib/errno.h"
#include "host/lib/list.h"
#include "host/lib/string.h"
#include "host/memory.h"
#include "host/page_store.h"
#include "host/page_window.h"
#include "host/time.h"
#include "host/ww_lock.h"
#include "platform/core.h"
#include "sim/host/machine.h"

namespace {

class KernelServices : public ::testing::Test {
protected:
    sim::machine m;
};

TEST_F(KernelServices, Utilities)
{
    EXPECT_EQ(greatest_common_divisor(12, 18), 6u);
    EXPECT_EQ(greatest_common_divisor(0, 7), 7u);
    EXPECT_EQ(greatest_common_divisor(7, 0), 7u);
    // Three nibbles are all ones, so 3 * 4 = 12 bits are set.
    EXPECT_EQ(count_bits(0xF0F0000Fu), 12u);

    // 3 is 1.5 * 2, so the exponent field is 127 + 1 = 128 and the top mantissa bit is set, which
    // gives 0x40400000. 0x01FFFFFF has 25 significant bits, one more than a float holds, so its
    // lowest bit is lost.
    struct { uint32_t v, bits; } floats[] = {
        {0, 0}, {1, 0x3F800000}, {3, 0x40400000}, {1u << 24, 0x4B800000},
        {0x01FFFFFF, 0x4BFFFFFF},   // truncated, where rounding would give 0x4C000000
        {0xFFFFFFFF, 0x4F7FFFFF},
    };
    for (auto c : floats)
        EXPECT_EQ(uint_to_float_bits(c.v), c.bits) << c.v;

    // Lengths around the word-wise threshold, mismatches at every position
    // and every alignment.
    alignas(4) uint8_t buf[64];
    for (size_t start = 0; start < 4; ++start) {
        // The largest case, start 3 with length 60, ends at byte 63 and so stays inside the
        // buffer.
        for (size_t len : {0u, 1u, 16u, 17u, 33u, 60u}) {
            std::memset(buf, 0xA5, sizeof buf);
            EXPECT_EQ(find_byte_not_equal(buf + start, 0xA5, len), nullptr) << start << "/" << len;
            // One byte at a time is made the sole mismatch and then restored, so the result must
            // be exactly its address.
            for (size_t at = 0; at < len; ++at) {
                buf[start + at] = 0x5A;
                EXPECT_EQ(find_byte_not_equal(buf + start, 0xA5, len), buf + start + at) << start << "/" << len;
                buf[start + at] = 0xA5;
            }
        }
    }
}

TEST_F(KernelServices, DmaBuffersAreWholeClearedGranules)
{
    // Sizes round up to granules of 32 KiB, which is eight 4 KiB pages: 32768 bytes still fit one
    // granule, one byte more takes a second.
    struct { uint32_t size, pages; } cases[] = {{1, 8}, {32768, 8}, {32769, 16}};
    for (auto c : cases) {
        const uint32_t before = m.pages_in_use();
        uint32_t phys = 0;
        auto* p = static_cast<uint8_t*>(alloc_dma_buffer(c.size, &phys));
        ASSERT_NE(p, nullptr) << c.size;
        EXPECT_EQ(m.pages_in_use() - before, c.pages) << c.size;
        EXPECT_EQ(phys, m.virt_to_phys(p)) << c.size;
        const std::vector<uint8_t> zero(c.pages * 4096);
        EXPECT_EQ(std::memcmp(p, zero.data(), zero.size()), 0) << c.size;
        free_kernel_memory(p);
    }
    uint32_t phys = 0;
    EXPECT_EQ(alloc_dma_buffer(0xFFFFFFFF, &phys), nullptr);   // the rounding would wrap
}

TEST_F(KernelServices, UserCopiesCheckTheUserRange)
{
    auto* user = static_cast<uint8_t*>(m.user_alloc(4096));
    ASSERT_NE(user, nullptr);
    char kernel[16] = "kernel secrets";
    char out[16] = {};

    EXPECT_EQ(copy_to_user(user, "hello", 6), 0u);
    EXPECT_STREQ(reinterpret_cast<char*>(user), "hello");
    EXPECT_EQ(copy_from_user(out, user, 6), 0u);
    EXPECT_STREQ(out, "hello");

    // Kernel memory, ranges that wrap or run past the end: nothing moves and
    // every byte is reported as not copied.
    const uintptr_t limit = m.user_limit();
    // The second range starts 4 bytes below the limit and is 8 long, so its start is valid and its
    // end is not; the last one begins a byte below the user base.
    struct { uintptr_t addr; uint32_t len; } refused[] = {
        {reinterpret_cast<uintptr_t>(kernel), sizeof kernel},
        {limit - 4, 8},
        {reinterpret_cast<uintptr_t>(user), 0xFFFFFFFF},
        {m.user_base() - 1, 2},
    };
    for (auto c : refused) {
        // The fill makes it visible if a refused copy writes to its destination.
        std::memset(out, 'x', sizeof out);
        EXPECT_EQ(copy_from_user(out, reinterpret_cast<void*>(c.addr), c.len), c.len) << std::hex << c.addr;
        EXPECT_EQ(out[0], 'x');
    }
    EXPECT_EQ(copy_to_user(kernel, "pwned", 6), 6u);
    EXPECT_STREQ(kernel, "kernel secrets");
    m.user_free(user);
}

TEST_F(KernelServices, SleepsWholeTicksAtLeastOne)
{
    // A tick is 10 ms. The time is cut to whole ticks, but never below one: 15 ms sleeps 1 tick
    // and 25 ms sleeps 2.
    struct { uint32_t ms, ticks; } cases[] = {{0, 1}, {5, 1}, {15, 1}, {25, 2}};
    for (auto c : cases) {
        const uint64_t start = m.now_ns();
        sleep_ms(c.ms);
        EXPECT_EQ(m.now_ns() - start, c.ticks * 10'000'000ull) << c.ms;
    }
}

TEST_F(KernelServices, BusyWaitsAdvanceTheClock)
{
    const uint64_t start = m.now_ns();
    delay_us(250);
    // A busy wait may run over but must not end early, so just the lower bound is checked.
    EXPECT_GE(m.now_ns() - start, 250'000u);
    const uint64_t mid = m.now_ns();
    // Each 0x10C7 in the argument has to amount to at least one microsecond.
    delay_scaled_us(100 * 0x10C7);
    EXPECT_GE(m.now_ns() - mid, 100'000u);
}

TEST(CpuFacts, LineSizeOnlyWithClflush)
{
    // cache_line_size is a global that still holds 64 from the first round, so the second shows
    // that detect_cpu sets it back to 0.
    for (uint32_t line : {64u, 0u}) {
        sim::machine m{sim::machine_config{.cpu_hz = 1'500'000'000, .clflush_line = line}};
        detect_cpu();
        EXPECT_EQ(cache_line_size, line);
        EXPECT_EQ(cpu_khz, 1'500'000u);
    }
}

TEST_F(KernelServices, FramebufferInfoWithPrivateArea)
{
    fb_info* plain = alloc_fb_info(0);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->par, nullptr);
    fb_info* info = alloc_fb_info(100);
    ASSERT_NE(info, nullptr);
    auto* area = static_cast<uint8_t*>(info->par);
    ASSERT_GE(area, reinterpret_cast<uint8_t*>(info + 1));
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(area[i], 0) << i;
    std::memset(area, 0xFF, 100);   // all of it is the caller's
    // This size plus the structure in front of it does not fit in 32 bits.
    EXPECT_EQ(alloc_fb_info(0xFFFFFFFF), nullptr);
    free_fb_info(info);
    free_fb_info(plain);
}

TEST_F(KernelServices, BackingFileReportsAllocationFailure)
{
    // The 100 bytes past the fifth page do not count as a page of their own.
    backing_file* file = create_backing_file("gem", 5 * 4096 + 100);
    ASSERT_FALSE(IS_ERR_OR_NULL(file));
    EXPECT_EQ(file->page_count, 5u);
    for (uint32_t i = 0; i < 5; ++i)
        EXPECT_EQ(file->pages[i], 0u);
    free_backing_file(file);

    m.fail_allocations(1, 100);
    // 64 MiB are 16384 pages, at four bytes an entry. The failure comes back as an error pointer,
    // so a check for null alone would miss it.
    file = create_backing_file("gem", 64ull << 20);   // a 64 KiB page array
    ASSERT_TRUE(IS_ERR(file));
    EXPECT_EQ(PTR_ERR(file), -ENOMEM);
}

// ---- page window ----

std::atomic<void*> late_mapping;
uint32_t late_page;

void map_late() { late_mapping = map_window_page(late_page); }

TEST_F(KernelServices, PageWindowWaitsWhenFullAndReusesTheLowestFreedSlot)
{
    // The refusal hits the first call alone; the second shows that a failed initialisation can be
    // repeated.
    m.fail_allocations(1);
    EXPECT_EQ(init_page_window(), -ENOMEM) << "no address space for the window";
    ASSERT_EQ(init_page_window(), 0);
    std::vector<uint32_t> pages;
    std::vector<uint8_t*> slots;
    for (uint32_t i = 0; i < PAGE_WINDOW_SLOTS; ++i) {
        pages.push_back(AllocPage());
        slots.push_back(static_cast<uint8_t*>(map_window_page(pages.back())));
        // Slot i lies i pages above slot 0, so an empty window fills upwards without gaps.
        ASSERT_EQ(slots.back(), slots[0] + i * 4096) << i;
    }
    // A mapping reaches the physical page.
    slots[3][10] = 0x77;
    EXPECT_EQ(static_cast<uint8_t*>(m.phys_to_virt(pages[3]))[10], 0x77);

    // Freed slots are taken lowest first: unmapping 9 then 5 hands out 5.
    unmap_window_page(pages[9]);
    // A slot can be given back by its physical page or by its address in the window; this pair
    // uses both ways.
    unmap_window_address(slots[5]);
    EXPECT_EQ(map_window_page(pages[5]), slots[5]);
    EXPECT_EQ(map_window_page(pages[9]), slots[9]);

    // The window is full: the 257th mapping waits for a slot.
    late_page = AllocPage();
    late_mapping = nullptr;
    ASSERT_NE(CreateThread(map_late, 0, 0), 0u);
    m.settle();
    EXPECT_EQ(late_mapping.load(), nullptr);
    unmap_window_page(pages[200]);
    ASSERT_TRUE(eventually([] { return late_mapping.load() != nullptr; }));
    // Slot 200 is the one free slot, so the waiter must get it.
    EXPECT_EQ(late_mapping.load(), slots[200]);

    unmap_window_page(12345 * 4096);   // not mapped: nothing changes
    unmap_window_page(late_page);
    // Slot 200 is free again and taken next. Had the unmapped address above released a lower slot,
    // that one would come first.
    EXPECT_EQ(map_window_page(pages[200]), slots[200]);
}

// ---- wound/wait locks ----

ww_class klass;
ww_lock lock_a, lock_b;
std::atomic<int> waiter_result;
std::atomic<bool> waiter_done;
ww_acquire_context* waiter_ctx;

void take_lock_a()
{
    waiter_result = ww_lock_acquire(&lock_a, waiter_ctx);
    // Stored last, so that once it reads true the result is there as well.
    waiter_done = true;
}

TEST_F(KernelServices, WoundWaitResults)
{
    // The class and the locks are globals that outlive a test, so they are set up anew.
    klass = {};
    ww_lock_init(&lock_a);
    ww_lock_init(&lock_b);
    ww_acquire_context older, younger;
    // The order of these two calls decides the age: the context initialised first is the older
    // one.
    ww_acquire_init(&older, &klass);
    ww_acquire_init(&younger, &klass);

    EXPECT_EQ(ww_lock_acquire(&lock_a, &older), 0);
    EXPECT_TRUE(ww_lock_is_locked(&lock_a));
    // Taking the lock again under the same context is refused without counting it, which is why
    // older.acquired is still 1 below.
    EXPECT_EQ(ww_lock_acquire(&lock_a, &older), -EALREADY);
    EXPECT_EQ(ww_lock_acquire(&lock_b, &younger), 0);
    EXPECT_EQ(ww_lock_acquire(&lock_a, &younger), -EDEADLK);   // younger, holding a lock: back off
    EXPECT_EQ(older.acquired, 1u);
    EXPECT_EQ(younger.acquired, 1u);

    ww_lock_release(&lock_b);
    ww_lock_release(&lock_a);
    EXPECT_EQ(older.acquired, 0u);
    EXPECT_EQ(younger.acquired, 0u);
    EXPECT_FALSE(ww_lock_is_locked(&lock_a));
}

// A context is made to wait, never to back off, when it holds nothing or when
// the holder is younger; it then gets the lock once it is released.
TEST_F(KernelServices, WoundWaitWaitsForTheHolder)
{
    klass = {};
    ww_lock_init(&lock_a);
    ww_lock_init(&lock_b);
    ww_acquire_context older, younger, holder_of_b;
    ww_acquire_init(&older, &klass);
    ww_acquire_init(&younger, &klass);
    ww_acquire_init(&holder_of_b, &klass);

    struct { ww_acquire_context* holder; ww_acquire_context* waiter; ww_lock* waiter_holds; } cases[] = {
        {&older, &younger, nullptr},   // holding no lock: waits even for an older holder
        {&younger, &older, &lock_b},   // older with a lock waits for a younger holder
    };
    for (auto c : cases) {
        ASSERT_EQ(ww_lock_acquire(&lock_a, c.holder), 0);
        if (c.waiter_holds)
            ASSERT_EQ(ww_lock_acquire(c.waiter_holds, c.waiter), 0);
        waiter_ctx = c.waiter;
        waiter_done = false;
        // No case expects 1, so a value left from before the wait cannot pass for success.
        waiter_result = 1;
        ASSERT_NE(CreateThread(take_lock_a, 0, 0), 0u);
        m.settle();
        EXPECT_FALSE(waiter_done.load());
        ww_lock_release(&lock_a);
        ASSERT_TRUE(eventually([] { return waiter_done.load(); }));
        EXPECT_EQ(waiter_result, 0);
        EXPECT_EQ(lock_a.ctx, c.waiter);
        ww_lock_release(&lock_a);
        if (c.waiter_holds)
            ww_lock_release(c.waiter_holds);
        // The count must be back at 0 here, because the next case uses the same contexts with
        // their roles swapped.
        EXPECT_EQ(c.waiter->acquired, 0u);
        EXPECT_TRUE(list_empty(&lock_a.base.wait_list));
    }
}

TEST_F(KernelServices, DeferredFreesRunInQueueOrder)
{
    // The callback captures nothing, so it can be passed as a function pointer; it reaches the
    // vector because that is static.
    static std::vector<int> seen;
    seen.clear();
    struct node {
        // First member, so the pointer the callback receives is also the address of the node.
        deferred_free_node link;
        int id;
    };
    static node nodes[3] = {{{}, 1}, {{}, 2}, {{}, 3}};
    for (auto& n : nodes)
        queue_deferred_free(&n.link, [](deferred_free_node* d) { seen.push_back(reinterpret_cast<node*>(d)->id); });
    drain_deferred_free();
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));
    // The queue is empty now: a second drain must not run the callbacks again.
    drain_deferred_free();
    EXPECT_EQ(seen.size(), 3u);
}

}  // namespace
