// No memory for a block of a given size: the machine refuses every
// allocation, and the heap's free blocks of that size class are taken, so the
// next allocation of that size fails. Both come back at scope end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "host/lib/heap.h"
#include "sim/host/machine.h"

class heap_exhausted {
public:
    heap_exhausted(sim::machine& m, size_t size) : m_(m)
    {
        m_.fail_allocations(1, UINT32_MAX);
        while (void* p = kmalloc(size))
            held_.push_back(p);
    }
    ~heap_exhausted()
    {
        m_.fail_allocations(0, 0);
        for (void* p : held_)
            kfree(p);
    }
    heap_exhausted(const heap_exhausted&) = delete;
    heap_exhausted& operator=(const heap_exhausted&) = delete;

private:
    sim::machine& m_;
    std::vector<void*> held_;
};
