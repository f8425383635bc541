// The SDMA packets of the CIK chips as an engine would read them: where an
// IB packet lands on the ring, what a VM flush writes, and how page-table
// updates and copies split into packets, read back word by word from the
// ring or the IB they were written to.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "asic/cik/cik.h"
#include "asic/cik/regs.h"
#include "device/ib.h"
#include "device/ring.h"
#include "device/vazodu.h"
#include "device/vm.h"

namespace {

using namespace cik;

constexpr uint32_t RING_DWORDS = 1024;

// A packet as the engine takes it: header and the words after it.
struct packet {
    uint32_t op, sub_op, extra;
    std::vector<uint32_t> body;
};

// Walks SDMA packets the way an engine does: each opcode has its length.
std::vector<packet> decode(const uint32_t* w, uint32_t n)
{
    std::vector<packet> out;
    for (uint32_t i = 0; i < n;) {
        const uint32_t h = w[i];
        uint32_t body = 0;
        switch (SDMA_OPCODE.get(h)) {
        case SDMA_OPCODE_NOP: case SDMA_OPCODE_TRAP: body = 0; break;
        case SDMA_OPCODE_COPY: body = 6; break;
        case SDMA_OPCODE_WRITE: body = 3 + w[i + 3]; break;
        case SDMA_OPCODE_INDIRECT_BUFFER: body = 3; break;
        case SDMA_OPCODE_FENCE: body = 3; break;
        case SDMA_OPCODE_SEMAPHORE: body = 2; break;
        case SDMA_OPCODE_POLL_REG_MEM: body = 5; break;
        case SDMA_OPCODE_GENERATE_PTE_PDE: body = 9; break;
        case SDMA_OPCODE_SRBM_WRITE: body = 2; break;
        default: ADD_FAILURE() << "unknown opcode at " << i; return out;
        }
        EXPECT_LE(i + 1 + body, n) << "packet past the end";
        out.push_back({SDMA_OPCODE.get(h), SDMA_SUB_OPCODE.get(h), SDMA_EXTRA.get(h),
                       std::vector<uint32_t>(w + i + 1, w + i + 1 + body)});
        i += 1 + body;
    }
    return out;
}

uint64_t addr64(const std::vector<uint32_t>& b, size_t lo) { return b[lo] | uint64_t(b[lo + 1]) << 32; }

class CikSdma : public ::testing::Test {
protected:
    void SetUp() override
    {
        rdev = std::make_unique<vazodu_device>();
        for (uint32_t r : {VAZODU_RING_DMA, VAZODU_RING_DMA1}) {
            vazodu_ring& ring = rdev->ring[r];
            ring.idx = r;
            ring.ring = words[r - VAZODU_RING_DMA].data();
            ring.ring_size = RING_DWORDS * 4;
            ring.ptr_mask = RING_DWORDS - 1;
            ring.count_dw = RING_DWORDS;
            ring.ring_free_dw = RING_DWORDS;
            ring.next_rptr_gpu_addr = 0x1234500100ull;
        }
        ib.ring = VAZODU_RING_DMA;
        ib.ptr = ib_words.data();
    }
    vazodu_ring& ring(uint32_t r = VAZODU_RING_DMA) { return rdev->ring[r]; }
    std::vector<packet> ring_packets(uint32_t from, uint32_t r = VAZODU_RING_DMA)
    {
        return decode(const_cast<const uint32_t*>(ring(r).ring) + from, ring(r).wptr - from);
    }
    std::vector<packet> ib_packets() { return decode(ib.ptr, ib.length_dw); }

