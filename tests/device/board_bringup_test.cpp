// The device core brought up through the test family's dispatch table on a
// board's GPU model, and its buffers and GART judged by what the model sees:
// memory read and written through the GPU's own address translation,
// registers programmed, faults recorded.
#include <gtest/gtest.h>


#include <cstdio>
#include <cstring>
#include <string>

#include "asic/r600/regs.h"
#include "host/lib/errno.h"
#include "tests/device/pinned_buffer.h"
#include "tests/device/test_family.h"

namespace {

using device_test::create_pinned;
using device_test::pinned;
using device_test::release;
using sim::gpu::fault_reason;

bool contains(const std::string& s, const std::string& part)
{
    return s.find(part) != std::string::npos;
}

// Googletest builds a new fixture for each test, so every test starts with its own board and a
// freshly loaded device. Pin counters and recorded faults left by one test never reach the next.
class BoardBringUp : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here makes googletest skip the test body, which is why the tests use
        // rdev without checking it again.
        rdev = b.load();
        ASSERT_NE(rdev, nullptr) << b.log();
    }

    test_family::board b;
    vazodu_device* rdev = nullptr;
};

TEST_F(BoardBringUp, ThroughTheDispatchTable)
{
    EXPECT_EQ(rdev->asic_table, &test_family::ops);
    EXPECT_TRUE(rdev->accel_working) << b.log();
    EXPECT_TRUE(rdev->ring[VAZODU_RING_GFX].ready);
    EXPECT_TRUE(b.session().display_registered());

    // The model was programmed as the family's start-up says.
    sim::gpu::device& gpu = b.gpu();
    EXPECT_TRUE(r600::VM_CONTEXT_ENABLE.get(gpu.get(r600::VM_CONTEXT0_CNTL)));
    // The range and base registers hold page numbers, hence the shift by 12: an address of
    // 0x12345000 is programmed as 0x12345. Since gtt_end is the last byte inside the aperture, the
    // end register names the last page, not the one after it.
    EXPECT_EQ(gpu.get(r600::VM_CONTEXT0_PAGE_TABLE_START_ADDR), rdev->mc.gtt_start >> 12);
    EXPECT_EQ(gpu.get(r600::VM_CONTEXT0_PAGE_TABLE_END_ADDR), rdev->mc.gtt_end >> 12);
    EXPECT_EQ(gpu.get(r600::VM_CONTEXT0_PAGE_TABLE_BASE_ADDR), rdev->gart.table_addr >> 12);
    EXPECT_TRUE(r600::IH_RB_ENABLE.get(gpu.get(r600::IH_RB_CNTL)));
    const sim::gpu::engine_status cp = gpu.engine("gfx");
    EXPECT_FALSE(cp.halted);
    EXPECT_FALSE(cp.hung);
    EXPECT_EQ(cp.rptr, cp.wptr) << "the ring test ran to the end";
    // Equal pointers alone would also describe a ring that was never used; a write pointer off
    // zero shows that words really were submitted.
    EXPECT_NE(cp.wptr, 0u);
    bool scratch_written = false;
    // The driver picks the scratch register for its ring test, so the scan accepts the value in
    // whichever one holds it.
    for (uint32_t i = 0; i < r600::SCRATCH_REG.count; ++i)
        scratch_written |= gpu.get(r600::SCRATCH_REG[i]) == 0xDEADBEEF;
    EXPECT_TRUE(scratch_written) << "the ring test's register write came through the CP";
    EXPECT_TRUE(gpu.faults().empty());

    const std::string board = b.session().board_text();
    EXPECT_TRUE(contains(board, "current engine clock: 500000 kHz\n")) << board;
    EXPECT_TRUE(contains(board, "current memory clock: 400000 kHz\n")) << board;
    EXPECT_TRUE(contains(b.log(), "Info vazodu_wb_init WB enabled\n")) << b.log();
}

