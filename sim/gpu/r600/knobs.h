// Knobs of the R600 generation's model (families 27 to 34), for tests: a
// hung block and an HDMI audio-format change; the die temperature is the
// generic knob of sim/gpu/thermal.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/gpu/thermal.h"

namespace sim::gpu {

class device;

// The blocks whose busy bits the status registers report (dma1: the second
// DMA engine of Cayman and later).
enum class r600_block : uint8_t { gfx, cp, grbm, dma, rlc, ih, sem, vmc, mc, dma1 };

// What a graphics CP's packets set beside the registers, from R600 to the
// Northern Islands chips, and the draws and dispatches they asked for (each
// written over its targets), since the engine was installed.
struct r600_packet_state {
    uint64_t draws = 0, dispatches = 0;
    uint32_t context_control[2] = {};   // CONTEXT_CONTROL: the load and shadow enables
    uint32_t index_bytes = 2;           // INDEX_TYPE: 16- or 32-bit indices
    uint32_t instances = 1;             // NUM_INSTANCES
    uint32_t predication = 0;           // SET_PREDICATION's operation word (operation 0: off)
    uint64_t predication_address = 0;   // the begin and end counters it reads
    uint32_t starts_3d = 0;             // START_3D_CMDBUF packets run
    uint32_t surface_base_update = 0;   // the surfaces the last SURFACE_BASE_UPDATE named
    uint64_t index_base = 0;            // INDEX_BASE
    uint64_t index_count = 0;           // INDEX_BUFFER_SIZE, in indices
    uint64_t indirect_base = 0;         // SET_BASE
    // The last SET_ALU_CONST of an Evergreen-generation chip: its offset and
    // the constants it carried (no register window of those chips holds
    // them, so they are kept here rather than written over another).
    uint32_t alu_const_offset = 0;
    std::vector<uint32_t> alu_constants;
    std::vector<uint32_t> gds;          // the global data share CP DMA reaches (Evergreen on)
    // The R600-group family whose shaders' constant buffers and textures a
    // draw reads; 0 on the later generations, whose draws do their own.
    uint32_t shader_family = 0;
};
// The state of the named engine; all zero for an engine without it.
r600_packet_state r600_packets(device& d, const std::string& engine);

// The block hangs: its busy bits read set (the DMA engine's idle bit clear)
// until a soft reset of the block clears them.
void hang_block(device& d, r600_block block);
// HDMI block 0 or 1 saw the audio format change: its status bit latches and,
// with the interrupt enabled, source 21 goes into the ring.
void hdmi_audio_format_changed(device& d, uint32_t block);

}  // namespace sim::gpu
