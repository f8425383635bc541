/*
 * Creates the state the three engine models share and gives outside callers access to it under the
 * device's model lock.
 */
#include "sim/gpu/video.h"

namespace sim::gpu {

void video_engines::install(device& d)
{
    device_ = &d;
    // The engines keep references into this state and to the knob members, so both must outlive
    // their hooks.
    state_ = std::make_shared<state>();
    install_upll(d, *state_, upll_ack_withheld_);
    install_uvd(d, *state_, vcpu_dead_);
    install_vce(d, *state_, ecpu_dead_, vce_fw_rejected_);
}

bool video_engines::vcpu_running() const
{
    const auto lock = device_->model_lock();
    return state_->vcpu_running;
}

bool video_engines::ecpu_running() const
{
    const auto lock = device_->model_lock();
    return state_->ecpu_running;
}

std::vector<uvd_session> video_engines::uvd_sessions() const
{
    const auto lock = device_->model_lock();
    // The copy is made while the lock is held, so callers can keep it.
    return state_->uvd_sessions;
}

std::vector<vce_session> video_engines::vce_sessions() const
{
    const auto lock = device_->model_lock();
    return state_->vce_sessions;
}

uint32_t video_engines::upll_requests() const
{
    const auto lock = device_->model_lock();
    return state_->upll_requests;
}

void video_engines::set_uvd_powered(bool on)
{
    const auto lock = device_->model_lock();
    if (state_->uvd_powered == on)
        return;
    // Set before the callback, which reads it to choose between hold and restart.
    state_->uvd_powered = on;
    // Empty on chips for which install_uvd found no image row.
    if (state_->uvd_power_changed)
        state_->uvd_power_changed();
}

bool video_engines::uvd_powered() const
{
    const auto lock = device_->model_lock();
    return state_->uvd_powered;
}

video_engines& video_of(device& d)
{
    return *d.find_part<video_engines>();
}

}  // namespace sim::gpu
