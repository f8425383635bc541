/*
 * Decodes the SMC's big-endian fan table and evaluates its piecewise linear curve in integer
 * arithmetic. Decoding checks only the length, so the curve itself copes with temperatures that
 * are out of order.
 */
#include "sim/gpu/si/fan_table.h"

#include <algorithm>

#include "host/lib/byte_reader.h"

namespace sim::gpu {

namespace {

constexpr uint32_t MODE = 0, TEMP_MIN = 2, TEMP_MED = 4, TEMP_MAX = 6, SLOPE1 = 8, SLOPE2 = 10, DUTY_MIN = 12,
                   HYSTERESIS = 16, REFRESH_PERIOD = 28, DUTY100 = 32, TEMP_SOURCE = 34;
// The slopes carry four fraction bits.
constexpr int64_t SLOPE_ONE = 16;

}  // namespace

uint32_t si_fan_table::duty_at(int celsius) const
{
    const int64_t t = celsius;
    const int64_t low = temp_min;
    // A medium temperature below the minimum leaves slope 1 no range.
    const int64_t knee = std::max<int64_t>(temp_med, low);
    // With minimum 40, medium 60, slopes 32 and 64 and minimum duty 50, 65 degrees gives 50 + 32 *
    // 20 / 16 + 64 * 5 / 16 = 110, before the cap.
    int64_t duty = duty_min;
    if (t > low)
        duty += slope1 * (std::min(t, knee) - low) / SLOPE_ONE;
    if (t > knee)
        duty += slope2 * (t - knee) / SLOPE_ONE;
    // Replaces the sum, so the duty may jump here when the slopes end below full.
    if (t >= temp_max)
        duty = duty100;
    return static_cast<uint32_t>(std::min<int64_t>(duty, duty100));
}

std::optional<si_fan_table> decode_si_fan_table(std::span<const uint8_t> bytes)
{
    const byte_reader b(bytes.data(), bytes.size());
    // Must precede the field reads; bytes beyond the table are ignored.
    if (!b.has(0, si_fan_table::BYTES))
        return std::nullopt;
    return si_fan_table{
        .mode = b.u8(MODE),
        .temp_min = b.be16(TEMP_MIN),
        .temp_med = b.be16(TEMP_MED),
        .temp_max = b.be16(TEMP_MAX),
        .slope1 = b.be16(SLOPE1),
        .slope2 = b.be16(SLOPE2),
        .duty_min = b.be16(DUTY_MIN),
        .hysteresis = b.be16(HYSTERESIS),
        .refresh_period = b.be32(REFRESH_PERIOD),
        .duty100 = b.be16(DUTY100),
        .temp_source = b.u8(TEMP_SOURCE),
    };
}

}  // namespace sim::gpu
