/*
 * Registers the power block's behaviour on a device's register file and keeps what tests may ask
 * of it. install wires up the thermal thresholds, the board's memory settings, the I/O-debug
 * window and the fan controller, in that order. The knob setters also work before install, when
 * there is no device to lock; a memory setup given then is kept and applied by install. The
 * queries lock through the device, so they need install first.
 */
#include "sim/gpu/si/power.h"

#include "asic/si/regs.h"
#include "asic/si/si_pm_regs.h"
#include "sim/gpu/generations.h"

namespace sim::gpu {

namespace {

constexpr uint32_t TAHITI = 52, HAINAN = 56;

using si_pm::GENERAL_PWRMGT;
using si_pm::GLOBAL_PWRMGT_EN;

// Thermal.
using si::CG_MULT_THERMAL_STATUS;
using si::CG_THERMAL_INT;
constexpr field DIG_THERM_INTH{8, 8};
constexpr field THERM_INT_MASKS{24, 2};
constexpr field ASIC_T = si::CTF_TEMP;
constexpr int SENSOR_COLDEST = 0, SENSOR_HOTTEST = 511;
constexpr uint32_t POWER_ON_HIGH_LIMIT = 255;

// Fan.
constexpr fan_registers FAN{space::mmio, si_pm::CG_FDO_CTRL0.offset, si_pm::CG_FDO_CTRL1.offset,
                            si_pm::CG_FDO_CTRL2.offset, si_pm::CG_THERMAL_STATUS.offset};

// Memory.
using si::MC_SEQ_IO_DEBUG_DATA;
using si::MC_SEQ_IO_DEBUG_INDEX;
constexpr uint32_t IO_DEBUG_DENSITY = 0xB;
constexpr reg32 MC_SEQ_MISC5{0x2A54}, MC_SEQ_MISC6{0x2A58}, MC_SEQ_MISC7{0x2A64};
constexpr reg32 DPG_PIPE_STUTTER_CONTROL{0x6CD4};

// GDDR5 of x32 devices with the DLL kept on from strobe ratio 5 up and
// stutter allowed; HAINAN's DDR3 of x16 devices, without a display to stutter.
constexpr si_memory_setup GDDR5_SETUP{0x0, 0x2, 0x0, 0x00050000, 0x1};
constexpr si_memory_setup HAINAN_SETUP{0x2, 0x0, 0x0, 0x0, 0x0};

}  // namespace

void install_mc_io_debug(register_file& r, std::shared_ptr<mc_io_debug_words> words)
{
    // The handlers share ownership of the map, so it outlives a later install that replaces
    // io_debug_. They hold the register file by reference, so it must outlive them.
    r.on_write(MC_SEQ_IO_DEBUG_DATA, [words, &r](uint32_t v) {
        (*words)[r.get(MC_SEQ_IO_DEBUG_INDEX)] = v;
        r.set(MC_SEQ_IO_DEBUG_DATA, v);
    });
    r.on_read(MC_SEQ_IO_DEBUG_DATA, [words, &r]() {
        // Looked up with find so that reading an absent word does not insert it.
        const auto word = words->find(r.get(MC_SEQ_IO_DEBUG_INDEX));
        return word == words->end() ? 0u : word->second;
    });
}

bool si_power::serves(uint32_t family) { return family >= TAHITI && family <= HAINAN; }

si_memory_setup si_power::default_memory_setup(uint32_t family)
{
    return family == HAINAN ? HAINAN_SETUP : GDDR5_SETUP;
}

void si_power::install(device& d)
{
    device_ = &d;
    // Must come before apply_memory_setup, which stores word 0xB in this map. A new map also drops
    // the words written before this install.
    io_debug_ = std::make_shared<mc_io_debug_words>();
    register_file& r = d.regs();

    // Both mask bits and a high threshold of 255 make 0x0300FF00.
    r.set(CG_THERMAL_INT, THERM_INT_MASKS.make(3) | DIG_THERM_INTH.make(POWER_ON_HIGH_LIMIT));
    install_thermal_thresholds(d, {CG_THERMAL_INT, true, SENSOR_COLDEST, SENSOR_HOTTEST});

    apply_memory_setup();
    install_mc_io_debug(r, io_debug_);

    // The fan gets a function, not a value, so each call reads the sensor's current temperature.
    fan_.install(d, FAN, [&r] { return static_cast<int>(ASIC_T.get(r.get(CG_MULT_THERMAL_STATUS))); });
}

void si_power::smc_fan_control(bool smc, const std::vector<uint8_t>& fan_table)
{
    auto lock = device_->model_lock();
    fan_.smc_fan_control(smc, fan_table);
}

void si_power::set_no_fan(bool none)
{
    // Without a device the lock is empty and owns nothing.
    auto lock = device_ ? device_->model_lock() : std::unique_lock<std::recursive_mutex>();
    fan_.set_no_fan(none);
}

void si_power::set_fan_duty100(uint8_t duty100)
{
    auto lock = device_ ? device_->model_lock() : std::unique_lock<std::recursive_mutex>();
    fan_.set_duty100(duty100);
}

void si_power::set_memory_setup(const si_memory_setup& setup)
{
    auto lock = device_ ? device_->model_lock() : std::unique_lock<std::recursive_mutex>();
    memory_ = setup;
    if (device_)
        apply_memory_setup();
}

// Needs device_ and io_debug_ set. Word 0xB goes straight into the map, so the driver's index
// register is left alone.
void si_power::apply_memory_setup()
{
    register_file& r = device_->regs();
    // A setup from the knob replaces the family's default as a whole, not field by field.
    const si_memory_setup m = memory_.value_or(default_memory_setup(device_->family()));
    (*io_debug_)[IO_DEBUG_DENSITY] = m.io_debug_b;
    r.set(MC_SEQ_MISC5, m.misc5);
    r.set(MC_SEQ_MISC6, m.misc6);
    r.set(MC_SEQ_MISC7, m.misc7);
    r.set(DPG_PIPE_STUTTER_CONTROL, m.stutter);
}

bool si_power::dpm_on() const
{
    auto lock = device_->model_lock();
    return GLOBAL_PWRMGT_EN.get(device_->regs().get(GENERAL_PWRMGT));
}

bool si_power::fan_under_smc() const
{
    auto lock = device_->model_lock();
    return fan_.under_smc();
}

uint32_t si_power::fan_duty() const
{
    auto lock = device_->model_lock();
    return fan_.duty();
}

std::optional<si_fan_table> si_power::fan_table() const
{
    auto lock = device_->model_lock();
    return fan_.table();
}

}  // namespace sim::gpu
