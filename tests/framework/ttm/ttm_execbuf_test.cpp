#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "framework/ttm/ttm_execbuf.h"
#include "framework/ttm/ttm_test_driver.h"
#include "host/ww_lock.h"
#include "platform/cpu.h"

namespace {

using namespace ttm_test;
using ttm_execbuf = ttm_test::fixture;

struct val_list {
    list_links head;
    std::vector<ttm_validation_entry> entries;

    explicit val_list(std::initializer_list<std::pair<ttm_buffer_object*, bool>> bos) : entries(bos.size())
    {
        list_init(&head);
        size_t i = 0;
        for (auto [bo, shared] : bos) {
            entries[i].bo = bo;
            entries[i].shared = shared;
            list_add_tail(&entries[i].head, &head);
            ++i;
        }
    }
    std::vector<ttm_buffer_object*> order() const
    {
        std::vector<ttm_buffer_object*> out;
        for (list_links* l = head.next; l != &head; l = l->next)
            out.push_back(container_of(l, ttm_validation_entry, head)->bo);
        return out;
    }
};

bool reserved(ttm_buffer_object* bo) { return ww_lock_is_locked(&bo->resv->lock); }

TEST_F(ttm_execbuf, DuplicatesGoToTheirListOrFail)
{
    ttm_buffer_object* a = create(4096, place_tt);
    ttm_buffer_object* b = create(4096, place_tt);
    ASSERT_TRUE(a && b);
    {
        val_list list({{a, false}, {b, true}, {a, false}});
        list_links dups;
        list_init(&dups);
        ww_acquire_context ticket;
        EXPECT_EQ(ttm_val_list_reserve(&ticket, &list.head, false, &dups), 0);
        EXPECT_EQ(list.order(), (std::vector<ttm_buffer_object*>{a, b}));
        ASSERT_FALSE(list_empty(&dups));
        EXPECT_EQ(container_of(dups.next, ttm_validation_entry, head)->bo, a);
        EXPECT_FALSE(list_is_linked(&a->lru));   // reserved buffers are off their LRU
        ttm_val_list_backoff(&ticket, &list.head);
        EXPECT_TRUE(list_is_linked(&a->lru));
        EXPECT_FALSE(reserved(a) || reserved(b));
    }
    {
        val_list list({{a, false}, {b, false}, {a, false}});
        ww_acquire_context ticket;
        EXPECT_EQ(ttm_val_list_reserve(&ticket, &list.head, false, nullptr), -EALREADY);
        EXPECT_FALSE(reserved(a) || reserved(b));
    }
    {
        // Without a ticket a held buffer is only tried.
        ASSERT_EQ(ttm_bo_reserve(b, false, false, nullptr), 0);
        val_list list({{a, false}, {b, false}});
        EXPECT_EQ(ttm_val_list_reserve(nullptr, &list.head, false, nullptr), -EBUSY);
        EXPECT_FALSE(reserved(a));
        ttm_bo_unreserve(b);
    }
    {
        // A buffer with a CPU writer is busy.
        ASSERT_EQ(ttm_bo_cpu_write_grab(b, false), 0);
        val_list list({{a, false}, {b, false}});
        ww_acquire_context ticket;
        EXPECT_EQ(ttm_val_list_reserve(&ticket, &list.head, false, nullptr), -EBUSY);
        EXPECT_FALSE(reserved(a) || reserved(b));
        ttm_bo_cpu_write_release(b);
    }
    ttm_bo_unref(&a);
    ttm_bo_unref(&b);
}

TEST_F(ttm_execbuf, FencingGivesSharedAndExclusiveFences)
{
    ttm_buffer_object* reader = create(4096, place_tt);
    ttm_buffer_object* writer = create(4096, place_tt);
    ASSERT_TRUE(reader && writer);
    val_list list({{reader, true}, {writer, false}});
    ww_acquire_context ticket;
    ASSERT_EQ(ttm_val_list_reserve(&ticket, &list.head, false, nullptr), 0);
    ASSERT_TRUE(reader->resv->staged);   // a slot is ready for the shared fence
    fence* f = make_test_fence(3);
    ttm_val_list_fence(&ticket, &list.head, f);
    ASSERT_TRUE(reader->resv->shared_list);
    EXPECT_EQ(reader->resv->shared_list->shared_count, 1u);
    EXPECT_EQ(reader->resv->shared_list->shared[0], f);
    EXPECT_EQ(reader->resv->fence_excl, nullptr);
    EXPECT_EQ(writer->resv->fence_excl, f);
    EXPECT_TRUE(list_is_linked(&reader->lru) && list_is_linked(&writer->lru));
    EXPECT_FALSE(reserved(reader) || reserved(writer));
    fence_signal(f);
    fence_put(f);
    ttm_bo_unref(&reader);
    ttm_bo_unref(&writer);
}

// The list references a reservation takes off the LRU come back with the
// buffers, and a fence over a list holds one reference per buffer, while the
// fence each buffer held before is given up: over two submissions in a row,
// and with a buffer pinned while reserved (it stays off the LRU and its list
// references go).
TEST_F(ttm_execbuf, ListAndFenceReferencesBalance)
{
    ttm_buffer_object* bos[3] = {create(4096, place_tt), create(4096, place_tt), create(4096, place_tt)};
    ASSERT_TRUE(bos[0] && bos[1] && bos[2]);
    const uint32_t refs_before = bos[0]->list_refs;
    // One ring's fences: the later one replaces the earlier among the shared.
    fence* first = make_test_fence(5, 1);
    fence* second = make_test_fence(5, 2);
    for (fence* f : {first, second}) {
        val_list list({{bos[0], true}, {bos[1], false}, {bos[2], true}});
        ww_acquire_context ticket;
        ASSERT_EQ(ttm_val_list_reserve(&ticket, &list.head, false, nullptr), 0);
        ttm_val_list_fence(&ticket, &list.head, f);
        EXPECT_EQ(f->refcount, 4u);
        for (ttm_buffer_object* bo : bos)
            EXPECT_EQ(bo->list_refs, refs_before);
    }
    EXPECT_EQ(first->refcount, 1u);   // every buffer gave up the older fence
    {
        val_list list({{bos[0], false}, {bos[1], true}});
        ww_acquire_context ticket;
        ASSERT_EQ(ttm_val_list_reserve(&ticket, &list.head, false, nullptr), 0);
        bos[0]->mem.placement |= TTM_PLACE_NO_EVICT;
        ttm_val_list_backoff(&ticket, &list.head);
        EXPECT_FALSE(list_is_linked(&bos[0]->lru));
        EXPECT_EQ(bos[0]->list_refs, 1u);
        EXPECT_EQ(bos[1]->list_refs, refs_before);
        bos[0]->mem.placement &= ~TTM_PLACE_NO_EVICT;
        ttm_bo_lru_add(bos[0]);
        EXPECT_EQ(bos[0]->list_refs, refs_before);
    }
    for (fence* f : {first, second}) {
        fence_signal(f);
        fence_put(f);
    }
    for (ttm_buffer_object*& bo : bos)
        ttm_bo_unref(&bo);
}

// An older context holds A and wants B; a younger one reserves {B, A}. The
// younger backs off (-35 inside the call), releases B, waits for A on the
// slow path and then completes with A first.
TEST_F(ttm_execbuf, ContendingContextsBackOffAndRelock)
{
    ttm_buffer_object* a = create(4096, place_tt);
    ttm_buffer_object* b = create(4096, place_tt);
    ASSERT_TRUE(a && b);

    ww_acquire_context older;
    ww_acquire_init(&older, &reservation_ww_class);
    ASSERT_EQ(ww_lock_acquire(&a->resv->lock, &older), 0);

    val_list list({{b, true}, {a, false}});
    std::atomic<int> result{1};
    ww_acquire_context younger;
    const uint32_t t = m->spawn([&] { result = ttm_val_list_reserve(&younger, &list.head, false, nullptr); });

    // The younger context takes B, meets A, backs off: B is free again while
    // the call waits on A's wait list (the slow relock).
    auto waiting_on_a = [&] {
        irq_guard irqs;
        return !list_empty(&a->resv->lock.base.wait_list);
    };
    EXPECT_TRUE(eventually([&] { return waiting_on_a() && !reserved(b); }));
    EXPECT_GT(younger.stamp, older.stamp);
    // The older context now gets B without waiting, then finishes.
    EXPECT_EQ(ww_lock_acquire(&b->resv->lock, &older), 0);
    EXPECT_EQ(result.load(), 1);
    ww_lock_release(&b->resv->lock);
    ww_lock_release(&a->resv->lock);
    m->join(t);

    EXPECT_EQ(result.load(), 0);
    EXPECT_EQ(list.order(), (std::vector<ttm_buffer_object*>{a, b}));
    EXPECT_TRUE(reserved(a) && reserved(b));
    EXPECT_EQ(younger.acquired, 2u);
    EXPECT_TRUE(b->resv->staged);   // the shared entry kept its slot through the restart
    ttm_val_list_backoff(&younger, &list.head);
    ttm_bo_unref(&a);
    ttm_bo_unref(&b);
}

TEST_F(ttm_execbuf, EmptyListIsReserved)
{
    list_links empty;
    list_init(&empty);
    ww_acquire_context ticket{};
    EXPECT_EQ(ttm_val_list_reserve(&ticket, &empty, false, nullptr), 0);
    ttm_val_list_fence(&ticket, &empty, nullptr);
}

}  // namespace
