// How the AVIVO display engine (families 18 to 38) requests memory: the line
// buffer's split between the two CRTCs, the requests each CRTC keeps
// outstanding, and the priority counts at which its requests turn urgent, on
// the discrete chips from the engine clock and on the integrated ones from
// their memory paths. Figures are unsigned 20.12 fixed point
// (device/fixed20_12.h) unless noted.
#pragma once

#include <cstdint>

#include "device/vazodu.h"

struct drm_display_mode;
struct vazodu_crtc;

// One CRTC's watermark for one priority set.
struct rv515_crtc_watermark {
    uint32_t lb_request_fifo_depth;   // whole requests
    uint32_t num_line_pair;
    uint32_t worst_case_latency;      // ns
    uint32_t consumption_rate;        // pixels per ns
    uint32_t active_time;             // ns of active display per line
    uint32_t priority_mark_max;
    uint32_t priority_mark;
    uint32_t sclk;                    // the fill-rate clock: the engine clock in MHz
    // A clock or the pixel period the latency derives from was zero: the
    // latency is unknown, and the CRTC's counts are programmed at their
    // largest mark with the always-urgent bit.
    bool latency_unknown;
};

// The integrated chips' watermark adds the pixel size their memory path carries.
struct rs690_crtc_watermark : rv515_crtc_watermark {
    uint32_t bits_per_pixel;
};

// Families 21 to 32 and 35 to 38.
void rv515_bandwidth_update(vazodu_device* rdev);
void rv515_watermarks_program(vazodu_device* rdev);
void rv515_crtc_watermark_compute(vazodu_device* rdev, vazodu_crtc* crtc, rv515_crtc_watermark* wm);
// Both CRTCs' counts of one set (PRIORITY_OFF for a CRTC without a mode).
void rv515_priority_counts_compute(int disp_priority, const rv515_crtc_watermark* wm0,
                                   const rv515_crtc_watermark* wm1, const drm_display_mode* mode0,
                                   const drm_display_mode* mode1, uint32_t* count0, uint32_t* count1);

// Family 18.
void rs600_bandwidth_update(vazodu_device* rdev);

// Families 19, 20, 33 and 34.
void rs690_bandwidth_update(vazodu_device* rdev);
// `low`: the set for the low clocks (both sets are computed alike).
void rs690_crtc_watermark_compute(vazodu_device* rdev, vazodu_crtc* crtc, rs690_crtc_watermark* wm, bool low);
void rs690_priority_counts_compute(int disp_priority, const rs690_crtc_watermark* wm0,
                                   const rs690_crtc_watermark* wm1, const drm_display_mode* mode0,
                                   const drm_display_mode* mode1, uint32_t* count0, uint32_t* count1);

// The line buffer's split between the two CRTCs for the modes they run
// (NULL: the CRTC is off), and each running CRTC's vblank lead lines.
void rs690_line_buffer_adjust(vazodu_device* rdev, const drm_display_mode* mode0, const drm_display_mode* mode1);

// ---- shared with the legacy display FIFOs ----
// Lines the line buffer leads scan-out by for a mode of this CRTC-timing
// width (0 for a width of 0).
uint32_t vazodu_lb_vblank_lead_lines(int32_t crtc_hdisplay);
// CRTC `id` of the device when it is switched on, else NULL.
vazodu_crtc* vazodu_bandwidth_crtc(vazodu_device* rdev, uint32_t id);
