// A DisplayPort sink behind an AUX request/reply interface: the DPCD
// (capabilities, link configuration and training, link status, power,
// write-1-to-clear bits), I2C-over-AUX to its EDID EEPROM with
// middle-of-transaction semantics, and fault knobs. A GPU model turns its AUX
// engine registers into aux_transfer calls.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "framework/drm/dp/drm_dp_regs.h"
#include "sim/monitor/edid_eeprom.h"

namespace sim {

struct aux_request {
    uint8_t request = 0;
    uint32_t address = 0;
    std::vector<uint8_t> data;   // bytes of a write
    uint32_t size = 0;           // bytes a read asks for
};

struct aux_reply {
    uint8_t reply = DP_AUX_NATIVE_REPLY_ACK;
    std::vector<uint8_t> data;   // bytes of a read (or, for a partial i2c write, the count)
};

// The part of the DPCD's 20-bit space the model keeps.
inline constexpr uint32_t DPCD_SIZE = 0x3000;

struct dp_sink_config {
    uint8_t revision = 0x12;
    uint8_t max_link_rate = 0x0A;   // 2.7 GHz
    uint8_t max_lanes = 4;
    bool enhanced_framing = true;
    std::vector<uint8_t> edid = make_test_edid(1);
    // The drive levels the receiver needs: clock recovery locks once every
    // lane's voltage swing reaches `swing`, equalisation once its
    // pre-emphasis reaches `pre_emphasis` too. Until then the sink asks for
    // them in its adjust requests.
    uint8_t swing = 0;
    uint8_t pre_emphasis = 0;
};

// How a sink's training goes wrong.
enum class training_fault {
    none,
    cr_never_locks,        // asks for the required levels and never locks the clock
    eq_never_locks,        // locks the clock, never equalises
    changing_requests,     // the swing it asks for moves with every level written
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
    uint8_t dpcd_byte(reg8 r) const { return dpcd_byte(r.offset); }
    void set_dpcd_byte(reg8 r, uint8_t value) { set_dpcd_byte(r.offset, value); }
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

    // ---- link training ----
    void set_training_fault(training_fault f) { fault_ = f; }
    void require_levels(uint8_t swing, uint8_t pre_emphasis)
    {
        swing_ = swing;
        pre_emphasis_ = pre_emphasis;
    }
    // Whether the link is trained and carries video: clock recovered and
    // equalised on the lanes and at the rate the source set, within what the
    // DPCD offers, with the training pattern off again.
    bool link_up() const;
    uint32_t link_lanes() const;
    uint32_t link_rate_khz() const;
    // The link drops (status cleared) and the sink pulses its hot-plug line
    // through `on_hpd_pulse`.
    void lose_link();
    void on_hpd_pulse(std::function<void()> fn) { hpd_pulse_ = std::move(fn); }
    // Rounds of drive levels the source wrote while training.
    uint32_t level_writes() const { return level_writes_; }

    uint32_t transactions() const { return transactions_; }

    // Held by aux_transfer: a test thread changing the model takes it too
    // while the driver may be talking to the sink.
    std::recursive_mutex& model_lock() { return lock_; }

protected:
    // Called after a native write has stored its bytes.
    virtual void dpcd_written(uint32_t address, uint32_t count);
    void write_dpcd_byte(uint32_t address, uint8_t value);
    std::vector<uint8_t> dpcd_;
    mutable std::recursive_mutex lock_;

private:
    aux_reply native(const aux_request& request);
    aux_reply i2c(const aux_request& request);
    void end_i2c();
    void train();
    bool link_config_ok() const;
    void set_lane_bits(uint32_t lanes, uint8_t bits);
    void request(uint8_t swing, uint8_t pre_emphasis);

    training_fault fault_ = training_fault::none;
    uint8_t swing_ = 0;
    uint8_t pre_emphasis_ = 0;
    uint8_t changing_swing_ = 0;
    uint32_t level_writes_ = 0;
    std::function<void()> hpd_pulse_;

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
