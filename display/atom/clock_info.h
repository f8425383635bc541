// The board's clock facts from the firmware-info table: reference clocks,
// the limits of the pixel, engine and memory PLLs, the default engine,
// memory and display-engine clocks, the largest pixel clock and the firmware
// capability flags, copied into the device's clock record.
#pragma once

#include <cstdint>

struct vazodu_device;

// Capability flags of the firmware info.
inline constexpr uint16_t ATOM_FIRMWARE_MEMORY_CLOCK_SS = 0x8;
inline constexpr uint16_t ATOM_FIRMWARE_ENGINE_CLOCK_SS = 0x10;

// Fills rdev->clock and the firmware flags. False, with nothing written,
// when the table is absent, of an unknown revision or too short for the
// fields the revision carries.
bool vazodu_atom_get_clock_info(vazodu_device* rdev);
