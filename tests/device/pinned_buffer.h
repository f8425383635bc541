// A kernel buffer object, pinned and mapped, for tests that hand GPU
// addresses to engines directly.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "device/bo.h"
#include "device/gart.h"

namespace device_test {

// Creates a kernel buffer object, pins it for a fixed GPU address, maps it for the CPU and returns
// all three in a struct without a destructor, so the test itself must call release.
struct pinned {
    vazodu_bo* bo = nullptr;
    uint64_t gpu = 0;
    uint8_t* cpu = nullptr;
};

inline pinned create_pinned(vazodu_device* rdev, uint32_t size, uint32_t domain)
{
    pinned p;
    EXPECT_EQ(vazodu_bo_create(rdev, size, VAZODU_GPU_PAGE_SIZE, true, domain, 0, nullptr, nullptr, &p.bo), 0);
    // EXPECT does not stop the function, so this return keeps a null buffer from being reserved
    // and pinned.
    if (!p.bo)
        return p;
    vazodu_bo_reserve(p.bo);
    EXPECT_EQ(vazodu_bo_pin(p.bo, domain, &p.gpu), 0);
    void* cpu = nullptr;
    EXPECT_EQ(vazodu_bo_kmap(p.bo, &cpu), 0);
    vazodu_bo_unreserve(p.bo);
    p.cpu = static_cast<uint8_t*>(cpu);
    return p;
}

inline void release(pinned& p)
{
    vazodu_bo_reserve(p.bo);
    vazodu_bo_kunmap(p.bo);
    vazodu_bo_unpin(p.bo);
    vazodu_bo_unreserve(p.bo);
    vazodu_bo_unref(&p.bo);
}

}  // namespace device_test
