// The GPU's PCIE register space behind its index/data pair, the PCIE GART
// of PCI Express boards (its table in VRAM) and the link width.
#include "asic/r100/r100.h"

#include <initializer_list>

#include "asic/r100/regs.h"
#include "device/gart.h"
#include "host/lib/errno.h"
#include "host/log.h"
#include "host/time.h"
#include "platform/cpu.h"

using namespace r100;

// rv370_pcie_gart_init assigns this table to rdev->asic->gart. The entry builder and the setter
// must agree on one 32-bit entry format, because the setter stores just the low half of the value
// it is given.
constinit const vazodu_gart_funcs rv370_pcie_gart_funcs = {rv370_pcie_gart_tlb_flush, rv370_pcie_gart_get_page_entry,
                                                           rv370_pcie_gart_set_page};

namespace {

// Width codes of the link-width register by lane count; anything else is x16.
struct lane_code {
    int lanes;
    uint32_t code;
};
// The code is not the lane count: four lanes are code 3 and twelve are code 5.
constexpr lane_code LANE_CODES[] = {{0, 0}, {1, 1}, {2, 2}, {4, 3}, {8, 4}, {12, 5}, {16, 6}};
// Lanes by the current-width code; 5 (x12) and above read as 16.
constexpr int LANES_OF_CODE[8] = {0, 1, 2, 4, 8, 16, 16, 16};

bool has_lanes(const vazodu_device* rdev)
{
    return !vazodu_is_igp(rdev) && (rdev->flags & VAZODU_IS_PCIE);
}

}  // namespace

// ---- the PCIE GART ----

void rv370_pcie_gart_tlb_flush(vazodu_device* rdev)
{
    for (int i = 0; i < 2; i++) {
        // Each pass raises the invalidate bit, reads the register back so that the write has
        // reached the chip, then puts back the value read at the start, which leaves the other
        // control bits as they were.
        const uint32_t cntl = rv370_pcie_rreg(rdev, PCIE_TX_GART_CNTL);
        rv370_pcie_wreg(rdev, PCIE_TX_GART_CNTL, cntl | GART_INVALIDATE_TLB.mask());
        (void)rv370_pcie_rreg(rdev, PCIE_TX_GART_CNTL);
        rv370_pcie_wreg(rdev, PCIE_TX_GART_CNTL, cntl);
    }
    // Memory accesses before the flush stay ordered ahead of those that follow it.
    mb();
}

uint64_t rv370_pcie_gart_get_page_entry(uint64_t addr, uint32_t flags)
{
    // Page aligned: the low bits are free for the flags.
    auto entry = static_cast<uint32_t>(addr >> PCIE_GART_ENTRY_SHIFT) & ~0xFu;
    if (flags & VAZODU_GART_PAGE_READ)
        entry |= PCIE_GART_READABLE.mask();
    if (flags & VAZODU_GART_PAGE_WRITE)
        entry |= PCIE_GART_WRITEABLE.mask();
    // The hardware bit has the opposite sense to the flag: a page without the snoop flag gets the
    // unsnooped bit.
    if (!(flags & VAZODU_GART_PAGE_SNOOP))
        entry |= PCIE_GART_UNSNOOPED.mask();
    return entry;
}

void rv370_pcie_gart_set_page(vazodu_device* rdev, uint32_t i, uint64_t entry)
{
    // The index is not checked here, so it must stay below num_gpu_pages, the count the table was
    // sized for.
    static_cast<volatile uint32_t*>(rdev->gart.ptr)[i] = static_cast<uint32_t>(entry);
}

int rv370_pcie_gart_init(vazodu_device* rdev)
{
    // A table object that already exists means an earlier call did the work, so a repeated call
    // changes nothing.
    if (rdev->gart.robj)
        return 0;
    const int r = vazodu_gart_init(rdev);
    if (r)
        return r;
    // One 32-bit entry for each GPU page: 131072 pages need a table of 524288 bytes.
    rdev->gart.table_size = rdev->gart.num_gpu_pages * 4;
    rdev->asic->gart = rv370_pcie_gart_funcs;
    return vazodu_gart_table_vram_alloc(rdev);
}

