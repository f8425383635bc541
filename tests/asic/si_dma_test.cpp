// SI's own DMA packets on tahiti's model, run by its engine 0 (ring 3): the
// buffer copy counted in bytes (split at 0xfffff, and a count of pages too
// large for the ring refused rather than wrapped to nothing), page-table
// entries copied in whole-entry packets, and the VM flush through both banks
// of page-table base registers.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "asic/evergreen/evergreen.h"
#include "asic/ni/ni.h"
#include "asic/si/regs.h"
#include "asic/si/si.h"
#include "device/fence.h"
#include "device/ib.h"
#include "device/ring.h"
#include "host/lib/errno.h"
#include "tests/asic/si_fixture.h"
#include "tests/device/pinned_buffer.h"

namespace {

using device_test::pinned;

constexpr uint32_t PAGE = 4096;
constexpr uint32_t MIB = 1 << 20;
constexpr uint32_t RW = VAZODU_PTE_VALID | VAZODU_PTE_READABLE | VAZODU_PTE_WRITEABLE;

class SiDma : public si_test::tahiti {
protected:
    void SetUp() override
    {
        si_test::tahiti::SetUp();
        if (!rdev)
            return;
        ASSERT_TRUE(rdev->ring[VAZODU_RING_DMA].ready) << log();
        // Copies go to ring 3, as on SI.
        family = rdev->asic;
        ops = *family;
        ops.copy.dma_ring_index = VAZODU_RING_DMA;
        rdev->asic = &ops;
    }
    void TearDown() override
    {
        for (pinned& p : buffers)
            device_test::release(p);
        if (rdev)
            rdev->asic = family;
        si_test::tahiti::TearDown();
    }
    pinned& buffer(uint32_t bytes, uint8_t fill = 0)
    {
        buffers.push_back(device_test::create_pinned(rdev, bytes, VAZODU_GEM_DOMAIN_VRAM));
        pinned& p = buffers.back();
        if (p.cpu)
            std::memset(p.cpu, fill, bytes);
        return p;
    }
    // The dwords the driver wrote to ring 3 from `from` on.
    std::vector<uint32_t> ring_words(uint32_t from)
    {
        const vazodu_ring& ring = rdev->ring[VAZODU_RING_DMA];
        std::vector<uint32_t> w;
        for (uint32_t i = from; i != ring.wptr; i = (i + 1) & ring.ptr_mask)
            w.push_back(uint32_t{ring.ring[i]});
        return w;
    }
    // Builds an IB on ring 3 with `build`, runs it and waits for its fence;
    // the words it ran.
    std::vector<uint32_t> run_ib(const std::function<void(vazodu_ib*)>& build)
    {
        vazodu_ib ib{};
        EXPECT_EQ(vazodu_ib_get(rdev, VAZODU_RING_DMA, &ib, nullptr, 256), 0);
        ib.length_dw = 0;
        build(&ib);
        cayman_dma_vm_pad_ib(&ib);
        EXPECT_EQ(vazodu_ib_schedule(rdev, &ib, nullptr, false), 0) << log();
        EXPECT_GT(vazodu_fence_wait_timeout(ib.fence, false, 1000), 0) << log();
        std::vector<uint32_t> words(ib.ptr, ib.ptr + ib.length_dw);
        vazodu_ib_free(rdev, &ib);
        return words;
    }
    // The debug board and the log file: the fixture loads the driver with a log file.
    std::string board() { return b.session().board_text() + b.log(); }

