// The power management of the SUMO-class integrated chips (families 44 to
// 46) as the driver sees it: the SMU's one-word mailbox at 0x120/0x124 (the
// request echoed, acknowledged and done at once), its firmware version in
// RCU 0x30c, and the engine-clock DPM's running level in 0x66C bits 17:15:
// the forced level in forced mode, else by the load knob the lowest or the
// highest enabled level of 0-4 (7 when the boost level is in the mask and
// enabled under high load), 0 while DPM is off. A change into forced mode
// reports done in 0x604 bit 2. The messages taken are kept for tests.
#include <memory>

#include "sim/gpu/device.h"
#include "sim/gpu/evergreen/knobs.h"

namespace sim::gpu {

namespace {

constexpr reg32 GFX_INT_REQ{0x120};
constexpr reg32 GFX_INT_STATUS{0x124};
constexpr uint32_t REQUEST = 1u << 0;
constexpr uint32_t ACK = 1u << 0, DONE = 1u << 1;
constexpr uint32_t RCU_FW_VERSION = 0x30C;
constexpr uint32_t PALM = 44, SUMO2 = 46;

struct sumo_smu_state : part {
    static constexpr const char* PART = "sumo smu";
    bool silent = false;
    bool high_load = false;
    uint32_t firmware_version = SUMO_SMU_DEFAULT_FIRMWARE;
    std::vector<uint32_t> messages;
    void install(device&) override {}
};

sumo_smu_state& state_of(device& d)
{
    if (sumo_smu_state* s = d.find_part<sumo_smu_state>())
        return *s;
    return d.add_part(std::make_unique<sumo_smu_state>());
}

constexpr reg32 GENERAL_PWRMGT_STATUS{0x604};
constexpr uint32_t FORCE_CHANGE_DONE = 1u << 2;
constexpr reg32 CURRENT_PROFILE_INDEX{0x66C};
constexpr uint32_t CURRENT_STATE_INDEX = 7u << 9;
constexpr uint32_t CURR_SCLK_SHIFT = 15;
constexpr reg32 LEVEL_CONTROL[] = {{0x684}, {0x688}};
constexpr reg32 DPM_CTRL_3{0x6E0};
constexpr uint32_t FORCED_LEVEL = 7, FORCED_MODE = 1u << 3, DPM_ON = 1u << 18;
constexpr reg32 DPM_CTRL_4{0x71C};
constexpr uint32_t BOOST_IN_MASK = 1u << 7;
constexpr uint32_t LEVEL_ENABLED = 1u << 7;
constexpr uint32_t BOOST_LEVEL = 7, TOP_LEVEL = 4;

bool level_enabled(const register_file& r, uint32_t level)
{
    return (r.get(LEVEL_CONTROL[level / 4]) >> ((level % 4) * 8)) & LEVEL_ENABLED;
}

uint32_t running_level(device& d)
{
    const register_file& r = d.regs();
    const uint32_t control = r.get(DPM_CTRL_3);
    if (!(control & DPM_ON))
        return 0;
    if (control & FORCED_MODE)
        return control & FORCED_LEVEL;
    const sumo_smu_state* s = d.find_part<sumo_smu_state>();
    const bool high = s && s->high_load;
    if (high && (r.get(DPM_CTRL_4) & BOOST_IN_MASK) && level_enabled(r, BOOST_LEVEL))
        return BOOST_LEVEL;
    for (uint32_t i = 0; i <= TOP_LEVEL; ++i) {
        const uint32_t level = high ? TOP_LEVEL - i : i;
        if (level_enabled(r, level))
            return level;
    }
    return 0;
}

void update_running_level(device& d)
{
    register_file& r = d.regs();
    const uint32_t v = r.get(CURRENT_PROFILE_INDEX) & ~CURRENT_STATE_INDEX & ~(7u << CURR_SCLK_SHIFT);
    r.set(CURRENT_PROFILE_INDEX, v | running_level(d) << CURR_SCLK_SHIFT);
}

void install_sclk_dpm(device& d)
{
    register_file& r = d.regs();
    for (const reg32 reg : {LEVEL_CONTROL[0], LEVEL_CONTROL[1], DPM_CTRL_4})
        r.on_write(reg, [&d, &r, reg](uint32_t v) {
            r.set(reg, v);
            update_running_level(d);
        });
    r.on_write(DPM_CTRL_3, [&d, &r](uint32_t v) {
        r.set(DPM_CTRL_3, v);
        const uint32_t status = r.get(GENERAL_PWRMGT_STATUS) & ~FORCE_CHANGE_DONE;
        r.set(GENERAL_PWRMGT_STATUS, status | ((v & FORCED_MODE) ? FORCE_CHANGE_DONE : 0));
        update_running_level(d);
    });
}

}  // namespace

void install_sumo_smu(device& d)
{
    if (d.family() < PALM || d.family() > SUMO2)
        return;
    register_file& r = d.regs();
    const sumo_smu_state* s = d.find_part<sumo_smu_state>();
    r.set(space::rcu, RCU_FW_VERSION, s ? s->firmware_version : SUMO_SMU_DEFAULT_FIRMWARE);
    r.set(GFX_INT_STATUS, DONE);
    install_sclk_dpm(d);
    r.on_write(GFX_INT_REQ, [&d, &r](uint32_t v) {
        sumo_smu_state* s = d.find_part<sumo_smu_state>();
        if (s && s->silent) {
            // Nothing answers: the request does not even read back.
            r.set(GFX_INT_REQ, v & ~REQUEST);
            r.set(GFX_INT_STATUS, 0);
            return;
        }
        r.set(GFX_INT_REQ, v);
        if (v & REQUEST) {
            state_of(d).messages.push_back(v >> 1);
            r.set(GFX_INT_STATUS, ACK | DONE);
        } else {
            r.set(GFX_INT_STATUS, DONE);
        }
    });
}

void set_sumo_smu_silent(device& d, bool silent)
{
    const auto lock = d.model_lock();
    state_of(d).silent = silent;
    d.regs().set(GFX_INT_STATUS, silent ? 0 : DONE);
}

void set_sumo_smu_firmware_version(device& d, uint32_t version)
{
    const auto lock = d.model_lock();
    state_of(d).firmware_version = version;
    d.regs().set(space::rcu, RCU_FW_VERSION, version);
}

std::vector<uint32_t> sumo_smu_messages(device& d)
{
    const auto lock = d.model_lock();
    return state_of(d).messages;
}

void set_sumo_sclk_load(device& d, bool high)
{
    const auto lock = d.model_lock();
    state_of(d).high_load = high;
    update_running_level(d);
}

void clear_sumo_smu_messages(device& d)
{
    const auto lock = d.model_lock();
    state_of(d).messages.clear();
}

}  // namespace sim::gpu
