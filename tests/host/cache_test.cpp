/*
 * Checks the cache flush helpers by counting the clflushes the simulated machine sees. Each test
 * builds a cache_machine with a chosen line size, then compares the count around a call with one
 * worked out by hand. A line size of 0 stands for a processor without clflush.
 */
#include <gtest/gtest.h>

#include "framework/drm/core/drm_cache.h"
#include "host/cpu_info.h"
#include "host/page_window.h"
#include "platform/core.h"
#include "sim/host/machine.h"

namespace {

struct cache_machine {
    // m is built before this body runs, so both setup calls find a machine.
    explicit cache_machine(uint32_t line) : m(sim::machine_config{.clflush_line = line})
    {
        detect_cpu();
        EXPECT_EQ(init_page_window(), 0);
    }
    // Flushes done by fn.
    template <typename Fn>
    uint64_t flushes(Fn fn)
    {
        const uint64_t before = m.clflush_count();
        fn();
        return m.clflush_count() - before;
    }
    sim::machine m;
};

TEST(CacheFlush, FlushesEveryLineOfEachPage)
{
    cache_machine c(64);
    const uint32_t a = AllocPage(), b = AllocPage();
    // 4096 / 64 = 64 lines a page; page 0 counts as no page and is skipped.
    EXPECT_EQ(c.flushes([&] { drm_clflush_page(a); }), 64u);
    EXPECT_EQ(c.flushes([&] { drm_clflush_page(0); }), 0u);
    const uint32_t pages[] = {a, 0, b, 0};
    EXPECT_EQ(c.flushes([&] { drm_clflush_pages(pages, 4); }), 128u);

    // Entries of one page, of two pages (offset pushes the data over a page
    // boundary) and an empty one.
    scatterlist entries[] = {{a, 0, 4096}, {b, 100, 4096}, {a, 0, 0}};
    // Whole pages are flushed: one for the first entry, two for bytes 100 to 4195, none for the
    // empty one.
    sg_table table{entries, 3};
    EXPECT_EQ(c.flushes([&] { drm_clflush_sg(&table); }), 3u * 64);
}

TEST(CacheFlush, VirtualRangesFlushEachTouchedLineAndTheLastByteAgain)
{
    cache_machine c(64);
    // Without the alignment the number of lines an offset and length touch would vary.
    alignas(64) static char buf[512];
    struct { size_t offset, length; uint64_t flushes; } cases[] = {
        {0, 1, 2},      // one line, flushed in the loop and as the last byte
        {60, 100, 4},   // bytes 60..159 touch three lines
        {64, 128, 3},
        {10, 0, 0},
    };
    for (auto k : cases)
        EXPECT_EQ(c.flushes([&] { drm_clflush_virt_range(buf + k.offset, k.length); }), k.flushes)
            << k.offset << "+" << k.length;
}

TEST(CacheFlush, WithoutClflushNothingLoops)
{
    cache_machine c(0);
    const uint32_t page = AllocPage();
    scatterlist entry{page, 0, 8192};
    sg_table table{&entry, 1};
    static char buf[256];
    EXPECT_EQ(c.flushes([&] {
        drm_clflush_page(page);
        drm_clflush_pages(&page, 1);
        drm_clflush_sg(&table);
        drm_clflush_virt_range(buf, sizeof buf);
    }),
              0u);
}

}  // namespace
