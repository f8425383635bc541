// What a DisplayPort sink or branch device shows its source: the AUX request
// and reply codes, the DPCD (addresses, fields and values) and the sideband
// message ids of multi-stream transport. The driver's DP helpers and the
// simulated sink and branch both read this map.
#pragma once

#include "host/lib/reg.h"

// ---- AUX channel ----
// Request codes: bits 0-3 of the AUX command.
inline constexpr uint8_t DP_AUX_I2C_WRITE = 0x0;
inline constexpr uint8_t DP_AUX_I2C_READ = 0x1;
inline constexpr uint8_t DP_AUX_I2C_WRITE_STATUS_UPDATE = 0x2;
inline constexpr uint8_t DP_AUX_I2C_MOT = 0x4;   // middle of transaction
inline constexpr uint8_t DP_AUX_NATIVE_WRITE = 0x8;
inline constexpr uint8_t DP_AUX_NATIVE_READ = 0x9;

// Reply codes, in place: native in bits 0-1, I2C in bits 2-3.
inline constexpr uint8_t DP_AUX_NATIVE_REPLY_ACK = 0x0;
inline constexpr uint8_t DP_AUX_NATIVE_REPLY_NACK = 0x1;
inline constexpr uint8_t DP_AUX_NATIVE_REPLY_DEFER = 0x2;
inline constexpr uint8_t DP_AUX_NATIVE_REPLY_MASK = 0x3;
inline constexpr uint8_t DP_AUX_I2C_REPLY_ACK = 0x0;
inline constexpr uint8_t DP_AUX_I2C_REPLY_NACK = 0x4;
inline constexpr uint8_t DP_AUX_I2C_REPLY_DEFER = 0x8;
inline constexpr uint8_t DP_AUX_I2C_REPLY_MASK = 0xC;

inline constexpr uint32_t DP_AUX_MAX_PAYLOAD_BYTES = 16;

// ---- DPCD: receiver capabilities ----
inline constexpr reg8 DP_DPCD_REV{0x000};
inline constexpr reg8 DP_MAX_LINK_RATE{0x001};
inline constexpr reg8 DP_MAX_LANE_COUNT{0x002};
inline constexpr field DP_MAX_LANE_COUNT_MASK{0, 5};
inline constexpr field DP_ENHANCED_FRAME_CAP{7, 1};
inline constexpr reg8 DP_TRAINING_AUX_RD_INTERVAL{0x00E};   // in 4 ms, 0: the default delays
inline constexpr uint32_t DP_RECEIVER_CAP_SIZE = 0xF;
inline constexpr reg8 DP_MSTM_CAP{0x021};
inline constexpr field DP_MST_CAP{0, 1};
inline constexpr reg8 DP_GUID{0x030};
inline constexpr uint32_t DP_GUID_LEN = 16;

// Link rate codes of DP_MAX_LINK_RATE and DP_LINK_BW_SET.
inline constexpr uint8_t DP_LINK_BW_1_62 = 0x06;
inline constexpr uint8_t DP_LINK_BW_2_7 = 0x0A;
inline constexpr uint8_t DP_LINK_BW_5_4 = 0x14;

// ---- DPCD: link configuration ----
inline constexpr reg8 DP_LINK_BW_SET{0x100};
inline constexpr reg8 DP_LANE_COUNT_SET{0x101};
inline constexpr field DP_LANE_COUNT_MASK{0, 5};
inline constexpr field DP_LANE_COUNT_ENHANCED_FRAME_EN{7, 1};
inline constexpr reg8 DP_TRAINING_PATTERN_SET{0x102};
inline constexpr field DP_TRAINING_PATTERN_MASK{0, 2};
inline constexpr reg_array<uint8_t, 4> DP_TRAINING_LANE_SET{0x103};
inline constexpr field DP_TRAIN_VOLTAGE_SWING{0, 2};
inline constexpr field DP_TRAIN_PRE_EMPHASIS{3, 2};
inline constexpr reg8 DP_MSTM_CTRL{0x111};
inline constexpr field DP_MST_EN{0, 1};
inline constexpr field DP_UP_REQ_EN{1, 1};
inline constexpr field DP_UPSTREAM_IS_SRC{2, 1};
inline constexpr reg8 DP_PAYLOAD_ALLOCATE_SET{0x1C0};
inline constexpr reg8 DP_PAYLOAD_ALLOCATE_START_TIME_SLOT{0x1C1};
inline constexpr reg8 DP_PAYLOAD_ALLOCATE_TIME_SLOT_COUNT{0x1C2};

