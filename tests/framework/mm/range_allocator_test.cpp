/*
 * Tests the range allocator by comparing its two intrusive lists, the used nodes in address order
 * and the stack of holes, with expected ranges. Small cases fix one rule at a time: which hole is
 * searched first, how alignment and top placement split it, and what removal, replacement and
 * eviction scans do to the lists. The last test runs thousands of random operations against a
 * simple model that follows the same stack rules. Insertions must agree in error code and address,
 * and at intervals both lists must match completely.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "framework/drm/mm/drm_range_allocator.h"
#include "host/lib/errno.h"
#include "host/lib/list.h"
#include "sim/host/machine.h"

namespace {

// Half-open: end is the first address after the range. The defaulted comparison lets whole vectors
// be compared in one check.
struct range {
    uint64_t start, end;
    bool operator==(const range&) const = default;
};

std::vector<range> used_ranges(const drm_range_allocator& mm)
{
    std::vector<range> out;
    // The list is circular and head_node is its anchor, not an allocation, so the walk starts
    // after it and stops on reaching it again.
    for (list_links* l = mm.head_node.node_list.next; l != &mm.head_node.node_list; l = l->next) {
        auto* n = container_of(l, drm_range_node, node_list);
        out.push_back({n->start, n->start + n->size});
    }
    return out;
}

// Holes in hole-stack order, most recent first.
std::vector<range> hole_stack(const drm_range_allocator& mm)
{
    std::vector<range> out;
    // A hole has no record of its own. It is represented by the node in front of it, or by
    // head_node when it lies at the very start of the space.
    for (list_links* l = mm.free_stack.next; l != &mm.free_stack; l = l->next) {
        auto* n = container_of(l, drm_range_node, free_stack);
        out.push_back({drm_range_hole_start(n), drm_range_hole_end(n)});
    }
    return out;
}

struct allocator_fixture {
    drm_range_allocator mm;
    // The allocator links the nodes themselves, so their addresses must not change. When the
    // vector grows it moves the pointers and leaves the nodes where they are.
    std::vector<std::unique_ptr<drm_range_node>> nodes;

    allocator_fixture(uint64_t start, uint64_t size) { drm_range_allocator_init(&mm, start, size); }

    drm_range_node* insert(uint64_t size, uint32_t align = 0, uint32_t sflags = 0, uint32_t aflags = 0)
    {
        auto node = std::make_unique<drm_range_node>();
        // Non-zero means failure: the node was not linked, so it can be freed on return and the
        // test sees nullptr.
        if (drm_range_insert_node(&mm, node.get(), size, align, 0, sflags, aflags))
            return nullptr;
        nodes.push_back(std::move(node));
        return nodes.back().get();
    }
    drm_range_node* reserve(uint64_t start, uint64_t size)
    {
        auto node = std::make_unique<drm_range_node>();
        // A reservation takes its position from the node, so both fields must be filled in before
        // the call.
        node->start = start;
        node->size = size;
        if (drm_range_reserve_node(&mm, node.get()))
            return nullptr;
        nodes.push_back(std::move(node));
        return nodes.back().get();
    }
};

TEST(RangeAllocator, FirstInsertBottomOrTop)
{
    allocator_fixture f(0, 100);
    EXPECT_TRUE(drm_range_allocator_clean(&f.mm));
    drm_range_node* a = f.insert(10);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->start, 0u);
    // The free hole is [10, 100). Creating at the top puts the node against the hole's end: 100 -
    // 10 = 90.
    drm_range_node* b = f.insert(10, 0, DRM_RANGE_SEARCH_BELOW, DRM_RANGE_CREATE_TOP);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->start, 90u);
    EXPECT_EQ(used_ranges(f.mm), (std::vector<range>{{0, 10}, {90, 100}}));
    EXPECT_FALSE(drm_range_allocator_clean(&f.mm));
}

TEST(RangeAllocator, AlignmentLeavesHoleBefore)
{
    allocator_fixture f(0, 100);
    ASSERT_TRUE(f.insert(5));
    drm_range_node* n = f.insert(10, 16);
    ASSERT_TRUE(n);
    EXPECT_EQ(n->start, 16u);
    // The new node owns [26, 100) and went on top of the stack. The gap [5, 16) still belongs to
    // the first node, which kept its older entry.
    EXPECT_EQ(hole_stack(f.mm), (std::vector<range>{{26, 100}, {5, 16}}));
}

TEST(RangeAllocator, RemoveMergesIntoPredecessorWhichIsSearchedFirst)
{
    allocator_fixture f(0, 100);
    drm_range_node* a = f.insert(10);
    drm_range_node* b = f.insert(10);
    drm_range_node* c = f.insert(10);
    ASSERT_TRUE(a && b && c);
    // b had no hole behind it, since c follows directly. Its space passes to the predecessor a,
    // which thereby gains a hole.
    drm_range_remove_node(b);
    EXPECT_FALSE(drm_range_node_allocated(b));
    // a now owns [10, 20) and sits on top of the stack, ahead of c's [30, 100).
    EXPECT_EQ(hole_stack(f.mm), (std::vector<range>{{10, 20}, {30, 100}}));
    drm_range_node* d = f.insert(5);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->start, 10u);
    // Removing twice is harmless.
    drm_range_remove_node(b);
}

TEST(RangeAllocator, BestFitTakesSmallestHoleEarlierOnTie)
{
    struct fit_case {
        const char* name;
        uint64_t hole1, hole2;   // sizes of two holes, hole1 created first
    };
    // Layout: [0,10) used, hole1, [x,x+10) used, hole2, [y, 200) used.
    const fit_case cases[] = {
        {"30 and 20", 30, 20},
        {"20 and 30", 20, 30},
        {"20 and 20", 20, 20},
    };
    for (const fit_case& c : cases) {
        allocator_fixture f(0, 200);
        ASSERT_TRUE(f.reserve(0, 10));
        ASSERT_TRUE(f.reserve(10 + c.hole1, 10));
        // The last reservation fills everything from here to 200, which cuts the second hole down
        // to its intended size. For 30 and 20, tail is 70 and the holes are [10, 40) and [50, 70).
        const uint64_t tail = 20 + c.hole1 + c.hole2;
        ASSERT_TRUE(f.reserve(tail, 200 - tail));
        const uint64_t hole2_start = 20 + c.hole1;
        drm_range_node* n = f.insert(15, 0, DRM_RANGE_SEARCH_BEST);
        ASSERT_TRUE(n) << c.name;
        // The walk starts at the most recent hole, which is hole2 here.
        const uint64_t expected = c.hole1 < c.hole2 ? 10 : hole2_start;
        EXPECT_EQ(n->start, expected) << c.name;
    }
}

TEST(RangeAllocator, InRangeTooSmallFails)
{
    allocator_fixture f(0, 100);
    drm_range_node n{};
    // The hole itself is 100 long, so the refusal comes from the window of 10. The node stays
    // unallocated and can be used again for the next call.
    EXPECT_EQ(drm_range_insert_node_in_range(&f.mm, &n, 20, 0, 0, 50, 60, 0, 0), -ENOSPC);
    EXPECT_FALSE(drm_range_node_allocated(&n));
    EXPECT_EQ(drm_range_insert_node_in_range(&f.mm, &n, 10, 0, 0, 50, 60, 0, 0), 0);
    EXPECT_EQ(n.start, 50u);
    drm_range_node top{};
    EXPECT_EQ(drm_range_insert_node_in_range(&f.mm, &top, 10, 8, 0, 60, 95, 0, DRM_RANGE_CREATE_TOP), 0);
    // The topmost place is 95 - 10 = 85. Rounding up to the alignment would pass the window's end,
    // so it goes down to 80.
    EXPECT_EQ(top.start, 80u);   // 85 aligned down
}

TEST(RangeAllocator, FullAndReserveConflicts)
{
    allocator_fixture f(0, 64);
    ASSERT_TRUE(f.insert(64));
    EXPECT_EQ(f.insert(1), nullptr);
    EXPECT_TRUE(hole_stack(f.mm).empty());
    allocator_fixture g(0, 64);
    ASSERT_TRUE(g.reserve(16, 16));
    EXPECT_EQ(g.reserve(24, 16), nullptr);   // overlaps
    EXPECT_EQ(g.reserve(60, 8), nullptr);    // past the end
    // Fills the hole in front of the first node exactly, so that hole leaves the stack and just
    // the tail remains.
    ASSERT_TRUE(g.reserve(0, 16));
    EXPECT_EQ(hole_stack(g.mm), (std::vector<range>{{32, 64}}));
}

TEST(RangeAllocator, ReplaceKeepsPlaceAndHole)
{
    allocator_fixture f(0, 100);
    drm_range_node* a = f.insert(10);
    ASSERT_TRUE(a);
    drm_range_node b{};
    // b takes over a's links in both lists, so neither the used range nor the hole changes. From
    // here on b must be removed, not a.
    drm_range_replace_node(a, &b);
    EXPECT_FALSE(drm_range_node_allocated(a));
    EXPECT_TRUE(drm_range_node_allocated(&b));
    EXPECT_EQ(used_ranges(f.mm), (std::vector<range>{{0, 10}}));
    EXPECT_EQ(hole_stack(f.mm), (std::vector<range>{{10, 100}}));
    // b lives on the stack and has to be unlinked before it goes out of scope.
    drm_range_remove_node(&b);
    EXPECT_TRUE(drm_range_allocator_clean(&f.mm));
}

TEST(RangeAllocator, EvictionScan)
{
    allocator_fixture f(0, 10);
    drm_range_node* a = f.insert(5);
    drm_range_node* b = f.insert(5);
    ASSERT_TRUE(a && b);
    drm_range_scan_init(&f.mm, 10, 0, 0);
    // One block frees 5 of the 10 units wanted, so the scan must go on; adding the second block
    // completes the hole.
    EXPECT_FALSE(drm_range_scan_add_block(a));
    EXPECT_TRUE(drm_range_scan_add_block(b));
    // Blocks have to be taken out in the reverse order of adding, because each step restores the
    // links its add changed. A result of true marks a block that must be evicted for the hit.
    EXPECT_TRUE(drm_range_scan_remove_block(b));
    EXPECT_TRUE(drm_range_scan_remove_block(a));
    // The scan merely selects candidates: nothing was evicted, so both blocks are still in place
    // and the space is still full.
    EXPECT_EQ(used_ranges(f.mm), (std::vector<range>{{0, 5}, {5, 10}}));
    EXPECT_TRUE(hole_stack(f.mm).empty());

    // Only the blocks inside the hit must go: a 4-page hole found after
    // freeing the middle node leaves its neighbours alone.
    allocator_fixture g(0, 12);
    drm_range_node* x = g.insert(4);
    drm_range_node* y = g.insert(4);
    drm_range_node* z = g.insert(4);
    drm_range_scan_init_with_range(&g.mm, 4, 0, 0, 4, 8);
    EXPECT_TRUE(drm_range_scan_add_block(y));
    EXPECT_TRUE(drm_range_scan_remove_block(y));
    EXPECT_EQ(used_ranges(g.mm), (std::vector<range>{{0, 4}, {4, 8}, {8, 12}}));
    (void)x;
    (void)z;
}

TEST(RangeAllocator, DebugTable)
{
    sim::machine m;
    allocator_fixture f(0, 0x100);
    ASSERT_TRUE(f.insert(0x10));
    // Drops earlier output so that the searches below see the table alone.
    m.clear_board();
    drm_range_debug_table(&f.mm, "vram");
    const std::string board = m.board();
    EXPECT_NE(board.find("vram 0-0x10: 16: used"), std::string::npos) << board;
    // Bounds are printed in hex and sizes in decimal: 0x100 - 0x10 = 240.
    EXPECT_NE(board.find("vram 0x10-0x100: 240: free"), std::string::npos) << board;
    EXPECT_NE(board.find("vram total: 256, used 16 free 240"), std::string::npos) << board;
}

// A plainly correct model: intervals in a sorted map and the hole stack as a
// list of owners (-1 for the head), following the same stack rules.
class model {
public:
    // At the start the head, owner -1, owns the whole space as a single hole.
    model(uint64_t start, uint64_t size) : start_(start), end_(start + size) { stack_.push_back(-1); }

    struct result {
        int err;
        uint64_t start;
    };

    // Picks a hole as the allocator should, places the node in it and updates the stack. On
    // failure it returns before changing anything.
    result insert(int id, uint64_t size, uint32_t align, uint32_t sflags, uint32_t aflags, bool in_range,
                  uint64_t rs, uint64_t re)
    {
        const bool below = sflags & DRM_RANGE_SEARCH_BELOW;
        const bool best = sflags & DRM_RANGE_SEARCH_BEST;
        // -2 means that no hole was found, since -1 is already the head.
        int chosen = -2;
        uint64_t best_size = UINT64_MAX;
        std::vector<int> order(stack_.begin(), stack_.end());
        // Searching from below walks the stack from its oldest entry.
        if (below)
            std::reverse(order.begin(), order.end());
        for (int owner : order) {
            range h = hole_of(owner);
            if (in_range) {
                h.start = std::max(h.start, rs);
                h.end = std::min(h.end, re);
            }
            // Clipping can turn the hole inside out, so the ends are compared before the unsigned
            // subtraction, which would otherwise wrap. The test on s below is ordered the same
            // way.
            if (h.end <= h.start || h.end - h.start < size)
                continue;
            uint64_t s = h.start;
            if (align && s % align)
                s += align - s % align;
            if (h.end < s || h.end - s < size)
                continue;
            if (!best) {
                chosen = owner;
                break;
            }
            // Sizes are compared after clipping but before alignment. The strict comparison keeps
            // the earlier hole on a tie.
            if (h.end - h.start < best_size) {
                best_size = h.end - h.start;
                chosen = owner;
            }
        }
        if (chosen == -2)
            return {-ENOSPC, 0};
        // The unclipped hole is needed again, because its true edges decide the stack changes
        // below.
        const range hole = hole_of(chosen);
        range adj = hole;
        if (in_range) {
            adj.start = std::max(adj.start, rs);
            adj.end = std::min(adj.end, re);
        }
        if (aflags & DRM_RANGE_CREATE_TOP)
            adj.start = adj.end - size;
        // Rounding down at the top cannot leave the hole: the search found an aligned start that
        // fits, and the rounded address is never below it.
        if (align && adj.start % align)
            adj.start = (aflags & DRM_RANGE_CREATE_TOP) ? adj.start - adj.start % align
                                                        : adj.start + align - adj.start % align;
        // With no gap left in front, the owner loses its hole. Otherwise it keeps the smaller one
        // at its old place in the stack.
        if (adj.start == hole.start)
            stack_.erase(std::find(stack_.begin(), stack_.end(), chosen));
        nodes_[adj.start] = {id, size};
        // Space left behind the node becomes a new hole, owned by the node and searched first from
        // now on.
        if (adj.start + size < hole.end)
            stack_.push_front(id);
        return {0, adj.start};
    }

    // The id must be live at this start. Its space merges into the predecessor's hole, and the
    // predecessor moves to the front of the stack whether or not it had a hole before.
    void remove(int id, uint64_t start)
    {
        auto it = nodes_.find(start);
        auto pos = std::find(stack_.begin(), stack_.end(), id);
        if (pos != stack_.end())
            stack_.erase(pos);
        // Read before the erase, which invalidates the iterator.
        const int prev = it == nodes_.begin() ? -1 : std::prev(it)->second.id;
        nodes_.erase(it);
        pos = std::find(stack_.begin(), stack_.end(), prev);
        if (pos != stack_.end())
            stack_.erase(pos);
        stack_.push_front(prev);
    }

    std::vector<range> used() const
    {
        std::vector<range> out;
        for (auto& [s, n] : nodes_)
            out.push_back({s, s + n.size});
        return out;
    }
    std::vector<range> holes() const
    {
        std::vector<range> out;
        for (int owner : stack_)
            out.push_back(hole_of(owner));
        return out;
    }

private:
    struct entry {
        int id;
        uint64_t size;
    };
    // Derives the hole from the node map: it runs from the owner's end to the next node or the end
    // of the space. Nothing is cached that could go stale.
    range hole_of(int owner) const
    {
        uint64_t hs = start_;
        auto next = nodes_.begin();
        if (owner >= 0) {
            auto it = std::find_if(nodes_.begin(), nodes_.end(), [&](auto& kv) { return kv.second.id == owner; });
            hs = it->first + it->second.size;
            next = std::next(it);
        }
        return {hs, next == nodes_.end() ? end_ : next->first};
    }

    uint64_t start_, end_;
    // Keyed by start address, so iteration gives the used ranges in address order.
    std::map<uint64_t, entry> nodes_;
    std::list<int> stack_;
};

TEST(RangeAllocator, RandomisedAgainstModel)
{
    constexpr uint64_t SPACE = 2048;
    constexpr int OPS = 6000;
    // A fixed seed repeats the same sequence on each run, so the op number in a failure message
    // can be reproduced.
    std::mt19937 rng(1234);
    drm_range_allocator mm;
    drm_range_allocator_init(&mm, 0, SPACE);
    model ref(0, SPACE);
    std::vector<std::unique_ptr<drm_range_node>> live;
    std::vector<int> ids;
    int next_id = 0;
    int inserted = 0;
    for (int op = 0; op < OPS; ++op) {
        // The slight bias towards insertion fills the space up. An empty list forces an insertion,
        // which also keeps the modulo by live.size() below from dividing by zero.
        const bool do_insert = live.empty() || rng() % 100 < 55;
        if (do_insert) {
            const uint64_t size = 1 + rng() % 64;
            // 3 is included because an alignment need not be a power of two.
            const uint32_t aligns[] = {0, 0, 1, 2, 4, 8, 16, 3};
            const uint32_t align = aligns[rng() % 8];
            const uint32_t sflags = rng() % 4;
            const uint32_t aflags = rng() % 2;
            const bool in_range = rng() % 4 == 0;
            uint64_t rs = rng() % SPACE;
            // re lies between rs + 1 and SPACE, so the window is never empty and never passes the
            // end.
            uint64_t re = rs + 1 + rng() % (SPACE - rs);
            auto node = std::make_unique<drm_range_node>();
            const int err = in_range ? drm_range_insert_node_in_range(&mm, node.get(), size, align, 0, rs, re,
                                                                      sflags, aflags)
                                     : drm_range_insert_node(&mm, node.get(), size, align, 0, sflags, aflags);
            const auto expect = ref.insert(next_id, size, align, sflags, aflags, in_range, rs, re);
            ASSERT_EQ(err, expect.err) << "op " << op;
            if (!err) {
                ASSERT_EQ(node->start, expect.start) << "op " << op;
                live.push_back(std::move(node));
                ids.push_back(next_id);
                ++inserted;
            }
            // Advances after failures too, so an id never names two nodes.
            ++next_id;
        } else {
            const size_t i = rng() % live.size();
            // The model goes first because it needs the node's start, read while the node is still
            // allocated.
            ref.remove(ids[i], live[i]->start);
            drm_range_remove_node(live[i].get());
            live.erase(live.begin() + static_cast<long>(i));
            ids.erase(ids.begin() + static_cast<long>(i));
        }
        if (op % 50 == 0) {
            ASSERT_EQ(used_ranges(mm), ref.used()) << "op " << op;
            ASSERT_EQ(hole_stack(mm), ref.holes()) << "op " << op;
        }
    }
    // Guards against a run in which most insertions fail and little is compared: more than 1500
    // must succeed.
    EXPECT_GT(inserted, OPS / 4);
    for (auto& n : live)
        drm_range_remove_node(n.get());
    EXPECT_TRUE(drm_range_allocator_clean(&mm));
}

}  // namespace
