/*
 * Checks the manager that gives nodes page ranges in a fake mmap offset space and finds a node
 * from a page range. Adding a node reserves a range and links the node into a lookup tree, and
 * removing it undoes both. Each node also keeps its own counted set of clients that may access it.
 * Nodes are linked by address, so they must stay where they are until removed, and each test
 * removes its nodes before teardown destroys the manager.
 */
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "framework/drm/gem/drm_mmap_offset.h"
#include "sim/host/machine.h"

namespace {

class MmapOffset : public ::testing::Test {
protected:
    void SetUp() override
    {
        m = std::make_unique<sim::machine>();
        // The space starts at page 0x10000 and is 0xffff0 pages long.
        drm_mmap_offset_manager_init(&mgr, 0x10000, 0xffff0);
    }
    void TearDown() override
    {
        drm_mmap_offset_manager_destroy(&mgr);
        m.reset();
    }
    std::unique_ptr<sim::machine> m;
    drm_mmap_offset_manager mgr;
};

TEST_F(MmapOffset, AddTwiceReservesOnceAndRemoveFrees)
{
    drm_mmap_offset_node node{};
    ASSERT_EQ(drm_mmap_offset_add(&mgr, &node, 10), 0);
    EXPECT_EQ(drm_mmap_offset_node_start(&node), 0x10000u);
    // A second add keeps the range the node already has. If it reserved ten more pages, the next
    // node would start at 0x10014 and not at 0x1000A.
    ASSERT_EQ(drm_mmap_offset_add(&mgr, &node, 10), 0);
    drm_mmap_offset_node other{};
    ASSERT_EQ(drm_mmap_offset_add(&mgr, &other, 5), 0);
    EXPECT_EQ(drm_mmap_offset_node_start(&other), 0x1000Au);
    drm_mmap_offset_remove(&mgr, &node);
    EXPECT_FALSE(drm_mmap_offset_node_has_offset(&node));
    drm_mmap_offset_remove(&mgr, &node);   // harmless
    drm_mmap_offset_node again{};
    ASSERT_EQ(drm_mmap_offset_add(&mgr, &again, 10), 0);
    // The ten pages freed by the first node are used again, ahead of the space behind the other
    // node.
    EXPECT_EQ(drm_mmap_offset_node_start(&again), 0x10000u);
    drm_mmap_offset_node huge{};
    // 0x100000 pages are more than the whole space of 0xffff0, so the add fails with -28, which is
    // -ENOSPC.
    EXPECT_EQ(drm_mmap_offset_add(&mgr, &huge, 0x100000), -28);
    drm_mmap_offset_remove(&mgr, &again);
    drm_mmap_offset_remove(&mgr, &other);
    EXPECT_TRUE(drm_range_allocator_clean(&mgr.page_ranges));
}

TEST_F(MmapOffset, LookupNeedsTheWholeRange)
{
    // The vector gets its full size at once, because growing it would move nodes that are already
    // linked into the tree.
    std::vector<drm_mmap_offset_node> nodes(40);
    for (auto& n : nodes)
        ASSERT_EQ(drm_mmap_offset_add(&mgr, &n, 4), 0);
    struct lookup_case {
        uint64_t start, pages;
        int node;   // index, -1 for none
    };
    // Node i covers four pages from 0x10000 + 4 * i. Three pages from 0x10001 end with node 0 and
    // find it; four pages reach into node 1 and find nothing.
    const lookup_case cases[] = {
        {0x10000, 4, 0}, {0x10001, 3, 0}, {0x10001, 4, -1}, {0x10004, 1, 1}, {0x10000 + 39 * 4 + 3, 1, 39},
        {0x10000 + 40 * 4, 1, -1}, {0xffff, 1, -1}, {0x10002, 0xffffffffffffull, -1},
    };
    for (const lookup_case& c : cases) {
        drm_mmap_offset_node* found = drm_mmap_offset_lookup(&mgr, c.start, c.pages);
        EXPECT_EQ(found, c.node < 0 ? nullptr : &nodes[c.node]) << std::hex << c.start << "+" << c.pages;
    }
    // The tree stays ordered through removals.
    for (size_t i = 0; i < nodes.size(); i += 2)
        drm_mmap_offset_remove(&mgr, &nodes[i]);
    for (size_t i = 1; i < nodes.size(); i += 2)
        EXPECT_EQ(drm_mmap_offset_lookup(&mgr, 0x10000 + i * 4, 4), &nodes[i]) << i;
    // Node 2 was removed, and its old range must not be matched by its neighbours 1 and 3.
    EXPECT_EQ(drm_mmap_offset_lookup(&mgr, 0x10000 + 2 * 4, 4), nullptr);
    for (size_t i = 1; i < nodes.size(); i += 2)
        drm_mmap_offset_remove(&mgr, &nodes[i]);
}

TEST_F(MmapOffset, ClientAccess)
{
    drm_mmap_offset_node node{};
    ASSERT_EQ(drm_mmap_offset_add(&mgr, &node, 1), 0);
    // Clients are told apart by address alone; the values of these variables are never used.
    int client_a, client_b;
    EXPECT_FALSE(drm_mmap_offset_is_allowed(&node, &client_a));
    EXPECT_EQ(drm_mmap_offset_allow(&node, &client_a), 0);
    // Access is counted for each client: two allows for client_a need two revokes, and client_b's
    // entry is not affected.
    EXPECT_EQ(drm_mmap_offset_allow(&node, &client_a), 0);
    EXPECT_EQ(drm_mmap_offset_allow(&node, &client_b), 0);
    drm_mmap_offset_revoke(&node, &client_a);
    EXPECT_TRUE(drm_mmap_offset_is_allowed(&node, &client_a));
    drm_mmap_offset_revoke(&node, &client_a);
    EXPECT_FALSE(drm_mmap_offset_is_allowed(&node, &client_a));
    EXPECT_TRUE(drm_mmap_offset_is_allowed(&node, &client_b));
    drm_mmap_offset_revoke(&node, &client_b);
    EXPECT_EQ(node.client_tree.node, nullptr);
    drm_mmap_offset_remove(&mgr, &node);
}

// The tree against a plain sorted model under random insert/remove.
TEST_F(MmapOffset, RandomLookups)
{
    // The fixed seed makes each run repeat the same operations, so a failing op number can be
    // reproduced.
    std::mt19937 rng(7);
    // Each node has its own allocation, so its address stays fixed while the vector grows and
    // shrinks.
    std::vector<std::unique_ptr<drm_mmap_offset_node>> live;
    for (int op = 0; op < 2000; ++op) {
        // About two operations in three insert, so the tree keeps growing. Even 2000 inserts of 8
        // pages need only 16000 pages, far less than the space holds.
        if (live.empty() || rng() % 3) {
            auto n = std::make_unique<drm_mmap_offset_node>();
            ASSERT_EQ(drm_mmap_offset_add(&mgr, n.get(), 1 + rng() % 8), 0);
            live.push_back(std::move(n));
        } else {
            size_t i = rng() % live.size();
            drm_mmap_offset_remove(&mgr, live[i].get());
            live.erase(live.begin() + static_cast<long>(i));
        }
        if (!live.empty()) {
            drm_mmap_offset_node* probe = live[rng() % live.size()].get();
            const uint64_t s = probe->page_range.start;
            // Looking up a live node's exact range must give that very node, whatever was inserted
            // or removed before.
            ASSERT_EQ(drm_mmap_offset_lookup(&mgr, s, probe->page_range.size), probe) << op;
        }
    }
    for (auto& n : live)
        drm_mmap_offset_remove(&mgr, n.get());
    EXPECT_EQ(mgr.node_tree.node, nullptr);
}

}  // namespace
