/*
 * Drives buffer objects of the small test driver through creation, placement, mapping, fencing and
 * destruction. Results are checked in the object's own fields, in the lists and counters of the
 * device and global, and in the hook counters of the shared state record. Contents are written and
 * checked through kernel mappings, so the same helpers work in whatever memory type the object
 * sits. The fixture's validate helper takes and drops the reservation itself, so it needs an
 * unreserved object; tests that hold the reservation call ttm_bo_validate directly. Delayed
 * destruction runs either on the driver thread or by calling the work function by hand.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "framework/ttm/ttm_bo.h"
#include "framework/ttm/ttm_test_driver.h"
#include "host/log.h"
#include "platform/cpu.h"

namespace {

using namespace ttm_test;
using ttm_bo = ttm_test::fixture;

// Tells which list an entry is on, where list_is_linked says just that it is on some list. The
// walk ends on returning to the head, so an empty list gives false at once. It takes no lock: a
// caller that shares the list with another thread has to keep that thread out.
bool on_list(const list_links* head, const list_links* entry)
{
    for (const list_links* l = head->next; l != head; l = l->next)
        if (l == entry)
            return true;
    return false;
}

// Writes `byte` over the object through a kernel mapping, or checks it.
void fill(ttm_buffer_object* bo, uint8_t byte)
{
    ttm_kmap map{};
    // An ASSERT returns from this helper alone, and the calling test runs on with the failure
    // recorded.
    ASSERT_EQ(ttm_bo_kmap(bo, 0, bo->num_pages, &map), 0);
    memset(map.virtual_address, byte, bo->num_pages * 4096);
    ttm_bo_kunmap(&map);
}
// A mapping that can't be made counts as a mismatch. The loop stops at the first wrong byte but
// still falls through to the unmap.
bool all_bytes(ttm_buffer_object* bo, uint8_t byte)
{
    ttm_kmap map{};
    if (ttm_bo_kmap(bo, 0, bo->num_pages, &map))
        return false;
    const auto* p = static_cast<const uint8_t*>(map.virtual_address);
    bool ok = true;
    for (uint32_t i = 0; i < bo->num_pages * 4096 && ok; ++i)
        ok = p[i] == byte;
    ttm_bo_kunmap(&map);
    return ok;
}

// A global, since the destroy callback gets nothing but the object; a test sets it to zero before
// use.
int destroyed;
void count_destroy(ttm_buffer_object* bo)
{
    ++destroyed;
    kfree(bo);
}

TEST_F(ttm_bo, CreateSizesAndMmapOffsets)
{
    // One byte is rounded up to a whole page.
    ttm_buffer_object* bo = create(1, place_system);
    ASSERT_TRUE(bo);
    EXPECT_EQ(bo->num_pages, 1u);
    EXPECT_EQ(bo->mem.mem_type, TTM_MEM_SYSTEM);
    EXPECT_TRUE(bo->ttm);   // system memory gets its page array at once
    EXPECT_TRUE(on_list(&dev->man[TTM_MEM_SYSTEM].lru, &bo->lru));
    EXPECT_TRUE(on_list(&glob->swap_lru, &bo->swap));
    // One reference belongs to the object itself and one to each of the two lists it was just
    // found on. A pinned object, kept off the LRU, shows 1 in a later test.
    EXPECT_EQ(bo->list_refs, 3u);
    // The fixture starts the offset range at page 0x100000, and 0x100000 * 4096 is 0x100000000, so
    // the first device object gets the very start.
    EXPECT_EQ(drm_mmap_offset_node_offset_addr(&bo->mmap_node), 0x100000000ull);
    EXPECT_EQ(glob->bo_count, 1u);

    ttm_buffer_object* kernel_bo = create(10 * 4096, place_system, TTM_BO_TYPE_KERNEL);
    ASSERT_TRUE(kernel_bo);
    EXPECT_FALSE(drm_mmap_offset_node_has_offset(&kernel_bo->mmap_node));

    ttm_placement p = placement_of(&place_system, 1);
    // ttm_bo_init works on memory the caller allocated. When it fails it has already run the
    // destroy callback, which frees the record, so the test must not touch or free it afterwards.
    auto* empty = static_cast<ttm_buffer_object*>(kzalloc(sizeof(ttm_buffer_object)));
    destroyed = 0;
    m->clear_board();
    EXPECT_EQ(ttm_bo_init(dev, empty, 0, TTM_BO_TYPE_DEVICE, &p, 0, false, nullptr, 0, nullptr, nullptr,
                          count_destroy),
              -EINVAL);
    EXPECT_EQ(destroyed, 1);
    EXPECT_NE(m->board().find("[TTM] Illegal buffer object size"), std::string::npos);

    ttm_bo_unref(&bo);
    EXPECT_EQ(bo, nullptr);
    ttm_bo_unref(&kernel_bo);
    EXPECT_EQ(glob->bo_count, 0u);
    EXPECT_EQ(ttm_page_count, 0u);
}

// Through every memory type and back, with the contents kept by each move.
TEST_F(ttm_bo, ValidateIntoEachMemoryType)
{
    ttm_buffer_object* bo = create(3 * 4096, place_system);
    ASSERT_TRUE(bo);
    // The mapping gives the object its pages. Without them the move to video memory would clear
    // the target instead of copying.
    fill(bo, 0x5A);

    EXPECT_EQ(validate(bo, place_tt), 0);   // rebind: the pages are bound, not copied
    EXPECT_EQ(bo->mem.mem_type, TTM_MEM_TT);
    EXPECT_EQ(bo->ttm->state, TTM_TT_BOUND);
    EXPECT_EQ(state.binds, 1);
    // The GPU address is the manager's base plus the start page in bytes, multiplied in 64 bits.
    EXPECT_EQ(bo->offset, TT_GPU_OFFSET + bo->mem.start * 4096ull);
    EXPECT_EQ(state.last_notify_type, static_cast<int>(TTM_MEM_TT));
    EXPECT_TRUE(all_bytes(bo, 0x5A));

    EXPECT_EQ(validate(bo, place_vram), 0);   // CPU copy into fixed memory
    EXPECT_EQ(bo->mem.mem_type, TTM_MEM_VRAM);
    // Fixed memory needs no page array, so the move drops it, and the aperture range goes back to
    // its allocator.
    EXPECT_EQ(bo->ttm, nullptr);
    EXPECT_TRUE(allocator_clean(TTM_MEM_TT));
    EXPECT_EQ(bo->offset, VRAM_GPU_OFFSET + bo->mem.start * 4096ull);
    EXPECT_EQ(bo->mem.placement & TTM_PLACE_CACHING_MASK, uint32_t{TTM_PLACE_WC});
    EXPECT_TRUE(on_list(&dev->man[TTM_MEM_VRAM].lru, &bo->lru));
    EXPECT_TRUE(all_bytes(bo, 0x5A));
    // Looks at the last byte of the first page in the backing store itself, so a fault shared by
    // both mapping directions can't hide a bad copy.
    EXPECT_EQ(state.vram[bo->mem.start * 4096 + 4095], 0x5A);

    state.vram_premapped = false;   // the copy back maps the bus window itself
    EXPECT_EQ(validate(bo, place_system), 0);
    EXPECT_EQ(bo->mem.mem_type, TTM_MEM_SYSTEM);
    EXPECT_TRUE(allocator_clean(TTM_MEM_VRAM));
    EXPECT_EQ(bo->offset, 0u);
    EXPECT_TRUE(all_bytes(bo, 0x5A));

    // The count is taken after the real moves, so a needless extra move would show as a
    // difference.
    const int notifies = state.move_notifies;
    EXPECT_EQ(validate(bo, place_system), 0);   // already there: no move
    EXPECT_EQ(state.move_notifies, notifies);
    ttm_bo_unref(&bo);
    // Cleanup calls the notify hook with a null region, which the hook records as -1.
    EXPECT_EQ(state.last_notify_type, -1);
}

TEST_F(ttm_bo, CompatiblePlacementOnlyCopiesAccessBits)
{
    ttm_buffer_object* bo = create(4096, place_tt);
    ASSERT_TRUE(bo);
    const uint32_t start = bo->mem.start;
    const int notifies = state.move_notifies;
    // Same type and caching as the current region, plus the top bit. The region still fits the
    // request, so validate keeps the range, runs no move and merges the extra bit into the
    // placement.
    const ttm_place with_access{0, 0, TTM_PLACE_TT | TTM_PLACE_CACHED | 0x80000000u};
    EXPECT_EQ(validate(bo, with_access), 0);
    EXPECT_EQ(state.move_notifies, notifies);
    EXPECT_EQ(bo->mem.start, start);
    EXPECT_TRUE(bo->mem.placement & 0x80000000u);
    ttm_bo_unref(&bo);
}

TEST_F(ttm_bo, PlacementSearch)
{
    // Takes all 64 pages, so a further request for video memory finds no room.
    ttm_buffer_object* full = create(VRAM_PAGES * 4096, place_vram);
    ASSERT_TRUE(full);
    ASSERT_EQ(full->mem.mem_type, TTM_MEM_VRAM);

    ttm_buffer_object* bo = create(4096, place_system);
    ASSERT_TRUE(bo);
    ASSERT_EQ(ttm_bo_reserve(bo, false, false, nullptr), 0);
    // Video memory is offered both as a normal and as a busy place, and the answer is still
    // -ENOMEM: the full object isn't moved out. The failed call leaves bo where it was.
    ttm_placement only_vram = placement_of(&place_vram, 1, &place_vram, 1);
    EXPECT_EQ(ttm_bo_validate(bo, &only_vram, false, false), -ENOMEM);
    EXPECT_EQ(bo->mem.mem_type, TTM_MEM_SYSTEM);

    // Array order is the order of preference: video memory is full, so the search falls through to
    // the aperture.
    const ttm_place vram_then_tt[] = {place_vram, place_tt};
    ttm_placement fallback = placement_of(vram_then_tt, 2);
    EXPECT_EQ(ttm_bo_validate(bo, &fallback, false, false), 0);
    EXPECT_EQ(bo->mem.mem_type, TTM_MEM_TT);

    m->clear_board();
    // A place without a memory type bit fails quietly, while the one below names a type whose
    // manager doesn't offer cached access and so logs the message. Clearing the board first lets
    // the first search prove that nothing was printed.
    const ttm_place no_type{0, 0, TTM_PLACE_CACHED};
    ttm_placement bad = placement_of(&no_type, 1);
    EXPECT_EQ(ttm_bo_validate(bo, &bad, false, false), -EINVAL);
    EXPECT_EQ(m->board().find("No compatible memory type"), std::string::npos);

    const ttm_place cached_vram{0, 0, TTM_PLACE_VRAM | TTM_PLACE_CACHED};
    ttm_placement incompatible = placement_of(&cached_vram, 1);
    EXPECT_EQ(ttm_bo_validate(bo, &incompatible, false, false), -EINVAL);
    EXPECT_NE(m->board().find("[TTM] No compatible memory type found."), std::string::npos);
    ttm_bo_unreserve(bo);

    // Gives all of video memory back, which the exact start pages checked below depend on.
    ttm_bo_unref(&full);
    const ttm_place top{0, 0, TTM_PLACE_VRAM | TTM_PLACE_WC | TTM_PLACE_TOPDOWN};
    ttm_buffer_object* high = create(2 * 4096, top);
    ASSERT_TRUE(high);
    // Top-down search ends flush with the last page: 64 - 2 = 62.
    EXPECT_EQ(high->mem.start, VRAM_PAGES - 2);
    // The window runs from page 8 up to, but not including, page 12, so four pages fit in it at
    // start 8 and nowhere else.
    const ttm_place window{8, 12, TTM_PLACE_VRAM | TTM_PLACE_WC};
    ttm_buffer_object* windowed = create(4 * 4096, window);
    ASSERT_TRUE(windowed);
    EXPECT_EQ(windowed->mem.start, 8u);
    ttm_bo_unref(&high);
    ttm_bo_unref(&windowed);
    ttm_bo_unref(&bo);
}

TEST_F(ttm_bo, SelectCaching)
{
    const ttm_mem_manager& tt = dev->man[TTM_MEM_TT];
    struct caching_case {
        uint32_t current, proposed, expected;
    };
    // The current caching is kept if the request allows it; otherwise the manager's default is
    // taken if allowed, and after that write-combining comes before uncached. In the third row
    // neither current nor default (both cached) is allowed, so WC wins. The memory type bit passes
    // through unchanged.
    const caching_case cases[] = {
        {TTM_PLACE_UNCACHED, TTM_PLACE_CACHED | TTM_PLACE_UNCACHED, TTM_PLACE_UNCACHED},
        {TTM_PLACE_WC, TTM_PLACE_CACHED | TTM_PLACE_UNCACHED, TTM_PLACE_CACHED},   // the manager's default
        {TTM_PLACE_CACHED, TTM_PLACE_WC | TTM_PLACE_UNCACHED, TTM_PLACE_WC},
        {TTM_PLACE_CACHED, TTM_PLACE_UNCACHED, TTM_PLACE_UNCACHED},
    };
    for (const caching_case& c : cases)
        EXPECT_EQ(ttm_bo_select_caching(&tt, c.current, TTM_PLACE_TT | c.proposed), TTM_PLACE_TT | c.expected)
            << std::hex << c.current << " " << c.proposed;
}

TEST_F(ttm_bo, NeverPopulatedObjectClearsVideoMemory)
{
    // A non-zero pattern makes sure the zeros found later were written by the move.
    memset(state.vram, 0xAA, VRAM_PAGES * 4096);
    ttm_buffer_object* bo = create(2 * 4096, place_system);
    ASSERT_TRUE(bo);
    // With no pages there is nothing to copy, and the move must clear the new region rather than
    // expose the old bytes.
    ASSERT_EQ(bo->ttm->state, TTM_TT_UNPOPULATED);
    EXPECT_EQ(validate(bo, place_vram), 0);
    for (uint32_t i = 0; i < 2 * 4096; ++i)
        ASSERT_EQ(state.vram[bo->mem.start * 4096 + i], 0) << i;
    ttm_bo_unref(&bo);
}

TEST_F(ttm_bo, KernelMappings)
{
    ttm_buffer_object* bo = create(4 * 4096, place_system);
    ASSERT_TRUE(bo);
    ASSERT_EQ(ttm_bo_reserve(bo, false, false, nullptr), 0);
    struct kmap_case {
        uint32_t start, count;
        int result;
        uint32_t kind;
    };
    // One page gives a kmap and several give a vmap. The object has four pages, so 0+5, 3+2 and
    // 4+1 run past the end. The last two rows wrap in 32 bits: 0xffffffff + 2 is 1 and 1 +
    // 0xffffffff is 0, which a plain check of the sum would accept.
    const kmap_case cases[] = {
        {0, 1, 0, ttm_bo_map_kmap},       {1, 2, 0, ttm_bo_map_vmap},       {0, 4, 0, ttm_bo_map_vmap},
        {3, 1, 0, ttm_bo_map_kmap},       {0, 5, -EINVAL, 0},               {3, 2, -EINVAL, 0},
        {4, 1, -EINVAL, 0},               {0xffffffffu, 2, -EINVAL, 0},     {1, 0xffffffffu, -EINVAL, 0},
    };
    for (const kmap_case& c : cases) {
        ttm_kmap map{};
        EXPECT_EQ(ttm_bo_kmap(bo, c.start, c.count, &map), c.result) << c.start << "+" << c.count;
        if (c.result == 0) {
            EXPECT_EQ(map.bo_kmap_type, c.kind) << c.start << "+" << c.count;
            // Marks the first page of each good mapping with its number plus one: page 0 holds 1,
            // page 1 holds 2 and page 3 holds 4. No case starts at page 2, so it stays zero. The
            // checks after the move to video memory rely on these marks.
            static_cast<uint8_t*>(map.virtual_address)[0] = static_cast<uint8_t>(c.start + 1);
        } else {
            EXPECT_EQ(map.virtual_address, nullptr);
        }
        // Runs after failed calls too, so unmapping has to accept a map that was not filled in.
        ttm_bo_kunmap(&map);
    }
    // The validate helper reserves the object itself, so the reservation has to go first.
    ttm_bo_unreserve(bo);

    EXPECT_EQ(validate(bo, place_vram), 0);
    ttm_kmap map{};
    ASSERT_EQ(ttm_bo_kmap(bo, 2, 1, &map), 0);
    EXPECT_EQ(map.bo_kmap_type, uint32_t{ttm_bo_map_premapped});
    // A premapped window yields a pointer straight into the driver's memory, offset by the
    // object's start page and the page asked for.
    EXPECT_EQ(map.virtual_address, state.vram + (bo->mem.start + 2) * 4096);
    EXPECT_EQ(*static_cast<uint8_t*>(map.virtual_address), 0);   // page 2 was never written
    ttm_bo_kunmap(&map);
    // Without a bus address from the driver, the mapping has to be built from the window's base
    // and offset.
    state.vram_premapped = false;
    ASSERT_EQ(ttm_bo_kmap(bo, 1, 1, &map), 0);
    EXPECT_EQ(map.bo_kmap_type, uint32_t{ttm_bo_map_iomap});
    EXPECT_EQ(*static_cast<uint8_t*>(map.virtual_address), 2);   // written through the page-1 mapping
    ttm_bo_kunmap(&map);
    EXPECT_EQ(map.virtual_address, nullptr);
    ttm_bo_unref(&bo);
}

// Pages taken from the host may hold an earlier owner's bytes: dirty the
// memory the next allocations will come from (the host hands pages out from
// a moving hint) and check that a populated object reads as zeros.
TEST_F(ttm_bo, PopulatedPagesAreCleared)
{
    constexpr uint32_t N = 32;
    const uint32_t probe = AllocPage();
    ASSERT_NE(probe, 0u);
    FreePage(probe);
    std::vector<uint8_t> junk(1024 * 4096, 0xCD);
    // Covers the 1024 pages after the probe, far more than the 32 the object needs, so the
    // allocation should land in dirty memory. The write goes straight to physical memory and
    // relies on those pages being free.
    ASSERT_TRUE(m->write_phys(probe + 4096, junk.data(), junk.size()));
    ttm_buffer_object* bo = create(N * 4096, place_system);
    ASSERT_TRUE(bo);
    EXPECT_TRUE(all_bytes(bo, 0));
    ttm_bo_unref(&bo);
}

TEST_F(ttm_bo, WaitForFences)
{
    ttm_buffer_object* bo = create(4096, place_tt);
    ASSERT_TRUE(bo);
    ASSERT_EQ(ttm_bo_reserve(bo, false, false, nullptr), 0);
    EXPECT_EQ(ttm_bo_wait(bo, false, false, false), 0);   // nothing to wait for

    fence* busy = make_test_fence(1);
    reservation_object_add_excl_fence(bo->resv, busy);
    // In no-wait mode an unsignalled fence gives -EBUSY without calling the fence's wait hook,
    // hence the count of 0 below. The blocking call that follows does reach the hook, once.
    EXPECT_EQ(ttm_bo_wait(bo, false, false, true), -EBUSY);
    EXPECT_EQ(to_test_fence(busy)->waits, 0);
    EXPECT_EQ(ttm_bo_wait(bo, false, false, false), -EBUSY);   // timed out
    EXPECT_EQ(to_test_fence(busy)->waits, 1);

    to_test_fence(busy)->complete_on_wait = true;
    fence* reader = make_test_fence(2);
    to_test_fence(reader)->complete_on_wait = true;
    // A slot has to be set aside before a shared fence can be added.
    ASSERT_EQ(reservation_object_reserve_shared(bo->resv), 0);
    reservation_object_add_shared_fence(bo->resv, reader);
    // Set by hand, to show that a successful wait clears it along with the exclusive and shared
    // fences.
    bo->move_flags |= TTM_BO_MOVE_PENDING;
    EXPECT_EQ(ttm_bo_wait(bo, false, false, false), 0);
    EXPECT_EQ(bo->resv->fence_excl, nullptr);
    EXPECT_EQ(bo->resv->shared_list->shared_count, 0u);
    EXPECT_EQ(bo->move_flags & TTM_BO_MOVE_PENDING, 0u);
    // The reservation object held its own reference and has dropped it; the remaining one is the
    // test's.
    EXPECT_EQ(busy->refcount, 1u);
    ttm_bo_unreserve(bo);
    fence_put(busy);
    fence_put(reader);
    ttm_bo_unref(&bo);
}

// A busy object is parked on the delayed-destroy list; the driver thread
// frees it after its fence signals, retrying meanwhile.
TEST_F(ttm_bo, DelayedDestroyOfBusyObject)
{
    start_driver_thread();
    ttm_buffer_object* bo = create(2 * 4096, place_vram);
    ASSERT_TRUE(bo);
    fence* f = make_test_fence(5, 1, &test_fence_ops_untestable);
    ASSERT_EQ(ttm_bo_reserve(bo, false, false, nullptr), 0);
    reservation_object_add_excl_fence(bo->resv, f);
    ttm_bo_unreserve(bo);

    // Unref clears the pointer it is given, so a copy is passed and bo stays usable for the list
    // check. It dangles once the fence has signalled.
    ttm_buffer_object* ref = bo;
    ttm_bo_unref(&ref);
    EXPECT_EQ(to_test_fence(f)->enables, 1);   // no signalled test: software signalling on
    {
        // The driver thread works on this list, so interrupts stay off while it is walked.
        irq_guard irqs;
        EXPECT_TRUE(on_list(&dev->delayed_destroy_list, &bo->delayed_destroy_list));
    }
    EXPECT_EQ(glob->bo_count, 1u);
    EXPECT_FALSE(allocator_clean(TTM_MEM_VRAM));

    // Several passes go by: the work keeps re-queueing itself.
    Delay(5);
    EXPECT_EQ(glob->bo_count, 1u);
    EXPECT_EQ(dev->pending & 1, 1u);

    fence_signal(f);
    // The object is freed on the driver thread, so the test polls the count with an atomic load
    // instead of expecting it at once.
    EXPECT_TRUE(eventually([this] { return __atomic_load_n(&glob->bo_count, __ATOMIC_SEQ_CST) == 0; }));
    EXPECT_TRUE(allocator_clean(TTM_MEM_VRAM));
    stop_driver_thread();
    fence_put(f);
}

TEST_F(ttm_bo, IdleObjectIsFreedAtOnceAndPinnedStaysOffLru)
{
    const ttm_place pinned{0, 0, TTM_PLACE_TT | TTM_PLACE_CACHED | TTM_PLACE_NO_EVICT};
    ttm_buffer_object* bo = create(4096, pinned);
    ASSERT_TRUE(bo);
    EXPECT_FALSE(list_is_linked(&bo->lru));
    EXPECT_EQ(bo->list_refs, 1u);
    ttm_bo_unref(&bo);
    EXPECT_EQ(glob->bo_count, 0u);
    EXPECT_TRUE(allocator_clean(TTM_MEM_TT));
    // With no fence to wait for, the unref itself frees the object and its range.
    EXPECT_TRUE(list_empty(&dev->delayed_destroy_list));
}

// A fenced move shows the new region at once; a ghost keeps the old one
// until the copy's fence has signalled.
TEST_F(ttm_bo, FencedMoveLeavesGhostUntilSignalled)
{
    ttm_buffer_object* bo = create(4 * 4096, place_vram);
    ASSERT_TRUE(bo);
    // Switched on after the create, so the one fenced move in this test is the one below.
    state.fenced_moves = true;
    ASSERT_EQ(ttm_bo_reserve(bo, false, false, nullptr), 0);
    // A second VRAM range, forced by the place's window.
    const ttm_place other{32, 0, TTM_PLACE_VRAM | TTM_PLACE_WC};
    ttm_placement to_other = placement_of(&other, 1);
    const uint32_t old_start = bo->mem.start;
    EXPECT_EQ(ttm_bo_validate(bo, &to_other, false, false), 0);
    EXPECT_EQ(bo->mem.mem_type, TTM_MEM_VRAM);
    EXPECT_GE(bo->mem.start, 32u);
    EXPECT_TRUE(bo->move_flags & TTM_BO_MOVE_PENDING);
    EXPECT_EQ(bo->resv->fence_excl, state.last_move_fence);
    EXPECT_EQ(glob->bo_count, 2u);   // the ghost
    {
        irq_guard irqs;
        EXPECT_EQ(dev->delayed_destroy_list.next != &dev->delayed_destroy_list, true);
    }
    // The old range is still taken: a placement over it finds no room.
    ttm_buffer_object* probe = nullptr;
    // Exactly the four old pages, so the allocation succeeds just when the ghost has let go of
    // them.
    const ttm_place low{old_start, old_start + 4, TTM_PLACE_VRAM | TTM_PLACE_WC};
    ttm_placement at_old = placement_of(&low, 1);
    EXPECT_EQ(ttm_bo_create(dev, 4 * 4096, TTM_BO_TYPE_KERNEL, &at_old, 0, false, nullptr, &probe), -ENOMEM);

    fence_signal(state.last_move_fence);
    // No driver thread runs in this test, so the work is called directly; it finds the signalled
    // fence and frees the ghost.
    ttm_bo_delayed_work(&dev->wq.work);
    EXPECT_EQ(glob->bo_count, 1u);
    EXPECT_TRUE(list_empty(&dev->delayed_destroy_list));
    EXPECT_EQ(ttm_bo_create(dev, 4 * 4096, TTM_BO_TYPE_KERNEL, &at_old, 0, false, nullptr, &probe), 0);
    ttm_bo_unref(&probe);
    ttm_bo_unreserve(bo);
    ttm_bo_unref(&bo);
}

// A manager that counts its io reservations: the driver hook runs for the
// first user only, and a busy bus window is freed from the io-reserve LRU.
TEST_F(ttm_bo, CountedIoReservations)
{
    ttm_mem_manager& vram = dev->man[TTM_MEM_VRAM];
    // Set before the objects exist, so that their reservations are counted from the start.
    vram.io_reserve_lockless = false;
    vram.use_io_reserve_lru = true;
    ttm_buffer_object* a = create(4096, place_vram);
    ttm_buffer_object* b = create(4096, place_vram);
    ASSERT_TRUE(a && b);
    ASSERT_EQ(ttm_bo_reserve(a, false, false, nullptr), 0);
    // Creating the objects may already have run the hooks, so later checks are relative to these
    // values.
    const int reserves = state.io_reserves;
    const int frees = state.io_frees;
    ttm_kmap m1{}, m2{};
    ASSERT_EQ(ttm_bo_kmap(a, 0, 1, &m1), 0);
    ASSERT_EQ(ttm_bo_kmap(a, 0, 1, &m2), 0);
    EXPECT_EQ(state.io_reserves, reserves + 1);
    EXPECT_EQ(a->mem.bus.io_reserved_count, 2u);
    // The count goes from 2 to 1 and the window stays reserved; the second unmap brings it to 0
    // and runs the free hook.
    ttm_bo_kunmap(&m1);
    EXPECT_EQ(state.io_frees, frees);
    ttm_bo_kunmap(&m2);
    EXPECT_EQ(state.io_frees, frees + 1);

    // a keeps a CPU mapping reservation on the LRU; b's reservation finds the
    // window busy once, which evicts a's.
    ASSERT_EQ(ttm_mem_io_reserve_vm(a), 0);
    EXPECT_TRUE(list_is_linked(&a->io_reserve_lru));
    ttm_bo_unreserve(a);
    ASSERT_EQ(ttm_bo_reserve(b, false, false, nullptr), 0);
    state.io_busy = 1;
    ttm_kmap mb{};
    ASSERT_EQ(ttm_bo_kmap(b, 0, 1, &mb), 0);
    EXPECT_FALSE(a->mem.bus.io_reserved_vm);
    EXPECT_FALSE(list_is_linked(&a->io_reserve_lru));
    // One free came from the last unmap of a above, the other from the eviction.
    EXPECT_EQ(state.io_frees, frees + 2);
    ttm_bo_kunmap(&mb);
    state.io_busy = 5;   // with nothing left to evict, -11 comes back
    EXPECT_EQ(ttm_bo_kmap(b, 0, 1, &mb), -EAGAIN);
    state.io_busy = 0;
    // Taken afresh because the hook counts refused calls too. A count left over from the failure
    // would make the next mapping skip the hook, and the check for one more call would fail.
    const int before_retry = state.io_reserves;
    ASSERT_EQ(ttm_bo_kmap(b, 0, 1, &mb), 0);   // the failed attempt left no count behind
    EXPECT_EQ(state.io_reserves, before_retry + 1);
    ttm_bo_kunmap(&mb);
    ttm_bo_unreserve(b);
    ttm_bo_unref(&a);
    ttm_bo_unref(&b);
}

TEST_F(ttm_bo, CpuWriteGrab)
{
    ttm_buffer_object* bo = create(4096, place_tt);
    ASSERT_TRUE(bo);
    EXPECT_EQ(ttm_bo_cpu_write_grab(bo, true), 0);
    EXPECT_EQ(bo->cpu_writer_count, 1u);
    // The grab holds the object by its writer count, not by a reservation, so the object is back
    // on the LRU.
    EXPECT_TRUE(list_is_linked(&bo->lru));
    ttm_bo_cpu_write_release(bo);
    ASSERT_EQ(ttm_bo_reserve(bo, false, false, nullptr), 0);
    // Taking the grab needs the reservation for a moment, and in no-wait mode a held one gives
    // -EBUSY.
    EXPECT_EQ(ttm_bo_cpu_write_grab(bo, true), -EBUSY);
    ttm_bo_unreserve(bo);
    EXPECT_EQ(ttm_bo_wait_unreserved(bo), 0);
    ttm_bo_unref(&bo);
}

TEST_F(ttm_bo, RangeManager)
{
    ttm_buffer_object* bo = create(4096, place_vram);
    ASSERT_TRUE(bo);
    // Takedown refuses while a range is in use and leaves the allocator in place, so it can be
    // tried again after the unref.
    EXPECT_EQ(ttm_range_takedown(&dev->man[TTM_MEM_VRAM]), -EBUSY);
    EXPECT_TRUE(dev->man[TTM_MEM_VRAM].priv);
    m->clear_board();
    dev->man[TTM_MEM_VRAM].func->debug(&dev->man[TTM_MEM_VRAM], "vram");
    EXPECT_NE(m->board().find("vram total: 64, used 1 free 63"), std::string::npos) << m->board();
    ttm_bo_unref(&bo);
    EXPECT_EQ(ttm_range_takedown(&dev->man[TTM_MEM_VRAM]), 0);
    EXPECT_EQ(dev->man[TTM_MEM_VRAM].priv, nullptr);
    // The driver gives system memory no range manager, so there is nothing to allocate from or
    // size.
    EXPECT_FALSE(dev->man[TTM_MEM_SYSTEM].func);
    EXPECT_EQ(dev->man[TTM_MEM_SYSTEM].size, 0u);
}

}  // namespace
