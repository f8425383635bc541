// The PCI bus as the driver sees it through the configuration exports.
#include <vector>

#include "sim_fixture.h"

namespace {

constexpr uint32_t BUS = 1;
const uint32_t DEVFN = sim::make_devfn(0, 0);

// Ports answer 0xA0 + offset and keep a list of writes.
class port_device : public declared_device {
public:
    using declared_device::declared_device;
    // The offset counts from the start of the BAR, so a read two ports in answers 0xA2.
    uint32_t port_read(uint8_t, int, uint32_t offset, unsigned) override { return 0xA0 + offset; }
    void port_write(uint8_t, int, uint32_t offset, uint32_t value, unsigned) override
    {
        writes.emplace_back(offset, value);
    }
    std::vector<std::pair<uint32_t, uint32_t>> writes;
};

class sim_pci : public sim_test {
protected:
    // The base SetUp must come first because it creates the machine. The bridge then leads from
    // bus 0 to bus 1, where gpu() installs its device.
    void SetUp() override
    {
        sim_test::SetUp();
        m->add_host_bridge();
        m->add_pci_bridge(0, sim::make_devfn(1, 0), 1, 1);
    }
    // The GPU at BUS/DEVFN with what the test declares besides its identity.
    port_device& gpu(const std::function<void(sim::model_layout&, sim::pci_function&)>& more = {})
    {
        // The closure keeps its own copy of more because the device stores it beyond this call.
        // The layout has run by the time install returns, so tests can use the addresses their
        // callback filled in.
        return m->install(std::make_unique<port_device>([more](sim::model_layout& l) {
                              sim::pci_function& f = l.function(0);
                              f.set_ids(0x1002, 0x6798, 0x030000, 0x81);
                              l.interrupt_pin(0, 1);
                              if (more)
                                  more(l, f);
                          }),
                          {BUS, 0, 16});
    }
    uint32_t read32(uint32_t reg) { return PciRead32(BUS, DEVFN, reg); }
};

// Writing all ones reads back the size mask with the type bits; writing the
// address back restores it.
TEST_F(sim_pci, BarsSizeCorrectly)
{
    uint32_t vram = 0, regs = 0, rom_at = 0;
    uint16_t io = 0;
    gpu([&](sim::model_layout& l, sim::pci_function&) {
        vram = l.memory_bar(0, 0, 256u << 20, true, true);
        regs = l.register_bar(0, 2, 256 * 1024);
        io = l.io_bar(0, 4, 256);
        // 40000 bytes is no power of two, so the ROM decodes the next one up, 65536, and its size
        // mask is 0xFFFF0000.
        const std::vector<uint8_t> rom(40000, 0x55);
        rom_at = l.option_rom(0, rom);
    });

    struct bar_case {
        uint32_t reg, original, probe;
    };
    // Each probe is the negated size plus the read-only type bits: 256 MiB gives 0xF0000000 and
    // 256 KiB gives 0xFFFC0000. The 256-port BAR gives 0xFFFFFF00 with bit 0 marking I/O space.
    const bar_case cases[] = {
        {0x10, vram | 0xC, 0xF0000000u | 0xC},   // 64-bit prefetchable, low half
        {0x14, 0, 0xFFFFFFFFu},                  // its high half
        {0x18, regs, 0xFFFC0000u},
        {0x20, io | 1u, 0xFFFFFF01u},
        {0x30, rom_at, 0xFFFF0000u},             // 64 KiB ROM (the enable bit is writable too)
    };
    for (const bar_case& c : cases) {
        EXPECT_EQ(read32(c.reg), c.original) << std::hex << c.reg;
        PciWrite32(BUS, DEVFN, c.reg, 0xFFFFFFFFu);
        // The all-ones write also sets the ROM enable bit, which is not part of the size mask, so
        // it is dropped before comparing.
        const uint32_t probe = c.reg == 0x30 ? read32(c.reg) & ~1u : read32(c.reg);
        EXPECT_EQ(probe, c.probe) << std::hex << c.reg;
        PciWrite32(BUS, DEVFN, c.reg, c.original);
        EXPECT_EQ(read32(c.reg), c.original) << std::hex << c.reg;
    }
    // Identity is read-only; the interrupt line is not.
    PciWrite16(BUS, DEVFN, 0, 0x1234);
    EXPECT_EQ(PciRead16(BUS, DEVFN, 0), 0x1002);
    // The interrupt line holds the 16 passed to install, and offset 0x0B holds the top byte of
    // class 0x030000.
    EXPECT_EQ(PciRead8(BUS, DEVFN, 0x3C), 16);
    EXPECT_EQ(PciRead8(BUS, DEVFN, 0x0B), 0x03);
}

TEST_F(sim_pci, OptionRomDecodesOnlyWhenEnabled)
{
    std::vector<uint8_t> rom(4096, 0);
    rom[0] = 0x55;
    rom[1] = 0xAA;
    uint32_t at = 0;
    gpu([&](sim::model_layout& l, sim::pci_function&) { at = l.option_rom(0, rom); });
    EXPECT_EQ(MapIoMem(at, 4096, PG_UNCACHED), nullptr);
    // Bit 0 of the ROM register is the decode enable. The same address fails to map before this
    // write and again once the bit is cleared.
    PciWrite32(BUS, DEVFN, 0x30, at | 1);
    auto* p = static_cast<const uint8_t*>(MapIoMem(at, 4096, PG_UNCACHED));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[0], 0x55);
    EXPECT_EQ(p[1], 0xAA);
    PciWrite32(BUS, DEVFN, 0x30, at);
    EXPECT_EQ(MapIoMem(at, 4096, PG_UNCACHED), nullptr);
}

