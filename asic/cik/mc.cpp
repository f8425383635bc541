// The CIK memory controller and VM: memory sizing and the apertures as SI's,
// the VM block as SI's with CIK's L2 settings and every VMID's shader
// apertures, and the VM flush the CP rings emit before an IB of a client's
// address space: the context's page-table base, its shader apertures behind
// the queue selection, the HDP flush of the ring's engine, the TLB
// invalidate and the wait for it.
#include "asic/cik/cik.h"

#include <initializer_list>

#include "asic/cik/regs.h"
#include "asic/ni/regs.h"
#include "asic/evergreen/evergreen.h"
#include "asic/ni/ni.h"
#include "asic/si/regs.h"
#include "asic/si/si.h"
#include "device/asic.h"
#include "device/ring.h"
#include "host/mutex.h"

namespace {

using namespace cik;

constexpr uint32_t PACKET3_WAIT_REG_MEM = 0x3C;
constexpr uint32_t WRITE_DATA_ENGINE_PFP = 0x40000000;   // ring 0 writes from the PFP
// WAIT_REG_MEM's write-then-wait form flushes the HDP (request, then done
// register).
constexpr uint32_t WAIT_REG_MEM_HDP_FLUSH = 0x143;
constexpr uint32_t WAIT_REG_MEM_INTERVAL = 0x20;
constexpr uint32_t HDP_FLUSH_CP0 = 0x1;

void write_regs(vazodu_ring* ring, uint32_t engine, reg32 first, std::initializer_list<uint32_t> values)
{
    vazodu_ring_write(ring, packet3(PACKET3_WRITE_DATA, 3 + uint32_t(values.size())));
    vazodu_ring_write(ring, engine);
    vazodu_ring_write(ring, first.offset >> 2);
    vazodu_ring_write(ring, 0);
    for (uint32_t v : values)
        vazodu_ring_write(ring, v);
}

void wait_reg(vazodu_ring* ring, uint32_t mode, uint32_t reg1, uint32_t reg2, uint32_t ref, uint32_t mask)
{
    vazodu_ring_write(ring, packet3(PACKET3_WAIT_REG_MEM, 6));
    vazodu_ring_write(ring, mode);
    vazodu_ring_write(ring, reg1);
    vazodu_ring_write(ring, reg2);
    vazodu_ring_write(ring, ref);
    vazodu_ring_write(ring, mask);
    vazodu_ring_write(ring, WAIT_REG_MEM_INTERVAL);
}

// The HDP flush bit of the ring's engine: the gfx ring's, or its compute
// pipe's by ME (none for another ME).
uint32_t hdp_flush_bit(const vazodu_ring* ring)
{
    if (ring->idx == VAZODU_RING_GFX)
        return HDP_FLUSH_CP0;
    if (ring->me == 0)
        return 0x4u << ring->pipe;
    if (ring->me == 1)
        return 0x40u << ring->pipe;
    return 0;
}

}  // namespace

void cik_vm_flush(vazodu_device*, vazodu_ring* ring, uint32_t vm_id, uint64_t pd_addr)
{
    const uint32_t engine = ring->idx == VAZODU_RING_GFX ? WRITE_DATA_ENGINE_PFP : 0;
    write_regs(ring, engine, si::vm_page_table_base(vm_id), {static_cast<uint32_t>(pd_addr >> si::GPU_PAGE_SHIFT)});
    write_regs(ring, engine, SRBM_GFX_CNTL, {SRBM_GFX_VMID.make(vm_id)});
    // The four apertures in register order from SH_MEM_BASES.
    write_regs(ring, engine, SH_MEM_BASES, {0, 0, 1, 0});
    write_regs(ring, engine, SRBM_GFX_CNTL, {0});
    if (const uint32_t bit = hdp_flush_bit(ring))
        wait_reg(ring, WAIT_REG_MEM_HDP_FLUSH, GPU_HDP_FLUSH_REQ.offset >> 2, GPU_HDP_FLUSH_DONE.offset >> 2, bit, bit);
    write_regs(ring, engine, si::VM_INVALIDATE_REQUEST, {1u << vm_id});
    wait_reg(ring, 0, si::VM_INVALIDATE_REQUEST.offset >> 2, 0, 0, 0);
    if (ring->idx == VAZODU_RING_GFX) {
        vazodu_ring_write(ring, packet3(PACKET3_PFP_SYNC_ME, 1));
        vazodu_ring_write(ring, 0);
    }
}

