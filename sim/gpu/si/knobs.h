// Knobs of the Southern Islands generation's model (families 52 to 56), for
// tests. Hung blocks are sim/gpu/r600/knobs.h's hang_block (r600_block::dma1
// is the second DMA engine); the die temperature is sim/gpu/thermal.h's
// set_temperature; the memory sequencer's knobs are the Evergreen
// generation's (sim/gpu/evergreen/knobs.h); a frozen display is
// freeze_crtc_counter's; the fan and the memory settings the board leaves are
// the power block's (sim/gpu/si/power.h).
#pragma once

#include <cstdint>
#include <string>

namespace sim::gpu {

class device;

// What shader array `sh` of shader engine `se` reports fused off: render
// backends (bits of 0x98F4 from bit 16, one per backend of the array) and
// compute units (bits of 0x89BC from bit 16). A harvested array sets bit 0
// beside them, as the fuses do. Kept across power-ons.
void set_si_harvest(device& d, uint32_t se, uint32_t sh, uint32_t disabled_backends, uint32_t disabled_cus);

// A register read the SRBM could not serve: the address latches in 0xE98 and
// source 96 goes into the ring; 0xEA8 bit 0 acknowledges it.
void si_srbm_read_error(device& d, uint32_t address);

// The draws and dispatches the engine's packets asked for (recorded, not
// rendered) since power-on.
struct si_draw_record {
    uint64_t draws = 0, dispatches = 0;
};
si_draw_record si_draws(device& d, const std::string& engine);
// A dword of the global data share as the engine's packets left it.
uint32_t si_gds_word(device& d, const std::string& engine, uint32_t dword);

// The fastest rate the slot trains to when the driver starts a speed change
// (port 0xA4 bit 9; the rate in bits 14:13): 1 2.5 GT/s, 2 5 GT/s (the
// default), 3 8 GT/s. Kept across power-ons.
void set_si_slot_speed(device& d, uint32_t gen);

// Whether the RLC runs: started (0xC300 bit 0) over exactly its built-in
// image. Started over anything else it hangs busy (0x8008 bit 8, its serdes
// and status busy).
bool si_rlc_running(device& d);

}  // namespace sim::gpu
