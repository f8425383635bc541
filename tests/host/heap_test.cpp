/*
 * Exercises the heap on a simulated machine: frees it must ignore, reallocation across sizes, and
 * allocation by three tasks and an interrupt handler at once. In the concurrent test the tasks and
 * the handler report through two global atomics, which the test body resets before it starts them
 * and reads once they are done.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <set>

#include "host/eventually.h"
#include "host/lib/heap.h"
#include "sim/host/machine.h"

namespace {

class Heap : public ::testing::Test {
protected:
    sim::machine m;
};

TEST_F(Heap, RefusesDoubleAndForeignFrees)
{
    void* p = kmalloc(40);
    ASSERT_NE(p, nullptr);
    kfree(p);
    kfree(p);   // a double free must not put the block on its list twice
    alignas(16) static char foreign[64];
    // The first address is aligned to 16 bytes and the second is not, so both kinds of foreign
    // pointer are tried.
    kfree(foreign + 16);
    kfree(foreign + 3);
    // If the double free had linked the block twice, these two requests of the same size could get
    // the same address.
    void* a = kmalloc(40);
    void* b = kmalloc(40);
    EXPECT_NE(a, b);
    EXPECT_NE(a, static_cast<void*>(foreign + 16));
    EXPECT_NE(b, static_cast<void*>(foreign + 16));
    EXPECT_EQ(krealloc(foreign + 16, 8), nullptr);
    kfree(a);
    kfree(b);

    void* large = kmalloc(100000);
    ASSERT_NE(large, nullptr);
    kfree(large);
    kfree(large);
}

TEST_F(Heap, SizesAndReallocation)
{
    EXPECT_EQ(kcalloc(0x10000, 0x10000), nullptr);   // the product overflows
    auto* z = static_cast<uint8_t*>(kcalloc(300, 7));
    ASSERT_NE(z, nullptr);
    for (int i = 0; i < 2100; ++i)
        ASSERT_EQ(z[i], 0) << i;
    for (size_t size : {1u, 100u, 2048u, 5000u, 300000u}) {
        std::memset(z, 0x3C, 100);
        auto* r = static_cast<uint8_t*>(krealloc(z, size));
        ASSERT_NE(r, nullptr) << size;
        for (size_t i = 0; i < std::min<size_t>(size, 100); ++i)
            ASSERT_EQ(r[i], 0x3C) << size << "@" << i;
        z = r;
    }
    kfree(z);
}

// Tasks and an interrupt handler allocate at once; no block is handed out twice.
std::atomic<int> heap_tasks_done;
std::atomic<bool> heap_fault;

void churn()
{
    void* held[32] = {};
    for (int round = 0; round < 300; ++round) {
        if (round % 8 == 0)
            sim::machine::current()->raise_irq(5);   // the handler allocates while tasks do
        const int slot = round % 32;
        // A live block holds its own address in its first word, so a write through an overlapping
        // block at another address shows up here as a mismatch.
        if (held[slot]) {
            if (*static_cast<uintptr_t*>(held[slot]) != reinterpret_cast<uintptr_t>(held[slot]))
                heap_fault = true;
            kfree(held[slot]);
        }
        // Sizes run from 16 to 215 bytes, for example 23 in round 1, so there is room for the
        // address stamp.
        held[slot] = kmalloc(16 + (round * 7) % 200);
        if (!held[slot]) {
            heap_fault = true;
            break;
        }
        *static_cast<uintptr_t*>(held[slot]) = reinterpret_cast<uintptr_t>(held[slot]);
    }
    for (void* p : held)
        kfree(p);
    ++heap_tasks_done;
}

uint32_t CORE_API alloc_in_irq(void*)
{
    // churn just raises the line; lowering it is left to this handler.
    sim::machine::current()->lower_irq(5);
    void* p = kmalloc(64);
    if (!p)
        heap_fault = true;
    kfree(p);
    return 1;
}

TEST_F(Heap, ConcurrentUseKeepsBlocksApart)
{
    heap_tasks_done = 0;
    heap_fault = false;
    // Attached before the threads exist, because churn raises the interrupt as early as round 0.
    ASSERT_NE(AttachIntHandler(5, alloc_in_irq, nullptr), 0u);
    for (int i = 0; i < 3; ++i)
        ASSERT_NE(CreateThread(churn, 0, 0), 0u);
    // The tasks may end before the interrupt thread has taken the last raise:
    // wait for its delivery too.
    EXPECT_TRUE(eventually([this] { return heap_tasks_done == 3 && m.irqs_delivered(5) > 0; }));
    EXPECT_FALSE(heap_fault);
}

}  // namespace
