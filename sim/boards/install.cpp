#include <cstring>

#include "sim/boards/board.h"
#include "sim/boards/option_rom.h"
#include "host/pci_regs.h"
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

// Register apertures answer 0 and ignore writes until a GPU model serves them.
mmio_ops quiet_registers()
{
    return {[](uint32_t, unsigned) -> uint32_t { return 0; }, [](uint32_t, uint32_t, unsigned) {}};
}

void add_gpu_bars(machine& m, pci_function& gpu, const board& b)
{
    switch (b.bars) {
    case bar_layout::legacy:
        m.add_memory_bar(gpu, 0, b.vram_bytes);
        m.add_io_bar(gpu, 1, IO_BAR_SIZE, quiet_registers());
        m.add_mmio_bar(gpu, 2, b.register_bytes, quiet_registers());
        break;
    case bar_layout::r600:
        m.add_memory_bar(gpu, 0, b.vram_bytes, true);
        m.add_mmio_bar(gpu, 2, b.register_bytes, quiet_registers());
        m.add_io_bar(gpu, 4, IO_BAR_SIZE, quiet_registers());
        break;
    case bar_layout::southern:
        m.add_memory_bar(gpu, 0, b.vram_bytes, true);
        m.add_mmio_bar(gpu, 2, b.register_bytes, quiet_registers(), true);
        m.add_io_bar(gpu, 4, IO_BAR_SIZE, quiet_registers());
        break;
    case bar_layout::sea_islands:
        m.add_memory_bar(gpu, 0, b.vram_bytes, true);
        m.add_mmio_bar(gpu, 2, DOORBELL_BYTES, quiet_registers(), true);
        m.add_io_bar(gpu, 4, IO_BAR_SIZE, quiet_registers());
        m.add_mmio_bar(gpu, 5, b.register_bytes, quiet_registers());
        break;
    }
}

}  // namespace

std::vector<uint8_t> board_option_rom(const board& b)
{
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

void install(machine& m, const board& b)
{
    m.add_host_bridge();
    m.add_pci_bridge(0, ROOT_PORT_DEVFN, GPU_BUS, GPU_BUS, PCI_EXP_TYPE_ROOT_PORT);

    pci_function& gpu = m.add_pci_function(GPU_BUS, GPU_DEVFN);
    gpu.set_ids(VAZODU_VENDOR, b.device_id, DISPLAY_VGA_CLASS, b.revision);
    gpu.set_subsystem(b.subsystem_vendor, b.subsystem_device);
    gpu.set_interrupt(GPU_IRQ_LINE, 1);
    gpu.add_pm_capability();
    gpu.add_pcie_capability(PCI_EXP_TYPE_ENDPOINT);
    gpu.add_msi_capability();
    add_gpu_bars(m, gpu, b);
    const std::vector<uint8_t> rom = board_option_rom(b);
    m.set_option_rom(gpu, rom);
    if (b.vga_shadow)
        std::memcpy(m.ram() + VGA_SHADOW, rom.data(), rom.size());

    // The HDMI audio function shares the slot; the driver passes it over.
    if (b.bars != bar_layout::legacy) {
        gpu.config8(PCI_HEADER_TYPE) |= PCI_HEADER_TYPE_MULTIFUNCTION.mask();
        pci_function& audio = m.add_pci_function(GPU_BUS, GPU_AUDIO_DEVFN);
        audio.set_ids(VAZODU_VENDOR, AUDIO_DEVICE, AUDIO_CLASS, 0);
        audio.set_subsystem(b.subsystem_vendor, b.subsystem_device);
        audio.set_interrupt(GPU_IRQ_LINE, 2);
        m.add_mmio_bar(audio, 0, AUDIO_REGISTER_BYTES, quiet_registers(), true);
    }

    const smbios_table_builder table = board_smbios_table(b);
    place_smbios(m, SMBIOS_ENTRY_POINT, board_smbios_entry_point(b), SMBIOS_TABLE, table.bytes());
}

}  // namespace sim::boards