namespace {

void cik_vm_contexts_on(vazodu_device* rdev);

uint32_t cik_context_base(uint32_t context) { return si::vm_page_table_base(context).offset; }

constexpr vm_block_form CIK_VM_BLOCK = {
    "cik_pcie_gart_enable", si::NUM_VM_CONTEXTS, false, cik_context_base,
    {0x55B, 0xB8603, 3, 0x120004},
    {0x18, 0xB8602, 0, 0x130000},
    cik_vm_contexts_on,
    cik_pcie_gart_tlb_flush,
};

// Every VMID's shader apertures and both SDMA engines' apertures start
// cleared; VMIDs 8-15, the compute clients', get theirs.
void cik_vm_contexts_on(vazodu_device* rdev)
{
    // KAVERI's display reads go through the VM from here on.
    if (rdev->family == CHIP_KAVERI)
        wreg_mask(rdev, CHUB_CONTROL, CHUB_BYPASS_VM.mask(), 0);
    {
        mutex_guard lock(rdev->srbm_mutex);
        for (uint32_t vmid = 0; vmid < NUM_VMIDS; vmid++) {
            cik_srbm_select(rdev, 0, 0, 0, vmid);
            wreg(rdev, SH_MEM_CONFIG, 0);
            wreg(rdev, SH_MEM_APE1_BASE, 1);
            wreg(rdev, SH_MEM_APE1_LIMIT, 0);
            wreg(rdev, SH_MEM_BASES, 0);
            for (uint32_t engine : {SDMA0_REGISTER_OFFSET, SDMA1_REGISTER_OFFSET}) {
                wreg(rdev, SDMA0_GFX_VIRTUAL_ADDR.at(engine), 0);
                wreg(rdev, SDMA0_GFX_APE1_CNTL.at(engine), 0);
            }
        }
        cik_srbm_select(rdev, 0, 0, 0, 0);
    }
    mutex_guard lock(rdev->srbm_mutex);
    for (uint32_t vmid = FIRST_COMPUTE_VMID; vmid < NUM_VMIDS; vmid++) {
        cik_srbm_select(rdev, 0, 0, 0, vmid);
        wreg(rdev, SH_MEM_CONFIG, SH_MEM_CONFIG_COMPUTE_VMID);
        wreg(rdev, SH_MEM_APE1_BASE, 1);
        wreg(rdev, SH_MEM_APE1_LIMIT, 0);
        wreg(rdev, SH_MEM_BASES, SH_MEM_BASES_COMPUTE_VMID);
    }
    cik_srbm_select(rdev, 0, 0, 0, 0);
}

}  // namespace

int cik_mc_init(vazodu_device* rdev)
{
    return si_mc_init_as(rdev, false);
}

void cik_mc_program(vazodu_device* rdev)
{
    evergreen_mc_program_as(rdev, "cik_mc_program", true);
}

int cik_pcie_gart_enable(vazodu_device* rdev)
{
    return vm_block_enable(rdev, CIK_VM_BLOCK);
}

void cik_pcie_gart_disable(vazodu_device* rdev)
{
    vm_block_disable(rdev, CIK_VM_BLOCK);
}

void cik_pcie_gart_tlb_flush(vazodu_device* rdev)
{
    wreg(rdev, si::HDP_MEM_COHERENCY_FLUSH_CNTL, 0);
    // Context 0 only: the user contexts are flushed from their rings.
    wreg(rdev, si::VM_INVALIDATE_REQUEST, 1);
}

int cik_vm_init(vazodu_device* rdev)
{
    // Cayman's manager: 8 VMs, an IGP's VRAM named by its bus address.
    static_assert(cayman::VM_CONTEXTS == NUM_GFX_VMS);
    return cayman_vm_init(rdev);
}

void cik_vm_fini(vazodu_device*) {}
