// Stand-in for the Evergreen generation's interrupt sources until they join
// the model: the ring alone.
#include "sim/gpu/generations.h"

namespace sim::gpu {

void install_evergreen_interrupt_sources(device&) {}

}  // namespace sim::gpu
