// The board catalogue: what a simulated machine carries besides its host
// kernel. A board names its GPU's PCI identity, its BARs and option ROM, and
// the SMBIOS tables its firmware leaves in low memory.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "sim/boards/smbios_tables.h"

namespace sim {
class machine;
struct machine_config;
namespace gpu {
class device;
}
}

namespace sim::boards {

// How a family generation lays out its BARs.
enum class bar_layout {
    legacy,      // BAR0 VRAM, BAR1 I/O, BAR2 registers
    r600,        // BAR0 VRAM (64-bit), BAR2 registers, BAR4 I/O
    southern,    // BAR0 VRAM (64-bit), BAR2 registers (64-bit), BAR4 I/O
    sea_islands, // BAR0 VRAM (64-bit), BAR2 doorbells (64-bit), BAR4 I/O, BAR5 registers
};

struct board {
    const char* name;
    const char* description;
    uint16_t device_id;          // vendor is always VAZODU_PCI_VENDOR_ID
    uint8_t revision;
    uint16_t subsystem_vendor;
    uint16_t subsystem_device;
    uint32_t family;             // the driver's chip family number
    bar_layout bars;
    uint32_t vram_bytes;
    uint32_t register_bytes;
    bool vga_shadow;             // the system BIOS copied the option ROM to 0xC0000
    smbios_layout smbios;
    smbios_version smbios_revision;
    smbios_identity identity;
};

std::span<const board> catalogue();
const board& default_board();
// NULL when no board has that name.
const board* find_board(std::string_view name);

// Where a board's parts sit on the machine.
inline constexpr uint8_t GPU_BUS = 1;
inline constexpr uint8_t GPU_SLOT = 0;
inline constexpr uint8_t GPU_DEVFN = 0;          // slot 0, function 0; the audio function is 1
inline constexpr uint8_t ROOT_PORT_DEVFN = 1 << 3;
inline constexpr uint8_t GPU_IRQ_LINE = 11;
inline constexpr uint32_t VGA_SHADOW = 0xC0000;
inline constexpr uint32_t SMBIOS_ENTRY_POINT = 0xF0010;
inline constexpr uint32_t SMBIOS_TABLE = 0xF1000;

// The option ROM of a board: its ATOM BIOS (sim/bios), or a minimal image for
// the legacy families until they carry theirs.
std::vector<uint8_t> board_option_rom(const board& b);
// The SMBIOS structure table and entry point of a board.
smbios_table_builder board_smbios_table(const board& b);
std::vector<uint8_t> board_smbios_entry_point(const board& b, uint32_t table_address = SMBIOS_TABLE);

// Puts the board on the machine: host bridge, root port, the GPU model (with
// its audio function, BARs and option ROM), VGA shadow and SMBIOS tables.
// The machine owns the model; the reference lives as long as the machine.
gpu::device& install(machine& m, const board& b);

}  // namespace sim::boards
