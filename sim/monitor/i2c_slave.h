// An i2c slave with two faces: byte level (start/write_byte/read_byte/stop,
// which a device implements and hardware i2c engines, I2C-over-AUX and MST
// remote i2c call) and pin level, an open-drain SCL/SDA pair driven edge by
// edge that this class decodes into those byte-level calls. A GPU model wires
// its GPIO pads to set_scl/set_sda/read_scl/read_sda.
#pragma once

#include <cstdint>

namespace sim {

class i2c_slave {
public:
    virtual ~i2c_slave() = default;

    // ---- byte level ----
    // Address phase after a START or repeated START: true when acknowledged.
    virtual bool start(uint8_t addr7, bool read) = 0;
    // One byte written by the master: true when acknowledged.
    virtual bool write_byte(uint8_t byte) = 0;
    virtual uint8_t read_byte() = 0;
    virtual void stop() = 0;

    // ---- pin level (levels the master drives: 1 releases the line) ----
    void set_scl(bool level);
    void set_sda(bool level);
    bool read_scl();
    bool read_sda() const { return master_sda_ && !slave_sda_low_; }

    // Knob: hold SCL low for this many read_scl polls after the master
    // releases it; ~0u holds it for ever.
    void stretch_clock(uint32_t polls) { stretch_ = polls; }

    uint32_t starts() const { return starts_; }
    uint32_t stops() const { return stops_; }

protected:
    // A device that is not there (a detached monitor) stretches no clock.
    virtual bool present() const { return true; }

private:
    enum class phase { idle, receive, ack_out, transmit, ack_in };

    bool scl() const { return master_scl_ && stretch_left_ == 0; }
    void rise();
    void fall();
    void drive_bit();
    void load_tx_byte();

    uint32_t stretch_ = 0;
    bool master_scl_ = true;
    bool master_sda_ = true;
    bool slave_sda_low_ = false;
    uint32_t stretch_left_ = 0;
    phase phase_ = phase::idle;
    bool addressed_ = false;       // the byte being received is the address
    bool reading_ = false;         // the master reads in this transaction
    uint8_t shift_ = 0;
    uint32_t bits_ = 0;
    bool master_acked_ = false;
    uint32_t starts_ = 0;
    uint32_t stops_ = 0;
};

}  // namespace sim
