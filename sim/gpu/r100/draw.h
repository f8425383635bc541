// The draw and blit engine of families 0 to 17 behind the graphics CP.
// A draw does not rasterise: it writes a fill over its render targets as the
// registers describe them (colour over the render height, depth when
// enabled), reads its vertex arrays and index buffer over the counts it
// names and every enabled texture unit's texels (mip levels, slices and cube
// faces included), so a test sees exactly which memory a command stream
// reaches.
// BITBLT_MULTI copies rectangles between two pitch/offset surfaces, and the
// GUI DMA copies bytes between two GPU addresses. The hyper-Z and CMASK
// clears clear the chip's own memories (r100_clears in knobs.h).
#pragma once

#include <cstdint>

#include "host/lib/reg.h"

namespace sim::gpu {

class command_processor;

// The type-3 handlers of the 3D and 2D engines; `family` picks the R100/R200
// or the R300 register set. The CP's register hooks must keep every offset
// written (the engine keeps its vertex-array pointers at 0x10000 and up,
// beyond what a packet can name).
void install_r100_draw(command_processor& cp, uint32_t family);
// One GUI DMA transfer of `command` (the value written to DMA_GUI_COMMAND),
// between the addresses in DMA_GUI_SRC_ADDR and DMA_GUI_DST_ADDR.
void r100_gui_dma(command_processor& cp, uint32_t command);
// The Z-pass count (the value of `counter`) written, one dword, at
// `address`: what the write of the Z-pass address has the chip do.
void r100_zpass_write(command_processor& cp, reg32 counter, uint32_t address);

}  // namespace sim::gpu
