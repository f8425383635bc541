// CIK's two copy routines on bonaire booted with its own code: the SDMA copy
// (ring 3) and the CP's DMA_DATA copy (the graphics ring) move pages between
// GTT and VRAM, read back from what the model wrote. Both split a copy into
// packets of at most 0x1FFFFF bytes, so 512 pages end in a packet of one
// byte; the page after the copy keeps its words.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "asic/cik/cik.h"
#include "device/benchmark.h"
#include "device/fence.h"
#include "device/vazodu.h"
#include "framework/drm/core/drm_device.h"
#include "sim/boards/board.h"
#include "tools/runner/session.h"

namespace {

constexpr uint32_t PAGE = VAZODU_GPU_PAGE_SIZE;
constexpr uint32_t MAX_PAGES = 513;
constexpr uint32_t BUFFER_BYTES = (MAX_PAGES + 1) * PAGE;   // one page more than the longest copy
// The two patterns differ in every byte of every word: a copy one byte too
// long or too short shows.
constexpr uint32_t SOURCE_MARK = 0x5A5A5A5A;
constexpr uint32_t TARGET_MARK = 0xC3C3C3C3;
constexpr uint32_t pattern(uint32_t mark, uint32_t k) { return (k * 0x01010101u) ^ mark; }

using copy_fn = vazodu_fence* (*)(vazodu_device*, uint64_t, uint64_t, uint32_t, reservation_object*);

struct copy_case {
    const char* name;
    copy_fn copy;
    bool to_vram;
    uint32_t pages;
};

const copy_case CASES[] = {
    {"SDMA one page to VRAM", cik_copy_dma, true, 1},
    {"SDMA 512 pages to VRAM", cik_copy_dma, true, 512},
    {"SDMA 513 pages to GTT", cik_copy_dma, false, 513},
    {"CP DMA one page to GTT", cik_copy_cpdma, false, 1},
    {"CP DMA 512 pages to GTT", cik_copy_cpdma, false, 512},
    {"CP DMA 513 pages to VRAM", cik_copy_cpdma, true, 513},
};

struct buffer {
    vazodu_bo* bo = nullptr;
    uint64_t gpu = 0;
    uint32_t* words = nullptr;

    ~buffer()
    {
        if (words) {
            vazodu_bo_reserve(bo);
            vazodu_bo_kunmap(bo);
            vazodu_bo_unreserve(bo);
        }
        vazodu_test_bo_release(&bo);
    }
    bool make(vazodu_device* rdev, uint32_t domain)
    {
        if (vazodu_test_bo_create_pinned(rdev, BUFFER_BYTES, domain, &bo, &gpu))
            return false;
        void* ptr = nullptr;
        vazodu_bo_reserve(bo);
        const int r = vazodu_bo_kmap(bo, &ptr);
        vazodu_bo_unreserve(bo);
        words = static_cast<uint32_t*>(ptr);
        return r == 0;
    }
    void fill(uint32_t mark)
    {
        for (uint32_t k = 0; k < BUFFER_BYTES / 4; ++k)
            words[k] = pattern(mark, k);
    }
};

TEST(CikCopy, BothRoutinesMoveEveryByteAndStopAtTheEnd)
{
    runner::session s(*sim::boards::find_board("bonaire"));
    ASSERT_NE(s.load("-l /boot.log"), 0u) << s.board_text() << s.log_text();
    vazodu_device* rdev = vazodu_get_device(display_drm_device);
    ASSERT_TRUE(rdev && rdev->accel_working) << s.board_text() << s.log_text();
    buffer gtt, vram;
    ASSERT_TRUE(gtt.make(rdev, VAZODU_GEM_DOMAIN_GTT) && vram.make(rdev, VAZODU_GEM_DOMAIN_VRAM));
    for (const copy_case& c : CASES) {
        SCOPED_TRACE(c.name);
        buffer& from = c.to_vram ? gtt : vram;
        buffer& to = c.to_vram ? vram : gtt;
        from.fill(SOURCE_MARK);
        to.fill(TARGET_MARK);
        vazodu_fence* fence = c.copy(rdev, from.gpu, to.gpu, c.pages, to.bo->tbo.resv);
        ASSERT_FALSE(IS_ERR(fence));
        EXPECT_EQ(vazodu_fence_wait(fence, false), 0);
        vazodu_fence_unref(&fence);
        const uint32_t copied = c.pages * PAGE / 4;
        uint32_t wrong = 0, first_wrong = UINT32_MAX;
        for (uint32_t k = 0; k < BUFFER_BYTES / 4; ++k) {
            const uint32_t want = pattern(k < copied ? SOURCE_MARK : TARGET_MARK, k);
            if (to.words[k] != want && !wrong++)
                first_wrong = k;
        }
        EXPECT_EQ(wrong, 0u) << "first at word " << first_wrong << " of " << copied << " copied";
    }
    EXPECT_EQ(s.gpu().fault_count(), 0u);
}

}  // namespace
