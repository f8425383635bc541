/*
 * Tests the PCI scan and what builds on it: device lookups, BAR sizing, capabilities, bus
 * mastering and the search for the video BIOS. A test first declares functions, bridges, BARs and
 * ROMs on the simulated machine and then calls pci_enumerate, which fills the global
 * pci_device_list that scanned reads. The helper function adds bare configuration space, while
 * device installs a model that can also have BARs, a ROM and its own answers to configuration
 * reads. Where the board text is compared as a whole, it is cleared after the scan to drop the
 * scan's messages.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/heap_exhausted.h"
#include "host/lib/errno.h"
#include "host/lib/list.h"
#include "host/pci.h"
#include "host/pci_rom_regs.h"
#include "sim/boards/option_rom.h"
#include "sim/host/machine.h"
#include "sim_fixture.h"

namespace {

using sim::boards::build_option_rom;

constexpr uint32_t DISPLAY = 0x030000;
constexpr uint32_t AUDIO = 0x040300;

class Pci : public ::testing::Test {
protected:
    void SetUp() override { m = std::make_unique<sim::machine>(); }
    void TearDown() override { m.reset(); }

    sim::pci_function& function(uint8_t bus, uint8_t devfn, uint16_t device, uint32_t class_code = DISPLAY,
                                uint16_t vendor = VAZODU_PCI_VENDOR_ID)
    {
        sim::pci_function& f = m->add_pci_function(bus, devfn);
        f.set_ids(vendor, device, class_code, 0);
        return f;
    }
    // A display device in slot 0 of `bus` with what the test declares besides
    // its identity; returns its function 0.
    template <typename Device = declared_device>
    sim::pci_function& device(uint8_t bus, uint16_t id,
                              const std::function<void(sim::model_layout&, sim::pci_function&)>& more = {})
    {
        m->install(std::make_unique<Device>([=](sim::model_layout& l) {
                       // The identity is set before the test's own declarations run, so `more` can
                       // add to it or replace it.
                       sim::pci_function& f = l.function(0);
                       f.set_ids(VAZODU_PCI_VENDOR_ID, id, DISPLAY, 0);
                       if (more)
                           more(l, f);
                   }),
                   {bus, 0, 11});
        return *m->find_pci(bus, 0);
    }

    // The pointers lead into the scan's own nodes and are not copies, so a change made through
    // them is seen by the driver code.
    std::vector<const pci_device*> scanned()
    {
        std::vector<const pci_device*> list;
        // The list is circular with pci_device_list as its head, so the walk ends when it is back
        // there, and at once if nothing was found. The links sit inside pci_device_node, from
        // which container_of gets to the device.
        for (list_links* p = pci_device_list.next; p != &pci_device_list; p = p->next)
            list.push_back(&container_of(p, pci_device_node, links)->dev);
        return list;
    }

    bool board_has(const std::string& text) const { return m->board().find(text) != std::string::npos; }

    std::unique_ptr<sim::machine> m;
};

TEST_F(Pci, ScanKeepsDisplayFunctionsLastFoundFirst)
{
    m->add_host_bridge();
    function(1, 0, 0x6798);
    function(2, 0, 0x9400);
    // An audio function 0 hides the whole slot, even a display function 1.
    function(0, sim::make_devfn(3, 0), 0xAA00, AUDIO).config8(PCI_HEADER_TYPE) = PCI_HEADER_TYPE_MULTIFUNCTION.mask();
    function(0, sim::make_devfn(3, 1), 0x7777);
    // Without the multifunction bit, function 1 is never read.
    function(0, sim::make_devfn(4, 0), 0x5144);
    function(0, sim::make_devfn(4, 1), 0x5145);
    // A multifunction GPU: both display functions are kept.
    function(0, sim::make_devfn(5, 0), 0x6649).config8(PCI_HEADER_TYPE) = PCI_HEADER_TYPE_MULTIFUNCTION.mask();
    function(0, sim::make_devfn(5, 2), 0x6650);
    // Another vendor's display function.
    function(0, sim::make_devfn(6, 0), 0x1234, DISPLAY, 0x10DE);
    // The GPU's bus number makes the scan reach bus 2.
    m->add_pci_bridge(0, sim::make_devfn(7, 0), 1, 2);

    ASSERT_EQ(pci_enumerate(), 0);
    const auto list = scanned();
    // Not kept are the bridges, the audio slot with its hidden 0x7777, the unread 0x5145 and the
    // other vendor's 0x1234.
    ASSERT_EQ(list.size(), 5u);
    // The scan meets 0x5144, 0x6649, 0x6650, 0x6798 and 0x9400 in this order and puts each new
    // device at the front, so the list is the reverse.
    const uint16_t order[] = {0x9400, 0x6798, 0x6650, 0x6649, 0x5144};
    for (size_t i = 0; i < list.size(); ++i)
        EXPECT_EQ(list[i]->device, order[i]) << i;
    EXPECT_EQ(list[0]->busnr, 2u);
    EXPECT_EQ(list[2]->devfn, sim::make_devfn(5, 2));
    EXPECT_TRUE(list[2]->flags & PCI_DEV_MULTIFUNCTION);
    EXPECT_TRUE(list[3]->flags & PCI_DEV_MULTIFUNCTION);
    EXPECT_FALSE(list[4]->flags & PCI_DEV_MULTIFUNCTION);
    // devfn is printed in hex and packs slot and function: slot 5 function 2 is 5 * 8 + 2 = 42, or
    // 2a.
    EXPECT_EQ(m->board().substr(m->board().find("PCI device")),
              "PCI device 1002:9400 bus:2 devfn:0\n"
              "PCI device 1002:6798 bus:1 devfn:0\n"
              "PCI device 1002:6650 bus:0 devfn:2a\n"
              "PCI device 1002:6649 bus:0 devfn:28\n"
              "PCI device 1002:5144 bus:0 devfn:20\n");

    // Lookups walk the same list.
    EXPECT_EQ(pci_get_device_by_slot(1, 0), list[1]);
    EXPECT_EQ(pci_get_device_by_id(VAZODU_PCI_VENDOR_ID, PCI_ANY_ID, nullptr), list[0]);
    // A search begins after the device it is given, so list[0] leads to list[1]; with null it
    // begins at the head of the list.
    EXPECT_EQ(pci_get_device_by_id(VAZODU_PCI_VENDOR_ID, PCI_ANY_ID, const_cast<pci_device*>(list[0])), list[1]);
    EXPECT_EQ(pci_get_device_by_class(DISPLAY, const_cast<pci_device*>(list[3])), list[4]);
    EXPECT_EQ(pci_get_device_by_id(VAZODU_PCI_VENDOR_ID, 0x7777, nullptr), nullptr);

    const pci_device_id table[] = {
        {VAZODU_PCI_VENDOR_ID, 0x5144, PCI_ANY_ID, PCI_ANY_ID, 0, 0, 11},
        {VAZODU_PCI_VENDOR_ID, 0x6798, PCI_ANY_ID, PCI_ANY_ID, 0, 0, 22},
        {},
        {VAZODU_PCI_VENDOR_ID, 0x9400, PCI_ANY_ID, PCI_ANY_ID, 0, 0, 33},   // after the end
    };
    pci_device_node copy{};
    // Two devices have an entry before the table's end, 0x5144 and 0x6798. The order of the device
    // list decides, not that of the table: 0x6798 comes earlier in the list, so its entry with 22
    // wins.
    const pci_device_id* hit = pci_find_listed_device(&copy, table);
    ASSERT_NE(hit, nullptr);
    EXPECT_EQ(hit->driver_data, 22u) << "the first listed device the scan met last";
    EXPECT_EQ(copy.dev.device, 0x6798);
}

// A device that answers its identity with "retry" (configuration request
// retry status) `retries` times, or forever when negative.
template <int Retries>
class retrying_device : public declared_device {
public:
    using declared_device::declared_device;
    uint32_t config_read(uint8_t, uint32_t reg, unsigned size, uint32_t plain) override
    {
        // Just the four-byte read of register 0, vendor and device id together, is held back. A
        // positive count drops to 0 and then lets the real value through, while a negative one is
        // never changed and so never ends.
        if (reg != 0 || size != 4 || retries_ == 0)
            return plain;
        if (retries_ > 0)
            --retries_;
        // A vendor id of 0x0001 is how PCI Express reports a configuration retry to software.
        return 0xFFFF0001u;
    }

private:
    int retries_ = Retries;
};

TEST_F(Pci, FunctionThatKeepsAskingForRetryIsDropped)
{
    // This device gives its identity at the third read, so the scan has to ask again; the one on
    // bus 2 never does, so the scan must also give up at some point.
    device<retrying_device<2>>(1, 0x6798);
    device<retrying_device<-1>>(2, 0x9400);
    m->add_pci_bridge(0, sim::make_devfn(7, 0), 1, 2);

    ASSERT_EQ(pci_enumerate(), 0);
    const auto list = scanned();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]->device, 0x6798);
    EXPECT_TRUE(board_has("<4>Device 0000:02:00.0 not responding\n")) << m->board();
}

TEST_F(Pci, BarAndRomSizing)
{
    // Filled in by the layout callback with the addresses the machine assigned, and used below to
    // build the expected resources.
    uint32_t vram = 0, regs = 0, rom_phys = 0;
    sim::pci_function& f = device(1, 0x6798, [&](sim::model_layout& l, sim::pci_function& fn) {
        vram = l.memory_bar(0, 0, 256u << 20, true);
        regs = l.register_bar(0, 2, 64 << 10);
        l.io_bar(0, 4, 256, 0xE000);
        const std::vector<uint8_t> rom = build_option_rom({{VAZODU_PCI_VENDOR_ID, 0x6798, 2048, 0}});
        rom_phys = l.option_rom(0, rom);
        fn.set_subsystem(0x1028, 0x0B00);
        l.interrupt_pin(0, 1);
    });
    // Sizing a BAR means writing to it and reading back which bits stick, so the header is saved
    // here to show that the old values are put back.
    uint8_t before[64];
    for (uint32_t i = 0; i < 64; ++i)
        before[i] = static_cast<uint8_t>(f.get(i, 1));

    ASSERT_EQ(pci_enumerate(), 0);
    const pci_device* dev = scanned().at(0);
    // Ends are inclusive: the 64 KiB BAR ends at regs + 65535. The low bits of the register stay
    // in the flags, where 0xC stands for 64-bit prefetchable memory and 0x1 for I/O. The last
    // entry is the ROM, whose 2048-byte image sits in a 4 KiB window.
    const pci_resource expected[7] = {
        {vram, vram + (256u << 20) - 1, IORESOURCE_MEM | IORESOURCE_PREFETCH | 0xC},
        {},   // the upper half of BAR 0
        {regs, regs + (64 << 10) - 1, IORESOURCE_MEM},
        {},
        {0xE000, 0xE0FF, IORESOURCE_IO | 0x1},
        {},
        {rom_phys, rom_phys + 4095, IORESOURCE_ROM},
    };
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(dev->resource[i].start, expected[i].start) << i;
        EXPECT_EQ(dev->resource[i].end, expected[i].end) << i;
        EXPECT_EQ(dev->resource[i].flags, expected[i].flags) << i;
    }
    EXPECT_EQ(dev->rom_base_reg, PCI_ROM_ADDRESS.offset);
    EXPECT_EQ(dev->subsystem_vendor, 0x1028);
    EXPECT_EQ(dev->subsystem_device, 0x0B00);
    EXPECT_EQ(dev->irq, 11u);
    EXPECT_EQ(dev->class_code, DISPLAY);
    for (uint32_t i = 0; i < 64; ++i)
        EXPECT_EQ(f.get(i, 1), before[i]) << "sizing restores register " << i;

    auto* d = const_cast<pci_device*>(dev);
    // An I/O BAR maps to a cookie instead of a memory address, the port plus 0x10000: port 0xE000
    // becomes 0x1E000.
    EXPECT_EQ(pci_map_bar(d, 4, 0), reinterpret_cast<void*>(0x1E000));
    EXPECT_EQ(pci_map_bar(d, 0, 0), m->bar_memory(f, 0));
    // This entry is the upper half of BAR 0 and has no resource of its own, so there is nothing to
    // map.
    EXPECT_EQ(pci_map_bar(d, 1, 0), nullptr);
    // Ports are 16 bits wide, so 0x10000 is the first number past them and gets no cookie.
    EXPECT_EQ(pci_io_cookie(0x10000), 0u);
}

TEST_F(Pci, SixtyFourBitBarsTheDriverCannotUse)
{
    sim::pci_function& f = function(1, 0, 0x6798);
    // BAR 0: 256 MiB placed above 4 GiB. BAR 2: 8 GiB.
    f.set(0x10, 0x0000000C, 4);
    // The upper register holds the address bits from 32 up, so a 1 here puts the BAR at 4 GiB.
    f.set(0x14, 0x00000001, 4);
    // The writable bits give the size: the lowest one is bit 28, and 2^28 bytes are 256 MiB.
    f.set_write_mask(0x10, 0xF0000000, 4);
    f.set_write_mask(0x14, 0xFFFFFFFF, 4);
    f.set(0x18, 0x0000000C, 4);
    f.set(0x1C, 0x00000000, 4);
    f.set_write_mask(0x18, 0x00000000, 4);
    // With no writable bit in the lower half, the lowest one is bit 1 of the upper half, bit 33 of
    // the address, and 2^33 bytes are 8 GiB.
    f.set_write_mask(0x1C, 0xFFFFFFFE, 4);

    ASSERT_EQ(pci_enumerate(), 0);
    const pci_device* dev = scanned().at(0);
    // Both halves of both BARs must stay empty, so that no later mapping picks up half an address.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(dev->resource[i].flags, 0u) << i;
    EXPECT_TRUE(board_has("<3>PCI: BAR 0 of (null) lies above 4G, ignored\n")) << m->board();
    EXPECT_TRUE(board_has("<3>PCI: Unable to handle 64-bit BAR for device (null)\n")) << m->board();
}

TEST_F(Pci, CapabilitiesAndBusMastering)
{
    sim::pci_function& f = function(1, 0, 0x6798);
    const uint8_t pm = f.add_pm_capability();
    const uint8_t exp = f.add_pcie_capability(PCI_EXP_TYPE_ENDPOINT);
    const uint8_t msi = f.add_msi_capability();
    ASSERT_EQ(pci_enumerate(), 0);
    auto* dev = const_cast<pci_device*>(scanned().at(0));
    EXPECT_EQ(pci_lookup_capability(dev, 0x01), pm);
    EXPECT_EQ(pci_lookup_capability(dev, PCI_CAP_ID_EXP), exp);
    EXPECT_EQ(pci_lookup_capability(dev, 0x05), msi);
    EXPECT_EQ(pci_lookup_capability(dev, PCI_CAP_ID_AGP), 0);

    // A list that loops on itself ends after the walk's limit.
    f.config8(msi + 1) = msi;
    // The byte after a capability's id is the offset of the next one, so the MSI entry now follows
    // itself. Searching for an id that is absent forces the walk into that loop.
    EXPECT_EQ(pci_lookup_capability(dev, PCI_CAP_ID_AGP), 0);

    m->clear_board();
    pci_enable_bus_master(dev);
    // The second call finds mastering already on and prints nothing, which is why the board shows
    // the enabling line once.
    pci_enable_bus_master(dev);
    EXPECT_TRUE(f.get(PCI_COMMAND) & PCI_COMMAND_MASTER.mask());
    EXPECT_TRUE(dev->flags & PCI_DEV_BUS_MASTER);
    pci_disable_bus_master(dev);
    EXPECT_FALSE(f.get(PCI_COMMAND) & PCI_COMMAND_MASTER.mask());
    EXPECT_EQ(m->board(), "enabling bus mastering\ndisabling bus mastering\n");

    // The scan records no PCI Express capability: its registers read 0.
    uint16_t value = 0xFFFF;
    // The read succeeds and delivers 0 rather than failing; the 0xFFFF put there before shows that
    // the value really is written.
    EXPECT_EQ(pcie_read_cap_word(dev, PCI_EXP_LNKSTA.offset, &value), 0);
    EXPECT_EQ(value, 0);
    // A word register needs an even offset and a dword register a multiple of 4, so 3 here and 10
    // below are refused.
    EXPECT_EQ(pcie_read_cap_word(dev, 3, &value), -22);
    uint32_t dword;
    EXPECT_EQ(pcie_read_cap_dword(dev, 10, &dword), -22);
    // The size is 128 shifted left by the register field, and a field that reads 0 means 128
    // bytes.
    EXPECT_EQ(pcie_get_max_read_request(dev), 128);
    // The size must be a power of two that the field can express: 384 is not a power of two, and
    // 8192 lies above the largest size, 4096.
    EXPECT_EQ(pcie_set_max_read_request(dev, 384), -22);
    EXPECT_EQ(pcie_set_max_read_request(dev, 8192), -22);
    EXPECT_EQ(pcie_set_max_read_request(dev, 512), 0);

    // With the capability recorded, registers follow the version and port type.
    dev->pcie_cap = exp;
    // The word at offset 2 of the capability holds the version in bits 0 to 3 and the port type in
    // bits 4 to 7. The register checks below depend on both.
    dev->pcie_flags_reg = static_cast<uint16_t>(f.get(exp + 2, 2));
    EXPECT_EQ(pcie_set_max_read_request(dev, 512), 0);
    EXPECT_EQ(pcie_get_max_read_request(dev), 512);
    // 512 is 128 << 2, so the field holds 2.
    EXPECT_EQ(PCI_EXP_DEVCTL_READRQ.get(f.get(PCI_EXP_DEVCTL.at(exp))), 2u);
    dev->pcie_flags_reg = 0x0061;   // version 1 downstream port without a slot
    EXPECT_FALSE(pcie_cap_has_register(dev->pcie_flags_reg, PCI_EXP_SLTCAP.offset));
    EXPECT_EQ(pcie_read_cap_word(dev, PCI_EXP_SLTSTA.offset, &value), 0);
    // A downstream port without a slot has no slot status register. The read then reports the
    // presence bit instead of 0, so whatever is behind the port counts as present.
    EXPECT_EQ(value, PCI_EXP_SLTSTA_PDS.mask());
    // 0x0041 is a version 1 root port, which has the root registers. The second link control
    // register comes with version 2, so 0x0001 lacks it and 0x0002 has it.
    EXPECT_TRUE(pcie_cap_has_register(0x0041, PCI_EXP_RTCTL.offset));
    EXPECT_FALSE(pcie_cap_has_register(0x0001, PCI_EXP_LNKCTL2.offset));
    EXPECT_TRUE(pcie_cap_has_register(0x0002, PCI_EXP_LNKCTL2.offset));
}

TEST_F(Pci, EnumerationFailuresAreReportedByName)
{
    m->set_pci_unavailable(true);
    EXPECT_EQ(pci_enumerate(), -ENODEV);
    m->set_pci_unavailable(false);

    function(1, 0, 0x6798);
    {
        // The GPU found but not recorded must not look like a bus without one.
        heap_exhausted no_memory(*m, sizeof(pci_device_node));
        // The exhausted size is that of the node the scan allocates for a device it keeps, so the
        // scan gets as far as the GPU and fails when recording it.
        EXPECT_EQ(pci_enumerate(), -ENOMEM);
    }
    EXPECT_TRUE(scanned().empty());
}

// ---- the video BIOS ----

class PciRom : public Pci {
protected:
    // Puts a GPU on bus 1 with `rom` behind its ROM BAR and `shadow` in RAM at 0xC0000, scans, and
    // returns the device. An empty vector leaves that source out. The board is cleared last, so
    // the tests see just the messages of the ROM code.
    pci_device* gpu(const std::vector<uint8_t>& rom, const std::vector<uint8_t>& shadow)
    {
        f = &device(1, 0x6798, [&](sim::model_layout& l, sim::pci_function&) {
            if (!rom.empty())
                l.option_rom(0, rom);
        });
        if (!shadow.empty())
            std::memcpy(m->ram() + 0xC0000, shadow.data(), shadow.size());
        EXPECT_EQ(pci_enumerate(), 0);
        m->clear_board();
        return const_cast<pci_device*>(scanned().at(0));
    }
    // Reads the enable bit from configuration space, so it shows the state of the device itself
    // and not what the driver has recorded.
    bool rom_enabled() const { return PCI_ROM_ADDRESS_ENABLE.get(f->get(PCI_ROM_ADDRESS)); }

    // Set by gpu and not owned here; rom_enabled must not be called before gpu.
    sim::pci_function* f = nullptr;
};

TEST_F(PciRom, ShadowOfThisDeviceComesFirst)
{
    const auto own = build_option_rom({{VAZODU_PCI_VENDOR_ID, 0x6798, 4096, 0}});
    // The shadow has 4096 bytes and the ROM 2048, so the reported size also tells which of the two
    // was mapped.
    pci_device* dev = gpu(build_option_rom({{VAZODU_PCI_VENDOR_ID, 0x6798, 2048, 0}}), own);
    size_t size = 0;
    void* image = pci_map_rom(dev, &size);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image, m->ram() + 0xC0000);
    EXPECT_EQ(size, 4096u);
    EXPECT_TRUE(dev->resource[PCI_ROM_RESOURCE].flags & IORESOURCE_ROM_SHADOW);
    // The shadow is plain RAM, so the ROM BAR need not be switched on for it.
    EXPECT_FALSE(rom_enabled());
    pci_unmap_rom(dev, image);
}

TEST_F(PciRom, ShadowOfAnotherDeviceFallsBackToTheRomBar)
{
    // Two images, the second marked last: the size is both.
    const auto rom = build_option_rom({{VAZODU_PCI_VENDOR_ID, 0x6798, 2048, 0}, {VAZODU_PCI_VENDOR_ID, 0x6798, 4096, 3}});
    // The shadow is well formed but names device 0x6799, so it must be passed over for the ROM,
    // whose images add up to 2048 + 4096 = 6144 bytes.
    pci_device* dev = gpu(rom, build_option_rom({{VAZODU_PCI_VENDOR_ID, 0x6799, 2048, 0}}));
    size_t size = 0;
    void* image = pci_map_rom(dev, &size);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image, m->bar_memory(*f, 6));
    EXPECT_EQ(size, 6144u);
    EXPECT_TRUE(rom_enabled());
    EXPECT_FALSE(dev->resource[PCI_ROM_RESOURCE].flags & IORESOURCE_ROM_SHADOW);
    pci_unmap_rom(dev, image);
    EXPECT_FALSE(rom_enabled()) << "the ROM was off at scan time";
}

TEST_F(PciRom, NoUsableImage)
{
    auto spoiled = build_option_rom({{VAZODU_PCI_VENDOR_ID, 0x6798, 2048, 0}});
    // This spoils the first letter of the "PCIR" signature, so the image has no structure that
    // could identify the device.
    spoiled[sim::boards::ROM_PCIR_OFFSET] = 'X';
    pci_device* dev = gpu(spoiled, {});
    size_t size = 0;
    EXPECT_EQ(pci_map_rom(dev, &size), nullptr);
    EXPECT_EQ(m->board(), "Error pci_map_rom expansion ROM has no valid VBIOS\n");
    // The ROM has to be on while it is examined, so the failing path must switch it off again too.
    EXPECT_FALSE(rom_enabled());

    // With the resource emptied and no shadow in RAM, neither source is left, and the message
    // differs from the one for a bad image.
    dev->resource[PCI_ROM_RESOURCE] = {};
    m->clear_board();
    EXPECT_EQ(pci_map_rom(dev, &size), nullptr);
    EXPECT_EQ(m->board(), "Error pci_map_rom no VBIOS shadow and no ROM BAR assigned\n");
}

// The walk and the header check read only inside the mapping, whatever the
// image claims.
TEST_F(PciRom, LyingLengthsEndTheWalk)
{
    // A blank device is enough, because the walk gets the mapping and its length as arguments.
    pci_device dev{};
    auto two = build_option_rom({{VAZODU_PCI_VENDOR_ID, 0x6798, 2048, 0}, {VAZODU_PCI_VENDOR_ID, 0x6798, 2048, 0}});
    struct rom_case {
        const char* what;
        std::vector<uint8_t> image;
        // `mapped` is how many bytes of the image the walk may see, and `size` is the total it
        // must report.
        size_t mapped;
        size_t size;
    };
    std::vector<rom_case> cases;
    cases.push_back({"both images", two, two.size(), 4096});
    cases.push_back({"second image cut off by the mapping", two, 2048 + 0x20, 2048});
    // 0x12 bytes take in the length field at 0x10 of the structure but not the last-image
    // indicator at 0x15, so the second image must not be counted.
    cases.push_back({"second structure half mapped", two, 2048 + sim::boards::ROM_PCIR_OFFSET + 0x12, 2048});
    auto huge = two;
    // Lengths are in units of 512 bytes, so 2048 is 4. With the high byte set the image claims
    // nearly 32 MiB, and the result is capped at the mapped size.
    huge[sim::boards::ROM_PCIR_OFFSET + PCIR_IMAGE_LENGTH.offset + 1] = 0xFF;   // 0xFF04 units
    cases.push_back({"length beyond the mapping", huge, huge.size(), huge.size()});
    auto far = two;
    far[2048 + PCI_ROM_PCIR_POINTER.offset + 1] = 0xFF;   // "PCIR" at 0xFF40
    cases.push_back({"structure pointer beyond the mapping", far, far.size(), 2048});
    auto zero = two;
    // A length of 0 would leave the walk on the same image for good, so it has to end there, with
    // nothing counted.
    zero[sim::boards::ROM_PCIR_OFFSET + PCIR_IMAGE_LENGTH.offset] = 0;
    cases.push_back({"zero length", zero, zero.size(), 0});
    auto garbage = two;
    // An image begins with the bytes 0x55 0xAA; without them the walk stops and keeps the 2048
    // bytes of the first image.
    garbage[2048] = 0x00;
    cases.push_back({"second image without a signature", garbage, garbage.size(), 2048});
    for (const rom_case& c : cases) {
        // A heap copy of exactly the mapped size: a read past it is caught.
        std::vector<uint8_t> mapped(c.image.begin(), c.image.begin() + c.mapped);
        EXPECT_EQ(pci_get_rom_size(&dev, mapped.data(), mapped.size()), c.size) << c.what;
    }
    EXPECT_TRUE(board_has("Error pci_get_rom_size Invalid ROM contents\n"));

    const auto one = build_option_rom({{VAZODU_PCI_VENDOR_ID, 0x6798, 2048, 0}});
    // Each length stops short of something the check needs: 0 has nothing at all, 0x19 cuts the
    // two-byte structure pointer at 0x18 in half, and the last one lacks the high byte of the
    // device id at bytes 6 and 7 of the structure.
    for (size_t mapped : {size_t(0), size_t(0x19), size_t(sim::boards::ROM_PCIR_OFFSET + 7)}) {
        std::vector<uint8_t> part(one.begin(), one.begin() + mapped);
        EXPECT_FALSE(pci_check_rom_header(VAZODU_PCI_VENDOR_ID, 0x6798, part.data(), part.size())) << mapped;
    }
    // One byte more than the longest refused length completes the device id, and the header can be
    // judged.
    std::vector<uint8_t> part(one.begin(), one.begin() + sim::boards::ROM_PCIR_OFFSET + 8);
    EXPECT_TRUE(pci_check_rom_header(VAZODU_PCI_VENDOR_ID, 0x6798, part.data(), part.size()));
    EXPECT_FALSE(pci_check_rom_header(VAZODU_PCI_VENDOR_ID, 0x6799, part.data(), part.size()));
}

}  // namespace
