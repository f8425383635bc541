// The fan table the Southern Islands SMC works from while it controls the
// fan: 36 big-endian bytes in its SRAM, decoded here on the model's side.
//
//   0  mode, 0          2  minimum temperature (°C)   4  medium temperature
//   6  maximum temperature                            8  slope 1 (duty x 16 per °C)
//  10  slope 2         12  minimum duty   14  1      16  hysteresis (°C)
//  18  1               20  5              22  three zero words
//  28  refresh period (32-bit)            32  duty meaning 100 %
//  34  temperature source                 35  0
//
// The curve: the minimum duty up to the minimum temperature, rising by
// slope 1 to the medium temperature and by slope 2 beyond it, full duty from
// the maximum temperature on, never above full duty.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace sim::gpu {

struct si_fan_table {
    static constexpr uint32_t BYTES = 36;

    uint8_t mode;
    uint16_t temp_min, temp_med, temp_max;
    uint16_t slope1, slope2;
    uint16_t duty_min;
    uint16_t hysteresis;
    uint32_t refresh_period;
    uint16_t duty100;
    uint8_t temp_source;

    // The duty (in the table's duty units) the curve gives at a temperature.
    uint32_t duty_at(int celsius) const;
};

// Nothing when the bytes are too few to hold a table.
std::optional<si_fan_table> decode_si_fan_table(std::span<const uint8_t> bytes);

}  // namespace sim::gpu