TEST_F(sim_pci, CapabilitiesFormAChain)
{
    uint8_t pm = 0, exp = 0, msi = 0;
    gpu([&](sim::model_layout&, sim::pci_function& f) {
        pm = f.add_pm_capability();
        exp = f.add_pcie_capability(PCI_EXP_TYPE_ENDPOINT, 3, 16);
        msi = f.add_msi_capability();
    });
    // Bit 4 of the status register announces a capability list; the pointer at 0x34 means
    // something only when it is set.
    EXPECT_TRUE(PciRead16(BUS, DEVFN, 0x06) & 0x10);
    std::vector<std::pair<uint8_t, uint8_t>> chain;
    // Each capability starts with its ID, followed by the offset of the next one, and zero ends
    // the list. The limit of 8 keeps a list that loops back on itself from hanging the test.
    for (uint8_t at = PciRead8(BUS, DEVFN, 0x34); at && chain.size() < 8; at = PciRead8(BUS, DEVFN, at + 1))
        chain.emplace_back(PciRead8(BUS, DEVFN, at), at);
    // The chain runs in the order the capabilities were added: power management, PCI Express, MSI.
    const std::vector<std::pair<uint8_t, uint8_t>> want = {{0x01, pm}, {0x10, exp}, {0x05, msi}};
    EXPECT_EQ(chain, want);
    // Link capabilities: speed 3, width 16; link control is writable.
    EXPECT_EQ(PciRead32(BUS, DEVFN, exp + 0x0C) & 0x3FF, 3u | 16u << 4);
    PciWrite16(BUS, DEVFN, exp + 0x10, 0x0040);
    EXPECT_EQ(PciRead16(BUS, DEVFN, exp + 0x10), 0x0040);
}

TEST_F(sim_pci, BusScanAndFaults)
{
    gpu();
    EXPECT_EQ(PciApi(1), 1u);   // the bridge's subordinate bus
    EXPECT_EQ(PciRead16(5, 0, 0), 0xFFFF);   // nothing there
    // Four bytes from 254 would reach 257, beyond the 256 bytes of configuration space.
    EXPECT_EQ(PciRead32(BUS, DEVFN, 254), 0xFFFFFFFFu);   // past the end
    m->fail_pci_reads(true);
    EXPECT_EQ(PciRead32(BUS, DEVFN, 0), 0xFFFFFFFFu);
    m->fail_pci_reads(false);
    // The vendor ID is the low half and the device ID the high half. Reading them again shows that
    // the injected failure ends when it is switched off.
    EXPECT_EQ(PciRead32(BUS, DEVFN, 0), 0x67981002u);
    m->set_pci_unavailable(true);
    EXPECT_EQ(PciApi(1), 0xFFFFFFFFu);
}

TEST_F(sim_pci, IoBarsReachTheirModel)
{
    uint16_t port = 0, second = 0;
    port_device& dev = gpu([&](sim::model_layout& l, sim::pci_function&) {
        // The first BAR gets whatever address the layout picks, while the second is asked for at
        // 0x3C0.
        port = l.io_bar(0, 4, 16);
        second = l.io_bar(0, 5, 32, 0x3C0);
    });
    EXPECT_EQ(second, 0x3C0);
    EXPECT_EQ(inb(port + 2), 0xA2);
    outl(0x11223344, port + 4);
    outb(9, 0x3C5);
    // Both BARs log to one list with offsets relative to their own base, so port 0x3C5 appears as
    // 5.
    const std::vector<std::pair<uint32_t, uint32_t>> want = {{4, 0x11223344}, {5, 9}};
    EXPECT_EQ(dev.writes, want);
    EXPECT_EQ(inw(0x100), 0xFFFF);   // nothing decodes it
}

}  // namespace
