// The fan controller of the Southern Islands and CI chips, wherever its
// registers lie (SI: 0x754-0x75C and 0x704; CI: the same fields in the SMC
// space, 0xC0300064-0xC030006C and 0xC0300008):
// - static duty in bits 7:0, the duty meaning 100 % in bits 7:0, the PWM
//   mode in bits 13:11 of their registers; the status register's bits 16:9
//   report the duty the fan runs at;
// - while the SMC controls the fan, that duty is its fan table's curve at
//   the temperature (full duty when its table could not be read); otherwise
//   the static duty in static mode (1) and full duty in any other mode; 0 on
//   a board without a fan.
// Its state starts afresh at each power-on; the knobs stay.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>

#include "sim/gpu/registers.h"
#include "sim/gpu/si/fan_table.h"

namespace sim::gpu {

class device;

struct fan_registers {
    space where;
    uint32_t static_duty;   // bits 7:0
    uint32_t duty100;       // bits 7:0
    uint32_t mode;          // bits 13:11 the PWM mode
    uint32_t status;        // bits 16:9 the duty running
};

class fan_controller {
public:
    // At power-on: the registers, and the temperature (°C) the SMC's curve
    // follows. The caller holds the model lock for what follows.
    void install(device& d, const fan_registers& regs, std::function<int()> temperature);

    void smc_fan_control(bool smc, std::span<const uint8_t> fan_table);
    void set_no_fan(bool none);
    void set_duty100(uint8_t duty100);

    bool under_smc() const;
    uint32_t duty() const;
    std::optional<si_fan_table> table() const;

private:
    struct state {
        bool smc_fan = false;
        std::optional<si_fan_table> table;
    };

    device* device_ = nullptr;
    fan_registers regs_{};
    std::function<int()> temperature_;
    bool no_fan_ = false;
    uint8_t duty100_ = 255;
    std::shared_ptr<state> state_ = std::make_shared<state>();
};

}  // namespace sim::gpu
