// The CIK memory controller and VM contexts as bonaire's model takes them:
// the apertures over the placed VRAM, the GART and user contexts across a
// disable and enable (7 and 8 in different banks), every VMID's shader
// apertures (8-15 the compute clients'), the TLB flush, the VM manager's
// numbers and the VM flush each ring emits.
#include <gtest/gtest.h>

#include "asic/cik/cik.h"
#include "asic/cik/regs.h"
#include "asic/evergreen/evergreen.h"
#include "asic/si/regs.h"
#include "device/ring.h"
#include "device/vm.h"
#include "host/lib/errno.h"
#include "sim/gpu/device.h"
#include "tests/asic/cik_fixture.h"

namespace {

using cik_test::write_trace;

class CikVm : public cik_test::bonaire {
protected:
    void set(uint32_t r, uint32_t v)
    {
        const auto lock = b.gpu().model_lock();
        b.gpu().regs().set(reg32{r}, v);
    }
    // A banked register of one VMID as the model holds it.
    uint32_t vmid_reg(uint32_t vmid, reg32 r)
    {
        const uint32_t select = reg(cik::SRBM_GFX_CNTL.offset);
        set(cik::SRBM_GFX_CNTL.offset, cik::SRBM_GFX_VMID.make(vmid));
        const uint32_t v = b.gpu().read(r);
        set(cik::SRBM_GFX_CNTL.offset, select);
        return v;
    }
    void poison_shader_apertures()
    {
        for (uint32_t vmid = 0; vmid < cik::NUM_VMIDS; vmid++) {
            set(cik::SRBM_GFX_CNTL.offset, cik::SRBM_GFX_VMID.make(vmid));
            for (uint32_t i = 0; i < 4; i++) {
                const auto lock = b.gpu().model_lock();
                b.gpu().regs().write(reg32{cik::SH_MEM_BASES.offset + 4 * i}, 0xBAD00 + vmid);
            }
        }
        set(cik::SRBM_GFX_CNTL.offset, 0);
    }
};

// Placement and sizing as SI's, without SI's 16-bit channel override: the
// model's memory in full, its channels at 32 bits; the apertures over it.
TEST_F(CikVm, SizesPlacesAndProgramsTheMemoryController)
{
    set(si::MC_ARB_RAMCFG.offset, reg(si::MC_ARB_RAMCFG.offset) | si::RAMCFG_CHANSIZE_OVERRIDE.mask());
    ASSERT_EQ(cik_mc_init(rdev), 0);
    const vazodu_mc& mc = rdev->mc;
    EXPECT_EQ(mc.mc_vram_size, uint64_t(b.gpu().vram_bytes()));
    EXPECT_EQ(mc.real_vram_size, uint64_t(b.gpu().vram_bytes()));
    const uint32_t chansize = si::RAMCFG_CHANSIZE.get(reg(si::MC_ARB_RAMCFG.offset)) ? 64 : 32;
    const uint32_t channels[] = {1, 2, 4, 8, 3, 6, 10, 12, 16};
    EXPECT_EQ(mc.vram_width, chansize * channels[si::MC_NOOFCHAN.get(reg(si::MC_SHARED_CHMAP.offset))]);
    EXPECT_EQ(mc.vram_start, 0u);
    EXPECT_GT(mc.gtt_start, mc.vram_end);

    // The family's idle wait (the test family's table has none).
    ASSERT_EQ(rdev->asic_table, &test_family::cik_ops);
    rdev->asic->wait_mc_idle = evergreen_wait_mc_idle;
    cik_mc_program(rdev);
    EXPECT_EQ(reg(0x2034), uint32_t(mc.vram_start >> 12));
    EXPECT_EQ(reg(0x2038), uint32_t(mc.vram_end >> 12));
    EXPECT_EQ(reg(0x203C), uint32_t(rdev->vram_scratch.gpu_addr >> 12));
    EXPECT_EQ(reg(0x2024), uint32_t((mc.vram_end >> 24) & 0xFFFF) << 16 | uint32_t((mc.vram_start >> 24) & 0xFFFF));
    EXPECT_EQ(reg(0x2C04), uint32_t(mc.vram_start >> 8));
    EXPECT_EQ(reg(0x2C08), 0x40000100u);
    EXPECT_EQ(reg(0x2C0C), 0x3FFFFFFFu);
    EXPECT_EQ(reg(0x2030), 0u);
    EXPECT_EQ(reg(0x2028), 0x0FFFFFFFu);
    EXPECT_EQ(reg(0x202C), 0x0FFFFFFFu);
    EXPECT_EQ(log().find("Wait for MC idle timedout"), std::string::npos) << log();
}

// Disable saves the user contexts' tables and turns the block off with
// CIK's L2 settings; enable puts each table back in its bank, context 0
// over the GART, and the user contexts' one range.
TEST_F(CikVm, GartDisableAndEnableKeepEachContextsTable)
{
    for (uint32_t id = 1; id < si::NUM_VM_CONTEXTS; id++)
        set(si::vm_page_table_base(id).offset, 0x7000 + id);
    cik_pcie_gart_disable(rdev);
    EXPECT_EQ(reg(0x1410), 0u);
    EXPECT_EQ(reg(0x1414), 0u);
    EXPECT_EQ(reg(0x2064), 0x18u);
    EXPECT_EQ(reg(0x1400), 0xB8602u);
    EXPECT_EQ(reg(0x1404), 0u);
    EXPECT_EQ(reg(0x1408), 0x130000u);
    for (uint32_t id = 1; id < si::NUM_VM_CONTEXTS; id++)
        set(si::vm_page_table_base(id).offset, 0);

    ASSERT_EQ(cik_pcie_gart_enable(rdev), 0);
    EXPECT_TRUE(rdev->gart.ready);
    for (uint32_t id = 1; id < si::NUM_VM_CONTEXTS; id++)
        EXPECT_EQ(reg(si::vm_page_table_base(id).offset), 0x7000 + id) << id;
    EXPECT_EQ(reg(0x1558), 0x7007u) << "context 7, first bank";
    EXPECT_EQ(reg(0x1438), 0x7008u) << "context 8, second bank";
    EXPECT_EQ(reg(0x2064), 0x55Bu);
    EXPECT_EQ(reg(0x1400), 0xB8603u);
    EXPECT_EQ(reg(0x1404), 3u);
    EXPECT_EQ(reg(0x1408), 0x120004u);
    EXPECT_EQ(reg(0x155C), uint32_t(rdev->mc.gtt_start >> 12));
    EXPECT_EQ(reg(0x157C), uint32_t(rdev->mc.gtt_end >> 12));
    EXPECT_EQ(reg(0x153C), uint32_t(rdev->gart.table_addr >> 12));
    EXPECT_EQ(reg(0x1518), uint32_t(rdev->dummy_page.addr >> 12));
    EXPECT_EQ(reg(0x151C), uint32_t(rdev->dummy_page.addr >> 12));
    EXPECT_EQ(reg(0x1410), 0x11u);
    EXPECT_EQ(reg(0x1580), uint32_t(rdev->vm_manager.max_pfn - 1));
    EXPECT_EQ(reg(0x1434), 4u);
    EXPECT_EQ(reg(0x1414), (uint32_t(vazodu_vm_block_size - 9) & 0xF) << 24 | 0xDB6DBu);
}

// Every VMID's shader apertures cleared, the compute clients' VMIDs 8-15
// given theirs, both SDMA engines' apertures cleared; the selection back at
// 0. Only KAVERI lets its display reads through the VM.
TEST_F(CikVm, EnableSetsEachVmidsShaderApertures)
{
    struct chip_case {
        uint32_t family;
        uint32_t hub_after;
    };
    for (const chip_case& c : {chip_case{CHIP_BONAIRE, 1}, chip_case{CHIP_HAWAII, 1}, chip_case{CHIP_KABINI, 1},
                               chip_case{CHIP_MULLINS, 1}, chip_case{CHIP_KAVERI, 0}}) {
        SCOPED_TRACE(c.family);
        rdev->family = c.family;
        poison_shader_apertures();
        for (uint32_t r : {0xD29Cu, 0xD2A0u, 0xDA9Cu, 0xDAA0u})
            set(r, 0xBAD);
        set(cik::CHUB_CONTROL.offset, 0x3);
        cik_pcie_gart_disable(rdev);
        ASSERT_EQ(cik_pcie_gart_enable(rdev), 0);

        for (uint32_t vmid = 0; vmid < cik::NUM_VMIDS; vmid++) {
            SCOPED_TRACE(vmid);
            const bool compute = vmid >= 8;
            EXPECT_EQ(vmid_reg(vmid, cik::SH_MEM_CONFIG), compute ? 0x3Cu : 0u);
            EXPECT_EQ(vmid_reg(vmid, cik::SH_MEM_APE1_BASE), 1u);
            EXPECT_EQ(vmid_reg(vmid, cik::SH_MEM_APE1_LIMIT), 0u);
            EXPECT_EQ(vmid_reg(vmid, cik::SH_MEM_BASES), compute ? 0x60006000u : 0u);
        }
        for (uint32_t r : {0xD29Cu, 0xD2A0u, 0xDA9Cu, 0xDAA0u})
            EXPECT_EQ(reg(r), 0u) << std::hex << r;
        EXPECT_EQ(reg(cik::SRBM_GFX_CNTL.offset), 0u);
        EXPECT_EQ(reg(cik::CHUB_CONTROL.offset), 0x2u | c.hub_after);
    }
}

// Without a table object the start-up fails with -22 and touches nothing;
// the TLB flush is an HDP flush, then context 0's invalidate, in that order.
TEST_F(CikVm, MissingTableAndTlbFlush)
{
    vazodu_bo* table = rdev->gart.robj;
    rdev->gart.robj = nullptr;
    set(0x1410, 0x1234);
    EXPECT_EQ(cik_pcie_gart_enable(rdev), -EINVAL);
    rdev->gart.robj = table;
    EXPECT_NE(log().find("Error cik_pcie_gart_enable No VRAM object for PCIE GART.\n"), std::string::npos) << log();
    EXPECT_EQ(reg(0x1410), 0x1234u);

    write_trace t(b.gpu(), {0x5480, 0x1478});
    cik_pcie_gart_tlb_flush(rdev);
    EXPECT_EQ(t.writes, (std::vector<cik_test::write>{{0x5480, 0}, {0x1478, 1}}));
}

// 8 VMs for the clients; an integrated chip's VRAM is named by its bus
// address, 4 MiB units from 0x2068, past 32 bits where it lies there.
TEST_F(CikVm, VmManagerNumbers)
{
    set(0x2068, 0x1001);
    ASSERT_EQ(cik_vm_init(rdev), 0);
    EXPECT_EQ(rdev->vm_manager.nvm, 8u);
    EXPECT_EQ(rdev->vm_manager.vram_base_offset, 0u);
    rdev->flags |= VAZODU_IS_IGP;
    ASSERT_EQ(cik_vm_init(rdev), 0);
    EXPECT_EQ(rdev->vm_manager.vram_base_offset, uint64_t(0x1001) << 22);
    cik_vm_fini(rdev);
}

// The flush each ring emits, as the model runs it on ring 0: the new
// directory in the context's own base register only, its apertures reset,
// the context invalidated and waited for. A compute ring on ME 1 asks its
// pipe's HDP flush bit 0x40 << pipe.
TEST_F(CikVm, FlushPerRing)
{
    vazodu_ring* ring = &rdev->ring[VAZODU_RING_GFX];
    ASSERT_TRUE(ring->ready);
    for (uint32_t vm_id : {7u, 8u}) {
        SCOPED_TRACE(vm_id);
        for (uint32_t id = 1; id < si::NUM_VM_CONTEXTS; id++)
            set(si::vm_page_table_base(id).offset, 0xDEAD0 + id);
        poison_shader_apertures();
        const uint64_t pd = 0x123456000ull + 0x1000ull * vm_id;
        write_trace t(b.gpu(), {cik::GPU_HDP_FLUSH_REQ.offset});
        ASSERT_EQ(vazodu_ring_lock(rdev, ring, 64), 0);
        cik_vm_flush(rdev, ring, vm_id, pd);
        vazodu_ring_unlock_commit(rdev, ring, false);
        EXPECT_EQ(reg(vm_id == 7 ? 0x1558 : 0x1438), uint32_t(pd >> 12));
        for (uint32_t id = 1; id < si::NUM_VM_CONTEXTS; id++)
            if (id != vm_id)
                EXPECT_EQ(reg(si::vm_page_table_base(id).offset), 0xDEAD0 + id) << id;
        // The four apertures in register order: 0, 0, 1, 0.
        EXPECT_EQ(vmid_reg(vm_id, cik::SH_MEM_APE1_BASE), 0u);
        EXPECT_EQ(vmid_reg(vm_id, cik::SH_MEM_APE1_LIMIT), 1u);
        EXPECT_EQ(reg(cik::SRBM_GFX_CNTL.offset), 0u);
        EXPECT_EQ(reg(si::VM_INVALIDATE_REQUEST.offset), 0u);
        EXPECT_EQ(t.to(cik::GPU_HDP_FLUSH_REQ.offset), std::vector<uint32_t>{1});
        EXPECT_EQ(rdev->asic->ring[VAZODU_RING_GFX]->get_rptr(rdev, ring), ring->wptr);
    }

    // The words a compute ring on ME 1, pipe 0 emits (captured, not run).
    vazodu_ring fake = *ring;
    std::vector<uint32_t> words(256);
    fake.ring = words.data();
    fake.idx = VAZODU_RING_CP1;
    fake.me = 1;
    fake.pipe = 0;
    fake.wptr = 0;
    fake.ptr_mask = 255;
    fake.count_dw = 256;
    cik_vm_flush(rdev, &fake, 3, 0x5000);
    const uint32_t wait_reg_mem = 0xC0053C00;
    bool found = false;
    for (uint32_t i = 0; i + 6 < fake.wptr; i++) {
        if (words[i] == wait_reg_mem && words[i + 1] == 0x143) {
            found = true;
            EXPECT_EQ(words[i + 4], 0x40u);
            EXPECT_EQ(words[i + 5], 0x40u);
        }
    }
    EXPECT_TRUE(found);
    EXPECT_NE(words[fake.wptr - 2], 0xC0004200u) << "only ring 0 syncs the PFP";
}

}  // namespace
