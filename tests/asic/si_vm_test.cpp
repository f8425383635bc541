// SI's VM block as the model sees it: the VM flush run on the graphics ring
// reaches the right bank of page-table bases (ids 7 and 8 sit in different
// banks), and a GART disable and enable keeps every user context's table
// without touching context 0's range.
#include <gtest/gtest.h>

#include "asic/si/regs.h"
#include "asic/si/si.h"
#include "device/ring.h"
#include "device/vm.h"
#include "tests/asic/si_fixture.h"

namespace {

class SiVm : public si_test::tahiti {
protected:
    void set(reg32 r, uint32_t v)
    {
        const auto lock = b.gpu().model_lock();
        b.gpu().regs().set(r, v);
    }
};

// The flush of ids 7 and 8: the new directory in that context's base
// register only, the context invalidated (the request clears at once) and
// waited for, the ring consumed to its end.
TEST_F(SiVm, FlushReachesEachBankOfBases)
{
    vazodu_ring* ring = &rdev->ring[VAZODU_RING_GFX];
    ASSERT_TRUE(ring->ready);
    struct flush_case {
        uint32_t vm_id;
        uint32_t base_reg;
    };
    constexpr flush_case cases[] = {{7, 0x1558}, {8, 0x1438}};
    for (const flush_case& c : cases) {
        SCOPED_TRACE(c.vm_id);
        for (uint32_t id = 1; id < si::NUM_VM_CONTEXTS; id++)
            set(si::vm_page_table_base(id), 0xDEAD0 + id);
        const uint64_t pd = 0x123456000ull + 0x1000ull * c.vm_id;
        ASSERT_EQ(vazodu_ring_lock(rdev, ring, 32), 0);
        si_vm_flush(rdev, ring, c.vm_id, pd);
        vazodu_ring_unlock_commit(rdev, ring, false);

        EXPECT_EQ(reg(c.base_reg), uint32_t(pd >> 12));
        for (uint32_t id = 1; id < si::NUM_VM_CONTEXTS; id++) {
            if (id != c.vm_id)
                EXPECT_EQ(reg(si::vm_page_table_base(id).offset), 0xDEAD0 + id) << id;
        }
        EXPECT_EQ(reg(si::VM_INVALIDATE_REQUEST.offset), 0u);
        EXPECT_EQ(ring->ring_obj ? rdev->asic->ring[VAZODU_RING_GFX]->get_rptr(rdev, ring) : 0u, ring->wptr)
            << "the wait on the invalidation ended";
    }
}

// Disable saves the user contexts' tables, enable puts them back in both
// banks; the user contexts share one range, so context 0's end stays the
// GTT's.
TEST_F(SiVm, GartDisableAndEnableKeepTheTables)
{
    for (uint32_t id = 1; id < si::NUM_VM_CONTEXTS; id++)
        set(si::vm_page_table_base(id), 0x5000 + id);
    si_pcie_gart_disable(rdev);
    EXPECT_EQ(reg(si::VM_CONTEXT0_CNTL.offset), 0u);
    EXPECT_EQ(reg(si::VM_CONTEXT1_CNTL.offset), 0u);
    for (uint32_t id = 1; id < si::NUM_VM_CONTEXTS; id++)
        set(si::vm_page_table_base(id), 0);

    ASSERT_EQ(si_pcie_gart_enable(rdev), 0);
    for (uint32_t id = 1; id < si::NUM_VM_CONTEXTS; id++)
        EXPECT_EQ(reg(si::vm_page_table_base(id).offset), 0x5000 + id) << id;
    EXPECT_EQ(reg(si::VM_CONTEXT0_PAGE_TABLE_END_ADDR.offset), uint32_t(rdev->mc.gtt_end >> 12));
    EXPECT_EQ(reg(si::VM_CONTEXT1_PAGE_TABLE_END_ADDR.offset), uint32_t(rdev->vm_manager.max_pfn - 1));
    EXPECT_EQ(reg(si::VM_CONTEXT0_PAGE_TABLE_BASE_ADDR.offset), uint32_t(rdev->gart.table_addr >> 12));
    EXPECT_EQ(reg(si::VM_CONTEXT1_CNTL.offset),
              (uint32_t(vazodu_vm_block_size - 9) & 0xF) << 24 | si::VM_CONTEXT1_FAULT_BITS);
    EXPECT_EQ(reg(si::VM_CONTEXT0_CNTL.offset), 0x11u);
}

}  // namespace
