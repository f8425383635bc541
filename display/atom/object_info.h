// What the ATOM BIOS says about the board's outputs, read from the image:
// the object table (display paths, connector, encoder and router objects and
// their record lists), the supported-devices table, the external-TMDS table's
// dual-link flag, the integrated system info's slot configurations, the GPIO
// i2c entries and the GPIO pin table. Every count, offset and record comes
// from the image and is bounded by the table that holds it; a read outside
// the table fails the reader instead of reaching past it.
//
// These readers make no device objects; the display code turns what they
// return into encoders, connectors and i2c channels.
#pragma once

#include <cstdint>

#include "display/atom/data_table.h"
#include "host/lib/byte_reader.h"

// ---- BIOS device bits (a 16-bit device mask, bit i = device index i) ----
enum : uint16_t {
    ATOM_DEVICE_CRT1_SUPPORT = 0x0001,
    ATOM_DEVICE_LCD1_SUPPORT = 0x0002,
    ATOM_DEVICE_TV1_SUPPORT = 0x0004,
    ATOM_DEVICE_DFP1_SUPPORT = 0x0008,
    ATOM_DEVICE_CRT2_SUPPORT = 0x0010,
    ATOM_DEVICE_LCD2_SUPPORT = 0x0020,
    ATOM_DEVICE_DFP6_SUPPORT = 0x0040,
    ATOM_DEVICE_DFP2_SUPPORT = 0x0080,
    ATOM_DEVICE_CV_SUPPORT = 0x0100,
    ATOM_DEVICE_DFP3_SUPPORT = 0x0200,
    ATOM_DEVICE_DFP4_SUPPORT = 0x0400,
    ATOM_DEVICE_DFP5_SUPPORT = 0x0800,
    ATOM_DEVICE_CRT_SUPPORT = 0x0011,
    ATOM_DEVICE_LCD_SUPPORT = 0x0022,
    ATOM_DEVICE_TV_SUPPORT = 0x0004,
    ATOM_DEVICE_TV_CV_SUPPORT = 0x0104,
    ATOM_DEVICE_DFP_SUPPORT = 0x0EC8,
};
inline constexpr int ATOM_DEVICE_CRT1_INDEX = 0;
inline constexpr int ATOM_DEVICE_TV1_INDEX = 2;
inline constexpr int ATOM_DEVICE_DFP1_INDEX = 3;
inline constexpr int ATOM_DEVICE_CRT2_INDEX = 4;
inline constexpr int ATOM_DEVICE_TV2_INDEX = 6;
inline constexpr int ATOM_DEVICE_DFP2_INDEX = 7;
inline constexpr int ATOM_DEVICE_CV_INDEX = 8;
inline constexpr int ATOM_MAX_SUPPORTED_DEVICE = 16;

// ---- object ids: number in bits 0-7, enum id in bits 8-10, type in 12-14 ----
enum : uint8_t {
    GRAPH_OBJECT_TYPE_GPU = 1,
    GRAPH_OBJECT_TYPE_ENCODER = 2,
    GRAPH_OBJECT_TYPE_CONNECTOR = 3,
    GRAPH_OBJECT_TYPE_ROUTER = 4,
};
inline constexpr uint8_t atom_object_number(uint32_t id) { return id & 0xFF; }
inline constexpr uint8_t atom_object_enum(uint32_t id) { return (id >> 8) & 0x7; }
inline constexpr uint8_t atom_object_type(uint32_t id) { return (id >> 12) & 0x7; }

// Connector object numbers with their own handling.
inline constexpr uint8_t CONNECTOR_OBJECT_ID_PCIE_CONNECTOR = 16;   // an IGP slot
inline constexpr uint8_t CONNECTOR_OBJECT_ID_MAX = 21;

// Record types of the record lists; a list ends at size 0 or a type outside 1-21.
enum : uint8_t {
    ATOM_I2C_RECORD_TYPE = 1,
    ATOM_HPD_INT_RECORD_TYPE = 2,
    ATOM_ROUTER_DDC_PATH_SELECT_RECORD_TYPE = 14,
    ATOM_ROUTER_DATA_CLOCK_PATH_SELECT_RECORD_TYPE = 15,
    ATOM_ENCODER_CAP_RECORD_TYPE = 20,
    ATOM_MAX_OBJECT_RECORD_NUMBER = 21,
};

// ---- GPIO pins (data table 12) and hot-plug pins ----
struct vazodu_gpio_record {
    bool valid;
    uint8_t id;
    uint32_t reg;     // register byte offset
    uint32_t mask;    // 1 << shift
    uint32_t shift;
};

struct vazodu_device;
// The GPIO pin `id` of data table 12 (all zero and invalid when none); read
// with the i2c buses (display/atombios_i2c.cpp).
vazodu_gpio_record vazodu_atom_lookup_gpio(vazodu_device* rdev, uint8_t id);

enum vazodu_hpd_id : int {
    VAZODU_HPD_1 = 0,
    VAZODU_HPD_2,
    VAZODU_HPD_3,
    VAZODU_HPD_4,
    VAZODU_HPD_5,
    VAZODU_HPD_6,
    VAZODU_HPD_NONE = 255,
};

