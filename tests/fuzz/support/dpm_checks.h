// What the DPM readers' targets share: a device record of a catalogue board
// on a parsed image, and the check that the states an init leaves are ones
// the power core may print, pick and program.
#pragma once

#include <memory>

#include "device/vazodu.h"

struct atom_interp_context;
namespace sim::boards {
struct board;
}

namespace fuzz {

// The board's family, flags and boot clocks, no registers.
std::unique_ptr<vazodu_device> dpm_device(const sim::boards::board& b, atom_interp_context* ctx);

// Traps unless every state the init `r` left has its record and passes
// `usable`, the boot and UVD states are among them, and a successful init
// found a boot state. The core goes on with what a failed init left, so
// that is held to the same rule.
void check_dpm_states(const vazodu_dpm_info& dpm, int r, bool (*usable)(vazodu_ps*));

}  // namespace fuzz