// The CPU writes through the buffer's mapping and the GPU reads through its
// translation (VRAM directly, GTT through the GART), and the other way round.
TEST_F(BoardBringUp, BuffersAreSharedWithTheGpuInBothDomains)
{
    for (uint32_t domain : {VAZODU_GEM_DOMAIN_VRAM, VAZODU_GEM_DOMAIN_GTT}) {
        // Three pages make the buffer cross page boundaries, so in GTT the access depends on
        // several table entries and not just the first.
        constexpr uint32_t SIZE = 3 * VAZODU_GPU_PAGE_SIZE;
        pinned p = create_pinned(rdev, SIZE, domain);
        ASSERT_NE(p.cpu, nullptr) << domain;
        if (domain == VAZODU_GEM_DOMAIN_GTT) {
            EXPECT_GE(p.gpu, rdev->mc.gtt_start);
            // Both aperture ends are inclusive, so the buffer's last byte is compared; without the
            // - 1 a buffer that ends exactly at the limit would fail.
            EXPECT_LE(p.gpu + SIZE - 1, rdev->mc.gtt_end);
        } else {
            EXPECT_LE(p.gpu + SIZE - 1, rdev->mc.vram_end);
        }
        // Each value is cut to its low 8 bits, and adding the domain gives the two passes
        // different patterns.
        for (uint32_t i = 0; i < SIZE; ++i)
            p.cpu[i] = static_cast<uint8_t>(i * 13 + domain);
        std::vector<uint8_t> seen(SIZE);
        EXPECT_TRUE(b.gpu().read_memory(p.gpu, seen.data(), SIZE)) << domain;
        EXPECT_EQ(std::memcmp(seen.data(), p.cpu, SIZE), 0) << domain;

        const char words[] = "written by the GPU";
        // The target lies 100 bytes into the second page, and sizeof counts the terminating zero,
        // so the string comparison below finds its end in the buffer.
        EXPECT_TRUE(b.gpu().write_memory(p.gpu + VAZODU_GPU_PAGE_SIZE + 100, words, sizeof words));
        EXPECT_STREQ(reinterpret_cast<const char*>(p.cpu + VAZODU_GPU_PAGE_SIZE + 100), words) << domain;
        release(p);
    }
    EXPECT_TRUE(b.gpu().faults().empty());
}

// The family's copy runs on the CP and moves the bytes the GPU sees.
TEST_F(BoardBringUp, GpuCopyBetweenVramAndGtt)
{
    constexpr uint32_t PAGES = 2;
    pinned from = create_pinned(rdev, PAGES * VAZODU_GPU_PAGE_SIZE, VAZODU_GEM_DOMAIN_GTT);
    pinned to = create_pinned(rdev, PAGES * VAZODU_GPU_PAGE_SIZE, VAZODU_GEM_DOMAIN_VRAM);
    for (uint32_t i = 0; i < PAGES * VAZODU_GPU_PAGE_SIZE; ++i)
        from.cpu[i] = static_cast<uint8_t>(i ^ 0x5A);
    // The length is given in GPU pages, not bytes.
    vazodu_fence* fence = rdev->asic->copy.copy(rdev, from.gpu, to.gpu, PAGES, nullptr);
    ASSERT_FALSE(IS_ERR_OR_NULL(fence));
    // The copy runs asynchronously on the CP, so the bytes may be compared, and the buffers
    // released, only after this wait.
    EXPECT_EQ(vazodu_fence_wait(fence, false), 0);
    EXPECT_EQ(std::memcmp(to.cpu, from.cpu, PAGES * VAZODU_GPU_PAGE_SIZE), 0);
    vazodu_fence_unref(&fence);
    release(from);
    release(to);
    EXPECT_TRUE(b.gpu().faults().empty());
}

