// The two DMA engines of the cayman board (rings 3 and 4) and the page-table
// updates built from their packets: the engines' start and stop, IBs under a
// VM id, and entries generated, written and copied by the model's engine,
// read back from its memory and used by it to translate a client's access.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "asic/ni/regs.h"
#include "asic/evergreen/evergreen.h"
#include "asic/ni/ni.h"
#include "asic/r600/dma_regs.h"
#include "device/fence.h"
#include "device/ib.h"
#include "device/irq.h"
#include "device/vm.h"
#include "sim/gpu/device.h"
#include "tests/asic/evergreen_session.h"
#include "tests/device/pinned_buffer.h"

namespace {

using device_test::pinned;

constexpr uint32_t PAGE = 4096;
constexpr uint32_t NOP = 0xF0000000;
constexpr uint32_t RW = VAZODU_PTE_VALID | VAZODU_PTE_READABLE | VAZODU_PTE_WRITEABLE;

class booted_cayman : public evergreen_test::booted_evergreen {
protected:
    void SetUp() override
    {
        boot("cayman");
        ASSERT_EQ(rdev->asic_table, &cayman_asic_ops);
        ASSERT_TRUE(rdev->ring[VAZODU_RING_DMA].ready) << log();
        ASSERT_TRUE(rdev->ring[VAZODU_RING_DMA1].ready) << log();
    }
    void TearDown() override
    {
        for (pinned& p : buffers)
            device_test::release(p);
        booted_evergreen::TearDown();
    }
    pinned& buffer(uint32_t domain, uint32_t bytes, uint8_t fill = 0)
    {
        buffers.push_back(device_test::create_pinned(rdev, bytes, domain));
        pinned& p = buffers.back();
        if (p.cpu)
            std::memset(p.cpu, fill, bytes);
        return p;
    }
    // Builds an IB on ring 3 with `build`, pads it, runs it and waits for its
    // fence; the words it ran.
    std::vector<uint32_t> run_update(uint32_t bytes, const std::function<void(vazodu_ib*)>& build)
    {
        vazodu_ib ib{};
        EXPECT_EQ(vazodu_ib_get(rdev, VAZODU_RING_DMA, &ib, nullptr, bytes), 0);
        ib.length_dw = 0;
        build(&ib);
        cayman_dma_vm_pad_ib(&ib);
        EXPECT_EQ(vazodu_ib_schedule(rdev, &ib, nullptr, false), 0) << log();
        EXPECT_GT(vazodu_fence_wait_timeout(ib.fence, false, 1000), 0) << log();
        std::vector<uint32_t> words(ib.ptr, ib.ptr + ib.length_dw);
        vazodu_ib_free(rdev, &ib);
        return words;
    }
    static uint64_t entry(const pinned& table, uint64_t i)
    {
        uint64_t e;
        std::memcpy(&e, table.cpu + i * 8, 8);
        return e;
    }

