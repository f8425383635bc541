// The power tables name the i2c bus and address of an external thermal chip;
// the client on that bus is made by the display's i2c code, which the tables
// are read before.
#pragma once

#include <cstdint>

struct vazodu_device;

// Puts an i2c client `name` at 8-bit address `addr` on the bus of ATOM i2c id
// `i2c_id` and keeps it (and the bus) in the power state; nothing when the
// BIOS names no such bus.
void vazodu_pm_add_thermal_client(vazodu_device* rdev, uint8_t i2c_id, uint8_t addr, const char* name);
