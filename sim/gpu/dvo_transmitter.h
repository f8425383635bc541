// The external TMDS transmitter behind a board's DVO port: an i2c device
// whose register 8 holds its power-down bit (bit 0 low: powered down, as it
// comes out of reset) beside the edge and sync settings. A DVI monitor on
// its socket sees the DVO port's picture only while it is powered up.
#pragma once

#include <array>
#include <cstdint>

#include "sim/gpu/device.h"
#include "sim/monitor/i2c_slave.h"

namespace sim::gpu {

class dvo_transmitter : public part, public i2c_slave {
public:
    static constexpr const char* PART = "dvo transmitter";
    static constexpr uint8_t ADDRESS = 0x38;   // 7-bit
    static constexpr uint8_t CONTROL = 8;

    // Its registers are its own: a reset of the GPU leaves them.
    void install(device&) override {}

    bool start(uint8_t addr7, bool read) override;
    bool write_byte(uint8_t byte) override;
    uint8_t read_byte() override;
    void stop() override {}

    bool powered() const { return regs_[CONTROL] & 1; }
    uint8_t reg(uint8_t n) const { return regs_[n]; }

private:
    std::array<uint8_t, 256> regs_{};
    uint8_t pointer_ = 0;
    bool pointer_next_ = false;   // the next byte written selects the register
};

}  // namespace sim::gpu
