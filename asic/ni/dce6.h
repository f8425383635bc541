// The DCE6 display of ARUBA and the SI families: line buffer and
// watermarks (dce6_watermark.cpp). The audio slots are in dce6_audio.h.
#pragma once

#include <cstdint>

#include "asic/evergreen/dce4.h"

struct drm_display_mode;
struct vazodu_crtc;
struct vazodu_device;

void si_bandwidth_update(vazodu_device* rdev);
uint32_t dce6_line_buffer_adjust(vazodu_device* rdev, vazodu_crtc* crtc, const drm_display_mode* mode,
                                 const drm_display_mode* other_mode);
void dce6_program_watermarks(vazodu_device* rdev, vazodu_crtc* crtc, uint32_t lb_size, uint32_t num_heads);
// SI's memory channels from the shared channel map; ARUBA counts as DCE4.
uint32_t si_get_number_of_dram_channels(vazodu_device* rdev);
