// Buffer moves of the pre-R600 families through TTM on live boards: a GTT
// buffer validated into VRAM is copied by the family's engine, by the 2D
// blit or by the GUI DMA. What the model wrote is judged: the bytes stand in
// VRAM at the buffer's new place, nothing else in VRAM changed, and the
// copy's fence signalled.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "asic/r100/r100.h"
#include "device/bo.h"
#include "device/fence.h"
#include "device/gart.h"
#include "device/ttm.h"
#include "tests/asic/r100_session.h"

namespace {

enum class engine { blit, gui_dma };

struct move_case {
    const char* board;
    engine by;
    uint32_t bytes;
};

// The GUI DMA moves at most 2 MiB - 1 bytes a command: the larger buffer
// takes two, the second starting at an odd address.
constexpr move_case cases[] = {
    {"r100", engine::blit, 5 * 4096},
    {"r200", engine::gui_dma, (2u << 20) + 3 * 4096},
    {"rv380", engine::blit, 5 * 4096},
    {"rv380", engine::gui_dma, (2u << 20) + 3 * 4096},
    {"rs600", engine::blit, 5 * 4096},
    {"rs690", engine::gui_dma, (2u << 20) + 3 * 4096},
    {"rv515", engine::blit, 5 * 4096},
};

class R100Move : public r100_test::booted_legacy, public ::testing::TestWithParam<move_case> {
protected:
    void SetUp() override
    {
        boot(GetParam().board);
        if (GetParam().by == engine::gui_dma) {
            // The moves take the copy slot: point it at the GUI DMA.
            ASSERT_NE(rdev->asic->copy.dma, nullptr);
            table = *rdev->asic;
            table.copy.copy = table.copy.dma;
            table.copy.copy_ring_index = table.copy.dma_ring_index;
            saved = rdev->asic;
            rdev->asic = &table;
        }
    }
    void TearDown() override
    {
        if (saved)
            rdev->asic = saved;
        s.reset();
    }

    vazodu_asic_ops table{};
    vazodu_asic_ops* saved = nullptr;
};

uint32_t word_at(uint32_t i) { return 0x9E000000u ^ (i * 2654435761u); }

TEST_P(R100Move, GttToVramByTheFamilysCopy)
{
    const move_case& c = GetParam();
    vazodu_bo* bo = nullptr;
    ASSERT_EQ(vazodu_bo_create(rdev, c.bytes, 0, false, VAZODU_GEM_DOMAIN_GTT, VAZODU_GEM_CPU_ACCESS, nullptr,
                               nullptr, &bo),
              0);
    void* cpu = nullptr;
    ASSERT_EQ(vazodu_bo_reserve(bo), 0);
    ASSERT_EQ(vazodu_bo_kmap(bo, &cpu), 0);
    for (uint32_t i = 0; i < c.bytes / 4; ++i)
        static_cast<uint32_t*>(cpu)[i] = word_at(i);
    vazodu_bo_kunmap(bo);

    const std::vector<uint8_t> vram_before(gpu().vram(), gpu().vram() + gpu().vram_bytes());
    const uint64_t emitted = rdev->fence_drv[VAZODU_RING_GFX].sync_seq[VAZODU_RING_GFX];
    vazodu_ttm_placement_from_domain(bo, VAZODU_GEM_DOMAIN_VRAM);
    ASSERT_EQ(ttm_bo_validate(&bo->tbo, &bo->placement, false, false), 0) << log();
    ASSERT_EQ(bo->tbo.mem.mem_type, TTM_MEM_VRAM);
    const uint64_t at = vazodu_bo_gpu_offset(bo) - rdev->mc.vram_start;
    vazodu_bo_unreserve(bo);

    const uint64_t seq = rdev->fence_drv[VAZODU_RING_GFX].sync_seq[VAZODU_RING_GFX];
    EXPECT_EQ(seq, emitted + 1) << "one copy, fenced on the ring";
    EXPECT_TRUE(s->m().wait_for(
        [&] { return __atomic_load_n(&rdev->fence_drv[VAZODU_RING_GFX].last_seq, __ATOMIC_ACQUIRE) >= seq; },
        1'000'000'000ull))
        << "the copy's fence signalled";

    ASSERT_LE(at + c.bytes, gpu().vram_bytes());
    const auto* vram = reinterpret_cast<const uint32_t*>(gpu().vram() + at);
    uint32_t wrong = 0;
    for (uint32_t i = 0; i < c.bytes / 4; ++i)
        wrong += vram[i] != word_at(i);
    EXPECT_EQ(wrong, 0u) << "dwords that did not arrive";
    // Everything else in VRAM is as it was, but for a GART table there
    // (the source's pages were unbound from it).
    std::vector<std::pair<uint64_t, uint64_t>> moved_or_bound = {{at, at + c.bytes}};
    if (rdev->gart.robj) {
        const uint64_t table = rdev->gart.table_addr - rdev->mc.vram_start;
        moved_or_bound.push_back({table, table + rdev->gart.table_size});
    }
    std::sort(moved_or_bound.begin(), moved_or_bound.end());
    uint64_t from = 0;
    moved_or_bound.push_back({gpu().vram_bytes(), gpu().vram_bytes()});
    for (const auto& [skip_from, skip_to] : moved_or_bound) {
        EXPECT_EQ(std::memcmp(gpu().vram() + from, vram_before.data() + from, skip_from - from), 0)
            << "VRAM changed between " << from << " and " << skip_from;
        from = skip_to;
    }
    EXPECT_TRUE(gpu().faults().empty());
    vazodu_bo_unref(&bo);
}

INSTANTIATE_TEST_SUITE_P(Boards, R100Move, testing::ValuesIn(cases), [](const auto& info) {
    return std::string(info.param.board) + (info.param.by == engine::blit ? "_blit" : "_gui_dma");
});

}  // namespace