    std::unique_ptr<vazodu_device> rdev;
    std::vector<uint32_t> words[2] = {std::vector<uint32_t>(RING_DWORDS), std::vector<uint32_t>(RING_DWORDS)};
    std::vector<uint32_t> ib_words = std::vector<uint32_t>(1u << 21);
    vazodu_ib ib{};
};

// The IB packet ends on an 8-dword boundary wherever the ring stands, after
// the next read pointer's write when writeback is on; its address is 32-byte
// aligned and its VM id is the one the IB's VM holds on the ring.
TEST_F(CikSdma, IbPacketEndsOnAnEightDwordBoundary)
{
    struct ib_case {
        bool writeback;
        uint32_t wptr;
        uint32_t nops;
        uint32_t next_rptr;   // what the write packet publishes
    };
    constexpr ib_case cases[] = {
        {false, 4, 0, 0}, {false, 0, 4, 0}, {false, 5, 7, 0}, {true, 0, 7, 16}, {true, 3, 4, 16}, {true, 7, 0, 16},
    };
    vazodu_vm vm{};
    vm.ids[VAZODU_RING_DMA].id = 9;
    ib.vm = &vm;
    ib.gpu_addr = 0x12345678FFull;   // low bits the packet drops
    ib.length_dw = 40;
    for (const ib_case& c : cases) {
        SCOPED_TRACE(testing::Message() << "wb " << c.writeback << " wptr " << c.wptr);
        rdev->wb.enabled = c.writeback;
        ring().wptr = c.wptr;
        cik_sdma_ib_execute(rdev.get(), &ib);
        EXPECT_EQ(ring().wptr % 8, 0u);
        const std::vector<packet> p = ring_packets(c.wptr);
        size_t k = 0;
        if (c.writeback) {
            ASSERT_EQ(p[k].op, SDMA_OPCODE_WRITE);
            EXPECT_EQ(addr64(p[k].body, 0), ring().next_rptr_gpu_addr);
            EXPECT_EQ(p[k].body[2], 1u);
            EXPECT_EQ(p[k].body[3], c.next_rptr);
            EXPECT_EQ(p[k].body[3], ring().wptr) << "the read pointer after the IB packet";
            ++k;
        }
        for (uint32_t i = 0; i < c.nops; ++i, ++k)
            ASSERT_EQ(p[k].op, SDMA_OPCODE_NOP);
        ASSERT_EQ(p.size(), k + 1);
        EXPECT_EQ(p[k].op, SDMA_OPCODE_INDIRECT_BUFFER);
        EXPECT_EQ(p[k].extra, 9u) << "the VM id";
        EXPECT_EQ(addr64(p[k].body, 0), 0x12345678E0ull);
        EXPECT_EQ(p[k].body[2], 40u);
    }
}

// The page-table base of ids 0-7 and 8-15, the shader apertures behind the
// id's selection and back to id 0, the HDP flush on byte offsets with the
// engine's own bit, the invalidate of the id and the poll on its dword index.
TEST_F(CikSdma, VmFlushPerId)
{
    struct flush_case {
        uint32_t ring, vm_id, base_reg, hdp_bit;
    };
    constexpr flush_case cases[] = {
        {VAZODU_RING_DMA, 7, 0x1558, 0x400}, {VAZODU_RING_DMA1, 8, 0x1438, 0x800}, {VAZODU_RING_DMA, 1, 0x1540, 0x400}};
    for (const flush_case& c : cases) {
        SCOPED_TRACE(c.vm_id);
        const uint32_t from = ring(c.ring).wptr;
        cik_sdma_vm_flush(rdev.get(), &ring(c.ring), c.vm_id, 0xAB12345000ull);
        EXPECT_EQ(ring(c.ring).wptr - from, 36u);
        const std::vector<packet> p = ring_packets(from, c.ring);
        ASSERT_EQ(p.size(), 10u);
        const std::pair<uint32_t, uint32_t> writes[] = {
            {c.base_reg >> 2, 0xAB12345}, {0x391, c.vm_id << 4}, {0x230A, 0}, {0x230D, 0}, {0x230B, 1}, {0x230C, 0},
            {0x391, 0}};
        for (size_t i = 0; i < std::size(writes); ++i) {
            EXPECT_EQ(p[i].op, SDMA_OPCODE_SRBM_WRITE) << i;
            EXPECT_EQ(p[i].extra, 0xF000u) << i;
            EXPECT_EQ(p[i].body[0], writes[i].first) << i;
            EXPECT_EQ(p[i].body[1], writes[i].second) << i;
        }
        EXPECT_EQ(p[7].op, SDMA_OPCODE_POLL_REG_MEM);
        EXPECT_EQ(p[7].extra, 0x3400u);
        EXPECT_EQ(p[7].body, (std::vector<uint32_t>{0x54E0, 0x54DC, c.hdp_bit, c.hdp_bit, 0x0FFF000A}));
        EXPECT_EQ(p[8].body, (std::vector<uint32_t>{0x51E, 1u << c.vm_id}));
        EXPECT_EQ(p[9].op, SDMA_OPCODE_POLL_REG_MEM);
        EXPECT_EQ(p[9].extra, 0u);
        EXPECT_EQ(p[9].body, (std::vector<uint32_t>{0x51E, 0, 0, 0, 0x0FFF000A}));
    }
}

// Write packets carry at most 0xffffe data dwords; generated runs at most
// 0x7ffff entries, each run starting where the last ended: the address
// advances by entries x increment in 64 bits (2 MiB pages pass 4 GiB after
// 2048 entries); copies at most 0x1ffff8 bytes. Padding fills to 8 dwords.
TEST_F(CikSdma, PageTableUpdatesSplitIntoPackets)
{
    // write: 0x80000 entries = one full packet and one of a single entry.
    cik_sdma_vm_write_pages(rdev.get(), &ib, 0x100000000ull, 0x40000000, 0x80000, 4096, VAZODU_PTE_VALID);
    std::vector<packet> p = ib_packets();
    ASSERT_EQ(p.size(), 2u);
    EXPECT_EQ(p[0].body[2], 0xFFFFEu);
    EXPECT_EQ(p[1].body[2], 2u);
    EXPECT_EQ(addr64(p[1].body, 0), 0x100000000ull + 0xFFFFEull * 4);
    EXPECT_EQ(addr64(p[1].body, 3), 0x40000000ull + 0x7FFFFull * 4096 + VAZODU_PTE_VALID) << "the last entry";
    EXPECT_EQ(addr64(p[0].body, 3), 0x40000001ull);

    // set: with the valid flag clear every run starts at 0.
    ib.length_dw = 0;
    cik_sdma_vm_set_pages(rdev.get(), &ib, 0x2000, 0x40000000, 3, 4096, VAZODU_PTE_READABLE);
    p = ib_packets();
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0].op, SDMA_OPCODE_GENERATE_PTE_PDE);
    EXPECT_EQ(p[0].body, (std::vector<uint32_t>{0x2000, 0, VAZODU_PTE_READABLE, 0, 0, 0, 4096, 0, 3}));

    // set: 2 MiB steps over 0x80000 entries; the second run starts past 1 TiB.
    ib.length_dw = 0;
    const uint32_t step = 2u << 20;
    cik_sdma_vm_set_pages(rdev.get(), &ib, 0x10000, 0x80000000ull, 0x80000, step, VAZODU_PTE_VALID);
    p = ib_packets();
    ASSERT_EQ(p.size(), 2u);
    EXPECT_EQ(p[0].body[8], 0x7FFFFu);
    EXPECT_EQ(p[1].body[8], 1u);
    EXPECT_EQ(addr64(p[1].body, 0), 0x10000ull + 0x7FFFFull * 8);
    EXPECT_EQ(addr64(p[1].body, 4), 0x80000000ull + 0x7FFFFull * step);

    // copy: 0x40000 entries = 0x1ffff8 bytes and 8.
    ib.length_dw = 0;
    cik_sdma_vm_copy_pages(rdev.get(), &ib, 0x300000000ull, 0x500000000ull, 0x40000);
    p = ib_packets();
    ASSERT_EQ(p.size(), 2u);
    EXPECT_EQ(p[0].body[0], 0x1FFFF8u);
    EXPECT_EQ(p[1].body[0], 8u);
    EXPECT_EQ(addr64(p[1].body, 2), 0x500000000ull + 0x1FFFF8);
    EXPECT_EQ(addr64(p[1].body, 4), 0x300000000ull + 0x1FFFF8);

    cik_sdma_vm_pad_ib(&ib);
    EXPECT_EQ(ib.length_dw % 8, 0u);
    EXPECT_EQ(ib.ptr[ib.length_dw - 1], 0u) << "NOPs";
}

