// The GARTs of the R100 to R300 groups on a live board: the PCI GART of a
// PCI board (a table of bus addresses in system memory) and the PCIE GART of
// a PCI Express board (its table in VRAM behind a TLB), judged by what the
// GPU model reaches through them.
#include <gtest/gtest.h>

#include <cstring>

#include "asic/r100/r100.h"
#include "asic/r100/regs.h"
#include "device/gart.h"
#include "tests/asic/r100_session.h"

namespace {

using r100_test::booted_board;

using R100Gart = booted_board;

// A page the driver bound (the write-back page) carries words both ways.
TEST_P(R100Gart, BoundPageRoundTrip)
{
    ASSERT_TRUE(rdev->gart.ready);
    const uint64_t gpu_addr = rdev->wb.gpu_addr + 2048;
    volatile uint32_t* cpu = rdev->wb.wb + 2048 / 4;
    const uint32_t from_gpu = 0x600DF00D;
    ASSERT_TRUE(gpu().write_memory(gpu_addr, &from_gpu, sizeof from_gpu));
    EXPECT_EQ(*cpu, from_gpu);
    *cpu = 0xFEEDC0DE;
    uint32_t seen = 0;
    ASSERT_TRUE(gpu().read_memory(gpu_addr, &seen, sizeof seen));
    EXPECT_EQ(seen, 0xFEEDC0DEu);
    EXPECT_EQ(gpu().fault_count(), 0u);
}

// Outside the aperture (below it: VRAM follows it) nothing is reached;
// after fini not even inside it.
TEST_P(R100Gart, AccessesOutsideTheRangeAreDiscarded)
{
    const uint32_t word = 1;
    EXPECT_FALSE(gpu().write_memory(rdev->mc.gtt_start - 4, &word, sizeof word));
    gpu().clear_faults();
    const uint64_t inside = rdev->wb.gpu_addr;
    if (rdev->flags & VAZODU_IS_PCIE)
        rv370_pcie_gart_fini(rdev);
    else
        r100_pci_gart_fini(rdev);
    EXPECT_FALSE(rdev->gart.ready);
    EXPECT_FALSE(gpu().write_memory(inside, &word, sizeof word));
    ASSERT_EQ(gpu().faults().size(), 1u);
    EXPECT_EQ(gpu().faults()[0].reason, sim::gpu::fault_reason::unmapped);
}

INSTANTIATE_TEST_SUITE_P(Boards, R100Gart, testing::Values("r300", "rv380"));

using R100PciGart = booted_board;

// With bus mastering off the bus interface reaches no system page.
TEST_P(R100PciGart, BusMasteringOffIsAFault)
{
    r100_bm_disable(rdev);
    const uint32_t word = 1;
    EXPECT_FALSE(gpu().write_memory(rdev->wb.gpu_addr, &word, sizeof word));
    ASSERT_FALSE(gpu().faults().empty());
    EXPECT_EQ(gpu().faults()[0].reason, sim::gpu::fault_reason::bus_refused);
    gpu().clear_faults();
    r100_enable_bm(rdev);
    EXPECT_TRUE(gpu().write_memory(rdev->wb.gpu_addr, &word, sizeof word));
}

// A second init keeps the table; an entry is the bus address, its low 32
// bits stored.
TEST_P(R100PciGart, InitOnceAndEntries)
{
    void* table = rdev->gart.ptr;
    EXPECT_EQ(r100_pci_gart_init(rdev), 0);
    EXPECT_EQ(rdev->gart.ptr, table);
    EXPECT_EQ(r100_pci_gart_get_page_entry(0x12345678000ull, VAZODU_GART_PAGE_READ), 0x12345678000ull);
    const uint32_t saved = static_cast<uint32_t*>(table)[3];
    r100_pci_gart_set_page(rdev, 3, 0x1ABCDE000ull);
    EXPECT_EQ(static_cast<uint32_t*>(table)[3], 0xABCDE000u);
    r100_pci_gart_set_page(rdev, 3, saved);
}

INSTANTIATE_TEST_SUITE_P(Boards, R100PciGart, testing::Values("r300"));

using R100PcieGart = booted_board;

TEST_P(R100PcieGart, EntryFormat)
{
    constexpr uint32_t RW = VAZODU_GART_PAGE_READ | VAZODU_GART_PAGE_WRITE;
    struct entry_case {
        uint64_t address;
        uint32_t flags;
        uint64_t entry;
    } const cases[] = {
        {0x1234567000ull, RW, 0x1234567D},
        {0x1234567000ull, RW | VAZODU_GART_PAGE_SNOOP, 0x1234567C},
        {0x0000042000ull, VAZODU_GART_PAGE_READ, 0x00000429},
        {0x0000042000ull, VAZODU_GART_PAGE_SNOOP, 0x00000420},
    };
    for (const entry_case& c : cases)
        EXPECT_EQ(rv370_pcie_gart_get_page_entry(c.address, c.flags), c.entry)
            << std::hex << c.address << " flags " << c.flags;
}

// The PCIE block keeps entries it has walked until the TLB is invalidated.
TEST_P(R100PcieGart, NewEntryTakesEffectAfterTheFlush)
{
    const uint64_t gpu_addr = rdev->wb.gpu_addr;
    const uint32_t page = static_cast<uint32_t>((gpu_addr - rdev->mc.gtt_start) / VAZODU_GPU_PAGE_SIZE);
    uint32_t word = 0;
    ASSERT_TRUE(gpu().read_memory(gpu_addr, &word, sizeof word));   // walked and kept
    auto* table = static_cast<volatile uint32_t*>(rdev->gart.ptr);
    const uint32_t saved = table[page];
    table[page] = saved & ~(r100::PCIE_GART_READABLE.mask() | r100::PCIE_GART_WRITEABLE.mask());
    EXPECT_TRUE(gpu().read_memory(gpu_addr, &word, sizeof word)) << "the kept entry still serves";
    rv370_pcie_gart_tlb_flush(rdev);
    EXPECT_FALSE(gpu().read_memory(gpu_addr, &word, sizeof word));
    ASSERT_FALSE(gpu().faults().empty());
    EXPECT_EQ(gpu().faults()[0].reason, sim::gpu::fault_reason::not_readable);
    table[page] = saved;
    rv370_pcie_gart_tlb_flush(rdev);
}

INSTANTIATE_TEST_SUITE_P(Boards, R100PcieGart, testing::Values("rv380"));

}  // namespace
