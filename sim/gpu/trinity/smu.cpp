/*
 * Models the SMU as handlers on three registers: the lock, the message register and the profile
 * index. A message write logs the message, changes the shared state or a register, and leaves a
 * response; reading the profile index works out the running level from that state, the level
 * records in SMC space and the load knob. install() starts a fresh state, while the knobs live in
 * the object and survive it. The queries use the device and the state without checking for them,
 * so install() has to come first.
 */
#include "sim/gpu/trinity/smu.h"

#include <algorithm>

namespace sim::gpu {

namespace {

constexpr reg32 SMU_LOCK{0x220};
constexpr reg32 SMU_MESSAGE{0x22C};
constexpr reg32 SMU_RESPONSE{0x230};
constexpr uint32_t RESPONSE_DONE = 1, RESPONSE_UNKNOWN = 0xFE, RESPONSE_FAILED = 0xFF;
constexpr uint32_t SMC_ARGUMENT = 0xE0003040;

constexpr reg32 SCLK_PWRMGT_CNTL{0x678};
constexpr field DPM_RUNNING{21, 1};
constexpr reg32 TARGET_AND_CURRENT_PROFILE_INDEX{0x684};
constexpr field CURRENT_INDEX{4, 4};

constexpr uint32_t SMC_LEVEL_RECORDS = 0x1F000, LEVEL_RECORD_BYTES = 32, LEVEL_SLOTS = 8;
constexpr field LEVEL_ENABLED{0, 8};
constexpr uint32_t SMC_UVD_DIVIDERS = 0x1F1A0;
constexpr uint32_t SMC_SVI_MODE = 0x1F428;
constexpr field SVI_625{29, 1};
constexpr uint32_t SMC_TIMER_PERIOD = 0x1F468;
constexpr uint32_t SMC_CAC_WINDOW = 0x1F920;
constexpr uint32_t SMC_FUSES = 0xE0001004;
constexpr field MIN_SCLK_DID{2, 7};

constexpr uint32_t MSG_UNFORCE_LEVELS = 0x41, MSG_DPM_CONFIG = 0x102, MSG_FORCE_LEVEL = 0x104,
                   MSG_DISABLE_LEVELS = 0x112, MSG_BAPM_ON = 0x120, MSG_BAPM_OFF = 0x121,
                   MSG_UVD_DPM_CONFIG = 0x124;

}  // namespace

// What one install() period accumulates. forced_level counts only while forced is set, and
// disabled_top is a number of levels taken off the top, not a level index.
struct trinity_smu::state {
    bool locked = false;
    bool bapm = false;
    bool forced = false;
    uint32_t forced_level = 0;
    uint32_t disabled_top = 0;
    uint32_t uvd_dividers = 0;
    std::vector<message> messages;
};

void trinity_smu::refuse(uint32_t message)
{
    // Before install() there is no device and so no lock to take; the empty lock stands in.
    auto lock = device_ ? device_->model_lock() : std::unique_lock<std::recursive_mutex>();
    refused_.push_back(message);
}

void trinity_smu::set_load_level(uint32_t level)
{
    auto lock = device_ ? device_->model_lock() : std::unique_lock<std::recursive_mutex>();
    load_level_ = level;
}

// Copies the fuse knobs into the SMC registers. Without a device it does nothing, since the knobs
// keep the values and install() calls it again. The SVI mode and divider id share their registers
// with other bits, so those two are merged in; the other two registers are written whole.
void trinity_smu::set_fuses()
{
    if (!device_)
        return;
    auto lock = device_->model_lock();
    register_file& r = device_->regs();
    r.set(space::smc, SMC_SVI_MODE, SVI_625.set(r.get(space::smc, SMC_SVI_MODE), svi_625_ ? 1 : 0));
    r.set(space::smc, SMC_TIMER_PERIOD, timer_period_);
    r.set(space::smc, SMC_CAC_WINDOW, cac_window_);
    r.set(space::smc, SMC_FUSES, MIN_SCLK_DID.set(r.get(space::smc, SMC_FUSES), min_sclk_did_));
}

void trinity_smu::set_svi_625_steps(bool on)
{
    svi_625_ = on;
    set_fuses();
}

void trinity_smu::set_timer_period(uint32_t v)
{
    timer_period_ = v;
    set_fuses();
}

void trinity_smu::set_cac_window(uint8_t bits)
{
    cac_window_ = bits;
    set_fuses();
}

void trinity_smu::set_min_sclk_divider_id(uint8_t did)
{
    min_sclk_did_ = did;
    set_fuses();
}

void trinity_smu::install(device& d)
{
    device_ = &d;
    state_ = std::make_shared<state>();
    register_file& r = d.regs();
    const std::shared_ptr<state> st = state_;

    // Needs device_, assigned above; otherwise it would return with the registers unwritten.
    set_fuses();

    r.on_write(SMU_LOCK, [this, st, &r](uint32_t v) {
        // Bit 0 alone asks for the lock, and writing it as 0 releases it. The driver learns the
        // outcome by reading back 1 or 0.
        st->locked = (v & 1) && !lock_never_;
        r.set(SMU_LOCK, st->locked ? 1 : 0);
    });

    r.on_write(SMU_MESSAGE, [this, st, &r](uint32_t id) {
        r.set(SMU_MESSAGE, id);
        r.set(SMU_RESPONSE, 0);
        const uint32_t argument = r.get(space::smc, SMC_ARGUMENT);
        // Logged ahead of the silent and refused checks, so messages() shows those messages too.
        // The lock state is recorded here but not required for a message to take effect.
        st->messages.push_back({id, argument, st->locked});
        if (silent_)
            return;
        if (std::find(refused_.begin(), refused_.end(), id) != refused_.end()) {
            r.set(SMU_RESPONSE, RESPONSE_FAILED);
            return;
        }
        switch (id) {
        case MSG_UNFORCE_LEVELS: st->forced = false; break;
        case MSG_DPM_CONFIG:
            // Any nonzero argument starts DPM. Starting and stopping both drop an earlier forced
            // level and disabled count.
            r.set(SCLK_PWRMGT_CNTL, DPM_RUNNING.set(r.get(SCLK_PWRMGT_CNTL), argument ? 1 : 0));
            st->forced = false;
            st->disabled_top = 0;
            break;
        case MSG_FORCE_LEVEL:
            st->forced = true;
            st->forced_level = argument;
            break;
        // Replaces the count instead of adding to it: 2 followed by 1 leaves one level disabled.
        case MSG_DISABLE_LEVELS: st->disabled_top = argument; break;
        case MSG_BAPM_ON: st->bapm = true; break;
        case MSG_BAPM_OFF: st->bapm = false; break;
        // A snapshot: later writes to the divider register stay out of uvd_dividers() until the
        // next such message.
        case MSG_UVD_DPM_CONFIG: st->uvd_dividers = r.get(space::smc, SMC_UVD_DIVIDERS); break;
        // Returns here so that the done response below does not overwrite this one.
        default: r.set(SMU_RESPONSE, RESPONSE_UNKNOWN); return;
        }
        r.set(SMU_RESPONSE, RESPONSE_DONE);
    });

    // The level is worked out at each read, so a changed load knob or level record shows without a
    // new message; the register's other bits come from its stored value.
    r.on_read(TARGET_AND_CURRENT_PROFILE_INDEX, [this, &r] {
        return CURRENT_INDEX.set(r.get(TARGET_AND_CURRENT_PROFILE_INDEX), current_level());
    });
}

bool trinity_smu::locked() const
{
    auto lock = device_->model_lock();
    return state_->locked;
}

bool trinity_smu::dpm_running() const
{
    auto lock = device_->model_lock();
    // Read from the register bit that the DPM message sets, with no second copy in the state to
    // keep in step.
    return DPM_RUNNING.get(device_->regs().get(SCLK_PWRMGT_CNTL)) != 0;
}

bool trinity_smu::bapm_on() const
{
    auto lock = device_->model_lock();
    return state_->bapm;
}

uint32_t trinity_smu::current_level() const
{
    auto lock = device_->model_lock();
    register_file& r = device_->regs();
    if (!DPM_RUNNING.get(r.get(SCLK_PWRMGT_CNTL)))
        return 0;
    if (state_->forced)
        return std::min<uint32_t>(state_->forced_level, 15);
    // The enabled levels from 0 up; the top ones disabled by message drop out.
    uint32_t enabled = 0;
    // Counting stops at the first record that is not enabled: with 0, 1 and 3 enabled, the count
    // is 2.
    while (enabled < LEVEL_SLOTS &&
           LEVEL_ENABLED.get(r.get(space::smc, SMC_LEVEL_RECORDS + enabled * LEVEL_RECORD_BYTES)))
        ++enabled;
    // With five levels enabled and two disabled, three are allowed and a load level of 7 gives
    // level 2. When the disabled count reaches or passes the enabled one, level 0 remains, and the
    // unsigned subtraction cannot wrap.
    const uint32_t allowed = enabled > state_->disabled_top ? enabled - state_->disabled_top : 1;
    return std::min(load_level_, allowed - 1);
}

std::vector<trinity_smu::message> trinity_smu::messages() const
{
    auto lock = device_->model_lock();
    return state_->messages;
}

uint32_t trinity_smu::uvd_dividers() const
{
    auto lock = device_->model_lock();
    return state_->uvd_dividers;
}

}  // namespace sim::gpu
