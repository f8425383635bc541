// The clock and link limits that refuse modes. A refused mode carries the
// limit that refused it in its driver-private fields until the next probe
// frees it, so that the report of a missing mode names the limit.
#pragma once

#include <cstdint>

#include "framework/drm/modeset/drm_modes.h"

struct vazodu_mode_limit {
    const char* what;   // what holds the limit, as the log names it
    uint32_t khz;       // the highest pixel clock it carries; 0: the one passed at the refusal
};

namespace mode_limits {

inline constexpr vazodu_mode_limit RV100_TMDS{"this chip's TMDS transmitter", 135000};
inline constexpr vazodu_mode_limit SINGLE_LINK_DVI{"single-link DVI", 165000};
inline constexpr vazodu_mode_limit SINGLE_LINK_HDMI{"single-link HDMI", 165000};
inline constexpr vazodu_mode_limit HDMI{"HDMI", 340000};
// Above it a mode needs a DisplayPort 1.2 link at 5.4 Gb/s.
inline constexpr vazodu_mode_limit DP11{"DisplayPort on an encoder without 5.4 Gb/s links", 340000};
inline constexpr vazodu_mode_limit BOARD_PIXEL_CLOCK{"the board's pixel clock", 0};

}  // namespace mode_limits

// The limit of a DisplayPort link of `lanes` at `rate` kHz; the highest clock
// it carries depends on the bits per pixel and is passed at the refusal.
const vazodu_mode_limit& vazodu_dp_link_limit(uint32_t lanes, uint32_t rate);

// Refuses the mode (MODE_CLOCK_HIGH) for a pixel clock past what the limit
// carries: its own clock, else max_khz.
drm_mode_status vazodu_refuse_mode(drm_display_mode* mode, const vazodu_mode_limit& limit, uint32_t max_khz = 0);
// Copies the refusal of one mode to another (a mode checked through a copy
// of its timing).
void vazodu_copy_refusal(drm_display_mode* to, const drm_display_mode* from);
// The limit that refused the mode and the highest clock it carries, or NULL
// when no clock or link limit refused it.
const vazodu_mode_limit* vazodu_mode_refused_by(const drm_display_mode* mode, uint32_t* max_khz);
