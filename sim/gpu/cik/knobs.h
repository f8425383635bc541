// Knobs and records of the Sea Islands generation's model (families 57 to
// 61), for tests. Hung blocks are sim/gpu/r600/knobs.h's hang_block
// (r600_block::dma and dma1 are the SDMA engines; cp also halts the compute
// engines on its reset); a stalled engine is device::stall ("gfx", "sdma0",
// "sdma1", "mecM.P.Q" for a compute queue); the memory sequencer's knobs are
// the Evergreen generation's (sim/gpu/evergreen/knobs.h).
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "sim/gpu/r600/knobs.h"

namespace sim::gpu {

class device;

// What shader array `sh` of shader engine `se` reports fused off: render
// backends (bits of 0x98F4 from bit 16) and compute units (bits of 0x89BC
// from bit 16), with bit 0 set beside them. Kept until the next power-on.
void set_cik_harvest(device& d, uint32_t se, uint32_t sh, uint32_t disabled_backends, uint32_t disabled_cus);

// Whether the RLC runs: started (0xC300 bit 0) over exactly its built-in
// image. Started over anything else it hangs busy (0x8008 bit 24, its serdes
// busy).
bool cik_rlc_running(device& d);

// The block hangs for good: its busy bits read set (an SDMA engine's idle
// bit clear) whatever soft or configuration-space reset the driver tries,
// until the knob lets it go. (hang_block's hang is cleared by the block's
// own reset.)
void set_cik_block_wedged(device& d, r600_block block, bool wedged);

// The RLC never takes a safe-mode request: 0xC4E8 keeps its request bit and
// 0xC400 bits 1-2 stay clear.
void set_cik_safe_mode_never(device& d, bool never);

// The UVD and VCE clocks never settle after a new divider: the status bit
// of SMC 0xC05000A8, 0xC05000A0 or 0xC05000B0 reads 0 after its control's
// write.
void set_cik_clocks_never_stable(device& d, bool never);

// The writes to an integrated chip's memory controller gating registers
// since power-on or the last reset through configuration space, in order
// (register, value): the power-gating sequence 0x353C/0x3538 and the
// controls 0x3508, 0x350C and 0x3544.
std::vector<std::pair<uint32_t, uint32_t>> cik_memory_power_gating_writes(device& d);

// The writes to the DIDT registers (register, value) made while the RLC was
// not in safe mode, since power-on.
std::vector<std::pair<uint32_t, uint32_t>> cik_didt_writes_outside_safe_mode(device& d);

// A register read the SRBM could not serve: the address latches in 0xE98 and
// source 96 goes into the ring; 0xEA8 bit 0 acknowledges it.
void cik_srbm_read_error(device& d, uint32_t address);

}  // namespace sim::gpu
