// The board's outputs as the ATOM BIOS lists them, before any device object
// exists: the encoders (object id, devices, caps) and the connectors (id,
// devices, type, DDC bus, hot-plug pin, router) of the object table, or of
// the supported-devices table on boards without one, with the per-board
// corrections applied. The display code creates encoders and connectors from
// this list in its order.
#pragma once

#include <cstdint>

#include "display/atom/object_info.h"

struct vazodu_device;

// A DDC or router bus by its i2c id; `valid` when data table 10 has a usable
// entry for it.
struct atom_ddc {
    bool valid;
    uint8_t i2c_id;
};

struct atom_router {
    uint32_t router_id;
    atom_ddc i2c;
    uint8_t i2c_addr;   // 7-bit
    bool ddc_valid;
    uint8_t ddc_mux_type, ddc_mux_control_pin, ddc_mux_state;
    bool cd_valid;
    uint8_t cd_mux_type, cd_mux_control_pin, cd_mux_state;
};

struct atom_connector_out {
    uint32_t connector_id;
    uint16_t devices;
    uint32_t connector_type;          // DRM_MODE_CONNECTOR_*
    atom_ddc ddc;
    uint16_t igp_lane_info;
    uint8_t connector_object_id;      // object number
    vazodu_hpd_record hpd;
    atom_router router;
};

struct atom_encoder_out {
    uint32_t encoder_enum;            // 0 for the supported-devices table: see dac
    uint16_t devices;
    uint16_t caps;
    uint8_t dac;                      // supported-devices table: the entry's DAC
};

struct atom_outputs {
    atom_connector_out* connectors;   // kcalloc'd
    uint32_t connector_count;
    atom_encoder_out* encoders;       // kcalloc'd; one per encoder enum (devices merged)
    uint32_t encoder_count;
    bool from_object_table;
};
void atom_outputs_free(atom_outputs* o);

// False when data table 22 is absent or older than content revision 2 (or
// the lists cannot be allocated); the outputs are then empty.
bool atom_outputs_from_object_table(vazodu_device* rdev, atom_outputs* out);
// False when data table 9 is absent. Encoders carry the device bit and DAC;
// the caller turns them into object ids by its chip family.
bool atom_outputs_from_supported_devices(vazodu_device* rdev, atom_outputs* out);

// The board corrections of an output: false drops it.
bool vazodu_atom_connector_quirks(vazodu_device* rdev, uint16_t device_bit, uint32_t* connector_type, atom_ddc* ddc,
                                  uint32_t* connector_id, vazodu_hpd_record* hpd);

// The DDC bus of i2c id `id` (invalid when data table 10 has no usable entry).
atom_ddc atom_ddc_by_id(vazodu_device* rdev, uint8_t id);
// The first entry of data table 10 with that id, after the corrections;
// false when none.
bool atom_gpio_i2c_find(vazodu_device* rdev, uint8_t id, atom_gpio_i2c_entry* out);