// The fence: the sequence's low word to the ring's fence address, the trap,
// then the HDP flush of the engine; a semaphore's address 8-byte aligned.
TEST_F(CikSdma, FenceTrapAndSemaphore)
{
    rdev->fence_drv[VAZODU_RING_DMA1].gpu_addr = 0x7700001000ull;
    vazodu_fence fence{};
    fence.ring = VAZODU_RING_DMA1;
    fence.seq = 0x100000005ull;
    cik_sdma_fence_emit(rdev.get(), &fence);
    std::vector<packet> p = ring_packets(0, VAZODU_RING_DMA1);
    ASSERT_EQ(p.size(), 3u);
    EXPECT_EQ(ring(VAZODU_RING_DMA1).wptr, 11u);
    EXPECT_EQ(p[0].body, (std::vector<uint32_t>{0x00001000, 0x77, 5}));
    EXPECT_EQ(p[1].op, SDMA_OPCODE_TRAP);
    EXPECT_EQ(p[2].body[2], 0x800u);

    vazodu_semaphore sem{};
    sem.gpu_addr = 0x880000000Full;
    cik_sdma_semaphore_emit(rdev.get(), &ring(VAZODU_RING_DMA1), &sem, false);
    cik_sdma_semaphore_emit(rdev.get(), &ring(VAZODU_RING_DMA1), &sem, true);
    p = ring_packets(11, VAZODU_RING_DMA1);
    ASSERT_EQ(p.size(), 2u);
    EXPECT_EQ(p[0].extra, 0x4000u) << "signal";
    EXPECT_EQ(p[1].extra, 0u) << "wait";
    EXPECT_EQ(addr64(p[0].body, 0), 0x8800000008ull);
}

}  // namespace
