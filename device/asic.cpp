// Selection of the dispatch table by chip family, and what comes with it: the
// indirect register accessors, the number of display controllers, the UVD
// engine and the clock- and power-gating words.
#include "device/asic.h"

#include "device/vazodu.h"
#include "host/lib/errno.h"
#include "host/log.h"
#include "host/pci.h"

namespace {

// Turns a chip family number into everything the device needs to know about that family, held as
// one constant row per range of families. Initialisation first installs halting placeholder
// accessors, then looks up the row, replaces them with the accessors the row selects and copies
// the row's values into the device. It then copies the group's dispatch table into the device and
// patches the copy for boards without a BIOS image and for integrated chips. The small enums let a
// row name its accessors by kind; three helpers translate each kind to a read/write pair.
enum class pll_access : uint8_t { none, r100 };
enum class mc_access : uint8_t { none, r420, rs400, rs600, rs690, rv515, rs780 };
enum class pciep_access : uint8_t { none, r600, cik };

// 0 and 1: the number of CRTCs is what the single-CRTC flag says.
constexpr int8_t CRTCS_BY_FLAG = -1;

// RS780/RS880 parts without the UVD block.
bool rs780_lacks_uvd(uint16_t device)
{
    // The mask ignores bits 1 and 8, so one comparison accepts 0x9611, 0x9613, 0x9711 and 0x9713.
    // 0x9616 masks to 0x9614 and needs its own test.
    return (device & 0xFEFD) == 0x9611 || device == 0x9616;
}

// The values shared by the families first to last, both ends included. A group is split into
// several rows when its families differ in any column: CEDAR has 4 CRTCs and REDWOOD to HEMLOCK
// have 6, though both rows use the evergreen table.
struct family_row {
    uint8_t first;
    uint8_t last;
    vazodu_asic_table table;
    uint16_t pcie_reg_mask;
    pll_access pll;
    mc_access mc;
    pciep_access pciep;
    // Zero is a real count here (HAINAN), which is why the marker for "by flag" is negative.
    int8_t crtcs;
    bool has_uvd;
    uint32_t cg_flags;
    uint32_t pg_flags;
    // Consulted only when has_uvd is true, to exclude single PCI device ids; null when has_uvd
    // holds for the whole range.
    bool (*lacks_uvd)(uint16_t device);
};

using T = vazodu_asic_table;
using P = pll_access;
using M = mc_access;
using E = pciep_access;

constexpr family_row family_rows[] = {
    {CHIP_R100, CHIP_RS200, T::r100, 0xFF, P::r100, M::none, E::none, CRTCS_BY_FLAG, false, 0, 0, nullptr},
    {CHIP_R200, CHIP_RV280, T::r200, 0xFF, P::r100, M::none, E::none, CRTCS_BY_FLAG, false, 0, 0, nullptr},
    {CHIP_R300, CHIP_RV380, T::r300, 0xFF, P::r100, M::none, E::none, CRTCS_BY_FLAG, false, 0, 0, nullptr},
    {CHIP_R420, CHIP_RV410, T::r420, 0xFF, P::r100, M::r420, E::none, CRTCS_BY_FLAG, false, 0, 0, nullptr},
    {CHIP_RS400, CHIP_RS480, T::rs400, 0xFF, P::r100, M::rs400, E::none, CRTCS_BY_FLAG, false, 0, 0, nullptr},
    {CHIP_RS600, CHIP_RS600, T::rs600, 0xFF, P::r100, M::rs600, E::none, CRTCS_BY_FLAG, false, 0, 0, nullptr},
    {CHIP_RS690, CHIP_RS740, T::rs690, 0xFF, P::r100, M::rs690, E::none, CRTCS_BY_FLAG, false, 0, 0, nullptr},
    {CHIP_RV515, CHIP_RV515, T::rv515, 0x7FF, P::r100, M::rv515, E::none, CRTCS_BY_FLAG, false, 0, 0, nullptr},
    {CHIP_R520, CHIP_R580, T::r520, 0x7FF, P::r100, M::rv515, E::none, CRTCS_BY_FLAG, false, 0, 0, nullptr},
    {CHIP_R600, CHIP_R600, T::r600, 0x7FF, P::none, M::rv515, E::r600, CRTCS_BY_FLAG, false, 0, 0, nullptr},
    {CHIP_RV610, CHIP_RV635, T::rv6xx, 0x7FF, P::none, M::rv515, E::r600, CRTCS_BY_FLAG, true, 0, 0, nullptr},
    {CHIP_RS780, CHIP_RS880, T::rs780, 0x7FF, P::none, M::rs780, E::r600, CRTCS_BY_FLAG, true, 0, 0,
     rs780_lacks_uvd},
    {CHIP_RV770, CHIP_RV740, T::rv770, 0x7FF, P::none, M::rv515, E::r600, CRTCS_BY_FLAG, true, 0, 0, nullptr},
    {CHIP_CEDAR, CHIP_CEDAR, T::evergreen, 0x7FF, P::none, M::rv515, E::r600, 4, true, 0, 0, nullptr},
    {CHIP_REDWOOD, CHIP_HEMLOCK, T::evergreen, 0x7FF, P::none, M::rv515, E::r600, 6, true, 0, 0, nullptr},
    {CHIP_PALM, CHIP_SUMO2, T::sumo, 0x7FF, P::none, M::rv515, E::r600, CRTCS_BY_FLAG, true, 0, 0, nullptr},
    {CHIP_BARTS, CHIP_TURKS, T::btc, 0x7FF, P::none, M::rv515, E::r600, 6, true, 0, 0, nullptr},
    {CHIP_CAICOS, CHIP_CAICOS, T::btc, 0x7FF, P::none, M::rv515, E::r600, 4, true, 0, 0, nullptr},
    {CHIP_CAYMAN, CHIP_CAYMAN, T::cayman, 0x7FF, P::none, M::rv515, E::r600, 6, true, 0, 0, nullptr},
    {CHIP_ARUBA, CHIP_ARUBA, T::trinity, 0x7FF, P::none, M::rv515, E::r600, 4, true, 0x4000, 0, nullptr},
    {CHIP_TAHITI, CHIP_TAHITI, T::si, 0x7FF, P::none, M::rv515, E::r600, 6, true, 0x1FA5B, 0, nullptr},
    {CHIP_PITCAIRN, CHIP_PITCAIRN, T::si, 0x7FF, P::none, M::rv515, E::r600, 6, true, 0x1FBDB, 0, nullptr},
    {CHIP_VERDE, CHIP_VERDE, T::si, 0x7FF, P::none, M::rv515, E::r600, 6, true, 0x1FBDB, 0x100, nullptr},
    {CHIP_OLAND, CHIP_OLAND, T::si, 0x7FF, P::none, M::rv515, E::r600, 2, true, 0x1BBDB, 0, nullptr},
    {CHIP_HAINAN, CHIP_HAINAN, T::si, 0x7FF, P::none, M::rv515, E::r600, 0, false, 0x19BDB, 0, nullptr},
    {CHIP_BONAIRE, CHIP_BONAIRE, T::ci, 0x7FF, P::none, M::rv515, E::cik, 6, true, 0x1FF7B, 0, nullptr},
    {CHIP_KAVERI, CHIP_KAVERI, T::kv, 0x7FF, P::none, M::rv515, E::cik, 4, true, 0x1FC7B, 0, nullptr},
    {CHIP_KABINI, CHIP_KABINI, T::kv, 0x7FF, P::none, M::rv515, E::cik, 2, true, 0x1FC7B, 0, nullptr},
    {CHIP_HAWAII, CHIP_HAWAII, T::ci, 0x7FF, P::none, M::rv515, E::cik, 6, true, 0x1FF5B, 0, nullptr},
    {CHIP_MULLINS, CHIP_MULLINS, T::kv, 0x7FF, P::none, M::rv515, E::cik, 2, true, 0x1FC7B, 0, nullptr},
};

// Walks the rows at compile time, with next as the family the coming row must start at. The first
// row must therefore start at 0, and a gap, an overlap or a reversed range fails the build.
constexpr bool rows_cover_every_family()
{
    uint32_t next = 0;
    for (const family_row& row : family_rows) {
        if (row.first != next || row.last < row.first)
            return false;
        // The sum is computed as unsigned int, so a last of 255 would give 256 and not wrap to 0.
        next = row.last + 1u;
    }
    return next == CHIP_LAST;
}
static_assert(rows_cover_every_family(), "one row per family, in order, none missing");

// Compares the full 32-bit number, so a large family is not truncated into a valid one. Null means
// no row covers it.
const family_row* find_row(uint32_t family)
{
    for (const family_row& row : family_rows) {
        if (family >= row.first && family <= row.last)
            return &row;
    }
    return nullptr;
}

// Indexed by the enum's value, so the order must match vazodu_asic_table. A surplus name fails to
// compile, but a missing one would leave a null entry at the end.
constexpr const char* table_names[VAZODU_ASIC_TABLE_COUNT] = {
    "r100", "r200", "r300", "r300_pcie", "r420", "rs400", "rs600", "rs690", "rv515", "r520",    "r600",
    "rv6xx", "rs780", "rv770", "evergreen", "sumo", "btc", "cayman", "trinity", "si", "ci", "kv",
};

// The R300 group has a table of its own for PCI Express boards.
vazodu_asic_table table_of(const family_row& row, uint32_t flags)
{
    // Only the r300 row is redirected; an R420 board with the PCIe flag keeps the r420 table.
    if (row.table == vazodu_asic_table::r300 && (flags & VAZODU_IS_PCIE))
        return vazodu_asic_table::r300_pcie;
    return row.table;
}

struct accessor_pair {
    uint32_t (*read)(vazodu_device*, uint32_t);
    void (*write)(vazodu_device*, uint32_t, uint32_t);
};

constexpr accessor_pair placeholder{vazodu_invalid_reg_read, vazodu_invalid_reg_write};

accessor_pair pll_accessors(pll_access kind)
{
    return kind == pll_access::r100 ? accessor_pair{r100_pll_rreg, r100_pll_wreg} : placeholder;
}

accessor_pair mc_accessors(mc_access kind)
{
    // There is no default label, so compilers that check enum switches can report a new kind left
    // unhandled.
    switch (kind) {
    case mc_access::r420: return {r420_mc_rreg, r420_mc_wreg};
    case mc_access::rs400: return {rs400_mc_rreg, rs400_mc_wreg};
    case mc_access::rs600: return {rs600_mc_rreg, rs600_mc_wreg};
    case mc_access::rs690: return {rs690_mc_rreg, rs690_mc_wreg};
    case mc_access::rv515: return {rv515_mc_rreg, rv515_mc_wreg};
    case mc_access::rs780: return {rs780_mc_rreg, rs780_mc_wreg};
    case mc_access::none: break;
    }
    return placeholder;
}

accessor_pair pciep_accessors(pciep_access kind)
{
    switch (kind) {
    case pciep_access::r600: return {r600_pciep_rreg, r600_pciep_wreg};
    case pciep_access::cik: return {cik_pciep_rreg, cik_pciep_wreg};
    case pciep_access::none: break;
    }
    return placeholder;
}

}  // namespace

