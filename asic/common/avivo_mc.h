// The routines of the display engine at 0x6000 and of the MC that RV515
// introduced and every later family up to RV770 shares: stopping the display
// around MC programming, turning the VGA renderer off and starting the
// engine clocks.
#pragma once

#include <cstdint>

struct vazodu_device;

// What a memory-controller stop saves for the matching resume.
struct rv515_mc_save {
    uint32_t vga_render_control;
    uint32_t vga_hdp_control;
    bool crtc_enabled[6];   // the AVIVO families use the first two
};

// Every enabled CRTC is switched off (the next mode set turns it on again),
// VGA rendering stops and the MC is waited for; the resume points the
// surfaces and the VGA memory at the new VRAM start and restores VGA.
void rv515_mc_stop(vazodu_device* rdev, rv515_mc_save* save);
void rv515_mc_resume(vazodu_device* rdev, const rv515_mc_save* save);
void rv515_vga_render_disable(vazodu_device* rdev);
void rv515_clock_startup(vazodu_device* rdev);

