// Timing generators: VESA Coordinated Video Timings (normal and reduced
// blanking) and the Generalized Timing Formula, in integer arithmetic.
#pragma once

struct drm_device;
struct drm_display_mode;

// NULL when the mode cannot be made: out of memory, or a size or refresh the
// formulas cannot work with (zero, negative, or so large that a line period
// vanishes).
drm_display_mode* drm_cvt_mode(drm_device* dev, int hdisplay, int vdisplay, int vrefresh, bool reduced,
                               bool interlaced, bool margins);
// m, c2, k, j2: the GTF blanking parameters M, 2C, K and 2J.
drm_display_mode* drm_gtf_mode_complex(drm_device* dev, int hdisplay, int vdisplay, int vrefresh,
                                       bool interlaced, int margins, int m, int c2, int k, int j2);
drm_display_mode* drm_gtf_mode(drm_device* dev, int hdisplay, int vdisplay, int vrefresh, bool interlaced,
                               int margins);
