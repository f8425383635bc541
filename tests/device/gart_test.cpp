// The GART's CPU copy of its entries: binding through the family's slots,
// unbinding to the dummy page, and the table rebuilt when it is mapped again.
#include "core_fixture.h"

#include <vector>

namespace {

using core_test::device_fixture;
using core_test::engine;
using core_test::gart_entry;

class gart_test : public device_fixture {
protected:
    // Reads the live table through gart.ptr, which is null while the table is unpinned, so a test
    // must not call this between an unpin and the next pin. The volatile access makes each check
    // read the memory again.
    uint64_t table(uint32_t i) { return static_cast<volatile uint64_t*>(rdev->gart.ptr)[i]; }
    uint64_t dummy() { return rdev->dummy_page.entry; }
    // The GART index of a GTT buffer's first page.
    uint32_t index_of(vazodu_bo* bo) { return bo->tbo.mem.start; }
};

TEST_F(gart_test, init_fills_the_copy_with_the_dummy_entry_and_a_second_init_keeps_it)
{
    vazodu_gart& gart = rdev->gart;
    EXPECT_EQ(gart.num_gpu_pages, core_test::GTT_BYTES / 4096);
    EXPECT_EQ(gart.num_cpu_pages, gart.num_gpu_pages);
    // The dummy entry carries no flag bits, so it differs from a bound entry even for the same
    // address.
    EXPECT_EQ(dummy(), gart_entry(rdev->dummy_page.addr, 0));
    // The last index stands for the whole range, as a fill that stops one entry short would show
    // up here.
    const uint32_t last = gart.num_gpu_pages - 1;
    EXPECT_EQ(gart.pages_entry[last], dummy());
    EXPECT_EQ(table(last), dummy()) << "the pin wrote the copy into the table";
    uint32_t* pages = gart.pages;
    uint64_t* entries = gart.pages_entry;
    // Unchanged pointers mean the second call allocated nothing. New arrays would lose the record
    // of what is already bound.
    ASSERT_EQ(vazodu_gart_init(rdev), 0);
    EXPECT_EQ(gart.pages, pages);
    EXPECT_EQ(gart.pages_entry, entries);
}

TEST_F(gart_test, gtt_buffers_are_bound_with_their_pages_and_caching)
{
    vazodu_bo* bo = create(3 * 4096, VAZODU_GEM_DOMAIN_GTT);
    ASSERT_TRUE(bo);
    ASSERT_EQ(bo->tbo.mem.mem_type, TTM_MEM_TT);
    const uint32_t t = index_of(bo);
    // The offset counts whole pages from the start of the aperture: with t = 2 the buffer begins
    // at gtt_start + 0x2000.
    EXPECT_EQ(vazodu_bo_gpu_offset(bo), rdev->mc.gtt_start + t * 4096ull);
    for (uint32_t i = 0; i < 3; ++i) {
        const uint32_t page = bo->tbo.ttm->pages[i];
        EXPECT_EQ(rdev->gart.pages[t + i], page);
        // Cached pages are snooped: valid, read, write and snoop.
        EXPECT_EQ(table(t + i), gart_entry(page, 15)) << i;
    }
    // The index was saved in t beforehand, because the buffer cannot be asked for it once this
    // reference is dropped.
    vazodu_bo_unref(&bo);
    EXPECT_EQ(table(t), dummy()) << "unbound at destruction";
    EXPECT_EQ(rdev->gart.pages[t], 0u);

    // Write-combined pages (the only kind on an AGP board) are not snooped.
    rdev->flags |= VAZODU_IS_AGP;
    bo = create(4096, VAZODU_GEM_DOMAIN_GTT);
    // The flag matters only during creation, which also binds the pages, so it can be cleared
    // before the entry is looked at.
    rdev->flags &= ~VAZODU_IS_AGP;
    EXPECT_EQ(table(index_of(bo)), gart_entry(bo->tbo.ttm->pages[0], 7));
    vazodu_bo_unref(&bo);
}

TEST_F(gart_test, binding_nothing_still_flushes_once_and_bad_binds_are_refused)
{
    const uint32_t page = 0x123000, addr = 0x123000;
    // Setting up the device has already pinned and flushed the table, so the counters start again
    // from zero.
    engine.tlb_flushes = engine.set_pages = 0;
    EXPECT_EQ(vazodu_gart_bind(rdev, 0, 0, &page, &addr, 7), 0);
    EXPECT_EQ(engine.tlb_flushes, 1u);
    EXPECT_EQ(engine.set_pages, 0u);

    // The first byte offset past the aperture; the last page that could be bound starts at end -
    // 4096.
    const uint32_t end = rdev->gart.num_gpu_pages * 4096;
    EXPECT_EQ(vazodu_gart_bind(rdev, end, 1, &page, &addr, 7), -22) << "outside the aperture";
    rdev->gart.ready = false;
    EXPECT_EQ(vazodu_gart_bind(rdev, 0, 1, &page, &addr, 7), -22) << "before the family enabled it";
    vazodu_gart_unbind(rdev, 0, 1);
    rdev->gart.ready = true;
    // Still the single flush of the empty bind: the two refused binds and the unbind while not
    // ready added none.
    EXPECT_EQ(engine.tlb_flushes, 1u);
}

TEST_F(gart_test, unbinding_a_range_touches_only_its_bound_pages)
{
    const uint32_t base = rdev->gart.num_gpu_pages - 8;
    const uint32_t pages[2] = {0x200000, 0x201000};
    // Binding takes a byte offset, hence the factor 4096. Only pages base + 2 and base + 3 of the
    // eight become bound.
    ASSERT_EQ(vazodu_gart_bind(rdev, (base + 2) * 4096, 2, pages, pages, 7), 0);
    EXPECT_EQ(table(base + 2), gart_entry(0x200000, 7));
    engine.set_pages = engine.tlb_flushes = 0;
    vazodu_gart_unbind(rdev, base * 4096, 8);
    // The range covers eight pages but only two hold a binding, so two entries are written,
    // followed by one flush for the whole range.
    EXPECT_EQ(engine.set_pages, 2u);
    EXPECT_EQ(engine.tlb_flushes, 1u);
    for (uint32_t i = 0; i < 8; ++i) {
        EXPECT_EQ(table(base + i), dummy()) << i;
        EXPECT_EQ(rdev->gart.pages[base + i], 0u) << i;
    }
}

TEST_F(gart_test, a_table_unpinned_while_pages_were_bound_shows_them_after_the_next_pin)
{
    vazodu_gart_table_vram_unpin(rdev);
    EXPECT_EQ(rdev->gart.ptr, nullptr);
    vazodu_bo* bo = create(2 * 4096, VAZODU_GEM_DOMAIN_GTT);
    ASSERT_TRUE(bo);
    const uint32_t t = index_of(bo);
    // With no table to write to, the binding can only be seen in pages_entry, which is what the
    // next pin writes out.
    EXPECT_EQ(rdev->gart.pages_entry[t], gart_entry(bo->tbo.ttm->pages[0], 15)) << "kept in the copy";
    engine.tlb_flushes = 0;
    ASSERT_EQ(vazodu_gart_table_vram_pin(rdev), 0);
    EXPECT_EQ(engine.tlb_flushes, 1u);
    EXPECT_EQ(rdev->gart.table_addr, vazodu_bo_gpu_offset(rdev->gart.robj));
    EXPECT_EQ(table(t), gart_entry(bo->tbo.ttm->pages[0], 15));
    EXPECT_EQ(table(t + 1), gart_entry(bo->tbo.ttm->pages[1], 15));
    vazodu_bo_unref(&bo);
}

TEST_F(gart_test, fini_unbinds_everything_and_frees_the_copy)
{
    vazodu_bo* bo = create(4096, VAZODU_GEM_DOMAIN_GTT);
    const uint32_t t = index_of(bo);
    vazodu_gart_fini(rdev);
    EXPECT_FALSE(rdev->gart.ready);
    EXPECT_EQ(rdev->gart.pages, nullptr);
    EXPECT_EQ(rdev->gart.pages_entry, nullptr);
    // fini leaves gart.ptr usable, so the table can still be read here although both arrays are
    // gone.
    EXPECT_EQ(table(t), gart_entry(rdev->dummy_page.addr, 0)) << "the table holds the dummy entry";
    EXPECT_EQ(rdev->dummy_page.page, 0u);
}

TEST_F(gart_test, a_ram_table_is_cleared_and_its_pages_stay_with_the_host)
{
    vazodu_gart& gart = rdev->gart;
    void* vram_table = gart.ptr;
    // The table the fixture made is set aside, since the RAM allocation stores its own pointer
    // here and the free clears it. The last line of the test puts it back.
    gart.ptr = nullptr;
    gart.table_size = 4 * 4096;
    ASSERT_EQ(vazodu_gart_table_ram_alloc(rdev), 0);
    ASSERT_TRUE(gart.ptr);
    EXPECT_EQ(gart.table_addr, GetPgAddr(gart.ptr));
    const auto* bytes = static_cast<const uint8_t*>(gart.ptr);
    for (uint32_t i = 0; i < gart.table_size; ++i)
        ASSERT_EQ(bytes[i], 0) << i;
    vazodu_gart_table_ram_free(rdev);
    EXPECT_EQ(gart.ptr, nullptr);
    EXPECT_EQ(gart.table_addr, 0u);
    gart.ptr = vram_table;
}

}  // namespace