// Each unpin takes back what its pin charged, whatever the domain mask asked.
TEST_F(BoardBringUp, PinnedSizesReturnAfterUnpin)
{
    struct pin_case {
        const char* name;
        uint32_t domain;
        // The counter the pin must charge; null where the mask allows either domain and the choice
        // is left to the driver.
        uint64_t vazodu_mman::*charged;
    };
    const pin_case cases[] = {
        {"VRAM", VAZODU_GEM_DOMAIN_VRAM, &vazodu_mman::vram_pin_size},
        {"GTT", VAZODU_GEM_DOMAIN_GTT, &vazodu_mman::gart_pin_size},
        {"VRAM or GTT", VAZODU_GEM_DOMAIN_VRAM | VAZODU_GEM_DOMAIN_GTT, nullptr},
    };
    constexpr uint32_t SIZE = 5 * VAZODU_GPU_PAGE_SIZE;
    for (const pin_case& c : cases) {
        // Compared as differences, because the counters need not be zero once the device is up.
        const uint64_t vram = rdev->mman.vram_pin_size, gart = rdev->mman.gart_pin_size;
        vazodu_bo* bo = nullptr;
        ASSERT_EQ(vazodu_bo_create(rdev, SIZE, VAZODU_GPU_PAGE_SIZE, true, c.domain, 0, nullptr, nullptr, &bo), 0);
        vazodu_bo_reserve(bo);
        uint64_t gpu = 0;
        ASSERT_EQ(vazodu_bo_pin(bo, c.domain, &gpu), 0) << c.name;
        // The sum holds wherever the buffer landed, so it also covers the case with no expected
        // counter.
        EXPECT_EQ(rdev->mman.vram_pin_size + rdev->mman.gart_pin_size, vram + gart + SIZE) << c.name;
        if (c.charged)
            EXPECT_EQ(rdev->mman.*c.charged - (c.charged == &vazodu_mman::vram_pin_size ? vram : gart), SIZE) << c.name;
        EXPECT_EQ(vazodu_bo_unpin(bo), 0);
        vazodu_bo_unreserve(bo);
        // Checked one by one: a refund to the wrong counter would leave the sum correct.
        EXPECT_EQ(rdev->mman.vram_pin_size, vram) << c.name;
        EXPECT_EQ(rdev->mman.gart_pin_size, gart) << c.name;
        vazodu_bo_unref(&bo);
    }
}

// An unbound page falls back to the dummy entry, which is not valid: the GPU's
// read of it is refused and recorded.
TEST_F(BoardBringUp, UnboundGartPageFaultsWhenTheGpuReadsIt)
{
    pinned p = create_pinned(rdev, 2 * VAZODU_GPU_PAGE_SIZE, VAZODU_GEM_DOMAIN_GTT);
    uint32_t word = 0;
    // This read succeeds while the page is bound, which ties the later refusal to the unbind.
    ASSERT_TRUE(b.gpu().read_memory(p.gpu + VAZODU_GPU_PAGE_SIZE, &word, 4));

    const uint32_t offset = static_cast<uint32_t>(p.gpu - rdev->mc.gtt_start) + VAZODU_GPU_PAGE_SIZE;
    vazodu_gart_unbind(rdev, offset, 1);
    uint64_t entry = 0;
    // Table entries are 8 bytes each and indexed by page from the start of the GTT, so page 5 has
    // its entry at byte 40.
    ASSERT_TRUE(b.gpu().read_memory(rdev->gart.table_addr + 8 * (offset / VAZODU_GPU_PAGE_SIZE), &entry, 8));
    EXPECT_EQ(entry, rdev->dummy_page.entry) << "the table holds the dummy entry";

    EXPECT_TRUE(b.gpu().read_memory(p.gpu, &word, 4)) << "the page before is still bound";
    EXPECT_FALSE(b.gpu().read_memory(p.gpu + VAZODU_GPU_PAGE_SIZE, &word, 4));
    const std::vector<sim::gpu::fault> faults = b.gpu().faults();
    // Exactly one fault also shows that the successful reads recorded none, and the assertion
    // guards the indexing below.
    ASSERT_EQ(faults.size(), 1u);
    EXPECT_EQ(faults[0].address, p.gpu + VAZODU_GPU_PAGE_SIZE);
    EXPECT_EQ(faults[0].reason, fault_reason::invalid_entry);
    EXPECT_EQ(faults[0].kind, sim::gpu::access::read);
    b.gpu().clear_faults();
    release(p);
}

}  // namespace
