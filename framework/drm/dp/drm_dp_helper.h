// DisplayPort AUX channel: DPCD reads and writes with the retry rules of the
// standard, the I2C-over-AUX adapter (so EDID reading works unchanged over
// DisplayPort), and the link-status and link-rate helpers of link training.
#pragma once

#include <cstddef>
#include <cstdint>

#include "framework/drm/i2c/i2c_core.h"
#include "platform/core.h"

struct drm_dp_aux;
struct drm_device;

// AUX request codes.
enum : uint8_t {
    DP_AUX_I2C_WRITE = 0x0,
    DP_AUX_I2C_READ = 0x1,
    DP_AUX_I2C_WRITE_STATUS_UPDATE = 0x2,
    DP_AUX_I2C_MOT = 0x4,
    DP_AUX_NATIVE_WRITE = 0x8,
    DP_AUX_NATIVE_READ = 0x9,
};

// AUX reply codes: native in bits 0-1, I2C in bits 2-3.
enum : uint8_t {
    DP_AUX_NATIVE_REPLY_ACK = 0x0,
    DP_AUX_NATIVE_REPLY_NACK = 0x1,
    DP_AUX_NATIVE_REPLY_DEFER = 0x2,
    DP_AUX_NATIVE_REPLY_MASK = 0x3,
    DP_AUX_I2C_REPLY_ACK = 0x0,
    DP_AUX_I2C_REPLY_NACK = 0x4,
    DP_AUX_I2C_REPLY_DEFER = 0x8,
    DP_AUX_I2C_REPLY_MASK = 0xC,
};

inline constexpr uint32_t DP_AUX_MAX_PAYLOAD_BYTES = 16;
inline constexpr int DP_AUX_DPCD_TRIES = 32;

// DPCD addresses and fields.
enum : uint32_t {
    DP_DPCD_REV = 0x000,
    DP_MAX_LINK_RATE = 0x001,
    DP_MAX_LANE_COUNT = 0x002,
    DP_TRAINING_AUX_RD_INTERVAL = 0x00E,
    DP_RECEIVER_CAP_SIZE = 0xF,
    DP_GUID = 0x030,
    DP_LINK_BW_SET = 0x100,
    DP_LANE_COUNT_SET = 0x101,
    DP_TRAINING_PATTERN_SET = 0x102,
    DP_TRAINING_LANE0_SET = 0x103,
    DP_MSTM_CTRL = 0x111,
    DP_PAYLOAD_ALLOCATE_SET = 0x1C0,
    DP_PAYLOAD_ALLOCATE_START_TIME_SLOT = 0x1C1,
    DP_PAYLOAD_ALLOCATE_TIME_SLOT_COUNT = 0x1C2,
    DP_SINK_COUNT = 0x200,
    DP_DEVICE_SERVICE_IRQ_VECTOR = 0x201,
    DP_LANE0_1_STATUS = 0x202,
    DP_LANE2_3_STATUS = 0x203,
    DP_LANE_ALIGN_STATUS_UPDATED = 0x204,
    DP_SINK_STATUS = 0x205,
    DP_ADJUST_REQUEST_LANE0_1 = 0x206,
    DP_ADJUST_REQUEST_LANE2_3 = 0x207,
    DP_PAYLOAD_TABLE_UPDATE_STATUS = 0x2C0,
    DP_SET_POWER = 0x600,
    DP_SIDEBAND_MSG_DOWN_REQ_BASE = 0x1000,
    DP_SIDEBAND_MSG_UP_REP_BASE = 0x1200,
    DP_SIDEBAND_MSG_DOWN_REP_BASE = 0x1400,
    DP_SIDEBAND_MSG_UP_REQ_BASE = 0x1600,
    DP_SINK_COUNT_ESI = 0x2002,
    DP_DEVICE_SERVICE_IRQ_VECTOR_ESI0 = 0x2003,
};

enum : uint8_t {
    DP_MAX_LANE_COUNT_MASK = 0x1F,
    DP_ENHANCED_FRAME_CAP = 0x80,
    DP_LANE_COUNT_ENHANCED_FRAME_EN = 0x80,
    DP_LANE_CR_DONE = 0x1,
    DP_LANE_CHANNEL_EQ_DONE = 0x2,
    DP_LANE_SYMBOL_LOCKED = 0x4,
    DP_CHANNEL_EQ_BITS = DP_LANE_CR_DONE | DP_LANE_CHANNEL_EQ_DONE | DP_LANE_SYMBOL_LOCKED,
    DP_INTERLANE_ALIGN_DONE = 0x1,
    DP_SET_POWER_D0 = 0x1,
    DP_SET_POWER_D3 = 0x2,
    DP_SET_POWER_MASK = 0x3,
    DP_PAYLOAD_TABLE_UPDATED = 0x1,
    DP_PAYLOAD_ACT_HANDLED = 0x2,
    DP_MST_EN = 0x1,
    DP_UP_REQ_EN = 0x2,
    DP_UPSTREAM_IS_SRC = 0x4,
    DP_DOWN_REP_MSG_RDY = 0x10,
    DP_UP_REQ_MSG_RDY = 0x20,
    DP_TRAIN_PRE_EMPHASIS_SHIFT = 3,
};

inline constexpr uint32_t DP_LINK_STATUS_SIZE = 6;

// Link rate codes of DPCD 0x001/0x100.
enum : uint8_t {
    DP_LINK_BW_1_62 = 0x06,
    DP_LINK_BW_2_7 = 0x0A,
    DP_LINK_BW_5_4 = 0x14,
};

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
