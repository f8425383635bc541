// Knobs of the Cayman generation's model (families 50 and 51), for tests.
// Hung blocks are sim/gpu/r600/knobs.h's hang_block (r600_block::dma1 is
// the second DMA engine); the fuses per shader engine, the TLB flush answer
// and a busy memory controller are the Evergreen generation's knobs
// (sim/gpu/evergreen/knobs.h); ARUBA's sensor follows sim/gpu/thermal.h's
// set_temperature.
#pragma once

namespace sim::gpu {

class device;

// ARUBA's VCE clock never reports stable (bit 0 of 0x624 stays clear).
void set_vce_clock_never_stable(device& d, bool never);

}  // namespace sim::gpu
