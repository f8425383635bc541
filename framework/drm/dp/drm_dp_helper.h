// DisplayPort AUX channel: DPCD reads and writes with the retry rules of the
// standard, the I2C-over-AUX adapter (so EDID reading works unchanged over
// DisplayPort), and the link-status and link-rate helpers of link training.
#pragma once

#include <cstddef>
#include <cstdint>

#include "framework/drm/dp/drm_dp_regs.h"
#include "framework/drm/i2c/i2c_core.h"
#include "platform/core.h"

struct drm_dp_aux;
struct drm_device;

inline constexpr int DP_AUX_DPCD_TRIES = 32;

struct drm_dp_aux_msg {
    uint32_t address;   // DPCD address, or the 7-bit i2c address
    uint8_t request;
    uint8_t reply;
    void* buffer;       // NULL for an address-only transaction
    size_t size;        // 0 to 16
};

struct drm_dp_aux {
    const char* name;
    i2c_adapter ddc;
    void* dev;
    host_mutex hw_mutex;
    // Bytes transferred (>= 0) with msg->reply filled in, or a negative error;
    // -EBUSY asks for another attempt.
    int (*transfer)(drm_dp_aux* aux, drm_dp_aux_msg* msg);
    uint32_t i2c_nack_count;
    uint32_t i2c_defer_count;
};

struct drm_dp_link {
    uint8_t revision;
    uint32_t rate;        // kHz
    uint32_t num_lanes;
    uint32_t capabilities;
};
inline constexpr uint32_t DP_LINK_CAP_ENHANCED_FRAMING = 1u << 0;

// Option words.
extern int32_t dp_aux_i2c_transfer_size;
extern int32_t dp_aux_i2c_speed_khz;

extern const i2c_algorithm drm_dp_i2c_algo;

int drm_dp_dpcd_read(drm_dp_aux* aux, uint32_t offset, void* buffer, size_t size);
int drm_dp_dpcd_write(drm_dp_aux* aux, uint32_t offset, const void* buffer, size_t size);
inline int drm_dp_dpcd_readb(drm_dp_aux* aux, uint32_t offset, uint8_t* value)
{
    return drm_dp_dpcd_read(aux, offset, value, 1);
}
inline int drm_dp_dpcd_writeb(drm_dp_aux* aux, uint32_t offset, uint8_t value)
{
    return drm_dp_dpcd_write(aux, offset, &value, 1);
}
// The same for registers of the DPCD map (a range starts at `first`).
inline int drm_dp_dpcd_read(drm_dp_aux* aux, reg8 first, void* buffer, size_t size)
{
    return drm_dp_dpcd_read(aux, first.offset, buffer, size);
}
inline int drm_dp_dpcd_write(drm_dp_aux* aux, reg8 first, const void* buffer, size_t size)
{
    return drm_dp_dpcd_write(aux, first.offset, buffer, size);
}
inline int drm_dp_dpcd_readb(drm_dp_aux* aux, reg8 r, uint8_t* value)
{
    return drm_dp_dpcd_read(aux, r.offset, value, 1);
}
inline int drm_dp_dpcd_writeb(drm_dp_aux* aux, reg8 r, uint8_t value)
{
    return drm_dp_dpcd_write(aux, r.offset, &value, 1);
}
int drm_dp_dpcd_read_link_status(drm_dp_aux* aux, uint8_t status[DP_LINK_STATUS_SIZE]);

bool drm_dp_channel_eq_ok(const uint8_t status[DP_LINK_STATUS_SIZE], int lane_count);
bool drm_dp_clock_recovery_ok(const uint8_t status[DP_LINK_STATUS_SIZE], int lane_count);
uint8_t drm_dp_adjust_request_voltage(const uint8_t status[DP_LINK_STATUS_SIZE], int lane);
uint8_t drm_dp_adjust_request_pre_emphasis(const uint8_t status[DP_LINK_STATUS_SIZE], int lane);
void drm_dp_clock_recovery_delay(const uint8_t dpcd[DP_RECEIVER_CAP_SIZE]);
void drm_dp_channel_eq_delay(const uint8_t dpcd[DP_RECEIVER_CAP_SIZE]);
uint8_t drm_dp_link_rate_to_bw_code(uint32_t link_rate);
uint32_t drm_dp_bw_code_to_link_rate(uint8_t link_bw);

int drm_dp_link_probe(drm_dp_aux* aux, drm_dp_link* link);
int drm_dp_link_power_up(drm_dp_aux* aux, drm_dp_link* link);
int drm_dp_link_power_down(drm_dp_aux* aux, drm_dp_link* link);
int drm_dp_link_configure(drm_dp_aux* aux, drm_dp_link* link);

int drm_dp_aux_register(drm_dp_aux* aux);
void drm_dp_aux_unregister(drm_dp_aux* aux);

int drm_dp_i2c_xfer(i2c_adapter* adapter, i2c_msg* msgs, int num);
uint32_t drm_dp_i2c_functionality(i2c_adapter* adapter);
inline constexpr uint32_t DRM_DP_I2C_FUNCTIONALITY = I2C_FUNC_I2C | I2C_FUNC_10BIT_ADDR | I2C_FUNC_SMBUS_EMUL;
static_assert(DRM_DP_I2C_FUNCTIONALITY == 0x0FFF800B);
// Tries one I2C-over-AUX message gets: the bus time of an i2c transfer of the
// message at dp_aux_i2c_speed_khz over the time of an AUX transaction.
int drm_dp_i2c_retry_count(const drm_dp_aux_msg* msg, int32_t speed_khz);
