// The PCI GART of plain-PCI boards: a one-level table of 32-bit bus
// addresses in system memory, one per 4096-byte GPU page, read by the bus
// interface for accesses inside the GTT aperture.
#include "asic/r100/r100.h"

#include "asic/r100/regs.h"
#include "device/gart.h"

using namespace r100;

constinit const vazodu_gart_funcs r100_pci_gart_funcs = {r100_pci_gart_tlb_flush, r100_pci_gart_get_page_entry,
                                                         r100_pci_gart_set_page};

void r100_pci_gart_tlb_flush(vazodu_device*)
{
    // The bus interface caches no entries.
}

uint64_t r100_pci_gart_get_page_entry(uint64_t addr, uint32_t)
{
    return addr;
}

void r100_pci_gart_set_page(vazodu_device* rdev, uint32_t i, uint64_t entry)
{
    static_cast<volatile uint32_t*>(rdev->gart.ptr)[i] = static_cast<uint32_t>(entry);
}

int r100_pci_gart_init(vazodu_device* rdev)
{
    if (rdev->gart.ptr)
        return 0;
    const int r = vazodu_gart_init(rdev);
    if (r)
        return r;
    rdev->gart.table_size = rdev->gart.num_gpu_pages * 4;
    rdev->asic->gart = r100_pci_gart_funcs;
    return vazodu_gart_table_ram_alloc(rdev);
}

int r100_pci_gart_enable(vazodu_device* rdev)
{
    wreg_mask(rdev, AIC_CNTL, 0, AIC_DIS_OUT_OF_RANGE.mask());
    wreg(rdev, AIC_LO_ADDR, static_cast<uint32_t>(rdev->mc.gtt_start));
    wreg(rdev, AIC_HI_ADDR, static_cast<uint32_t>(rdev->mc.gtt_end));
    wreg(rdev, AIC_PT_BASE, rdev->gart.table_addr);
    wreg_mask(rdev, AIC_CNTL, 0, AIC_TRANSLATE_EN.mask());
    rdev->gart.ready = true;
    return 0;
}

void r100_pci_gart_disable(vazodu_device* rdev)
{
    wreg(rdev, AIC_CNTL, (rreg(rdev, AIC_CNTL) & ~AIC_TRANSLATE_EN.mask()) | AIC_DIS_OUT_OF_RANGE.mask());
    wreg(rdev, AIC_LO_ADDR, 0);
    wreg(rdev, AIC_HI_ADDR, 0);
}

void r100_pci_gart_fini(vazodu_device* rdev)
{
    vazodu_gart_fini(rdev);
    r100_pci_gart_disable(rdev);
    vazodu_gart_table_ram_free(rdev);
}
