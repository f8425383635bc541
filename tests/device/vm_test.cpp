// GPU virtual memory on the device core: where mappings may go, which page
// tables they need, and which entries an update asks the family to write.
// The family's VM operations record what they are asked for; a second soft
// ring stands for the DMA ring the updates run on.
#include <string>
#include <vector>

#include "device/ib.h"
#include "device/vm.h"
#include "host/lib/errno.h"
#include "host/log.h"
#include "host/mutex.h"
#include "tests/device/core_fixture.h"

namespace {

using namespace core_test;

constexpr uint32_t DMA_RPTR_WB_OFFSET = 1536;
constexpr uint32_t VM_PAGES = 1u << 18;   // 1 GiB
constexpr uint32_t BLOCK_SIZE = 9;

struct pte_write {
    uint64_t pe, addr;
    uint32_t count, incr, bits;
};

struct dma_engine {
    std::vector<pte_write> writes;
    uint64_t last_emitted = 0;
    uint32_t wptr = 0;
} dma;

void record(vazodu_ib* ib, uint64_t pe, uint64_t addr, uint32_t count, uint32_t incr, uint32_t bits)
{
    dma.writes.push_back({pe, addr, count, incr, bits});
    ib->ptr[ib->length_dw++] = NOP;
}
void write_pages(vazodu_device*, vazodu_ib* ib, uint64_t pe, uint64_t addr, uint32_t count, uint32_t incr,
                 uint32_t bits)
{
    record(ib, pe, addr, count, incr, bits);
}
void copy_pages(vazodu_device*, vazodu_ib* ib, uint64_t pe, uint64_t src, uint32_t count)
{
    record(ib, pe, src, count, 8, VAZODU_PTE_GART_MASK);
}
void pad_ib(vazodu_ib*) {}
int vm_init(vazodu_device* rdev)
{
    rdev->vm_manager.nvm = VAZODU_NUM_VM;
    return 0;
}

// The DMA ring runs everything at once: its fences complete on commit.
uint32_t dma_get_rptr(vazodu_device*, vazodu_ring*) { return dma.wptr; }
uint32_t dma_get_wptr(vazodu_device*, vazodu_ring*) { return dma.wptr; }
void dma_set_wptr(vazodu_device* rdev, vazodu_ring* ring)
{
    dma.wptr = ring->wptr;
    rdev->wb.wb[DMA_RPTR_WB_OFFSET / 4] = dma.wptr;
    *rdev->fence_drv[VAZODU_RING_DMA].cpu_addr = static_cast<uint32_t>(dma.last_emitted);
    vazodu_fence_process(rdev, VAZODU_RING_DMA);
}
void dma_emit_fence(vazodu_device* rdev, vazodu_fence* f)
{
    for (uint32_t i = 0; i < FENCE_WORDS; ++i)
        vazodu_ring_write(&rdev->ring[VAZODU_RING_DMA], NOP);
    dma.last_emitted = f->seq;
}
void dma_ib_execute(vazodu_device* rdev, vazodu_ib*) { vazodu_ring_write(&rdev->ring[VAZODU_RING_DMA], NOP); }

constexpr vazodu_ring_ops dma_ring_ops = [] {
    vazodu_ring_ops o{};
    o.get_rptr = dma_get_rptr;
    o.get_wptr = dma_get_wptr;
    o.set_wptr = dma_set_wptr;
    o.ib_execute = dma_ib_execute;
    o.emit_fence = dma_emit_fence;
    return o;
}();

class Vm : public device_fixture {
protected:
    void SetUp() override
    {
        family = CHIP_CAYMAN;
        device_fixture::SetUp();
        if (HasFatalFailure())
            return;
        dma = {};
        vazodu_vm_block_size = BLOCK_SIZE;
        rdev->vm_manager.max_pfn = VM_PAGES;
        asic.vm.init = vm_init;
        asic.vm.write_pages = write_pages;
        asic.vm.set_pages = write_pages;
        asic.vm.copy_pages = copy_pages;
        asic.vm.pad_ib = pad_ib;
        asic.ring[VAZODU_RING_DMA] = &dma_ring_ops;
        ASSERT_EQ(vazodu_fence_driver_start_ring(rdev, VAZODU_RING_DMA), 0);
        vazodu_ring* ring = &rdev->ring[VAZODU_RING_DMA];
        ASSERT_EQ(vazodu_ring_init(rdev, ring, RING_BYTES, DMA_RPTR_WB_OFFSET, NOP), 0);
        ring->ready = true;
        ASSERT_EQ(vazodu_ib_pool_init(rdev), 0);
        ASSERT_EQ(vazodu_vm_manager_init(rdev), 0);
        ASSERT_EQ(vazodu_vm_init(rdev, &vm), 0);
        vm_ready = true;
        dma.writes.clear();
    }
    void TearDown() override
    {
        if (vm_ready)
            vazodu_vm_fini(rdev, &vm);
        for (vazodu_bo*& bo : bos)
            vazodu_bo_unref(&bo);
        device_fixture::TearDown();
    }

