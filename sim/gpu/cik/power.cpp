/*
 * Sets up the thermal thresholds by chip family and, on BONAIRE and HAWAII, also the memory
 * I/O-debug words and the fan controller. install() returns early for the other families, leaving
 * the fan controller uninstalled and the debug words null. The remaining methods take the model
 * lock and mostly forward to the fan controller; the knob setters alone may run before install().
 */
#include "sim/gpu/cik/power.h"

#include <algorithm>

#include "sim/gpu/generations.h"

namespace sim::gpu {

namespace {

constexpr uint32_t BONAIRE = 57, MULLINS = 61;
bool is_kv(uint32_t family) { return family == 58 || family == 59 || family == 61; }

// BONAIRE and HAWAII.
constexpr reg32 CG_THERMAL_INT{0xC030000C};
constexpr field THERM_INT_MASKS{24, 2};
constexpr field DIG_THERM_INTH{8, 8};
constexpr uint32_t POWER_ON_HIGH_LIMIT = 255;
constexpr int SENSOR_COLDEST = 0, SENSOR_HOTTEST = 511;
constexpr fan_registers FAN{space::smc, 0xC0300064, 0xC0300068, 0xC030006C, 0xC0300008};

// KAVERI, KABINI and MULLINS.
constexpr reg32 KV_THERMAL_INT{0xC2100028};
// An eight-bit threshold thus spans -49 to 206 °C; 90 °C is stored as 139.
constexpr int KV_BIAS = 49;

}  // namespace

bool cik_power::serves(uint32_t family) { return family >= BONAIRE && family <= MULLINS; }

void cik_power::install(device& d)
{
    device_ = &d;
    register_file& r = d.regs();
    if (is_kv(d.family())) {
        r.set(space::smc, KV_THERMAL_INT.offset, 0);
        install_thermal_thresholds(
            d, {KV_THERMAL_INT, false, -KV_BIAS, 255 - KV_BIAS, space::smc, field{0, 8}, field{8, 8}, KV_BIAS});
        return;
    }
    // A fresh map at each install drops the words written before it.
    io_debug_ = std::make_shared<mc_io_debug_words>();
    install_mc_io_debug(r, io_debug_);
    // Sets both mask bits and the high limit, 3 << 24 | 255 << 8 = 0x0300FF00.
    r.set(space::smc, CG_THERMAL_INT.offset, THERM_INT_MASKS.make(3) | DIG_THERM_INTH.make(POWER_ON_HIGH_LIMIT));
    install_thermal_thresholds(d, {CG_THERMAL_INT, true, SENSOR_COLDEST, SENSOR_HOTTEST, space::smc});
    // The temperature is read whenever the fan controller asks, not once here, and clamped to the
    // sensor's range, so -10 becomes 0.
    fan_.install(d, FAN, [&d] { return std::clamp(d.temperature(), SENSOR_COLDEST, SENSOR_HOTTEST); });
}

void cik_power::smc_fan_control(bool smc, std::span<const uint8_t> fan_table)
{
    auto lock = device_->model_lock();
    fan_.smc_fan_control(smc, fan_table);
}

uint32_t cik_power::io_debug_word(uint32_t index) const
{
    auto lock = device_->model_lock();
    // Null on the families that have no such words. The lookup below uses find() so that asking
    // does not add an entry.
    if (!io_debug_)
        return 0;
    const auto word = io_debug_->find(index);
    return word == io_debug_->end() ? 0u : word->second;
}

void cik_power::set_no_fan(bool none)
{
    auto lock = device_ ? device_->model_lock() : std::unique_lock<std::recursive_mutex>();
    fan_.set_no_fan(none);
}

void cik_power::set_fan_duty100(uint8_t duty100)
{
    auto lock = device_ ? device_->model_lock() : std::unique_lock<std::recursive_mutex>();
    fan_.set_duty100(duty100);
}

bool cik_power::fan_under_smc() const
{
    auto lock = device_->model_lock();
    return fan_.under_smc();
}

uint32_t cik_power::fan_duty() const
{
    auto lock = device_->model_lock();
    return fan_.duty();
}

std::optional<si_fan_table> cik_power::fan_table() const
{
    auto lock = device_->model_lock();
    return fan_.table();
}

}  // namespace sim::gpu
