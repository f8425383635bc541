// The pieces of the families 0 to 26 model, shared by its files: what the
// knobs set (kept across power-ons by a device part), and the installers.
#pragma once

#include <cstdint>

#include "sim/gpu/device.h"

namespace sim::gpu {

// The knobs of the chip, a device part so they outlive a power-on.
struct r100_knobs : part {
    static constexpr const char* PART = "r100 knobs";
    bool gui_hung = false;
    bool hang_survives_reset = true;
    bool corrupt_microcode = false;
    bool link_stuck = false;
    void install(device&) override {}
};

// The device's knobs (made on first use).
r100_knobs& knobs_of(device& d);

// What families 0 to 26 share: a posted, idle chip's defaults, the CP with
// its draws and GUI DMA, the engine status and the soft reset.
void install_r100_engines(device& d);
// The CP "gfx": microcode RAM, ring, IBs, scratch registers; its engine.
command_processor& install_r100_cp(device& d);
// The 2D engine: the registers that start its operations, on the CP's view
// of memory (sim/gpu/r100/engine_2d.cpp).
void install_r100_2d(device& d, command_processor& cp);
// The GART of the board's bus, and on PCI Express the PCIE space with its
// link-width register.
void install_r100_gart(device& d);
// The RS600 memory controller behind the 0x70/0x74 pair (framebuffer
// location, idle status) and its GART (sim/gpu/r100/rs600_mc.cpp).
void install_rs600_mc(device& d);

}  // namespace sim::gpu
