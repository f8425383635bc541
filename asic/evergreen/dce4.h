// The DCE4 display helpers of the Evergreen families, shared by the later
// families' tables: vblank waits and frame counts, hot-plug pins, the
// encoders' bit-depth reduction, the line-buffer split and the display
// watermarks with their 20.12 fixed-point arithmetic.
#pragma once

#include <cstdint>

#include "asic/evergreen/display_regs.h"
#include "device/fixed20_12.h"
#include "host/lib/reg.h"

struct drm_display_mode;
struct drm_encoder;
struct vazodu_crtc;
struct vazodu_device;

// ---- vblank, frame counter, scan-out ----
bool evergreen_crtc_in_vblank(vazodu_device* rdev, int crtc);
bool evergreen_crtc_counter_moving(vazodu_device* rdev, int crtc);
void evergreen_wait_for_vblank(vazodu_device* rdev, int crtc);
uint32_t evergreen_get_vblank_counter(vazodu_device* rdev, int crtc);
void evergreen_set_scanout_address(vazodu_device* rdev, int crtc, uint32_t low, uint32_t high);
bool evergreen_scanout_update_pending(vazodu_device* rdev, int crtc);

// ---- hot-plug ----
bool evergreen_hpd_sense(vazodu_device* rdev, int hpd);
void evergreen_hpd_set_polarity(vazodu_device* rdev, int hpd);
void evergreen_hpd_init(vazodu_device* rdev);
void evergreen_hpd_fini(vazodu_device* rdev);

// ---- bit-depth reduction ----
// FMT_BIT_DEPTH_CONTROL values for 6, 8 and 10 bits per colour (0: none).
struct dce_fmt_values {
    uint32_t truncate[3];
    uint32_t dither[3];
};
void dce_program_fmt(drm_encoder* encoder, const dce_fmt_values& values);


// ---- line buffer and watermarks ----
// What one evaluation of a CRTC's latency watermark needs; clocks in kHz,
// times in ns, vsc 20.12.
struct dce4_watermark_params {
    uint32_t dram_channels;
    uint32_t yclk;             // memory clock
    uint32_t sclk;             // engine clock
    uint32_t disp_clk;         // the mode's pixel clock
    uint32_t src_width;
    uint32_t active_time;
    uint32_t blank_time;
    bool interlaced;
    uint32_t vsc;
    uint32_t num_heads;
    uint32_t bytes_per_pixel;
    uint32_t lb_size;
    uint32_t vtaps;
    bool dce6;                 // DCE6's DMIF limits the fetch and the line fill
    bool dce8;                 // DCE8's DMIF limits the line fill only
};

// Where one CRTC's watermarks go and how its memory channels are counted.
struct dce_watermark_target {
    uint32_t (*dram_channels)(vazodu_device* rdev);
    bool dce6;
    reg32 arbitration;         // selects the set the latency register writes
    reg32 latency;
    bool dce8 = false;
    field watermark_set = dce4_disp::LATENCY_WATERMARK_MASK;   // the arbitration's set selection
    bool priority = true;         // the priority counts exist (not on DCE8)
};
using dce_line_buffer_fn = uint32_t (*)(vazodu_device* rdev, vazodu_crtc* crtc, const drm_display_mode* mode,
                                        const drm_display_mode* other_mode);
using dce_watermark_fn = void (*)(vazodu_device* rdev, vazodu_crtc* crtc, uint32_t lb_size, uint32_t num_heads);

uint32_t evergreen_get_number_of_dram_channels(vazodu_device* rdev);
uint32_t dce4_dram_bandwidth(const dce4_watermark_params& wm);
uint32_t dce4_dram_bandwidth_for_display(const dce4_watermark_params& wm);
uint32_t dce4_engine_bandwidth(uint32_t clock_khz);
uint32_t dce4_available_bandwidth(const dce4_watermark_params& wm);
uint32_t dce4_average_bandwidth(const dce4_watermark_params& wm);
uint32_t dce4_latency_watermark(const dce4_watermark_params& wm);
bool dce4_display_dram_share_ok(const dce4_watermark_params& wm);
bool dce4_available_share_ok(const dce4_watermark_params& wm);
bool dce4_latency_hidden(const dce4_watermark_params& wm);
uint32_t dce4_line_buffer_split(vazodu_device* rdev, vazodu_crtc* crtc, const drm_display_mode* mode,
                                const drm_display_mode* other_mode);
void dce4_program_watermarks(vazodu_device* rdev, vazodu_crtc* crtc, uint32_t lb_size, uint32_t num_heads);
void evergreen_bandwidth_update(vazodu_device* rdev);
// The watermarks, priority marks and line time of one CRTC (DCE4 to DCE8).
void dce_program_watermarks(vazodu_device* rdev, vazodu_crtc* crtc, uint32_t lb_size, uint32_t num_heads,
                            const dce_watermark_target& target);
// The CRTCs that are on: the heads sharing the memory's bandwidth.
uint32_t dce_enabled_heads(vazodu_device* rdev);
// Every CRTC pair's line buffer split, then each CRTC's watermarks.
void dce_bandwidth_update(vazodu_device* rdev, dce_line_buffer_fn line_buffer, dce_watermark_fn watermarks);
