// The driver runner: one boot of a board, i.e. a machine with the board
// installed, the driver loaded with a command line, and "DISPLAY" requests
// made as a user process. It calls into the driver, so it lives above both
// the driver and the simulated machine (velmor-sim and tests link it).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sim/boards/board.h"
#include "sim/gpu/device.h"
#include "sim/host/machine.h"

namespace runner {

class session {
public:
    explicit session(const sim::boards::board& b, const sim::machine_config& config = {});
    // Stops the driver thread before the machine goes.
    ~session();
    session(const session&) = delete;
    session& operator=(const session&) = delete;

    // Calls the driver's entry with action 1; returns its result (the
    // "DISPLAY" handle, 0 when the driver did not come up).
    uint32_t load(const char* cmdline);
    bool display_registered() const;

    // What the driver printed to the debug board, and to its log file when
    // the command line named one ("" without).
    std::string board_text() const;
    std::string log_text() const;

    // A request whose reply comes back in `input` and `output` (user memory
    // holds both during the call); -1 when "DISPLAY" is not registered.
    int request(uint32_t code, std::vector<uint8_t>& input, std::vector<uint8_t>& output);

    sim::machine& m() { return *machine_; }
    sim::gpu::device& gpu() { return *gpu_; }
    const sim::boards::board& installed() const { return board_; }

private:
    const sim::boards::board& board_;
    std::unique_ptr<sim::machine> machine_;
    sim::gpu::device* gpu_;   // the machine owns it
};

}  // namespace runner