struct vazodu_hpd_record {
    int hpd;                     // vazodu_hpd_id
    uint8_t plugged_state;
    vazodu_gpio_record gpio;
};

// ---- the object table (data table 22) ----

// One record of a record list: its type and the bytes it declares (type and
// size included), bounded by the table.
struct atom_object_record {
    uint8_t type;
    byte_reader bytes;
};

// A record list, walked front to back; next() is false at its end (size 0,
// a type outside 1-21, or a record that would leave the table).
class atom_record_walk {
public:
    atom_record_walk(const byte_reader& table, uint32_t offset) : table_(table), at_(offset) {}
    bool next(atom_object_record* out);

private:
    byte_reader table_;
    uint64_t at_;
};

// A connector, encoder or router object table: a count and 8-byte objects.
class atom_object_list {
public:
    atom_object_list() = default;
    atom_object_list(const byte_reader& table, uint32_t offset);
    uint32_t count() const { return count_; }
    uint16_t id(uint32_t i) const;
    atom_record_walk records(uint32_t i) const;
    // The router source/destination table: the index of `id` among the
    // destinations, or -1 when the table does not hold it (or is malformed).
    int destination_index(uint32_t i, uint16_t id) const;

private:
    byte_reader table_;
    uint32_t offset_ = 0;
    uint32_t count_ = 0;   // only objects that lie inside the table
};

// One display path: its device tag, connector object, GPU object and the
// graphic objects (encoders, routers) between them.
struct atom_display_path {
    uint16_t device_tag;
    uint16_t connector_id;
    uint16_t gpu_id;
    uint32_t object_count;
    byte_reader objects;   // object_count 16-bit ids
    uint16_t object(uint32_t i) const { return objects.le16(uint64_t(i) * 2); }
};

struct atom_object_table {
    atom_data_view view;
    uint16_t device_support;
    atom_object_list connectors, routers, encoders;
    uint32_t path_count;
    uint32_t path_offset;   // of the first path
};

// False when the table is absent, older than content revision 2, or its
// header cannot be read.
bool atom_object_table_read(atom_interp_context* ctx, atom_object_table* out);
// Walks the paths in order: `*cursor` starts at 0 and moves past each path
// read. False after the last one, or at a path shorter than its 8-byte head
// or reaching past the table (the walk cannot find the paths after it).
bool atom_object_table_next_path(const atom_object_table& t, uint32_t* index, uint64_t* cursor,
                                 atom_display_path* out);

// The 16-bit caps of the last encoder-capability record of encoder object i
// (0 when none).
uint16_t atom_encoder_caps(const atom_object_list& encoders, uint32_t i);

// The IGP slot configuration word of data table 30 for a connector of enum
// id `enum_id`: false when the table is absent, older than content revision
// 2, or too short.
bool atom_igp_slot_config(atom_interp_context* ctx, uint8_t enum_id, uint32_t* config);

// ---- the supported-devices table (data table 9) ----
struct atom_supported_devices {
    uint16_t device_support;
    uint32_t entries;          // 10 or 16
    struct {
        uint8_t connector_type_code;   // bits 4-7 of the low byte
        uint8_t dac;                   // bits 0-3
        uint8_t i2c_id;
    } device[ATOM_MAX_SUPPORTED_DEVICE];
    bool has_hpd_sources;      // format and content revisions both 2 or more
    uint8_t hpd_source[ATOM_MAX_SUPPORTED_DEVICE];
};
// False when the table is absent or shorter than its entries.
bool atom_supported_devices_read(atom_interp_context* ctx, atom_supported_devices* out);

// The dual-link flag of the external TMDS table (data table 20): -1 when the
// table is absent (or too short), else 0 or 1.
int atom_xtmds_dual_link(atom_interp_context* ctx);

// ---- GPIO i2c entries (data table 10) ----
struct atom_gpio_i2c_entry {
    uint16_t clk_mask_reg, clk_en_reg, clk_y_reg, clk_a_reg;
    uint16_t data_mask_reg, data_en_reg, data_y_reg, data_a_reg;
    uint8_t i2c_id;
    uint8_t clk_mask_shift, clk_en_shift, clk_y_shift, clk_a_shift;
    uint8_t data_mask_shift, data_en_shift, data_y_shift, data_a_shift;
};
inline constexpr uint32_t ATOM_GPIO_I2C_ENTRY_SIZE = 27;

// The entries of data table 10 (0 when the table is absent).
uint32_t atom_gpio_i2c_count(atom_interp_context* ctx);
// Entry i as the board's corrections leave it (the corrections of the
// device's chip family applied), or false when there is none.
bool atom_gpio_i2c_entry_read(atom_interp_context* ctx, uint32_t family, uint32_t i, atom_gpio_i2c_entry* out);
// The corrections of some boards' tables, by chip family and entry number.
void vazodu_atom_i2c_quirks(uint32_t family, atom_gpio_i2c_entry* entry, uint32_t index);

// The first pin of data table 12 with that id; an all-zero, invalid record
// when none (or no table).
vazodu_gpio_record atom_gpio_pin_lookup(atom_interp_context* ctx, uint8_t id);
// The hot-plug pin a GPIO pin senses on the device's chip family.
int atom_hpd_from_gpio(uint32_t family, const vazodu_gpio_record& gpio);
