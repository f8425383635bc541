// The PCI bus as the driver sees it through the configuration exports.
#include <vector>

#include "sim_fixture.h"

namespace {

constexpr uint32_t BUS = 1;
const uint32_t DEVFN = sim::make_devfn(0, 0);

class sim_pci : public sim_test {
protected:
    void SetUp() override
    {
        sim_test::SetUp();
        m->add_host_bridge();
        m->add_pci_bridge(0, sim::make_devfn(1, 0), 1, 1);
        gpu = &m->add_pci_function(BUS, DEVFN);
        gpu->set_ids(0x1002, 0x6798, 0x030000, 0x81);
        gpu->set_interrupt(16, 1);
    }
    uint32_t read32(uint32_t reg) { return PciRead32(BUS, DEVFN, reg); }

    sim::pci_function* gpu = nullptr;
};

// Writing all ones reads back the size mask with the type bits; writing the
// address back restores it.
TEST_F(sim_pci, BarsSizeCorrectly)
{
    const uint32_t vram = m->add_memory_bar(*gpu, 0, 256u << 20, true, true);
    const uint32_t regs = m->add_mmio_bar(*gpu, 2, 256 * 1024, {});
    const uint16_t io = m->add_io_bar(*gpu, 4, 256, {});
    const std::vector<uint8_t> rom(40000, 0x55);
    const uint32_t rom_at = m->set_option_rom(*gpu, rom);

    struct bar_case {
        uint32_t reg, original, probe;
    };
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
        const uint32_t probe = c.reg == 0x30 ? read32(c.reg) & ~1u : read32(c.reg);
        EXPECT_EQ(probe, c.probe) << std::hex << c.reg;
        PciWrite32(BUS, DEVFN, c.reg, c.original);
        EXPECT_EQ(read32(c.reg), c.original) << std::hex << c.reg;
    }
    // Identity is read-only; the interrupt line is not.
    PciWrite16(BUS, DEVFN, 0, 0x1234);
    EXPECT_EQ(PciRead16(BUS, DEVFN, 0), 0x1002);
    EXPECT_EQ(PciRead8(BUS, DEVFN, 0x3C), 16);
    EXPECT_EQ(PciRead8(BUS, DEVFN, 0x0B), 0x03);
}

TEST_F(sim_pci, OptionRomDecodesOnlyWhenEnabled)
{
    std::vector<uint8_t> rom(4096, 0);
    rom[0] = 0x55;
    rom[1] = 0xAA;
    const uint32_t at = m->set_option_rom(*gpu, rom);
    EXPECT_EQ(MapIoMem(at, 4096, PG_UNCACHED), nullptr);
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
    const uint8_t pm = gpu->add_pm_capability();
    const uint8_t exp = gpu->add_pcie_capability(PCI_EXP_TYPE_ENDPOINT, 3, 16);
    const uint8_t msi = gpu->add_msi_capability();
    EXPECT_TRUE(PciRead16(BUS, DEVFN, 0x06) & 0x10);
    std::vector<std::pair<uint8_t, uint8_t>> chain;
    for (uint8_t at = PciRead8(BUS, DEVFN, 0x34); at && chain.size() < 8; at = PciRead8(BUS, DEVFN, at + 1))
        chain.emplace_back(PciRead8(BUS, DEVFN, at), at);
    const std::vector<std::pair<uint8_t, uint8_t>> want = {{0x01, pm}, {0x10, exp}, {0x05, msi}};
    EXPECT_EQ(chain, want);
    // Link capabilities: speed 3, width 16; link control is writable.
    EXPECT_EQ(PciRead32(BUS, DEVFN, exp + 0x0C) & 0x3FF, 3u | 16u << 4);
    PciWrite16(BUS, DEVFN, exp + 0x10, 0x0040);
    EXPECT_EQ(PciRead16(BUS, DEVFN, exp + 0x10), 0x0040);
}

TEST_F(sim_pci, BusScanAndFaults)
{
    EXPECT_EQ(PciApi(1), 1u);   // the bridge's subordinate bus
    EXPECT_EQ(PciRead16(5, 0, 0), 0xFFFF);   // nothing there
    EXPECT_EQ(PciRead32(BUS, DEVFN, 254), 0xFFFFFFFFu);   // past the end
    m->fail_pci_reads(true);
    EXPECT_EQ(PciRead32(BUS, DEVFN, 0), 0xFFFFFFFFu);
    m->fail_pci_reads(false);
    EXPECT_EQ(PciRead32(BUS, DEVFN, 0), 0x67981002u);
    m->set_pci_unavailable(true);
    EXPECT_EQ(PciApi(1), 0xFFFFFFFFu);
}

TEST_F(sim_pci, IoBarAndFixedPortsReachTheirHandlers)
{
    std::vector<std::pair<uint32_t, uint32_t>> writes;
    sim::io_ops ops{[](uint32_t off, unsigned) { return 0xA0 + off; },
                    [&](uint32_t off, uint32_t v, unsigned) { writes.emplace_back(off, v); }};
    const uint16_t port = m->add_io_bar(*gpu, 4, 16, ops);
    m->add_io_ports(0x3C0, 32, ops);
    EXPECT_EQ(inb(port + 2), 0xA2);
    outl(0x11223344, port + 4);
    outb(9, 0x3C5);
    const std::vector<std::pair<uint32_t, uint32_t>> want = {{4, 0x11223344}, {5, 9}};
    EXPECT_EQ(writes, want);
    EXPECT_EQ(inw(0x100), 0xFFFF);   // nothing decodes it
}

}  // namespace
