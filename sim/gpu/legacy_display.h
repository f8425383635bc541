// The display block of families 0 to 17: two register-programmed CRTCs whose
// rasters run from the pixel PLLs (P1PLL, P2PLL) on the virtual clock, the
// palette, the hardware cursor, the flat-panel scaler, the DACs and their
// load comparators, the TMDS and LVDS transmitters, the TV encoder with its
// code-table FIFO and PLL, and the interrupt controller the display and the
// CP report through (GEN_INT_CNTL / GEN_INT_STATUS).
//
// Not thread-safe: the device serialises every access.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "sim/gpu/display.h"
#include "sim/gpu/output_blocks.h"

namespace sim {
class model_host;
}

namespace sim::gpu {

class device;

inline constexpr uint32_t LEGACY_DISPLAY_LAST_FAMILY = 17;

std::unique_ptr<display_engine> install_legacy_display(device& d, model_host& host);

// Latches interrupt status bits (GEN_INT_STATUS) from another block of the
// model; the line follows status & enables. Nothing on a device without the
// legacy display.
void legacy_raise_interrupt(device& d, uint32_t bits);

// The path the legacy registers set up to an output's socket (kind vga, dvi,
// lvds or tv); nothing when it is not driven.
std::optional<output_route> legacy_route_of(device& d, const display_output& o);

// The TV encoder's code-table word at `address` (0..511), as the FIFO wrote it.
uint32_t legacy_tv_code_word(device& d, uint32_t address);

}  // namespace sim::gpu
