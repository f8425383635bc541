// The buffer-move benchmark ("-b"): pairs of pinned buffers copied 1024
// times by each copy engine the family offers, at start-up. It only
// exercises the copy paths; apart from failures it prints nothing.
#include "device/benchmark.h"

#include "device/vazodu.h"
#include "host/lib/errno.h"
#include "host/log.h"

uint32_t vazodu_benchmark_test = 0;

namespace {

constexpr uint32_t ITERATIONS = 1024;
constexpr uint32_t MiB = 1u << 20;
constexpr uint32_t SIZE_STEPS = 15;   // 4 KiB to 64 MiB

constexpr uint32_t COMMON_MODES[][2] = {
    {640, 480},   {720, 480},   {800, 600},   {848, 480},   {1024, 768},  {1152, 768},
    {1280, 720},  {1280, 800},  {1280, 854},  {1280, 960},  {1280, 1024}, {1440, 900},
    {1400, 1050}, {1680, 1050}, {1600, 1200}, {1920, 1080}, {1920, 1200},
};

using copy_fn = vazodu_fence* (*)(vazodu_device*, uint64_t, uint64_t, uint32_t, reservation_object*);

// Each copy waits for the one before it.
int copy_repeatedly(vazodu_device* rdev, copy_fn copy, uint64_t src, uint64_t dst, uint32_t size, vazodu_bo* dst_bo)
{
    for (uint32_t i = 0; i < ITERATIONS; i++) {
        vazodu_fence* fence = copy(rdev, src, dst, size / VAZODU_GPU_PAGE_SIZE, dst_bo->tbo.resv);
        if (IS_ERR(fence))
            return static_cast<int>(PTR_ERR(fence));
        const int r = vazodu_fence_wait(fence, false);
        vazodu_fence_unref(&fence);
        if (r < 0)
            return r;
    }
    return 0;
}

// The table may name an engine whose ring the family never brought up
// (R600's DMA ring): it has nothing to copy with, and is no engine to time.
copy_fn running_engine(vazodu_device* rdev, copy_fn copy, uint32_t ring)
{
    return copy && ring < VAZODU_NUM_RINGS && rdev->ring[ring].ready ? copy : nullptr;
}

}  // namespace

int vazodu_test_bo_create_pinned(vazodu_device* rdev, uint32_t size, uint32_t domain, vazodu_bo** bo, uint64_t* addr)
{
    int r = vazodu_bo_create(rdev, size, VAZODU_GPU_PAGE_SIZE, true, domain, 0, nullptr, nullptr, bo);
    if (r)
        return r;
    vazodu_bo_reserve(*bo);
    r = vazodu_bo_pin(*bo, domain, addr);
    vazodu_bo_unreserve(*bo);
    return r ? 1 : 0;
}

void vazodu_test_bo_release(vazodu_bo** bo)
{
    if (!*bo)
        return;
    vazodu_bo_reserve(*bo);
    if ((*bo)->pin_count)
        vazodu_bo_unpin(*bo);
    vazodu_bo_unreserve(*bo);
    vazodu_bo_unref(bo);
}

void vazodu_benchmark_move(vazodu_device* rdev, uint32_t size, uint32_t sdomain, uint32_t ddomain)
{
    vazodu_bo* src = nullptr;
    vazodu_bo* dst = nullptr;
    uint64_t src_addr = 0, dst_addr = 0;
    int r = vazodu_test_bo_create_pinned(rdev, size, sdomain, &src, &src_addr);
    if (!r)
        r = vazodu_test_bo_create_pinned(rdev, size, ddomain, &dst, &dst_addr);
    const copy_fn dma = running_engine(rdev, rdev->asic->copy.dma, rdev->asic->copy.dma_ring_index);
    const copy_fn blit = running_engine(rdev, rdev->asic->copy.blit, rdev->asic->copy.blit_ring_index);
    if (!r && dma)
        r = copy_repeatedly(rdev, dma, src_addr, dst_addr, size, dst);
    if (!r && blit)
        r = copy_repeatedly(rdev, blit, src_addr, dst_addr, size, dst);
    vazodu_test_bo_release(&src);
    vazodu_test_bo_release(&dst);
    if (r)
        print_log("DRM Error Error while benchmarking BO move.\n");
}

void vazodu_benchmark(vazodu_device* rdev, uint32_t test)
{
    constexpr uint32_t GTT = VAZODU_GEM_DOMAIN_GTT, VRAM = VAZODU_GEM_DOMAIN_VRAM;
    // Tests 3 to 8: sizes of powers of two, then of the common modes, in
    // the directions GTT->VRAM, VRAM->GTT, VRAM->VRAM.
    constexpr uint32_t from[] = {GTT, VRAM, VRAM};
    constexpr uint32_t to[] = {VRAM, GTT, VRAM};
    switch (test) {
    case 1:
        vazodu_benchmark_move(rdev, MiB, GTT, VRAM);
        vazodu_benchmark_move(rdev, MiB, VRAM, GTT);
        return;
    case 2:
        vazodu_benchmark_move(rdev, MiB, VRAM, VRAM);
        return;
    case 3:
    case 4:
    case 5:
        for (uint32_t k = 0; k < SIZE_STEPS; k++)
            vazodu_benchmark_move(rdev, 4096u << k, from[test - 3], to[test - 3]);
        return;
    case 6:
    case 7:
    case 8:
        for (const auto& mode : COMMON_MODES)
            vazodu_benchmark_move(rdev, mode[0] * mode[1] * 4, from[test - 6], to[test - 6]);
        return;
    default:
        print_log("DRM Error Unknown benchmark\n");
    }
}
