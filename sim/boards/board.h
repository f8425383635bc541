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
struct output_config;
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

// What hangs on an output's connector.
enum class monitor_kind : uint8_t {
    none,   // nothing plugged in
    ddc,    // a monitor whose EDID EEPROM answers on the output's DDC line
    dp,     // a DisplayPort sink on the output's AUX channel (its EDID behind I2C-over-AUX)
    panel,  // a notebook's LVDS panel: its timing is the BIOS's, its EDID on the socket's DDC line if any
    tv,     // a TV on a TV-out socket: a load on the DAC, no DDC
};

// The EDID a monitor carries: all offer 1024x768 (preferred), 800x600 and
// 640x480 at 60 Hz; they differ in the input they declare, and an HDMI
// monitor adds a CEA extension that declares HDMI and audio.
enum class edid_kind : uint8_t { digital, analog, hdmi };

struct monitor_desc {
    monitor_kind kind = monitor_kind::none;
    edid_kind edid = edid_kind::digital;
    const char* product = "";        // the EDID's monitor name (at most 13 characters)
};

// BIOS object ids: object type in bits 12-14, enum id in bits 8-10, object
// number in bits 0-7.
inline constexpr uint16_t OBJECT_TYPE_GPU = 1;
inline constexpr uint16_t OBJECT_TYPE_ENCODER = 2;
inline constexpr uint16_t OBJECT_TYPE_CONNECTOR = 3;
constexpr uint16_t object_id(uint16_t type, uint8_t enum_id, uint8_t number)
{
    return static_cast<uint16_t>(type << 12 | (enum_id & 7u) << 8 | number);
}
constexpr uint16_t encoder_object(uint8_t number, uint8_t enum_id = 1) { return object_id(OBJECT_TYPE_ENCODER, enum_id, number); }
constexpr uint16_t connector_object(uint8_t number, uint8_t enum_id = 1) { return object_id(OBJECT_TYPE_CONNECTOR, enum_id, number); }

// Object numbers the catalogue uses.
inline constexpr uint8_t ENCODER_KLDSCP_TMDS1 = 0x13;
inline constexpr uint8_t ENCODER_KLDSCP_DAC1 = 0x15;
inline constexpr uint8_t ENCODER_KLDSCP_DAC2 = 0x16;
inline constexpr uint8_t ENCODER_UNIPHY = 0x1E;      // enum 1 drives link A, enum 2 link B
inline constexpr uint8_t ENCODER_UNIPHY1 = 0x20;
inline constexpr uint8_t ENCODER_UNIPHY2 = 0x21;
// The legacy chips' encoders (families 0..17).
inline constexpr uint8_t ENCODER_LVDS = 0x01;
inline constexpr uint8_t ENCODER_TMDS1 = 0x02;
inline constexpr uint8_t ENCODER_DAC1 = 0x04;   // the primary DAC
inline constexpr uint8_t ENCODER_DAC2 = 0x05;   // the TV DAC (CRT2 and TV out)
inline constexpr uint8_t ENCODER_DVO1 = 0x0B;   // the external TMDS transmitter
inline constexpr uint8_t CONNECTOR_DVI_I = 1;
inline constexpr uint8_t CONNECTOR_DVI_D = 3;
inline constexpr uint8_t CONNECTOR_VGA = 5;
inline constexpr uint8_t CONNECTOR_SVIDEO = 7;
inline constexpr uint8_t CONNECTOR_LVDS = 14;
inline constexpr uint8_t CONNECTOR_HDMI_A = 12;
inline constexpr uint8_t CONNECTOR_DP = 19;
inline constexpr uint8_t CONNECTOR_EDP = 20;

// BIOS device bits of a display path.
inline constexpr uint16_t DEVICE_CRT1 = 0x0001;
inline constexpr uint16_t DEVICE_LCD1 = 0x0002;
inline constexpr uint16_t DEVICE_TV1 = 0x0004;
inline constexpr uint16_t DEVICE_DFP1 = 0x0008;
inline constexpr uint16_t DEVICE_CRT2 = 0x0010;
inline constexpr uint16_t DEVICE_DFP2 = 0x0080;
inline constexpr uint16_t DEVICE_DFP3 = 0x0200;

inline constexpr int8_t NONE = -1;

// One output socket of a board: one display path (connector, encoder,
// device bit), the wires that reach the socket and what is plugged in.
struct board_output {
    const char* name;              // the socket's label, as --monitor names it
    uint32_t connector_type;       // the framework's connector type (DRM_MODE_CONNECTOR_*)
    uint16_t connector_id;         // BIOS connector object id
    uint16_t encoder_id;           // BIOS encoder object id driving the path
    uint16_t device_bit;           // BIOS device bit (the path's device tag)
    int8_t ddc_line;               // the GPU's DDC pad set 0..5 wired to the socket, NONE without
    int8_t hpd_pin;                // hot-plug sense pin 0..5, NONE without
    int8_t aux_channel;            // AUX engine 0..5 on the DDC line's pins (DP sockets), NONE without
    monitor_desc monitor;
    // A DVI-I socket's analog pins: the DAC encoder object driving them and
    // the device bit of that second display path; 0 on a socket without.
    uint16_t dac_encoder_id = 0;
    uint16_t dac_device_bit = 0;
};

// The bus the GPU sits on: a PCI Express board's GPU carries the PCI Express
// capability (and the chip's PCIE register pair), a PCI board's does not.
enum class board_bus : uint8_t { pci, pcie };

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
    std::span<const board_output> outputs;   // in BIOS display-path order
    board_bus bus = board_bus::pcie;
};

std::span<const board> catalogue();
const board& default_board();
// NULL when no board has that name.
const board* find_board(std::string_view name);

// NULL when the board has no output of that name.
const board_output* find_output(const board& b, std::string_view name);
// The EDID bytes of a monitor (one 128-byte block; two for HDMI).
std::vector<uint8_t> monitor_edid(const monitor_desc& m);

// Where a board's parts sit on the machine.
inline constexpr uint8_t GPU_BUS = 1;
inline constexpr uint8_t GPU_SLOT = 0;
inline constexpr uint8_t GPU_DEVFN = 0;          // slot 0, function 0; the audio function is 1
inline constexpr uint8_t ROOT_PORT_DEVFN = 1 << 3;
inline constexpr uint8_t GPU_IRQ_LINE = 11;
inline constexpr uint32_t VGA_SHADOW = 0xC0000;
inline constexpr uint32_t SMBIOS_ENTRY_POINT = 0xF0010;
inline constexpr uint32_t SMBIOS_TABLE = 0xF1000;

// The option ROM of a board: its ATOM BIOS or, on the legacy families, its
// legacy BIOS (sim/bios).
std::vector<uint8_t> board_option_rom(const board& b);
// The SMBIOS structure table and entry point of a board.
smbios_table_builder board_smbios_table(const board& b);
std::vector<uint8_t> board_smbios_entry_point(const board& b, uint32_t table_address = SMBIOS_TABLE);

// The board's outputs as the GPU model is wired to them, with their monitors.
std::vector<gpu::output_config> board_outputs(const board& b);

// Puts the board on the machine: host bridge, root port, the GPU model (with
// its audio function, BARs and option ROM, and its display buses with the
// outputs' monitors on them), VGA shadow and SMBIOS tables.
// The machine owns the model; the reference lives as long as the machine.
gpu::device& install(machine& m, const board& b);

}  // namespace sim::boards