const char* vazodu_asic_table_name(vazodu_asic_table table)
{
    // The value count, which the lookup below returns for an unknown family, falls outside the
    // array and yields "none".
    const auto i = static_cast<size_t>(table);
    return i < VAZODU_ASIC_TABLE_COUNT ? table_names[i] : "none";
}

vazodu_asic_table vazodu_asic_table_for(uint32_t family, uint32_t flags)
{
    const family_row* row = find_row(family);
    return row ? table_of(*row, flags) : vazodu_asic_table::count;
}

int vazodu_read_info_register_unsupported(vazodu_device*, uint32_t, uint32_t*)
{
    // The output value is left unwritten, so callers must check the result before using it.
    return -EINVAL;
}

int vazodu_asic_init(vazodu_device* rdev)
{
    // Installed before the lookup, so that even after a failed one the accessor pointers can be
    // called and end in the placeholders.
    rdev->mc_rreg = placeholder.read;
    rdev->mc_wreg = placeholder.write;
    rdev->pll_rreg = placeholder.read;
    rdev->pll_wreg = placeholder.write;
    rdev->pciep_rreg = placeholder.read;
    rdev->pciep_wreg = placeholder.write;

    const family_row* row = find_row(rdev->family);
    const bool single_crtc = rdev->flags & VAZODU_SINGLE_CRTC;
    rdev->has_uvd = false;
    rdev->num_crtc = single_crtc ? 1 : 2;
    if (!row)
        return -EINVAL;

    rdev->pcie_reg_mask = row->pcie_reg_mask;
    const accessor_pair pll = pll_accessors(row->pll);
    const accessor_pair mc = mc_accessors(row->mc);
    const accessor_pair pciep = pciep_accessors(row->pciep);
    rdev->pll_rreg = pll.read;
    rdev->pll_wreg = pll.write;
    rdev->mc_rreg = mc.read;
    rdev->mc_wreg = mc.write;
    rdev->pciep_rreg = pciep.read;
    rdev->pciep_wreg = pciep.write;

    // A fixed count overrides the single-CRTC flag: a CAICOS board with the flag set still gets 4.
    // The marker must be tested before the cast, which would turn -1 into 4294967295.
    if (row->crtcs != CRTCS_BY_FLAG)
        rdev->num_crtc = static_cast<uint32_t>(row->crtcs);
    // The device id is read only for rows with a predicate, so the PCI device must be set by then
    // for RS780 and RS880.
    rdev->has_uvd = row->has_uvd && !(row->lacks_uvd && row->lacks_uvd(rdev->pdev->device));
    rdev->cg_flags = row->cg_flags;
    rdev->pg_flags = row->pg_flags;

    const vazodu_asic_table group = table_of(*row, rdev->flags);
    vazodu_asic_ops* table = vazodu_asic_tables[static_cast<size_t>(group)];
    // By this point the accessors, CRTC count, UVD flag and gating words are already set; only the
    // table binding is still missing on this failure.
    if (!table) {
        print_log("DRM Error vazodu: chip family %u (%s) has no dispatch table in this build\n", rdev->family,
                  vazodu_asic_table_name(group));
        return -ENODEV;
    }
    rdev->asic_table = table;
    // A copy by value, so the patches below affect this device alone and the shared table stays as
    // it was. The asic pointer set next refers into the device structure itself, which must
    // therefore stay at its address.
    rdev->asic_ops = *table;
    rdev->asic = &rdev->asic_ops;

    // Older boards without a BIOS image take their clocks from the PLLs.
    if (!rdev->bios && vazodu_asic_no_bios_patches[static_cast<size_t>(group)])
        vazodu_asic_no_bios_patches[static_cast<size_t>(group)](rdev->asic);
    // Integrated chips share the memory of the system: no memory clock.
    if (rdev->flags & VAZODU_IS_IGP) {
        // Done after the BIOS patch, so these slots end up null whatever that patch stored in
        // them.
        rdev->asic->pm.get_memory_clock = nullptr;
        rdev->asic->pm.set_memory_clock = nullptr;
    }
    return 0;
}
