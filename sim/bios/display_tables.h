// The display tables of a board's ATOM BIOS, made from the board's outputs:
// the object table, the GPIO i2c entries of the DDC pads, the GPIO pins of
// the hot-plug sense, the external TMDS table, and the command tables that
// move an i2c transaction on the display-controller i2c engine (54), an AUX
// transaction on an AUX engine (78) and answer the encoder service's
// sink-type query from the output's hot-plug sense (79).
#pragma once

#include <cstdint>
#include <vector>

#include "sim/bios/atom_builder.h"
#include "sim/bios/atom_objects.h"

namespace sim::boards {
struct board;
}

namespace sim::bios {

// The i2c id the board's BIOS gives DDC line n: usable by the hardware
// engine, and the line (pin select, AUX instance) in the low bits.
constexpr uint8_t ddc_i2c_id(int line)
{
    return static_cast<uint8_t>(0x90 + line);
}
// The GPIO pin id of hot-plug pin n.
constexpr uint8_t hpd_gpio_id(int pin)
{
    return static_cast<uint8_t>(0x20 + pin);
}

// Adds the board's display tables to its image; `more_pins` join the GPIO
// pins of the hot-plug sense in data table 12.
void add_display_tables(atom_rom& rom, const boards::board& b, const std::vector<gpio_pin>& more_pins = {});

// The supported-devices table describing the same outputs (for tests of
// boards without an object table).
table_bytes board_supported_devices(const boards::board& b);

// The command tables alone.
command_table i2c_transaction_table(uint32_t family);
command_table aux_transaction_table();
command_table dp_encoder_service_table(const boards::board& b);

}  // namespace sim::bios
