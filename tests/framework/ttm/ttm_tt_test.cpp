/*
 * Checks the size accounting and the life of a TTM page-table object against a simulated host. The
 * fixture supplies the device, a backend that counts binds and unbinds, and a machine whose page,
 * flush and failure counters show effects the return codes cannot. Objects go from creation
 * through populate and bind to destroy. ttm_page_count is compared with absolute values, so a test
 * that leaves pages populated could upset a later one.
 */
#include <gtest/gtest.h>

#include "framework/ttm/ttm_bo.h"
#include "framework/ttm/ttm_test_driver.h"
#include "framework/ttm/ttm_tt.h"

namespace {

using namespace ttm_test;
using ttm_tt_fixture = ttm_test::fixture;

// The cast relies on ttm sitting at the start of ttm_dma_tt. A failed creation comes back as null,
// so callers assert the result before using it.
ttm_dma_tt* new_array(ttm_device* dev, uint32_t size)
{
    return reinterpret_cast<ttm_dma_tt*>(tt_create(dev, size, 0, 0));
}

TEST(TtmRoundPot, Table)
{
    // Below a page the result is a power of two (44 gives 64); above it, a multiple of 4096, which
    // is why 12288 stays put instead of becoming 16384.
    struct { uint32_t in, out; } cases[] = {
        {3, 4}, {4, 4}, {5, 8}, {44, 64}, {60, 64}, {288, 512}, {4096, 4096}, {4097, 8192}, {12288, 12288},
    };
    for (auto c : cases)
        EXPECT_EQ(ttm_round_pot(c.in), c.out) << c.in;
    // Record, page-array record and the pointer arrays in whole pages.
    EXPECT_EQ(ttm_bo_accounting_size(nullptr, 3 * 4096, 100), 128u + 64 + 4096);
    // 1025 entries of 4 bytes take 4100 bytes, just over one page, hence 8192.
    EXPECT_EQ(ttm_bo_accounting_size(nullptr, 1025 * 4096, 288), 512u + 64 + 8192);
    EXPECT_EQ(ttm_bo_accounting_size_dma(nullptr, 3 * 4096, 100), 128u + 64 + 2 * 4096);
}

TEST_F(ttm_tt_fixture, SizesAndPointerArrayAllocation)
{
    ttm_dma_tt* small = new_array(dev, 4097);
    ASSERT_TRUE(small);
    EXPECT_EQ(small->ttm.num_pages, 2u);
    EXPECT_FALSE(small->ttm.pages_from_host);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(small->dma_address) - reinterpret_cast<uint8_t*>(small->ttm.pages), 16);
    ttm_tt_destroy(&small->ttm);

    // 16 MiB: 4096 pages, a 48 KiB array from the host, page aligned, given
    // back to the host (the free does not guess from the alignment).
    const uint32_t before = m->pages_in_use();
    ttm_dma_tt* big = new_array(dev, 16u << 20);
    ASSERT_TRUE(big);
    EXPECT_TRUE(big->ttm.pages_from_host);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(big->ttm.pages) % 4096, 0u);
    // Each page needs a 4-byte entry and an 8-byte DMA address: 4096 * 12 = 49152 bytes, or 12
    // host pages.
    EXPECT_EQ(m->pages_in_use(), before + 12);
    ttm_tt_destroy(&big->ttm);
    EXPECT_EQ(m->pages_in_use(), before);

    // A page-aligned heap block must still go back to the heap.
    ttm_tt plain{};
    plain.func = &backend;
    ASSERT_EQ(ttm_tt_init(&plain, dev, 1024 * 4096, 0, 0), 0);   // exactly 4096 bytes of pointers
    EXPECT_FALSE(plain.pages_from_host);
    ttm_tt_fini(&plain);
    EXPECT_EQ(plain.pages, nullptr);
}

TEST_F(ttm_tt_fixture, PopulateBindCachingLifecycle)
{
    ttm_dma_tt* dma = new_array(dev, 3 * 4096);
    ASSERT_TRUE(dma);
    ttm_tt* ttm = &dma->ttm;
    EXPECT_EQ(ttm->state, TTM_TT_UNPOPULATED);

    const uint64_t flushes0 = m->clflush_count();
    EXPECT_EQ(ttm_tt_set_caching(ttm, TTM_PLACE_WC), 0);   // unpopulated: only recorded
    EXPECT_EQ(ttm->caching_state, TTM_TT_WC);
    EXPECT_EQ(m->clflush_count(), flushes0);
    // Back to cached, so that the WC request after populating is a real transition.
    EXPECT_EQ(ttm_tt_set_caching(ttm, TTM_PLACE_CACHED), 0);

    EXPECT_EQ(ttm_tt_alloc_pages(ttm), 0);
    EXPECT_EQ(ttm->state, TTM_TT_UNBOUND);
    EXPECT_EQ(ttm_page_count, 3u);
    const uint32_t first = ttm->pages[0];
    EXPECT_EQ(ttm_tt_alloc_pages(ttm), 0);   // already populated: nothing more
    EXPECT_EQ(ttm->pages[0], first);
    EXPECT_EQ(ttm_page_count, 3u);

    EXPECT_EQ(ttm_tt_set_caching(ttm, TTM_PLACE_WC), 0);   // cached to WC: flushed
    EXPECT_GT(m->clflush_count(), flushes0);
    const uint64_t flushes1 = m->clflush_count();
    EXPECT_EQ(ttm_tt_set_caching(ttm, TTM_PLACE_UNCACHED), 0);   // from WC: no flush
    EXPECT_EQ(m->clflush_count(), flushes1);

    ttm_mem_region mem{};
    EXPECT_EQ(ttm_tt_bind(ttm, &mem), 0);
    // Binding again succeeds without reaching the backend, so the count stays at one.
    EXPECT_EQ(ttm_tt_bind(ttm, &mem), 0);
    EXPECT_EQ(state.binds, 1);
    EXPECT_EQ(ttm_tt_bind(nullptr, &mem), -EINVAL);
    ttm_tt_destroy(ttm);   // unbinds and unpopulates
    EXPECT_EQ(state.unbinds, 1);
    EXPECT_EQ(ttm_page_count, 0u);
}

TEST_F(ttm_tt_fixture, FailedPopulateGivesPagesBack)
{
    ttm_dma_tt* dma = new_array(dev, 8 * 4096);
    ASSERT_TRUE(dma);
    // Taken after creation, so the pointer array is already counted and only populated pages can
    // change the figure.
    const uint32_t before = m->pages_in_use();
    m->fail_allocations(5);
    EXPECT_EQ(ttm_tt_alloc_pages(&dma->ttm), -ENOMEM);
    EXPECT_EQ(dma->ttm.state, TTM_TT_UNPOPULATED);
    EXPECT_EQ(ttm_page_count, 0u);
    EXPECT_EQ(m->pages_in_use(), before);
    ttm_tt_destroy(&dma->ttm);
}

TEST_F(ttm_tt_fixture, FailedPointerArrayIsReported)
{
    // An empty board ensures the message found below comes from this attempt.
    m->clear_board();
    m->fail_allocations(1, 100);
    EXPECT_EQ(tt_create(dev, 16u << 20, 0, 0), nullptr);
    m->fail_allocations(0, 0);
    EXPECT_NE(m->board().find("Failed allocating page table"), std::string::npos);
}

}  // namespace