    std::deque<pinned> buffers;
};

// ---- the engines ----

class CaymanDma : public booted_cayman {};

// Both engines run their own ring from their own registers, on CAYMAN and
// on ARUBA: a 64 KiB ring with read-pointer writeback, IBs enabled, the read
// pointer written back to the engine's slot; a fence on each signals
// through its own trap.
TEST_F(CaymanDma, BothEnginesRunTheirRings)
{
    for (const char* board : {"cayman", "aruba"}) {
        SCOPED_TRACE(board);
        if (std::string(board) != "cayman")
            boot(board);
        ASSERT_TRUE(rdev->ring[VAZODU_RING_DMA1].ready) << log();
        struct engine_case {
            uint32_t ring;
            uint32_t base;
            uint32_t rptr_slot;
            const char* engine;
        };
        for (const engine_case& c : {engine_case{VAZODU_RING_DMA, 0xD000, 1792, "dma0"},
                                     engine_case{VAZODU_RING_DMA1, 0xD800, 2304, "dma1"}}) {
            SCOPED_TRACE(c.engine);
            vazodu_ring* ring = &rdev->ring[c.ring];
            ASSERT_EQ(ring->ring_size, 64u << 10);
            EXPECT_EQ(gpu().get(r600::DMA_RB_CNTL.at(c.base - 0xD000)), 0x101Du);
            EXPECT_EQ(gpu().get(r600::DMA_RB_BASE.at(c.base - 0xD000)), static_cast<uint32_t>(ring->gpu_addr >> 8));
            EXPECT_EQ(gpu().get(r600::DMA_IB_CNTL.at(c.base - 0xD000)), 0x80000001u);
            EXPECT_EQ(gpu().get(r600::DMA_RB_RPTR_ADDR_LO.at(c.base - 0xD000)),
                      static_cast<uint32_t>(rdev->wb.gpu_addr + c.rptr_slot));

            vazodu_irq_kms_sw_irq_get(rdev, c.ring);
            const uint64_t entries = gpu().interrupts_written();
            vazodu_fence* fence = nullptr;
            ASSERT_EQ(vazodu_ring_lock(rdev, ring, 64), 0);
            ASSERT_EQ(vazodu_fence_emit(rdev, &fence, c.ring), 0);
            vazodu_ring_unlock_commit(rdev, ring, false);
            EXPECT_EQ(gpu().interrupts_written(), entries + 1) << "the trap";
            EXPECT_GT(vazodu_fence_wait_timeout(fence, false, 100), 0) << log();
            vazodu_fence_unref(&fence);
            vazodu_irq_kms_sw_irq_put(rdev, c.ring);
            const sim::gpu::engine_status e = gpu().engine(c.engine);
            EXPECT_EQ(e.rptr, ring->wptr) << "the engine took the fence";
            EXPECT_EQ(rdev->wb.wb[c.rptr_slot / 4], ring->wptr * 4) << "and wrote its read pointer back";
            EXPECT_EQ(cayman_dma_get_rptr(rdev, ring), ring->wptr);
        }
        EXPECT_EQ(gpu().fault_count(), 0u);
    }
}

// Stop turns both engines off and their rings not ready; resume starts both
// again, each passing its ring test on the model.
TEST_F(CaymanDma, StopAndResume)
{
    cayman_dma_stop(rdev);
    for (uint32_t base : {0u, 0x800u})
        EXPECT_FALSE(r600::DMA_RB_ENABLE.get(gpu().get(r600::DMA_RB_CNTL.at(base))));
    EXPECT_FALSE(rdev->ring[VAZODU_RING_DMA].ready);
    EXPECT_FALSE(rdev->ring[VAZODU_RING_DMA1].ready);
    EXPECT_TRUE(gpu().engine("dma0").halted);
    EXPECT_TRUE(gpu().engine("dma1").halted);

    rdev->wb.wb[0xE08 / 4] = 0;
    ASSERT_EQ(cayman_dma_resume(rdev), 0) << log();
    EXPECT_TRUE(rdev->ring[VAZODU_RING_DMA].ready);
    EXPECT_TRUE(rdev->ring[VAZODU_RING_DMA1].ready);
    EXPECT_EQ(rdev->wb.wb[0xE08 / 4], 0xDEADBEEFu) << "ring 4's test value, written by engine 1";
    EXPECT_FALSE(gpu().engine("dma1").halted);
}

// A halted engine 0 fails its ring test: resume returns the error, ring 3
// is not ready and engine 1 is not started.
TEST_F(CaymanDma, AFailingRingTestStopsTheResume)
{
    cayman_dma_stop(rdev);
    gpu().stall("dma0", true);
    EXPECT_EQ(cayman_dma_resume(rdev), -22);
    EXPECT_FALSE(rdev->ring[VAZODU_RING_DMA].ready);
    EXPECT_FALSE(rdev->ring[VAZODU_RING_DMA1].ready);
    EXPECT_FALSE(r600::DMA_RB_ENABLE.get(gpu().get(r600::DMA_RB_CNTL.at(0x800))));
    gpu().stall("dma0", false);
}

// The IB packet ends on an 8-dword boundary from any position, with and
// without read-pointer writeback (without it, a ring at 5 of 8 gets no NOP),
// on both rings; the model refuses any other and here runs every IB.
TEST_F(CaymanDma, IbPacketEndsOnAnEightDwordBoundary)
{
    pinned& out = buffer(VAZODU_GEM_DOMAIN_GTT, PAGE);
    for (uint32_t r : {VAZODU_RING_DMA, VAZODU_RING_DMA1}) {
        vazodu_ring* ring = &rdev->ring[r];
        for (bool writeback : {true, false}) {
            rdev->wb.enabled = writeback;
            for (uint32_t slot : {0u, 4u, 5u, 6u}) {
                SCOPED_TRACE(testing::Message() << "ring " << r << " writeback " << writeback << " slot " << slot);
                vazodu_ib ib{};
                ASSERT_EQ(vazodu_ib_get(rdev, r, &ib, nullptr, 256), 0);
                const uint32_t value = r << 8 | writeback << 4 | slot;
                const uint32_t words[] = {0x20000001, static_cast<uint32_t>(out.gpu),
                                          static_cast<uint32_t>(out.gpu >> 32) & 0xFF, value};
                std::memcpy(ib.ptr, words, sizeof words);
                ib.length_dw = 4;
                ASSERT_EQ(vazodu_ring_lock(rdev, ring, 64), 0);
                while ((ring->wptr & 7) != slot)
                    vazodu_ring_write(ring, NOP);
                const uint32_t start = ring->wptr;
                cayman_dma_ib_execute(rdev, &ib);
                EXPECT_EQ(ring->wptr & 7, 0u);
                const uint32_t ib_at = ring->wptr - 3;
                EXPECT_EQ(ring->ring[ib_at & ring->ptr_mask], 0x40000000u) << "no VM: VM id 0";
                if (!writeback && slot == 5)
                    EXPECT_EQ(ib_at, start) << "nothing before the IB packet";
                vazodu_ring_unlock_commit(rdev, ring, false);
                uint32_t v = 0;
                std::memcpy(&v, out.cpu, 4);
                EXPECT_EQ(v, value) << "the IB ran";
                vazodu_ib_free(rdev, &ib);
            }
        }
    }
    rdev->wb.enabled = true;
    EXPECT_EQ(gpu().fault_count(), 0u);
}

// ---- page-table updates ----

class CaymanPte : public booted_cayman {};

// Generated entries: the first value, then one increment per entry, the
// flags in the low bits; an update beyond 0x7ffff entries continues in a
// second packet where the first ended; flags 0 give entries of 0 whatever
// the address, with the increment passed on unchanged.
TEST_F(CaymanPte, TheEngineGeneratesEntries)
{
    struct set_case {
        uint32_t count;
        uint64_t addr;
        uint32_t incr;
        uint32_t flags;
        std::vector<uint32_t> packet_counts;   // dwords of each packet
    };
    const set_case cases[] = {
        {3, 0x100000, PAGE, RW, {6}},
        {5, 0x200000, PAGE, 0, {10}},
        {0x80000, 0x1000000, PAGE, RW, {0xFFFFE, 2}},
    };
    for (const set_case& c : cases) {
        SCOPED_TRACE(c.count);
        pinned& table = buffer(VAZODU_GEM_DOMAIN_VRAM, c.count * 8 + PAGE, 0xAA);
        const std::vector<uint32_t> w = run_update(256, [&](vazodu_ib* ib) {
            cayman_dma_vm_set_pages(rdev, ib, table.gpu, c.addr, c.count, c.incr, c.flags);
        });
        ASSERT_GE(w.size(), 9 * c.packet_counts.size());
        uint64_t pe = table.gpu, value = c.addr;
        for (size_t p = 0; p < c.packet_counts.size(); ++p) {
            const uint32_t* k = &w[9 * p];
            EXPECT_EQ(k[0], 0x24200000u | c.packet_counts[p]);
            EXPECT_EQ(k[1], static_cast<uint32_t>(pe));
            EXPECT_EQ(k[3], c.flags);
            const uint64_t first = c.flags & VAZODU_PTE_VALID ? value : 0;
            EXPECT_EQ(k[5] | uint64_t(k[6]) << 32, first);
            EXPECT_EQ(k[7], c.incr);
            pe += uint64_t(c.packet_counts[p]) * 4;
            value += uint64_t(c.incr) * (c.packet_counts[p] / 2);
        }
        for (size_t i = 9 * c.packet_counts.size(); i < w.size(); ++i)
            EXPECT_EQ(w[i], NOP) << "padding";
        // What the model wrote: every entry, and nothing past the last.
        uint32_t wrong = 0;
        for (uint64_t i = 0; i < c.count; ++i) {
            const uint64_t expected = c.flags & VAZODU_PTE_VALID ? (c.addr + i * c.incr) | c.flags : 0;
            if (entry(table, i) != expected && wrong++ < 4)
                ADD_FAILURE() << "entry " << i << ": 0x" << std::hex << entry(table, i) << " for 0x" << expected;
        }
        EXPECT_EQ(entry(table, c.count), 0xAAAAAAAAAAAAAAAAull) << "past the last entry";
    }
    EXPECT_EQ(gpu().fault_count(), 0u);
}

// Entries written one by one: a VRAM page's address, a system page's bus
// address from the GART, 0 for an invalid one.
TEST_F(CaymanPte, WrittenEntriesTakeSystemPagesFromTheGart)
{
    pinned& gtt = buffer(VAZODU_GEM_DOMAIN_GTT, 2 * PAGE);
    const uint64_t gtt_offset = gtt.gpu - rdev->mc.gtt_start;
    const uint64_t bus0 = rdev->gart.pages_entry[gtt_offset / PAGE] & ~0xFFFull;
    const uint64_t bus1 = rdev->gart.pages_entry[gtt_offset / PAGE + 1] & ~0xFFFull;
    ASSERT_NE(bus0, 0u);
    struct write_case {
        const char* what;
        uint64_t addr;
        uint32_t flags;
        uint64_t expected[2];
    };
    const uint32_t sys = RW | VAZODU_PTE_SYSTEM | VAZODU_PTE_SNOOPED;
    const write_case cases[] = {
        {"VRAM", 0x300000, RW, {0x300000 | RW, 0x301000 | RW}},
        {"system, through the GART", gtt_offset, sys, {bus0 | sys, bus1 | sys}},
        {"invalid", 0x300000, 0, {0, 0}},
    };
    for (const write_case& c : cases) {
        SCOPED_TRACE(c.what);
        pinned& table = buffer(VAZODU_GEM_DOMAIN_VRAM, PAGE, 0xAA);
        const std::vector<uint32_t> w = run_update(256, [&](vazodu_ib* ib) {
            cayman_dma_vm_write_pages(rdev, ib, table.gpu, c.addr, 2, PAGE, c.flags);
        });
        EXPECT_EQ(w[0], 0x20000004u);
        EXPECT_EQ(entry(table, 0), c.expected[0]);
        EXPECT_EQ(entry(table, 1), c.expected[1]);
        EXPECT_EQ(entry(table, 2), 0xAAAAAAAAAAAAAAAAull);
    }
    EXPECT_EQ(gpu().fault_count(), 0u);
}

// Entries copied from prepared ones: 0x80000 of them in packets of 0x7ffff
// and 1 entries, the second starting where the first ended.
TEST_F(CaymanPte, CopiedEntriesSplitAtThePacketLimit)
{
    constexpr uint32_t COUNT = 0x80000;
    pinned& src = buffer(VAZODU_GEM_DOMAIN_VRAM, COUNT * 8);
    pinned& dst = buffer(VAZODU_GEM_DOMAIN_VRAM, COUNT * 8 + PAGE, 0xAA);
    for (uint64_t i = 0; i < COUNT; ++i) {
        const uint64_t e = (0x40000000ull + i * PAGE) | RW;
        std::memcpy(src.cpu + i * 8, &e, 8);
    }
    const std::vector<uint32_t> w =
        run_update(256, [&](vazodu_ib* ib) { cayman_dma_vm_copy_pages(rdev, ib, dst.gpu, src.gpu, COUNT); });
    ASSERT_GE(w.size(), 10u);
    EXPECT_EQ(w[0], 0x300FFFFEu);
    EXPECT_EQ(w[5], 0x30000002u);
    EXPECT_EQ(w[6], static_cast<uint32_t>(dst.gpu + 0xFFFFE * 4));
    EXPECT_EQ(w[7], static_cast<uint32_t>(src.gpu + 0xFFFFE * 4));
    EXPECT_EQ(std::memcmp(src.cpu, dst.cpu, COUNT * 8), 0) << "every entry copied by the model";
    EXPECT_EQ(entry(dst, COUNT), 0xAAAAAAAAAAAAAAAAull);
    EXPECT_EQ(gpu().fault_count(), 0u);
}

TEST_F(CaymanPte, PaddingToEightDwords)
{
    for (uint32_t length : {0u, 8u, 9u, 15u}) {
        SCOPED_TRACE(length);
        uint32_t words[32] = {};
        vazodu_ib ib{};
        ib.ptr = words;
        ib.length_dw = length;
        cayman_dma_vm_pad_ib(&ib);
        EXPECT_EQ(ib.length_dw, (length + 7) / 8 * 8);
        for (uint32_t i = length; i < ib.length_dw; ++i)
            EXPECT_EQ(words[i], NOP);
    }
}

// ---- a client's context ----

// Page tables written by DMA IBs on ring 3; ring 4 points VM context 3 at
// them and runs an IB under VM id 3: a write through a VRAM entry and one
// through a system entry land in their pages; after the entry is re-pointed
// the flush's invalidate makes the next write follow it; an invalid entry
// faults (engine 1, VM id 3) and writes nothing.
TEST_F(CaymanPte, AnIbUnderAVmIdWritesThroughTheTables)
{
    constexpr uint32_t VMID = 3;
    const uint32_t block = static_cast<uint32_t>(vazodu_vm_block_size);
    ASSERT_EQ(gpu().get(reg32{cayman::vm_context_start(VMID)}), 0u);
    pinned& pd = buffer(VAZODU_GEM_DOMAIN_VRAM, PAGE);
    pinned& pt = buffer(VAZODU_GEM_DOMAIN_VRAM, 8u << block);
    pinned& vram = buffer(VAZODU_GEM_DOMAIN_VRAM, PAGE, 0x11);
    pinned& other = buffer(VAZODU_GEM_DOMAIN_VRAM, PAGE, 0x22);
    pinned& gtt = buffer(VAZODU_GEM_DOMAIN_GTT, PAGE, 0x33);
    pinned& ib_page = buffer(VAZODU_GEM_DOMAIN_GTT, PAGE);
    const auto gtt_offset = [this](const pinned& p) { return p.gpu - rdev->mc.gtt_start; };
    const uint32_t sys = RW | VAZODU_PTE_SYSTEM | VAZODU_PTE_SNOOPED;
    // Pages 0, 1, 2 of the context: VRAM, system, invalid; the IB is read
    // through the context too, from where the device core maps IBs.
    const uint64_t ib_page_index = VAZODU_VA_IB_OFFSET / PAGE;
    ASSERT_LT(ib_page_index, 1u << block) << "in the first table";
    run_update(256, [&](vazodu_ib* ib) {
        cayman_dma_vm_set_pages(rdev, ib, pd.gpu, pt.gpu, 1, 0, VAZODU_PTE_VALID);
        cayman_dma_vm_write_pages(rdev, ib, pt.gpu, vram.gpu, 1, 0, RW);
        cayman_dma_vm_write_pages(rdev, ib, pt.gpu + 8, gtt_offset(gtt), 1, 0, sys);
        cayman_dma_vm_write_pages(rdev, ib, pt.gpu + 16, 0, 1, 0, 0);
        cayman_dma_vm_write_pages(rdev, ib, pt.gpu + ib_page_index * 8, gtt_offset(ib_page), 1, 0, sys);
    });

    vazodu_ring* ring = &rdev->ring[VAZODU_RING_DMA1];
    vazodu_vm vm{};
    vm.ids[VAZODU_RING_DMA1].id = VMID;
    // Writes `value` at byte `va` of the context from an IB under VM id 3,
    // after pointing the context at the directory.
    const auto write_at = [&](uint64_t va, uint32_t value) {
        const uint32_t words[] = {0x20000001, static_cast<uint32_t>(va), static_cast<uint32_t>(va >> 32), value};
        std::memcpy(ib_page.cpu, words, sizeof words);
        vazodu_ib ib{};
        ib.ring = VAZODU_RING_DMA1;
        ib.gpu_addr = VAZODU_VA_IB_OFFSET;
        ib.length_dw = 4;
        ib.vm = &vm;
        ASSERT_EQ(vazodu_ring_lock(rdev, ring, 64), 0);
        cayman_dma_vm_flush(rdev, ring, VMID, pd.gpu);
        const uint32_t at = ring->wptr;
        cayman_dma_ib_execute(rdev, &ib);
        EXPECT_EQ(ring->ring[(ring->wptr - 3) & ring->ptr_mask], 0x40000000u | VMID << 20) << at;
        vazodu_ring_unlock_commit(rdev, ring, false);
    };
    const auto word = [](const pinned& p, uint32_t at) {
        uint32_t v;
        std::memcpy(&v, p.cpu + at, 4);
        return v;
    };

    write_at(0 * PAGE + 16, 0xC0DE0000);
    write_at(1 * PAGE + 32, 0xC0DE0001);
    EXPECT_EQ(gpu().get(reg32{cayman::vm_context_base(VMID)}), static_cast<uint32_t>(pd.gpu >> 12));
    EXPECT_EQ(word(vram, 16), 0xC0DE0000u);
    EXPECT_EQ(word(gtt, 32), 0xC0DE0001u) << "the system page, through its bus address";
    EXPECT_EQ(gpu().fault_count(), 0u) << log();

    // Re-point page 0; the flush before the next IB drops the cached entry.
    run_update(256, [&](vazodu_ib* ib) { cayman_dma_vm_write_pages(rdev, ib, pt.gpu, other.gpu, 1, 0, RW); });
    write_at(0 * PAGE + 16, 0xC0DE0002);
    EXPECT_EQ(word(other, 16), 0xC0DE0002u);
    EXPECT_EQ(word(vram, 16), 0xC0DE0000u) << "not through the stale entry";

    write_at(2 * PAGE + 8, 0xBAD);
    const std::vector<sim::gpu::fault> faults = gpu().faults();
    ASSERT_EQ(faults.size(), 1u);
    EXPECT_STREQ(faults[0].engine, "dma1");
    EXPECT_EQ(faults[0].vmid, VMID);
    EXPECT_EQ(faults[0].address, 2u * PAGE + 8);
    EXPECT_EQ(faults[0].kind, sim::gpu::access::write);
    for (const pinned* p : {&vram, &other, &gtt})
        for (uint32_t i = 0; i < PAGE; i += 4)
            ASSERT_NE(word(*p, i), 0xBADu) << i;
}

}  // namespace
