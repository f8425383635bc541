// The device's clock record: the limits and references of its five PLLs,
// the default engine, memory and display clocks and the largest pixel clock,
// from the video BIOS with the fixed limits and fallbacks every family
// needs. For the legacy display generation (families 0 to 17) also the
// engine and memory PLLs read and programmed directly, and dynamic clock
// gating. Clocks in 10 kHz units.
#pragma once

#include <cstdint>

struct vazodu_device;

// Fills rdev->clock once the BIOS is read, and sets the current engine and
// memory clocks to the defaults.
void vazodu_get_clock_info(vazodu_device* rdev);

// 0 when the PLL's reference divider reads 0.
uint32_t vazodu_legacy_get_engine_clock(vazodu_device* rdev);
uint32_t vazodu_legacy_get_memory_clock(vazodu_device* rdev);
// Programs the engine PLL; with no reference clock or reference divider to
// compute from, the PLL is left as it is.
void vazodu_legacy_set_engine_clock(vazodu_device* rdev, uint32_t eng_clock);
void vazodu_legacy_set_clock_gating(vazodu_device* rdev, int enable);
