// The die temperature knob: each generation's sensor reports it in its own
// register and encoding (R600 0x7F4; RV770, Evergreen and Northern Islands
// 0x740, JUNIPER its offset 0x72C and reading 0x760; SUMO 0x678; ARUBA SMC
// 0x1F390; Southern Islands 0x714; CI SMC 0xC0300014; KV SMC 0xC0300E0C),
// and a generation that raises thermal interrupts from thresholds does so
// from the device's temperature hook. Readings saturate where the sensor's
// field does.
#pragma once

namespace sim::gpu {

class device;

inline constexpr unsigned THERMAL_LOW_TO_HIGH_SOURCE = 230;
inline constexpr unsigned THERMAL_HIGH_TO_LOW_SOURCE = 231;

void set_temperature(device& d, int celsius);
// A thermal interrupt as the sensor's comparator raises it (231 for a fall
// below the low threshold, 230 for a rise above the high one), into the
// interrupt ring whatever the thresholds say.
void inject_thermal_interrupt(device& d, bool high_to_low);

}  // namespace sim::gpu
