// A DisplayPort sink behind an AUX request/reply interface: the DPCD
// (capabilities, link configuration and training, link status, power,
// write-1-to-clear bits), I2C-over-AUX to its EDID EEPROM with
// middle-of-transaction semantics, and fault knobs. A GPU model turns its AUX
// engine registers into aux_transfer calls.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "sim/monitor/edid_eeprom.h"

namespace sim {

// Request codes (bits 0-3 of the AUX command) and reply codes as the driver
// sees them: native reply in bits 0-1, I2C reply in bits 2-3.
namespace aux {
inline constexpr uint8_t I2C_WRITE = 0x0;
inline constexpr uint8_t I2C_READ = 0x1;
inline constexpr uint8_t I2C_WRITE_STATUS_UPDATE = 0x2;
inline constexpr uint8_t I2C_MOT = 0x4;
inline constexpr uint8_t NATIVE_WRITE = 0x8;
inline constexpr uint8_t NATIVE_READ = 0x9;

inline constexpr uint8_t ACK = 0x0;
inline constexpr uint8_t NACK = 0x1;
inline constexpr uint8_t DEFER = 0x2;
inline constexpr uint8_t I2C_NACK = 0x4;
inline constexpr uint8_t I2C_DEFER = 0x8;

inline constexpr uint32_t MAX_PAYLOAD = 16;
}  // namespace aux

struct aux_request {
    uint8_t request = 0;
    uint32_t address = 0;
    std::vector<uint8_t> data;   // bytes of a write
    uint32_t size = 0;           // bytes a read asks for
};

struct aux_reply {
    uint8_t reply = aux::ACK;
    std::vector<uint8_t> data;   // bytes of a read (or, for a partial i2c write, the count)
};

// DPCD registers the model acts on.
namespace dpcd {
inline constexpr uint32_t REV = 0x000;
inline constexpr uint32_t MAX_LINK_RATE = 0x001;
inline constexpr uint32_t MAX_LANE_COUNT = 0x002;
inline constexpr uint32_t MSTM_CAP = 0x021;
inline constexpr uint32_t GUID = 0x030;
inline constexpr uint32_t LINK_BW_SET = 0x100;
inline constexpr uint32_t LANE_COUNT_SET = 0x101;
inline constexpr uint32_t TRAINING_PATTERN_SET = 0x102;
inline constexpr uint32_t MSTM_CTRL = 0x111;
inline constexpr uint32_t PAYLOAD_ALLOCATE_SET = 0x1C0;
inline constexpr uint32_t PAYLOAD_ALLOCATE_TIME_SLOT_COUNT = 0x1C2;
inline constexpr uint32_t SINK_COUNT = 0x200;
inline constexpr uint32_t DEVICE_SERVICE_IRQ_VECTOR = 0x201;
inline constexpr uint32_t LANE0_1_STATUS = 0x202;
inline constexpr uint32_t LANE_ALIGN_STATUS_UPDATED = 0x204;
inline constexpr uint32_t PAYLOAD_TABLE_UPDATE_STATUS = 0x2C0;
inline constexpr uint32_t PAYLOAD_TABLE = 0x2C1;   // slots 1..63
inline constexpr uint32_t SET_POWER = 0x600;
inline constexpr uint32_t DOWN_REQ = 0x1000;
inline constexpr uint32_t UP_REP = 0x1200;
inline constexpr uint32_t DOWN_REP = 0x1400;
inline constexpr uint32_t UP_REQ = 0x1600;
inline constexpr uint32_t MAILBOX_SIZE = 0x200;
inline constexpr uint32_t SINK_COUNT_ESI = 0x2002;
inline constexpr uint32_t ESI0 = 0x2003;
inline constexpr uint32_t SIZE = 0x3000;   // the part of the 20-bit space modelled
inline constexpr uint8_t DOWN_REP_MSG_RDY = 0x10;
inline constexpr uint8_t UP_REQ_MSG_RDY = 0x20;
inline constexpr uint8_t TABLE_UPDATED = 0x1;
inline constexpr uint8_t ACT_HANDLED = 0x2;
}  // namespace dpcd

struct dp_sink_config {
    uint8_t revision = 0x12;
    uint8_t max_link_rate = 0x0A;   // 2.7 GHz
    uint8_t max_lanes = 4;
    bool enhanced_framing = true;
    std::vector<uint8_t> edid = make_test_edid(1);
};

class dp_sink {
public:
    explicit dp_sink(const dp_sink_config& config = {});
    virtual ~dp_sink() = default;
    dp_sink(const dp_sink&) = delete;
    dp_sink& operator=(const dp_sink&) = delete;

    aux_reply aux_transfer(const aux_request& request);

    // Direct DPCD access for tests and models (no side effects).
    uint8_t dpcd_byte(uint32_t address) const { return address < dpcd_.size() ? dpcd_[address] : 0; }
    void set_dpcd_byte(uint32_t address, uint8_t value)
    {
        if (address < dpcd_.size())
            dpcd_[address] = value;
    }
    edid_eeprom& ddc() { return ddc_; }

    // ---- fault knobs (each counts down per AUX transaction) ----
    void defer_next(uint32_t n) { defer_left_ = n; }
    void nack_next(uint32_t n) { nack_left_ = n; }
    void i2c_defer_next(uint32_t n) { i2c_defer_left_ = n; }
    // Native reads answer at most this many bytes (0: as asked).
    void short_replies(uint32_t max_bytes) { short_reply_ = max_bytes; }
    // Native reads answer this many bytes beyond what was asked.
    void long_replies(uint32_t extra) { long_reply_ = extra; }
    // I2C reads answer at most this many bytes per transaction (0: as asked).
    void i2c_reply_limit(uint32_t max_bytes) { i2c_reply_limit_ = max_bytes; }

    uint32_t transactions() const { return transactions_; }

    // Held by aux_transfer: a test thread changing the model takes it too
    // while the driver may be talking to the sink.
    std::recursive_mutex& model_lock() { return lock_; }

protected:
    // Called after a native write has stored its bytes.
    virtual void dpcd_written(uint32_t address, uint32_t count);
    void write_dpcd_byte(uint32_t address, uint8_t value);
    std::vector<uint8_t> dpcd_;
    std::recursive_mutex lock_;

private:
    aux_reply native(const aux_request& request);
    aux_reply i2c(const aux_request& request);
    void end_i2c();
    void train(uint8_t pattern);

    edid_eeprom ddc_;
    bool i2c_open_ = false;
    uint8_t i2c_addr_ = 0;
    bool i2c_read_ = false;

    uint32_t defer_left_ = 0;
    uint32_t nack_left_ = 0;
    uint32_t i2c_defer_left_ = 0;
    uint32_t short_reply_ = 0;
    uint32_t long_reply_ = 0;
    uint32_t i2c_reply_limit_ = 0;
    uint32_t transactions_ = 0;
};

}  // namespace sim
