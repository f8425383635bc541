// The 64-bit GART entry that RS600 introduced and every later family's GART
// table holds: the page address with the system, valid, access and snoop
// flags.
#include "asic/common/gart.h"

#include "asic/common/regs.h"
#include "device/vazodu.h"

using namespace r600;

uint64_t rs600_gart_get_page_entry(uint64_t addr, uint32_t flags)
{
    uint64_t entry = (addr & GART_ENTRY_ADDRESS_MASK) | GART_ENTRY_SYSTEM.mask();
    if (flags & VAZODU_GART_PAGE_VALID)
        entry |= GART_ENTRY_VALID.mask();
    if (flags & VAZODU_GART_PAGE_READ)
        entry |= GART_ENTRY_READABLE.mask();
    if (flags & VAZODU_GART_PAGE_WRITE)
        entry |= GART_ENTRY_WRITEABLE.mask();
    if (flags & VAZODU_GART_PAGE_SNOOP)
        entry |= GART_ENTRY_SNOOPED.mask();
    return entry;
}

void rs600_gart_set_page(vazodu_device* rdev, uint32_t i, uint64_t entry)
{
    static_cast<volatile uint64_t*>(rdev->gart.ptr)[i] = entry;
}
