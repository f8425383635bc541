/*
 * Turns the edges a master puts on SCL and SDA into start, write_byte, read_byte and stop calls.
 * An SDA change while SCL is high is a START or a STOP; otherwise rise samples a bit, and fall
 * moves the phase on and changes what the slave drives, so its SDA is steady while SCL is high.
 */
#include "sim/monitor/i2c_slave.h"

namespace sim {

// ---- pin level ----

void i2c_slave::set_sda(bool level)
{
    const bool before = read_sda();
    master_sda_ = level;
    const bool after = read_sda();
    // The line is low if either side pulls it, so a master edge hidden by the slave's low is no
    // START or STOP.
    if (!scl() || before == after)
        return;
    if (!after) {
        // START or repeated START: the next 8 bits are an address.
        ++starts_;
        phase_ = phase::receive;
        addressed_ = true;
        bits_ = 0;
        shift_ = 0;
        slave_sda_low_ = false;
    } else {
        ++stops_;
        phase_ = phase::idle;
        slave_sda_low_ = false;
        stop();
    }
}

void i2c_slave::set_scl(bool level)
{
    if (!level) {
        const bool was_high = scl();
        master_scl_ = false;
        stretch_left_ = 0;
        if (was_high)
            fall();
        return;
    }
    if (master_scl_)
        return;
    master_scl_ = true;
    if (stretch_ && present() && phase_ != phase::idle)
        stretch_left_ = stretch_;
    else
        rise();
}

bool i2c_slave::read_scl()
{
    // A stretched rising edge is delivered by polling: with 3 polls set, the third call runs rise
    // and reports SCL high.
    if (stretch_left_ && stretch_left_ != ~0u && --stretch_left_ == 0)
        rise();
    return scl();
}

void i2c_slave::rise()
{
    if (phase_ == phase::receive) {
        shift_ = static_cast<uint8_t>((shift_ << 1) | (read_sda() ? 1 : 0));
        ++bits_;
    } else if (phase_ == phase::ack_in) {
        master_acked_ = !read_sda();
    }
}

void i2c_slave::drive_bit()
{
    slave_sda_low_ = !((shift_ >> (7 - bits_)) & 1);
}

void i2c_slave::load_tx_byte()
{
    shift_ = read_byte();
    bits_ = 0;
    phase_ = phase::transmit;
    drive_bit();
}

void i2c_slave::fall()
{
    switch (phase_) {
    case phase::receive: {
        // The fall that follows a START arrives here with bits_ at 0 and completes no data bit.
        if (bits_ < 8)
            return;
        bool ack;
        if (addressed_) {
            addressed_ = false;
            reading_ = shift_ & 1;
            ack = start(static_cast<uint8_t>(shift_ >> 1), shift_ & 1);
        } else {
            ack = write_byte(shift_);
        }
        if (ack) {
            slave_sda_low_ = true;
            phase_ = phase::ack_out;
        } else {
            // After a NAK the slave ignores clocks until the next START.
            phase_ = phase::idle;
        }
        return;
    }
    case phase::ack_out:
        slave_sda_low_ = false;
        if (reading_) {
            load_tx_byte();
        } else {
            phase_ = phase::receive;
            bits_ = 0;
            shift_ = 0;
        }
        return;
    case phase::transmit:
        if (++bits_ < 8) {
            drive_bit();
        } else {
            slave_sda_low_ = false;
            phase_ = phase::ack_in;
        }
        return;
    case phase::ack_in:
        if (master_acked_)
            load_tx_byte();
        else
            phase_ = phase::idle;
        return;
    case phase::idle:
        return;
    }
}

}  // namespace sim
