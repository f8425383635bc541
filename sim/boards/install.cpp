#include <cstring>

#include "sim/boards/board.h"
#include "sim/boards/option_rom.h"
#include "host/pci_regs.h"
#include "sim/bios/board_bios.h"
#include "sim/gpu/device.h"
#include "sim/host/machine.h"

namespace sim::boards {

namespace {

constexpr uint16_t VAZODU_VENDOR = 0x1002;
constexpr uint32_t DISPLAY_VGA_CLASS = PCI_CLASS_DISPLAY_VGA << 8;
constexpr uint32_t AUDIO_CLASS = PCI_CLASS_MULTIMEDIA_HD_AUDIO << 8;
constexpr uint16_t AUDIO_DEVICE = 0xAA00;
constexpr uint32_t ROM_SIZE = 2048;
constexpr uint16_t IO_BAR_SIZE = 256;
constexpr uint32_t DOORBELL_BYTES = 8u << 20;
constexpr uint32_t AUDIO_REGISTER_BYTES = 16u << 10;

// The audio function's registers answer 0 and ignore writes.
mmio_ops quiet_registers()
{
    return {[](uint32_t, unsigned) -> uint32_t { return 0; }, [](uint32_t, uint32_t, unsigned) {}};
}

gpu::bar_plan gpu_bars(const board& b)
{
    gpu::bar_plan p;
    switch (b.bars) {
    case bar_layout::legacy:
        p = {0, false, 2, false, -1, 0, 1, IO_BAR_SIZE};
        break;
    case bar_layout::r600:
        p = {0, true, 2, false, -1, 0, 4, IO_BAR_SIZE};
        break;
    case bar_layout::southern:
        p = {0, true, 2, true, -1, 0, 4, IO_BAR_SIZE};
        break;
    case bar_layout::sea_islands:
        p = {0, true, 5, false, 2, DOORBELL_BYTES, 4, IO_BAR_SIZE};
        break;
    }
    return p;
}

}  // namespace

std::vector<uint8_t> board_option_rom(const board& b)
{
    if (bios::has_atom_bios(b))
        return bios::board_atom_bios(b);
    return build_option_rom({{VAZODU_VENDOR, b.device_id, ROM_SIZE, 0}});
}

smbios_table_builder board_smbios_table(const board& b)
{
    return standard_smbios_table(b.identity, b.smbios_revision);
}

std::vector<uint8_t> board_smbios_entry_point(const board& b, uint32_t table_address)
{
    return entry_point(b.smbios, b.smbios_revision, board_smbios_table(b), table_address);
}

std::unique_ptr<gpu::device> install(machine& m, const board& b)
{
    m.add_host_bridge();
    m.add_pci_bridge(0, ROOT_PORT_DEVFN, GPU_BUS, GPU_BUS, PCI_EXP_TYPE_ROOT_PORT);

    pci_function& fn = m.add_pci_function(GPU_BUS, GPU_DEVFN);
    fn.set_ids(VAZODU_VENDOR, b.device_id, DISPLAY_VGA_CLASS, b.revision);
    fn.set_subsystem(b.subsystem_vendor, b.subsystem_device);
    fn.set_interrupt(GPU_IRQ_LINE, 1);
    fn.add_pm_capability();
    fn.add_pcie_capability(PCI_EXP_TYPE_ENDPOINT);
    fn.add_msi_capability();
    gpu::config c;
    c.family = b.family;
    c.vram_bytes = b.vram_bytes;
    c.register_bytes = b.register_bytes;
    c.bars = gpu_bars(b);
    c.rom = board_option_rom(b);
    c.irq_line = GPU_IRQ_LINE;
    const std::vector<uint8_t> rom = c.rom;
    auto model = std::make_unique<gpu::device>(m, fn, c);
    if (b.vga_shadow)
        std::memcpy(m.ram() + VGA_SHADOW, rom.data(), rom.size());

    // The HDMI audio function shares the slot; the driver passes it over.
    if (b.bars != bar_layout::legacy) {
        fn.config8(PCI_HEADER_TYPE) |= PCI_HEADER_TYPE_MULTIFUNCTION.mask();
        pci_function& audio = m.add_pci_function(GPU_BUS, GPU_AUDIO_DEVFN);
        audio.set_ids(VAZODU_VENDOR, AUDIO_DEVICE, AUDIO_CLASS, 0);
        audio.set_subsystem(b.subsystem_vendor, b.subsystem_device);
        audio.set_interrupt(GPU_IRQ_LINE, 2);
        m.add_mmio_bar(audio, 0, AUDIO_REGISTER_BYTES, quiet_registers(), true);
    }

    const smbios_table_builder table = board_smbios_table(b);
    place_smbios(m, SMBIOS_ENTRY_POINT, board_smbios_entry_point(b), SMBIOS_TABLE, table.bytes());
    return model;
}

}  // namespace sim::boards