    std::deque<pinned> buffers;
    vazodu_asic_ops* family = nullptr;
    vazodu_asic_ops ops{};
};

// 1 MiB takes a packet of 0xfffff bytes and one of 1 byte; every byte
// arrives and nothing lands past the end.
TEST_F(SiDma, CopySplitsAtTheByteLimit)
{
    pinned& src = buffer(MIB);
    pinned& dst = buffer(MIB + PAGE, 0xAA);
    for (uint32_t i = 0; i < MIB; ++i)
        src.cpu[i] = static_cast<uint8_t>(i * 7 + (i >> 12));
    const uint32_t from = rdev->ring[VAZODU_RING_DMA].wptr;
    vazodu_fence* fence = si_copy_dma(rdev, src.gpu, dst.gpu, MIB / PAGE, dst.bo->tbo.resv);
    ASSERT_FALSE(IS_ERR(fence)) << board();
    const std::vector<uint32_t> w = ring_words(from);
    ASSERT_GE(w.size(), 10u);
    EXPECT_EQ(w[0], 0x340FFFFFu);
    EXPECT_EQ(w[1], static_cast<uint32_t>(dst.gpu));
    EXPECT_EQ(w[2], static_cast<uint32_t>(src.gpu));
    EXPECT_EQ(w[5], 0x34000001u);
    EXPECT_EQ(w[6], static_cast<uint32_t>(dst.gpu + 0xFFFFF));
    EXPECT_EQ(w[7], static_cast<uint32_t>(src.gpu + 0xFFFFF));
    EXPECT_GT(vazodu_fence_wait_timeout(fence, false, 1000), 0) << board();
    vazodu_fence_unref(&fence);
    EXPECT_EQ(std::memcmp(src.cpu, dst.cpu, MIB), 0) << "every byte moved by the model";
    EXPECT_EQ(dst.cpu[MIB], 0xAA) << "nothing past the end";
    EXPECT_EQ(b.gpu().fault_count(), 0u);
}

// 0x100000 pages are 4 GiB: counted in 32 bits that is no byte at all and a
// fence for a copy that never ran. In 64 bits the copy needs more packets
// than the ring holds and is refused before anything is written.
TEST_F(SiDma, ACopyTooLargeForTheRingIsRefused)
{
    pinned& dst = buffer(PAGE);
    const uint32_t from = rdev->ring[VAZODU_RING_DMA].wptr;
    vazodu_fence* fence = si_copy_dma(rdev, 0, 0x100000000ull, 0x100000, dst.bo->tbo.resv);
    ASSERT_TRUE(IS_ERR(fence));
    EXPECT_EQ(PTR_ERR(fence), -12);
    EXPECT_NE(board().find("DRM Error vazodu: moving bo (-12).\n"), std::string::npos) << board();
    EXPECT_EQ(rdev->ring[VAZODU_RING_DMA].wptr, from) << "nothing on the ring";
}

// Entries copied in packets of whole entries: 0x20000 of them take 0xffff8
// bytes (0x1ffff entries) and then 8, the second where the first ended.
TEST_F(SiDma, CopiedEntriesSplitOnWholeEntries)
{
    constexpr uint32_t COUNT = 0x20000;
    pinned& src = buffer(COUNT * 8);
    pinned& dst = buffer(COUNT * 8 + PAGE, 0xAA);
    for (uint64_t i = 0; i < COUNT; ++i) {
        const uint64_t e = (0x40000000ull + i * PAGE) | RW;
        std::memcpy(src.cpu + i * 8, &e, 8);
    }
    const std::vector<uint32_t> w =
        run_ib([&](vazodu_ib* ib) { si_dma_vm_copy_pages(rdev, ib, dst.gpu, src.gpu, COUNT); });
    ASSERT_GE(w.size(), 10u);
    EXPECT_EQ(w[0], 0x340FFFF8u);
    EXPECT_EQ(w[5], 0x34000008u);
    EXPECT_EQ(w[6], static_cast<uint32_t>(dst.gpu + 0xFFFF8));
    EXPECT_EQ(w[7], static_cast<uint32_t>(src.gpu + 0xFFFF8));
    EXPECT_EQ(std::memcmp(src.cpu, dst.cpu, COUNT * 8), 0) << "every entry copied by the model";
    EXPECT_EQ(dst.cpu[COUNT * 8], 0xAA);
    EXPECT_EQ(b.gpu().fault_count(), 0u);
}

// The flush writes the context's page-directory base (contexts 8 to 15 in
// the second bank), flushes the HDP and invalidates that context alone.
TEST_F(SiDma, VmFlushReachesBothBanks)
{
    struct flush_case {
        uint32_t vm_id, base_reg;
    };
    for (const flush_case& c : {flush_case{7, 0x1558}, flush_case{8, 0x1438}, flush_case{15, 0x1454}}) {
        SCOPED_TRACE(c.vm_id);
        si_test::write_trace t(b.gpu(), {c.base_reg, 0x5480, 0x1478});
        vazodu_ring* ring = &rdev->ring[VAZODU_RING_DMA];
        const uint64_t pd = 0x12345000ull + (uint64_t(c.vm_id) << 20);
        ASSERT_EQ(vazodu_ring_lock(rdev, ring, 16), 0);
        si_dma_vm_flush(rdev, ring, c.vm_id, pd);
        vazodu_ring_unlock_commit(rdev, ring, false);
        ASSERT_EQ(rdev->asic->ring[VAZODU_RING_DMA]->ring_test(rdev, ring), 0) << "the engine went past the poll";
        EXPECT_EQ(t.to(c.base_reg), std::vector<uint32_t>{static_cast<uint32_t>(pd >> 12)});
        EXPECT_EQ(t.to(0x5480), std::vector<uint32_t>{1});
        EXPECT_EQ(t.to(0x1478), std::vector<uint32_t>{1u << c.vm_id});
    }
    EXPECT_EQ(b.gpu().fault_count(), 0u);
}

}  // namespace
