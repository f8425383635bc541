// DisplayPort through the ATOM BIOS: the AUX channel over command table 78
// (or the native engine where the option chooses it), the sink type from the
// encoder service table and the sink's capabilities.
#pragma once

#include <cstdint>

#include "framework/drm/dp/drm_dp_helper.h"

struct drm_connector;
struct drm_display_mode;
struct drm_encoder;
struct vazodu_connector;
struct vazodu_device;
struct vazodu_i2c_channel;

// One table-78 transfer: bytes received, -ETIMEDOUT or -EIO; *ack is the
// table's reply status.
int atombios_dp_aux_transaction(vazodu_i2c_channel* chan, const uint8_t* send, int send_bytes, uint8_t* recv,
                                int recv_size, uint8_t delay, uint8_t* ack);
// The AUX transfer hook over table 78.
int atombios_dp_aux_transfer(drm_dp_aux* aux, drm_dp_aux_msg* msg);
// Puts the AUX hook on the connector's DDC channel and registers its AUX
// channel.
void atombios_dp_aux_init(drm_connector* connector);

// Table 79: the status byte the action leaves.
uint8_t atombios_dp_encoder_service(vazodu_device* rdev, int action, int dp_clock, uint8_t ucconfig, uint8_t lane_num);
// The sink type the connector's pin senses: 19 DisplayPort, 20 eDP, else none.
uint8_t atombios_dp_get_sink_type(drm_connector* connector);
// Reads the sink's receiver capabilities into the connector; false after
// seven failed reads.
bool atombios_dp_get_dpcd(drm_connector* connector);

// ---- the link ----
// The first (rate, lanes) that carries the pixel clock at the monitor's bpp,
// slowest rate first: 0, or -EINVAL when none does.
int atombios_dp_compute_link_config(drm_connector* connector, const uint8_t* dpcd, uint32_t pixel_clock,
                                    uint32_t* dp_lanes, uint32_t* dp_rate);
// Stores the link of a mode in a DP or eDP connector (0 lanes when none fits).
void atombios_dp_set_link_config(drm_connector* connector, const drm_display_mode* mode);
// 0 external DP, 1 internal DP2, 0x11 internal DP1.
int atombios_dp_get_panel_mode(drm_encoder* encoder, drm_connector* connector);
// The sink's power state (DPCD 0x600) when its DPCD revision is above 1.0.
void atombios_dp_set_rx_power_state(drm_connector* connector, uint8_t power_state);
