// A board booted for its display: the families of DCE4 and later that have
// no table of their own here run the device tests' family, given their
// display generation's hot-plug sense, frame counter and bandwidth slots and
// the clock read of a family's start-up; older boards boot their own family.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "device/vazodu.h"
#include "sim/gpu/device.h"
#include "sim/host/machine.h"
#include "tools/runner/session.h"

// What the memory controller reports of VRAM, when a test makes it smaller
// than the board's (0: as the family found it).
extern uint64_t reported_vram;

class display_board {
public:
    // `before_load` runs on the powered-up machine before the driver loads.
    explicit display_board(const char* name, const char* cmdline = "-l /boot.log",
                           const sim::machine_config& config = {},
                           const std::function<void(runner::session&)>& before_load = {});
    ~display_board();

    vazodu_device* rdev() const { return rdev_; }
    sim::machine& m() { return session_->m(); }
    runner::session& session() { return *session_; }
    std::string log() const { return session_->log_text(); }
    sim::gpu::device& gpu() { return session_->gpu(); }

private:
    std::unique_ptr<runner::session> session_;
    vazodu_device* rdev_ = nullptr;
};
