// Knobs of the R600 generation's model (families 27 to 34), for tests: a
// hung block and an HDMI audio-format change; the die temperature is the
// generic knob of sim/gpu/thermal.h.
#pragma once

#include <cstdint>

#include "sim/gpu/thermal.h"

namespace sim::gpu {

class device;

// The blocks whose busy bits the status registers report (dma1: the second
// DMA engine of Cayman and later).
enum class r600_block : uint8_t { gfx, cp, grbm, dma, rlc, ih, sem, vmc, mc, dma1 };

// The block hangs: its busy bits read set (the DMA engine's idle bit clear)
// until a soft reset of the block clears them.
void hang_block(device& d, r600_block block);
// HDMI block 0 or 1 saw the audio format change: its status bit latches and,
// with the interrupt enabled, source 21 goes into the ring.
void hdmi_audio_format_changed(device& d, uint32_t block);

}  // namespace sim::gpu
