// GPU virtual memory and cross-ring sync on the model, from a user process:
// a buffer mapped at a virtual address (request 107) is written by a VM IB
// through the page tables the DMA ring wrote; once unmapped, the same write
// is a fault at that address. The gfx ring waits by semaphore for the page
// table update on the DMA ring, and runs nothing while that ring is held.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "asic/r600/regs.h"
#include "asic/si/regs.h"
#include "device/benchmark.h"
#include "device/cs.h"
#include "framework/drm/core/drm_device.h"
#include "framework/drm/gem/drm_gem.h"
#include "tests/device/user_fixture.h"

namespace {

using namespace r600;
using sim::gpu::access;
using sim::gpu::fault_reason;
using user_test::submission;

constexpr uint32_t BUFFER_BYTES = 2 * 4096;
constexpr uint64_t VA = 0x1000000;
constexpr uint32_t WRITE_OFFSET = 4096 + 16;   // on the buffer's second page
constexpr uint32_t VALUE = 0xC0FFEE11;
constexpr uint8_t FILL = 0xEE;

class VmOnTheModel : public user_test::user_fixture {
protected:
    void SetUp() override
    {
        board_name = "tahiti";
        user_fixture::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(rdev->vm_manager.enabled) << board->log();
        ASSERT_TRUE(rdev->ring[VAZODU_RING_DMA].ready) << board->log();
        buffer = client->create(BUFFER_BYTES, VAZODU_GEM_DOMAIN_VRAM);
        bytes = client->map(buffer);
        ASSERT_TRUE(bytes);
        std::memset(bytes, FILL, BUFFER_BYTES);
        board->gpu().clear_faults();
    }

    int va(uint32_t operation, uint32_t* result = nullptr) { return client->va(buffer, operation, VA, result); }
    // A VM IB on the gfx ring that writes VALUE at VA + WRITE_OFFSET; with
    // the buffer named, it is fenced and kept in place (in `domain`).
    int submit_write(bool name_buffer, uint32_t domain = VAZODU_GEM_DOMAIN_VRAM)
    {
        const uint64_t at = VA + WRITE_OFFSET;
        submission s;
        s.ib = {packet3(PACKET3_MEM_WRITE, 4), static_cast<uint32_t>(at),
                PACKET_ADDRESS_HI.make(static_cast<uint32_t>(at >> 32)) | MEM_WRITE_32_BITS.mask(), VALUE, 0};
        if (name_buffer)
            s.relocs = {buffer, 0, domain, 0};
        s.with_relocs = name_buffer;
        s.flags = {VAZODU_CS_USE_VM, VAZODU_CS_RING_GFX};
        return client->submit(s);
    }
    uint32_t written() const
    {
        uint32_t v;
        std::memcpy(&v, bytes + WRITE_OFFSET, sizeof v);
        return v;
    }
    bool untouched() const
    {
        for (uint32_t i = 0; i < BUFFER_BYTES; ++i)
            if (bytes[i] != FILL)
                return false;
        return true;
    }
    int wait_idle()
    {
        vazodu_gem_wait_idle w{buffer};
        return client->request(VAZODU_REQ_GEM_WAIT_IDLE, w);
    }