int rv370_pcie_gart_enable(vazodu_device* rdev)
{
    if (!rdev->gart.robj) {
        print_log("Error %s No VRAM object for PCIE GART.\n", "rv370_pcie_gart_enable");
        return -EINVAL;
    }
    // The pin comes before the registers, since table_addr is handed to the hardware below and
    // must not move while translation is on.
    const int r = vazodu_gart_table_vram_pin(rdev);
    if (r)
        return r;
    const uint32_t discard = GART_UNMAPPED_ACCESS.make(GART_UNMAPPED_DISCARD);
    // Writing the discard mode alone leaves the enable bit clear while the range and the table
    // base change.
    rv370_pcie_wreg(rdev, PCIE_TX_GART_CNTL, discard);
    rv370_pcie_wreg(rdev, PCIE_TX_GART_START_LO, static_cast<uint32_t>(rdev->mc.gtt_start));
    // The end is given as the start of its last 4 KiB page: 0x1FFFFFFF becomes 0x1FFFF000. With
    // the high halves written as zero, the whole range has to lie below 4 GiB.
    rv370_pcie_wreg(rdev, PCIE_TX_GART_END_LO, static_cast<uint32_t>(rdev->mc.gtt_end) & ~0xFFFu);
    rv370_pcie_wreg(rdev, PCIE_TX_GART_START_HI, 0);
    rv370_pcie_wreg(rdev, PCIE_TX_GART_END_HI, 0);
    rv370_pcie_wreg(rdev, PCIE_TX_GART_BASE, rdev->gart.table_addr);
    rv370_pcie_wreg(rdev, PCIE_TX_DISCARD_RD_ADDR_LO, static_cast<uint32_t>(rdev->mc.vram_start));
    rv370_pcie_wreg(rdev, PCIE_TX_DISCARD_RD_ADDR_HI, 0);
    rv370_pcie_wreg(rdev, PCIE_TX_GART_ERROR, 0);
    // Enabling is the last register step before the flush, so the first translation already sees
    // the full range and base.
    rv370_pcie_wreg(rdev, PCIE_TX_GART_CNTL, rv370_pcie_rreg(rdev, PCIE_TX_GART_CNTL) | GART_EN.mask() | discard);
    rv370_pcie_gart_tlb_flush(rdev);
    rdev->gart.ready = true;
    return 0;
}

void rv370_pcie_gart_disable(vazodu_device* rdev)
{
    for (uint32_t reg : {PCIE_TX_GART_START_LO, PCIE_TX_GART_END_LO, PCIE_TX_GART_START_HI, PCIE_TX_GART_END_HI})
        rv370_pcie_wreg(rdev, reg, 0);
    const uint32_t cntl = rv370_pcie_rreg(rdev, PCIE_TX_GART_CNTL);
    rv370_pcie_wreg(rdev, PCIE_TX_GART_CNTL,
                    (cntl & ~GART_EN.mask()) | GART_UNMAPPED_ACCESS.make(GART_UNMAPPED_DISCARD));
    // The table may move once unpinned, so this waits until the enable bit is off.
    vazodu_gart_table_vram_unpin(rdev);
}

void rv370_pcie_gart_fini(vazodu_device* rdev)
{
    vazodu_gart_fini(rdev);
    // This turns translation off and unpins the table; freeing the table first would leave the
    // hardware pointing at released VRAM.
    rv370_pcie_gart_disable(rdev);
    vazodu_gart_table_vram_free(rdev);
}

// ---- link width ----

void rv370_set_pcie_lanes(vazodu_device* rdev, int lanes)
{
    if (!has_lanes(rdev))
        return;
    // A count missing from the table, such as 3 or 32, keeps this x16 code.
    uint32_t code = 6;
    for (const lane_code& c : LANE_CODES)
        if (c.lanes == lanes)
            code = c.code;
    uint32_t v = rv370_pcie_rreg(rdev, PCIE_LC_LINK_WIDTH_CNTL);
    if (LC_LINK_WIDTH_RD.get(v) == code)
        return;
    v &= ~(LC_LINK_WIDTH.mask() | LC_RECONFIG_NOW.mask() | LC_RECONFIG_LATER.mask() | LC_SHORT_RECONFIG_EN.mask());
    v |= LC_LINK_WIDTH.make(code);
    // The new width goes in with the reconfigure bits clear; a second write then triggers the
    // change.
    rv370_pcie_wreg(rdev, PCIE_LC_LINK_WIDTH_CNTL, v);
    rv370_pcie_wreg(rdev, PCIE_LC_LINK_WIDTH_CNTL, v | LC_RECONFIG_NOW.mask());
    // The link is back when the register reads again; a link that never
    // returns is given the device's timeout, not forever.
    for (uint32_t i = 0; i < rdev->usec_timeout; i++) {
        if (rv370_pcie_rreg(rdev, PCIE_LC_LINK_WIDTH_CNTL) != LC_LINK_DOWN)
            return;
        delay_us(1);
    }
    print_log("Warning %s PCIE link did not come back after the width change\n", "rv370_set_pcie_lanes");
}

int rv370_get_pcie_lanes(vazodu_device* rdev)
{
    if (!has_lanes(rdev))
        return 0;
    // The table has eight slots, so the width field must not exceed 7.
    return LANES_OF_CODE[LC_LINK_WIDTH_RD.get(rv370_pcie_rreg(rdev, PCIE_LC_LINK_WIDTH_CNTL))];
}