    // A VRAM buffer with a mapping in the VM and no address yet.
    vazodu_bo_va* buffer(uint32_t bytes)
    {
        vazodu_bo* bo = create(bytes, VAZODU_GEM_DOMAIN_VRAM);
        bos.push_back(bo);
        return bo ? vazodu_vm_bo_add(rdev, &vm, bo) : nullptr;
    }
    int set_addr(vazodu_bo_va* va, uint64_t offset)
    {
        vazodu_bo_reserve(va->bo);
        return vazodu_vm_bo_set_addr(rdev, va, offset, VAZODU_VM_PAGE_READABLE | VAZODU_VM_PAGE_WRITEABLE);
    }
    uint64_t pt_addr(uint32_t index) { return vazodu_bo_gpu_offset(vm.page_tables[index].bo); }
    std::string log() { return m->board(); }

    vazodu_vm vm{};
    bool vm_ready = false;
    std::vector<vazodu_bo*> bos;
};

TEST_F(Vm, AddressesStayInsideTheVmAndNeverOverlap)
{
    vazodu_bo_va* big = buffer(2 << 20);
    ASSERT_TRUE(big);
    ASSERT_EQ(set_addr(big, 0x800000), 0);
    // Pages 2048 to 2559 lie in page table 4 alone.
    EXPECT_EQ(vm.max_pde_used, 4u);
    for (uint32_t i = 0; i < 8; ++i)
        EXPECT_EQ(vm.page_tables[i].bo != nullptr, i == 4) << "page table " << i;

    struct addr_case {
        uint64_t offset;
        int result;
        const char* message;
    };
    const addr_case cases[] = {
        {0x900000, -EINVAL, "conflict with"},                        // inside the first
        {0x9FF000, -EINVAL, "conflict with"},                        // its last page
        {0xA00000, 0, nullptr},                                      // right behind it
        {uint64_t(VM_PAGES - 1) * 4096, 0, nullptr},                 // the last page of the VM
        {uint64_t(VM_PAGES) * 4096, -EINVAL, "va above limit"},      // one page more
        {~0ull - 2048, -EINVAL, nullptr},                            // wraps
    };
    for (const addr_case& c : cases) {
        vazodu_bo_va* va = buffer(4096);
        ASSERT_TRUE(va);
        const size_t before = log().size();
        EXPECT_EQ(set_addr(va, c.offset), c.result) << std::hex << c.offset;
        if (c.message)
            EXPECT_NE(log().find(c.message, before), std::string::npos) << std::hex << c.offset;
        if (c.result)
            EXPECT_EQ(va->it.start, 0u) << "a refused address leaves none";
    }
}

TEST_F(Vm, UpdatesWriteTheRangeAndARemapClearsTheOldOne)
{
    vazodu_bo_va* va = buffer(2 << 20);
    ASSERT_EQ(set_addr(va, 0x800000), 0);
    dma.writes.clear();
    vazodu_gem_va_update_vm(rdev, va);
    uint32_t entries = 0;
    for (const pte_write& w : dma.writes) {
        EXPECT_GE(w.pe, pt_addr(4));
        EXPECT_LE(w.pe + 8ull * w.count, pt_addr(4) + 512 * 8);
        EXPECT_EQ(w.bits & (VAZODU_PTE_VALID | VAZODU_PTE_READABLE | VAZODU_PTE_WRITEABLE | VAZODU_PTE_SYSTEM),
                  VAZODU_PTE_VALID | VAZODU_PTE_READABLE | VAZODU_PTE_WRITEABLE);
        EXPECT_EQ(w.addr, vazodu_bo_gpu_offset(va->bo) + uint64_t(w.pe - pt_addr(4)) / 8 * 4096);
        entries += w.count;
    }
    EXPECT_EQ(entries, 512u) << "every page of the buffer, once";

    ASSERT_EQ(set_addr(va, 0x1000000), 0);
    EXPECT_FALSE(list_empty(&vm.freed)) << "the old range waits to be cleared";
    dma.writes.clear();
    {
        mutex_guard lock(vm.mutex);
        EXPECT_EQ(vazodu_vm_clear_freed(rdev, &vm), 0);
    }
    EXPECT_TRUE(list_empty(&vm.freed));
    entries = 0;
    for (const pte_write& w : dma.writes) {
        EXPECT_EQ(w.bits & VAZODU_PTE_VALID, 0u) << "the old range's entries become invalid";
        EXPECT_GE(w.pe, pt_addr(4));
        entries += w.count;
    }
    EXPECT_EQ(entries, 512u);
}

TEST_F(Vm, UpdatesThatWouldOverflowAnIbAreRefused)
{
    // Read-only system pages are written one by one: a range of a million
    // pages needs more words than one IB may hold, one of 200000 pages more
    // than the whole IB pool; the update says so before it touches a page
    // table or waits for room.
    vazodu_bo_va* va = buffer(4096);
    ASSERT_EQ(set_addr(va, 0x800000), 0);
    const uint32_t first = va->it.start;
    ttm_mem_region system{};
    system.mem_type = TTM_MEM_TT;
    mutex_guard lock(vm.mutex);
    for (uint32_t pages : {1u << 20, 200000u}) {
        va->flags = VAZODU_VM_PAGE_READABLE;
        va->it.last = first + pages;
        list_del_init(&va->vm_status);
        list_add_tail(&va->vm_status, &vm.cleared);
        EXPECT_EQ(vazodu_vm_bo_update(rdev, va, &system), -ENOMEM) << pages << " pages";
    }
    va->it.last = first;
}

}  // namespace
