// Stopping the display engine's memory traffic around memory-controller
// reprogramming, and resuming it afterwards (the AVIVO display families,
// R600 group included).
#pragma once

#include <cstdint>

struct vazodu_device;

struct rv515_mc_save {
    uint32_t vga_render_control;
    uint32_t vga_hdp_control;
    bool crtc_enabled[6];   // the AVIVO families use the first two
};

void rv515_mc_stop(vazodu_device* rdev, rv515_mc_save* save);
void rv515_mc_resume(vazodu_device* rdev, const rv515_mc_save* save);
void rv515_vga_render_disable(vazodu_device* rdev);
