/*
 * Tests the map from small integer ids to pointers: which id an allocation picks, what removing an
 * absent id does, and what a failed growth leaves behind. The stored pointers are the addresses of
 * the fixture's ints, whose values are never read.
 */
#include <gtest/gtest.h>

#include "host/lib/errno.h"
#include "host/lib/id_map.h"
#include "sim/host/machine.h"

namespace {

class IdMap : public ::testing::Test {
protected:
    sim::machine m;
    id_map map{};
    int a, b, c;
    void TearDown() override { id_map_destroy(&map); }
};

TEST_F(IdMap, HandsOutTheSmallestFreeIdAtOrAboveTheFloor)
{
    EXPECT_EQ(id_map_alloc(&map, &a, 1), 1);
    EXPECT_EQ(id_map_alloc(&map, &b, 1), 2);
    EXPECT_EQ(id_map_alloc(&map, &c, 1), 3);
    EXPECT_EQ(id_map_remove(&map, 2), &b);
    EXPECT_EQ(id_map_alloc(&map, &c, 1), 2) << "a freed id is reused first";
    EXPECT_EQ(id_map_alloc(&map, &a, 0), 0) << "ids below an earlier floor stay free";
    EXPECT_EQ(id_map_alloc(&map, &a, 40), 40) << "a floor past the storage grows it";
    EXPECT_EQ(id_map_find(&map, 40), &a);
    // The ids in use are 0, 1, 2, 3 and 40; 2 was removed and handed out again.
    EXPECT_EQ(map.used, 5u);
}

TEST_F(IdMap, RemovingAFreeOrUnknownIdChangesNothing)
{
    ASSERT_EQ(id_map_alloc(&map, &a, 0), 0);
    // The ids go up to the largest 32-bit value, so a lookup must check the range before it
    // indexes.
    for (uint32_t id : {1u, 16u, 0x7fffffffu, 0xffffffffu}) {
        EXPECT_EQ(id_map_remove(&map, id), nullptr) << id;
        EXPECT_EQ(id_map_find(&map, id), nullptr) << id;
    }
    EXPECT_EQ(map.used, 1u);
    EXPECT_EQ(id_map_remove(&map, 0), &a);
    EXPECT_EQ(id_map_remove(&map, 0), nullptr) << "a second remove finds nothing";
    EXPECT_EQ(map.used, 0u);
}

TEST_F(IdMap, FailedGrowthKeepsTheMap)
{
    ASSERT_EQ(id_map_alloc(&map, &a, 0), 0);
    m.fail_allocations(1, 100);
    EXPECT_EQ(id_map_alloc(&map, &b, 1000), -ENOMEM);
    m.fail_allocations(0, 0);
    EXPECT_EQ(id_map_find(&map, 0), &a);
    EXPECT_EQ(id_map_alloc(&map, &b, 1), 1);
}

}  // namespace