// ---- DPCD: sink status ----
inline constexpr reg8 DP_SINK_COUNT{0x200};
inline constexpr reg8 DP_DEVICE_SERVICE_IRQ_VECTOR{0x201};
// Two lanes a byte, a nibble a lane (lane 0 low).
inline constexpr reg8 DP_LANE0_1_STATUS{0x202};
inline constexpr reg8 DP_LANE2_3_STATUS{0x203};
inline constexpr field DP_LANE_CR_DONE{0, 1};
inline constexpr field DP_LANE_CHANNEL_EQ_DONE{1, 1};
inline constexpr field DP_LANE_SYMBOL_LOCKED{2, 1};
inline constexpr uint8_t DP_CHANNEL_EQ_BITS =
    DP_LANE_CR_DONE.mask() | DP_LANE_CHANNEL_EQ_DONE.mask() | DP_LANE_SYMBOL_LOCKED.mask();
inline constexpr reg8 DP_LANE_ALIGN_STATUS_UPDATED{0x204};
inline constexpr field DP_INTERLANE_ALIGN_DONE{0, 1};
inline constexpr reg8 DP_SINK_STATUS{0x205};
// Two lanes a byte, a nibble a lane, as the lane status.
inline constexpr reg8 DP_ADJUST_REQUEST_LANE0_1{0x206};
inline constexpr reg8 DP_ADJUST_REQUEST_LANE2_3{0x207};
inline constexpr field DP_ADJUST_VOLTAGE_SWING{0, 2};
inline constexpr field DP_ADJUST_PRE_EMPHASIS{2, 2};
inline constexpr uint32_t DP_LINK_STATUS_SIZE = 6;   // DP_LANE0_1_STATUS to DP_ADJUST_REQUEST_LANE2_3
inline constexpr reg8 DP_PAYLOAD_TABLE_UPDATE_STATUS{0x2C0};
inline constexpr field DP_PAYLOAD_TABLE_UPDATED{0, 1};
inline constexpr field DP_PAYLOAD_ACT_HANDLED{1, 1};
inline constexpr reg_array<uint8_t, 63> DP_PAYLOAD_TABLE{0x2C1};   // the owner of time slots 1 to 63

// ---- DPCD: power ----
inline constexpr reg8 DP_SET_POWER{0x600};
inline constexpr field DP_SET_POWER_MASK{0, 2};
inline constexpr uint8_t DP_SET_POWER_D0 = 0x1;
inline constexpr uint8_t DP_SET_POWER_D3 = 0x2;

// ---- DPCD: sideband mailboxes and the event status indicators ----
inline constexpr reg_array<uint8_t, 0x200> DP_SIDEBAND_MSG_DOWN_REQ{0x1000};
inline constexpr reg_array<uint8_t, 0x200> DP_SIDEBAND_MSG_UP_REP{0x1200};
inline constexpr reg_array<uint8_t, 0x200> DP_SIDEBAND_MSG_DOWN_REP{0x1400};
inline constexpr reg_array<uint8_t, 0x200> DP_SIDEBAND_MSG_UP_REQ{0x1600};
inline constexpr reg8 DP_SINK_COUNT_ESI{0x2002};
inline constexpr field DP_SINK_COUNT_ESI_COUNT{0, 6};
inline constexpr reg8 DP_DEVICE_SERVICE_IRQ_VECTOR_ESI0{0x2003};
inline constexpr field DP_DOWN_REP_MSG_RDY{4, 1};
inline constexpr field DP_UP_REQ_MSG_RDY{5, 1};

// ---- sideband messages ----
inline constexpr uint32_t DP_SIDEBAND_MSG_MAX = 256;    // one message body
inline constexpr uint32_t DP_SIDEBAND_CHUNK_MAX = 48;   // header + body piece + CRC

// Request ids: bits 0-6 of a message's first byte (bit 7 marks a NAK reply).
inline constexpr uint8_t DP_LINK_ADDRESS = 0x01;
inline constexpr uint8_t DP_CONNECTION_STATUS_NOTIFY = 0x02;
inline constexpr uint8_t DP_ENUM_PATH_RESOURCES = 0x10;
inline constexpr uint8_t DP_ALLOCATE_PAYLOAD = 0x11;
inline constexpr uint8_t DP_QUERY_PAYLOAD = 0x12;
inline constexpr uint8_t DP_RESOURCE_STATUS_NOTIFY = 0x13;
inline constexpr uint8_t DP_REMOTE_DPCD_READ = 0x20;
inline constexpr uint8_t DP_REMOTE_DPCD_WRITE = 0x21;
inline constexpr uint8_t DP_REMOTE_I2C_READ = 0x22;
inline constexpr uint8_t DP_REMOTE_I2C_WRITE = 0x23;
inline constexpr field DP_SIDEBAND_REQ_TYPE{0, 7};
inline constexpr field DP_SIDEBAND_REPLY_NAK_BIT{7, 1};

// Peer device types of a port.
inline constexpr uint8_t DP_PEER_DEVICE_NONE = 0;
inline constexpr uint8_t DP_PEER_DEVICE_SOURCE_OR_SST = 1;
inline constexpr uint8_t DP_PEER_DEVICE_MST_BRANCHING = 2;
inline constexpr uint8_t DP_PEER_DEVICE_SST_SINK = 3;
inline constexpr uint8_t DP_PEER_DEVICE_DP_LEGACY_CONV = 4;
