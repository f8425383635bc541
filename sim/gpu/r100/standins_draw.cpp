// Stand-in for the 2D and 3D engines of the families 0 to 17 CP until their
// model is part of the build: their packets are unknown to the CP.
#include "sim/gpu/generations.h"

namespace sim::gpu {

void install_r100_draw(command_processor&, uint32_t) {}

}  // namespace sim::gpu
