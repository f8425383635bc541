/*
 * Works out the fan's duty afresh on each read of the status register, from the knobs, the control
 * registers and the state the SMC side has set. Installing hooks that read to duty(), so a later
 * change to a register, the table or the temperature shows up at the next read.
 */
#include "sim/gpu/si/fan.h"

#include "sim/gpu/device.h"

namespace sim::gpu {

namespace {

constexpr field STATIC_DUTY{0, 8};
constexpr field DUTY100{0, 8};
constexpr field PWM_MODE{11, 3};
constexpr field PWM_DUTY{9, 8};
constexpr uint32_t PWM_MODE_STATIC = 1;

}  // namespace

void fan_controller::install(device& d, const fan_registers& regs, std::function<int()> temperature)
{
    device_ = &d;
    regs_ = regs;
    temperature_ = std::move(temperature);
    state_ = std::make_shared<state>();
    register_file& r = d.regs();
    // Carries over a full duty chosen before power-on, leaving the register's other bits alone.
    r.set(regs.where, regs.duty100, DUTY100.set(r.get(regs.where, regs.duty100), duty100_));
    // The handler captures this, so the controller must stay in place while the register can be
    // read.
    r.on_read(regs.where, regs.status,
              [this, &r] { return PWM_DUTY.set(r.get(regs_.where, regs_.status), duty()); });
}

uint32_t fan_controller::duty() const
{
    if (no_fan_ || !device_)
        return 0;
    const register_file& r = device_->regs();
    const uint32_t full = DUTY100.get(r.get(regs_.where, regs_.duty100));
    if (state_->smc_fan)
        return state_->table ? state_->table->duty_at(temperature_()) : full;
    if (PWM_MODE.get(r.get(regs_.where, regs_.mode)) == PWM_MODE_STATIC)
        return STATIC_DUTY.get(r.get(regs_.where, regs_.static_duty));
    return full;
}

void fan_controller::smc_fan_control(bool smc, std::span<const uint8_t> fan_table)
{
    state_->smc_fan = smc;
    // A table too short to decode leaves the SMC in control without one, and duty() then returns
    // full duty.
    state_->table = smc ? decode_si_fan_table(fan_table) : std::nullopt;
}

void fan_controller::set_no_fan(bool none) { no_fan_ = none; }

void fan_controller::set_duty100(uint8_t duty100)
{
    duty100_ = duty100;
    // Before installation only the member changes; install() writes it to the register.
    if (device_)
        device_->regs().set(regs_.where, regs_.duty100,
                            DUTY100.set(device_->regs().get(regs_.where, regs_.duty100), duty100));
}

bool fan_controller::under_smc() const { return state_->smc_fan; }

std::optional<si_fan_table> fan_controller::table() const { return state_->table; }

}  // namespace sim::gpu
