// The RLC's buffers (integrated Evergreen chips, ARUBA, SI, CIK) and the
// Evergreen and Northern Islands RLC start.
#pragma once

#include <cstdint>

struct vazodu_device;

// Creates (when not there yet), pins, maps and fills the buffers the RLC
// record asks for: 0, or the failing code with nothing left behind.
int sumo_rlc_init(vazodu_device* rdev);
void sumo_rlc_fini(vazodu_device* rdev);
// Loads the RLC microcode and points the RLC at its buffers: 0, or -22
// without the microcode.
int evergreen_rlc_resume(vazodu_device* rdev);
