// The supported-device table: one entry per device id, the flag bits each
// family's entries carry, and the GPU the bring-up picks from the bus.
#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <set>

#include "device/pci_ids.h"
#include "device/vazodu.h"
#include "sim/host/machine.h"

namespace {

// Walks the supported-device table up to the entry with vendor 0, checking the ids and the family
// number and flag bits packed into driver_data, then builds simulated buses to see which GPU is
// picked. The table tests only read the constant table and can run in any order. The bus tests
// each make their own machine and add the host bridge and the GPUs before pci_enumerate, because
// the pick is made from what the enumeration found.
TEST(PciIds, OneEntryPerDeviceOfTheDriversVendorForAnySubsystem)
{
    std::set<uint32_t> ids;
    size_t n = 0;
    for (const pci_device_id* e = vazodu_pci_id_table; e->vendor; ++e, ++n) {
        EXPECT_EQ(e->vendor, VAZODU_PCI_VENDOR_ID);
        EXPECT_EQ(e->subvendor, PCI_ANY_ID);
        EXPECT_EQ(e->subdevice, PCI_ANY_ID);
        EXPECT_EQ(e->class_code | e->class_mask, 0u);
        EXPECT_LT(e->driver_data & VAZODU_FAMILY_MASK, uint32_t(CHIP_LAST)) << std::hex << e->device;
        // insert reports false for an id already in the set, so a duplicate fails at its second
        // entry, which a lookup stopping at the first match would never reach.
        EXPECT_TRUE(ids.insert(e->device).second) << std::hex << "device 0x" << e->device << " listed twice";
    }
    EXPECT_EQ(n, VAZODU_PCI_ID_COUNT);
    EXPECT_EQ(vazodu_pci_id_table[VAZODU_PCI_ID_COUNT].vendor, 0u);
}

// Whole families carry the two table bits; only families 7 and 12 mark some
// entries one by one.
TEST(PciIds, FamilyBitsFollowTheFamily)
{
    for (const pci_device_id* e = vazodu_pci_id_table; e->vendor; ++e) {
        const uint32_t family = e->driver_data & VAZODU_FAMILY_MASK;
        const bool memmap = e->driver_data & VAZODU_NEW_MEMMAP;
        // These two families mix entries with and without the bit: in id_cases, 0x7835 has it and
        // 0x5834 does not, both of CHIP_RS300.
        if (family != CHIP_RS300 && family != CHIP_RV380) {
            // The ranges rely on the order of the CHIP_ values, so a family added from CHIP_RS600
            // on is expected to carry the bit.
            const bool whole = (family >= CHIP_R420 && family <= CHIP_RV410) || family >= CHIP_RS600;
            EXPECT_EQ(memmap, whole) << std::hex << "device 0x" << e->device;
        }
        const bool igpgart = family == CHIP_RS400 || family == CHIP_RS480 || family == CHIP_RS690
                             || family == CHIP_RS740;
        EXPECT_EQ((e->driver_data & VAZODU_IS_IGPGART) != 0, igpgart) << std::hex << "device 0x" << e->device;
        // Clears the family and the five flags the table may use and expects nothing to be left,
        // so a new table flag has to be added to this mask as well.
        EXPECT_EQ(e->driver_data & ~(VAZODU_FAMILY_MASK | VAZODU_IS_MOBILITY | VAZODU_IS_IGP | VAZODU_SINGLE_CRTC
                                     | VAZODU_NEW_MEMMAP | VAZODU_IS_IGPGART),
                  0u)
            << std::hex << "device 0x" << e->device << ": no bus bits in the table";
    }
}

struct id_case {
    uint16_t device;
    uint32_t driver_data;
};

// Spot checks against the list of each kind of entry.
constexpr id_case id_cases[] = {
    {0x5144, uint32_t(CHIP_R100) | VAZODU_SINGLE_CRTC},
    {0x4336, uint32_t(CHIP_RS100) | VAZODU_IS_MOBILITY | VAZODU_IS_IGP},
    {0x7835, uint32_t(CHIP_RS300) | VAZODU_IS_MOBILITY | VAZODU_IS_IGP | VAZODU_NEW_MEMMAP},
    {0x5834, uint32_t(CHIP_RS300) | VAZODU_IS_IGP},
    {0x3151, uint32_t(CHIP_RV380) | VAZODU_IS_MOBILITY | VAZODU_NEW_MEMMAP},
    {0x3150, uint32_t(CHIP_RV380) | VAZODU_IS_MOBILITY},
    {0x5A42, uint32_t(CHIP_RS400) | VAZODU_IS_MOBILITY | VAZODU_IS_IGP | VAZODU_IS_IGPGART},
    {0x9616, uint32_t(CHIP_RS780) | VAZODU_IS_IGP | VAZODU_NEW_MEMMAP},
    {0x6798, uint32_t(CHIP_TAHITI) | VAZODU_NEW_MEMMAP},
    {0x985F, uint32_t(CHIP_MULLINS) | VAZODU_IS_MOBILITY | VAZODU_IS_IGP | VAZODU_NEW_MEMMAP},
};

TEST(PciIds, EntriesCarryTheirFlags)
{
    for (const id_case& c : id_cases) {
        const pci_device_id* e = vazodu_pci_id_table;
        // Also stops at the end entry, so an id that is not listed fails the assertion below
        // instead of running past the table.
        while (e->vendor && e->device != c.device)
            ++e;
        ASSERT_TRUE(e->vendor) << std::hex << c.device;
        EXPECT_EQ(e->driver_data, c.driver_data) << std::hex << c.device;
    }
}

// The GPU driven: the listed one the bus scan met last; an unlisted device
// id of the vendor's display class is passed over.
TEST(PciIds, TheListedGpuTheScanMetLastIsPicked)
{
    sim::machine m;
    m.add_host_bridge();
    auto add = [&](uint8_t bus, uint16_t device) {
        m.add_pci_function(bus, 0).set_ids(VAZODU_PCI_VENDOR_ID, device, 0x030000, 0);
    };
    add(1, 0x9400);
    add(2, 0x6798);
    add(3, 0x6FFF);   // display class, not in the table
    ASSERT_EQ(pci_enumerate(), 0);

    pci_device_node picked{};
    // Buses 1 and 2 both hold listed GPUs and the later one wins. Bus 3 is met last of all, but
    // its id has no entry.
    const pci_device_id* entry = pci_find_listed_device(&picked, vazodu_pci_id_table);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(picked.dev.device, 0x6798);
    EXPECT_EQ(picked.dev.busnr, 2u);
    EXPECT_EQ(entry->driver_data & VAZODU_FAMILY_MASK, uint32_t(CHIP_TAHITI));
}

TEST(PciIds, NoListedGpuIsNoDevice)
{
    sim::machine m;
    m.add_host_bridge();
    // Vendor and display class are right here, so the id is the only reason to find no device.
    m.add_pci_function(1, 0).set_ids(VAZODU_PCI_VENDOR_ID, 0x6FFF, 0x030000, 0);
    ASSERT_EQ(pci_enumerate(), 0);

    EXPECT_EQ(vazodu_driver_init(), -ENODEV);
    EXPECT_NE(m.board().find("device not found\n"), std::string::npos);
}

}  // namespace