    uint32_t buffer = 0;
    uint8_t* bytes = nullptr;
};

TEST_F(VmOnTheModel, AVmIbWritesThroughTheMappingAndFaultsOnceItIsGone)
{
    uint32_t result = ~0u;
    ASSERT_EQ(va(VAZODU_VA_MAP, &result), 0) << board->log();
    ASSERT_EQ(result, uint32_t(VAZODU_VA_RESULT_OK));
    ASSERT_EQ(submit_write(true), 0) << board->log();
    ASSERT_EQ(wait_idle(), 0);
    EXPECT_EQ(written(), VALUE) << "the model wrote through the client's page tables";
    EXPECT_EQ(board->gpu().fault_count(), 0u);
    // The IB ran under a client context, not under the GART's.
    const uint32_t directory = board->gpu().get(si::vm_page_table_base(1));
    EXPECT_NE(directory, 0u) << "the VM flush pointed VM id 1 at the client's directory";

    ASSERT_EQ(va(VAZODU_VA_UNMAP, &result), 0) << board->log();
    ASSERT_EQ(result, uint32_t(VAZODU_VA_RESULT_OK));
    std::memset(bytes, FILL, BUFFER_BYTES);
    ASSERT_EQ(submit_write(false), 0) << board->log();
    const sim::gpu::engine_status gfx = board->gpu().engine("gfx");
    EXPECT_EQ(gfx.rptr, gfx.wptr) << "the submission ran to its end";
    EXPECT_FALSE(gfx.waiting);

    EXPECT_TRUE(untouched()) << "nothing reached the buffer once its pages were gone";
    const std::vector<sim::gpu::fault> faults = board->gpu().faults();
    ASSERT_EQ(faults.size(), 1u);
    EXPECT_STREQ(faults[0].engine, "gfx");
    EXPECT_EQ(faults[0].address, VA + WRITE_OFFSET);
    EXPECT_EQ(faults[0].kind, access::write);
    EXPECT_EQ(faults[0].reason, fault_reason::invalid_entry);
    // The chip latched the fault for its client context.
    EXPECT_EQ(board->gpu().get(si::VM_CONTEXT1_PROTECTION_FAULT_ADDR), (VA + WRITE_OFFSET) >> 12);
    const uint32_t status = board->gpu().get(si::VM_CONTEXT1_PROTECTION_FAULT_STATUS);
    EXPECT_TRUE(si::VM_FAULT_WRITE.get(status));
    EXPECT_NE(si::VM_FAULT_VMID.get(status), 0u);
}

// TTM moves a mapped buffer from VRAM to GTT between two submissions: the
// next VM IB that names it writes into its new pages, not into the VRAM it
// left, whatever now lies there.
TEST_F(VmOnTheModel, AMovedBufferIsWrittenAtItsNewPlace)
{
    // A buffer the client never maps: a mapping would pin it in place.
    buffer = client->create(BUFFER_BYTES, VAZODU_GEM_DOMAIN_VRAM);
    ASSERT_NE(buffer, 0u);
    ASSERT_EQ(va(VAZODU_VA_MAP), 0) << board->log();
    ASSERT_EQ(submit_write(true), 0) << board->log();
    ASSERT_EQ(wait_idle(), 0);

    drm_gem_object* obj = drm_gem_object_lookup(display_drm_device, display_drm_file, buffer);
    ASSERT_TRUE(obj);
    vazodu_bo* bo = vazodu_bo_from_gem(obj);
    ASSERT_EQ(bo->tbo.mem.mem_type, uint32_t(TTM_MEM_VRAM));
    const uint64_t left_vram = uint64_t(bo->tbo.mem.start) << 12;
    uint32_t first;
    std::memcpy(&first, board->gpu().vram() + left_vram + WRITE_OFFSET, sizeof first);
    ASSERT_EQ(first, VALUE) << "the first write reached the buffer in VRAM";
    vazodu_bo_reserve(bo);
    vazodu_ttm_placement_from_domain(bo, VAZODU_GEM_DOMAIN_GTT);
    const int moved = ttm_bo_validate(&bo->tbo, &bo->placement, false, false);
    vazodu_bo_unreserve(bo);
    ASSERT_EQ(moved, 0) << board->log();
    ASSERT_EQ(bo->tbo.mem.mem_type, uint32_t(TTM_MEM_TT));

    uint8_t* vram = board->gpu().vram() + left_vram;
    std::memset(vram, FILL, BUFFER_BYTES);
    void* pages = nullptr;
    vazodu_bo_reserve(bo);
    ASSERT_EQ(vazodu_bo_kmap(bo, &pages), 0);
    vazodu_bo_unreserve(bo);
    std::memset(pages, FILL, BUFFER_BYTES);

    ASSERT_EQ(submit_write(true, VAZODU_GEM_DOMAIN_GTT), 0) << board->log();
    ASSERT_EQ(wait_idle(), 0);
    uint32_t landed;
    std::memcpy(&landed, static_cast<uint8_t*>(pages) + WRITE_OFFSET, sizeof landed);
    EXPECT_EQ(landed, VALUE) << "the write reached the buffer's GTT pages";
    for (uint32_t i = 0; i < BUFFER_BYTES; ++i)
        ASSERT_EQ(vram[i], FILL) << "the VRAM the buffer left was written at " << i;
    EXPECT_EQ(board->gpu().fault_count(), 0u);

    vazodu_bo_reserve(bo);
    vazodu_bo_kunmap(bo);
    vazodu_bo_unreserve(bo);
    drm_gem_object_unreference_unlocked(obj);
}

// The page tables are written on the DMA ring and the VM IB runs on the gfx
// ring: the gfx ring's semaphore wait holds the IB until the DMA ring has
// written the tables and signalled, however long that ring is held.
TEST_F(VmOnTheModel, TheGfxRingWaitsForTheDmaRingsSemaphore)
{
    sim::gpu::device& gpu = board->gpu();
    gpu.stall("dma0", true);
    ASSERT_EQ(va(VAZODU_VA_MAP), 0) << board->log();
    ASSERT_EQ(submit_write(true), 0) << board->log();

    const sim::gpu::engine_status held = gpu.engine("gfx");
    EXPECT_TRUE(held.waiting) << "the gfx ring stopped at its semaphore wait";
    EXPECT_NE(held.rptr, held.wptr);
    EXPECT_TRUE(untouched()) << "the IB did not run ahead of the page tables";
    EXPECT_EQ(gpu.fault_count(), 0u) << "nor did it run against tables not yet written";
    const sim::gpu::engine_status dma = gpu.engine("dma0");
    EXPECT_NE(dma.rptr, dma.wptr) << "the page-table update waits on the held ring";

    gpu.stall("dma0", false);
    ASSERT_EQ(wait_idle(), 0);
    EXPECT_EQ(written(), VALUE);
    const sim::gpu::engine_status done = gpu.engine("gfx");
    EXPECT_FALSE(done.waiting);
    EXPECT_EQ(done.rptr, done.wptr);
    EXPECT_EQ(gpu.fault_count(), 0u);
}

// The driver's own sync test between the gfx and DMA rings, each way round:
// a fence behind a semaphore wait stays unsignalled until the other ring
// signals, on the model as on the chip.
TEST(RingSync, TheSelfTestSeesEachRingWaitForTheOther)
{
    test_family::board b("tahiti");
    vazodu_device* rdev = b.load();
    ASSERT_NE(rdev, nullptr) << b.log();
    ASSERT_TRUE(rdev->ring[VAZODU_RING_GFX].ready && rdev->ring[VAZODU_RING_DMA].ready) << b.log();
    vazodu_test_syncing(rdev);
    const std::string log = b.log();
    EXPECT_EQ(log.find("without waiting for semaphore"), std::string::npos) << log;
    EXPECT_EQ(log.find("Error while testing ring sync"), std::string::npos) << log;
    EXPECT_FALSE(b.gpu().engine("gfx").waiting);
    EXPECT_FALSE(b.gpu().engine("dma0").waiting);
    EXPECT_EQ(b.gpu().fault_count(), 0u);
}

}  // namespace
