// The i2c buses of the display: one channel per DDC line, i2c router or
// i2c-attached chip of the board. A channel wraps a framework adapter, so every
// user reaches its bus through i2c_transfer; by default the adapter bit-bangs
// the GPIO pads the video BIOS describes, and only with vazodu_hw_i2c set may a
// channel use one of the chip's i2c engines (display/hw_i2c.cpp) or the BIOS's
// i2c command table.
#pragma once

#include <cstdint>

#include "framework/drm/dp/drm_dp_helper.h"
#include "framework/drm/i2c/i2c_algo_bit.h"
#include "framework/drm/i2c/i2c_core.h"
#include "platform/core.h"

struct drm_device;
struct vazodu_device;
struct vazodu_connector;

// One i2c bus as the BIOS readers describe it; copied whole into its channel.
// The mask registers hand a pin to software, the A registers hold the level a
// pin drives, the EN registers enable its output driver, the Y registers read
// its level.
struct vazodu_i2c_bus_record {
    bool valid;
    uint8_t i2c_id;          // the bus's identity: equal ids are the same bus
    uint32_t hpd;            // the hot-plug pin of the bus (vazodu_hpd_id)
    bool hw_capable;         // a hardware engine can drive it
    bool mm_i2c;             // the multimedia engine's own bus, not a GPIO pair
    uint32_t mask_clk_reg;
    uint32_t mask_data_reg;
    uint32_t a_clk_reg;
    uint32_t a_data_reg;
    uint32_t en_clk_reg;
    uint32_t en_data_reg;
    uint32_t y_clk_reg;
    uint32_t y_data_reg;
    uint32_t mask_clk_mask;
    uint32_t mask_data_mask;
    uint32_t a_clk_mask;
    uint32_t a_data_mask;
    uint32_t en_clk_mask;
    uint32_t en_data_mask;
    uint32_t y_clk_mask;
    uint32_t y_data_mask;
};

struct vazodu_i2c_channel {
    i2c_adapter adapter;         // driver data: algo_data of a bit-banged bus is `bit`
    drm_device* dev;
    i2c_bit_data bit;            // data = this channel
    vazodu_i2c_bus_record rec;
    drm_dp_aux aux;              // set up by the DisplayPort code on a DP connector's channel
    bool has_aux;
    host_mutex mutex;            // held for the whole of every transfer on the bus
};

// The i2c mux in front of a connector (an i2c port expander whose outputs
// switch the connector's DDC or clock/data lines), from the BIOS object table.
struct vazodu_router_record {
    uint32_t router_id;          // the router's object id
    vazodu_i2c_bus_record i2c_info;
    uint8_t i2c_addr;            // 7-bit
    bool ddc_valid;
    uint8_t ddc_mux_type;
    uint8_t ddc_mux_control_pin;
    uint8_t ddc_mux_state;
    bool cd_valid;
    uint8_t cd_mux_type;
    uint8_t cd_mux_control_pin;
    uint8_t cd_mux_state;
};

// Option: drive capable buses with a hardware engine (0: always bit-bang).
extern int vazodu_hw_i2c;

// Registers every bus the BIOS describes (ATOM or legacy) in the device's table.
void vazodu_i2c_init(vazodu_device* rdev);
// The legacy BIOS's buses (DVI_DDC, VGA_DDC, MONID, CRT2_DDC, MM_I2C, GPIOPAD_MASK).
void vazodu_combios_i2c_init(vazodu_device* rdev);
// Destroys every channel of the table and clears the slots.
void vazodu_i2c_fini(vazodu_device* rdev);
// A new channel for the bus, named after `name`; NULL when out of memory, when
// the bit-banging adapter cannot be registered, or for a multimedia bus while
// vazodu_hw_i2c is 0.
vazodu_i2c_channel* vazodu_i2c_create(drm_device* dev, const vazodu_i2c_bus_record* rec, const char* name);
// NULL is ignored.
void vazodu_i2c_destroy(vazodu_i2c_channel* i2c);
// A channel for the record in the first empty slot; nothing when all are taken.
void vazodu_i2c_add(vazodu_device* rdev, const vazodu_i2c_bus_record* rec, const char* name);
// The first channel in slot order with the record's i2c id, else NULL.
vazodu_i2c_channel* vazodu_i2c_lookup(vazodu_device* rdev, const vazodu_i2c_bus_record* rec);

// Register `reg` of the slave: sets *val only when both messages went through.
void vazodu_i2c_get_byte(vazodu_i2c_channel* i2c, uint8_t slave_addr, uint8_t addr, uint8_t* val);
// Writes `val` to register `addr` of the slave; failures are not reported.
void vazodu_i2c_put_byte(vazodu_i2c_channel* i2c, uint8_t slave_addr, uint8_t addr, uint8_t val);

// Switch a router's mux to the DDC or the clock/data path of a connector.
// Each reads the expander's register and writes back a byte derived from it;
// when a read fails nothing is written.
void vazodu_router_select_ddc_port(vazodu_connector* connector);
void vazodu_router_select_cd_port(vazodu_connector* connector);
// The same on a router record and the channel of the router's bus.
void vazodu_router_select_port(vazodu_i2c_channel* router_bus, const vazodu_router_record* router, bool ddc);

// True when a DDC slave with a plausible EDID header answers on the
// connector's DDC channel (over its I2C-over-AUX adapter when `use_aux`).
bool vazodu_ddc_probe(vazodu_connector* connector, bool use_aux);
// The probe on a channel, after any router selection.
bool vazodu_ddc_probe_channel(vazodu_i2c_channel* i2c, bool use_aux);

// The pin operations of the bit-banging algorithm.
void vazodu_i2c_set_sda(void* i2c_priv, int state);
void vazodu_i2c_set_scl(void* i2c_priv, int state);
int vazodu_i2c_get_sda(void* i2c_priv);
int vazodu_i2c_get_scl(void* i2c_priv);
int vazodu_i2c_pre_xfer(i2c_adapter* adap);
void vazodu_i2c_post_xfer(i2c_adapter* adap);

// The hardware engines (display/hw_i2c.cpp).
extern const i2c_algorithm vazodu_hw_i2c_algorithm;
int vazodu_hw_i2c_xfer(i2c_adapter* adap, i2c_msg* msgs, int num);
uint32_t vazodu_hw_i2c_func(i2c_adapter* adap);
uint32_t vazodu_get_i2c_prescale(vazodu_device* rdev);
int r100_hw_i2c_xfer(i2c_adapter* adap, i2c_msg* msgs, int num);
int r500_hw_i2c_xfer(i2c_adapter* adap, i2c_msg* msgs, int num);

// The native AUX engine as a channel's AUX transfer hook (display/dp_aux.cpp).
// Only instances 0..5 have engines: a channel whose i2c id & 0xF is above 5
// must keep the BIOS's AUX table.
inline constexpr uint32_t VAZODU_NATIVE_AUX_INSTANCES = 6;
bool vazodu_dp_aux_native_capable(const vazodu_i2c_channel* i2c);
int vazodu_dp_aux_transfer_native(drm_dp_aux* aux, drm_dp_aux_msg* msg);
