// An RS400 (family 16) desktop board for tests: the integrated chip on the
// PCI side of its northbridge, 64 MiB of system memory set aside for it, a
// legacy BIOS, and a monitor on the VGA socket of its primary DAC.
#pragma once

#include "framework/drm/modeset/drm_connector.h"
#include "sim/boards/board.h"

namespace rs400_test {

inline constexpr sim::boards::board_output RS400_OUTPUTS[] = {
    {"vga", DRM_MODE_CONNECTOR_VGA, sim::boards::connector_object(sim::boards::CONNECTOR_VGA),
     sim::boards::encoder_object(sim::boards::ENCODER_DAC1), sim::boards::DEVICE_CRT1, 0, sim::boards::NONE,
     sim::boards::NONE, {sim::boards::monitor_kind::ddc, sim::boards::edid_kind::analog, "VELMOR VGA"}},
};

inline constexpr sim::boards::board RS400_BOARD{
    "rs400", "RS400 (family 16, integrated, system memory) with a legacy BIOS", 0x5A41, 0x00, 0x1002, 0x5A41, 16,
    sim::boards::bar_layout::legacy, 64u << 20, 64u << 10, false, sim::boards::smbios_layout::smbios2, {2, 3, 0},
    {"Quarrel Firmware", "Q1.85", "03/02/2005", "Fennick Home Computers", "Compact 400", "A", "FH-400-0008",
     {0x40, 0x0A, 0x5A, 0x41, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C},
     "Fennick Home Computers", "FH-RS400", "1.0", "Fennick Home Computers", 3, "velmor rs400"},
    RS400_OUTPUTS, sim::boards::board_bus::pci};

}  // namespace rs400_test
