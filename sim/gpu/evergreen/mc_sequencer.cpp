/*
 * Models the memory sequencer and arbiter as register hooks around one shared state object.
 * install() posts the boot register values and hangs hooks on the request, answer and
 * arbiter-select registers; driver writes then change the state, and reads of the request register
 * are composed from it. The query methods read the same state under the device's model lock, so
 * they need install() to have run first. Timing values are not copied into the state: it holds
 * just the number of the set in use, and in_force() looks the registers up.
 */
#include "sim/gpu/evergreen/mc_sequencer.h"

#include <array>

namespace sim::gpu {

namespace {

constexpr reg32 MC_SEQ_CG{0x2A68};
constexpr field CG_SEQ_REQ{0, 4};
constexpr field CG_SEQ_RESP{8, 8};
constexpr field SEQ_CG_STROBE{24, 8};
constexpr reg32 MC_SEQ_STATUS_M{0x29F4};
constexpr field PMG_PWRSTATE{16, 1};
// Channel selects.
constexpr reg32 MC_SHARED_CHREMAP{0x2000};
constexpr field CHANNEL_SELECT{4, 2};
constexpr reg32 MC_CONFIG_MCD{0x20A0};
constexpr field MCD_CHANNEL_SELECT{8, 3};
// Arbiter.
constexpr reg32 MC_ARB_CG{0x27E8};
constexpr field CG_ARB_REQ{0, 8};
constexpr reg32 MC_CG_CONFIG{0x25BC};
constexpr uint32_t ARB_SWITCH_ENABLE = 0xF;
constexpr reg32 ARB_DRAM_TIMING{0x2774};
constexpr reg32 ARB_DRAM_TIMING2{0x2778};
constexpr reg32 ARB_BURST_TIME{0x2808};
// Set Fn's timings, and its burst time's field in 0x2808.
constexpr reg32 SET_TIMING[] = {ARB_DRAM_TIMING, reg32{0x27F0}, reg32{0x27F4}, reg32{0x27F8}};
constexpr reg32 SET_TIMING2[] = {ARB_DRAM_TIMING2, reg32{0x27FC}, reg32{0x2800}, reg32{0x2804}};
constexpr field SET_BURST_TIME[] = {field{0, 5}, field{5, 5}, field{10, 5}, field{15, 5}};

constexpr uint8_t REQ_SUSPEND = 4, REQ_SET_S1 = 5, REQ_SET_S0 = 6, REQ_RESUME = 10;
constexpr uint32_t ARB_F0 = 10, ARB_F3 = 13;
constexpr uint32_t MAX_CHANNELS = 4;

// What the boot timing program leaves in set F0.
constexpr uint32_t BOOT_DRAM_TIMING = 0x00A23B6D;
constexpr uint32_t BOOT_DRAM_TIMING2 = 0x2405F8A3;
constexpr uint32_t BOOT_BURST_F0 = 5;

bool cypress_class(uint32_t family) { return family == 42 || family == 43; }

uint32_t channels_of(uint32_t family)
{
    if (cypress_class(family))
        return 4;
    return family == 39 ? 1 : 2;
}

}  // namespace

struct mc_sequencer::state {
    std::array<uint8_t, MAX_CHANNELS> responses{};
    bool s0 = true;
    bool suspended = false;
    uint32_t arbiter = ARB_F0;
    std::vector<request> requests;
};

bool mc_sequencer::serves(uint32_t family)
{
    return (family >= 39 && family <= 43) || (family >= 47 && family <= 50) || (family >= 52 && family <= 56) ||
           family == 57 || family == 60;
}

void mc_sequencer::set_silent(bool silent)
{
    // Before install() there is no device and so no lock to take; an empty lock stands in, and the
    // knob can be set ahead of power-on.
    auto lock = device_ ? device_->model_lock() : std::unique_lock<std::recursive_mutex>();
    silent_ = silent;
}

void mc_sequencer::install(device& d)
{
    device_ = &d;
    // A fresh object at each install drops the old requests and answers. The hooks hold it by
    // shared pointer, while silent_ is read through this at each write, so the knob acts at once.
    state_ = std::make_shared<state>();
    const std::shared_ptr<state> st = state_;
    register_file& r = d.regs();
    const uint32_t family = d.family();
    const uint32_t channels = channels_of(family);

    // These values must agree with the defaults in state: S0 in use and arbiter set F0.
    r.set(MC_SEQ_STATUS_M, PMG_PWRSTATE.mask());
    r.set(ARB_DRAM_TIMING, BOOT_DRAM_TIMING);
    r.set(ARB_DRAM_TIMING2, BOOT_DRAM_TIMING2);
    // The value fills bits 0-4 alone, so the burst times of F1 to F3 start at 0.
    r.set(ARB_BURST_TIME, BOOT_BURST_F0);
    r.set(MC_ARB_CG, ARB_F0);

    auto selected = [&r, family] {
        return cypress_class(family) ? MCD_CHANNEL_SELECT.get(r.get(MC_CONFIG_MCD))
                                     : CHANNEL_SELECT.get(r.get(MC_SHARED_CHREMAP));
    };
    r.on_write(MC_SEQ_CG, [this, st, &r, channels](uint32_t v) {
        // The answer field is stored as 0 whatever the driver wrote there; the read hook fills it
        // in.
        r.set(MC_SEQ_CG, CG_SEQ_RESP.set(v, 0));
        const uint8_t code = uint8_t(CG_SEQ_REQ.get(v));
        st->requests.push_back({code, uint8_t(SEQ_CG_STROBE.get(v))});
        // A new request takes the old answers away.
        st->responses.fill(0);
        // A silent sequencer still records the request and drops the old answers, but changes
        // nothing else.
        if (silent_)
            return;
        switch (code) {
        case REQ_SUSPEND: st->suspended = true; break;
        case REQ_RESUME: st->suspended = false; break;
        case REQ_SET_S0:
        case REQ_SET_S1:
            // Without a suspended clock the switch is ignored, yet the channels still answer the
            // code.
            if (st->suspended)
                st->s0 = code == REQ_SET_S0;
            break;
        // An unknown code is recorded but gets no answer.
        default: return;
        }
        for (uint32_t c = 0; c < channels; ++c)
            st->responses[c] = code;
        r.set(MC_SEQ_STATUS_M, PMG_PWRSTATE.set(r.get(MC_SEQ_STATUS_M), st->s0));
    });
    r.on_read(MC_SEQ_CG, [st, &r, selected, channels] {
        // The channel is picked at read time, so one request can be polled channel by channel. A
        // select past the last channel, such as 2 on a two-channel chip, reads answer 0.
        const uint32_t c = selected();
        return CG_SEQ_RESP.set(r.get(MC_SEQ_CG), c < channels ? st->responses[c] : 0);
    });
    r.on_write(MC_ARB_CG, [st, &r](uint32_t v) {
        r.set(MC_ARB_CG, v);
        const uint32_t set = CG_ARB_REQ.get(v);
        // The enable bits count at the moment of the write; setting them later does not apply an
        // earlier request. With all four set, writing 0x0B selects F1.
        if ((r.get(MC_CG_CONFIG) & ARB_SWITCH_ENABLE) == ARB_SWITCH_ENABLE && set >= ARB_F0 && set <= ARB_F3)
            st->arbiter = set;
    });
}

std::vector<mc_sequencer::request> mc_sequencer::requests() const
{
    auto lock = device_->model_lock();
    return state_->requests;
}

bool mc_sequencer::using_s0() const
{
    auto lock = device_->model_lock();
    return state_->s0;
}

bool mc_sequencer::memory_clock_suspended() const
{
    auto lock = device_->model_lock();
    return state_->suspended;
}

uint32_t mc_sequencer::arbiter_set() const
{
    auto lock = device_->model_lock();
    return state_->arbiter;
}

mc_sequencer::timings mc_sequencer::in_force() const
{
    auto lock = device_->model_lock();
    const register_file& r = device_->regs();
    // The write hook admits 10 to 13 only, which keeps the index within 0 to 3. Set 12 gives index
    // 2: 0x27F4, 0x2800 and bits 10-14 of 0x2808.
    const uint32_t f = state_->arbiter - ARB_F0;
    return {r.get(SET_TIMING[f]), r.get(SET_TIMING2[f]), SET_BURST_TIME[f].get(r.get(ARB_BURST_TIME))};
}

}  // namespace sim::gpu
