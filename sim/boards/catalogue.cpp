/*
 * Builds a constant table with one simulated board per chip family, numbered 0 to 61, and gives
 * out rows of it by name. The rows are assembled from the bottom up: monitor presets go into
 * tables of output sockets, and each board row refers to one of those tables through a span, so
 * several boards can share one. A caller gets a board from the catalogue, the default or a name
 * search, then looks for a socket within that board. The tables are constexpr with static storage,
 * so lookups need no set-up call, and the references and pointers they return last as long as the
 * program. Names are the only search keys, so they must stay unique among the boards and within
 * each socket table.
 */
#include <algorithm>

#include "sim/boards/board.h"

#include "framework/drm/modeset/drm_connector.h"

namespace sim::boards {

namespace {

// Scales the VRAM sizes in the board rows, for example 32 * MiB = 0x2000000 for r100 and 256 * MiB
// = 0x10000000 for the largest ones. The product is 32-bit unsigned, as is vram_bytes, so 4095 is
// the highest usable factor: 4096 * MiB would wrap to 0, which is legal unsigned arithmetic and
// stops no build. The size describes a PCI memory BAR, which must be a power of two, and the
// factors used here (32, 64, 128 and 256) keep to that.
constexpr uint32_t MiB = 1u << 20;
// Scales the register aperture of a board, which is also a PCI BAR and so a power of two: 64 * KiB
// = 0x10000 for families 0 to 38, 128 * KiB = 0x20000 for 39 to 51 and 256 * KiB = 0x40000 from 52
// on. The size goes with the family and does not follow from the bar_layout: cedar and tahiti both
// use the southern layout, yet the first has 128 KiB and the second 256 KiB.
constexpr uint32_t KiB = 1u << 10;
// This and the next two constants are SMBIOS chassis type codes. Their values belong to that
// standard, so they can't be renumbered like a private enum, and a new form factor has to take its
// code from the same list. Each board row passes one of them in its identity, between the chassis
// maker's name and the last string.
constexpr uint8_t CHASSIS_DESKTOP = 3;
// The chassis code is picked by hand in each row and is not derived from the product text beside
// it: rv410 is called "Desk 410" and kaveri "Desktop K7", and both rows pass this tower code. Code
// that needs the form factor should therefore read the chassis field and not search the product
// name.
constexpr uint8_t CHASSIS_TOWER = 7;
// Sets only the form factor in the identity; it adds no built-in screen. A panel comes from the
// output table the row refers to: rv350m and rs480 have an LVDS socket there, while redwood, palm,
// turks, bonaire and mullins have an eDP one. The aruba row uses this code with just a DisplayPort
// and an HDMI socket, and hainan uses it with no outputs at all, so a notebook chassis must not be
// taken as proof of a panel.
constexpr uint8_t CHASSIS_NOTEBOOK = 10;

constexpr monitor_desc EMPTY{};
// Pairs the DDC kind with the HDMI EDID, so the socket it is plugged into needs a DDC line on
// which the EEPROM can answer; the HDMI sockets below all have one, and a hot-plug pin too. The
// edid_kind is what makes it a monitor with audio: its EDID takes two 128-byte blocks, 256 bytes
// in all, and the second is the CEA extension. With edid_kind::digital the same socket would hold
// a monitor that declares neither HDMI nor audio.
constexpr monitor_desc HDMI_MONITOR{monitor_kind::ddc, edid_kind::hdmi, "VELMOR HDMI"};
// Used on the DVI-I socket of r600_outputs, which has two ways to drive a monitor: the TMDS
// encoder and the analog pins of a DAC. The digital EDID declares a digital input, so this monitor
// belongs to the TMDS path, tagged DEVICE_DFP1, and not to the DEVICE_CRT2 path beside it. Putting
// an analog monitor on that socket would take a preset with edid_kind::analog. There is no CEA
// extension here, so the EDID is a single 128-byte block.
constexpr monitor_desc DVI_MONITOR{monitor_kind::ddc, edid_kind::digital, "VELMOR DVI"};
constexpr monitor_desc VGA_MONITOR{monitor_kind::ddc, edid_kind::analog, "VELMOR VGA"};
// A DisplayPort sink has its EDID behind the AUX channel, so a socket with this preset must name
// an aux_channel; with NONE there would be no channel for the sink to answer on. The AUX engine
// works on the pins of the DDC line, which is why the DisplayPort rows below give both the same
// number, such as 1, 1, 1 for DDC line, hot-plug pin and AUX channel in cypress_outputs.
constexpr monitor_desc DP_MONITOR{monitor_kind::dp, edid_kind::digital, "VELMOR DP"};
// A DisplayPort monitor with speakers: its EDID's CEA extension declares audio.
constexpr monitor_desc DP_AUDIO_MONITOR{monitor_kind::dp, edid_kind::hdmi, "VELMOR DP AUD"};
// A notebook's eDP panel. It uses the dp kind because eDP is DisplayPort inside the case: the
// panel is a sink on an AUX channel and its EDID is read there. The panel kind would be wrong for
// it, since that one stands for LVDS, where the timing comes from the BIOS. The rows that use this
// preset are marked as built-in by DEVICE_LCD1 and the eDP connector, not by anything in the
// preset itself.
constexpr monitor_desc PANEL{monitor_kind::dp, edid_kind::digital, "VELMOR PANEL"};

// The panel kind takes its timing from the BIOS and needs no EDID to work. Both rows that use it,
// in rv350m_outputs and rs480_outputs, set the DDC line, the hot-plug pin and the AUX channel to
// NONE, so the EDID kind and product name given here have no wire to be read over on those boards.
// They would start to matter on a board whose LVDS socket has a DDC line.
constexpr monitor_desc LVDS_PANEL{monitor_kind::panel, edid_kind::digital, "VELMOR LVDS"};
// A TV has no DDC, so it can be noticed only as a load on the DAC that drives its socket. In
// rv350m_outputs, the one table that uses it, that is ENCODER_DAC2, with DDC line, hot-plug pin
// and AUX channel all NONE. The EDID kind and name fill the descriptor but are not something a
// guest can read from the set.
constexpr monitor_desc TV_SET{monitor_kind::tv, edid_kind::analog, "VELMOR TV"};

// Legacy boards (families 0..17): DDC lines 0..3 are the GPIO DDC registers
// 0x60 (VGA), 0x64 (DVI), 0x68 (MONID) and 0x6C (CRT2), lines 4 and 5 the pad
// sets at 0x198 (LCD) and 0x1A8 (multimedia GPIO). The desktop boards:
// the primary DAC on a VGA socket with a monitor, the internal TMDS on an
// empty DVI-D socket whose hot-plug sense is the flat-panel control's.
constexpr board_output legacy_outputs[] = {
    {"vga", DRM_MODE_CONNECTOR_VGA, connector_object(CONNECTOR_VGA), encoder_object(ENCODER_DAC1),
     DEVICE_CRT1, 0, NONE, NONE, VGA_MONITOR},
    {"dvi", DRM_MODE_CONNECTOR_DVID, connector_object(CONNECTOR_DVI_D), encoder_object(ENCODER_TMDS1),
     DEVICE_DFP1, 1, 0, NONE, EMPTY},
};
// An integrated chip's desktop board: the primary DAC on a VGA socket with
// a monitor.
constexpr board_output igp_outputs[] = {
    {"vga", DRM_MODE_CONNECTOR_VGA, connector_object(CONNECTOR_VGA), encoder_object(ENCODER_DAC1),
     DEVICE_CRT1, 0, NONE, NONE, VGA_MONITOR},
};
// RS300: its VGA socket hangs on the TV DAC's pins.
constexpr board_output rs300_outputs[] = {
    {"vga", DRM_MODE_CONNECTOR_VGA, connector_object(CONNECTOR_VGA), encoder_object(ENCODER_DAC2),
     DEVICE_CRT1, 0, NONE, NONE, VGA_MONITOR},
};
// A notebook: its panel, a VGA socket on the primary DAC, S-video on the TV DAC.
constexpr board_output rv350m_outputs[] = {
    {"lvds", DRM_MODE_CONNECTOR_LVDS, connector_object(CONNECTOR_LVDS), encoder_object(ENCODER_LVDS),
     DEVICE_LCD1, NONE, NONE, NONE, LVDS_PANEL},
    {"vga", DRM_MODE_CONNECTOR_VGA, connector_object(CONNECTOR_VGA), encoder_object(ENCODER_DAC1),
     DEVICE_CRT1, 0, NONE, NONE, VGA_MONITOR},
    {"tv", DRM_MODE_CONNECTOR_SVIDEO, connector_object(CONNECTOR_SVIDEO), encoder_object(ENCODER_DAC2),
     DEVICE_TV1, NONE, NONE, NONE, TV_SET},
};

// The integrated chips of the RS400 group have no primary DAC: the TV DAC
// drives the VGA socket (their BIOS still calls it the first DAC).
constexpr board_output igp_legacy_outputs[] = {
    {"vga", DRM_MODE_CONNECTOR_VGA, connector_object(CONNECTOR_VGA), encoder_object(ENCODER_DAC2),
     DEVICE_CRT1, 0, NONE, NONE, VGA_MONITOR},
    {"dvi", DRM_MODE_CONNECTOR_DVID, connector_object(CONNECTOR_DVI_D), encoder_object(ENCODER_DVO1),
     DEVICE_DFP1, 1, NONE, NONE, EMPTY},
};
// A notebook on such a chip: its panel and the VGA socket.
constexpr board_output rs480_outputs[] = {
    {"lvds", DRM_MODE_CONNECTOR_LVDS, connector_object(CONNECTOR_LVDS), encoder_object(ENCODER_LVDS),
     DEVICE_LCD1, NONE, NONE, NONE, LVDS_PANEL},
    {"vga", DRM_MODE_CONNECTOR_VGA, connector_object(CONNECTOR_VGA), encoder_object(ENCODER_DAC2),
     DEVICE_CRT1, 0, NONE, NONE, VGA_MONITOR},
};

// The DVI-I socket carries DAC B's analog pins beside the TMDS link; DAC A
// drives the VGA socket.
constexpr board_output r600_outputs[] = {
    {"dvi", DRM_MODE_CONNECTOR_DVII, connector_object(CONNECTOR_DVI_I), encoder_object(ENCODER_KLDSCP_TMDS1),
     DEVICE_DFP1, 0, 0, NONE, DVI_MONITOR, encoder_object(ENCODER_KLDSCP_DAC2), DEVICE_CRT2},
    {"vga", DRM_MODE_CONNECTOR_VGA, connector_object(CONNECTOR_VGA), encoder_object(ENCODER_KLDSCP_DAC1),
     DEVICE_CRT1, 1, NONE, NONE, VGA_MONITOR},
};
// The DCE3 boards' outputs (RV620, RV635 and the IGPs): the DAC on the VGA
// socket, the UNIPHY on the HDMI socket.
constexpr board_output rs780_outputs[] = {
    {"vga", DRM_MODE_CONNECTOR_VGA, connector_object(CONNECTOR_VGA), encoder_object(ENCODER_KLDSCP_DAC1),
     DEVICE_CRT1, 0, NONE, NONE, VGA_MONITOR},
    {"hdmi", DRM_MODE_CONNECTOR_HDMIA, connector_object(CONNECTOR_HDMI_A), encoder_object(ENCODER_UNIPHY, 1),
     DEVICE_DFP1, 1, 1, NONE, HDMI_MONITOR},
};
// RV7xx boards: an HDMI socket on the UNIPHY's link A and the DAC on a VGA
// socket (RV770, RV740); the RV730 and RV710 boards have the VGA socket first
// and the HDMI socket on link B.
constexpr board_output rv770_outputs[] = {
    {"hdmi", DRM_MODE_CONNECTOR_HDMIA, connector_object(CONNECTOR_HDMI_A), encoder_object(ENCODER_UNIPHY, 1),
     DEVICE_DFP1, 1, 1, NONE, HDMI_MONITOR},
    {"vga", DRM_MODE_CONNECTOR_VGA, connector_object(CONNECTOR_VGA), encoder_object(ENCODER_KLDSCP_DAC1),
     DEVICE_CRT1, 0, NONE, NONE, VGA_MONITOR},
};
constexpr board_output rv730_outputs[] = {
    {"vga", DRM_MODE_CONNECTOR_VGA, connector_object(CONNECTOR_VGA), encoder_object(ENCODER_KLDSCP_DAC1),
     DEVICE_CRT1, 0, NONE, NONE, VGA_MONITOR},
    {"hdmi", DRM_MODE_CONNECTOR_HDMIA, connector_object(CONNECTOR_HDMI_A), encoder_object(ENCODER_UNIPHY, 2),
     DEVICE_DFP2, 1, 1, NONE, HDMI_MONITOR},
};
// The DVI-I socket carries DAC A's analog pins beside UNIPHY1's link A.
constexpr board_output cypress_outputs[] = {
    {"hdmi", DRM_MODE_CONNECTOR_HDMIA, connector_object(CONNECTOR_HDMI_A), encoder_object(ENCODER_UNIPHY, 1),
     DEVICE_DFP1, 0, 0, NONE, HDMI_MONITOR},
    {"dp", DRM_MODE_CONNECTOR_DisplayPort, connector_object(CONNECTOR_DP), encoder_object(ENCODER_UNIPHY, 2),
     DEVICE_DFP2, 1, 1, 1, DP_MONITOR},
    {"dvi", DRM_MODE_CONNECTOR_DVII, connector_object(CONNECTOR_DVI_I), encoder_object(ENCODER_UNIPHY1, 1),
     DEVICE_DFP3, 2, 2, NONE, EMPTY, encoder_object(ENCODER_KLDSCP_DAC1), DEVICE_CRT1},
};
// An integrated Evergreen: a DisplayPort socket with a monitor that takes
// audio, and the DAC on a VGA socket.
constexpr board_output sumo_outputs[] = {
    {"dp", DRM_MODE_CONNECTOR_DisplayPort, connector_object(CONNECTOR_DP), encoder_object(ENCODER_UNIPHY, 1),
     DEVICE_DFP1, 0, 0, 0, DP_AUDIO_MONITOR},
    {"vga", DRM_MODE_CONNECTOR_VGA, connector_object(CONNECTOR_VGA), encoder_object(ENCODER_KLDSCP_DAC1),
     DEVICE_CRT1, 1, NONE, NONE, VGA_MONITOR},
};
// A notebook's Evergreen: its eDP panel on UNIPHY's link A, an HDMI socket
// on link B.
constexpr board_output evergreen_notebook_outputs[] = {
    {"edp", DRM_MODE_CONNECTOR_eDP, connector_object(CONNECTOR_EDP), encoder_object(ENCODER_UNIPHY, 1),
     DEVICE_LCD1, 0, 0, 0, PANEL},
    {"hdmi", DRM_MODE_CONNECTOR_HDMIA, connector_object(CONNECTOR_HDMI_A), encoder_object(ENCODER_UNIPHY, 2),
     DEVICE_DFP1, 1, 1, NONE, HDMI_MONITOR},
};
// An integrated DCE6.1 chip: a DisplayPort socket on UNIPHY's link A and an
// HDMI socket on its link B, each with a monitor.
constexpr board_output aruba_outputs[] = {
    {"dp", DRM_MODE_CONNECTOR_DisplayPort, connector_object(CONNECTOR_DP), encoder_object(ENCODER_UNIPHY, 1),
     DEVICE_DFP1, 0, 0, 0, DP_MONITOR},
    {"hdmi", DRM_MODE_CONNECTOR_HDMIA, connector_object(CONNECTOR_HDMI_A), encoder_object(ENCODER_UNIPHY, 2),
     DEVICE_DFP2, 1, 1, NONE, HDMI_MONITOR},
};
// The DVI-I socket carries DAC A's analog pins beside UNIPHY1's link A.
constexpr board_output tahiti_outputs[] = {
    {"dp", DRM_MODE_CONNECTOR_DisplayPort, connector_object(CONNECTOR_DP), encoder_object(ENCODER_UNIPHY, 1),
     DEVICE_DFP1, 0, 0, 0, DP_MONITOR},
    {"hdmi", DRM_MODE_CONNECTOR_HDMIA, connector_object(CONNECTOR_HDMI_A), encoder_object(ENCODER_UNIPHY, 2),
     DEVICE_DFP2, 1, 1, NONE, HDMI_MONITOR},
    {"dvi", DRM_MODE_CONNECTOR_DVII, connector_object(CONNECTOR_DVI_I), encoder_object(ENCODER_UNIPHY1, 1),
     DEVICE_DFP3, 2, 2, NONE, EMPTY, encoder_object(ENCODER_KLDSCP_DAC1), DEVICE_CRT1},
};
// Three digital sockets on two transmitters: UNIPHY link A (0x211E) for the panel, its link B
// (0x221E) for HDMI and UNIPHY1 link A (0x2120) for DisplayPort. The panel takes DEVICE_LCD1, so
// the external sockets start at DEVICE_DFP1. Each socket has its own pad set 0, 1 or 2, and only
// the two DisplayPort types name an AUX channel. connector_object gives enum id 1 by default,
// which is enough while a board has one socket of each type; a second HDMI socket would need enum
// id 2, or both would have the id 0x310C.
constexpr board_output bonaire_outputs[] = {
    {"edp", DRM_MODE_CONNECTOR_eDP, connector_object(CONNECTOR_EDP), encoder_object(ENCODER_UNIPHY, 1),
     DEVICE_LCD1, 0, 0, 0, PANEL},
    {"hdmi", DRM_MODE_CONNECTOR_HDMIA, connector_object(CONNECTOR_HDMI_A), encoder_object(ENCODER_UNIPHY, 2),
     DEVICE_DFP1, 1, 1, NONE, HDMI_MONITOR},
    {"dp", DRM_MODE_CONNECTOR_DisplayPort, connector_object(CONNECTOR_DP), encoder_object(ENCODER_UNIPHY1, 1),
     DEVICE_DFP2, 2, 2, 2, DP_MONITOR},
};

// An integrated DCE8 chip: a DisplayPort socket on UNIPHY's link A and an
// HDMI socket on its link B, each with a monitor.
constexpr board_output kaveri_outputs[] = {
    {"dp", DRM_MODE_CONNECTOR_DisplayPort, connector_object(CONNECTOR_DP), encoder_object(ENCODER_UNIPHY, 1),
     DEVICE_DFP1, 0, 0, 0, DP_MONITOR},
    {"hdmi", DRM_MODE_CONNECTOR_HDMIA, connector_object(CONNECTOR_HDMI_A), encoder_object(ENCODER_UNIPHY, 2),
     DEVICE_DFP2, 1, 1, NONE, HDMI_MONITOR},
};

// A notebook's integrated DCE8.3 chip with two CRTCs: its eDP panel on
// UNIPHY's link A and an HDMI socket on its link B.
constexpr board_output mullins_outputs[] = {
    {"edp", DRM_MODE_CONNECTOR_eDP, connector_object(CONNECTOR_EDP), encoder_object(ENCODER_UNIPHY, 1),
     DEVICE_LCD1, 0, 0, 0, PANEL},
    {"hdmi", DRM_MODE_CONNECTOR_HDMIA, connector_object(CONNECTOR_HDMI_A), encoder_object(ENCODER_UNIPHY, 2),
     DEVICE_DFP1, 1, 1, NONE, HDMI_MONITOR},
};

// One row per family, in family order. The initializers are positional, so a field added to the
// middle of struct board shifts every row, and two swapped 16-bit ids, such as subsystem vendor
// and device, still compile. Fields with defaults belong at the end, like bus: rows that leave it
// out, such as rs600, get pcie, so a PCI board must say so. The name is the search key and must be
// new for each row. Output tables can be shared only when order, encoders, pads and plugged-in
// monitors all agree; an edit to a shared one changes every board that uses it.
constexpr board boards[] = {
    {"r100", "R100 (family 0), legacy DMI 2.1 tables only", 0x5144, 0x00, 0x1002, 0x0008, 0, bar_layout::legacy,
     32 * MiB, 64 * KiB, false, smbios_layout::legacy_dmi, {2, 1, 0},
     {"Quarrel Firmware", "Q1.05", "03/14/2001", "Ostrander Computing", "Desk 100", "A", "OC-100-0001",
      {0}, "Ostrander Computing", "OB-100", "1.0", "Ostrander Computing", CHASSIS_DESKTOP, "velmor r100"},
     legacy_outputs, board_bus::pci},
    {"rv100", "RV100 (family 1, no TCL, 32 MiB DDR memory, 64-bit) on PCI, legacy DMI 2.1 tables only",
     0x5159, 0x00, 0x1002, 0x0010, 1, bar_layout::legacy,
     32 * MiB, 64 * KiB, false, smbios_layout::legacy_dmi, {2, 1, 0},
     {"Quarrel Firmware", "Q1.08", "06/18/2001", "Ostrander Computing", "Desk 110", "A", "OC-110-0004",
      {0}, "Ostrander Computing", "OB-110", "1.0", "Ostrander Computing", CHASSIS_DESKTOP, "velmor rv100"},
     legacy_outputs, board_bus::pci},
    {"rs100", "RS100 (family 2, integrated, no TCL, 32 MiB UMA carve-out), legacy DMI 2.1 tables only",
     0x4136, 0x00, 0x1002, 0x4136, 2, bar_layout::legacy,
     32 * MiB, 64 * KiB, false, smbios_layout::legacy_dmi, {2, 1, 0},
     {"Quarrel Firmware", "Q1.12", "02/11/2002", "Fennick Home Computers", "Compact 320", "A", "FH-320-0012",
      {0}, "Fennick Home Computers", "FH-RS100", "1.0", "Fennick Home Computers", CHASSIS_DESKTOP, "velmor rs100"},
     igp_outputs, board_bus::pci},
    {"rv200", "RV200 (family 3, 64 MiB DDR memory, 128-bit) on PCI, legacy DMI 2.1 tables only",
     0x5157, 0x00, 0x1002, 0x0030, 3, bar_layout::legacy,
     64 * MiB, 64 * KiB, false, smbios_layout::legacy_dmi, {2, 1, 0},
     {"Quarrel Firmware", "Q1.15", "08/27/2001", "Ostrander Computing", "Desk 175", "A", "OC-175-0009",
      {0}, "Ostrander Computing", "OB-175", "1.0", "Ostrander Computing", CHASSIS_DESKTOP, "velmor rv200"},
     legacy_outputs, board_bus::pci},
    {"rs200", "RS200 (family 4, integrated, 32 MiB UMA carve-out), legacy DMI 2.1 tables only",
     0x4137, 0x00, 0x1002, 0x4137, 4, bar_layout::legacy,
     32 * MiB, 64 * KiB, false, smbios_layout::legacy_dmi, {2, 1, 0},
     {"Quarrel Firmware", "Q1.19", "07/09/2002", "Fennick Home Computers", "Compact 340", "A", "FH-340-0031",
      {0}, "Fennick Home Computers", "FH-RS200", "1.0", "Fennick Home Computers", CHASSIS_DESKTOP, "velmor rs200"},
     igp_outputs, board_bus::pci},
    {"r200", "R200 (family 5) on PCI, legacy DMI 2.1 tables only", 0x514C, 0x00, 0x1002, 0x0040, 5,
     bar_layout::legacy, 64 * MiB, 64 * KiB, false, smbios_layout::legacy_dmi, {2, 1, 0},
     {"Quarrel Firmware", "Q1.22", "09/03/2001", "Ostrander Computing", "Desk 200", "A", "OC-200-0017",
      {0}, "Ostrander Computing", "OB-200", "1.0", "Ostrander Computing", CHASSIS_DESKTOP, "velmor r200"},
     legacy_outputs, board_bus::pci},
    {"rv250", "RV250 (family 6, 64 MiB DDR memory, 128-bit) on PCI, legacy DMI 2.1 tables only",
     0x4966, 0x00, 0x1002, 0x0060, 6, bar_layout::legacy,
     64 * MiB, 64 * KiB, false, smbios_layout::legacy_dmi, {2, 1, 0},
     {"Quarrel Firmware", "Q1.31", "08/05/2002", "Ostrander Computing", "Desk 250", "A", "OC-250-0021",
      {0}, "Ostrander Computing", "OB-250", "1.0", "Ostrander Computing", CHASSIS_DESKTOP, "velmor rv250"},
     legacy_outputs, board_bus::pci},
    {"rs300", "RS300 (family 7, integrated, 64 MiB UMA carve-out), SMBIOS 2.3 tables",
     0x5834, 0x00, 0x1002, 0x5834, 7, bar_layout::legacy, 64 * MiB, 64 * KiB, false, smbios_layout::smbios2, {2, 3, 0},
     {"Quarrel Firmware", "Q1.44", "04/22/2003", "Fennick Home Computers", "Compact 307", "A", "FH-307-0044",
      {0x58, 0x34, 0x30, 0x30, 0x00, 0x07, 0x17, 0x27, 0x37, 0x47, 0x57, 0x67, 0x77, 0x87, 0x97, 0xA7},
      "Fennick Home Computers", "FH-RS300", "1.0", "Fennick Home Computers", CHASSIS_DESKTOP, "velmor rs300"},
     rs300_outputs, board_bus::pci},
    {"rv280", "RV280 (family 8, 128 MiB DDR memory, 128-bit) on PCI, SMBIOS 2.3 tables",
     0x5960, 0x00, 0x1002, 0x0280, 8, bar_layout::legacy, 128 * MiB, 64 * KiB, false, smbios_layout::smbios2, {2, 3, 0},
     {"Quarrel Firmware", "Q1.47", "05/30/2003", "Halvard & Sons", "Desk 280", "A", "HS-280-0008",
      {0x28, 0x30, 0x59, 0x60, 0x08, 0x18, 0x28, 0x38, 0x48, 0x58, 0x68, 0x78, 0x88, 0x98, 0xA8, 0xB8},
      "Halvard & Sons", "HS-RV280", "1.0", "Halvard & Sons", CHASSIS_DESKTOP, "velmor rv280"},
     legacy_outputs, board_bus::pci},
    {"r300", "R300 (family 9) on PCI, SMBIOS 2.3 tables", 0x4E44, 0x00, 0x1002, 0x0300, 9, bar_layout::legacy,
     128 * MiB, 64 * KiB, false, smbios_layout::smbios2, {2, 3, 0},
     {"Quarrel Firmware", "Q1.40", "10/21/2002", "Brightwater Systems", "Tower 300", "A2", "BW-300-0005",
      {0x30, 0x30, 0x52, 0x42, 0x57, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA},
      "Brightwater Systems", "BW-R300", "1.0", "Brightwater Systems", CHASSIS_TOWER, "velmor r300"},
     legacy_outputs, board_bus::pci},
    {"r350", "R350 (family 10, 128 MiB DDR memory, 256-bit) on PCI, SMBIOS 2.3 tables",
     0x4E48, 0x00, 0x1002, 0x0350, 10, bar_layout::legacy,
     128 * MiB, 64 * KiB, false, smbios_layout::smbios2, {2, 3, 0},
     {"Quarrel Firmware", "Q1.52", "06/12/2003", "Brightwater Systems", "Tower 350", "A", "BW-350-0010",
      {0x33, 0x35, 0x30, 0x42, 0x57, 0x00, 0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87, 0x98, 0xA9},
      "Brightwater Systems", "BW-R350", "1.0", "Brightwater Systems", CHASSIS_TOWER, "velmor r350"},
     legacy_outputs, board_bus::pci},
    {"rv350m", "RV350 mobility (family 11), notebook, legacy DMI 2.3 tables", 0x4E50, 0x00, 0x1002, 0x4E50, 11,
     bar_layout::legacy, 64 * MiB, 64 * KiB, false, smbios_layout::legacy_dmi, {2, 3, 0},
     {"Quarrel Firmware", "Q1.62", "09/30/2003", "Marrow Devices", "Notebook M35", "A", "MD-M35-0135",
      {0}, "Marrow Devices", "MD-M35", "1.0", "Marrow Devices", CHASSIS_NOTEBOOK, "velmor rv350m"},
     rv350m_outputs, board_bus::pci},
    {"rv380", "RV380 (family 12) on PCI Express, SMBIOS 2.3 tables", 0x5B60, 0x00, 0x1002, 0x0380, 12,
     bar_layout::legacy, 128 * MiB, 64 * KiB, false, smbios_layout::smbios2, {2, 3, 0},
     {"Quarrel Firmware", "Q1.71", "05/11/2004", "Halvard & Sons", "Workstation X3", "B", "HS-X3-0380",
      {0x38, 0x30, 0x56, 0x52, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B},
      "Halvard & Sons", "HS-RV380", "1.0", "Halvard & Sons", CHASSIS_TOWER, "velmor rv380"},
     legacy_outputs, board_bus::pcie},
    {"r420", "R420 (family 13) on PCI with a legacy BIOS, SMBIOS 2.3 tables", 0x4A48, 0x00, 0x1002, 0x4A48, 13,
     bar_layout::legacy, 128 * MiB, 64 * KiB, false, smbios_layout::smbios2, {2, 3, 0},
     {"Quarrel Firmware", "Q1.78", "06/08/2004", "Ostrander Computing", "Desk 420", "A", "OC-420-0013",
      {0x42, 0x30, 0x4A, 0x48, 0x13, 0x24, 0x35, 0x46, 0x57, 0x68, 0x79, 0x8A, 0x9B, 0xAC, 0xBD, 0xCE},
      "Ostrander Computing", "OB-R420", "1.0", "Ostrander Computing", CHASSIS_DESKTOP, "velmor r420"},
     legacy_outputs, board_bus::pci},
    {"r423", "R423 (family 14) on PCI Express with an ATOM BIOS, SMBIOS 2.3 tables", 0x5548, 0x00,
     0x1002, 0x0420, 14, bar_layout::legacy, 128 * MiB, 64 * KiB, true, smbios_layout::smbios2, {2, 3, 0},
     {"Quarrel Firmware", "Q1.80", "09/14/2004", "Brightwater Systems", "Tower 423", "A1", "BW-423-0023",
      {0x42, 0x30, 0x55, 0x48, 0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87, 0x98, 0xA9, 0xBA, 0xCB},
      "Brightwater Systems", "BW-R423", "1.0", "Brightwater Systems", CHASSIS_TOWER, "velmor r423"},
     legacy_outputs, board_bus::pcie},
    {"rv410", "RV410 (family 15) on PCI Express with a legacy BIOS, SMBIOS 2.3 tables", 0x5E48, 0x00, 0x1002,
     0x0410, 15, bar_layout::legacy, 128 * MiB, 64 * KiB, false, smbios_layout::smbios2, {2, 3, 0},
     {"Quarrel Firmware", "Q1.83", "12/01/2004", "Halvard & Sons", "Desk 410", "A", "HS-410-0015",
      {0x41, 0x0A, 0x5E, 0x48, 0x15, 0x26, 0x37, 0x48, 0x59, 0x6A, 0x7B, 0x8C, 0x9D, 0xAE, 0xBF, 0xC0},
      "Halvard & Sons", "HS-RV410", "1.0", "Halvard & Sons", CHASSIS_TOWER, "velmor rv410"},
     legacy_outputs, board_bus::pcie},
    // The integrated chips of the RS400 group sit on the PCI side of their
    // northbridge and reach system memory through its GART.
    {"rs400", "RS400 (family 16, integrated, UMA memory, IGP GART) with a legacy BIOS, SMBIOS 2.3 tables", 0x5A41,
     0x00, 0x1002, 0x5A41, 16, bar_layout::legacy, 64 * MiB, 64 * KiB, false, smbios_layout::smbios2, {2, 3, 0},
     {"Quarrel Firmware", "Q1.85", "03/02/2005", "Fennick Home Computers", "Compact 400", "A", "FH-400-0008",
      {0x40, 0x0A, 0x5A, 0x41, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C},
      "Fennick Home Computers", "FH-RS400", "1.0", "Fennick Home Computers", CHASSIS_DESKTOP, "velmor rs400"},
     igp_legacy_outputs, board_bus::pci},
    {"rs480", "RS480 mobility (family 17, integrated, UMA memory, IGP GART), notebook, legacy BIOS, SMBIOS 2.3 tables",
     0x5954, 0x00, 0x1002, 0x5954, 17, bar_layout::legacy, 64 * MiB, 64 * KiB, false, smbios_layout::smbios2,
     {2, 3, 0},
     {"Quarrel Firmware", "Q1.88", "07/19/2005", "Marrow Devices", "Notebook M48", "A", "MD-M48-0017",
      {0x48, 0x0A, 0x59, 0x54, 0x17, 0x28, 0x39, 0x4A, 0x5B, 0x6C, 0x7D, 0x8E, 0x9F, 0xA0, 0xB1, 0xC2},
      "Marrow Devices", "MD-M48", "1.0", "Marrow Devices", CHASSIS_NOTEBOOK, "velmor rs480"},
     rs480_outputs, board_bus::pci},
    {"rs600", "RS600 (family 18, integrated, UMA memory), SMBIOS 2.4 tables", 0x7941, 0x00, 0x1002, 0x0A60, 18,
     bar_layout::r600, 64 * MiB, 64 * KiB, true, smbios_layout::smbios2, {2, 4, 0},
     {"Quarrel Firmware", "Q2.02", "03/05/2007", "Fennick Home Computers", "Compact 600", "A1", "FH-600-0107",
      {0x60, 0x0A, 0x79, 0x41, 0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87, 0x98, 0xA9, 0xBA, 0xCB},
      "Fennick Home Computers", "FH-RS600", "1.0", "Fennick Home Computers", CHASSIS_DESKTOP, "velmor rs600"},
     r600_outputs},
    {"rs690", "RS690 (family 19, integrated, UMA memory, no sideport), SMBIOS 2.4 tables", 0x791E, 0x00, 0x1002,
     0x0690, 19, bar_layout::r600, 64 * MiB, 64 * KiB, true, smbios_layout::smbios2, {2, 4, 0},
     {"Quarrel Firmware", "Q2.52", "04/16/2007", "Fennick Home Computers", "Compact 690", "A1", "FH-690-0207",
      {0x69, 0x0E, 0x79, 0x1E, 0x01, 0x12, 0x23, 0x34, 0x45, 0x56, 0x67, 0x78, 0x89, 0x9A, 0xAB, 0xBC},
      "Fennick Home Computers", "FH-RS690", "1.0", "Fennick Home Computers", CHASSIS_DESKTOP, "velmor rs690"},
     r600_outputs, board_bus::pci},
    {"rs740", "RS740 (family 20, integrated, UMA memory, IGP GART), SMBIOS 2.4 tables", 0x796C, 0x00, 0x1002,
     0x0740, 20, bar_layout::r600, 64 * MiB, 64 * KiB, true, smbios_layout::smbios2, {2, 4, 0},
     {"Quarrel Firmware", "Q2.60", "11/06/2007", "Fennick Home Computers", "Compact 740", "A1", "FH-740-0220",
      {0x74, 0x0A, 0x79, 0x6C, 0x20, 0x31, 0x42, 0x53, 0x64, 0x75, 0x86, 0x97, 0xA8, 0xB9, 0xCA, 0xDB},
      "Fennick Home Computers", "FH-RS740", "1.0", "Fennick Home Computers", CHASSIS_DESKTOP, "velmor rs740"},
     r600_outputs, board_bus::pci},
    {"rv515", "RV515 (family 21) on PCI Express, SMBIOS 2.4 tables", 0x7146, 0x00, 0x1002, 0x0515, 21,
     bar_layout::legacy, 128 * MiB, 64 * KiB, true, smbios_layout::smbios2, {2, 4, 0},
     {"Quarrel Firmware", "Q1.90", "03/02/2006", "Halvard & Sons", "Desk 515", "A1", "HS-515-0021",
      {0x15, 0x05, 0x21, 0x06, 0x98, 0xBA, 0xDC, 0xFE, 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0x15},
      "Halvard & Sons", "HS-RV515", "1.0", "Halvard & Sons", CHASSIS_TOWER, "velmor rv515"},
     r600_outputs},
    {"r520", "R520 (family 22) on PCI Express, GDDR3 memory, SMBIOS 2.4 tables", 0x7100, 0x00, 0x1002, 0x0520, 22,
     bar_layout::legacy, 256 * MiB, 64 * KiB, true, smbios_layout::smbios2, {2, 4, 0},
     {"Quarrel Firmware", "Q1.92", "10/05/2005", "Brightwater Systems", "Tower 520", "A1", "BW-520-0022",
      {0x52, 0x20, 0x71, 0x00, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD},
      "Brightwater Systems", "BW-R520", "1.0", "Brightwater Systems", CHASSIS_TOWER, "velmor r520"},
     r600_outputs},
    {"rv530", "RV530 (family 23) on PCI Express, GDDR3 memory, SMBIOS 2.4 tables", 0x71C0, 0x00, 0x1002, 0x0530, 23,
     bar_layout::legacy, 256 * MiB, 64 * KiB, true, smbios_layout::smbios2, {2, 4, 0},
     {"Quarrel Firmware", "Q1.93", "01/16/2006", "Halvard & Sons", "Desk 530", "A1", "HS-530-0023",
      {0x53, 0x30, 0x71, 0xC0, 0x23, 0x34, 0x45, 0x56, 0x67, 0x78, 0x89, 0x9A, 0xAB, 0xBC, 0xCD, 0xDE},
      "Halvard & Sons", "HS-RV530", "1.0", "Halvard & Sons", CHASSIS_DESKTOP, "velmor rv530"},
     r600_outputs},
    {"rv560", "RV560 (family 24) on PCI Express, GDDR3 memory, SMBIOS 2.4 tables", 0x7281, 0x00, 0x1002, 0x0560, 24,
     bar_layout::legacy, 256 * MiB, 64 * KiB, true, smbios_layout::smbios2, {2, 4, 0},
     {"Quarrel Firmware", "Q1.96", "08/21/2006", "Halvard & Sons", "Desk 560", "A1", "HS-560-0024",
      {0x56, 0x60, 0x72, 0x81, 0x24, 0x35, 0x46, 0x57, 0x68, 0x79, 0x8A, 0x9B, 0xAC, 0xBD, 0xCE, 0xDF},
      "Halvard & Sons", "HS-RV560", "1.0", "Halvard & Sons", CHASSIS_DESKTOP, "velmor rv560"},
     r600_outputs},
    {"rv570", "RV570 (family 25) on PCI Express, GDDR3 memory, SMBIOS 2.4 tables", 0x7280, 0x00, 0x1002, 0x0570, 25,
     bar_layout::legacy, 256 * MiB, 64 * KiB, true, smbios_layout::smbios2, {2, 4, 0},
     {"Quarrel Firmware", "Q1.97", "10/17/2006", "Brightwater Systems", "Tower 570", "A1", "BW-570-0025",
      {0x57, 0x70, 0x72, 0x80, 0x25, 0x36, 0x47, 0x58, 0x69, 0x7A, 0x8B, 0x9C, 0xAD, 0xBE, 0xCF, 0xD0},
      "Brightwater Systems", "BW-RV570", "1.0", "Brightwater Systems", CHASSIS_TOWER, "velmor rv570"},
     r600_outputs},
    {"r580", "R580 (family 26) on PCI Express, GDDR3 memory, SMBIOS 2.4 tables", 0x7240, 0x00, 0x1002, 0x0580, 26,
     bar_layout::legacy, 256 * MiB, 64 * KiB, true, smbios_layout::smbios2, {2, 4, 0},
     {"Quarrel Firmware", "Q1.95", "01/24/2006", "Brightwater Systems", "Tower 580", "A1", "BW-580-0026",
      {0x58, 0x80, 0x72, 0x40, 0x26, 0x37, 0x48, 0x59, 0x6A, 0x7B, 0x8C, 0x9D, 0xAE, 0xBF, 0xC0, 0xD1},
      "Brightwater Systems", "BW-R580", "1.0", "Brightwater Systems", CHASSIS_TOWER, "velmor r580"},
     r600_outputs},
    {"r600", "R600 (family 27), SMBIOS 2.4 tables", 0x9400, 0x00, 0x1002, 0x0B00, 27, bar_layout::r600, 128 * MiB,
     64 * KiB, true, smbios_layout::smbios2, {2, 4, 0},
     {"Quarrel Firmware", "Q2.10", "06/01/2007", "Brightwater Systems", "Tower 600", "B2", "BW-600-0042",
      {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE, 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF},
      "Brightwater Systems", "BW-R600", "2.0", "Brightwater Systems", CHASSIS_TOWER, "velmor r600"},
     r600_outputs},
    {"rv610", "RV610 (family 28, 256 MiB DDR2 memory), SMBIOS 2.4 tables", 0x94C3, 0x00, 0x1002, 0x0B28, 28,
     bar_layout::r600, 256 * MiB, 64 * KiB, true, smbios_layout::smbios2, {2, 4, 0},
     {"Quarrel Firmware", "Q2.14", "07/23/2007", "Halvard & Sons", "Desk 610", "A1", "HS-610-0028",
      {0x61, 0x0A, 0x94, 0xC3, 0x28, 0x39, 0x4A, 0x5B, 0x6C, 0x7D, 0x8E, 0x9F, 0xA0, 0xB1, 0xC2, 0xD3},
      "Halvard & Sons", "HS-RV610", "1.0", "Halvard & Sons", CHASSIS_DESKTOP, "velmor rv610"},
     r600_outputs},
    {"rv630", "RV630 (family 29, 256 MiB GDDR3 memory), SMBIOS 2.4 tables", 0x9589, 0x00, 0x1002, 0x0B29, 29,
     bar_layout::r600, 256 * MiB, 64 * KiB, true, smbios_layout::smbios2, {2, 4, 0},
     {"Quarrel Firmware", "Q2.16", "08/06/2007", "Brightwater Systems", "Tower 630", "B1", "BW-630-0029",
      {0x63, 0x0A, 0x95, 0x89, 0x29, 0x3A, 0x4B, 0x5C, 0x6D, 0x7E, 0x8F, 0x90, 0xA1, 0xB2, 0xC3, 0xD4},
      "Brightwater Systems", "BW-RV630", "1.0", "Brightwater Systems", CHASSIS_TOWER, "velmor rv630"},
     r600_outputs},
    {"rv670", "RV670 (family 30), SMBIOS 2.5 tables", 0x9501, 0x00, 0x1002, 0x0B10, 30, bar_layout::r600, 256 * MiB,
     64 * KiB, true, smbios_layout::smbios2, {2, 5, 0},
     {"Quarrel Firmware", "Q2.31", "11/19/2007", "Brightwater Systems", "Tower 670", "B3", "BW-670-0118",
      {0x67, 0x0A, 0x95, 0x01, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC},
      "Brightwater Systems", "BW-RV670", "2.1", "Brightwater Systems", CHASSIS_TOWER, "velmor rv670"},
     r600_outputs},
    {"rv620", "RV620 (family 31, 256 MiB DDR2 memory), SMBIOS 2.5 tables", 0x95C5, 0x00, 0x1002, 0x0B31, 31,
     bar_layout::r600, 256 * MiB, 64 * KiB, true, smbios_layout::smbios2, {2, 5, 0},
     {"Quarrel Firmware", "Q2.40", "01/22/2008", "Fennick Home Computers", "Compact 620", "A2", "FH-620-0031",
      {0x62, 0x0A, 0x95, 0xC5, 0x31, 0x42, 0x53, 0x64, 0x75, 0x86, 0x97, 0xA8, 0xB9, 0xCA, 0xDB, 0xEC},
      "Fennick Home Computers", "FH-RV620", "1.0", "Fennick Home Computers", CHASSIS_DESKTOP, "velmor rv620"},
     rs780_outputs},
    {"rv635", "RV635 (family 32, 256 MiB GDDR3 memory), SMBIOS 2.5 tables", 0x9598, 0x00, 0x1002, 0x0B32, 32,
     bar_layout::r600, 256 * MiB, 64 * KiB, true, smbios_layout::smbios2, {2, 5, 0},
     {"Quarrel Firmware", "Q2.42", "02/11/2008", "Halvard & Sons", "Desk 635", "B1", "HS-635-0032",
      {0x63, 0x5A, 0x95, 0x98, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87, 0x98, 0xA9, 0xBA, 0xCB, 0xDC, 0xED},
      "Halvard & Sons", "HS-RV635", "1.0", "Halvard & Sons", CHASSIS_TOWER, "velmor rv635"},
     rs780_outputs},
    {"rs780", "RS780 (family 33, integrated, UMA memory), SMBIOS 2.5 tables", 0x9610, 0x00, 0x1002, 0x0C00, 33,
     bar_layout::r600, 64 * MiB, 64 * KiB, true, smbios_layout::smbios2, {2, 5, 0},
     {"Quarrel Firmware", "Q3.04", "08/12/2008", "Fennick Home Computers", "Compact 780", "A1", "FH-780-0311",
      {0x78, 0x0A, 0x13, 0x2B, 0x3C, 0x4D, 0x5E, 0x6F, 0x70, 0x81, 0x92, 0xA3, 0xB4, 0xC5, 0xD6, 0xE7},
      "Fennick Home Computers", "FH-RS780", "1.1", "Fennick Home Computers", CHASSIS_DESKTOP, "velmor rs780"},
     rs780_outputs},
    {"rs880", "RS880 (family 34, integrated, 128 MiB UMA carve-out), SMBIOS 2.6 tables", 0x9710, 0x00, 0x1002,
     0x0C34, 34, bar_layout::r600, 128 * MiB, 64 * KiB, true, smbios_layout::smbios2, {2, 6, 0},
     {"Quarrel Firmware", "Q3.31", "09/09/2009", "Fennick Home Computers", "Compact 880", "A2", "FH-880-0334",
      {0x88, 0x0A, 0x97, 0x10, 0x34, 0x45, 0x56, 0x67, 0x78, 0x89, 0x9A, 0xAB, 0xBC, 0xCD, 0xDE, 0xEF},
      "Fennick Home Computers", "FH-RS880", "1.0", "Fennick Home Computers", CHASSIS_DESKTOP, "velmor rs880"},
     rs780_outputs},
    {"rv770", "RV770 (family 35, GDDR5 memory), SMBIOS 2.5 tables", 0x9440, 0x00, 0x1002, 0x0D20, 35,
     bar_layout::r600, 256 * MiB, 64 * KiB, true, smbios_layout::smbios2, {2, 5, 0},
     {"Quarrel Firmware", "Q3.20", "07/02/2008", "Brightwater Systems", "Tower 770", "C1", "BW-770-0117",
      {0x77, 0x70, 0x94, 0x40, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0, 0x0F, 0x1E, 0x2D, 0x3C},
      "Brightwater Systems", "BW-RV770", "1.3", "Brightwater Systems", CHASSIS_TOWER, "velmor rv770"},
     rv770_outputs},
    {"rv730", "RV730 (family 36, GDDR3 memory), SMBIOS 2.5 tables", 0x9490, 0x00, 0x1002, 0x0D30, 36,
     bar_layout::r600, 256 * MiB, 64 * KiB, true, smbios_layout::smbios2, {2, 5, 0},
     {"Quarrel Firmware", "Q3.22", "10/15/2008", "Halvard & Sons", "Desk 730", "A2", "HS-730-0204",
      {0x73, 0x09, 0x49, 0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F, 0x60, 0x71, 0x82, 0x93, 0xA4, 0xB5, 0xC6},
      "Halvard & Sons", "HS-RV730", "1.0", "Halvard & Sons", CHASSIS_DESKTOP, "velmor rv730"},
     rv730_outputs},
    {"rv710", "RV710 (family 37, 256 MiB DDR3 memory), SMBIOS 2.5 tables", 0x9540, 0x00, 0x1002, 0x0D37, 37,
     bar_layout::r600, 256 * MiB, 64 * KiB, true, smbios_layout::smbios2, {2, 5, 0},
     {"Quarrel Firmware", "Q3.26", "11/04/2008", "Fennick Home Computers", "Compact 710", "A1", "FH-710-0037",
      {0x71, 0x0A, 0x95, 0x40, 0x37, 0x48, 0x59, 0x6A, 0x7B, 0x8C, 0x9D, 0xAE, 0xBF, 0xC0, 0xD1, 0xE2},
      "Fennick Home Computers", "FH-RV710", "1.0", "Fennick Home Computers", CHASSIS_DESKTOP, "velmor rv710"},
     rv730_outputs},
    {"rv740", "RV740 (family 38, 256 MiB GDDR5 memory), SMBIOS 2.5 tables", 0x94B3, 0x00, 0x1002, 0x0D38, 38,
     bar_layout::r600, 256 * MiB, 64 * KiB, true, smbios_layout::smbios2, {2, 5, 0},
     {"Quarrel Firmware", "Q3.34", "04/28/2009", "Brightwater Systems", "Tower 740", "A1", "BW-740-0038",
      {0x74, 0x0A, 0x94, 0xB3, 0x38, 0x49, 0x5A, 0x6B, 0x7C, 0x8D, 0x9E, 0xAF, 0xB0, 0xC1, 0xD2, 0xE3},
      "Brightwater Systems", "BW-RV740", "1.0", "Brightwater Systems", CHASSIS_TOWER, "velmor rv740"},
     rv770_outputs},
    {"cedar", "CEDAR (family 39, DDR3 memory), SMBIOS 2.7 tables", 0x68F9, 0x00, 0x1002, 0x0B39, 39,
     bar_layout::southern, 128 * MiB, 128 * KiB, true, smbios_layout::smbios2, {2, 7, 0},
     {"Quarrel Firmware", "Q4.05", "02/04/2010", "Halvard & Sons", "Desk E4", "A", "HS-E4-0039",
      {0x43, 0x45, 0x44, 0x41, 0x52, 0x39, 0x68, 0xF9, 0x01, 0x12, 0x23, 0x34, 0x45, 0x56, 0x67, 0x78},
      "Halvard & Sons", "HS-CEDAR", "1.0", "Halvard & Sons", CHASSIS_DESKTOP, "velmor cedar"},
     cypress_outputs},
    {"redwood", "REDWOOD mobility (family 40, notebook, GDDR5 memory), SMBIOS 2.7 tables", 0x68C1, 0x00, 0x1002, 0x0B40, 40,
     bar_layout::southern, 256 * MiB, 128 * KiB, true, smbios_layout::smbios2, {2, 7, 0},
     {"Quarrel Firmware", "Q4.08", "03/18/2010", "Marrow Devices", "Notebook R56", "B", "MD-R56-0040",
      {0x52, 0x45, 0x44, 0x57, 0x4F, 0x4F, 0x44, 0x40, 0x02, 0x13, 0x24, 0x35, 0x46, 0x57, 0x68, 0x79},
      "Marrow Devices", "MD-REDWOOD", "1.0", "Marrow Devices", CHASSIS_NOTEBOOK, "velmor redwood"},
     evergreen_notebook_outputs},
    {"juniper", "JUNIPER (family 41, GDDR5 memory), SMBIOS 2.7 tables", 0x68B8, 0x00, 0x1002, 0x0B41, 41,
     bar_layout::southern, 256 * MiB, 128 * KiB, true, smbios_layout::smbios2, {2, 7, 0},
     {"Quarrel Firmware", "Q4.03", "10/13/2009", "Brightwater Systems", "Tower 541", "C2", "BW-541-0041",
      {0x4A, 0x55, 0x4E, 0x49, 0x50, 0x45, 0x52, 0x41, 0x03, 0x14, 0x25, 0x36, 0x47, 0x58, 0x69, 0x7A},
      "Brightwater Systems", "BW-JUNIPER", "1.2", "Brightwater Systems", CHASSIS_TOWER, "velmor juniper"},
     cypress_outputs},
    {"cypress", "CYPRESS (family 42), SMBIOS 2.7 tables", 0x6898, 0x00, 0x1002, 0x0B00, 42, bar_layout::southern,
     128 * MiB, 128 * KiB, true, smbios_layout::smbios2, {2, 7, 0},
     {"Quarrel Firmware", "Q4.02", "11/20/2009", "Halvard & Sons", "Workstation E8", "C", "HS-E8-0007",
      {0xA0, 0xA1, 0xA2, 0xA3, 0xB0, 0xB1, 0xC0, 0xC1, 0xD0, 0xD1, 0xE0, 0xE1, 0xE2, 0xE3, 0xE4, 0xE5},
      "Halvard & Sons", "HS-CYP", "3.1", "Halvard & Sons", CHASSIS_TOWER, "velmor cypress"},
     cypress_outputs},
    {"hemlock", "HEMLOCK (family 43, GDDR5 memory), SMBIOS 2.7 tables", 0x689C, 0x00, 0x1002, 0x0B43, 43,
     bar_layout::southern, 256 * MiB, 128 * KiB, true, smbios_layout::smbios2, {2, 7, 0},
     {"Quarrel Firmware", "Q4.06", "11/18/2009", "Halvard & Sons", "Workstation E9X", "C", "HS-E9X-0043",
      {0x48, 0x45, 0x4D, 0x4C, 0x4F, 0x43, 0x4B, 0x43, 0x04, 0x15, 0x26, 0x37, 0x48, 0x59, 0x6A, 0x7B},
      "Halvard & Sons", "HS-HEMLOCK", "3.2", "Halvard & Sons", CHASSIS_TOWER, "velmor hemlock"},
     cypress_outputs},
    // A netbook's integrated chip: its eDP panel and an HDMI socket.
    {"palm", "PALM (family 44, integrated, UMA memory, netbook), SMBIOS 2.7 tables", 0x9802, 0x00, 0x1002, 0x0D44, 44,
     bar_layout::southern, 256 * MiB, 128 * KiB, true, smbios_layout::smbios2, {2, 7, 0},
     {"Quarrel Firmware", "Q5.02", "01/04/2011", "Marrow Devices", "Netbook N44", "A1", "MD-N44-0044",
      {0x50, 0x41, 0x4C, 0x4D, 0x98, 0x02, 0x44, 0x05, 0x16, 0x27, 0x38, 0x49, 0x5A, 0x6B, 0x7C, 0x8D},
      "Marrow Devices", "MD-PALM", "1.0", "Marrow Devices", CHASSIS_NOTEBOOK, "velmor palm"},
     evergreen_notebook_outputs},
    {"sumo", "SUMO (family 45, integrated, UMA memory), SMBIOS 2.7 tables", 0x9640, 0x00, 0x1002, 0x0D00, 45,
     bar_layout::southern, 256 * MiB, 128 * KiB, true, smbios_layout::smbios2, {2, 7, 0},
     {"Quarrel Firmware", "Q5.11", "06/14/2011", "Fennick Home Computers", "Compact S45", "B1", "FH-S45-0452",
      {0x53, 0x55, 0x4D, 0x4F, 0x45, 0x01, 0x12, 0x23, 0x34, 0x45, 0x56, 0x67, 0x78, 0x89, 0x9A, 0xAB},
      "Fennick Home Computers", "FH-SUMO", "1.0", "Fennick Home Computers", CHASSIS_DESKTOP, "velmor sumo"},
     sumo_outputs},
    {"sumo2", "SUMO2 (family 46, integrated, UMA memory), SMBIOS 2.7 tables", 0x9644, 0x00, 0x1002, 0x0D46, 46,
     bar_layout::southern, 256 * MiB, 128 * KiB, true, smbios_layout::smbios2, {2, 7, 0},
     {"Quarrel Firmware", "Q5.14", "08/22/2011", "Fennick Home Computers", "Compact S46", "B1", "FH-S46-0046",
      {0x53, 0x55, 0x4D, 0x4F, 0x32, 0x96, 0x44, 0x46, 0x06, 0x17, 0x28, 0x39, 0x4A, 0x5B, 0x6C, 0x7D},
      "Fennick Home Computers", "FH-SUMO2", "1.0", "Fennick Home Computers", CHASSIS_DESKTOP, "velmor sumo2"},
     sumo_outputs},
    {"barts", "BARTS (family 47, GDDR5 memory), SMBIOS 2.7 tables", 0x6738, 0x00, 0x1002, 0x0E00, 47,
     bar_layout::southern, 256 * MiB, 128 * KiB, true, smbios_layout::smbios2, {2, 7, 0},
     {"Quarrel Firmware", "Q4.31", "10/22/2010", "Brightwater Systems", "Tower 647", "D2", "BW-647-0311",
      {0x42, 0x41, 0x52, 0x54, 0x53, 0x06, 0x17, 0x28, 0x39, 0x4A, 0x5B, 0x6C, 0x7D, 0x8E, 0x9F, 0xA0},
      "Brightwater Systems", "BW-BARTS", "1.1", "Brightwater Systems", CHASSIS_TOWER, "velmor barts"},
     cypress_outputs},
    {"turks", "TURKS mobility (family 48, notebook, GDDR5 memory), SMBIOS 2.7 tables", 0x6840, 0x00, 0x1002, 0x0E48, 48,
     bar_layout::southern, 256 * MiB, 128 * KiB, true, smbios_layout::smbios2, {2, 7, 0},
     {"Quarrel Firmware", "Q4.33", "02/07/2011", "Marrow Devices", "Notebook T76", "D1", "MD-T76-0048",
      {0x54, 0x55, 0x52, 0x4B, 0x53, 0x68, 0x40, 0x48, 0x07, 0x18, 0x29, 0x3A, 0x4B, 0x5C, 0x6D, 0x7E},
      "Marrow Devices", "MD-TURKS", "1.0", "Marrow Devices", CHASSIS_NOTEBOOK, "velmor turks"},
     evergreen_notebook_outputs},
    {"caicos", "CAICOS (family 49, DDR3 memory), SMBIOS 2.7 tables", 0x6779, 0x00, 0x1002, 0x0E49, 49,
     bar_layout::southern, 128 * MiB, 128 * KiB, true, smbios_layout::smbios2, {2, 7, 0},
     {"Quarrel Firmware", "Q4.35", "02/07/2011", "Halvard & Sons", "Desk 649", "A", "HS-649-0049",
      {0x43, 0x41, 0x49, 0x43, 0x4F, 0x53, 0x67, 0x79, 0x08, 0x19, 0x2A, 0x3B, 0x4C, 0x5D, 0x6E, 0x7F},
      "Halvard & Sons", "HS-CAICOS", "1.0", "Halvard & Sons", CHASSIS_DESKTOP, "velmor caicos"},
     cypress_outputs},
    {"cayman", "CAYMAN (family 50, GDDR5 memory), SMBIOS 2.7 tables", 0x6718, 0x00, 0x1002, 0x0E10, 50,
     bar_layout::southern, 256 * MiB, 128 * KiB, true, smbios_layout::smbios2, {2, 7, 0},
     {"Quarrel Firmware", "Q4.40", "12/15/2010", "Halvard & Sons", "Workstation E9", "A", "HS-E9-0031",
      {0xCA, 0x1A, 0x67, 0x18, 0x0F, 0x1E, 0x2D, 0x3C, 0x4B, 0x5A, 0x69, 0x78, 0x87, 0x96, 0xA5, 0xB4},
      "Halvard & Sons", "HS-CAY", "2.0", "Halvard & Sons", CHASSIS_TOWER, "velmor cayman"},
     cypress_outputs},
    {"aruba", "ARUBA (family 51, integrated, UMA memory, DCE6.1), SMBIOS 2.7 tables", 0x9900, 0x00, 0x1002, 0x0F00,
     51, bar_layout::southern, 256 * MiB, 128 * KiB, true, smbios_layout::smbios2, {2, 7, 0},
     {"Quarrel Firmware", "Q5.60", "05/15/2012", "Marrow Devices", "Notebook R51", "C1", "MD-R51-0512",
      {0x41, 0x52, 0x55, 0x42, 0x41, 0x0C, 0x1D, 0x2E, 0x3F, 0x40, 0x51, 0x62, 0x73, 0x84, 0x95, 0xA6},
      "Marrow Devices", "MD-ARUBA", "1.0", "Marrow Devices", CHASSIS_NOTEBOOK, "velmor aruba"},
     aruba_outputs},
    {"tahiti", "TAHITI (family 52), SMBIOS 3.0 tables", 0x6798, 0x00, 0x1002, 0x3000, 52, bar_layout::southern,
     256 * MiB, 256 * KiB, true, smbios_layout::smbios3, {3, 0, 0},
     {"Quarrel Firmware", "Q7.00", "01/09/2012", "Lindqvist Labs", "Render Node T", "D1", "LL-T-1000",
      {0x44, 0x45, 0x4C, 0x4C, 0x00, 0x54, 0x10, 0x80, 0x52, 0xB4, 0xC0, 0x4F, 0x4B, 0x36, 0x31, 0x32},
      "Lindqvist Labs", "LL-TAHITI", "1.2", "Lindqvist Labs", CHASSIS_TOWER, "velmor tahiti"},
     tahiti_outputs},
    {"pitcairn", "PITCAIRN (family 53, GDDR5 memory), SMBIOS 3.0 tables", 0x6818, 0x00, 0x1002, 0x3053, 53,
     bar_layout::southern, 256 * MiB, 256 * KiB, true, smbios_layout::smbios3, {3, 0, 0},
     {"Quarrel Firmware", "Q7.05", "03/05/2012", "Lindqvist Labs", "Render Node P", "D1", "LL-P-1053",
      {0x50, 0x49, 0x54, 0x43, 0x41, 0x49, 0x52, 0x4E, 0x68, 0x18, 0x10, 0x21, 0x32, 0x43, 0x54, 0x65},
      "Lindqvist Labs", "LL-PITCAIRN", "1.0", "Lindqvist Labs", CHASSIS_TOWER, "velmor pitcairn"},
     tahiti_outputs},
    {"verde", "VERDE (family 54, GDDR5 memory), SMBIOS 3.0 tables", 0x683F, 0x00, 0x1002, 0x3054, 54,
     bar_layout::southern, 256 * MiB, 256 * KiB, true, smbios_layout::smbios3, {3, 0, 0},
     {"Quarrel Firmware", "Q7.08", "02/15/2012", "Halvard & Sons", "Desk 7700", "B", "HS-7700-0054",
      {0x56, 0x45, 0x52, 0x44, 0x45, 0x68, 0x3F, 0x01, 0x12, 0x23, 0x34, 0x45, 0x56, 0x67, 0x78, 0x89},
      "Halvard & Sons", "HS-VERDE", "1.0", "Halvard & Sons", CHASSIS_DESKTOP, "velmor verde"},
     tahiti_outputs},
    // Two CRTCs: two outputs.
    {"oland", "OLAND (family 55, GDDR5 memory, two CRTCs), SMBIOS 3.0 tables", 0x6611, 0x00, 0x1002, 0x3055, 55,
     bar_layout::southern, 256 * MiB, 256 * KiB, true, smbios_layout::smbios3, {3, 0, 0},
     {"Quarrel Firmware", "Q7.22", "01/21/2013", "Fennick Home Computers", "Compact 8570", "A2", "FH-8570-0055",
      {0x4F, 0x4C, 0x41, 0x4E, 0x44, 0x66, 0x11, 0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F, 0x60, 0x71, 0x82},
      "Fennick Home Computers", "FH-OLAND", "1.0", "Fennick Home Computers", CHASSIS_DESKTOP, "velmor oland"},
     aruba_outputs},
    // A notebook's second GPU: no display engine, no UVD, no outputs.
    {"hainan", "HAINAN (family 56, mobility, DDR3 memory, no display), SMBIOS 3.0 tables", 0x6660, 0x00, 0x1002,
     0x3560, 56, bar_layout::southern, 256 * MiB, 256 * KiB, true, smbios_layout::smbios3, {3, 0, 0},
     {"Quarrel Firmware", "Q7.31", "06/11/2013", "Marrow Devices", "Notebook H15", "B", "MD-H15-0056",
      {0x48, 0x41, 0x49, 0x4E, 0x41, 0x4E, 0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87, 0x98, 0xA9},
      "Marrow Devices", "MD-HAINAN", "1.0", "Marrow Devices", CHASSIS_NOTEBOOK, "velmor hainan"},
     {}},
    {"bonaire", "BONAIRE (family 57), SMBIOS 3.2 tables", 0x6649, 0x00, 0x1002, 0x0001, 57,
     bar_layout::sea_islands, 256 * MiB, 256 * KiB, true, smbios_layout::smbios3, {3, 2, 1},
     {"Quarrel Firmware", "Q9.13", "05/22/2014", "Marrow Devices", "Notebook B14", "E", "MD-B14-0099",
      {0x5A, 0x0B, 0x1C, 0x2D, 0x3E, 0x4F, 0x50, 0x61, 0x72, 0x83, 0x94, 0xA5, 0xB6, 0xC7, 0xD8, 0xE9},
      "Marrow Devices", "MD-BONAIRE", "0.9", "Marrow Devices", CHASSIS_NOTEBOOK, "velmor bonaire"},
     bonaire_outputs},
    // 0x130F: eight compute units and two render backends; a 256 MiB carve-out
    // (a larger aperture does not fit the emulated 32-bit address space)
    {"kaveri", "KAVERI (family 58, integrated, UMA memory, DCE8), SMBIOS 3.2 tables", 0x130F, 0x00, 0x1002, 0x0123,
     58, bar_layout::sea_islands, 256 * MiB, 256 * KiB, true, smbios_layout::smbios3, {3, 2, 1},
     {"Quarrel Firmware", "Q9.40", "02/10/2015", "Marrow Devices", "Desktop K7", "A", "MD-K7-0058",
      {0x4B, 0x41, 0x56, 0x45, 0x52, 0x49, 0x13, 0x0F, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87, 0x98},
      "Marrow Devices", "MD-KAVERI", "1.0", "Marrow Devices", CHASSIS_TOWER, "velmor kaveri"},
     kaveri_outputs},
    // 0x9831: a desktop KABINI with two CRTCs; a 256 MiB carve-out.
    {"kabini", "KABINI (family 59, integrated, UMA memory, DCE8.3, two CRTCs), SMBIOS 3.2 tables", 0x9831, 0x00,
     0x1002, 0x0159, 59, bar_layout::sea_islands, 256 * MiB, 256 * KiB, true, smbios_layout::smbios3, {3, 2, 1},
     {"Quarrel Firmware", "Q9.21", "07/08/2014", "Fennick Home Computers", "Compact K5", "A", "FH-K5-0059",
      {0x4B, 0x41, 0x42, 0x49, 0x4E, 0x49, 0x98, 0x31, 0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87},
      "Fennick Home Computers", "FH-KABINI", "1.0", "Fennick Home Computers", CHASSIS_DESKTOP, "velmor kabini"},
     kaveri_outputs},
    {"hawaii", "HAWAII (family 60, GDDR5 memory), SMBIOS 3.2 tables", 0x67B0, 0x00, 0x1002, 0x0160, 60,
     bar_layout::sea_islands, 256 * MiB, 256 * KiB, true, smbios_layout::smbios3, {3, 2, 1},
     {"Quarrel Firmware", "Q9.30", "10/24/2014", "Lindqvist Labs", "Render Node H", "E1", "LL-H-1060",
      {0x48, 0x41, 0x57, 0x41, 0x49, 0x49, 0x67, 0xB0, 0x0F, 0x1E, 0x2D, 0x3C, 0x4B, 0x5A, 0x69, 0x78},
      "Lindqvist Labs", "LL-HAWAII", "1.0", "Lindqvist Labs", CHASSIS_TOWER, "velmor hawaii"},
     tahiti_outputs},
    // 0x9851: a notebook's MULLINS with its eDP panel; a 256 MiB carve-out.
    {"mullins", "MULLINS (family 61, mobility, integrated, UMA memory, DCE8.3, two CRTCs), SMBIOS 3.2 tables",
     0x9851, 0x00, 0x1002, 0x0161, 61, bar_layout::sea_islands, 256 * MiB, 256 * KiB, true, smbios_layout::smbios3,
     {3, 2, 1},
     {"Quarrel Firmware", "Q9.52", "05/12/2015", "Marrow Devices", "Notebook M11", "A", "MD-M11-0061",
      {0x4D, 0x55, 0x4C, 0x4C, 0x49, 0x4E, 0x98, 0x51, 0x01, 0x12, 0x23, 0x34, 0x45, 0x56, 0x67, 0x78},
      "Marrow Devices", "MD-MULLINS", "1.0", "Marrow Devices", CHASSIS_NOTEBOOK, "velmor mullins"},
     mullins_outputs},
};

}  // namespace

// Gives a view of the table itself and copies nothing, so a caller may keep references to rows
// after the span is gone. The rows come in family order, r100 first and mullins last. They are the
// same objects that find_board and default_board return, so comparing addresses is enough to tell
// whether two results are the same board.
std::span<const board> catalogue()
{
    // The array converts to a span that takes its length from the array type. A row added to the
    // table therefore shows up here, and in the search of find_board, with no count to update.
    return boards;
}

// Goes through the name search, so the default doesn't depend on where its row stands in the
// table, and new rows can be put before it. It returns a reference because a default must exist:
// unlike with find_board, a caller has no missing case to handle. The result is the table's own
// row, of family 42, and not a copy.
const board& default_board()
{
    // The result is dereferenced without a test, which holds as long as the table has a row with
    // exactly this name. Whoever renames or removes that row must change this string in the same
    // step; otherwise find_board returns null and the dereference is undefined behaviour. The
    // compiler does not tie the two strings together.
    return *find_board("cypress");
}

// Walks the board's sockets in display-path order and returns the first whose label matches
// exactly, case included: on cypress "dp" gives the second socket, while "DP" gives null. Labels
// are unique only within a board, as many boards have an "hdmi", so the board has to be chosen
// first. A board without outputs, such as hainan, gives null for any name. The pointer leads to
// the array behind the span and not into b, so for a catalogue board it stays valid even if b was
// a copy that is gone.
const board_output* find_output(const board& b, std::string_view name)
{
    // Comparing a string_view with a const char* compares length and characters, not addresses, so
    // name may come from a command line and need not end in a zero byte. A part of a label does
    // not match: "dv" does not find "dvi". The comparison measures o.name up to its terminator, so
    // every output needs a real string there and not a null pointer.
    auto it = std::find_if(b.outputs.begin(), b.outputs.end(), [&](const board_output& o) { return name == o.name; });
    // The end test must come first, because dereferencing the end iterator is undefined; this is
    // also the path an empty output list takes. A span's iterator need not be a plain pointer, so
    // &*it turns it into the address of the matched element, which is what the function promises.
    return it == b.outputs.end() ? nullptr : &*it;
}

// Searches the table from the start for an exact, case-sensitive name. The suffix counts: the
// notebook row is found as "rv350m", and "rv350" gives null. A null result is the normal answer to
// an unknown name, so callers that pass on user input must test it before use; default_board can
// do without the test only because its name is fixed. The pointer leads into the static table, so
// it never has to be freed and stays valid.
const board* find_board(std::string_view name)
{
    // The bounds come from the array type, so the search covers new rows without a change. It
    // stops at the first match: if two rows had the same name, the later one would still appear in
    // catalogue() but could not be reached by name, which is why a new row needs a name of its
    // own.
    auto it = std::find_if(std::begin(boards), std::end(boards), [&](const board& b) { return name == b.name; });
    // For a built-in array the iterator is already a const board pointer, so &*it yields the same
    // address, and the form just matches the one in find_output. When nothing matched, it points
    // one past the last row; that address may be compared but not dereferenced, so the test turns
    // it into null before it can reach a caller.
    return it == std::end(boards) ? nullptr : &*it;
}

}  // namespace sim::boards
