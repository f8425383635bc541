/*
 * Turns a temperature in whole degrees into what the device's own sensor would show.
 * set_temperature stores the value, encodes it into the family's sensor register and then runs the
 * device's temperature hook, all under the model lock. inject_thermal_interrupt goes straight to
 * the interrupt ring and leaves temperature and sensor alone.
 */
#include "sim/gpu/thermal.h"

#include <algorithm>

#include "asic/r600/regs.h"
#include "sim/gpu/device.h"

namespace sim::gpu {

namespace {

// The sensors of the later generations; R600's is in its register map.
namespace sensor {
inline constexpr reg32 RV770_THERMAL_STATUS{0x0740};
inline constexpr field RV770_ASIC_T{16, 10};            // half degrees, bit 9 saturated high
inline constexpr field EVERGREEN_ASIC_T{16, 11};        // bit 10 saturated low
inline constexpr reg32 JUNIPER_OFFSET{0x072C};
inline constexpr field JUNIPER_TOFFSET{5, 9};           // its top bit takes 512 off
inline constexpr reg32 JUNIPER_READING{0x0760};
inline constexpr field JUNIPER_TS{1, 9};
inline constexpr reg32 SUMO_THERMAL_STATUS{0x0678};
inline constexpr field SUMO_TEMP{0, 8};                 // degrees + 49
inline constexpr uint32_t TN_SMC_THERMAL = 0x1F390;
inline constexpr field TN_TEMP{3, 8};                   // degrees + 49
inline constexpr reg32 SI_THERMAL_STATUS{0x0714};
inline constexpr field SI_TEMP{9, 9};
inline constexpr uint32_t CI_SMC_THERMAL = 0xC0300014;
inline constexpr field CI_TEMP{9, 9};
inline constexpr uint32_t KV_SMC_THERMAL = 0xC0300E0C;  // (degrees + 49) x 8
}  // namespace sensor

constexpr uint32_t JUNIPER = 41;
constexpr int BIASED = 49;

// These families lie within 57 to 61 but report through KV_SMC_THERMAL, which leaves 57 and 60 to
// CI_SMC_THERMAL.
bool is_kv(uint32_t family) { return family == 58 || family == 59 || family == 61; }

// Half degrees in a field whose bit 9 says "too hot to tell" and, with
// `low_flag`, bit 10 "too cold".
uint32_t half_degrees(int celsius, bool low_flag)
{
    // The result is nine-bit two's complement: -10 degrees is -20 halves, or 0x1EC.
    const int half = celsius * 2;
    // 127 degrees (254 halves) still fits; from 128 on the reading is the flag alone.
    if (half > 255)
        return 0x200;
    // -128 degrees is exactly -256 halves and fits as 0x100. Without a low flag, anything colder
    // stays at that same value.
    if (half < -256)
        return low_flag ? 0x400 : 0x100;
    return static_cast<uint32_t>(half) & 0x1FF;
}

void write_field(register_file& r, reg32 reg, field f, uint32_t value)
{
    // Reads the register back first so that the bits outside the field survive.
    r.set(reg, f.set(r.get(reg), value));
}

// The order of the tests matters: JUNIPER and families 44 to 46 fall inside the 39 to 50 range,
// and the is_kv families inside 57 to 61, so the narrower test comes first. A family outside 27 to
// 61 gets no write.
void write_sensor(device& d, int c)
{
    register_file& r = d.regs();
    const uint32_t family = d.family();
    if (family >= 27 && family <= 34) {
        write_field(r, r600::CG_THERMAL_STATUS, r600::ASIC_T, static_cast<uint32_t>(std::clamp(c, -256, 255)));
    } else if (family >= 35 && family <= 38) {
        write_field(r, sensor::RV770_THERMAL_STATUS, sensor::RV770_ASIC_T, half_degrees(c, false));
    } else if (family == JUNIPER) {
        // A negative value is split over two registers: -10 becomes reading 246 with the offset's
        // top bit set, while 25 is reading 25 with offset 0. The lower clamp keeps t + 256 from
        // going negative, and 511 is the most the nine-bit reading holds.
        const int t = std::clamp(c, -256, 511);
        write_field(r, sensor::JUNIPER_OFFSET, sensor::JUNIPER_TOFFSET, t < 0 ? 0x100 : 0);
        write_field(r, sensor::JUNIPER_READING, sensor::JUNIPER_TS, static_cast<uint32_t>(t < 0 ? t + 256 : t));
    } else if (family >= 44 && family <= 46) {
        // The bias makes -49 degrees read 0, and the eight-bit field tops out at 206 degrees.
        write_field(r, sensor::SUMO_THERMAL_STATUS, sensor::SUMO_TEMP,
                    static_cast<uint32_t>(std::clamp(c + BIASED, 0, 255)));
    } else if (family >= 39 && family <= 50) {
        write_field(r, sensor::RV770_THERMAL_STATUS, sensor::EVERGREEN_ASIC_T, half_degrees(c, true));
    } else if (family == 51) {
        const uint32_t v = r.get(space::smc, sensor::TN_SMC_THERMAL);
        r.set(space::smc, sensor::TN_SMC_THERMAL,
              sensor::TN_TEMP.set(v, static_cast<uint32_t>(std::clamp(c + BIASED, 0, 255))));
    } else if (family >= 52 && family <= 56) {
        // No sign in this encoding: anything below zero reads as 0.
        write_field(r, sensor::SI_THERMAL_STATUS, sensor::SI_TEMP, static_cast<uint32_t>(std::clamp(c, 0, 511)));
    } else if (is_kv(family)) {
        // A reading of 0 means no reading: the coldest the sensor tells is -48.
        r.set(space::smc, sensor::KV_SMC_THERMAL, static_cast<uint32_t>(std::clamp(c + BIASED, 1, 0x1FFFFFFF)) * 8);
    } else if (family >= 57 && family <= 61) {
        const uint32_t v = r.get(space::smc, sensor::CI_SMC_THERMAL);
        r.set(space::smc, sensor::CI_SMC_THERMAL,
              sensor::CI_TEMP.set(v, static_cast<uint32_t>(std::clamp(c, 0, 511))));
    }
}

}  // namespace

void set_temperature(device& d, int celsius)
{
    const auto lock = d.model_lock();
    // Taken before the new value overwrites it, because the hook gets both. The hook runs last,
    // when the stored temperature and the sensor register already agree on the new value.
    const int before = d.temperature();
    d.set_die_temperature(celsius);
    write_sensor(d, celsius);
    if (d.temperature_hook())
        d.temperature_hook()(before, celsius);
}

void inject_thermal_interrupt(device& d, bool high_to_low)
{
    const auto lock = d.model_lock();
    d.ih().push(high_to_low ? THERMAL_HIGH_TO_LOW_SOURCE : THERMAL_LOW_TO_HIGH_SOURCE, 0);
}

}  // namespace sim::gpu
