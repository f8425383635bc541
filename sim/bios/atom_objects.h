// The output tables of an ATOM image from descriptions: the object table
// (display paths, connector, encoder and router objects with their record
// lists), the GPIO i2c entries, the GPIO pin table, the supported-devices
// table and the external TMDS table. Tests that need a malformed table
// write over the returned bytes.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/bios/atom_builder.h"

namespace sim::bios {

// An object id from its type, enum id and number.
constexpr uint16_t object_id(uint8_t type, uint8_t enum_id, uint8_t number)
{
    return static_cast<uint16_t>((type & 7) << 12 | (enum_id & 7) << 8 | number);
}
inline constexpr uint8_t OBJECT_ENCODER = 2;
inline constexpr uint8_t OBJECT_CONNECTOR = 3;
inline constexpr uint8_t OBJECT_ROUTER = 4;

// One record: its type and the bytes after the type and size bytes.
struct object_record {
    uint8_t type;
    std::vector<uint8_t> data;
};
object_record i2c_record(uint8_t i2c_id, uint8_t address8 = 0);
object_record hpd_record(uint8_t gpio_pin_id, uint8_t plugged_state = 1);
object_record encoder_caps_record(uint16_t caps);
// Types 14 (DDC) and 15 (clock/data): a mux type, control pin and one state
// per destination.
object_record mux_record(uint8_t type, uint8_t mux_type, uint8_t control_pin, const std::vector<uint8_t>& states);

struct graph_object {
    uint16_t id;
    std::vector<object_record> records;
    std::vector<uint16_t> sources, destinations;   // routers
};

struct display_path {
    uint16_t device_tag;
    uint16_t connector;
    std::vector<uint16_t> objects;   // encoders and routers between GPU and connector
    uint16_t gpu = object_id(1, 1, 1);
};

struct object_info {
    uint16_t device_support = 0;
    std::vector<display_path> paths;
    std::vector<graph_object> connectors, encoders, routers;
};
// Data table 22, format 1.
table_bytes object_header_table(uint8_t crev, const object_info& info);

// One GPIO i2c entry (register numbers, shifts, the bus id).
struct gpio_i2c_line {
    uint16_t clk_mask_reg = 0, clk_en_reg = 0, clk_y_reg = 0, clk_a_reg = 0;
    uint16_t data_mask_reg = 0, data_en_reg = 0, data_y_reg = 0, data_a_reg = 0;
    uint8_t i2c_id = 0;
    uint8_t clk_mask_shift = 0, clk_en_shift = 0, clk_y_shift = 0, clk_a_shift = 0;
    uint8_t data_mask_shift = 0, data_en_shift = 0, data_y_shift = 0, data_a_shift = 0;
};
table_bytes gpio_i2c_table(const std::vector<gpio_i2c_line>& lines);

struct gpio_pin {
    uint16_t reg;   // register number (byte offset / 4)
    uint8_t shift;
    uint8_t id;
};
table_bytes gpio_pin_table(const std::vector<gpio_pin>& pins);

// The supported-devices table: one entry per device index.
struct supported_device {
    uint8_t index;
    uint8_t connector_type_code;
    uint8_t dac;
    uint8_t i2c_id;
    uint8_t hpd_source = 0;
};
table_bytes supported_devices_table(uint8_t frev, uint8_t crev, const std::vector<supported_device>& devices);

table_bytes xtmds_table(bool dual_link);

}  // namespace sim::bios
