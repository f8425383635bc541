// The GART of R600 and later: VM context 0 over a one-level table in VRAM,
// with the 64-bit entries RS600 introduced.
#include "asic/r600/r600.h"

#include "asic/r600/regs.h"
#include "host/log.h"
#include "host/time.h"

using namespace r600;

namespace {

// Turns a GPU address into the page number the VM registers take; the offset within the page is
// dropped, and the result must fit 32 bits.
uint32_t page(uint64_t addr) { return static_cast<uint32_t>(addr >> GPU_PAGE_SHIFT); }

// The L1 TLB controls of the memory-controller clients, each with the value
// it takes when the GART is on, in the order they are enabled.
struct l1_tlb {
    reg32 reg;
    uint32_t enabled;
};
// Enable and disable both walk this table, so a client added here is switched on and off with the
// rest.
constexpr l1_tlb L1_TLBS[] = {
    {MC_VM_L1_TLB_MCB_WR_GFX_CNTL, L1_TLB_ENABLED},   {MC_VM_L1_TLB_MCB_WR_UVD_CNTL, L1_TLB_ENABLED},
    {MC_VM_L1_TLB_MCB_RD_PDMA_CNTL, L1_TLB_ENABLED_PDMA_READ},
    {MC_VM_L1_TLB_MCB_RD_HDP_CNTL, L1_TLB_ENABLED},   {MC_VM_L1_TLB_MCD_RD_A_CNTL, L1_TLB_ENABLED},
    {MC_VM_L1_TLB_MCD_RD_B_CNTL, L1_TLB_ENABLED},     {MC_VM_L1_TLB_MCD_WR_A_CNTL, L1_TLB_ENABLED},
    {MC_VM_L1_TLB_MCD_WR_B_CNTL, L1_TLB_ENABLED},     {MC_VM_L1_TLB_MCB_RD_GFX_CNTL, L1_TLB_ENABLED},
    {MC_VM_L1_TLB_MCB_RD_UVD_CNTL, L1_TLB_ENABLED},   {MC_VM_L1_TLB_MCB_WR_PDMA_CNTL, L1_TLB_ENABLED},
    {MC_VM_L1_TLB_MCB_WR_HDP_CNTL, L1_TLB_ENABLED},   {MC_VM_L1_TLB_MCB_RD_SYS_CNTL, L1_TLB_ENABLED},
    {MC_VM_L1_TLB_MCB_WR_SYS_CNTL, L1_TLB_ENABLED},   {MC_VM_L1_TLB_MCB_RD_SEM_CNTL, L1_TLB_ENABLED_SEMAPHORE},
    {MC_VM_L1_TLB_MCB_WR_SEM_CNTL, L1_TLB_ENABLED_SEMAPHORE},
};

// Clears the control words of context `first` and up, which lie 4 bytes apart. Enable passes 1 to
// spare context 0; disable passes 0 to stop that one too.
void write_contexts(vazodu_device* rdev, uint32_t first)
{
    for (uint32_t i = first; i < VM_CONTEXT_COUNT; i++)
        wreg(rdev, VM_CONTEXT0_CNTL.offset + 4 * i, 0);
}

}  // namespace

// An existing table object makes a repeated call a no-op. The page count is read after
// vazodu_gart_init has succeeded, and sizes the table at one entry per page.
int r600_pcie_gart_init(vazodu_device* rdev)
{
    if (rdev->gart.robj)
        return 0;
    const int r = vazodu_gart_init(rdev);
    if (r)
        return r;
    rdev->gart.table_size = rdev->gart.num_gpu_pages * GART_ENTRY_BYTES;
    return vazodu_gart_table_vram_alloc(rdev);
}

int r600_pcie_gart_enable(vazodu_device* rdev)
{
    if (!rdev->gart.robj) {
        print_log("Error %s No VRAM object for PCIE GART.\n", "r600_pcie_gart_enable");
        return -22;
    }
    // Pinned first, because the table's address goes into the context registers below and must not
    // move while the context is on.
    const int r = vazodu_gart_table_vram_pin(rdev);
    if (r)
        return r;
    wreg(rdev, VM_L2_CNTL, VM_L2_CNTL_ENABLED);
    wreg(rdev, VM_L2_CNTL2, 0);
    wreg(rdev, VM_L2_CNTL3, VM_L2_CNTL3_VALUE);
    for (const l1_tlb& t : L1_TLBS)
        wreg(rdev, t.reg, t.enabled);
    wreg(rdev, VM_CONTEXT0_PAGE_TABLE_START_ADDR, page(rdev->mc.gtt_start));
    wreg(rdev, VM_CONTEXT0_PAGE_TABLE_END_ADDR, page(rdev->mc.gtt_end));
    wreg(rdev, VM_CONTEXT0_PAGE_TABLE_BASE_ADDR, page(rdev->gart.table_addr));
    wreg(rdev, VM_CONTEXT0_CNTL, VM_CONTEXT0_CNTL_ENABLED);
    wreg(rdev, VM_CONTEXT0_PROTECTION_FAULT_DEFAULT_ADDR, page(rdev->dummy_page.addr));
    write_contexts(rdev, 1);
    // Translations left from before must go before the GART is marked ready.
    r600_pcie_gart_tlb_flush(rdev);
    rdev->gart.ready = true;
    return 0;
}

// Pushes pending table writes through the HDP first, then invalidates the GTT range in context 0;
// the other way round, the engine could reload old entries. Failure is logged but not returned.
void r600_pcie_gart_tlb_flush(vazodu_device* rdev)
{
    if (rdev->family >= CHIP_RV770 && rdev->family <= CHIP_RV740 && !(rdev->flags & VAZODU_IS_AGP)) {
        // This path ends with a volatile read through the table's CPU mapping, so gart.ptr must be
        // mapped here.
        wreg(rdev, HDP_DEBUG1, 0);
        (void)*static_cast<volatile uint32_t*>(rdev->gart.ptr);
    } else {
        wreg(rdev, HDP_MEM_COHERENCY_FLUSH_CNTL, 1);
    }
    wreg(rdev, VM_CONTEXT0_INVALIDATION_LOW_ADDR, page(rdev->mc.gtt_start));
    wreg(rdev, VM_CONTEXT0_INVALIDATION_HIGH_ADDR, page(rdev->mc.gtt_end - 1));
    wreg(rdev, VM_CONTEXT0_REQUEST_RESPONSE, VM_REQUEST_TYPE.make(VM_REQUEST_INVALIDATE));
    for (uint32_t i = 0; i < rdev->usec_timeout; i++) {
        const uint32_t response = VM_RESPONSE_TYPE.get(rreg(rdev, VM_CONTEXT0_REQUEST_RESPONSE));
        if (response == VM_RESPONSE_FAILED)
            break;
        // Zero means still pending; any other answer but the failure code counts as done.
        if (response)
            return;
        delay_us(1);
    }
    // A flush that failed or never answered leaves stale translations.
    print_log("<4>[drm] r600 flush TLB failed\n");
}

void r600_pcie_gart_disable(vazodu_device* rdev)
{
    // Translation stops before the caches are turned off, and the table is unpinned last, when the
    // hardware no longer needs it.
    write_contexts(rdev, 0);
    wreg(rdev, VM_L2_CNTL, VM_L2_CNTL_DISABLED);
    wreg(rdev, VM_L2_CNTL3, VM_L2_CNTL3_VALUE);
    for (const l1_tlb& t : L1_TLBS)
        wreg(rdev, t.reg, L1_TLB_DISABLED);
    vazodu_gart_table_vram_unpin(rdev);
}
